// Tests of folder listing, executable and current folder, files created new (never through a link,
// never a FIFO; appended to across a truncation by another process), descriptors moved, empty files
// removed, files opened for reading (checked on the descriptor: FIFOs, devices, folders and oversized
// files refused without a wait), and the system time.
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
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
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void writeAll(int fd, const std::string& text) {
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// What can stand under a name, made in dir under name; a link points to dir/outside.
enum class Entry { none, file, linkToFile, danglingLink, fifo, folder };
void make(Entry kind, const std::string& dir, const std::string& name) {
    const std::string path = dir + "/" + name, outside = dir + "/outside";
    switch (kind) {
        case Entry::none:
            break;
        case Entry::file:
            std::ofstream(path) << "kept";
            break;
        case Entry::linkToFile:
            std::ofstream(outside) << "kept";
            std::filesystem::create_symlink(outside, path);
            break;
        case Entry::danglingLink:
            std::filesystem::create_symlink(outside, path);
            break;
        case Entry::fifo:
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            break;
        case Entry::folder:
            std::filesystem::create_directory(path);
            break;
    }
}

}  // namespace

// Only a free name makes a file; whatever else stands there is neither opened (a FIFO would block),
// nor followed (the file a link points to keeps its bytes, a dangling link's target is not made).
TEST(Files, CreateNewFileTakesOnlyAFreeName) {
    const struct {
        const char* what;
        Entry entry;
    } cases[] = {{"free", Entry::none},
                 {"file", Entry::file},
                 {"link to a file", Entry::linkToFile},
                 {"dangling link", Entry::danglingLink},
                 {"fifo", Entry::fifo},
                 {"folder", Entry::folder}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = makeTempDir();
        ASSERT_FALSE(dir.empty());
        make(c.entry, dir, "log.txt");
        for (const bool append : {false, true}) {
            errno = 0;
            const int fd = platform::createNewFile(dir + "/log.txt", append);
            if (c.entry == Entry::none && !append) {
                ASSERT_GE(fd, 0);
                writeAll(fd, "new");
                platform::closeDescriptor(fd);
                continue;
            }
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, EEXIST);
            platform::closeDescriptor(fd);
        }
        if (c.entry == Entry::none) {
            EXPECT_EQ(slurp(dir + "/log.txt"), "new");
        }
        if (c.entry == Entry::file) {
            EXPECT_EQ(slurp(dir + "/log.txt"), "kept");
        }
        if (c.entry == Entry::linkToFile) {
            EXPECT_EQ(slurp(dir + "/outside"), "kept");
        }
        if (c.entry == Entry::danglingLink) {
            EXPECT_FALSE(std::filesystem::exists(dir + "/outside"));
        }
        std::filesystem::remove_all(dir);
    }
    EXPECT_EQ(platform::createNewFile("/nonexistent-folder/log.txt", true), -1);
    EXPECT_EQ(errno, ENOENT);
}

// A copy-and-truncate rotation cuts the file to 0 while the writer holds it open: appended to, the
// file goes on from its new end; written at the writer's own offset, it would begin with a hole of
// NUL bytes as long as what was cut.
TEST(Files, AFileAppendedToHasNoHoleAfterAnotherProcessTruncatesIt) {
    for (const bool append : {true, false}) {
        SCOPED_TRACE(append ? "appended" : "written at its offset");
        const std::string dir = makeTempDir();
        const std::string path = dir + "/osr_tag.txt";
        const int fd = platform::createNewFile(path, append);
        ASSERT_GE(fd, 0);
        writeAll(fd, "first line\n");
        std::filesystem::copy_file(path, path + ".1");
        std::filesystem::resize_file(path, 0);
        writeAll(fd, "second\n");
        platform::closeDescriptor(fd);
        EXPECT_EQ(slurp(path + ".1"), "first line\n");
        EXPECT_EQ(slurp(path), append ? "second\n" : std::string(11, '\0') + "second\n");
        std::filesystem::remove_all(dir);
    }
}

// The descriptor a buffer writes through is moved onto a new file: the next write lands there.
TEST(Files, MoveDescriptorPointsTheTargetAtTheNewFile) {
    const std::string dir = makeTempDir();
    const int target = platform::createNewFile(dir + "/old.txt", true);
    ASSERT_GE(target, 0);
    writeAll(target, "old\n");
    const int source = platform::createNewFile(dir + "/new.txt", true);
    ASSERT_GE(source, 0);
    ASSERT_TRUE(platform::moveDescriptor(source, target));
    EXPECT_EQ(::fcntl(source, F_GETFD), -1);  // closed
    EXPECT_NE(::fcntl(target, F_GETFD) & FD_CLOEXEC, 0);
    writeAll(target, "new\n");
    platform::closeDescriptor(target);
    EXPECT_EQ(slurp(dir + "/old.txt"), "old\n");
    EXPECT_EQ(slurp(dir + "/new.txt"), "new\n");
    const int copy = platform::duplicateDescriptor(STDERR_FILENO);
    EXPECT_GE(copy, 0);
    platform::closeDescriptor(copy);
    std::filesystem::remove_all(dir);
}

TEST(Files, RemoveEmptyFileRemovesOnlyAnEmptyRegularFile) {
    const struct {
        const char* what;
        std::function<void(const std::string&, const std::string&)> make;  // (dir, name)
        bool removed;
    } cases[] = {
        {"empty file", [](const std::string&, const std::string& p) { std::ofstream{p}; }, true},
        {"file with bytes", [](const std::string&, const std::string& p) { std::ofstream(p) << "x"; }, false},
        {"link to an empty file",
         [](const std::string& d, const std::string& p) {
             std::ofstream{d + "/outside"};
             std::filesystem::create_symlink(d + "/outside", p);
         },
         false},
        {"fifo", [](const std::string&, const std::string& p) { ::mkfifo(p.c_str(), 0600); }, false},
        {"folder", [](const std::string&, const std::string& p) { std::filesystem::create_directory(p); },
         false},
        {"nothing", [](const std::string&, const std::string&) {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = makeTempDir();
        const std::string path = dir + "/ephem_tag.mat";
        c.make(dir, path);
        const bool existed =
            std::filesystem::symlink_status(path).type() != std::filesystem::file_type::not_found;
        EXPECT_EQ(platform::removeEmptyFile(path), c.removed);
        EXPECT_EQ(std::filesystem::symlink_status(path).type() != std::filesystem::file_type::not_found,
                  existed && !c.removed);
        if (std::string(c.what) == "link to an empty file") {
            EXPECT_TRUE(std::filesystem::exists(dir + "/outside"));
        }
        std::filesystem::remove_all(dir);
    }
}

TEST(Files, MakeDirectoriesSaysWhyItCannot) {
    const std::string dir = makeTempDir();
    std::ofstream(dir + "/plain") << "x";
    errno = 0;
    EXPECT_FALSE(platform::makeDirectories(dir + "/plain/log"));
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_FALSE(platform::makeDirectories(dir + "/plain"));
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_TRUE(platform::makeDirectories(dir + "/a/b/c/"));
    EXPECT_TRUE(std::filesystem::is_directory(dir + "/a/b/c"));
    std::filesystem::remove_all(dir);
}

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
