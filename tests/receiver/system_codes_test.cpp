// Satellite-system codes: the NovAtel driver and the GNSS foundations share one enumeration, so a
// source that includes both compiles and the tracking-status masks are the foundations' bits.
#include <gtest/gtest.h>

#include <type_traits>

#include "gnss/gnss_system.h"
#include "receiver/novatel.h"

namespace {

TEST(SystemCodes, TrackingStatusMasksAreTheSharedSystemBits) {
    static_assert(std::is_same_v<std::underlying_type_t<gnss_system_t>, int>);
    // RANGE tracking-status words: system in bits 16-18 (0 GPS, 1 GLONASS, 2 SBAS, 3 Galileo,
    // 4 BeiDou, 5 QZSS), signal type 0 in bits 21-25.
    const struct {
        unsigned system;
        gnss_system_t mask;
    } cases[] = {{0, SYS_GPS},     {1, SYS_GLONASS}, {2, SYS_SBAS},
                 {3, SYS_GALILEO}, {4, SYS_BEIDOU},  {5, SYS_QZSS}};
    for (const auto& c : cases) {
        const tracking_status t = parseTrackingStatus(c.system << 16);
        EXPECT_EQ(t.systemMask, c.mask) << "system " << c.system;
    }
    EXPECT_EQ(SYS_NONE, 0);
    EXPECT_EQ(SYS_ALL, 255);
}

}  // namespace
