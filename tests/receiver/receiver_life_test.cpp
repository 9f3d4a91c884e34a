// What keeps a receiver link alive, per driver: the messages the service works with (observations,
// ephemerides, the receiver's time and position), not any valid frame; and the host time an epoch's
// bytes were read, which the epoch carries to its callback.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "noisy_peer.h"
#include "platform/clock.h"
#include "receiver/novatel.h"
#include "receiver/novatel_frames.h"
#include "receiver/ublox.h"
#include "receiver/ublox_test_support.h"

namespace {

using ubx_test::frame;
using ubx_test::Payload;

std::string text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A noisy peer that keeps what the driver wrote to it (its configuration, at the start and at each open).
class ConfiguredPeer : public NoisyPeer {
  public:
    using NoisyPeer::NoisyPeer;
    int64_t write(const char* data, size_t n) override {
        written.append(data, n);
        return static_cast<int64_t>(n);
    }
    std::string written;
};

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); !what.empty() && at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A receiver link whose peer sends one kind of message every second for 50 s, on every session: the
// messages the driver works with keep it, whatever they hold (observations without measurements, a
// receiver rebooted with week 0); others (the NMEA sentences of a u-blox rebooted into its default
// output, acknowledgements, command replies, messages the driver passes over) are cut 15 s after the
// open, the line naming them, and the link opened again (at 16 and 33 s) with the driver's
// configuration sent again (the u-blox's CFG-VALSET too).
TEST(ReceiverLife, ALinkLivesByTheMessagesTheServiceWorksWith) {
    const std::string gga =
        corvane_test::nmeaSentence("GPGGA,120000.00,4717.11399,N,00833.91590,E,1,08,1.01,499.6,M,48.0,M,,");
    const std::string bodyOfRange(4, '\0');  // no observation
    std::string bestpos(72, '\0');
    const struct {
        const char* what;
        bool novatel;
        std::string message;  // sent every second
        const char* named;    // in the cut line; null: never cut
    } cases[] = {
        {"u-blox: NMEA GGA", false, gga, "NMEA sentences"},
        {"u-blox: acknowledgements", false, text(frame(0x05, 0x01, {0x06, 0x8A})), "acknowledgements"},
        {"u-blox: MON-VER", false, text(frame(0x0A, 0x04, std::vector<uint8_t>(40, 0x20))), "other messages"},
        {"u-blox: RXM-RAWX without measurements", false, text(ubx_test::rawxEpoch(2155, 100.0)), nullptr},
        {"u-blox: RXM-RAWX of week 0", false, text(ubx_test::rawxEpoch(0, 100.0)), nullptr},
        {"u-blox: NAV-TIMEGPS", false, text(ubx_test::timeGps(2155, 100.0, 3)), nullptr},
        {"NovAtel: RANGE of week 0", true,
         corvane_test::novatelFrame(Novatel::kRange, 0, 100000, bodyOfRange), nullptr},
        {"NovAtel: BESTPOS", true, corvane_test::novatelFrame(Novatel::kBestpos, 2155, 100000, bestpos),
         nullptr},
        {"NovAtel: command replies", true,
         corvane_test::novatelFrame(1, 2155, 100000, std::string(8, '\0'), 0x80), "command replies"},
        {"NovAtel: VERSION", true, corvane_test::novatelFrame(37, 2155, 100000, std::string(8, '\0')),
         "other messages"},
        {"NovAtel: NMEA GGA", true, gga, "NMEA sentences"},
    };
    unsigned char cfg[128];
    const std::string configuration(reinterpret_cast<const char*>(cfg),
                                    UBlox::buildDefaultMessage(cfg, sizeof cfg, true, 3));
    const std::string logCommand = "log rangeb ontime 1\r\n";
    // The u-blox also as the service runs it, never configured at the start: a receiver back in its
    // default output gets the driver's configuration at each re-open all the same.
    for (const auto& c : cases)
        for (const bool configuredAtStart : {true, false}) {
            if (c.novatel && !configuredAtStart) continue;
            SCOPED_TRACE(std::string(c.what) + (configuredAtStart ? "" : ", not configured at the start"));
            platform::ManualClock clock;
            ConfiguredPeer peer(
                clock, [&](int64_t age) { return age % 1000 == 0 ? c.message : std::string(); }, 50000);
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            if (c.novatel) {
                Novatel rx(&peer, "");
                rx.setClock(&clock);
                rx.configure(logCommand);
                rx.run();
            } else {
                UBlox rx(&peer);
                rx.setClock(&clock);
                if (configuredAtStart) rx.configure();
                rx.run();
            }
            const std::string err = testing::internal::GetCapturedStderr();
            testing::internal::GetCapturedStdout();
            const std::vector<int64_t> opens =
                c.named == nullptr ? std::vector<int64_t>{} : std::vector<int64_t>{16, 33};
            ASSERT_EQ(peer.openedAt.size(), opens.size()) << err;
            for (size_t i = 0; i < opens.size(); ++i)
                EXPECT_NEAR(peer.openedAt[i], opens[i] * 1000, 300) << i;
            EXPECT_EQ(count(peer.written, c.novatel ? logCommand : configuration),
                      (configuredAtStart ? 1 : 0) + static_cast<int>(opens.size()));
            if (c.named == nullptr) {
                EXPECT_EQ(err.find("GNSSReceiver:: device link"), std::string::npos) << err;
                continue;
            }
            EXPECT_EQ(
                count(err,
                      "GNSSReceiver:: device link brought " + std::string(c.named) +
                          " but no observations for 15 s; closed, re-opening it after 1 s to configure it "
                          "again, the pause doubling up to 10 s\n"),
                1)
                << err;
        }
}

