// Dense two-dimensional array with a row-major buffer, grow-only capacity and a lazy
// transpose flag; the bare-array products that work on its buffer come with it.
#pragma once

#include <algorithm>
#include <iostream>
#include <new>
#include <sstream>
#include <string>

#include "numeric/assertion.h"
#include "numeric/matrix_print.h"

template <typename T>
class ndarray {
  public:
    int m_size = 0;             // number of elements, m_m x m_n after shaping
    int m_m = 0;                // rows of the stored matrix
    int m_n = 0;                // columns of the stored matrix
    int m_capacity = 0;         // elements of the buffer held
    bool m_transposed = false;  // set: the array stands for the transpose of the stored matrix
    T* m_array = nullptr;       // element buffer, or null
    bool m_external = false;    // set: the buffer is borrowed and never freed here

    ndarray() = default;

    // An owned m x n array, copied from src or zero-filled when src is null.
    ndarray(int m, int n, const T* src = nullptr) {
        reset(m, n, src != nullptr);
        if (src != nullptr && m_size > 0) std::copy(src, src + m_size, m_array);
    }

    // Deep copy: the copy owns a buffer of its own.
    ndarray(const ndarray& other) { reset(other); }

    // Move: the buffer (and its ownership) passes to the new array; the source is left empty.
    ndarray(ndarray&& other) noexcept { take(other); }

    ndarray& operator=(const ndarray& other) {
        reset(other);
        return *this;
    }

    ndarray& operator=(ndarray&& other) noexcept {
        if (this != &other) {
            dispose();
            take(other);
        }
        return *this;
    }

    ~ndarray() { dispose(); }

    // Reshapes to m x n, growing the buffer only when it is too small; zero-fills unless keep.
    T* reset(int m, int n, bool keep = false) {
        if (m < 0 || n < 0) throw std::bad_array_new_length();
        const int count = m * n;
        if (count > m_capacity || (m_array == nullptr && count > 0)) reallocate(count);
        m_size = count;
        m_m = m;
        m_n = n;
        if (!keep && count > 0) std::fill(m_array, m_array + count, T());
        return m_array;
    }

    // Makes this array a copy of src: stored shape, transpose flag and elements.
    T* reset(const ndarray& src) {
        if (this == &src) return m_array;
        const int count = src.m_m * src.m_n;
        if (count > m_capacity || (m_array == nullptr && count > 0)) reallocate(count);
        m_m = src.m_m;
        m_n = src.m_n;
        m_size = src.m_size;
        m_transposed = src.m_transposed;
        if (m_size > 0) {
            // A disposed source keeps its shape but has no elements: the copy is zero-filled.
            if (src.m_array != nullptr)
                std::copy(src.m_array, src.m_array + m_size, m_array);
            else
                std::fill(m_array, m_array + m_size, T());
        }
        return m_array;
    }

    // Makes a 1 x n row; exact forces a buffer of exactly n elements when n differs from the size.
    T* create(int n, bool keep = false, bool exact = false) {
        if (n < 0) throw std::bad_array_new_length();
        if ((exact && n != m_size) || (!exact && n > m_capacity) || (m_array == nullptr && n > 0))
            reallocate(n);
        m_size = n;
        m_m = 1;
        m_n = n;
        if (!keep && n > 0) std::fill(m_array, m_array + n, T());
        return m_array;
    }

    // Releases the buffer (frees it unless borrowed); the dimensions stay, the capacity is 0.
    void dispose() {
        if (!m_external) delete[] m_array;
        m_array = nullptr;
        m_capacity = 0;
        m_external = false;
    }

    // clang-format off
    T* data(int i, int j) {
        GNSS_ASSERT(m_transposed==false, "currently transposed not support");
        GNSS_ASSERT(i<m_m && j<m_n, "");
        return m_array + i * m_n + j;
    }
    const T* data(int i, int j) const {
        GNSS_ASSERT(m_transposed==false, "currently transposed not support");
        GNSS_ASSERT(i<m_m && j<m_n, "");
        return m_array + i * m_n + j;
    }

    T& operator()(int i, int j) {
        if (m_transposed) {
            GNSS_ASSERT(m_array && i<m_n && j<m_m, "");
            return m_array[i + j * m_n];
        }
        GNSS_ASSERT(m_array && i<m_m && j<m_n, "");
        return m_array[i * m_n + j];
    }
    const T& operator()(int i, int j) const {
        if (m_transposed) {
            GNSS_ASSERT(m_array && i<m_n && j<m_m, "");
            return m_array[i + j * m_n];
        }
        GNSS_ASSERT(m_array && i<m_m && j<m_n, "");
        return m_array[i * m_n + j];
    }

    T& operator[](int index) {
        GNSS_ASSERT(m_array && index<m_size, "");
        return m_array[index];
    }
    const T& operator[](int index) const {
        GNSS_ASSERT(m_array && index<m_size, "");
        return m_array[index];
    }

    const T* row(int r) const {
        GNSS_ASSERT(m_transposed==false, "currently transposed not support");
        GNSS_ASSERT(r<m_m, "");
        return m_array + r * m_n;
    }
    // clang-format on

    int size() const { return m_size; }

    // Logical row count for dim 0, logical column count otherwise.
    int size(int dim) const {
        const int rows = m_transposed ? m_n : m_m;
        const int cols = m_transposed ? m_m : m_n;
        return dim == 0 ? rows : cols;
    }

    bool empty() const { return m_size == 0; }

    // Sets stored rows r0..r1 and columns c0..c1 (inclusive) to v; -1 means the last row or column.
    void fill(T v, int r0 = 0, int r1 = -1, int c0 = 0, int c1 = -1) {
        if (r1 == -1) r1 = m_m - 1;
        if (c1 == -1) c1 = m_n - 1;
        if (r1 < r0 || c1 < c0) return;
        GNSS_ASSERT(m_array && r0 >= 0 && c0 >= 0 && r1 < m_m && c1 < m_n, "fill range outside the array");
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c) m_array[r * m_n + c] = v;
    }

    // True when both logical shapes and all logical elements are equal.
    bool isequal(const ndarray& other) const {
        if (size(0) != other.size(0)) return false;
        if (size(1) != other.size(1)) return false;
        const int rows = size(0);
        const int cols = size(1);
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < cols; ++j)
                if (!((*this)(i, j) == other(i, j))) return false;
        return true;
    }

    // Writes the logical matrix to standard output.
    void print(const char* name, bool wide = false, bool index = false) const {
        const std::string label(name);
        const ndarray& self = *this;
        numeric::detail::printMatrix(
            label, static_cast<unsigned long long>(size(0)), static_cast<unsigned long long>(size(1)),
            [&self](unsigned long long i, unsigned long long j) {
                return self(static_cast<int>(i), static_cast<int>(j));
            },
            wide, index);
    }

  private:
    void reallocate(int count) {
        T* fresh = count > 0 ? new T[count] : nullptr;
        if (!m_external) delete[] m_array;
        m_array = fresh;
        m_capacity = count;
        m_external = false;
    }

    void take(ndarray& other) noexcept {
        m_size = other.m_size;
        m_m = other.m_m;
        m_n = other.m_n;
        m_capacity = other.m_capacity;
        m_transposed = other.m_transposed;
        m_array = other.m_array;
        m_external = other.m_external;
        other.m_size = other.m_m = other.m_n = other.m_capacity = 0;
        other.m_transposed = false;
        other.m_array = nullptr;
        other.m_external = false;
    }
};

#include "numeric/matrix_products.h"
