// Tests of folder listing, executable and current folder, files opened for reading (checked on the
// descriptor: FIFOs, devices, folders and oversized files refused without a wait), and the system
// time.
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fifo_guard.h"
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

// Each kind of path with what the open says; a FIFO (no writer) and a device are never waited for.
TEST(InputFile, OpensRegularFilesWithinTheBoundOnly) {
    const std::string dir = makeTempDir();
    ASSERT_FALSE(dir.empty());
    const std::string text = dir + "/text.cfg";
    std::ofstream(text) << "k = 1\nm = 2\n";  // 12 bytes
    const std::string fifo = dir + "/fifo.cfg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string sparse = dir + "/sparse.grd";
    { std::ofstream(sparse).flush(); }
    ASSERT_EQ(::truncate(sparse.c_str(), off_t{3} << 30), 0);
    const std::string link = dir + "/link.cfg";
    std::filesystem::create_symlink(fifo, link);
    const struct {
        std::string path;
        std::uint64_t bound;
        platform::ReadOpen result;
        std::uint64_t size;  // fileSize() afterwards
    } cases[] = {
        {text, platform::InputFile::kNoBound, platform::ReadOpen::ok, 12},
        {text, 12, platform::ReadOpen::ok, 12},
        {text, 11, platform::ReadOpen::tooLarge, 12},
        {sparse, std::uint64_t{1} << 30, platform::ReadOpen::tooLarge, std::uint64_t{3} << 30},
        {dir + "/missing.cfg", platform::InputFile::kNoBound, platform::ReadOpen::missing, 0},
        {dir, platform::InputFile::kNoBound, platform::ReadOpen::folder, 0},
        {fifo, platform::InputFile::kNoBound, platform::ReadOpen::notRegular, 0},
        {link, platform::InputFile::kNoBound, platform::ReadOpen::notRegular, 0},  // a link to the FIFO
        {"/dev/zero", platform::InputFile::kNoBound, platform::ReadOpen::notRegular, 0},
    };
    platform::InputFile file;  // one object for all: each open starts afresh
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const platform::ReadOpen r =
            corvane_test::withoutWaitingOn(fifo, [&] { return file.open(c.path, c.bound); });
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(file.fileSize(), c.size);
        EXPECT_EQ(file.is_open(), r == platform::ReadOpen::ok);
        EXPECT_EQ(file.good(), r == platform::ReadOpen::ok);
        if (r == platform::ReadOpen::ok) {
            const std::string read{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
            EXPECT_EQ(read, "k = 1\nm = 2\n");
            EXPECT_FALSE(file.bad());
        }
    }
    file.close();
    EXPECT_FALSE(file.is_open());
    std::filesystem::remove_all(dir);
}

// A file that grows beyond its bound after the open stops with a read error, the bytes beyond the
// bound unread; a read error of the system (a file of /proc whose read fails) is a read error too.
TEST(InputFile, ReadingStopsAtTheBoundAndAtReadErrors) {
    const std::string dir = makeTempDir();
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/growing.cfg";
    std::ofstream(path) << "0123456789";
    platform::InputFile file;
    ASSERT_EQ(file.open(path, 100000), platform::ReadOpen::ok);
    std::ofstream(path, std::ios::app) << std::string(200000, 'x');
    std::string line;
    std::getline(file, line);
    EXPECT_TRUE(file.bad());
    EXPECT_TRUE(file.beyondBound());
    EXPECT_LE(line.size(), 100000u);

    platform::InputFile mem;
    ASSERT_EQ(mem.open("/proc/self/mem"), platform::ReadOpen::ok);
    std::getline(mem, line);
    EXPECT_TRUE(mem.bad());
    EXPECT_FALSE(mem.beyondBound());
    std::filesystem::remove_all(dir);
}
