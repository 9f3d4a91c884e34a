// Decoder of the TRIVE SSR messages 4055 and 4060 (RTCM 3 payloads) into _trive_data.
//
// Message layout (big-endian bit fields, unsigned unless signed, two's complement):
//   header: message number 12, service id 4 (4055 only), subtype 4, epoch time 20 (GPS s of week),
//           update interval 4, IOD SSR 4 -> 48 bits for 4055, 44 bits for 4060; the body follows.
//   subtype 0, orbit, per satellite (76 bits):
//     sat id 6, IODE 8, radial s22 x 0.1 mm, along s20 x 0.4 mm, cross s20 x 0.4 mm
//   subtype 1, clock, per satellite (86 bits):
//     sat id 6, IODC 10, c0 s22 x 0.1 mm, c1 s21 x 1e-6 m/s, c2 s27 x 2e-8 m/s^2
//   subtype 2, orbit and clock, per satellite (108 bits):
//     the subtype 0 fields, then IODC 10, c0 s22 x 0.1 mm
//   subtype 3, biases, per satellite:
//     sat id 6, count 2, then per bias: signal id 6, code s14 x 1 cm, phase s16 x 1 cm
//   subtype 4, slant ionosphere, per satellite:
//     sat id 6, count 6, then per value: node id 6, STEC u16 x 0.01 TECU
//   subtype 5, troposphere (1152 bits): 32 x (node id 6, ZHD s16 x 1 mm, ZWD s14 x 1 mm)
//   subtype 6, quality: sat mask 64, signal mask 7, flag 1, then per sat 2 x u8, per signal and
//     sat 2 x u9, per signal 2 x u7, all x 0.001
//   subtype 7 (78 bits): 3 x s12 x 0.1, s12 x 0.01, 3 x s10 x 0.01
//   subtype 8 (70 bits): 64-bit field, 6-bit field
//
// A message is checked against its length before anything is read from its body; a message too short
// for its header or body is refused with one line on standard error and leaves the record untouched.
// So is a message whose epoch time lies outside one week (604800 s or more): no second of a week.
#pragma once

#include <cstdint>
#include <functional>

#include "gnss/trive.h"

// Message numbers of the TRIVE SSR messages.
constexpr uint32_t kTriveMessage4055 = 4055;
constexpr uint32_t kTriveMessage4060 = 4060;

// Scale factors of the message fields.
constexpr double kTriveRadialScale = 0.0001;      // m
constexpr double kTriveAlongCrossScale = 0.0004;  // m
constexpr double kTriveC0Scale = 0.0001;          // m
constexpr double kTriveC1Scale = 0.000001;        // m/s
constexpr double kTriveC2Scale = 0.00000002;      // m/s^2
constexpr double kTriveBiasScale = 0.01;          // m
constexpr double kTriveStecScale = 0.01;          // TECU
constexpr double kTriveTropScale = 0.001;         // m
constexpr double kTriveQualityScale = 0.001;
constexpr double kTriveSub7CoarseScale = 0.1;
constexpr double kTriveSub7FineScale = 0.01;

// Reads the header of a message of len bytes into out. Returns 0 for a message 4055 or 4060 of
// subtype 0..8 with an epoch time inside one week, else -1: an unknown message number, an unknown
// subtype (reported; 14 silently), a message shorter than its header (reported; out untouched) or an
// epoch time of 604800 s or more (reported; out holds the header read). A 4060 header leaves srvId as
// it was. A caller that bounds its lines passes a gate: asked with the kind of each line (its fixed
// text) before the line is written, which it is only when the gate answers true.
using TriveLineGate = std::function<bool(const char* kind)>;
int parseTriveSSRHeader(trive_header_t* out, const uint8_t* body, uint64_t len,
                        const TriveLineGate& gate = {});

// Decodes one message of len bytes into record. A message with another epoch time than the record's
// starts a new epoch (empty satellite list; grid values and quality block kept). Returns subtype + 1
// (1..9) when the message was taken, 0 for a subtype above 8 (record untouched), -1 for a message
// refused (bad header, epoch time outside one week, or body shorter than its content; reported on
// standard error through the gate as parseTriveSSRHeader says, record untouched). Satellite ids
// outside 1..32 are read and skipped. Throws the C string "full" when a 65th satellite entry is
// needed; the entries stored before stay.
int parseTriveSSR(_trive_data* record, const uint8_t* body, uint64_t len, const TriveLineGate& gate = {});

// Writes the record to standard output.
void describeTriveData(const _trive_data* record);
