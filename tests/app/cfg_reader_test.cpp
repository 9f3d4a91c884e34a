// The configuration file reader: keys, stored texts and types for a table of lines, comments,
// quotes and brackets, malformed and duplicate lines, CRLF files, long lines, missing files, the
// listing layout, conversions and the string helpers.
#include "app/cfg_reader.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/captured_output.h"
#include "fifo_guard.h"

namespace {

using corvane_test::capture;

// A folder of its own for the files of one test; removed with the object.
class TempFolder {
  public:
    // The template is a local array because mkdtemp overwrites its six X characters with the name
    // it picks. If the call fails, m_path stays empty.
    TempFolder() {
        char name[] = "/tmp/corvane_cfg_XXXXXX";
        if (::mkdtemp(name) != nullptr) m_path = name;
    }
    ~TempFolder() {
        // The overload with an error code reports a failed removal through ec. The throwing
        // overload could let an exception leave the destructor, which ends the program.
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    // Two copies would hold the same path, and the first one destroyed would delete the files the
    // other still uses.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Writes the bytes to a file of the folder and returns its path.
    std::string file(const std::string& name, const std::string& bytes) const {
        const std::string path = m_path + "/" + name;
        // Binary mode keeps CR, zero and control bytes exactly as given. The stream is a
        // temporary, so it is flushed and closed at the end of this statement, before a reader
        // opens the path. An existing file of that name is overwritten.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    const std::string& path() const { return m_path; }

  private:
    std::string m_path;
};

// Lines of keys the service does not read, then a comment that fills the text up to the size.
std::string keysOfSize(std::size_t bytes) {
    // The result is exactly bytes long, and bytes must be at least 2. For 40, two lines of 17
    // characters fit (17 + 17 + 2 = 36), a third would need 53, so the text stops at 34.
    std::string text;
    for (int i = 0;; ++i) {
        const std::string line = "unknown.key" + std::to_string(i) + " = 1\n";
        // The 2 reserves room for the opening # and the final newline of the closing comment.
        if (text.size() + line.size() + 2 > bytes) break;
        text += line;
    }
    // Continuing with 40 bytes: 34 of keys, one #, 40 - 34 - 2 = 4 more, and the newline make 40.
    return text + "#" + std::string(bytes - text.size() - 2, '#') + "\n";
}

// One input line without its newline, and the key, stored text and CFG_ type that loading it must
// give.
struct LineCase {
    const char* line;
    const char* key;
    const char* text;
    int type;
};

TEST(CFGReader, LinesGiveTheseKeysTextsAndTypes) {
    // The rows show that the type follows from the stored text, not from the delimiters: a quoted
    // 1 2 3 is an array, while [1;2] loses its semicolon and becomes the integer 12. In brackets a
    // comma turns into a blank and the blank after it stays, hence the double blanks in "1  5  9".
    // Outside quotes and brackets blanks are dropped and commas kept.
    const LineCase cases[] = {
        {"prog.runtime = 10 # minutes", "prog.runtime", "10", CFG_INT},
        {"k = \"a#b\"", "k", "a", CFG_STRING},  // the comment cuts inside quotes
        {"sol . atxfile = x", "sol.atxfile", "x", CFG_STRING},
        {"k = [1, 5, 9]", "k", "1  5  9", CFG_ARRAY},
        {"k = 1,5,9", "k", "1,5,9", CFG_STRING},
        {"k = a b c;", "k", "abc", CFG_STRING},
        {"k = 1 2 3", "k", "123", CFG_INT},
        {"k = \"1 2 3\"", "k", "1 2 3", CFG_ARRAY},
        {"k = \"   \"", "k", "   ", CFG_ARRAY},  // only empty pieces
        {"k = \"1 x\"", "k", "1 x", CFG_STRING},
        {"k =", "k", "", CFG_STRING},
        {"k = Yes", "k", "Yes", CFG_BOOLEAN},
        {"k = no", "k", "no", CFG_BOOLEAN},
        {"k = TRUE;", "k", "TRUE", CFG_BOOLEAN},
        {"k = 1", "k", "1", CFG_INT},
        {"k = -7", "k", "-7", CFG_INT},
        {"k = 12abc", "k", "12abc", CFG_STRING},
        {"k = +3.5e-2", "k", "+3.5e-2", CFG_FLOATING},
        {"k = 1e5", "k", "1e5", CFG_FLOATING},
        {"k = nan", "k", "nan", CFG_FLOATING},
        {"k = inf", "k", "inf", CFG_FLOATING},
        {"k = 0x1p3", "k", "0x1p3", CFG_FLOATING},
        {"k = ' 5'", "k", " 5", CFG_INT},  // strtol skips the leading blank
        {"k = 'it is; here' tail", "k", "it is here", CFG_STRING},
        {"k = \"abc", "k", "abc", CFG_STRING},  // no closing quote: to the end of the line
        {"k = 'x' # note", "k", "x", CFG_STRING},
        {"k = [1.5, 2e3", "k", "1.5  2e3", CFG_ARRAY},  // no closing bracket
        {"k = [a, b] rest", "k", "a  b", CFG_STRING},
        {"k = [1;2]", "k", "12", CFG_INT},
        {"  key\t=\tvalue  ", "key", "value", CFG_STRING},
        {"K.Upper = v", "K.Upper", "v", CFG_STRING},
        {"pw = a=b", "pw", "a=b", CFG_STRING},  // the first separator splits
        {"k = \"a \" b\"", "k", "a ", CFG_STRING},
    };
    TempFolder folder;
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        // Each row needs a fresh reader: nearly all of them define k, and a key already present
        // keeps its first value.
        CFGReader reader;
        const auto run = capture(
            [&] { return reader.load(folder.file("one.cfg", std::string(c.line) + "\n"), false, '=', '#'); });
        EXPECT_TRUE(run.ok);
        EXPECT_EQ(run.out, "");
        // A missing key ends the whole test here, not just this row, so later rows are then not
        // run.
        ASSERT_TRUE(reader.key(c.key));
        EXPECT_EQ(reader.value(c.key).m_text, c.text);
        EXPECT_EQ(reader.value(c.key).m_type, c.type);
    }
}

TEST(CFGReader, AFileOfSettings) {
    TempFolder folder;
    const std::string path = folder.file("corvane.cfg",
                                         "# receiver\n"
                                         "\n"
                                         "   \t  \n"
                                         "   # indented comment\n"
                                         "rcv.device = ublox\n"
                                         "rcv.port = 3001\n"
                                         "just some words\n"
                                         " = no key\n"
                                         "  indented # a = in the comment\n"
                                         "rcv.port = 4001\n"
                                         "sol.ssr_grid_list = [12, 13, 14]\n"
                                         "ntrip.password = \"p a s s\"\n"
                                         "last.line = no-newline");
    CFGReader reader;
    const auto run = capture([&] { return reader.load(path, false, '=', '#'); });
    EXPECT_TRUE(run.ok);
    // Messages quote the line as it stands in the file, with its leading blanks and its comment.
    // The third one shows that the comment is cut before the separator is looked for, so the =
    // behind the # gives no key.
    EXPECT_EQ(run.out,
              "just some words : error wrong format ==> skipped\n"
              " = no key : error wrong format ==> skipped\n"
              "  indented # a = in the comment : error wrong format ==> skipped\n"
              "CFG file: rcv.port given again on line 10 (4001 not taken): rcv.port = 3001 in force\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(reader.value("rcv.device").m_text, "ublox");
    EXPECT_EQ(reader.value("rcv.port").toInt(), 3001);  // the first definition wins
    // The stored text is "12  13  14"; the conversion splits it at blanks and drops the empty
    // pieces.
    EXPECT_EQ(reader.value("sol.ssr_grid_list").toIntArray(), (std::vector<int>{12, 13, 14}));
    EXPECT_EQ(reader.value("ntrip.password").m_text, "p a s s");
    EXPECT_EQ(reader.value("last.line").m_text, "no-newline");
    EXPECT_FALSE(reader.key("just some words"));

    // A missing key reads as the empty value of type none.
    EXPECT_FALSE(reader.key("log.path"));
    EXPECT_EQ(reader.value("log.path").m_text, "");
    EXPECT_EQ(reader.value("log.path").m_type, CFG_NONE);
}

// A file written on Windows: each line loses its CR, also in quotes and brackets left open.
TEST(CFGReader, CrLfLineEnds) {
    TempFolder folder;
    // The open bracket of b and the open quote of c run to the end of the line, so a CR left there
    // would become part of the value. The line holding only a CR must pass as blank, not as wrong
    // format.
    const std::string path = folder.file("crlf.cfg",
                                         "# settings\r\n"
                                         "a = \"q w\"\r\n"
                                         "b = [1, 2\r\n"
                                         "c = 'open\r\n"
                                         "d = 7\r\n"
                                         "\r\n"
                                         "bad line\r\n"
                                         "e = yes\r\n");
    CFGReader reader;
    const auto run = capture([&] { return reader.load(path, false, '=', '#'); });
    EXPECT_TRUE(run.ok);
    // The quoted line has lost its CR as well, otherwise this exact comparison would fail.
    EXPECT_EQ(run.out, "bad line : error wrong format ==> skipped\n");
    EXPECT_EQ(reader.value("a").m_text, "q w");
    EXPECT_EQ(reader.value("b").m_text, "1  2");
    EXPECT_EQ(reader.value("b").m_type, CFG_ARRAY);
    EXPECT_EQ(reader.value("c").m_text, "open");
    EXPECT_EQ(reader.value("d").m_type, CFG_INT);
    EXPECT_TRUE(reader.value("e").toBool());
}

// Lines far beyond a fixed buffer are read whole, and the lines after them too.
TEST(CFGReader, LongLinesAreReadWhole) {
    TempFolder folder;
    const std::string longText(5000, 'x');
    std::string grid = "[";
    // The closing bracket follows the last number, so a line cut short would lose both the bracket
    // and the final entries.
    for (int i = 0; i < 800; ++i) grid += std::to_string(i) + (i + 1 < 800 ? ", " : "]");
    const std::string path =
        folder.file("long.cfg", "first = 1\nlong = \"" + longText + "\"\ngrid = " + grid + "\n" +
                                    std::string(3000, ' ') + "after = 2\n");
    CFGReader reader;
    ASSERT_TRUE(reader.load(path, false, '=', '#'));
    EXPECT_EQ(reader.value("long").m_text, longText);
    EXPECT_EQ(reader.value("grid").toIntArray().size(), 800u);
    // The last number shows that the tail of the line arrived, which the count alone would not
    // prove.
    EXPECT_EQ(reader.value("grid").toIntArray().back(), 799);
    EXPECT_EQ(reader.value("after").toInt(), 2);
}

TEST(CFGReader, MissingFile) {
    TempFolder folder;
    CFGReader reader;
    // Gives the reader a key first, so the failed load below can be seen to leave it alone.
    ASSERT_TRUE(reader.load(folder.file("a.cfg", "k = 1\n"), false, '=', '#'));
    const std::string missing = folder.path() + "/none.cfg";
    const auto run = capture([&] { return reader.load(missing, false, '=', '#'); });
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.out, "CFG file not found : " + missing + "\n");
    EXPECT_EQ(reader.value("k").m_text, "1");  // what was read stays

    // A folder is reported as not found, unlike the pipe and the device in the next test, which
    // are named as not regular files.
    const auto dir = capture([&] { return reader.load(folder.path(), false, '=', '#'); });
    EXPECT_FALSE(dir.ok);
    EXPECT_EQ(dir.out, "CFG file not found : " + folder.path() + "\n");
}

// Files that cannot be read whole, or are no configuration, are refused with one line, and nothing
// of them is kept: a line beyond the bound, a file beyond the size bound, a device that never ends a
// line, a pipe (never waited for), a file whose reading fails, binary bytes, lines without a key.
TEST(CFGReader, FilesThatCannotBeReadWholeAreRefused) {
    TempFolder folder;
    // "k = " takes 4 characters, so the line is exactly kMaxLine long without its newline: the
    // longest one accepted.
    const std::string atBound =
        folder.file("bound.cfg", "k = " + std::string(CFGReader::kMaxLine - 4, 'v') + "\n");
    // The overlong line comes second, after a valid k. A reader that stored keys while reading
    // would keep that k although the file is refused.
    const std::string beyond =
        folder.file("beyond.cfg", "k = 1\nlong = " + std::string(CFGReader::kMaxLine, 'v') + "\nm = 2\n");
    const std::string fifo = folder.path() + "/fifo.cfg";
    // Nothing opens this pipe for writing, so an ordinary blocking open for reading would wait
    // forever.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A byte more than the bound.
    const std::string oversized = folder.file("oversized.cfg", keysOfSize(CFGReader::kMaxBytes) + "\n");
    const std::string sparse = folder.file("sparse.cfg", "");
    // Extends the empty file to 22 x 1048576 = 23068672 bytes without writing any data, so only
    // its reported size is large.
    ASSERT_EQ(::truncate(sparse.c_str(), off_t{22} << 20), 0);
    std::string binary = "k = 1\n";
    for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 7919) & 0xff);
    const std::string garbage = folder.file("garbage.cfg", binary);
    const std::string words = folder.file("words.cfg", "# a comment\nthis is no configuration\nnor this\n");
    // The hex escape ends at the bracket, which is no hex digit, so the single byte 0x1b is
    // followed by plain text.
    const std::string control = folder.file("control.cfg", "k = 1\nm = \x1b[31m\n");
    // Separators without a key before them: no key either.
    const std::string equals = folder.file("equals.cfg", "=\n");
    const std::string doubled = folder.file("doubled.cfg", "==\n=\n");
    // Three lines lack a key (3, 4 and 5), and the refusal names the first of them.
    const std::string mixed = folder.file("mixed.cfg", "# settings\n\n  ==  \n = v # note\n\t=\n");
    const struct {
        std::string path;
        bool loaded;
        std::string out;
    } cases[] = {
        {atBound, true, ""},
        {beyond, false, "CFG file refused : " + beyond + ": line 2 longer than 65536 characters\n"},
        {"/dev/zero", false, "CFG file refused : /dev/zero: not a regular file\n"},
        {fifo, false, "CFG file refused : " + fifo + ": not a regular file\n"},
        // A regular file of the system whose first read fails (EIO at address 0).
        {"/proc/self/mem", false, "CFG file refused : /proc/self/mem: read error after line 0\n"},
        {oversized, false,
         "CFG file refused : " + oversized +
             ": 1048577 bytes, more than the 1048576 a configuration file may hold\n"},
        {sparse, false,
         "CFG file refused : " + sparse +
             ": 23068672 bytes, more than the 1048576 a configuration file may hold\n"},
        {garbage, false, "CFG file refused : " + garbage + ": line 2 holds the byte 0x00: not a text file\n"},
        {control, false, "CFG file refused : " + control + ": line 2 holds the byte 0x1b: not a text file\n"},
        {words, false,
         "CFG file refused : " + words + ": no key = value line in it (line 2 is of wrong format)\n"},
        {equals, false,
         "CFG file refused : " + equals + ": no key = value line in it (line 1 is of wrong format)\n"},
        {doubled, false,
         "CFG file refused : " + doubled + ": no key = value line in it (line 1 is of wrong format)\n"},
        {mixed, false,
         "CFG file refused : " + mixed + ": no key = value line in it (line 3 is of wrong format)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        CFGReader reader;
        // A key loaded beforehand shows that a refusal neither adds to nor clears what the reader
        // holds.
        ASSERT_TRUE(reader.load(folder.file("first.cfg", "first = 1\n"), false, '=', '#'));
        const auto run = corvane_test::withoutWaitingOn(
            fifo, [&] { return capture([&] { return reader.load(c.path, false, '=', '#'); }); });
        EXPECT_EQ(run.ok, c.loaded);
        // The whole output is compared, so a refused file must not also list its lines of wrong
        // format one by one.
        EXPECT_EQ(run.out, c.out);
        // The two keys are first and the k of the file at the line bound.
        EXPECT_EQ(reader.size(), c.loaded ? 2u : 1u);  // a refused file adds no key
        EXPECT_EQ(reader.value("first").m_text, "1");
    }
}

// The file of 1 MiB loads; what it says of itself is bounded: lines of wrong format and keys given
// again are named up to a number, then counted.
TEST(CFGReader, WhatALoadSaysIsBounded) {
    TempFolder folder;
    std::string text = "k = 1\n";
    for (int i = 0; i < 25; ++i) text += "word" + std::to_string(i) + "\n";
    for (int i = 0; i < 23; ++i) text += "k = " + std::to_string(i + 2) + "\n";
    CFGReader reader;
    const auto run = capture([&] { return reader.load(folder.file("many.cfg", text), false, '=', '#'); });
    ASSERT_TRUE(run.ok);
    std::string expected;
    // Naming stops at 20 of each kind. That leaves 25 - 20 = 5 lines and 23 - 20 = 3 keys for the
    // closing counts, which follow all the named ones.
    for (int i = 0; i < 20; ++i)
        expected += "word" + std::to_string(i) + " : error wrong format ==> skipped\n";
    for (int i = 0; i < 20; ++i)
        expected += "CFG file: k given again on line " + std::to_string(27 + i) + " (" +
                    std::to_string(i + 2) + " not taken): k = 1 in force\n";
    expected +=
        "CFG file: 5 more lines of wrong format skipped\nCFG file: 3 more keys given again (not taken)\n";
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(reader.value("k").m_text, "1");

    // A file of the size bound holds some 60,000 keys: read whole, nothing said by the reader.
    CFGReader full;
    const auto all = capture([&] {
        return full.load(folder.file("mebibyte.cfg", keysOfSize(CFGReader::kMaxBytes)), false, '=', '#');
    });
    EXPECT_TRUE(all.ok);
    EXPECT_EQ(all.out, "");
    // With 1048576 bytes keysOfSize writes 50461 lines, each with its own number in the key, so
    // none is dropped as a repeat.
    EXPECT_GT(full.size(), 50000u);
}

// A second file adds its keys; keys already there keep their values.
TEST(CFGReader, SecondFileAddsKeys) {
    TempFolder folder;
    CFGReader reader;
    ASSERT_TRUE(reader.load(folder.file("a.cfg", "k = 1\n"), false, '=', '#'));
    // The rule of the first definition holds across files as within one: k stays 1 and only m is
    // new.
    ASSERT_TRUE(reader.load(folder.file("b.cfg", "k = 2\nm = 3\n"), false, '=', '#'));
    EXPECT_EQ(reader.value("k").m_text, "1");
    EXPECT_EQ(reader.value("m").m_text, "3");
}

TEST(CFGReader, OtherSeparatorCommentAndLowerCaseKeys) {
    TempFolder folder;
    CFGReader reader;
    // The third argument turns on lower-casing of keys; the last two set the separator and the
    // comment character. With a colon as separator, "A = b" has none and is skipped, quoted in its
    // original case.
    const auto run = capture(
        [&] { return reader.load(folder.file("c.cfg", "Rcv.Port: 3001 % note\nA = b\n"), true, ':', '%'); });
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(run.out, "A = b : error wrong format ==> skipped\n");
    EXPECT_TRUE(reader.key("rcv.port"));
    EXPECT_FALSE(reader.key("Rcv.Port"));  // lookups are not lower-cased
    EXPECT_EQ(reader.value("rcv.port").m_text, "3001");
    EXPECT_FALSE(reader.key("a"));
}

TEST(CFGReader, DescribeListsEntriesInColumns) {
    TempFolder folder;
    CFGReader reader;
    ASSERT_TRUE(
        reader.load(folder.file("d.cfg", "prog.runtime = 10\nb = [1,2]\nc = hello\n"), false, '=', '#'));
    const auto run = capture([&] { reader.describe(); });
    // Entries come out sorted by key, not in file order: prog.runtime is the first line of the
    // file and the last one listed.
    EXPECT_EQ(run.out,
              "b                              : 1 2                      [    array]\n"
              "c                              : hello                    [    string]\n"
              "prog.runtime                   : 10                       [    int]\n");
    EXPECT_EQ(std::cout.flags() & std::ios::left, std::ios::fmtflags{});  // no flag left behind
}

// Parsing again without opening the file again: the stream is spent.
TEST(CFGReaderDeathTest, ParsingASpentFile) {
    TempFolder folder;
    CFGReader reader;
    ASSERT_TRUE(reader.load(folder.file("e.cfg", "k = 1\n"), false, '=', '#'));
    // The call without arguments parses the stream the earlier load left behind. EXPECT_DEATH runs
    // it in a child process and matches the pattern against its stderr; the backslashes make the
    // parentheses literal.
    EXPECT_DEATH(reader.load(), "m_stream.good\\(\\)");
}

TEST(CFGValue, Conversions) {
    // Conversion stops at the first character that is no digit, so a value typed as string can
    // still give a number.
    EXPECT_EQ(CFGValue("12abc").toInt(), 12);
    EXPECT_EQ(CFGValue(" -4").toInt(), -4);
    // Here what is the name of the standard function that throws, the text libstdc++ puts into
    // these exceptions. In "1 a" the first piece converts and the second throws, so no partial
    // array is returned.
    struct Throws {
        std::function<void()> call;
        const char* what;
        bool outOfRange;
    } throwing[] = {
        {[] { CFGValue("abc").toInt(); }, "stoi", false},
        {[] { CFGValue("99999999999").toInt(); }, "stoi", true},
        {[] { CFGValue("1 a").toIntArray(); }, "stoi", false},
        {[] { CFGValue("1 a").toLongArray(); }, "stol", false},
        {[] { CFGValue("1 a").toFloatArray(); }, "stof", false},
        {[] { CFGValue("1 a").toDoubleArray(); }, "stod", false},
        {[] { CFGValue("1e999").toDoubleArray(); }, "stod", true},
    };
    for (const Throws& t : throwing) {
        try {
            t.call();
            // Reached only when the call returns normally. It records a failure without throwing,
            // so neither handler runs.
            ADD_FAILURE() << t.what << " did not throw";
        } catch (const std::out_of_range& e) {
            // Neither exception class derives from the other, so each handler sees only its own
            // kind. 99999999999 exceeds the int range and 1e999 the double range, hence
            // out_of_range for both.
            EXPECT_TRUE(t.outOfRange);
            EXPECT_STREQ(e.what(), t.what);
        } catch (const std::invalid_argument& e) {
            EXPECT_FALSE(t.outOfRange);
            EXPECT_STREQ(e.what(), t.what);
        }
    }
    // Arrays are split at blanks only. This text is one piece, and its conversion stops at the
    // first comma, giving 1.
    EXPECT_EQ(CFGValue("1,5,9").toIntArray(), (std::vector<int>{1}));
    EXPECT_EQ(CFGValue("1  5  9").toIntArray(), (std::vector<int>{1, 5, 9}));
    EXPECT_EQ(CFGValue("3x  4").toFloatArray(), (std::vector<float>{3.0f, 4.0f}));
    // Exact comparison works because both sides convert the same decimal digits to double.
    EXPECT_EQ(CFGValue("-3027298.428 4103289.187 3818547.016").toDoubleArray(),
              (std::vector<double>{-3027298.428, 4103289.187, 3818547.016}));
    EXPECT_EQ(CFGValue("7 8").toLongArray(), (std::vector<long>{7, 8}));

    EXPECT_TRUE(CFGValue("Yes").toBool());
    EXPECT_TRUE(CFGValue("true").toBool());
    EXPECT_FALSE(CFGValue("no").toBool());
    // Truth is read from words, so the digit 1 does not count as true.
    EXPECT_FALSE(CFGValue("1").toBool());
    EXPECT_EQ(CFGValue("Hybrid G").toLower(), "hybrid g");
    EXPECT_EQ(CFGValue("Hybrid g").toUpper(), "HYBRID G");

    const CFGValue empty("");
    EXPECT_TRUE(empty.integral());
    EXPECT_TRUE(empty.floating());
    EXPECT_FALSE(empty.array());
    EXPECT_EQ(empty.m_type, CFG_STRING);
    // A default-constructed value has type none, the same type value() reports for a missing key.
    EXPECT_EQ(CFGValue().m_type, CFG_NONE);
}

TEST(CFGValue, FromArrayString) {
    // Brackets are optional here, unlike in a loaded line, where a bare 1,5,9 keeps its commas.
    // Text after the closing bracket is dropped, and the type follows from what is left: a single
    // 12 is an integer, not an array.
    const struct {
        const char* text;
        const char* stored;
        int type;
    } cases[] = {
        {"  [1.5,2,3] trailing", "1.5 2 3", CFG_ARRAY},
        {"-3027298.428,4103289.187,3818547.016", "-3027298.428 4103289.187 3818547.016", CFG_ARRAY},
        {"[4,5", "4 5", CFG_ARRAY},
        {"12", "12", CFG_INT},
        {"[]", "", CFG_STRING},
        {"[a,b]", "a b", CFG_STRING},
    };
    for (const auto& c : cases) {
        const CFGValue v = CFGValue::fromArrayString(c.text);
        EXPECT_EQ(v.m_text, c.stored) << c.text;
        EXPECT_EQ(v.m_type, c.type) << c.text;
    }
    // 3000 digits, the blank that replaces the comma, and the 2 make 3002 characters.
    const std::string many = "[" + std::string(3000, '1') + ",2]";
    EXPECT_EQ(CFGValue::fromArrayString(many).m_text.size(), 3002u);
}

TEST(CFGValue, SplitAsGetlineDoes) {
    using V = std::vector<std::string>;
    // Empty pieces at the start and in the middle are kept, but none follows the last delimiter,
    // as getline finds nothing left to read. The parentheses keep the macro from taking the commas
    // in the braces as argument separators.
    EXPECT_EQ(CFGValue::split(",a,,b,", ','), (V{"", "a", "", "b"}));
    EXPECT_EQ(CFGValue::split("", ','), V{});
    EXPECT_EQ(CFGValue::split("a", ','), V{"a"});
    // Two delimiters give two empty pieces, not three, by the same rule.
    EXPECT_EQ(CFGValue::split("  ", ' '), (V{"", ""}));
}

TEST(CFGStringHelpers, EditText) {
    std::string s = " a\tb\n c \r";
    removespace(s);
    EXPECT_EQ(s, "abc");

    s = "abcabc";
    // Only the first match is replaced, in place, and the result tells whether there was one.
    EXPECT_TRUE(replace(s, "bc", "X"));
    EXPECT_EQ(s, "aXabc");
    EXPECT_FALSE(replace(s, "zz", "Y"));
    EXPECT_EQ(s, "aXabc");

    s = "x = ab c ab";
    // The text form drops all blanks but only the first match: the ab at the end survives.
    remove(s, "ab");
    EXPECT_EQ(s, "x=cab");

    s = "a;b;;c";
    // The character form removes every occurrence, unlike the text form above.
    remove(s, ';');
    EXPECT_EQ(s, "abc");

    char text[] = "  key = val;ue ";
    // Points at the terminating zero, since sizeof counts it; the helpers take the range up to but
    // not including end.
    char* end = text + sizeof text - 1;
    // The range forms return a new string and leave the array as it was: the calls below still see
    // val in lower case.
    EXPECT_EQ(replace(text, end, "val", "VAL"), "  key = VAL;ue ");
    EXPECT_EQ(remove(text, end, "key"), "=val;ue");
    // Only leading blanks go; the one at the end stays.
    EXPECT_STREQ(trim(text), "key = val;ue ");
    char blank[] = " \t";
    EXPECT_STREQ(trim(blank), "");
}

}  // namespace
