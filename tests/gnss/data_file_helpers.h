// Helpers of the data-file reader tests: temporary files (one name per test and process, so that tests
// run in parallel never share a file), garbage content, missing files and loads refused with file and line.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

namespace corvane_test {

// Writes content to a fresh file in the test's temporary folder and returns its path.
inline std::string writeTempFile(const std::string& name, const std::string& content) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string test = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : test) {
        if (c == '/') c = '_';
    }
    const std::string path =
        ::testing::TempDir() + "corvane_" + std::to_string(::getpid()) + "_" + test + "_" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return path;
}

// The whole content of a file (empty when it cannot be read).
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// LF line ends turned into CRLF.
inline std::string toCrlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// size bytes of every value, in a fixed scrambled order: a file that is no text of any kind.
inline std::string garbage(std::size_t size) {
    std::string junk;
    for (std::size_t i = 0; i < size; ++i) junk += static_cast<char>((i * 7919 + 13) % 256);
    return junk;
}

// Opening a file in a folder that does not exist must fail and print notFound, the path and a newline on
// standard output.
template <typename Reader>
void expectOpenRefused(Reader& reader, const std::string& name, const std::string& notFound) {
    const std::string path = ::testing::TempDir() + "no_such_dir/" + name;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(reader.open(path));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), notFound + path + "\n");
}

// load() must throw std::out_of_range (outOfRange) or else std::invalid_argument, with a one-line message
// that holds where ("<path> line <n>: "); input names the damaged case in failure messages.
template <typename Load>
void expectLoadRefused(Load&& load, bool outOfRange, const std::string& where, const std::string& input) {
    try {
        load();
        ADD_FAILURE() << "accepted " << input;
    } catch (const std::out_of_range& e) {
        EXPECT_TRUE(outOfRange) << input << ": " << e.what();
        EXPECT_NE(std::string(e.what()).find(where), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
    } catch (const std::invalid_argument& e) {
        EXPECT_FALSE(outOfRange) << input << ": " << e.what();
        EXPECT_NE(std::string(e.what()).find(where), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
    }
}

}  // namespace corvane_test