// A live link over chunks of bytes, each received by one read at its time of the stamp clock (the
// clock set then), its bytes held and handed out without a read after that.
class ChunkedLink : public StreamStub {
  public:
    struct Chunk {
        int64_t atMs;  // ms of the stamp clock when the read receives it
        std::string bytes;
    };
    ChunkedLink(platform::ManualClock& stampClock, std::vector<Chunk> chunks)
        : m_clock(stampClock), m_chunks(std::move(chunks)) {}
    int64_t read(char* buf, size_t n) override {
        if (heldCount() == 0 && m_next < m_chunks.size()) {
            const Chunk& c = m_chunks[m_next++];
            m_clock.set(std::max(m_clock.nowMs(), c.atMs));
            hold(c.bytes.data(), c.bytes.size());
        }
        return static_cast<int64_t>(serveHeld(buf, n));
    }
    int64_t read(char* buf, size_t n, int) override { return ChunkedLink::read(buf, n); }
    bool eos() override { return m_next == m_chunks.size() && heldCount() == 0; }
    bool live() override { return false; }

  private:
    platform::ManualClock& m_clock;
    std::vector<Chunk> m_chunks;
    size_t m_next = 0;
};

// NAV-POSECEF at tow (s), accurate to 1 m: an epoch handed to the callback as GNSS_MSG_POS.
std::string position(double tow) {
    Payload p(20);
    p.put<uint32_t>(0, static_cast<uint32_t>(tow * 1000))
        .put<int32_t>(4, 400000000)
        .put<int32_t>(8, 60000000)
        .put<int32_t>(12, 480000000)
        .put<uint32_t>(16, 100);
    return text(frame(0x01, 0x01, p.bytes));
}

// Each epoch handed to the callback carries the time of the stamp clock right after the read that
// brought its last byte: two epochs of one read the same, even when the callback of the first took 3 s
// (a slow step); an epoch whose frame two reads brought, the later one's; bytes of a caller's buffer,
// the moment the buffer was handed over.
TEST(ReceiverLife, EpochsCarryTheTimeOfTheReadThatBroughtThem) {
    const std::string first = position(100), second = position(101), third = position(102);
    platform::ManualClock clock, stampClock(5000);
    ChunkedLink link(stampClock,
                     {{10000, first + second}, {20000, third.substr(0, 10)}, {21000, third.substr(10)}});
    UBlox rx(&link);
    rx.setClock(&clock);
    rx.setStampClock(&stampClock);
    std::vector<int64_t> stamps;
    rx.m_callback = [&](gnss_msg_t code, void* data, void*) {
        if (code != GNSS_MSG_POS) return;
        stamps.push_back(static_cast<_gps_data*>(data)->arrivalMs);
        stampClock.advance(3000);
    };
    EXPECT_EQ(rx.data().arrivalMs, -1);
    testing::internal::CaptureStdout();
    rx.run();
    EXPECT_EQ(stamps, (std::vector<int64_t>{10000, 10000, 21000}));
    // A caller's buffer.
    stampClock.set(40000);
    std::string bytes = position(103);
    rx.process(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<unsigned>(bytes.size()));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(stamps.back(), 40000);
}

}  // namespace
