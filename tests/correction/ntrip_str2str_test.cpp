// NTRIP client against a real caster: RTKLIB's str2str serving a recording on 127.0.0.1
// (str2str -out ntripc://user:pass@:PORT/MOUNT), fed paced through its standard input.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>

#include "correction/ntrip_client.h"
#include "correction/ntrip_str2str_caster.h"
#include "correction/ntrip_test_support.h"
#include "engine/captured_output.h"

using corvane_test::capture;
using corvane_test::contains;
using ntrip_test::RecordingStream;
using ntrip_test::Str2StrCaster;
using ntrip_test::waitUntil;

namespace {

// The caster is started with this mountpoint and the client asks for the same one.
const char kMount[] = "TRIVE";

// A file that cannot be opened adds a non-fatal failure and yields an empty string; the caller's
// size assertion then ends the test. Binary mode keeps each byte as stored.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "missing recording " << path;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The client holds plain pointers to the two streams, and its callback captures this. The members
// it uses are therefore declared before it: destruction runs in reverse order, so the client goes
// first.
struct Str2StrClient {
    RecordingStream output;
    RecordingStream raw;
    // Stays -1 until the first status callback; atomic because the test polls it while the client
    // runs.
    std::atomic<int> lastCode{-1};
    NanoNTRIP client;

    Str2StrClient(int mode, uint16_t port, const std::string& password) {
        NanoNTRIP::_ntrip_param p;
        p.server = "127.0.0.1";
        p.port = port;
        p.mountpoint = kMount;
        p.username = "user";
        p.password = password;
        p.mode = mode;
        client.setParameters(p);
        NanoNTRIP::_ntrip_timing t;
        // Short waits keep a fallback or reconnect well inside the ten-second default limit of
        // waitUntil.
        t.receiveWaitMs = 200;
        t.emptyPollPauseMs = 5;
        t.reconnectPauseMs = 20;
        client.setTiming(t);
        client.m_output = &output;
        client.m_rawLog = &raw;
        client.m_statusCallback = [this](int code) { lastCode = code; };
    }
};

}  // namespace

TEST(NtripStr2Str, StreamArrivesByteForByte) {
    const std::string recording = readFile(std::string(CORVANE_SHARED_DATA) + "/rtcm3/rtklib_testglo.rtcm3");
    ASSERT_GT(recording.size(), 50000u);
    for (int mode : {NanoNTRIP::PM_AUTO, NanoNTRIP::PM_NTRIP1}) {
        Str2StrCaster caster(kMount);
        ASSERT_TRUE(caster.ready()) << "str2str (Debian rtklib) did not start";
        Str2StrClient c(mode, caster.port(), "pass");
        const auto out = capture([&] {
            c.client.start(false);
            // Feeding before the client is served could lose the start of the recording, which the
            // byte comparison below would report.
            bool ok = waitUntil([&] { return !c.output.bytes().empty(); });  // served: sync bytes arrive
            caster.feed(recording);
            ok = ok && waitUntil([&] { return caster.fed(); }, 30000);
            ok = ok && waitUntil([&] { return c.output.bytes().size() >= recording.size(); });
            c.client.stop();
            return ok;
        });
        EXPECT_TRUE(out.ok) << "mode " << mode;
        const std::string got = c.output.bytes();
        // The feeder's 'S' bytes come first. Skipping them works because the recording does not
        // itself begin with 'S'.
        const size_t sync = got.find_first_not_of('S');
        ASSERT_NE(sync, std::string::npos) << "mode " << mode;
        // Compared as a bool, so a mismatch prints byte counts instead of tens of kilobytes of
        // binary data.
        EXPECT_TRUE(got.substr(sync) == recording)
            << "mode " << mode << ": " << got.size() - sync << " of " << recording.size() << " bytes";
        // The raw log must hold the same bytes as the output, leading sync bytes included.
        EXPECT_EQ(c.raw.bytes(), got);
        // A base station's stream carries no corrections: once a receive wait passed without them, the
        // stop says so, with the messages the recording holds (counted by a plain scan in Python:
        // 429 frames, 1004 x186, 1012 x186, 1005 x19, 1019 x19, 1020 x19).
        std::string err = out.err;
        const std::string frameless =
            "NanoNTRIP::the caster answered, then sent 429 valid RTCM 3 frames "
            "(1004 x186, 1012 x186, 1005 x19, 1019 x19, 1020 x19) but no corrections in ";
        const size_t at = err.find(frameless);
        // The line may or may not appear, depending on timing, and its tail varies, so it is cut
        // through its newline. With at = 10 and the newline at 200, 191 characters go.
        if (at != std::string::npos) err.erase(at, err.find('\n', at) + 1 - at);
        if (mode == NanoNTRIP::PM_AUTO) {
            EXPECT_EQ(err,
                      "NanoNTRIP::NTRIP version 2 HTTP connection failed, falling back to NTRIP1 mode\n");
        } else {
            EXPECT_EQ(err, "");
        }
    }
}

TEST(NtripStr2Str, RefusalsOfARealCaster) {
    struct Case {
        const char* name;
        int mode;
        const char* password;
        int code;
        std::string err;
    };
    // The wrong password is reported as the first error line, with no fallback message before it,
    // although the mode is PM_AUTO.
    const Case cases[] = {
        {"NTRIP 2 only", NanoNTRIP::PM_HTTP, "pass", NanoNTRIP::NR_FATAL,
         "NanoNTRIP::NTRIP version 2 HTTP connection failed\n"},
        {"wrong password", NanoNTRIP::PM_AUTO, "wrong", NanoNTRIP::NR_ERROR,
         "NanoNTRIP::could not get the requested data: HTTP/1.0 401 Unauthorized\n"},
    };
    for (const Case& c : cases) {
        Str2StrCaster caster(kMount);
        ASSERT_TRUE(caster.ready()) << "str2str (Debian rtklib) did not start";
        Str2StrClient client(c.mode, caster.port(), c.password);
        const auto out = capture([&] {
            client.client.start(false);
            // Waits for the one expected code, so other codes reported earlier do not end the
            // wait.
            const bool ok = waitUntil([&] { return client.lastCode.load() == c.code; });
            client.client.stop();
            return ok;
        });
        EXPECT_TRUE(out.ok) << c.name;
        // The code must still be in the state word after stop().
        EXPECT_EQ(client.client.m_state.load(), c.code) << c.name;
        // Compares the beginning alone, so text printed later does not fail the case.
        EXPECT_EQ(out.err.substr(0, c.err.size()), c.err) << c.name;
        EXPECT_EQ(client.output.bytes(), "") << c.name;
    }
}
