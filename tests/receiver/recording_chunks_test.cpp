// The binary drivers' buffer entry over the shared recordings cut into chunks of 1 byte to 64 KB:
// every chunking reports the same messages, with the same contents, as the one-byte step of the
// reader thread, and a frame that fails (a CRC error, a cut frame at a recording's start, an NMEA
// sentence the parser refuses) costs only itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "engine/captured_output.h"
#include "receiver/novatel.h"
#include "receiver/novatel_frames.h"
#include "receiver/ublox.h"
#include "receiver/ublox_test_support.h"

namespace {

using corvane_test::capture;
using corvane_test::ClockAt;
using ubx_test::MemoryStream;
using ubx_test::recording;

// One callback as text: the code and what identifies its contents.
std::string describe(gnss_msg_t code, const void* data) {
    std::ostringstream s;
    s.precision(17);
    s << code;
    if (data == nullptr) return s.str();
    switch (code) {
        case GNSS_MSG_OBS: {
            const auto& d = *static_cast<const _gps_data*>(data);
            s << " week " << d.obs.week << " tow " << d.obs.tow << " n " << d.obs.count;
            for (int i = 0; i < d.obs.count; ++i) {
                const gnss_obs_sat_t& o = d.obs.data[i];
                s << ' ' << o.prn << ':' << o.freq[0].pr << '/' << o.freq[0].cp << '/' << o.freq[1].pr;
            }
            break;
        }
        case GNSS_MSG_EPH: {
            const auto& e = *static_cast<const gnss_ephemeris_t*>(data);
            s << " prn " << e.PRN << " iode " << e.IODE << " toe " << e.toe << " e " << e.e;
            break;
        }
        case GNSS_MSG_POS:
        case GNSS_MSG_HPPOS:
        case GNSS_MSG_SATPOS:
        case GNSS_MSG_EPOCH: {
            const auto& d = *static_cast<const _gps_data*>(data);
            s << " tow " << d.tow << " pos " << d.pos[0] << ' ' << d.pos[1] << ' ' << d.pos[2] << " svnav "
              << d.svnav.count;
            break;
        }
        case GNSS_MSG_IONUTC: {
            const auto* ion = static_cast<const double*>(data);
            s << " ion " << ion[0] << ' ' << ion[4];
            break;
        }
        default:
            break;
    }
    return s.str();
}

template <typename Driver>
void record(Driver& rx, std::vector<std::string>& out) {
    rx.m_callback = [&out](gnss_msg_t code, void* data, void*) { out.push_back(describe(code, data)); };
}

// The messages of the one-byte step over the whole recording.
template <typename Driver, typename... Args>
std::vector<std::string> oneByteSteps(const std::vector<uint8_t>& bytes, Args... args) {
    std::vector<std::string> out;
    MemoryStream device(bytes, false);
    Driver rx(&device, args...);
    record(rx, out);
    capture([&] {
        while (rx.process() != GNSS_MSG_EOS) {
        }
    });
    return out;
}

// The messages of the buffer entry fed in chunks of the given size.
template <typename Driver, typename... Args>
std::vector<std::string> chunked(std::vector<uint8_t> bytes, size_t chunk, Args... args) {
    std::vector<std::string> out;
    Driver rx(nullptr, args...);
    record(rx, out);
    capture([&] {
        for (size_t at = 0; at < bytes.size(); at += chunk) {
            rx.process(bytes.data() + at, static_cast<unsigned>(std::min(chunk, bytes.size() - at)));
        }
    });
    return out;
}

const size_t kChunks[] = {1, 2, 3, 7, 64, 509, 4096, 65536};

struct Recording {
    const char* name;
    size_t observations;  // epochs with observations (RTKLIB's convbin on the same file)
};

int countObservations(const std::vector<std::string>& messages) {
    return static_cast<int>(std::count_if(messages.begin(), messages.end(),
                                          [](const std::string& m) { return m.rfind("1 ", 0) == 0; }));
}

TEST(RecordingChunks, UbxEveryChunkingGivesTheMessagesOfTheOneByteStep) {
    ClockAt clock{2021, 4, 28};
    const Recording recordings[] = {
        {"gpsd_ublox-zed-f9p_hpg1.11.log", 654},  // RXM-RAWX epochs, as convbin counts them
        {"gpsd_ublox-glo.log", 0},
        {"gpsd_ublox-zed-f9p-sfrbx.log", 0},
        {"pyubx2_pygpsdata-RXMRAWX.log", 0},
    };
    for (const Recording& r : recordings) {
        const std::vector<uint8_t> bytes = recording(std::string("ubx/") + r.name);
        ASSERT_FALSE(bytes.empty()) << "missing recording ubx/" << r.name;
        const std::vector<std::string> expected = oneByteSteps<UBlox>(bytes);
        ASSERT_FALSE(expected.empty()) << r.name;
        if (r.observations > 0) {
            EXPECT_EQ(countObservations(expected), static_cast<int>(r.observations)) << r.name;
        }
        for (size_t chunk : kChunks) {
            EXPECT_EQ(chunked<UBlox>(bytes, chunk), expected) << r.name << " in chunks of " << chunk;
        }
    }
}

TEST(RecordingChunks, NovatelEveryChunkingGivesTheMessagesOfTheOneByteStep) {
    ClockAt clock{2013, 10, 9};
    const Recording recordings[] = {
        {"gavlab_test1_rcvr1.dat", 545},  // RANGEB epochs, as convbin counts them
        {"gavlab_test2_rcvr2.dat", 0},   {"rtklib_oemv_200911218.gps", 0},
        {"gavlab_OnceEachAgain.GPS", 0}, {"gavlab_MorePropak.GPS", 0},
    };
    for (const Recording& r : recordings) {
        const std::vector<uint8_t> bytes = recording(std::string("novatel/") + r.name);
        ASSERT_FALSE(bytes.empty()) << "missing recording novatel/" << r.name;
        const std::vector<std::string> expected = oneByteSteps<Novatel>(bytes, std::string());
        ASSERT_FALSE(expected.empty()) << r.name;
        if (r.observations > 0) {
            EXPECT_EQ(countObservations(expected), static_cast<int>(r.observations)) << r.name;
        }
        for (size_t chunk : kChunks) {
            EXPECT_EQ(chunked<Novatel>(bytes, chunk, std::string()), expected)
                << r.name << " in chunks of " << chunk;
        }
    }
}

// A corrupted frame in the middle of a buffer: the frames after it are still decoded, and the
// buffer's result tells that something failed.
TEST(RecordingChunks, FramesAfterABadOneInTheSameBufferAreDecoded) {
    ClockAt clock{2021, 4, 28};
    std::vector<uint8_t> bytes = recording("ubx/gpsd_ublox-zed-f9p_hpg1.11.log");
    ASSERT_FALSE(bytes.empty());
    const std::vector<std::string> whole = chunked<UBlox>(bytes, bytes.size());
    // Flip a payload byte of the first RXM-RAWX frame: its checksum fails and only it is lost.
    size_t at = 0;
    for (size_t i = 0; i + 3 < bytes.size(); ++i) {
        if (bytes[i] == 0xB5 && bytes[i + 1] == 0x62 && bytes[i + 2] == 0x02 && bytes[i + 3] == 0x15) {
            at = i;
            break;
        }
    }
    ASSERT_GT(at, 0u);
    bytes[at + 20] ^= 0x40;
    std::vector<std::string> out;
    UBlox rx(nullptr);
    record(rx, out);
    gnss_msg_t result = GNSS_MSG_NONE;
    const auto c = capture([&] { result = rx.process(bytes.data(), static_cast<unsigned>(bytes.size())); });
    EXPECT_EQ(result, GNSS_MSG_ERROR);
    EXPECT_NE(c.err.find("UBlox:parse: Checksum Error: class = 2, id = 15"), std::string::npos) << c.err;
    EXPECT_EQ(countObservations(out), countObservations(whole) - 1);
}

}  // namespace
