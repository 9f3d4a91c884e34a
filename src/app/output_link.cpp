// The rover's output link: frames dropped while the device is down, the device re-opened.
#include "app/output_link.h"

#include <utility>

namespace {

// Message number of a whole RTCM 3 frame (preamble, length, payload with the number in its first
// 12 bits); -1 for anything else.
int messageNumber(const char* data, size_t n) {
    if (n < 6 || static_cast<uint8_t>(data[0]) != 0xD3) return -1;
    return (static_cast<uint8_t>(data[3]) << 4) | (static_cast<uint8_t>(data[4]) >> 4);
}

}  // namespace

OutputLink::OutputLink(Stream* device, bool connected, platform::Clock& clock, std::string who)
    : m_device(device), m_keeper(std::move(who), clock), m_clock(&clock), m_awaitEpochStart(!connected) {
    if (!connected) m_keeper.beginDown();
}

OutputLink::~OutputLink() { stop(); }

void OutputLink::start() {
    if (m_running.exchange(true)) return;
    m_thread = std::thread([this] { run(); });
}

void OutputLink::stop() {
    m_running = false;
    if (m_thread.joinable()) m_thread.join();
}

void OutputLink::run() {
    while (m_running.load()) {
        step();
        m_clock->sleepMs(kStepMs);
    }
}

bool OutputLink::step() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_keeper.check(*m_device)) return false;
    m_awaitEpochStart = true;
    return true;
}

bool OutputLink::connected() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_keeper.down() && m_device->good();
}

int64_t OutputLink::write(const char* data, size_t n) {
    // A re-open in progress (a connect may take a while) never holds up the solve step.
    std::unique_lock<std::mutex> lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock() || m_keeper.down() || !m_device->good()) return 0;
    if (m_awaitEpochStart) {
        if (messageNumber(data, n) != kEpochStart) return 0;
        m_awaitEpochStart = false;
    }
    return m_device->write(data, n);
}

void OutputLink::flush() {
    std::unique_lock<std::mutex> lock(m_mutex, std::try_to_lock);
    if (lock.owns_lock() && !m_keeper.down() && m_device->good()) m_device->flush();
}
