// The u-blox driver on the shared reader loop: NMEA GSV sets between UBX frames, the replay pacing of
// a recording, and the reader thread over a recording and a live device.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/captured_output.h"
#include "platform/clock.h"
#include "receiver/ublox.h"
#include "receiver/ublox_test_support.h"

namespace {

using corvane_test::capture;
using ubx_test::frame;
using ubx_test::MemoryStream;
using ubx_test::Payload;

// Builds an RXM-RAWX frame with one measurement: a 16-byte header followed by one 32-byte block,
// so measurement offsets are written as 16 plus the offset in the block. The 1 at offset 11 is the
// measurement count and must agree with the payload size.
std::vector<uint8_t> rawx(double tow, int week, int prn) {
    Payload p(16 + 32);
    p.put<double>(0, tow)
        .put<uint16_t>(8, static_cast<uint16_t>(week))
        .put<uint8_t>(11, 1)
        .put<uint8_t>(12, 1);
    p.put<double>(16, 2.0e7).put<double>(24, 1.0e8).put<uint8_t>(16 + 21, static_cast<uint8_t>(prn));
    p.put<uint8_t>(16 + 30, 3);
    return frame(0x02, 0x15, p.bytes);
}

void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
}
void append(std::vector<uint8_t>& to, const std::string& text) {
    to.insert(to.end(), text.begin(), text.end());
}

TEST(UBloxDriver, GsvSetBetweenFramesFillsTheEpochsSatellites) {
    // A published GSV set (checksums verified with a Python XOR): PRNs 1, 2, 12, 14 and 33 (SBAS).
    const std::string gsv1 = "$GPGSV,2,1,05,01,40,083,46,02,17,308,41,12,07,344,39,14,22,228,45*78\r\n";
    const std::string gsv2 = "$GPGSV,2,2,05,33,30,200,40*49\r\n";
    const std::string glgsv = "$GLGSV,1,1,01,65,10,100,30*54\r\n";
    std::vector<uint8_t> bytes;
    append(bytes, rawx(100.0, 2100, 5));
    append(bytes, gsv1);
    append(bytes, gsv2);
    append(bytes, glgsv);
    append(bytes, rawx(101.0, 2100, 5));
    MemoryStream stream(bytes, true);
    UBlox rx(&stream);
    std::vector<int> results;
    gnss_svnav_list atSecondEpoch;
    rx.m_callback = [&](gnss_msg_t code, void* data, void*) {
        // The list is copied inside the callback, and the time test skips the first epoch, whose
        // tow is 100.0.
        if (code == GNSS_MSG_OBS && static_cast<_gps_data*>(data)->tow == 101.0)
            atSecondEpoch = static_cast<_gps_data*>(data)->svnav;
    };
    // Byte count up to the end of the second GPS sentence. The loop takes one result per process()
    // call and relies on each call consuming one byte, so results[gsvEnd - 1] belongs to the last
    // byte of the set, and the snapshot is taken before the GLGSV sentence is read.
    size_t gsvEnd = rawx(100.0, 2100, 5).size() + gsv1.size() + gsv2.size();
    size_t at = 0;
    gnss_svnav_list afterSet;
    capture([&] {
        while (stream.available() > 0) {
            results.push_back(rx.process());
            if (++at == gsvEnd) afterSet = rx.data().svnav;
        }
    });
    EXPECT_EQ(results[gsvEnd - 1], GNSS_MSG_GSV);
    EXPECT_EQ(results[gsvEnd - gsv2.size() - 1], GNSS_MSG_NONE);  // first sentence of the set
    ASSERT_EQ(afterSet.count, 4);                                 // PRN 33 is not a GPS slot
    // GSV sentences carry no time, so week and tow come from the RAWX epoch before them.
    EXPECT_EQ(afterSet.week, 2100);
    EXPECT_EQ(afterSet.tow, 100.0);
    // Third satellite of the first sentence, "12,07,344,39": elevation comes before azimuth.
    EXPECT_EQ(afterSet.data[2].prn, 12);
    EXPECT_EQ(afterSet.data[2].az, 344.0);
    EXPECT_EQ(afterSet.data[2].el, 7.0);
    // The next epoch's measurements start an empty list.
    EXPECT_EQ(atSecondEpoch.count, 0);
}

TEST(UBloxDriver, RecordingIsPacedPerObservationEpoch) {
    std::vector<uint8_t> bytes;
    for (int k = 0; k < 5; ++k) append(bytes, rawx(100.0 + k, 2100, 5));
    Payload pos(20);
    // 104000 ms is 104.0 s, the time of the last RAWX epoch (100 + 4).
    pos.put<uint32_t>(0, 104000u).put<uint32_t>(16, 100u);
    append(bytes, frame(0x01, 0x01, pos.bytes));
    MemoryStream stream(bytes, false);
    UBlox rx(&stream);
    platform::ManualClock clock;
    rx.setClock(&clock);
    int epochs = 0;
    rx.m_callback = [&](gnss_msg_t code, void*, void*) { epochs += code == GNSS_MSG_OBS; };
    capture([&] { rx.run(); });
    EXPECT_EQ(epochs, 5);
    // Five epochs at 50 ms give 250 ms; the trailing position frame adds no wait.
    EXPECT_EQ(clock.nowMs(), 5 * 50);
}

TEST(UBloxDriver, ReaderThreadOverARecordingAndALiveDevice) {
    std::vector<uint8_t> bytes;
    for (int k = 0; k < 20; ++k) append(bytes, rawx(200.0 + k, 2100, 7));
    MemoryStream recording(bytes, false);
    platform::ManualClock clock;
    // Atomic because the callback increments it on the reader thread. It is declared outside the
    // block so that it outlives the receiver whose callback refers to it.
    std::atomic<int> epochs{0};
    {
        UBlox rx(&recording);
        rx.setClock(&clock);
        rx.m_callback = [&](gnss_msg_t code, void*, void*) { epochs += code == GNSS_MSG_OBS; };
        capture([&] {
            // The reader must end by itself when the recording runs out, or the wait below would
            // never finish; stop() then has to accept a reader that is already done.
            rx.start(false);
            while (rx.running()) std::this_thread::yield();
            rx.stop();
        });
    }
    EXPECT_EQ(epochs.load(), 20);

    // A silent live device: the reader keeps stepping until stop().
    MemoryStream device({}, true);
    UBlox rx(&device);
    rx.setClock(&clock);
    rx.start(false);
    EXPECT_TRUE(rx.running());
    rx.stop();
    EXPECT_FALSE(rx.running());
    // Without configure(), neither start(false) nor stop() may send anything to the device.
    EXPECT_EQ(device.m_writes, 0);
}

}  // namespace
