// A byte stream that does nothing, for test doubles: each double derives from it and overrides only
// what it needs (a sink that records writes, a reader over bytes in memory, ...).
#pragma once

#include <cstddef>
#include <cstdint>

#include "io/stream.h"

class StreamStub : public Stream {
  public:
    bool open() override { return true; }
    void close() override {}
    bool good() override { return true; }
    int64_t available() override { return 0; }
    int possible() override { return 1024; }
    int64_t size() override { return 0; }
    int64_t write(const char*, size_t n) override { return static_cast<int64_t>(n); }
    int64_t read(char*, size_t) override { return 0; }
    int64_t read(char*, size_t, int) override { return 0; }
    int64_t readline(char*, size_t, char) override { return 0; }
    void clear() override {}
    bool eos() override { return false; }
    bool live() override { return true; }
    void flush() override {}
};
