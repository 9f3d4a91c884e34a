// Incremental search of a byte stream for valid RTCM 3 frames (preamble, 10-bit length, CRC-24Q),
// whatever blocks the stream comes in; it only counts them, the bytes stay with their owner.
#pragma once
#include <cstddef>
#include <cstdint>

class Rtcm3FrameScan {
  public:
    static constexpr size_t kMaxFrame = 3 + 1023 + 3;  // bytes: header, longest payload, CRC

    // Takes the next n bytes of the stream; returns the valid frames that end within them. A frame
    // may be split over any number of calls.
    size_t scan(const uint8_t* data, size_t n);
    // Forgets a frame begun: the next bytes start a new stream.
    void reset();

  private:
    // Takes one byte; true when it ends a valid frame.
    bool take(uint8_t byte);

    uint8_t m_frame[kMaxFrame] = {};  // the frame being collected, a preamble first
    size_t m_length = 0;              // bytes of it held
    // Bytes to be searched again after a false preamble (the span behind it, then what was still
    // waiting here): a valid frame may start inside the rejected span.
    uint8_t m_rescan[kMaxFrame] = {};
    size_t m_rescanLength = 0;  // bytes held in m_rescan
    size_t m_rescanNext = 0;    // the next of them to take
};
