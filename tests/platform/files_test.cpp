// Tests of folder listing, executable and current folder, and the system time.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/system_time.h"

namespace {
std::string makeTempDir() {
    char tmpl[] = "/tmp/corvane_files_XXXXXX";
    const char* d = mkdtemp(tmpl);
    return d ? std::string(d) : std::string();
}
}  // namespace

TEST(Files, ListFilesSortedFilesOnly) {
    const std::string dir = makeTempDir();
    ASSERT_FALSE(dir.empty());
    for (const char* n : {"b.txt", "a.txt", "c.bin"}) std::ofstream(dir + "/" + n) << "x";
    ASSERT_TRUE(platform::makeDirectories(dir + "/sub/deeper"));
    const auto names = platform::listFiles(dir);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "a.txt");
    EXPECT_EQ(names[1], "b.txt");
    EXPECT_EQ(names[2], "c.bin");
    EXPECT_TRUE(platform::listFiles(dir + "/missing").empty());
    std::filesystem::remove_all(dir);
}

TEST(Files, ExecutableAndCurrentFolder) {
    const std::string exe = platform::executablePath();
    EXPECT_NE(exe.find("platform_tests"), std::string::npos);
    EXPECT_TRUE(platform::isFile(exe));
    EXPECT_TRUE(platform::isDirectory(platform::currentDirectory()));
}

TEST(SystemTime, UtcFieldsAreConsistent) {
    const auto st = platform::systemTimeUtc();
    EXPECT_GE(st.year, 2024);
    EXPECT_GE(st.month, 1);
    EXPECT_LE(st.month, 12);
    EXPECT_LT(st.millisecond, 1000);
    const std::tm tm = platform::utcTm(0);
    EXPECT_EQ(tm.tm_year, 70);
    EXPECT_EQ(tm.tm_mday, 1);
}
