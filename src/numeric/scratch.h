// Work storage of the linear-algebra routines: a stack buffer for small sizes and a heap
// buffer beyond, owned by the calling frame, so every routine stays reentrant.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace numeric::detail {

template <typename T, std::size_t N>
class Scratch {
  public:
    explicit Scratch(std::size_t count) {
        if (count > N) {
            m_heap.resize(count);
            m_ptr = m_heap.data();
        }
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    T* get() { return m_ptr; }
    T& operator[](std::size_t k) { return m_ptr[k]; }

  private:
    std::array<T, N> m_local;  // left uninitialised: callers write before they read
    std::vector<T> m_heap;
    T* m_ptr = m_local.data();
};

}  // namespace numeric::detail
