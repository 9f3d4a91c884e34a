// The line reader of the data-file readers: line ends, the bound on what one line may hold (a line
// without end is never read whole), and the refusal of paths that are no regular files.
#include "gnss/reader_text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <streambuf>
#include <string>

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

}  // namespace
