// An in-memory Stream for driver tests: it delivers a scripted byte sequence, reports live() and
// the end of the stream as told, and records what is written to it.
#pragma once

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "io/stream.h"

namespace corvane_test {

class ScriptedStream : public Stream {
  public:
    // input: the bytes to deliver; live: a device (never ends) or a recording (ends after the input).
    explicit ScriptedStream(std::string input = {}, bool live = false)
        : m_input(std::move(input)), m_live(live) {}

    bool open() override { return true; }
    void close() override {}
    bool good() override { return true; }
    int64_t available() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<int64_t>(m_input.size() - m_pos);
    }
    int possible() override { return 8192; }
    int64_t size() override { return available(); }
    int64_t write(const char* data, size_t n) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_written.append(data, n);
        ++m_writes;
        return static_cast<int64_t>(n);
    }
    int64_t read(char* buf, size_t n) override { return read(buf, n, 0); }
    int64_t read(char* buf, size_t n, int) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_readCalls;
        const size_t k = std::min(n, m_input.size() - m_pos);
        std::memcpy(buf, m_input.data() + m_pos, k);
        m_pos += k;
        return static_cast<int64_t>(k);
    }
    int64_t readline(char* buf, size_t n, char delim) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t k = 0;
        while (m_pos < m_input.size() && k + 1 < n) {
            const char c = m_input[m_pos++];
            buf[k++] = c;
            if (c == delim) break;
        }
        if (n > 0) buf[k] = 0;
        return static_cast<int64_t>(k);
    }
    void clear() override {}
    bool eos() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return !m_live && m_pos >= m_input.size();
    }
    bool live() override { return m_live; }
    void flush() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_flushes;
    }

    // Adds bytes to deliver (from any thread).
    void append(const std::string& more) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_input += more;
    }
    std::string written() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_written;
    }
    int writes() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_writes;
    }
    int flushes() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_flushes;
    }
    int64_t readCalls() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_readCalls;
    }

  private:
    mutable std::mutex m_mutex;
    std::string m_input;
    size_t m_pos = 0;
    bool m_live;
    std::string m_written;
    int m_writes = 0;
    int m_flushes = 0;
    int64_t m_readCalls = 0;
};

}  // namespace corvane_test
