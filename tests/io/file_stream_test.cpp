// Files and folders of recordings as byte streams: sizes, all-or-nothing reads, lines, rewinding,
// writing, a missing file, over-long lines, folder order and the folder messages; logs created new and
// appended to (a copy-and-truncate rotation), the console's file made again under its name.
#include "io/file_stream.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "engine/captured_output.h"
#include "io/console_file.h"
#include "io/multiple_file_stream.h"

namespace {

namespace fs = std::filesystem;
using corvane_test::capture;

class TempDir {
  public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "corvane_io_XXXXXX").string();
        const char* d = mkdtemp(tmpl.data());
        EXPECT_NE(d, nullptr);
        m_path = tmpl;
    }
    ~TempDir() { fs::remove_all(m_path); }
    std::string file(const std::string& name, const std::string& content) const {
        const std::string p = (m_path / name).string();
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    std::string path() const { return m_path.string(); }

  private:
    fs::path m_path;
};

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Reads like the byte readers do: one byte per call until the end of the stream.
std::string readBytes(Stream& s) {
    std::string out;
    char c = 0;
    for (int guard = 0; !s.eos() && guard < 100000; ++guard)
        if (s.read(&c, 1, 100) == 1) out.push_back(c);
    return out;
}

const std::ios::openmode kModes[] = {std::ios::in, std::ios::in | std::ios::binary};

TEST(FileStream, ConstructedClosedWithTheFileConstants) {
    FileStream s;
    EXPECT_FALSE(s.good());
    EXPECT_EQ(s.size(), 0);
    EXPECT_EQ(s.available(), 0);
    EXPECT_TRUE(s.eos());
    EXPECT_EQ(s.possible(), 8192);
    EXPECT_FALSE(s.live());
}

TEST(FileStream, EmptyFileIsAtItsEndAtOnce) {
    TempDir dir;
    const std::string p = dir.file("empty.bin", "");
    for (auto mode : kModes) {
        FileStream s;
        ASSERT_TRUE(s.open(p, mode));
        EXPECT_TRUE(s.good());
        EXPECT_EQ(s.size(), 0);
        EXPECT_TRUE(s.eos());
        char buf[8] = "zzzzzzz";
        EXPECT_EQ(s.read(buf, 1), 0);
        EXPECT_EQ(s.readline(buf, sizeof buf, '\n'), 0);
    }
}

TEST(FileStream, ReadsAreAllOrNothing) {
    TempDir dir;
    const std::string p = dir.file("ten.bin", "0123456789");
    for (auto mode : kModes) {
        FileStream s;
        ASSERT_TRUE(s.open(p, mode));
        EXPECT_EQ(s.size(), 10);
        char buf[8] = {};
        struct Step {
            size_t n;
            int64_t got;
            int64_t availableAfter;
            bool eosAfter;
        };
        const Step steps[] = {{4, 4, 6, false}, {4, 4, 2, false}, {4, 0, 2, false},
                              {3, 0, 2, false}, {2, 2, 0, true},  {1, 0, 0, true}};
        std::string got;
        for (const Step& st : steps) {
            const int64_t r = s.read(buf, st.n);
            EXPECT_EQ(r, st.got) << "n=" << st.n;
            got.append(buf, static_cast<size_t>(r));
            EXPECT_EQ(s.available(), st.availableAfter);
            EXPECT_EQ(s.eos(), st.eosAfter);
        }
        EXPECT_EQ(got, "0123456789");
        EXPECT_EQ(s.size(), 10);  // the size stays the measured one
    }
}

TEST(FileStream, TimedReadIgnoresTheTimeout) {
    TempDir dir;
    FileStream s;
    ASSERT_TRUE(s.open(dir.file("ab", "ab"), std::ios::in | std::ios::binary));
    char buf[2];
    EXPECT_EQ(s.read(buf, 2, 1000000), 2);
    EXPECT_EQ(s.read(buf, 1, 1000000), 0);
}

