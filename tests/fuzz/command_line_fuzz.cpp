// libFuzzer target of the service's command line: the input, split at NUL bytes, is the argument list
// after the program name. A parse that lets the service run leaves settings within their rules: run
// time, grid ids and the reference position as the checks admit them, and mode letters that are
// either taken within their sets or refused with a line.
#include <getopt.h>

#include <cmath>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "fuzz_input_file.h"

using corvane_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args = {"corvane"};
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (!current.empty()) args.push_back(current);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::ostringstream sink;
    std::streambuf* const out = std::cout.rdbuf(sink.rdbuf());
    Settings s;
    std::string message;
    opterr = 0;  // getopt's own messages stay out of the fuzzer's output
    const CommandLineResult r = parseCommandLine(static_cast<int>(args.size()), argv.data(), s, message);
    std::cout.rdbuf(out);

    check(r != CommandLineResult::refused || !message.empty());
    if (r == CommandLineResult::run) {
        check(s.runtime <= 35791394u);
        for (int id : s.grids) check(id >= 1 && id <= 32);
        check(s.rsPos.empty() || s.rsPos.size() == 3);
        for (double v : s.rsPos) check(std::isfinite(v));
        // The mode letters: taken in lower case within their sets, or refused with a line.
        std::string refusal;
        if (checkModeLetters(s, refusal)) {
            check(refusal.empty());
            check(std::string("0123456789abcdefghijklmnopqrstuvwz").find(s.interp) != std::string::npos &&
                  s.interp != 0);
            check(s.ssrMode == 'h' || s.ssrMode == 'p' || s.ssrMode == 'm');
            check(s.timing == 'g' || s.timing == 's' || s.timing == 'h');
        } else {
            check(!refusal.empty());
        }
    }
    return 0;
}
