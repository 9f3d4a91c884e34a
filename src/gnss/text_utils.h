// Small text and file-name helpers: printf-style formatting into strings, ANSI console colours,
// path manipulation with '/' as separator, splitting, line counting and folder listing.
#pragma once

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

// printf-style formatting into a string of any length. The format is a literal checked by the
// compiler against the arguments; text from outside goes in as an argument ("%s"), never as the
// format. Throws std::runtime_error("Error during formatting.") when the C library reports an error.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

namespace color {

// An SGR colour code, written into a stream as an ANSI escape sequence.
struct Modifier {
    int code = 39;  // SGR code, 39 is the terminal's default foreground colour
};

// Writes ESC '[' code 'm'.
std::ostream& operator<<(std::ostream& os, const Modifier& mod);

inline constexpr Modifier red{31};
inline constexpr Modifier green{32};
inline constexpr Modifier blue{34};
inline constexpr Modifier def{39};

}  // namespace color

namespace text {

// The text between an SGR colour / background / bold / underline code and its reset.
std::string color(const std::string& text, int code);
std::string background(const std::string& text, int code);
std::string bold(const std::string& text);
std::string underline(const std::string& text);

std::string red(const std::string& text);       // colour 31
std::string green(const std::string& text);     // colour 32
std::string yellow(const std::string& text);    // colour 33
std::string blue(const std::string& text);      // colour 34
std::string magenta(const std::string& text);   // colour 35
std::string cyan(const std::string& text);      // colour 36
std::string white(const std::string& text);     // colour 37
std::string bred(const std::string& text);      // background 41
std::string bgreen(const std::string& text);    // background 42
std::string byellow(const std::string& text);   // background 43
std::string bblue(const std::string& text);     // background 44
std::string bmagenta(const std::string& text);  // background 45
std::string bcyan(const std::string& text);     // background 46
std::string bwhite(const std::string& text);    // background 47

}  // namespace text

// Paths use '/' as separator; a '\' coming from a configuration written for another system counts
// as a separator too and is turned into '/'.
namespace filesystem {

// A copy with every '\' replaced by '/'.
std::string path(const std::string& s);
// The two parts with one separator between them ('/' everywhere in the result); an empty part
// gives the other part unchanged.
std::string join(const std::string& a, const std::string& b);
// The last path component.
std::string name(const std::string& s);
// The text after the last '.' (which may lie in a folder name); empty without a '.'.
std::string ext(const std::string& s);
// The last path component without its extension.
std::string base(const std::string& s);
// Everything before the last separator; empty without a separator.
std::string dirname(const std::string& s);

}  // namespace filesystem

// The fields of s between delimiters d: consecutive delimiters give empty fields, a leading one a
// leading empty field, a trailing one no trailing field, an empty text no field.
std::vector<std::string> split(const std::string& s, char d);

// Bare names of the regular files of a folder (subfolders skipped), sorted by name; empty when the
// folder is missing, unreadable or holds no files.
std::vector<std::string> getFilesInFolder(const std::string& folder);

// Number of lines from the current position to the end (a last line without newline counts); the
// stream is left cleared and at its beginning.
int getFileLinesNumber(std::ifstream& f);