TEST(FileStream, LinesDropTheDelimiterAndKeepTheCarriageReturn) {
    TempDir dir;
    struct Case {
        const char* content;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"a\r\nbb\r\n", {"a\r", "bb\r"}},
        {"one\ntwo", {"one", "two"}},  // the last line has no delimiter
        {"\n\nx\n", {"", "", "x"}},
    };
    for (const Case& c : cases) {
        const std::string content = c.content;
        FileStream s;
        ASSERT_TRUE(s.open(dir.file("lines.txt", content), std::ios::in));
        EXPECT_EQ(s.size(), static_cast<int64_t>(content.size()));  // no line-end translation here
        for (size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_FALSE(s.eos()) << content << " line " << i;
            char buf[64];
            const int64_t n = s.readline(buf, sizeof buf, '\n');
            EXPECT_EQ(n, static_cast<int64_t>(c.lines[i].size()));
            EXPECT_EQ(std::string(buf), c.lines[i]);
        }
        EXPECT_TRUE(s.eos()) << content;
        char buf[8];
        EXPECT_EQ(s.readline(buf, sizeof buf, '\n'), 0);
    }
}

// A line longer than the buffer delivers its first n-1 characters; the rest of it is dropped and the
// stream goes on with the next line and reaches its end.
TEST(FileStream, OverLongLineIsTruncatedAndTheStreamGoesOn) {
    TempDir dir;
    struct Case {
        const char* content;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"abcdefghij\nxy\n", {"abcd", "xy"}},
        {"xy\nabcdefghij", {"xy", "abcd"}},  // over-long last line without delimiter
        {"abcd\nabcde\n", {"abcd", "abcd"}},
    };
    for (const Case& c : cases) {
        for (auto mode : kModes) {
            FileStream s;
            ASSERT_TRUE(s.open(dir.file("long.txt", c.content), mode));
            for (const std::string& want : c.lines) {
                char buf[5];
                EXPECT_EQ(s.readline(buf, sizeof buf, '\n'), static_cast<int64_t>(want.size()));
                EXPECT_EQ(std::string(buf), want);
                EXPECT_TRUE(s.good());
            }
            EXPECT_TRUE(s.eos()) << c.content;
        }
    }
}

TEST(FileStream, RewindMakesTheWholeFileAvailableAgain) {
    TempDir dir;
    const std::string p = dir.file("r.txt", "line 1\nline 2\n");
    FileStream s;
    ASSERT_TRUE(s.open(p, std::ios::in));
    char buf[32];
    while (!s.eos()) s.readline(buf, sizeof buf, '\n');
    EXPECT_EQ(s.available(), 0);
    EXPECT_TRUE(s.rewind());
    EXPECT_EQ(s.available(), 14);
    EXPECT_EQ(readBytes(s), "line 1\nline 2\n");

    FileStream closed;
    EXPECT_FALSE(closed.rewind());
}

TEST(FileStream, MissingFileOrFolderIsBadAndAtItsEnd) {
    TempDir dir;
    for (const std::string& path : {dir.path() + "/missing.bin", dir.path()})
        for (auto mode : kModes) {
            FileStream s;
            EXPECT_FALSE(s.open(path, mode));
            EXPECT_FALSE(s.good());
            EXPECT_EQ(s.available(), 0);
            EXPECT_EQ(s.size(), 0);
            EXPECT_TRUE(s.eos());
            char buf[4];
            EXPECT_EQ(s.read(buf, 1), 0);
            EXPECT_EQ(s.readline(buf, sizeof buf, '\n'), 0);
        }
}

TEST(FileStream, WritesWholeBuffersAndReopensForReading) {
    TempDir dir;
    const std::string p = dir.path() + "/raw.bin";
    const std::string bytes("\xD3\x00\x00\n\r\x00 end", 10);
    FileStream s;
    ASSERT_TRUE(s.open(p, std::ios::out | std::ios::binary));
    EXPECT_EQ(s.write(bytes.data(), 6), 6);
    EXPECT_EQ(s.write(bytes.data() + 6, 4), 4);
    s.flush();
    EXPECT_EQ(slurp(p), bytes);
    s.close();

    const std::string t = dir.path() + "/log.txt";
    ASSERT_TRUE(s.open(t, std::ios::out));
    EXPECT_EQ(s.write("a\tb\n", 4), 4);
    s.close();
    EXPECT_EQ(slurp(t), "a\tb\n");

    ASSERT_TRUE(s.open(p, std::ios::in | std::ios::binary));
    EXPECT_EQ(s.size(), 10);
    EXPECT_EQ(readBytes(s), bytes);
}

