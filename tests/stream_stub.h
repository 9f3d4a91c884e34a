// A byte stream that does nothing, for test doubles: each double derives from it and overrides only
// what it needs (a sink that records writes, a reader over bytes in memory, ...).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "io/stream.h"

class StreamStub : public NullStream {
  public:
    bool open() override { return true; }
    bool good() override { return true; }
    int possible() override { return 1024; }
    int64_t write(const char*, size_t n) override { return static_cast<int64_t>(n); }
    bool eos() override { return false; }
    bool live() override { return true; }
};

// A live link over bytes in memory that serves them as the socket streams do: a read that finds
// nothing held receives the next `chunk` bytes into the stream's held range (one-byte reads then
// take them in line, through Stream::readByte) and hands out up to the bytes asked for from there.
// It ends when every byte has been handed out, like a socket whose peer closes after the bytes.
class HeldLink : public StreamStub {
  public:
    explicit HeldLink(const std::vector<uint8_t>& bytes, size_t chunk = 4096)
        : m_bytes(bytes), m_chunk(chunk) {}
    int64_t available() override { return static_cast<int64_t>(m_bytes.size() - m_pos + heldCount()); }
    int64_t read(char* buf, size_t n) override {
        if (heldCount() == 0 && m_pos < m_bytes.size()) {
            const size_t k = std::min(m_chunk, m_bytes.size() - m_pos);
            hold(reinterpret_cast<const char*>(m_bytes.data() + m_pos), k);
            m_pos += k;
            ++m_receives;
        }
        return static_cast<int64_t>(serveHeld(buf, n));
    }
    int64_t read(char* buf, size_t n, int) override { return HeldLink::read(buf, n); }
    bool eos() override { return m_pos >= m_bytes.size() && heldCount() == 0; }
    bool live() override { return true; }
    size_t receives() const { return m_receives; }  // chunks taken into the held range

  private:
    const std::vector<uint8_t>& m_bytes;
    size_t m_chunk;
    size_t m_pos = 0;  // bytes received so far
    size_t m_receives = 0;
};
