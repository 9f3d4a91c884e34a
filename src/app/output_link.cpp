// The rover's output link: frames dropped while the device is down, the device re-opened; whole
// epochs, and none to a peer that stopped reading.
#include "app/output_link.h"

#include <iostream>
#include <utility>

namespace {

// Message number of a whole RTCM 3 frame (preamble, length, payload with the number in its first
// 12 bits); -1 for anything else.
int messageNumber(const char* data, size_t n) {
    if (n < 6 || static_cast<uint8_t>(data[0]) != 0xD3) return -1;
    return (static_cast<uint8_t>(data[3]) << 4) | (static_cast<uint8_t>(data[4]) >> 4);
}

}  // namespace

EpochGate::EpochGate(std::string who, bool awaitEpochStart)
    : m_who(std::move(who)), m_awaitEpochStart(awaitEpochStart) {}

int64_t EpochGate::write(Stream& device, const char* data, size_t n) {
    if (messageNumber(data, n) == kEpochStart) {
        // Bytes of the epoch before still unsent: the peer has not taken it. This epoch would only
        // wait behind it and reach the peer late, if ever; it is dropped whole.
        if (device.unsent() > 0) {
            m_awaitEpochStart = true;
            ++m_dropped;
            if (!m_stalled) {
                m_stalled = true;
                std::cerr << m_who + ":: peer not reading; whole epochs dropped until it reads again\n"
                          << std::flush;
            }
            return 0;
        }
        m_awaitEpochStart = false;
        if (m_stalled) {
            std::cerr << m_who + ":: peer reading again; " + std::to_string(m_dropped) +
                             (m_dropped == 1 ? " epoch dropped\n" : " epochs dropped\n")
                      << std::flush;
            m_stalled = false;
            m_dropped = 0;
        }
    } else if (m_awaitEpochStart) {
        return 0;
    }
    const int64_t sent = device.write(data, n);
    if (sent < static_cast<int64_t>(n)) m_awaitEpochStart = true;  // the rest of a cut epoch is not sent
    return sent;
}

void EpochGate::restart() {
    m_awaitEpochStart = true;
    m_stalled = false;
    m_dropped = 0;
}

OutputLink::OutputLink(Stream* device, bool connected, platform::Clock& clock, std::string who)
    : m_device(device), m_keeper(who, clock), m_clock(&clock), m_gate(std::move(who), !connected) {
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
    {
        // The look: a connected device is left alone; nothing is due before the next try.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_keeper.down() && m_device->good()) return false;
        if (!m_keeper.due()) return false;
        m_tending = true;  // from here writes leave the device alone
    }
    // Saying the loss or re-opening (a connect may take a while) holds up no write.
    const bool reopened = m_keeper.check(*m_device);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tending = false;
    if (reopened) m_gate.restart();
    return reopened;
}

bool OutputLink::connected() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_tending && !m_keeper.down() && m_device->good();
}

int64_t OutputLink::write(const char* data, size_t n) {
    // Waits at most for a look at the device, never for a re-open (m_tending is set meanwhile).
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_tending || m_keeper.down() || !m_device->good()) return 0;
    const int64_t sent = m_gate.write(*m_device, data, n);
    // m_tending is false: the thread is not inside the keeper, the calls stay serialised.
    if (sent == static_cast<int64_t>(n) && n > 0) m_keeper.frameTaken();
    return sent;
}

void OutputLink::flush() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_tending && !m_keeper.down() && m_device->good()) m_device->flush();
}

SharedOutput::SharedOutput(Stream* device, std::string who)
    : m_device(device), m_gate(std::move(who), false) {}

int64_t SharedOutput::write(const char* data, size_t n) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_gate.write(*m_device, data, n);
}
