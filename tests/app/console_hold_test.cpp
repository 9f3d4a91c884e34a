// The console held during a solve step: writes and flushes of standard output and error kept in
// their order while held and written at the release, straight through otherwise.
#include "app/console_hold.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

// A stream's buffer that notes every write ("o:text") and flush ("o|") in one list shared by both
// streams, so that the order across the two is seen.
class Recorder : public std::streambuf {
  public:
    Recorder(std::vector<std::string>& events, char tag) : m_events(events), m_tag(tag) {}

  protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        m_events.push_back(std::string(1, m_tag) + ":" + std::string(s, static_cast<size_t>(n)));
        return n;
    }
    int_type overflow(int_type c) override {
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }
    int sync() override {
        m_events.push_back(std::string(1, m_tag) + "|");
        return 0;
    }

  private:
    std::vector<std::string>& m_events;
    char m_tag;
};

struct Console {
    std::vector<std::string> events;
    Recorder outTarget{events, 'o'}, errTarget{events, 'e'};
    std::ostream out{&outTarget}, err{&errTarget};
    Console() { err.setf(std::ios::unitbuf); }  // as standard error: flushed after each write
};

TEST(ConsoleHold, WritesGoStraightThroughOutsideAHold) {
    Console c;
    ConsoleHold hold(c.out, c.err);
    c.out << std::string("line\n") << std::flush;
    c.err << std::string("error\n");
    c.out << 'x';
    hold.release();  // without a hold: nothing to do
    EXPECT_EQ(c.events, (std::vector<std::string>{"o:line\n", "o|", "e:error\n", "e|", "o:x"}));
}

TEST(ConsoleHold, HeldTextComesOutAtTheReleaseInItsOrderWithItsFlushes) {
    Console c;
    ConsoleHold hold(c.out, c.err);
    hold.hold();
    c.out << std::string("a\n") << std::flush;
    c.err << std::string("b\n");
    c.out << std::string("c\n");
    c.out << std::string("d\n") << std::flush;
    c.out << std::string("e");
    EXPECT_TRUE(c.events.empty());
    hold.release();
    // each stream's text is flushed before the other stream's next text; the flushes of a run of
    // one stream's writes become one
    EXPECT_EQ(c.events, (std::vector<std::string>{"o:a\n", "o|", "e:b\n", "e|", "o:c\nd\n", "o:e", "o|"}));
    c.events.clear();
    c.out << std::string("after\n");
    EXPECT_EQ(c.events, (std::vector<std::string>{"o:after\n"}));
}

TEST(ConsoleHold, AnotherThreadWritingDuringAHoldIsNotBlocked) {
    Console c;
    ConsoleHold hold(c.out, c.err);
    hold.hold();
    c.out << std::string("step\n");
    std::thread other([&] { c.err << std::string("other thread\n"); });
    other.join();
    EXPECT_TRUE(c.events.empty());
    hold.release();
    EXPECT_EQ(c.events, (std::vector<std::string>{"o:step\n", "e:other thread\n", "e|"}));
}

TEST(ConsoleHold, EndingReleasesAndGivesTheStreamsTheirBuffersBack) {
    Console c;
    {
        ConsoleHold hold(c.out, c.err);
        EXPECT_NE(c.out.rdbuf(), &c.outTarget);
        hold.hold();
        c.out << std::string("held\n") << std::flush;
    }
    EXPECT_EQ(c.out.rdbuf(), &c.outTarget);
    EXPECT_EQ(c.err.rdbuf(), &c.errTarget);
    EXPECT_EQ(c.events, (std::vector<std::string>{"o:held\n", "o|"}));
}

}  // namespace
