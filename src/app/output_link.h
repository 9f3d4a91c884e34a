// The rover's output link: the OSR frames go to the output device while it is connected and are
// dropped while it is not; a device that was lost or never opened is re-opened in the background.
// Whole epochs only, and none to a peer that stopped reading: it gets current frames when it reads
// again, never those made meanwhile.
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

// Which frames of the encoder go to a device: whole epochs (a 1005 and the frames after it up to
// the next 1005), and none of an epoch that begins while the device still holds unsent bytes (its
// peer has not taken the epoch before, so it stopped reading or cannot keep up). A peer that stops
// reading thus has at most the rest of one epoch waiting for it; what is made meanwhile is dropped,
// never queued, and said in one line when the stall begins and one when it ends. A frame the device
// takes only in part drops the rest of its epoch. Not locked: its owner serialises the calls.
class EpochGate {
  public:
    static constexpr int kEpochStart = 1005;  // message number that starts an epoch's frames

    // who names the link in the lines; awaitEpochStart: frames are dropped until the next 1005.
    EpochGate(std::string who, bool awaitEpochStart);

    // The frame to the device when its epoch goes there; the bytes written (0 when dropped).
    int64_t write(Stream& device, const char* data, size_t n);
    // Frames are dropped until the next epoch starts (a re-opened device); a stall ends unsaid.
    void restart();

  private:
    std::string m_who;       // names the link in the lines
    bool m_awaitEpochStart;  // frames dropped until the next 1005 (re-opened, new, or a frame cut)
    bool m_stalled = false;  // the peer stopped reading: said, its epochs dropped
    uint64_t m_dropped = 0;  // epochs dropped in the present stall
};

// A write-only stream in front of the output device, for the encoder. A frame written while the
// device is down, or while it is being re-opened, is dropped, never kept: a rover must not get old
// epochs. A write waits only for a look at the device (the link's thread checks it every kStepMs,
// which takes microseconds), never for a connect. After a re-open the frames start again at an
// epoch's first frame (message 1005), so that the rover never gets the tail of an epoch whose head it
// missed; a rover that stops reading loses whole epochs (EpochGate). The link's own thread re-opens
// the device with LinkKeeper's back-off (pauses doubling from 1 s to 10 s) and its lines (the loss,
// a count at most once a minute, the recovery).
//
// A session delivered, and so ends a trouble of the link, when the device took whole frames over at
// least kDeliveredMs (LinkKeeper's rule for every device link): from the first frame it took after the
// open to one it took kDeliveredMs or more later (three epochs at one a second). A rover that accepts
// and closes at once takes the frames of one epoch at most (the send after its close brings the reset
// that fails the next one, an epoch later at the latest unless the round trip is longer than that),
// so it does not reset the back-off.
//
// The device is not owned and must outlive the link; nothing else may open or close it.
class OutputLink : public NullStream {
  public:
    static constexpr int64_t kStepMs = 100;                            // ms between two looks at the device
    static constexpr int64_t kDeliveredMs = LinkKeeper::kDeliveredMs;  // ms of frames taken that deliver

    // connected: the device opened at start. When it did not, the tries begin at once, without a
    // loss line (the banner says the device is not connected yet).
    OutputLink(Stream* device, bool connected, platform::Clock& clock, std::string who = "OSR output");
    ~OutputLink() override;

    // Starts the thread that re-opens the device; a second start does nothing.
    void start();
    // Stops that thread and joins it; safe without start and twice.
    void stop();
    // One look at the device (what the thread does every kStepMs): a loss is said, a due try made.
    // The look holds up writes for its microseconds; the saying and the try do not (writes drop
    // meanwhile: the device is not good). True when this call re-opened the device.
    bool step();
    // True while frames reach the device.
    bool connected();

    bool good() override { return connected(); }
    int possible() override { return 2048; }
    // The whole frame to the device, or nothing (0) while the link is down or being re-opened, or
    // while its epoch is dropped.
    int64_t write(const char* data, size_t n) override;
    bool eos() override { return false; }
    bool live() override { return true; }
    void flush() override;

  private:
    void run();

    Stream* m_device;                    // the output device (not owned)
    LinkKeeper m_keeper;                 // loss and re-open lines, back-off of the tries
    platform::Clock* m_clock;            // paces the thread
    std::mutex m_mutex;                  // a write and a look at the device never overlap
    bool m_tending = false;              // (m_mutex) the thread says a loss or re-opens: writes drop
    EpochGate m_gate;                    // whole epochs, none to a peer not reading (m_mutex)
    std::atomic<bool> m_running{false};  // the thread runs
    std::thread m_thread;                // re-opens the device
};

// The encoder's frames on a device whose reader owns it (the receiver's own link, which carries the
// frames back): whole epochs, none to a peer that stopped reading (EpochGate). The reader re-opens
// the device (a TCP link's writes give 0 at once while it connects). Only write is used.
class SharedOutput : public NullStream {
  public:
    explicit SharedOutput(Stream* device, std::string who = "OSR output");
    bool good() override { return true; }
    int possible() override { return 2048; }
    int64_t write(const char* data, size_t n) override;
    bool eos() override { return false; }
    bool live() override { return true; }

  private:
    Stream* m_device;  // not owned
    std::mutex m_mutex;
    EpochGate m_gate;  // (m_mutex)
};
