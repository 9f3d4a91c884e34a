// TEMPORARY stand-in for the shared receiver base until it lands; removed at the merge.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "gnss/gnssdef.h"
#include "io/stream.h"
#include "numeric/assertion.h"

// Drives a receiver one byte at a time: start() runs run() on its own thread, which calls
// process() until the stream ends or stop() clears the flag. process() reads a byte and passes it
// to step(), which hands it to the subclass's input() and keeps the result in m_status. That
// status decides whether the next byte starts with a frame reset and whether notify() calls back.
enum gnss_msg_t : int {
    GNSS_MSG_EOS = -2,
    GNSS_MSG_ERROR = -1,
    GNSS_MSG_NONE = 0,
    GNSS_MSG_OBS = 1,
    GNSS_MSG_EPH = 2,
    GNSS_MSG_SATPOS = 3,
    GNSS_MSG_GSV = 4,
    GNSS_MSG_IONUTC = 5,
    GNSS_MSG_POS = 6,
    GNSS_MSG_EPOCH = 7,
    GNSS_MSG_NMEA = 8,
    GNSS_MSG_OTHER = 9,
    GNSS_MSG_HPPOS = 101,
};

class GNSSReceiver {
  public:
    explicit GNSSReceiver(Stream* device) : m_device(device) {}
    virtual ~GNSSReceiver() = default;
    virtual int configure() = 0;
    virtual void run() {
        m_running = true;
        while (m_running && !m_device->eos()) {
            gnss_msg_t s = process();
            if (s == GNSS_MSG_EOS) m_running = false;
            if (!m_device->live() && replayPauseMs(s) > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(replayPauseMs(s)));
        }
    }
    virtual void start(bool) { m_thread = std::thread([this] { run(); }); }
    virtual void stop() { stopThread(); }
    virtual int datarate(bool) { return 0; }
    virtual gnss_msg_t process() {
        char c;
        if (m_device->read(&c, 1, 100) != 1) {
            if (m_device->eos()) return m_status = GNSS_MSG_EOS;
            return m_status = GNSS_MSG_NONE;
        }
        m_bytes += 1;
        return step(static_cast<uint8_t>(c));
    }
    const _gps_data& data() const { return m_data; }
    std::function<void(gnss_msg_t, void*, void*)> m_callback;
    void* m_userData = nullptr;
    Stream* m_rawLog = nullptr;

  protected:
    virtual gnss_msg_t input(uint8_t byte) = 0;
    virtual void resetFrame() = 0;
    virtual int replayPauseMs(gnss_msg_t) const { return 0; }
    gnss_msg_t step(uint8_t byte) {
        // The reset waits for the byte after a message or an error, so a finished frame stays in
        // place until then.
        if (m_status != 0 && m_status != 8) resetFrame();
        m_status = input(byte);
        // Turning 8 into NONE lets the next byte go on without a reset.
        if (m_status == 8) m_status = GNSS_MSG_NONE;
        return m_status;
    }
    gnss_msg_t processBuffer(const uint8_t* buffer, unsigned length) {
        m_bytes += length;
        // An error leaves the rest of the buffer unprocessed, though m_bytes has already counted
        // it; an empty buffer returns the previous status.
        for (unsigned i = 0; i < length; ++i)
            if (step(buffer[i]) == GNSS_MSG_ERROR) return GNSS_MSG_ERROR;
        return m_status;
    }
    void notify(gnss_msg_t code, void* data) {
        if (m_callback && m_status >= 0) m_callback(code, data, m_userData);
    }
    void stopThread() {
        // The flag must fall before the join, or the join would wait for run() to reach the end of
        // the data.
        m_running = false;
        if (m_thread.joinable()) m_thread.join();
    }
    Stream* m_device = nullptr;
    _gps_data m_data;
    gnss_msg_t m_status = GNSS_MSG_NONE;
    int m_epochWeek = 0;
    double m_epochTow = 0;

  private:
    std::atomic<uint64_t> m_bytes{0};
    std::atomic<bool> m_running{false};
    std::thread m_thread;
};
