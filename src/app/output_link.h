// The rover's output link: the OSR frames go to the output device while it is connected and are
// dropped while it is not; a device that was lost or never opened is re-opened in the background.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "io/link_keeper.h"
#include "io/stream.h"
#include "platform/clock.h"

// A write-only stream in front of the output device, for the encoder. A frame written while the
// device is down, or while it is being re-opened, is dropped, never kept: a rover must not get old
// epochs. After a re-open the frames start again at an epoch's first frame (message 1005), so that
// the rover never gets the tail of an epoch whose head it missed. The link's own thread re-opens
// the device with LinkKeeper's back-off and its two lines (loss, re-open).
//
// The device is not owned and must outlive the link; nothing else may open or close it.
class OutputLink : public NullStream {
  public:
    static constexpr int64_t kStepMs = 100;   // ms between two looks at the device
    static constexpr int kEpochStart = 1005;  // message number that starts an epoch's frames

    // connected: the device opened at start. When it did not, the tries begin at once, without a
    // loss line (the banner says the device is not connected yet).
    OutputLink(Stream* device, bool connected, platform::Clock& clock, std::string who = "OSR output");
    ~OutputLink() override;

    // Starts the thread that re-opens the device; a second start does nothing.
    void start();
    // Stops that thread and joins it; safe without start and twice.
    void stop();
    // One look at the device (what the thread does every kStepMs): a loss is said, a due try made.
    // True when this call re-opened the device.
    bool step();
    // True while frames reach the device.
    bool connected();

    bool good() override { return connected(); }
    int possible() override { return 2048; }
    // The whole frame to the device, or nothing (0) while the link is down or being re-opened.
    int64_t write(const char* data, size_t n) override;
    bool eos() override { return false; }
    bool live() override { return true; }
    void flush() override;

  private:
    void run();

    Stream* m_device;                    // the output device (not owned)
    LinkKeeper m_keeper;                 // loss and re-open lines, back-off of the tries
    platform::Clock* m_clock;            // paces the thread
    std::mutex m_mutex;                  // a write and a re-open never overlap
    bool m_awaitEpochStart;              // frames are dropped until the next 1005 (re-opened or new)
    std::atomic<bool> m_running{false};  // the thread runs
    std::thread m_thread;                // re-opens the device
};
