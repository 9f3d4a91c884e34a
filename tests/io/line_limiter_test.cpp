// The bounded error lines of a reader: the limiter on a manual clock (each kind once a second, the
// count of the lines held back said with the next line, by flush() or at the end).
#include "io/line_limiter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace {

// One step of a limiter script: advance the clock, then say a line of a kind, or flush.
struct Step {
    // Milliseconds since the step before, not since the start: {0}, {400}, {599}, {1} act at 0,
    // 400, 999 and 1000 ms, so the fourth falls exactly on the end of the second and is written.
    int64_t advanceMs;
    const char* kind;  // nullptr: flush(); "*": flush(true)
    // Carries its own newline; nullptr on the flush steps, which never read it.
    const char* line;
};

TEST(LineLimiter, EachKindOncePerSecondWithTheCountOfTheLinesHeldBack) {
    const struct {
        const char* what;
        std::vector<Step> steps;
        std::string out;  // after the limiter ended
    } cases[] = {
        {"one line", {{0, "A", "A 1\n"}}, "A 1\n"},
        {"held within the second, written at 1000 ms with the count first",
         {{0, "A", "A 1\n"}, {400, "A", "A 2\n"}, {599, "A", "A 3\n"}, {1, "A", "A 4\n"}},
         "A 1\nA ... repeated 2 times in 1.0 s, not shown\nA 4\n"},
        {"kinds are independent",
         {{0, "A", "A 1\n"},
          {10, "B", "B 1\n"},
          {10, "A", "A 2\n"},
          {10, "B", "B 2\n"},
          {2000, "B", "B 3\n"}},
         "A 1\nB 1\nB ... repeated 1 times in 2.0 s, not shown\nB 3\nA ... repeated 1 times in 2.0 s, not "
         "shown\n"},
        {"a count is said by flush() once its second has passed, and starts a new second",
         {{0, "A", "A 1\n"},
          {100, "A", "A 2\n"},
          {800, nullptr, nullptr},
          {400, nullptr, nullptr},
          {500, "A", "A 3\n"},
          {500, "A", "A 4\n"}},
         "A 1\nA ... repeated 1 times in 1.3 s, not shown\nA ... repeated 1 times in 1.0 s, not shown\nA "
         "4\n"},
        {"flush(true) says every count at once",
         {{0, "A", "A 1\n"}, {0, "A", "A 2\n"}, {0, "A", "A 3\n"}, {300, "*", nullptr}},
         "A 1\nA ... repeated 2 times in 0.3 s, not shown\n"},
        {"a count left at the end is said when the limiter ends",
         {{0, "A", "A 1\n"}, {0, "A", "A 2\n"}},
         "A 1\nA ... repeated 1 times in 0.0 s, not shown\n"},
        {"a second after a count, the next line is written without one",
         {{0, "A", "A 1\n"}, {0, "A", "A 2\n"}, {1000, nullptr, nullptr}, {1000, "A", "A 3\n"}},
         "A 1\nA ... repeated 1 times in 1.0 s, not shown\nA 3\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts away from zero, so the first line of a kind has to be written whatever the clock
        // reads.
        platform::ManualClock clock(123456);
        std::ostringstream out;
        {
            // Lives in an inner block, so that its end writes the counts still held into out
            // before the comparison; out is declared outside and outlives it.
            LineLimiter lines(&clock);
            for (const Step& s : c.steps) {
                clock.advance(s.advanceMs);
                // The null test has to come first: building a std::string from nullptr is
                // undefined.
                if (s.kind == nullptr) {
                    // Says only counts whose second has passed: with lines at 0 and 100 ms, the
                    // flush at 900 ms writes nothing and the one at 1300 ms writes 1.3 s. The next
                    // second runs from there, so a line at 1800 ms is held and one at 2300 ms is
                    // written.
                    lines.flush();
                } else if (std::string(s.kind) == "*") {
                    lines.flush(true);
                    EXPECT_FALSE(lines.pending());
                } else {
                    lines.say(s.kind, out, s.line);
                }
            }
        }
        EXPECT_EQ(out.str(), c.out);
    }
}

TEST(LineLimiter, DueLetsTheCallerBuildOnlyTheLinesWritten) {
    platform::ManualClock clock;
    std::ostringstream out;
    LineLimiter lines(&clock);
    int built = 0;
    for (int i = 0; i < 2500; ++i) {  // one a millisecond for 2.5 s
        // A true answer has already written the count held back to out, so the caller's line must
        // follow at once; a false one counts the line as held.
        if (lines.due("Checksum Error", out)) {
            ++built;
            // std::hex sticks to the stream, which also receives the limiter's counts, so decimal
            // is restored.
            out << "Checksum Error : expected: 0x" << std::hex << i << std::dec << "\n";
        }
        clock.advance(1);
    }
    EXPECT_EQ(built, 3);  // at 0, 1000 and 2000 ms
    EXPECT_TRUE(lines.pending());
    // The lines at 2001 to 2499 ms.
    EXPECT_EQ(lines.heldBack("Checksum Error"), 499u);
    // Compared while the limiter still lives, so those 499 are not in the text. As i equals the
    // milliseconds elapsed, 0x3e8 is 1000 and 0x7d0 is 2000.
    EXPECT_EQ(out.str(),
              "Checksum Error : expected: 0x0\n"
              "Checksum Error ... repeated 999 times in 1.0 s, not shown\n"
              "Checksum Error : expected: 0x3e8\n"
              "Checksum Error ... repeated 999 times in 1.0 s, not shown\n"
              "Checksum Error : expected: 0x7d0\n");
}

}  // namespace
