// Incremental search of a byte stream for valid RTCM 3 frames (preamble, 10-bit length, CRC-24Q),
// whatever blocks the stream comes in, in time linear in the bytes however many false preambles they
// hold.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "numeric/assertion.h"

// The stream is searched as a plain scan would: at each position in turn a frame is tried; a valid
// one is taken whole and the search goes on after it, a candidate whose CRC fails (a false preamble)
// is refused and the search goes on at the byte after its preamble, so a frame inside a refused span
// is still found. The bytes from the search's position on are held until they are decided. A
// candidate's CRC comes from the CRCs of the stream up to its two ends (kept for the bytes held), so
// refusing one costs the same whatever its length: a flood of false preambles (every third byte of
// D3 03 FF announcing a frame of 1029 bytes) costs a few times what random bytes do.
//
// Counting, or reading each frame as it is taken: scan(). Taking the frames one by one (a parser):
// push() bytes, at most room() at a time, then next() until it says kMore; after kFrame, copyFrame()
// gives the frame, after kRefused the refused candidate's length and CRCs are there to be told.
class Rtcm3FrameScan {
  public:
    static constexpr size_t kMaxFrame = 3 + 1023 + 3;  // bytes: header, longest payload, CRC

    enum class Step {
        kMore,     // nothing more can be decided before more bytes come
        kFrame,    // a valid frame was taken
        kRefused,  // a candidate was refused by its CRC
    };

    // Takes the next n bytes of the stream; returns the valid frames that end within them, calling
    // onFrame() as each is taken (the accessors of the last candidate tell it). A frame may be split
    // over any number of calls.
    template <typename OnFrame>
    size_t scan(const uint8_t* data, size_t n, OnFrame&& onFrame) {
        size_t frames = 0;
        while (n > 0) {
            const size_t k = std::min(n, room());
            push(data, k);
            data += k;
            n -= k;
            for (Step s = next(); s != Step::kMore; s = next()) {
                if (s != Step::kFrame) continue;
                ++frames;
                onFrame();
            }
        }
        return frames;
    }
    size_t scan(const uint8_t* data, size_t n) {
        return scan(data, n, [] {});
    }
    // Forgets the bytes held (a frame begun): the next bytes start a new stream.
    void reset();

    // Bytes push() takes now: over a thousand once next() has said kMore.
    size_t room() const { return kRoom - kMargin - held(); }
    // The next n bytes of the stream, n <= room().
    void push(const uint8_t* data, size_t n);
    void push(uint8_t byte) {
        GNSS_ASSERT(room() > 0, "room() > 0");
        m_bytes[m_end++ & kMask] = byte;
    }
    // True when next() may decide something: bytes came since it last said kMore that may end the
    // candidate it waits for.
    bool ready() const { return m_end >= m_need; }
    // Decides the next candidate whose bytes are all held.
    Step next();
    // True while bytes are held: a candidate begun, waiting for the rest of its bytes.
    bool holding() const { return m_pos != m_end; }

    // The last candidate decided (taken or refused).
    size_t payloadLength() const { return m_payload; }                         // bytes, 0..1023
    size_t frameLength() const { return m_payload + 6; }                       // bytes, header and CRC too
    uint32_t computedCrc() const { return m_computed; }                        // over header and payload
    uint32_t receivedCrc() const { return m_received; }                        // the frame's last 3 bytes
    void copyFrame(uint8_t* out) const { copy(m_start, frameLength(), out); }  // frameLength() bytes
    // The message number of the last frame taken (its first 12 bits of payload); -1 for a payload
    // too short to hold one.
    int messageNumber() const {
        return m_payload < 2 ? -1 : (int{at(m_start + 3)} << 4) | (at(m_start + 4) >> 4);
    }

  private:
    static constexpr size_t kRoom = 2048;  // bytes in the ring (a power of two)
    static constexpr size_t kMask = kRoom - 1;
    // Bytes kept before the search's position: those from the last CRC taken to it.
    static constexpr size_t kMargin = 4;

    size_t held() const { return static_cast<size_t>(m_end - m_pos); }
    uint8_t at(uint64_t k) const { return m_bytes[k & kMask]; }
    // The n held bytes from stream position k to out.
    void copy(uint64_t k, size_t n, uint8_t* out) const;
    // The CRC of the stream's bytes before position k, m_pos <= k <= m_end: from the CRC taken at the
    // last multiple of 4, on over the bytes from there.
    uint32_t crcBefore(uint64_t k) const;
    // Takes the CRCs on to the last multiple of 4 of the bytes held.
    void extendCrcs();

    // Ring of the bytes held: stream position k at m_bytes[k & kMask], m_pos - kMargin < k < m_end.
    uint8_t m_bytes[kRoom] = {};
    // The CRC of the stream before position 4j at m_crcs[j & (kRoom / 4 - 1)], for the multiples of 4
    // from the last one up to m_pos to m_crcEnd. The CRCs may run from any value (0 at the start, or
    // whatever bytes dropped by a reset gave): a span's CRC comes out the same as long as its own
    // bytes, and those back to the multiple of 4 before it, are the stream's.
    uint32_t m_crcs[kRoom / 4] = {};
    uint64_t m_crcEnd = 0;  // a multiple of 4: the CRCs are taken up to this stream position
    uint64_t m_pos = 0;     // stream position of the search: the next candidate to decide
    uint64_t m_end = 0;     // stream position of the next byte to come
    uint64_t m_need = 1;    // next() decides nothing before m_end reaches this
    // The last candidate decided.
    uint64_t m_start = 0;     // its stream position
    size_t m_payload = 0;     // bytes of payload
    uint32_t m_computed = 0;  // CRC over its header and payload
    uint32_t m_received = 0;  // CRC it carries
};
