// The line reader of the data-file readers: line ends, the bound on what one line may hold (a line
// without end is never read whole), and the refusal of paths that are no regular files by every
// data-file reader, also when the name turns into a FIFO between the reader's check and its open.
#include "gnss/reader_text.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>

#include "engine/captured_output.h"
#include "fifo_guard.h"
#include "gnss/antex.h"
#include "gnss/dcb.h"
#include "gnss/gpt3.h"
#include "gnss/rinex_nav.h"
#include "gnss/station_list.h"

namespace {

using rinex::textfile::LineRead;
using rinex::textfile::nextLine;

// count characters 'x', then the tail; counts what was taken from it.
class EndlessLine : public std::streambuf {
  public:
    EndlessLine(long long count, std::string tail) : m_left(count), m_tail(std::move(tail)) {}
    long long taken = 0;

  protected:
    int_type underflow() override {
        if (m_left > 0) {
            const long long n = std::min<long long>(m_left, sizeof(m_chunk));
            std::fill(m_chunk, m_chunk + n, 'x');
            m_left -= n;
            setg(m_chunk, m_chunk, m_chunk + n);
        } else if (!m_tailGiven) {
            m_tailGiven = true;
            setg(m_tail.data(), m_tail.data(), m_tail.data() + m_tail.size());
        } else {
            return traits_type::eof();
        }
        taken += egptr() - eback();
        return traits_type::to_int_type(*gptr());
    }

  private:
    long long m_left;
    std::string m_tail;
    bool m_tailGiven = false;
    char m_chunk[4096];
};

TEST(ReaderText, LineEndsAndTheBound) {
    const struct {
        const char* what;
        std::string text;
        LineRead first;
        std::string line;  // of the first read
    } cases[] = {
        {"LF", "abc\nnext\n", LineRead::ok, "abc"},
        {"CR LF", "abc\r\nnext\n", LineRead::ok, "abc"},
        {"last line without end", "abc", LineRead::ok, "abc"},
        {"empty line", "\nnext\n", LineRead::ok, ""},
        {"empty input", "", LineRead::end, ""},
        {"at the limit, with CR", std::string(8, 'a') + "\r\nnext\n", LineRead::ok, std::string(8, 'a')},
        {"one beyond the limit", std::string(9, 'a') + "\nnext\n", LineRead::tooLong, ""},
        {"one beyond the limit, no end", std::string(9, 'a'), LineRead::tooLong, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::istringstream in(c.text);
        std::string line = "old";
        const LineRead r = nextLine(in, line, 8);
        EXPECT_EQ(r, c.first);
        if (r == LineRead::ok) {
            EXPECT_EQ(line, c.line);
            if (c.text.find("next") != std::string::npos) {
                EXPECT_EQ(nextLine(in, line, 8), LineRead::ok);
                EXPECT_EQ(line, "next");
            }
        } else {
            EXPECT_TRUE(in.fail());
            EXPECT_EQ(nextLine(in, line, 8), LineRead::end);  // a refused stream stays refused
        }
    }
}

// A line of 64 MB against a bound of 127 characters: the reader stops right after the bound.
TEST(ReaderText, ALineBeyondTheBoundIsNotReadWhole) {
    EndlessLine source(64LL << 20, "\nnext\n");
    std::istream in(&source);
    std::string line;
    EXPECT_EQ(nextLine(in, line, 127), LineRead::tooLong);
    EXPECT_LE(line.size(), 128u);
    EXPECT_LE(source.taken, 8192);
}

TEST(ReaderText, PathsThatAreNoRegularFilesAreRefused) {
    char folder[] = "/tmp/corvane_reader_text_XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string fifo = std::string(folder) + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {std::string("/dev/zero"), fifo, std::string(folder)}) {
        platform::InputFile file;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(rinex::textfile::openForReading(file, path, "ANTEX file not found : ")) << path;
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "ANTEX file not found : " + path + ": not a regular file\n");
        EXPECT_FALSE(file.good());
    }
    ::unlink(fifo.c_str());
    ::rmdir(folder);
}

