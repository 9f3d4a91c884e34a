// Test doubles for the NTRIP client tests: a Stream that records what is written to it; frames of
// corrections to send.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "io/stream.h"
#include "stream_stub.h"

namespace ntrip_test {

// Frames of corrections (message numbers 4055 and 4060), valid however short their payload.
inline const std::string kFrameA = std::string("\xd3\x00\x04\xfd\x70\x30\x40\x31\xbb\x9a", 10);
inline const std::string kFrameB = std::string("\xd3\x00\x02\xfd\xc6\x10\xff\x60", 8);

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
