// Reader of the named matrices that the numpy reference scripts write: a name, the row and column
// counts, then the entries in storage order, all separated by blanks or line ends.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "numeric/ndarray.h"

namespace ppprtk_test {

// The matrices of the file by name; a missing file is a test failure and gives none.
inline std::map<std::string, ndarray<double>> readMatrices(const std::string& path) {
    std::map<std::string, ndarray<double>> blocks;
    std::ifstream in(path);
    if (!in) ADD_FAILURE() << "missing reference file " << path;
    std::string name;
    int rows = 0, cols = 0;
    while (in >> name >> rows >> cols) {
        ndarray<double> a(rows, cols);
        for (int k = 0; k < rows * cols; ++k) in >> a[k];
        blocks[name] = a;
    }
    return blocks;
}

}  // namespace ppprtk_test
