// Test doubles for the NTRIP client tests: a Stream that records what is written to it.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "io/stream.h"
#include "stream_stub.h"

namespace ntrip_test {

// Keeps every written block; everything else is a no-op.
class RecordingStream final : public StreamStub {
  public:
    int possible() override { return 1; }
    int64_t write(const char* data, size_t n) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bytes.append(data, n);
        m_blocks.emplace_back(data, n);
        return static_cast<int64_t>(n);
    }
    void flush() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_flushes;
    }

    std::string bytes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bytes;
    }
    std::vector<std::string> blocks() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_blocks;
    }
    int flushes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_flushes;
    }

  private:
    std::mutex m_mutex;
    std::string m_bytes;
    std::vector<std::string> m_blocks;
    int m_flushes = 0;
};

}  // namespace ntrip_test
