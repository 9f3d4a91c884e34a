// An in-memory byte stream for tests: delivers a script of bytes one request at a time, reports the
// end of the script (or never, for a live device) and keeps what is written to it.
#pragma once

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "io/stream.h"
#include "stream_stub.h"

namespace corvane_test {

class ScriptedStream : public StreamStub {
  public:
    ScriptedStream() = default;
    ScriptedStream(std::vector<uint8_t> script, bool live) : m_script(std::move(script)), m_live(live) {}

    int64_t available() override { return static_cast<int64_t>(m_script.size() - m_pos); }
    int possible() override { return 8192; }
    int64_t size() override { return available(); }
    int64_t write(const char* data, size_t n) override {
        m_written.append(data, n);
        return static_cast<int64_t>(n);
    }
    int64_t read(char* buf, size_t n) override {
        ++m_reads;
        if (m_script.size() - m_pos < n) return 0;
        std::memcpy(buf, m_script.data() + m_pos, n);
        m_pos += n;
        return static_cast<int64_t>(n);
    }
    int64_t read(char* buf, size_t n, int /*ms*/) override { return read(buf, n); }
    // A live device never ends; a recording ends with its script.
    bool eos() override { return !m_live && m_pos >= m_script.size(); }
    bool live() override { return m_live; }

    const std::string& written() const { return m_written; }
    int64_t reads() const { return m_reads.load(); }

  private:
    std::vector<uint8_t> m_script;
    size_t m_pos = 0;
    bool m_live = false;
    std::string m_written;
    std::atomic<int64_t> m_reads{0};
};

}  // namespace corvane_test
