// libFuzzer target of the LNAV subframe decoder. The input is a sequence of 31-byte entries: one byte
// choosing the outputs handed to decodeSubframe (bit 0 ephemeris, bit 1 almanac, bit 2 ionosphere,
// bit 3 UTC, bit 4 leap seconds) and in bits 5-7 the receiver's week the broadcast weeks are resolved
// against (none, ordinary, extreme), then the 30-byte subframe, which sits in a heap block of exactly its
// size; a shorter tail is dropped. The ephemeris and almanac records carry over from entry to entry, as
// they do for one satellite's stream.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_input_file.h"
#include "gnss/lnav.h"

using corvane_fuzz::check;

namespace {

constexpr size_t kSubframeBytes = 30;

// Subframe ID as the decoder reads it: HOW bits 43-45.
int subframeId(const uint8_t* buf) { return (buf[5] >> 2) & 7; }

// Receiver weeks by bits 5-7 of an entry's first byte; 0 and below: none (the clock's week).
constexpr int kReferenceWeeks[8] = {0, 1560, 2155, 2047, 65535, -5, INT_MAX, INT_MIN};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto eph = std::make_unique<gnss_ephemeris_t>();
    auto alm = std::make_unique<gnss_almanac_t[]>(kAlmanacEntries);
    auto ion = std::make_unique<double[]>(8);
    auto utc = std::make_unique<double[]>(4);
    auto leaps = std::make_unique<int>(0);
    auto before = std::make_unique<gnss_ephemeris_t>();
    for (size_t at = 0; at + 1 + kSubframeBytes <= size; at += 1 + kSubframeBytes) {
        const uint8_t use = data[at];
        std::unique_ptr<uint8_t[]> buf(new uint8_t[kSubframeBytes]);
        std::memcpy(buf.get(), data + at + 1, kSubframeBytes);
        std::memcpy(static_cast<void*>(before.get()), eph.get(), sizeof(gnss_ephemeris_t));

        const int reference = kReferenceWeeks[use >> 5];
        const int r =
            decodeSubframe(buf.get(), (use & 1) ? eph.get() : nullptr, (use & 2) ? alm.get() : nullptr,
                           (use & 4) ? ion.get() : nullptr, (use & 8) ? utc.get() : nullptr,
                           (use & 16) ? leaps.get() : nullptr, reference);
        const int id = subframeId(buf.get());
        switch (id) {
            case 1:
            case 2:
                check(r == ((use & 1) ? id : 0));
                // The transmission week: its 10 bits as sent, within half a cycle of a receiver's week.
                if (r == 1 && reference >= 512 && reference <= 65535) {
                    check(((eph->week - static_cast<int>((buf[6] << 2) | (buf[7] >> 6))) & 1023) == 0);
                    check(std::abs(eph->week - reference) <= 512);
                }
                break;
            case 3:
                check(r == 0 || (r == 3 && (use & 1)));
                break;
            case 4:
            case 5:
                check(r == id);
                check(std::memcmp(before.get(), eph.get(), sizeof(gnss_ephemeris_t)) == 0);
                break;
            default:
                check(r == 0);
                check(std::memcmp(before.get(), eph.get(), sizeof(gnss_ephemeris_t)) == 0);
                break;
        }
        for (int k = 0; k < kAlmanacEntries; ++k) check(alm[k].sat == 0 || alm[k].sat == k + 1);
    }
    return 0;
}
