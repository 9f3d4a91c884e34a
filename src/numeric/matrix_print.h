// The console layout shared by ndarray::print and printm: a header line, an optional
// column-number line, then one tab-led line per row of right-adjusted fields.
#pragma once

#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <type_traits>

namespace numeric::detail {

// Elements print as their stream type prints them; float goes through double.
template <typename T>
auto printable(T v) {
    if constexpr (std::is_same_v<T, float>) {
        return static_cast<double>(v);
    } else {
        return v;
    }
}

// Each line is built whole and written once. Afterwards the fixed and scientific flags of
// standard output are cleared, as callers of the console dumps expect.
template <typename Get>
void printMatrix(const std::string& name, unsigned long long rows, unsigned long long cols, Get get,
                 bool wide, bool index) {
    {
        std::ostringstream head;
        head << (name.empty() ? std::string("m") : name) << " : " << rows << " x " << cols << " =";
        std::cout << head.str() << std::endl;
    }
    int width = wide ? 20 : 10;
    const int precision = wide ? 16 : 6;
    if (index) width += 3;
    if (index) {
        std::ostringstream line;
        line << std::right << "\t" << std::setw(3) << "\\";
        for (unsigned long long j = 0; j < cols; ++j) {
            if (j > 0) line << "  ";
            line << std::setw(width) << j;
        }
        std::cout << line.str() << "\n";
    }
    for (unsigned long long i = 0; i < rows; ++i) {
        std::ostringstream line;
        line << std::right << "\t";
        if (index) line << std::setw(3) << i;
        for (unsigned long long j = 0; j < cols; ++j) {
            if (j > 0) line << "  ";
            line << std::setw(width) << std::setprecision(precision) << printable(get(i, j));
        }
        std::cout << line.str() << std::endl;
    }
    std::cout.unsetf(std::ios_base::fixed | std::ios_base::scientific);
}

}  // namespace numeric::detail
