// Reader of tests/numeric/data/la_golden.txt, the numpy/scipy reference values written by
// tests/numeric/tools/make_la_golden.py.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace latest {

// Parses a text file of named reference matrices and hands the blocks out by name. The first call
// of golden() fills a static map, which later lookups share, so returned references stay valid
// while tests run. A missing file or name is recorded as a test failure and yields an empty block,
// so callers must not index values unchecked.
struct GoldenBlock {
    int rows = 0, cols = 0;
    std::vector<double> values;  // row-major
};

inline const std::map<std::string, GoldenBlock>& golden() {
    static const std::map<std::string, GoldenBlock> blocks = [] {
        std::map<std::string, GoldenBlock> out;
        const std::string path = std::string(CORVANE_TEST_DATA) + "/la_golden.txt";
        std::ifstream in(path);
        if (!in) ADD_FAILURE() << "missing golden file " << path;
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream head(line);
            std::string name;
            GoldenBlock b;
            head >> name >> b.rows >> b.cols;
            b.values.resize(static_cast<std::size_t>(b.rows) * b.cols);
            for (double& v : b.values) in >> v;
            // Extraction stops right after the last value; this drops the rest of its line, so the
            // loop resumes at the next header.
            std::getline(in, line);
            out[name] = b;
        }
        return out;
    }();
    return blocks;
}

inline const GoldenBlock& goldenBlock(const std::string& name) {
    const auto& all = golden();
    const auto it = all.find(name);
    if (it == all.end()) {
        ADD_FAILURE() << "golden block " << name << " not found";
        static const GoldenBlock empty;
        return empty;
    }
    return it->second;
}

}  // namespace latest
