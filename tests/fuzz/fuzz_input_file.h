// Helpers of the libFuzzer targets of the file readers: the input written to a temporary file of its own
// (mkstemp in /tmp, one per run and process, removed when the run ends) and a check that traps.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace corvane_fuzz {

// A failed expectation ends the run as a crash, so that libFuzzer keeps the input.
inline void check(bool ok) {
    if (!ok) __builtin_trap();
}

// The fuzz input as a file; the file is removed with the object.
class InputFile {
  public:
    InputFile(const uint8_t* data, size_t size) {
        char name[] = "/tmp/corvane_fuzz_XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) {
            std::perror("mkstemp /tmp/corvane_fuzz_XXXXXX");
            __builtin_trap();
        }
        m_path = name;
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd, data + done, size - done);
            if (n <= 0) {
                std::perror(m_path.c_str());
                ::close(fd);
                ::unlink(m_path.c_str());
                __builtin_trap();
            }
            done += static_cast<size_t>(n);
        }
        ::close(fd);
    }
    ~InputFile() { ::unlink(m_path.c_str()); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    const std::string& path() const { return m_path; }

  private:
    std::string m_path;
};

}  // namespace corvane_fuzz
