// Helpers of the result-logging tests: a fresh temporary folder, whole-file reads, and how three
// independent readers see a MAT file: scipy (tools/mat_describe.py, Debian's python3), Octave
// (tools/mat_octave_check.py) and matio's matdump.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace results_test {

// A new empty folder under the system's temporary folder, of this test and process, removed with the
// object.
class TempDir {
  public:
    TempDir() {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "corvane_results_";
        if (info) name += std::string(info->test_suite_name()) + "_" + info->name();
        // The process id keeps runs of the same test in other checkouts apart.
        name += "_" + std::to_string(::getpid());
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        m_path = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~TempDir() { std::filesystem::remove_all(m_path); }
    std::string path() const { return m_path.string(); }
    std::string file(const std::string& name) const { return (m_path / name).string(); }

  private:
    std::filesystem::path m_path;
};

inline std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Output of a shell command (stdout, with stderr folded in).
inline std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return "popen failed";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// How scipy.io.loadmat reads the file.
inline std::string scipyDescription(const std::string& path) {
    return run("PYTHONIOENCODING=utf-8 /usr/bin/python3 " CORVANE_SOURCE_DIR
               "/tests/results/tools/mat_describe.py '" +
               path + "'");
}

// "same" when Octave loads the file to the same classes, sizes, field names and values as scipy.
inline std::string octaveComparison(const std::string& path) {
    return run("/usr/bin/python3 " CORVANE_SOURCE_DIR "/tests/results/tools/mat_octave_check.py '" + path +
               "'");
}

// matio's "whos" listing as "name size class" lines, then its exit status ("status 0").
inline std::string matioListing(const std::string& path) {
    return run("out=$(matdump -f whos '" + path +
               "'); s=$?; echo \"$out\" | awk 'NR > 2 && NF >= 4 {print $1, $2, $4}';"
               " echo status $s");
}

// A double as the description prints it.
inline std::string num(double v) {
    if (v != v) return "nan";
    char buf[40];
    std::snprintf(buf, sizeof(buf), "%.17g", v);
    return buf;
}

}  // namespace results_test
