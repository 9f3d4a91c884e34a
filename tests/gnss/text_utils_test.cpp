// Text and file-name helpers: formatting, colour escapes, paths, splitting, line counting and
// folder listing.
#include "gnss/text_utils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A fresh temporary folder, removed with the object.
class TempFolder {
  public:
    // mkdtemp overwrites the X characters in place, so the template must be a writable array. If
    // it fails, the path stays empty, which the tests assert against before they use the folder.
    TempFolder() {
        char tmpl[] = "/tmp/corvane_text_XXXXXX";
        const char* d = mkdtemp(tmpl);
        if (d) m_path = d;
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor. With an
    // empty path there is no folder to remove.
    ~TempFolder() {
        std::error_code ec;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    const std::string& path() const { return m_path; }
    // The unnamed stream is closed at the end of its statement, so the content is on disk before
    // the caller opens the path. Binary mode keeps line ends as given. An existing file is
    // overwritten, and a subfolder in the name must already exist.
    std::string file(const std::string& name, const std::string& content) const {
        const std::string p = m_path + "/" + name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

  private:
    std::string m_path;
};

}  // namespace

TEST(Format, PrintfConversions) {
    EXPECT_EQ(format("%d-%s", 7, "ab"), "7-ab");
    EXPECT_EQ(format("no conversions"), "no conversions");
    // A percent sign inside an argument is plain data and is not expanded a second time.
    EXPECT_EQ(format("%s", "50% off"), "50% off");
    const unsigned short port = 2101;
    EXPECT_EQ(format("port %hu", port), "port 2101");
    char name[] = "mount";
    EXPECT_EQ(format("GET /%s HTTP/1.0", name), "GET /mount HTTP/1.0");
    EXPECT_EQ(format("%s", ""), "");
    const std::string longText(1000, 'x');
    const std::string out = format("%s", longText.c_str());
    EXPECT_EQ(out.size(), 1000u);
    EXPECT_EQ(out, longText);
    // 999 zero-padded digits and the bar make 1000 characters, so a width in the format can
    // lengthen the result just as a long argument does.
    EXPECT_EQ(format("%0999d|", 5).size(), 1000u);
}

TEST(Color, EscapeSequences) {
    std::ostringstream s;
    s << color::Modifier{31};
    EXPECT_EQ(s.str(), "\x1b[31m");
    std::ostringstream t;
    t << color::red << "r" << color::green << "g" << color::blue << "b" << color::def;
    EXPECT_EQ(t.str(), "\x1b[31mr\x1b[32mg\x1b[34mb\x1b[39m");

    // Foreground colours (31 to 37) close with 39 and backgrounds (41 to 47) with 49, which leaves
    // the other attribute alone. Bold and underline close with 0, which resets every attribute, so
    // a colour around them ends there too.
    const struct {
        std::string (*wrap)(const std::string&);
        const char* expected;
    } cases[] = {
        {text::red, "\x1b[31mx\x1b[39m"},     {text::green, "\x1b[32mx\x1b[39m"},
        {text::yellow, "\x1b[33mx\x1b[39m"},  {text::blue, "\x1b[34mx\x1b[39m"},
        {text::magenta, "\x1b[35mx\x1b[39m"}, {text::cyan, "\x1b[36mx\x1b[39m"},
        {text::white, "\x1b[37mx\x1b[39m"},   {text::bred, "\x1b[41mx\x1b[49m"},
        {text::bgreen, "\x1b[42mx\x1b[49m"},  {text::byellow, "\x1b[43mx\x1b[49m"},
        {text::bblue, "\x1b[44mx\x1b[49m"},   {text::bmagenta, "\x1b[45mx\x1b[49m"},
        {text::bcyan, "\x1b[46mx\x1b[49m"},   {text::bwhite, "\x1b[47mx\x1b[49m"},
        {text::bold, "\x1b[1mx\x1b[0m"},      {text::underline, "\x1b[4mx\x1b[0m"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.wrap("x"), c.expected);
    EXPECT_EQ(text::color("%s", 90), "\x1b[90m%s\x1b[39m");  // the text is data, not a format
    EXPECT_EQ(text::background("y", 100), "\x1b[100my\x1b[49m");
}

// When both parts are non-empty, join puts exactly one slash between them and turns backslashes
// into slashes throughout. When either is empty, the other comes back untouched, backslashes
// included.
TEST(Paths, JoinAndPath) {
    const struct {
        const char* a;
        const char* b;
        const char* joined;
    } cases[] = {
        {"data", "log.txt", "data/log.txt"},
        {"data/", "/log.txt", "data/log.txt"},
        {"data\\", "log.txt", "data/log.txt"},
        {"data", "/log.txt", "data/log.txt"},
        {"data\\", "\\log.txt", "data/log.txt"},
        {"a\\b", "c\\d.txt", "a/b/c/d.txt"},
        {"", "a\\b", "a\\b"},
        {"c:\\x", "", "c:\\x"},
        {"", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(filesystem::join(c.a, c.b), c.joined) << c.a << " + " << c.b;
    EXPECT_EQ(filesystem::path(".\\cfgs\\igs14.atx"), "./cfgs/igs14.atx");
    EXPECT_EQ(filesystem::path("./cfgs/igs14.atx"), "./cfgs/igs14.atx");
    EXPECT_EQ(filesystem::path(""), "");
}

// The name is what follows the last separator, and dirname what precedes it, without the
// separator. The extension is instead searched for in the whole string, so "a.b/c" gives "b/c",
// while base cuts only the name and still gives "c".
TEST(Paths, Components) {
    const struct {
        const char* s;
        const char* name;
        const char* ext;
        const char* base;
        const char* dirname;
    } cases[] = {
        {"a/b/c.txt", "c.txt", "txt", "c", "a/b"},
        {"c.txt", "c.txt", "txt", "c", ""},
        {"a\\b/c.txt", "c.txt", "txt", "c", "a\\b"},  // either separator ends a component
        {"a/b\\c.txt", "c.txt", "txt", "c", "a/b"},
        {"a.b/c", "c", "b/c", "c", "a.b"},  // the last dot may lie in a folder name
        {"archive.tar.gz", "archive.tar.gz", "gz", "archive.tar", ""},
        {"a/b/c.tar.gz", "c.tar.gz", "gz", "c.tar", "a/b"},
        {"README", "README", "", "README", ""},
        {"/abs/file", "file", "", "file", "/abs"},
        {"folder/", "", "", "", "folder"},
        {"", "", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(filesystem::name(c.s), c.name) << c.s;
        EXPECT_EQ(filesystem::ext(c.s), c.ext) << c.s;
        EXPECT_EQ(filesystem::base(c.s), c.base) << c.s;
        EXPECT_EQ(filesystem::dirname(c.s), c.dirname) << c.s;
    }
}

// Empty fields at the start and in the middle are kept, but a delimiter at the very end opens no
// further field: "a,b," gives two fields and "," gives a single empty one.
TEST(Split, Fields) {
    using V = std::vector<std::string>;
    const struct {
        const char* s;
        char d;
        V fields;
    } cases[] = {
        {"a,b,,c", ',', {"a", "b", "", "c"}},
        {"a,b,", ',', {"a", "b"}},
        {",a", ',', {"", "a"}},
        {"", ',', {}},
        {",", ',', {""}},
        {"abc", ',', {"abc"}},
        {"1 2  3", ' ', {"1", "2", "", "3"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split(c.s, c.d), c.fields) << c.s;
}

// Counting reads on from the current position but then rewinds to the start of the file, not to
// where the caller stood. For three lines with one already read, it returns 2 and the next getline
// yields the first line again.
TEST(Files, LineCountRewinds) {
    TempFolder dir;
    ASSERT_FALSE(dir.path().empty());
    const struct {
        const char* content;
        int lines;
        const char* first;
    } cases[] = {
        {"first\nsecond\nthird", 3, "first"},
        {"first\nsecond\nthird\n", 3, "first"},
        {"first\r\nsecond\r\n", 2, "first\r"},
        {"", 0, nullptr},
        {"\n\n", 2, ""},
    };
    for (const auto& c : cases) {
        // Each case rewrites the same file; the stream of the case before has gone out of scope by
        // then.
        std::ifstream f(dir.file("lines.txt", c.content));
        ASSERT_TRUE(f.is_open());
        EXPECT_EQ(getFileLinesNumber(f), c.lines) << c.content;
        // An empty file has no first line to read back, so only its count is checked.
        if (!c.first) continue;
        std::string line;
        ASSERT_TRUE(std::getline(f, line));  // rewound to the first line
        EXPECT_EQ(line, c.first);
        EXPECT_EQ(getFileLinesNumber(f), c.lines - 1) << c.content;  // counts from the current position
        ASSERT_TRUE(std::getline(f, line));
        EXPECT_EQ(line, c.first);
    }
    std::ifstream failed(dir.path() + "/missing.txt");
    // A stream that never opened counts as 0 lines, the same as an empty file.
    EXPECT_EQ(getFileLinesNumber(failed), 0);
}

TEST(Files, FolderListingSortedFilesOnly) {
    TempFolder dir;
    ASSERT_FALSE(dir.path().empty());
    for (const char* n : {"b.rtcm3", "a.rtcm3", "C.txt", "noext"}) dir.file(n, "x");
    // The folders must exist before the nested file is written. That file must then be absent from
    // the parent's listing, which does not descend.
    std::filesystem::create_directories(dir.path() + "/sub/deeper");
    dir.file("sub/inner.txt", "x");
    // Entries are bare names without the folder, in byte order, so the capital C sorts before the
    // lower-case a.
    EXPECT_EQ(getFilesInFolder(dir.path()),
              (std::vector<std::string>{"C.txt", "a.rtcm3", "b.rtcm3", "noext"}));
    EXPECT_EQ(getFilesInFolder(dir.path() + "/sub"), (std::vector<std::string>{"inner.txt"}));
    EXPECT_TRUE(getFilesInFolder(dir.path() + "/sub/deeper").empty());
    // A missing folder gives an empty list without throwing, so a caller cannot tell it from an
    // empty one.
    EXPECT_TRUE(getFilesInFolder(dir.path() + "/missing").empty());
}
