// The correction road end to end: a caster serves TRIVE frames of the test-side encoder, the NTRIP
// client hands the bytes to a Stream adapter that feeds the RTCM 3 parser, and complete TRIVE epochs
// come out, across a forced reconnect and through RTKLIB's str2str as a real caster.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "correction/nano_rtcm3.h"
#include "correction/ntrip_client.h"
#include "correction/ntrip_stand_in_caster.h"
#include "correction/ntrip_str2str_caster.h"
#include "correction/ntrip_test_support.h"
#include "correction/trive_messages.h"
#include "engine/captured_output.h"
#include "stream_stub.h"

using corvane_test::capture;
using corvane_test::triveFrame;
using corvane_test::TriveMsg;
using ntrip_test::RecordingStream;
using ntrip_test::StandInCaster;
using ntrip_test::Str2StrCaster;
using ntrip_test::waitUntil;

namespace {

constexpr uint32_t kFirstEpoch = 100;  // s of week
constexpr uint32_t kInterval = 5;      // s between epochs

// The application's adapter: every block written to it goes to the parser.
class RtcmAdapter final : public StreamStub {
  public:
    explicit RtcmAdapter(NanoRTCM3& parser) : m_parser(parser) {}
    int possible() override { return 1; }
    int64_t write(const char* data, size_t n) override {
        m_parser.process(reinterpret_cast<const uint8_t*>(data), n);
        return static_cast<int64_t>(n);
    }

  private:
    NanoRTCM3& m_parser;
};

struct Epoch {
    uint32_t epoch;  // s of week
    uint32_t id;     // subtypes received
    int status;
    bool operator==(const Epoch& o) const { return epoch == o.epoch && id == o.id && status == o.status; }
};

std::ostream& operator<<(std::ostream& os, const Epoch& e) {
    return os << "{" << e.epoch << ", 0x" << std::hex << e.id << std::dec << ", " << e.status << "}";
}

// The frames of epochs first .. last (counted from 0), every subtype 0 to 8.
std::string epochs(int first, int last) {
    std::string bytes;
    for (int k = first; k <= last; ++k) {
        for (int subtype = 0; subtype <= 8; ++subtype) {
            const auto frame = triveFrame(TriveMsg{4055, subtype, kFirstEpoch + kInterval * k, kInterval, 3});
            bytes.append(frame.begin(), frame.end());
        }
    }
    return bytes;
}

// A chunked body of the bytes, cut into chunks of 1, 7, 100 and 333 bytes in turn (frames straddle
// chunks and chunks straddle segments).
std::string chunked(const std::string& bytes) {
    static constexpr size_t kSizes[] = {1, 7, 100, 333};
    std::string body;
    size_t at = 0;
    for (int i = 0; at < bytes.size(); ++i) {
        const size_t n = std::min(kSizes[i % 4], bytes.size() - at);
        char size[16];
        std::snprintf(size, sizeof size, "%zx", n);
        body += std::string(size) + "\r\n" + bytes.substr(at, n) + "\r\n";
        at += n;
    }
    return body;
}

// Parser, adapter and client, the complete epochs collected on the client thread.
struct Road {
    std::mutex mutex;
    std::vector<Epoch> reports;
    std::unique_ptr<NanoRTCM3> parser = std::make_unique<NanoRTCM3>();
    RtcmAdapter adapter{*parser};
    NanoNTRIP client;

    Road(uint16_t port, int mode) {
        parser->setCallback([this](int type, int id, void* data, void* extra, void*) {
            if (type == 4055 || type == 4060) {
                std::lock_guard<std::mutex> lock(mutex);
                reports.push_back(Epoch{static_cast<const _trive_data*>(data)->epoch,
                                        static_cast<uint32_t>(id), *static_cast<int*>(extra)});
            }
            return true;
        });
        NanoNTRIP::_ntrip_param p;
        p.server = "127.0.0.1";
        p.port = port;
        p.mountpoint = "TRIVE";
        p.username = "user";
        p.password = "pass";
        p.mode = mode;
        client.setParameters(p);
        NanoNTRIP::_ntrip_timing t;
        t.receiveWaitMs = 50;
        t.emptyPollPauseMs = 5;
        t.reconnectPauseMs = 10;
        client.setTiming(t);
        client.m_output = &adapter;
    }
    ~Road() { client.stop(); }  // before the parser goes
    std::vector<Epoch> epochs() {
        std::lock_guard<std::mutex> lock(mutex);
        return reports;
    }
};

std::vector<Epoch> complete(int first, int last) {
    std::vector<Epoch> v;
    for (int k = first; k <= last; ++k)
        v.push_back(Epoch{kFirstEpoch + kInterval * k, 0x1FF, TRIVE_EPOCH_COMPLETE});
    return v;
}

}  // namespace

TEST(NtripToRtcm3, TriveEpochsAcrossAForcedReconnect) {
    // The first connection breaks off inside the first frame of epoch 5; epochs 5 and 6 go out while
    // no client is connected; the second connection carries epochs 7 to 11.
    const std::string first = epochs(0, 4);
    const std::string cut = epochs(5, 5).substr(0, 20);
    const std::string header =
        "HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\nTransfer-Encoding: chunked\r\n\r\n";
    StandInCaster caster({
        {StandInCaster::send(header + chunked(first) + "40\r\n" + cut), StandInCaster::close()},
        {StandInCaster::send(header + chunked(epochs(7, 11)))},
    });
    Road road(caster.port(), NanoNTRIP::PM_AUTO);
    std::vector<Epoch> expected = complete(0, 4);
    const std::vector<Epoch> later = complete(7, 11);
    expected.insert(expected.end(), later.begin(), later.end());
    const auto out = capture([&] {
        road.client.start(false);
        const bool ok = waitUntil([&] { return road.epochs().size() >= expected.size(); });
        road.client.stop();
        return ok;
    });
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(road.epochs(), expected);
    EXPECT_EQ(caster.connections(), 2);
    EXPECT_EQ(road.parser->crcErrors(), 1u);  // the frame cut off by the break
}

TEST(NtripToRtcm3, TriveEpochsThroughARealCaster) {
    // str2str answers in NTRIP 1; sync bytes before the frames are junk the parser skips.
    Str2StrCaster caster("TRIVE");
    ASSERT_TRUE(caster.ready()) << "str2str (Debian rtklib) did not start";
    Road road(caster.port(), NanoNTRIP::PM_AUTO);
    RecordingStream raw;
    road.client.m_rawLog = &raw;
    const std::vector<Epoch> expected = complete(0, 9);
    const auto out = capture([&] {
        road.client.start(false);
        bool ok = waitUntil([&] { return !raw.bytes().empty(); });
        caster.feed(epochs(0, 9));
        ok = ok && waitUntil([&] { return road.epochs().size() >= expected.size(); }, 30000);
        road.client.stop();
        return ok;
    });
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(road.epochs(), expected);
    EXPECT_EQ(road.parser->crcErrors(), 0u);
}