TEST(FileStream, WriteOnABadStreamReportsNothingWritten) {
    TempDir dir;
    FileStream s;
    EXPECT_FALSE(s.open(dir.path() + "/no/such/folder/x.bin", std::ios::out | std::ios::binary));
    EXPECT_EQ(s.write("abc", 3), 0);
}

// A file that refuses writes (a full disk: /dev/full): the first failed write or flush is reported
// in one line naming the file and the system's reason, later ones are not; a new open reports again.
TEST(FileStream, TheFirstFailedWriteOfAFileIsReportedOnce) {
    const std::string line = "Logging: can't write /dev/full: No space left on device\n";
    const std::string big(100000, 'x');  // more than the stream buffers: the write itself fails
    const struct {
        const char* what;
        std::function<void(FileStream&)> act;
    } cases[] = {
        {"small writes, each flushed",
         [](FileStream& s) {
             for (int i = 0; i < 3; ++i) {
                 EXPECT_EQ(s.write("line\n", 5), i == 0 ? 5 : 0);
                 s.flush();
             }
         }},
        {"a write larger than the buffer",
         [&](FileStream& s) { EXPECT_EQ(s.write(big.data(), big.size()), 0); }},
        {"a small write and the close", [](FileStream& s) { EXPECT_EQ(s.write("tail", 4), 4); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FileStream s;
        const auto run = capture([&] {
            for (int open = 0; open < 2; ++open) {
                ASSERT_TRUE(s.open("/dev/full", std::ios::out | std::ios::binary));
                c.act(s);
                s.flush();
                s.close();
            }
        });
        EXPECT_EQ(run.err, line + line);
        EXPECT_EQ(run.out, "");
    }
}

TEST(FileStream, AReopenAskedForFromAnotherThreadHappensAtTheNextWriteOrFlush) {
    for (const bool byFlush : {false, true}) {
        SCOPED_TRACE(byFlush ? "flush" : "write");
        TempDir dir;
        const std::string folder = dir.path() + "/log";
        fs::create_directory(folder);
        const std::string path = folder + "/osr_tag.txt";
        FileStream s;
        ASSERT_TRUE(s.open(path, std::ios::out));
        s.write("before\n", 7);
        s.flush();
        fs::remove_all(folder);  // the folder deleted under the writer: its file is gone with it
        fs::create_directory(folder);
        std::thread([&s] { s.reopenAtNextWrite(); }).join();
        EXPECT_FALSE(fs::exists(path));  // nothing happens before the writer's next call
        if (byFlush) s.flush();
        s.write("after\n", 6);
        s.flush();
        EXPECT_EQ(slurp(path), "after\n");  // a fresh file of the same name (out truncates)
        s.write("more\n", 5);               // asked once, opened once
        s.flush();
        EXPECT_EQ(slurp(path), "after\nmore\n");
    }
    FileStream never;  // a stream that was never opened stays closed
    never.reopenAtNextWrite();
    never.flush();
    EXPECT_FALSE(never.good());
}

// logrotate's copytruncate: the log is copied, then cut to 0 while the service holds it open. The
// lines written afterwards start the file again, with no NUL byte before them, text and raw alike.
TEST(FileStream, ALogCutShortByAnotherProcessGoesOnFromItsNewEnd) {
    for (const std::ios::openmode mode : {kNewLog, kNewLog | std::ios::binary}) {
        TempDir dir;
        const std::string path = dir.path() + "/osr_tag.txt";
        FileStream s;
        ASSERT_TRUE(s.open(path, mode));
        s.write("first line\n", 11);
        s.flush();
        fs::copy_file(path, path + ".1");
        fs::resize_file(path, 0);
        s.write("second\n", 7);
        s.flush();
        EXPECT_EQ(slurp(path + ".1"), "first line\n");
        EXPECT_EQ(slurp(path), "second\n");
        // Made again under its name (its folder deleted and made again): new and appended as well.
        fs::remove(path);
        s.reopenAtNextWrite();
        s.write("third\n", 6);
        s.flush();
        fs::resize_file(path, 0);
        s.write("fourth\n", 7);
        s.flush();
        EXPECT_EQ(slurp(path), "fourth\n");
    }
}

// A log's name taken after the run chose it (a link to a file elsewhere, a dangling link, a FIFO):
// the log does not open, nothing is followed or blocked, the file elsewhere keeps its bytes.
TEST(FileStream, ALogNameTakenByALinkOrAFifoDoesNotOpen) {
    const struct {
        const char* what;
        std::function<void(const std::string& name, const std::string& outside)> make;
    } cases[] = {
        {"link to a file",
         [](const std::string& n, const std::string& o) {
             std::ofstream(o) << "kept";
             fs::create_symlink(o, n);
         }},
        {"dangling link", [](const std::string& n, const std::string& o) { fs::create_symlink(o, n); }},
        {"fifo", [](const std::string& n, const std::string&) { ASSERT_EQ(::mkfifo(n.c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string name = dir.path() + "/osr_tag.txt", outside = dir.path() + "/outside.txt";
        c.make(name, outside);
        const bool hadOutside = fs::exists(outside);
        FileStream s;
        errno = 0;
        EXPECT_FALSE(s.open(name, kNewLog));
        EXPECT_EQ(errno, EEXIST);
        EXPECT_EQ(s.write("x\n", 2), 0);
        s.flush();
        EXPECT_FALSE(s.good());
        EXPECT_EQ(fs::exists(outside), hadOutside);
        if (hadOutside) {
            EXPECT_EQ(slurp(outside), "kept");
        }
    }
}

// The console's file (-l): the standard streams write into its buffer; when its folder is deleted and
// made again, the file is made again under its name and the same buffer writes there, appended (a
// truncation leaves no hole). A name taken meanwhile is not followed: the buffer goes on where it was.
TEST(ConsoleFile, MadeAgainUnderItsNameTheSameBufferWritesThere) {
    TempDir dir;
    const std::string folder = dir.path() + "/log";
    fs::create_directory(folder);
    const std::string path = folder + "/log_tag.txt";
    ConsoleFile file;
    EXPECT_FALSE(file.reopen());  // nothing open yet
    ASSERT_TRUE(file.open(path));
    ASSERT_NE(file.buffer(), nullptr);
    std::ostream console(file.buffer());
    console << "before\n" << std::flush;
    EXPECT_EQ(slurp(path), "before\n");
    fs::remove_all(folder);
    fs::create_directory(folder);
    console << "pending ";  // still in the buffer: it goes to the new file
    ASSERT_TRUE(file.reopen());
    console << "after\n" << std::flush;
    EXPECT_EQ(slurp(path), "pending after\n");
    fs::resize_file(path, 0);
    console << "cut\n" << std::flush;
    EXPECT_EQ(slurp(path), "cut\n");

    fs::remove_all(folder);
    fs::create_directory(folder);
    fs::create_symlink(dir.path() + "/outside.txt", path);
    errno = 0;
    EXPECT_FALSE(file.reopen());
    EXPECT_EQ(errno, EEXIST);
    console << "lost\n" << std::flush;
    EXPECT_FALSE(fs::exists(dir.path() + "/outside.txt"));

    // A name taken at the start does not open either.
    ConsoleFile taken;
    EXPECT_FALSE(taken.open(path));
    EXPECT_FALSE(taken.isOpen());
    EXPECT_EQ(taken.buffer(), nullptr);
}

// The copy of standard error is taken when the object is made: lines written to it reach the
// process's standard error whatever the standard streams' buffers are then.
TEST(ConsoleFile, TheCopyOfStandardErrorWritesWhereStandardErrorWas) {
    testing::internal::CaptureStderr();
    std::string seen;
    {
        ConsoleFile file;
        std::streambuf* const saved = std::cerr.rdbuf(nullptr);
        file.standardError() << "corvane::main: a line\n";
        std::cerr.rdbuf(saved);
    }
    seen = testing::internal::GetCapturedStderr();
    EXPECT_EQ(seen, "corvane::main: a line\n");
}

TEST(FileStreamDeathTest, WrongDirectionEndsTheProgram) {
    TempDir dir;
    const std::string p = dir.file("x.txt", "x\n");
    EXPECT_DEATH(
        {
            FileStream s;
            s.open(p, std::ios::in);
            s.write("a", 1);
        },
        "m_mode & std::ios::out");
    EXPECT_DEATH(
        {
            FileStream s;
            s.open(dir.path() + "/y.txt", std::ios::out);
            char buf[4];
            s.readline(buf, sizeof buf, '\n');
        },
        "m_mode & std::ios::in");
}

// ---- folders of recordings

TEST(MultipleFileStream, ReadsTheFilesInByteWiseNameOrderSkippingFolders) {
    TempDir dir;
    dir.file("b.log", "bbb\n");
    dir.file("A.log", "AA\n");
    dir.file("a9.log", "9\n");
    dir.file("a10.log", "10\n");
    fs::create_directory(dir.path() + "/sub.d");
    std::unique_ptr<MultipleFileStream> s;
    std::string bytes;
    const auto c = capture([&] {
        s = std::make_unique<MultipleFileStream>(dir.path());
        bytes = readBytes(*s);
    });
    EXPECT_EQ(c.out, "open A.log\nopen a10.log\nopen a9.log\nopen b.log\n");
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(bytes, "AA\n10\n9\nbbb\n");
    EXPECT_TRUE(s->eos());
    char buf[8];
    EXPECT_EQ(s->read(buf, 1), 0);
    EXPECT_EQ(s->readline(buf, sizeof buf, '\n'), 0);
    EXPECT_TRUE(s->eos());
    EXPECT_EQ(s->possible(), 8192);
    EXPECT_FALSE(s->live());
}

TEST(MultipleFileStream, LinesAndRequestsNeverSpanTwoFiles) {
    TempDir dir;
    dir.file("1.txt", "x\r\nyy");
    dir.file("2.txt", "zzz\n");
    const auto c = capture([&] {
        MultipleFileStream s(dir.path());
        char buf[16];
        EXPECT_EQ(s.size(), 5);
        EXPECT_EQ(s.readline(buf, sizeof buf, '\n'), 2);
        EXPECT_EQ(std::string(buf), "x\r");
        EXPECT_EQ(s.read(buf, 3), 0);  // two bytes left in 1.txt: all or nothing
        EXPECT_EQ(s.read(buf, 2), 2);
        EXPECT_FALSE(s.eos());
        EXPECT_EQ(s.readline(buf, sizeof buf, '\n'), 3);
        EXPECT_EQ(std::string(buf), "zzz");
        EXPECT_EQ(s.size(), 4);
        EXPECT_TRUE(s.eos());
    });
    EXPECT_EQ(c.out, "open 1.txt\nopen 2.txt\n");
}

TEST(MultipleFileStream, EmptyFilesAndFilesThatDoNotOpenArePassedOver) {
    TempDir dir;
    dir.file("a.rtcm", "first");
    dir.file("b.rtcm", "");
    dir.file("c.rtcm", "gone");
    dir.file("d.rtcm", "last");
    std::string bytes;
    const auto c = capture([&] {
        MultipleFileStream s(dir.path());
        fs::remove(dir.path() + "/c.rtcm");  // listed, then gone before it is opened
        bytes = readBytes(s);
        EXPECT_TRUE(s.eos());
    });
    EXPECT_EQ(bytes, "firstlast");
    EXPECT_EQ(c.out, "open a.rtcm\nopen b.rtcm\nopen c.rtcm\nopen d.rtcm\n");
    EXPECT_EQ(c.err, "file open error :  " + dir.path() + "/c.rtcm\n");
}

TEST(MultipleFileStream, FolderWithoutFiles) {
    TempDir dir;
    fs::create_directory(dir.path() + "/only_a_folder");
    struct Case {
        std::string folder;
        std::string err;
    };
    const Case cases[] = {
        {"", ""},
        {dir.path(), "No files in " + dir.path() + "\n"},
        {dir.path() + "/missing", "No files in " + dir.path() + "/missing\n"},
    };
    for (const Case& k : cases) {
        const auto c = capture([&] {
            MultipleFileStream s(k.folder);
            EXPECT_FALSE(s.open());
            EXPECT_FALSE(s.good());
            EXPECT_TRUE(s.eos());
            EXPECT_EQ(s.available(), 0);
            char buf[4];
            EXPECT_EQ(s.read(buf, 1), 0);
        });
        EXPECT_EQ(c.out, "");
        EXPECT_EQ(c.err, k.err + k.err) << k.folder;  // once at construction, once for open()
    }
}

TEST(MultipleFileStream, WriteIsRefused) {
    TempDir dir;
    dir.file("a", "a");
    const std::string before = slurp(dir.path() + "/a");
    capture([&] {
        MultipleFileStream s(dir.path());
        EXPECT_EQ(s.write("xyz", 3), 0);
    });
    EXPECT_EQ(slurp(dir.path() + "/a"), before);
}

}  // namespace