// Every data-file reader refuses a FIFO (without a writer, never waited for), a device and a folder
// with its own line, and says a missing file as before.
TEST(ReaderText, EveryReaderRefusesWhatIsNoRegularFile) {
    char folder[] = "/tmp/corvane_readers_XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string dir = folder;
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    using corvane_test::capture;
    using corvane_test::Captured;
    const struct {
        const char* reader;
        std::function<Captured(const std::string&)> open;
        std::string notFound;  // the line's text before the path
        bool onStderr;
        std::string afterPathNotRegular;
        std::string afterPathMissing;
    } readers[] = {
        {"ANTEX", [](const std::string& p) { return capture([&] { return rinex::ANTEXReader().open(p); }); },
         "ANTEX file not found : ", false, ": not a regular file", ""},
        {"DCB", [](const std::string& p) { return capture([&] { return rinex::DCBReader().open(p); }); },
         "RINEX DCB file not found : ", false, ": not a regular file", ""},
        {"RINEX", [](const std::string& p) { return capture([&] { return rinex::NAVReader().open(p); }); },
         "RINEX file not found : ", false, ": not a regular file", ""},
        {"station list",
         [](const std::string& p) { return capture([&] { return ReferenceStationList().load(p); }); },
         "Can not find list data file : ", true, ": not a regular file", ""},
        {"GPT3",
         [](const std::string& p) {
             return capture([&] {
                 pnt_list_t<gpt3_grid_t> grid;
                 return readGPT3(p.c_str(), &grid, 1);
             });
         },
         "", true, " : not a regular file", "  : file open error"},
    };
    for (const auto& r : readers) {
        for (const std::string& path : {fifo, std::string("/dev/zero"), dir, dir + "/missing"}) {
            SCOPED_TRACE(std::string(r.reader) + " " + path);
            const Captured c = corvane_test::withoutWaitingOn(fifo, [&] { return r.open(path); });
            EXPECT_FALSE(c.ok);
            const bool missing = path == dir + "/missing";
            const std::string line =
                r.notFound + path + (missing ? r.afterPathMissing : r.afterPathNotRegular) + "\n";
            EXPECT_EQ(r.onStderr ? c.err : c.out, line);
            EXPECT_EQ(r.onStderr ? c.out : c.err, "");
        }
    }
    std::filesystem::remove_all(dir);
}

// A name that is a regular file when it is looked at and a FIFO when it is opened (turned over by
// another process all the time): the reader finds what it opened, and never waits on the FIFO.
TEST(ReaderText, ANameTurnedIntoAFifoIsNeverWaitedFor) {
    char folder[] = "/tmp/corvane_turned_XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string dir = folder;
    const std::string fifo = dir + "/fifo";
    const std::string file = dir + "/file.atx";
    const std::string name = dir + "/igs14.atx";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(file)
        << "     1.4            M                                       ANTEX VERSION / SYST\n";
    std::atomic<bool> stop{false};
    std::thread turner([&] {
        const std::string tmp = dir + "/next";
        for (bool toFifo = false; !stop; toFifo = !toFifo) {
            ::unlink(tmp.c_str());
            if (::symlink(toFifo ? fifo.c_str() : file.c_str(), tmp.c_str()) != 0) break;
            ::rename(tmp.c_str(), name.c_str());
        }
    });
    int opened = 0;
    int refused = 0;
    corvane_test::withoutWaitingOn(fifo, [&] {
        testing::internal::CaptureStdout();
        for (int i = 0; i < 3000; ++i) {
            rinex::ANTEXReader reader;
            if (reader.open(name))
                ++opened;
            else
                ++refused;
        }
        testing::internal::GetCapturedStdout();
        return 0;
    });
    stop = true;
    turner.join();
    EXPECT_EQ(opened + refused, 3000);
    std::filesystem::remove_all(dir);
}

}  // namespace
