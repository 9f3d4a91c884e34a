// Line and number reading shared by the data-file readers (ANTEX, DCB, RINEX navigation, station list):
// opening the file, lines without their LF or CRLF end, words, strict number conversions and the
// messages that name file and line.
#pragma once

#include <cstddef>
#include <istream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace rinex::textfile {

// Opens path for reading in file, closing what file held before. When it cannot be opened, writes
// notFound, the path and a newline on standard output and returns false. A path that is no regular
// file (a device, pipe or folder) is refused the same way, with ": not a regular file" after the
// path; it is found so on the open descriptor, so that neither a FIFO nor a device is waited for.
bool openForReading(platform::InputFile& file, const std::string& path, std::string_view notFound);

// Result of reading one line.
enum class LineRead {
    ok,       // a line was read
    end,      // end of file (or an already failed stream): nothing read
    tooLong,  // the line holds more than the limit; the stream's fail bit is set
};

// Reads the next line into line without its line end (LF, or CRLF as written on Windows). At most
// limit characters (and a CR) are held: a longer line is reported as tooLong as soon as it passes
// the limit, without reading the rest of it. A read error leaves the stream bad and reads as end.
LineRead nextLine(std::istream& in, std::string& line, std::size_t limit);

// Columns first..last (counted from 1) of a line; shorter when the line ends earlier, empty beyond it.
std::string_view columns(std::string_view line, std::size_t first, std::size_t last = std::string_view::npos);

// The label of a fixed-column header line: the text from column 61 on (empty for shorter lines).
std::string_view label(std::string_view line);

// Whether what occurs in s.
bool contains(std::string_view s, std::string_view what);

// The words of text, separated by runs of the characters in separators.
std::vector<std::string_view> words(std::string_view text, std::string_view separators = " \t");

// Strict conversions: the text, blanks around it allowed, must be exactly one finite number.
// Throw std::invalid_argument for malformed text and std::out_of_range for a value beyond the type.
double toDouble(std::string_view text);
int toInt(std::string_view text);
// A double that must be an integer value of int range (truncated towards zero), else std::out_of_range.
int truncToInt(double value);

// The line "<who>:: <path> line <n>: <what>" used in the readers' error messages.
std::string where(const char* who, const std::string& path, long line, std::string_view what);

// Writes that line, with its newline, on standard error.
void warn(const char* who, const std::string& path, long line, std::string_view what);

// Runs f and rethrows its std::invalid_argument / std::out_of_range with the location in front.
template <typename F>
void atLine(const char* who, const std::string& path, long line, F&& f) {
    try {
        f();
    } catch (const std::out_of_range& e) {
        throw std::out_of_range(where(who, path, line, e.what()));
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(where(who, path, line, e.what()));
    }
}

}  // namespace rinex::textfile
