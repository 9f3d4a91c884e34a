// Standard output (and standard error, unless asked otherwise) sent nowhere while an object lives:
// for benchmarks and reference runs of code that reports on the console every step.
#pragma once

#include <iostream>
#include <streambuf>

namespace corvane_test {

class SilencedOutput {
  public:
    enum Streams { kOutAndErr, kOutOnly };

    explicit SilencedOutput(Streams streams = kOutAndErr)
        : m_out(std::cout.rdbuf(&m_null)), m_err(streams == kOutAndErr ? std::cerr.rdbuf(&m_null) : nullptr) {}
    ~SilencedOutput() {
        std::cout.rdbuf(m_out);
        if (m_err != nullptr) std::cerr.rdbuf(m_err);
    }
    SilencedOutput(const SilencedOutput&) = delete;
    SilencedOutput& operator=(const SilencedOutput&) = delete;

  private:
    class NullBuffer : public std::streambuf {
      protected:
        int overflow(int c) override { return c; }
        std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    };

    NullBuffer m_null;  // declared first: the streams point at it until the destructor restores them
    std::streambuf* m_out;
    std::streambuf* m_err;  // null when standard error is left alone
};

}  // namespace corvane_test
