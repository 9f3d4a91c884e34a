// The common base of the RTCM 3 coders: the parser of incoming frames (NanoRTCM3) and the encoder
// of outgoing ones (NanoRTCM3Builder).
#pragma once

#include <cstdint>

class NanoRTCM {
  public:
    // Virtual so that a coder held through the base is destroyed whole.
    virtual ~NanoRTCM() = default;
    // Takes one byte of a frame; the result is the coder's own code (0 for nothing to report).
    virtual int process(uint8_t byte) = 0;
};
