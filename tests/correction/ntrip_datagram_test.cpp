// NTRIP client over RTSP/RTP and over NTRIP 2 UDP against stand-in casters on 127.0.0.1: the
// requests byte for byte, the reply rules, the data-loop rules of the RTP packets, keep-alives on
// an injected clock, the end of a session, and the RTP header against Python's struct layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "correction/ntrip_client.h"
#include "correction/ntrip_datagram_casters.h"
#include "correction/ntrip_stand_in_caster.h"
#include "correction/ntrip_test_support.h"
#include "engine/captured_output.h"
#include "platform/clock.h"

using corvane_test::capture;
using corvane_test::contains;
using ntrip_test::kFrameA;
using ntrip_test::kFrameB;
using ntrip_test::RecordingStream;
using ntrip_test::rtp;
using ntrip_test::rtpFields;
using ntrip_test::RtspCaster;
using ntrip_test::UdpCaster;
using ntrip_test::waitUntil;

namespace {

// Part of the expected text in both the SETUP and the GET comparison, so a changed agent line in
// the client has to be changed here as well.
const std::string kAgent = "User-Agent: NTRIP OrvaClient/$Revision: 1.0 $\r\n";
const std::string kTail = "\x01\x02\x03";  // the rest of a frame: not a frame start
// 400 bytes that match no other test payload, so the UDP session test also covers a packet much
// longer than the short frames.
const std::string kBig(400, '\x55');
// The same number stands as text in the Session headers of the replies and in rtspRequest(). The
// data packets carry it as SSRC, so all of these must change together.
constexpr uint32_t kSession = 12345;

// A client of the datagram modes with short waits, its outputs and status codes recorded.
struct Client {
    RecordingStream output;
    // Guards codes: the status callback appends while the test's thread polls through reported()
    // and reports().
    std::mutex mutex;
    std::vector<int> codes;
    NanoNTRIP client;  // last, so that its thread ends before the rest goes

    // Builds a client that is ready but not started, so a test can still replace its timing,
    // parameters or data callback before start(). The username and password set here are what the
    // Basic credentials in the expected requests encode; changing them breaks those comparisons.
    Client(int mode, uint16_t port, platform::Clock& clock, const std::string& mountpoint = "TRIVE",
           bool initudp = false)
        : client(clock) {
        NanoNTRIP::_ntrip_param p;
        p.server = "127.0.0.1";
        p.port = port;
        p.mountpoint = mountpoint;
        p.username = "user";
        p.password = "pass";
        p.mode = mode;
        // A free port for each client, so that clients do not collide on a fixed one. Tests that
        // need the number read it back with parameters().udpport, as the SETUP request has to name
        // it.
        p.udpport = ntrip_test::freeUdpPort();
        p.initudp = initudp;
        client.setParameters(p);
        // Tests with other waits call setTiming() again with a fresh struct. The values set here
        // do not carry over to it, so such a test must name each wait it relies on.
        NanoNTRIP::_ntrip_timing t;
        t.receiveWaitMs = 300;
        t.reconnectPauseMs = 10;
        t.connectTimeoutMs = 2000;
        t.datagramWaitMs = 10;
        client.setTiming(t);
        client.m_output = &output;
        client.m_statusCallback = [this](int code) {
            std::lock_guard<std::mutex> lock(mutex);
            codes.push_back(code);
        };
    }
    // Looks for the code at any position, for tests where other codes may come before or after it.
    // Tests that care about the order index into reports() instead.
    bool reported(int code) {
        std::lock_guard<std::mutex> lock(mutex);
        return std::find(codes.begin(), codes.end(), code) != codes.end();
    }
    // Returns a copy made under the lock, so the caller can index and compare it while the client
    // goes on reporting.
    std::vector<int> reports() {
        std::lock_guard<std::mutex> lock(mutex);
        return codes;
    }
};

// The transport text follows straight after "client_port=1;", and session is a whole header line
// rather than a bare number. A case can thus leave the Session header out, or add another line
// after it as in "Session: 77\r\nX: y".
std::string setupReply(const std::string& transport, const std::string& session) {
    return "RTSP/1.0 200 OK\r\nCSeq: 1\r\nTransport: RTP/GNSS;unicast;client_port=1;" + transport + "\r\n" +
           session + "\r\n\r\n";
}

// Answers SETUP with the given reply, every other request with a success carrying its CSeq.
RtspCaster::Reply rtspReplies(std::string setup, std::string play = "") {
    // Both texts are captured by value because the returned function outlives this call; the
    // caster runs it later for the requests it receives.
    return [setup, play](const std::string& request) -> std::string {
        if (request.rfind("SETUP ", 0) == 0) return setup;
        // An empty play text means that PLAY gets the general success below, which is what tests
        // that do not care about PLAY rely on.
        if (request.rfind("PLAY ", 0) == 0 && !play.empty()) return play;
        // An empty string stands for no answer. The silent caster case uses the same convention,
        // with an empty SETUP reply.
        if (request.rfind("TEARDOWN ", 0) == 0) return "";
        // The number starts six characters after the position found and runs up to the next
        // carriage return. For "CSeq: 2\r\n" the return is at position at + 7, so the length is 7
        // - 6 = 1 and the reply carries "2".
        const size_t at = request.find("CSeq: ");
        return "RTSP/1.0 200 OK\r\nCSeq: " + request.substr(at + 6, request.find('\r', at) - at - 6) +
               "\r\n\r\n";
    };
}

// The requests after SETUP share this form and differ in method and CSeq alone. Unlike SETUP they
// carry the session number and no agent or credentials.
std::string rtspRequest(const std::string& method, int cseq) {
    return method + " rtsp://127.0.0.1/TRIVE RTSP/1.0\r\nCSeq: " + std::to_string(cseq) +
           "\r\nSession: 12345\r\n\r\n";
}

}  // namespace

// One whole session: SETUP, the initial UDP packet, PLAY, data with some packets to refuse, a
// keep-alive, more data and TEARDOWN. The clock moves once, by 16 s, so the keep-alive, the repeat
// counts and the data rate all follow from that single step.
TEST(NtripRtp, SessionFromSetupToTeardown) {
    platform::ManualClock clock(1000000);
    std::atomic<uint16_t> rtpPort{0};  // the caster's RTP port, named in its SETUP reply
    // The port is known only once the caster exists, but the reply has to name it. The function
    // therefore reads rtpPort when a request arrives, and the port must be stored before the
    // client starts.
    RtspCaster live([&](const std::string& request) {
        return rtspReplies(setupReply("server_port=" + std::to_string(rtpPort.load()) + ";",
                                      "session: 12345;timeout=60"))(request);
    });
    rtpPort = live.udpPort();
    RtspCaster& caster = live;
    // The last argument turns on the initial UDP packet, which the checks on the caster's
    // datagrams below look for.
    Client c(NanoNTRIP::PM_RTP, live.port(), clock, "TRIVE", true);
    const uint16_t udpport = c.client.parameters().udpport;
    const auto out = capture([&] {
        c.client.start(false);
        // Data goes out only after the caster has seen PLAY, so the client already knows the
        // session number it compares the packets with. Later waits are joined with "ok &&", so
        // after one failure the rest are skipped instead of each running to its limit.
        bool ok = waitUntil([&] { return live.requests().size() == 2; });  // SETUP, PLAY
        const uint32_t ts = 4000;
        caster.send(rtp(96, 100, ts, kSession, kFrameA));            // first packet: handed on
        caster.send(rtp(96, 101, ts + 100, kSession, kTail));        // not a frame start: fragmented
        caster.send(rtp(96, 101, ts + 100, kSession, kFrameB));      // repeated sequence: dropped quietly
        // This and the next three packets are refused. They give two error lines of each kind: the
        // first of a kind is printed at once, the second only counted, because the clock stands
        // still between them.
        caster.send(rtp(96, 102, ts + 50, kSession, kFrameB));       // earlier timestamp: reported
        caster.send(rtp(96, 103, ts + 200, kSession + 1, kFrameB));  // another session: reported
        caster.send(rtp(97, 104, ts + 200, kSession, kFrameB));      // wrong payload type
        caster.send(rtp(96, 104, ts + 300, kSession, ""));           // header only
        // Sequence 105 follows 101 as the last packet handed on. The gap is accepted, so lost
        // packets do not hold up the stream.
        caster.send(rtp(96, 105, ts + 400, kSession, kFrameB));
        ok = ok && waitUntil([&] { return c.output.bytes() == kFrameA + kTail + kFrameB; });
        clock.advance(16000);  // a keep-alive is due
        ok = ok && waitUntil([&] { return live.requests().size() == 3; });
        caster.send(rtp(96, 106, ts + 500, kSession, kFrameA));  // the session goes on after its reply
        ok = ok && waitUntil([&] { return c.output.bytes() == kFrameA + kTail + kFrameB + kFrameA; });
        c.client.stop();
        // stop() may return before the caster has read the last request, so its arrival is waited
        // for as well.
        return ok && waitUntil([&] { return live.requests().size() == 4; });  // TEARDOWN
    });
    ASSERT_TRUE(out.ok);
    const std::vector<std::string> requests = live.requests();
    ASSERT_EQ(requests.size(), 4U);
    // CSeq counts up over the whole session, from 1 here to 4 in TEARDOWN. The client_port is the
    // port the client was given in its parameters.
    EXPECT_EQ(requests[0],
              "SETUP rtsp://127.0.0.1/TRIVE RTSP/1.0\r\nCSeq: 1\r\nNtrip-Version: Ntrip/2.0\r\n"
              "Ntrip-Component: Ntripclient\r\n" +
                  kAgent + "Transport: RTP/GNSS;unicast;client_port=" + std::to_string(udpport) +
                  "\r\nAuthorization: Basic dXNlcjpwYXNz\r\n\r\n");
    EXPECT_EQ(requests[1], rtspRequest("PLAY", 2));
    EXPECT_EQ(requests[2], rtspRequest("GET_PARAMETER", 3));
    EXPECT_EQ(requests[3], rtspRequest("TEARDOWN", 4));
    // The initial packet went to the port of the reply before PLAY: type 96, sequence 0, timestamp
    // 0, the session as SSRC.
    ASSERT_EQ(caster.datagrams().size(), 1U);
    EXPECT_EQ(caster.datagrams()[0], rtp(96, 0, 0, kSession));
    EXPECT_EQ(out.out.find("NTRIP::Sending initial UDP packet\n") != std::string::npos, true);
    // Each kind of refused packet once a second of the clock; the count of the others said once their
    // second has passed.
    EXPECT_EQ(out.err,
              "Illegal UDP data received\nIllegal UDP header\n"
              "Illegal UDP data received ... repeated 1 times in 16.0 s, not shown\n"
              "Illegal UDP header ... repeated 1 times in 16.0 s, not shown\n");
    const std::vector<std::string> blocks = c.output.blocks();
    // Four packets were handed on and four blocks came out: payloads are neither joined nor held
    // back until a frame is complete. The three-byte tail therefore stands alone as the second
    // block.
    ASSERT_EQ(blocks.size(), 4U);
    EXPECT_EQ(blocks[1], kTail);
    // The bytes are counted in this mode too: 31 bytes in 16 s of the clock.
    EXPECT_EQ(c.client.datarate(false), (kFrameA.size() * 2 + kTail.size() + kFrameB.size()) / 16);
}

// Twelve packets carry both counters over their upper end, at different places. The sequence runs
// from 65530 to 65535 in six packets and is 0 in the seventh. The timestamp grows by 0x40 from
// 0xFFFFFF00 and is 0 in the fifth, since four steps make 0x100.
TEST(NtripRtp, SequenceAndTimestampWrapLoseNothing) {
    platform::ManualClock clock;
    RtspCaster live(rtspReplies(setupReply("server_port=6000;", "Session: 12345")));
    RtspCaster& caster = live;
    Client c(NanoNTRIP::PM_RTP, live.port(), clock);
    std::string expected;
    const auto out = capture([&] {
        c.client.start(false);
        bool ok = waitUntil([&] { return live.requests().size() == 2; });
        uint16_t sequence = 65530;
        uint32_t timestamp = 0xFFFFFF00U;
        for (int i = 0; i < 12; ++i) {
            // The added last byte makes each payload different, so a lost, doubled or swapped
            // packet shows up when the bytes are compared.
            const std::string payload = kFrameB + static_cast<char>(i);
            caster.send(rtp(96, sequence++, timestamp, kSession, payload));
            timestamp += 0x40;
            expected += payload;
        }
        ok = ok && waitUntil([&] { return c.output.bytes() == expected; });
        c.client.stop();
        return ok;
    });
    EXPECT_TRUE(out.ok);
    // A timestamp that goes back is reported as an error, so the empty output shows that the step
    // from 0xFFFFFFC0 to 0 was taken as a step forward.
    EXPECT_EQ(out.err, "");
}

// Feeds whole replies to the static parser without a connection. Each row is one reply with the
// result, the error line and, for the accepted one, the port to expect.
TEST(NtripRtp, SetupReplies) {
    struct Case {
        std::string reply;
        int result;
        std::string err;
        int port;
    };
    // The upper-case SERVER_PORT in the first row is accepted, so the name is matched without
    // regard to case. Refused are a port followed by "-", an empty one, one above 65535, and one
    // cut off by the end of the reply. The session number must fit a signed 32-bit integer:
    // 2147483648 is one too many.
    const Case cases[] = {
        {setupReply("SERVER_PORT=6000;", "Session: 77\r\nX: y"), NanoNTRIP::NR_OK, "", 6000},
        {setupReply("mode=play", "Session: 77"), NanoNTRIP::NR_FATAL, "NTRIP::No server port number found\n",
         0},
        {setupReply("server_port=6000-6001", "Session: 77"), NanoNTRIP::NR_FATAL,
         "NTRIP::Could not extract server port\n", 0},
        {setupReply("server_port=;", "Session: 77"), NanoNTRIP::NR_FATAL,
         "NTRIP::Could not extract server port\n", 0},
        {setupReply("server_port=65536;", "Session: 77"), NanoNTRIP::NR_FATAL,
         "NTRIP::Could not extract server port\n", 0},
        {setupReply("server_port=6000;", "X: y"), NanoNTRIP::NR_FATAL, "NTRIP::No session number found\n", 0},
        {setupReply("server_port=6000;", "Session: abc"), NanoNTRIP::NR_FATAL,
         "NTRIP::Could not extract session number\n", 0},
        {setupReply("server_port=6000;", "Session: 2147483648"), NanoNTRIP::NR_FATAL,
         "NTRIP::Could not extract session number\n", 0},
        {"RTSP/1.0 200 OK\r\nTransport: server_port=6000", NanoNTRIP::NR_FATAL,
         "NTRIP::Could not extract server port\n", 0},
    };
    for (const Case& k : cases) {
        int port = 0;
        int session = 0;
        const auto out = capture([&] {
            return NanoNTRIP::parseRTPSetupResponse(k.reply.data(), static_cast<int>(k.reply.size()), port,
                                                    session) == k.result;
        });
        EXPECT_TRUE(out.ok) << k.reply;
        EXPECT_EQ(out.err, k.err) << k.reply;
        // The two outputs are checked on success only, so the port of 0 in the refused rows says
        // nothing about what the parser leaves in them.
        if (k.result == NanoNTRIP::NR_OK) {
            EXPECT_EQ(port, k.port);
            EXPECT_EQ(session, 77);
        }
    }
    // The length matters as well as the status. These 18 bytes pass, while the bare status line
    // with its line end, 17 bytes, is refused. The 404 line is long enough at 24 bytes and fails
    // because of its status.
    EXPECT_TRUE(NanoNTRIP::rtpResponseCheck("RTSP/1.0 200 OK\r\n\r", 18));
    EXPECT_FALSE(NanoNTRIP::rtpResponseCheck("RTSP/1.0 200 OK\r\n", 17));
    EXPECT_FALSE(NanoNTRIP::rtpResponseCheck("RTSP/1.0 404 Not Found\r\n", 24));
}

// Covers the ways a session can fail before any data flows, with the first status code, the
// beginning of the error output and the requests the caster must have seen.
TEST(NtripRtp, RefusalsAndSilence) {
    struct Case {
        const char* name;
        RtspCaster::Reply reply;
        int result;
        std::string err;
        std::vector<std::string> requests;  // beginnings of the requests the caster saw
    };
    const std::string ok = setupReply("server_port=6000;", "Session: 12345");
    // After a refused SETUP there is no session to end, so SETUP is the one request required.
    // After a refused PLAY the session already exists at the caster, so the client must still send
    // TEARDOWN, with CSeq 3 after SETUP and PLAY.
    const Case cases[] = {
        {"refused SETUP",
         rtspReplies("RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\n\r\n"),
         NanoNTRIP::NR_ERROR,
         "RTSP/1.0 401 Unauthorized\nNTRIP::Could not setup initial control connection\n",
         {"SETUP "}},
        {"silent caster", rtspReplies(""), NanoNTRIP::NR_RX_TIMEOUT, "recv error\n", {"SETUP "}},
        {"refused PLAY",
         rtspReplies(ok, "RTSP/1.0 454 Session Not Found\r\nCSeq: 2\r\n\r\n"),
         NanoNTRIP::NR_ERROR,
         "Could not start data stream\n",
         {"SETUP ", "PLAY ", rtspRequest("TEARDOWN", 3)}},
    };
    for (const Case& k : cases) {
        RtspCaster live(k.reply);
        // A real clock and a long pause, so that no second connection comes; stop() ends the pause.
        Client c(NanoNTRIP::PM_RTP, live.port(), platform::realClock());
        NanoNTRIP::_ntrip_timing t;
        // Real milliseconds in this test: the silent caster costs about this long before
        // NR_RX_TIMEOUT is reported.
        t.receiveWaitMs = 300;
        t.reconnectPauseMs = 60000;
        t.datagramWaitMs = 10;
        c.client.setTiming(t);
        const auto out = capture([&] {
            c.client.start(false);
            bool seen = waitUntil([&] { return !c.reports().empty(); });
            // The status code can arrive before the last request has been read by the caster, so
            // both are waited for before stop().
            seen = seen && waitUntil([&] { return live.requests().size() >= k.requests.size(); });
            c.client.stop();
            return seen;
        });
        ASSERT_TRUE(out.ok) << k.name;
        EXPECT_EQ(c.reports()[0], k.result) << k.name;
        // Compared up to the expected length only; what the client prints after it, for instance
        // while stopping, is left open.
        EXPECT_EQ(out.err.substr(0, k.err.size()), k.err) << k.name;
        const std::vector<std::string> seen = live.requests();
        ASSERT_GE(seen.size(), k.requests.size()) << k.name;
        // Each entry is compared as a beginning. "SETUP " therefore checks the method alone, while
        // the TEARDOWN entry holds the complete request and checks its CSeq and session too.
        for (size_t i = 0; i < k.requests.size(); ++i)
            EXPECT_EQ(seen[i].rfind(k.requests[i], 0), 0U) << k.name;
    }
}

// The refusal has to come from the client itself, before any network use: NR_FATAL is reported
// while the caster has counted no connection.
TEST(NtripRtp, SourceTableMountpointIsRefusedWithoutConnecting) {
    platform::ManualClock clock;
    RtspCaster live(rtspReplies(""));
    Client c(NanoNTRIP::PM_RTP, live.port(), clock, "%list");
    const auto out = capture([&] {
        c.client.start(false);
        const bool seen = waitUntil([&] { return c.reported(NanoNTRIP::NR_FATAL); });
        c.client.stop();
        return seen;
    });
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(live.connections(), 0);
    EXPECT_EQ(c.client.sourceTable().size(), 0U);
}

namespace {

// The text that follows the 12-byte RTP header in the client's first datagram. Tests cut the
// header off with substr(12) before comparing.
std::string udpRequest(const std::string& mountpoint) {
    return "GET /" + mountpoint + " HTTP/1.1\r\nHost: 127.0.0.1\r\nNtrip-Version: Ntrip/2.0\r\n" + kAgent +
           "Connection: close\r\nAuthorization: Basic dXNlcjpwYXNz\r\n\r\n";
}

// Answers a request with one type 97 datagram per text, numbered from 500 upwards. The SSRC is
// either kSession, as if the caster had assigned a session, or the one the client chose, taken
// from its request. An empty list sends nothing.
UdpCaster::Reply udpReply(std::vector<std::string> texts, bool withSession) {
    return [texts, withSession](const std::string& request) {
        const ntrip_test::RtpFields f = rtpFields(request);
        std::vector<std::string> out;
        uint16_t sequence = 500;
        for (const std::string& t : texts)
            out.push_back(rtp(97, sequence++, 9000, withSession ? kSession : f.ssrc, t));
        return out;
    };
}

}  // namespace

// A UDP session that the caster ends. The clock goes forward by 16, 20 and 3 s, so the client's
// packets fall at 16, 36 and 39 s after the request, and their timestamps can be worked out
// exactly.
TEST(NtripUdp, SessionWithKeepAliveUntilTheCasterEndsIt) {
    platform::ManualClock clock(5000000);
    UdpCaster caster(
        udpReply({"HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\nSession: 12345\r\n\r\n"}, true));
    Client c(NanoNTRIP::PM_UDP, caster.port(), clock);
    NanoNTRIP::_ntrip_timing t;
    t.receiveWaitMs = 600000;  // the clock jumps below are no silence of the caster
    t.reconnectPauseMs = 10;
    t.connectTimeoutMs = 2000;
    t.datagramWaitMs = 10;
    c.client.setTiming(t);
    const auto out = capture([&] {
        c.client.start(false);
        // The reply must be out before the data, since the client takes the session number from it
        // and compares the SSRC of later packets with that number.
        bool ok = waitUntil([&] { return caster.answered() == 1; });
        const uint32_t ts = 70000;
        caster.send(rtp(96, 7, ts, kSession, kFrameA));
        caster.send(rtp(96, 8, ts + 10, kSession + 1, kFrameB));                 // another session
        // The first byte 0x90 is 1001 0000 in binary, where the client's own packets have 0x80:
        // the extension bit is set. The length 4 is needed because the literal contains a zero
        // byte, at which a plain C string would end. With the eight zeros it makes a bare 12-byte
        // header.
        caster.send(std::string("\x90\x60\x00\x09", 4) + std::string(8, '\0'));  // not version 2
        caster.send(rtp(99, 9, ts + 20, kSession, kFrameB));                     // unknown type
        caster.send(rtp(96, 7, ts + 20, kSession, kFrameB));                     // not newer: passed over
        // Sequence 9 is newer than 7, the last one handed on. The refused packet that also had
        // number 9 did not use the number up.
        caster.send(rtp(96, 9, ts + 30, kSession, kBig));
        ok = ok && waitUntil([&] { return c.output.bytes() == kFrameA + kBig; });
        clock.advance(16000);
        // Each advance waits for its keep-alive before the clock moves again. Otherwise the client
        // might see a single jump of 36 s and send one packet instead of two.
        ok = ok && waitUntil([&] { return caster.datagrams().size() == 2; });
        clock.advance(20000);
        ok = ok && waitUntil([&] { return caster.datagrams().size() == 3; });
        clock.advance(3000);
        // Type 98 from the caster ends the session. The client reports NR_ERROR and answers with
        // an end packet of its own, the fourth datagram.
        caster.send(rtp(98, 10, ts + 40, kSession));
        ok = ok && waitUntil([&] { return c.reported(NanoNTRIP::NR_ERROR); });
        c.client.stop();
        return ok;
    });
    ASSERT_TRUE(out.ok);
    EXPECT_TRUE(waitUntil([&] { return caster.datagrams().size() >= 4; }));
    const std::vector<std::string> d = caster.datagrams();
    // At least four, not exactly: with a reconnect pause of only 10 ms the client may already have
    // sent a new request before it was stopped.
    ASSERT_GE(d.size(), 4U);
    const ntrip_test::RtpFields request = rtpFields(d[0]);
    EXPECT_EQ(request.first, 0x80);
    EXPECT_EQ(request.payloadType, 97);
    EXPECT_EQ(d[0].substr(12), udpRequest("TRIVE"));
    // Keep-alives: type 96, the next sequence numbers, the timestamp 8000 ahead per second, the
    // caster's session; then the end packet with the 3 s since the last keep-alive.
    const uint16_t seq = request.sequence;
    const uint32_t ts = request.timestamp;
    // The client's first sequence number is read from its request, not assumed, so the sum is cut
    // back to 16 bits in case it passes 65535. The timestamp sum wraps by itself in 32 bits; 16 s
    // add 128000.
    EXPECT_EQ(d[1], rtp(96, static_cast<uint16_t>(seq + 1), ts + 16 * 8000, kSession));
    EXPECT_EQ(d[2], rtp(96, static_cast<uint16_t>(seq + 2), ts + 36 * 8000, kSession));
    EXPECT_EQ(d[3], rtp(98, static_cast<uint16_t>(seq + 3), ts + 39 * 8000, kSession));
    // The second refused header in the same second of the clock is counted, and its count said once
    // the clock has moved on (by a later turn of the loop or at the session's end).
    const std::string reports = "NTRIP::Illegal UDP data received\nNTRIP::Illergal UDP header\n";
    // Three packets were refused, but two lines come at once: one for the foreign session and one
    // for the first bad header. The repeated sequence number leaves no line.
    EXPECT_EQ(out.err.substr(0, reports.size()), reports);
    EXPECT_TRUE(
        std::regex_search(out.err, std::regex("^NTRIP::Illergal UDP header \\.\\.\\. repeated 1 times "
                                              "in (16|36|39)\\.0 s, not shown$",
                                              std::regex::multiline)))
        << out.err;
    EXPECT_NE(out.err.find("NTRIP::Connection closed\n"), std::string::npos) << out.err;
    EXPECT_EQ(c.reports()[0], NanoNTRIP::NR_ERROR);
    // The 400 bytes of kBig and the short frame over 39 s give 10 in whole-number division.
    EXPECT_EQ(c.client.datarate(false), (kFrameA.size() + kBig.size()) / 39);  // bytes are counted
}

// With no Session header in the reply, the client keeps the SSRC it chose for its request, and
// data packets must carry that one. The reply also shows that a status line with HTTP/1.0 is
// accepted.
TEST(NtripUdp, WithoutSessionTheClientsOwnSsrcCarriesTheData) {
    platform::ManualClock clock;
    UdpCaster caster(udpReply({"HTTP/1.0 200 OK\r\nContent-Type: gnss/data\r\n\r\n"}, false));
    Client c(NanoNTRIP::PM_UDP, caster.port(), clock);
    const auto out = capture([&] {
        c.client.start(false);
        bool ok = waitUntil([&] { return caster.answered() == 1; });
        // The client picks this number itself, so the test has to read it from the request before
        // it can send data that will be accepted.
        const uint32_t own = rtpFields(caster.datagrams()[0]).ssrc;
        caster.send(rtp(96, 1, 10, own, kFrameA));
        caster.send(rtp(96, 2, 20, own, kFrameB));
        ok = ok && waitUntil([&] { return c.output.bytes() == kFrameA + kFrameB; });
        c.client.stop();
        return ok;
    });
    EXPECT_TRUE(out.ok);
    // Data with an unexpected SSRC would be reported here, so the empty output confirms that the
    // client's own number was accepted.
    EXPECT_EQ(out.err, "");
    // The stop sends the end packet.
    EXPECT_TRUE(waitUntil([&] { return caster.datagrams().size() == 2; }));
    const std::vector<std::string> d = caster.datagrams();
    // Exactly two, the request and the end packet: the clock never moves in this test, so no
    // keep-alive falls due.
    ASSERT_EQ(d.size(), 2U);
    EXPECT_EQ(rtpFields(d[1]).payloadType, 98);
}

// First the static parser on single datagrams, then one refusal through a running client to see
// that the end packet follows it.
TEST(NtripUdp, Replies) {
    struct Case {
        std::string reply;
        int result;
        std::string err;
        std::string out;
    };
    // A success status alone is not enough: the second row has no headers and is refused like a
    // 401. Numbers must be complete, so "12x" and "9x" are fatal rather than read as 12 and 9. The
    // session is unsigned here, and 4294967296 is one more than 32 bits hold. Its message goes to
    // standard output, the others to the error output.
    const Case cases[] = {
        {"HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n", NanoNTRIP::NR_ERROR,
         "NTRIP::Could not get the requested data: \nHTTP/1.1 401 Unauthorized\n", ""},
        {"HTTP/1.1 200 OK\r\n", NanoNTRIP::NR_ERROR,
         "NTRIP::Could not get the requested data: \nHTTP/1.1 200 OK\n", ""},
        {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n", NanoNTRIP::NR_ERROR,
         "No 'Content-Type: gnss/data' or 'Content-Type: gnss/sourcetable' found\n", ""},
        {"HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\nSession: 12x\r\n\r\n", NanoNTRIP::NR_FATAL, "",
         "NTRIP::Could not extract session number\n"},
        {"HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\nSession: 4294967296\r\n\r\n", NanoNTRIP::NR_FATAL, "",
         "NTRIP::Could not extract session number\n"},
        {"HTTP/1.1 200 OK\r\nContent-Type: gnss/sourcetable\r\nContent-Length: 9x\r\n\r\n",
         NanoNTRIP::NR_FATAL, "NTRIP::Could not extract content length\n", ""},
    };
    for (const Case& k : cases) {
        // The parser takes the whole datagram, RTP header included. The sequence, timestamp and
        // SSRC here are arbitrary.
        const std::string datagram = rtp(97, 1, 2, 3, k.reply);
        unsigned session = 0;
        bool table = false;
        long long expected = 0;
        const auto out = capture([&] {
            return NanoNTRIP::parseUDPResponse(datagram.data(), static_cast<int>(datagram.size()), session,
                                               table, expected) == k.result;
        });
        EXPECT_TRUE(out.ok) << k.reply;
        EXPECT_EQ(out.err, k.err) << k.reply;
        EXPECT_EQ(out.out, k.out) << k.reply;
    }
    // A refusal through the whole client: the reason and NR_ERROR, and then the end packet.
    platform::ManualClock clock;
    UdpCaster caster(udpReply({"HTTP/1.1 401 Unauthorized\r\n\r\n"}, false));
    Client c(NanoNTRIP::PM_UDP, caster.port(), clock);
    const auto out = capture([&] {
        c.client.start(false);
        const bool ok = waitUntil([&] { return c.reported(NanoNTRIP::NR_ERROR); });
        c.client.stop();
        return ok;
    });
    EXPECT_TRUE(out.ok);
    const std::string refusal = "NTRIP::Could not get the requested data: \nHTTP/1.1 401 Unauthorized\n";
    // Only the beginning is compared, because a client that connects again before stop() prints
    // the same refusal once more.
    EXPECT_EQ(out.err.substr(0, refusal.size()), refusal);
    EXPECT_TRUE(waitUntil([&] { return caster.datagrams().size() >= 2; }));
    EXPECT_EQ(rtpFields(caster.datagrams().at(1)).payloadType, 98);
}

// The table is cut in the middle of a line. Both pieces reach the data callback as they came, the
// first still with its HTTP header, and the client itself keeps neither text nor records.
TEST(NtripUdp, SourceTableOverTwoDatagramsGoesToTheDataHook) {
    const std::string body =
        "STR;TRIVE;Berlin;RTCM 3.2;1004(1);2;GPS;EUREF;DEU;52.41;13.07;0;0;sNTRIP;none;B;N;5400;\r\n";
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: gnss/sourcetable\r\nContent-Length: " +
                             std::to_string(body.size() + 16) + "\r\n\r\n";
    const std::string first = head + body.substr(0, 40);
    const std::string second = body.substr(40) + "ENDSOURCETABLE\r\n";
    platform::ManualClock clock;
    UdpCaster caster(udpReply({first, second}, true));
    Client c(NanoNTRIP::PM_UDP, caster.port(), clock, "");
    std::mutex mutex;
    std::vector<std::string> texts;
    // Set before the request is made, since this callback is the only place where the test can see
    // the table. Neither flag may be set: table text is not correction data, and it is not marked
    // as fragmented.
    c.client.m_dataCallback = [&](unsigned char* data, int length, bool isData, bool fragmented, void*) {
        EXPECT_FALSE(isData || fragmented);
        std::lock_guard<std::mutex> lock(mutex);
        texts.emplace_back(reinterpret_cast<char*>(data), static_cast<size_t>(length));
    };
    const auto out = capture([&] {
        // Without the client thread the exchange ends after the table; no records come from this mode.
        return c.client.sourceTable().empty();
    });
    EXPECT_TRUE(out.ok);
    EXPECT_TRUE(waitUntil([&] { return caster.datagrams().size() == 2; }));
    const std::vector<std::string> d = caster.datagrams();
    ASSERT_EQ(d.size(), 2U);
    EXPECT_EQ(d[0].substr(12), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nNtrip-Version: Ntrip/2.0\r\n" + kAgent +
                                   "Connection: close\r\nAuthorization: Basic dXNlcjpwYXNz\r\n\r\n");
    EXPECT_EQ(rtpFields(d[1]).payloadType, 98);
    // The replies came with kSession as SSRC, yet the end packet keeps the client's own number, so
    // the header of a reply datagram alone does not set the session.
    EXPECT_EQ(rtpFields(d[1]).ssrc, rtpFields(d[0]).ssrc);  // a table reply names no session
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(texts, (std::vector<std::string>{first, second}));
    EXPECT_EQ(c.client.sourceTableText(), "");
}

// Compares the twelve header bytes with an independent packing of the same values, as hex text.
// The test needs Python 3 at the path used below.
TEST(NtripDatagram, RtpHeaderMatchesPythonStruct) {
    struct Case {
        int sequence;
        int timestamp;
        unsigned ssrc;
        int type;
    };
    // The values lie at and beyond the ends of the fields. Sequence 70000 does not fit 16 bits and
    // must come out as 70000 - 65536 = 4464, and the timestamp -1 as 0xFFFFFFFF.
    const Case cases[] = {{0, 0, 0, 96}, {65535, -1, 0xFFFFFFFFU, 97}, {70000, 123456789, 0x89ABCDEFU, 98}};
    for (const Case& k : cases) {
        unsigned char header[12];
        NanoNTRIP::buildUdpHeader(header, k.sequence, k.timestamp, k.ssrc,
                                  static_cast<unsigned char>(k.type));
        std::string ours;
        // Two hex digits and the closing zero byte that snprintf writes.
        char hex[3];
        for (unsigned char b : header) {
            std::snprintf(hex, sizeof hex, "%02x", b);
            ours += hex;
        }
        // RFC 3550: V=2 P=0 X=0 CC=0 | M=0 PT | sequence | timestamp | SSRC, network byte order.
        const std::string script = "import struct; print(struct.pack('>BBHII', 0x80, " +
                                   std::to_string(k.type) + ", " + std::to_string(k.sequence) + " % 65536, " +
                                   std::to_string(k.timestamp) + " % 2**32, " + std::to_string(k.ssrc) +
                                   ").hex())";
        std::FILE* p = ::popen(("/usr/bin/python3 -c \"" + script + "\"").c_str(), "r");
        ASSERT_NE(p, nullptr);
        char line[64] = {};
        ASSERT_NE(std::fgets(line, sizeof line, p), nullptr);
        ::pclose(p);
        // print() ends its line with a newline and fgets keeps it, so one is added to the 24
        // digits on our side.
        EXPECT_EQ(ours + "\n", line);
    }
}

// A request that is too long must end the client for good: one error line, NR_FATAL as the last
// state and not a single request at either caster.
TEST(NtripDatagram, RequestsThatDoNotFit) {
    struct Case {
        int mode;
        std::string mountpoint;
        std::string username;
        std::string err;
    };
    const std::string longName(1500, 'm');
    // With the colon and the password this makes 1105 bytes, which Base64 turns into 1476
    // characters. The short mountpoint in those rows leaves the credentials as the only part that
    // is too long.
    const std::string longUser(1100, 'u');
    const Case cases[] = {
        {NanoNTRIP::PM_RTP, longName, "user", "Requested data too long\n"},
        {NanoNTRIP::PM_RTP, "TRIVE", longUser, "Username/password data too long\n"},
        {NanoNTRIP::PM_UDP, longName, "user", "Requested data too long\n"},
        {NanoNTRIP::PM_UDP, "TRIVE", longUser, "NTRIP::Username/password data too long\n"},
    };
    for (const Case& k : cases) {
        platform::ManualClock clock;
        // Both casters run in every case although the client uses one of them, so the same two
        // checks at the end serve both modes.
        RtspCaster rtsp(rtspReplies(""));
        UdpCaster udp(udpReply({}, false));
        Client c(k.mode, k.mode == NanoNTRIP::PM_RTP ? rtsp.port() : udp.port(), clock, k.mountpoint);
        // Changes the username alone and keeps the server, port and mode set by the constructor.
        // This must happen before start().
        NanoNTRIP::_ntrip_param p = c.client.parameters();
        p.username = k.username;
        c.client.setParameters(p);
        const auto out = capture([&] {
            c.client.start(false);
            // The client has to stop running by itself. Waiting for this before stop() tells a
            // fatal end from one that stop() brought about.
            const bool ok = waitUntil([&] { return !c.client.running(); });
            c.client.stop();
            return ok;
        });
        EXPECT_TRUE(out.ok) << k.err;
        // Compared in full, so a second attempt that printed the line again would fail the test.
        EXPECT_EQ(out.err, k.err);
        EXPECT_EQ(c.client.m_state.load(), NanoNTRIP::NR_FATAL) << k.err;
        EXPECT_TRUE(udp.datagrams().empty());  // nothing went out
        EXPECT_TRUE(rtsp.requests().empty());
    }
}

// The data comes over UDP, but the session depends on the control connection: silence there is
// harmless, while its closing ends the session even though data has been arriving.
TEST(NtripRtp, ControlConnectionClosedByTheCasterEndsTheSession) {
    platform::ManualClock clock;
    RtspCaster live(rtspReplies(setupReply("server_port=6000;", "Session: 12345")));
    Client c(NanoNTRIP::PM_RTP, live.port(), clock);
    NanoNTRIP::_ntrip_timing t;
    t.receiveWaitMs = 300;
    t.reconnectPauseMs = 60000;  // one session only; stop() ends the pause
    t.datagramWaitMs = 10;
    t.connectTimeoutMs = 2000;
    c.client.setTiming(t);
    const auto out = capture([&] {
        c.client.start(false);
        bool ok = waitUntil([&] { return live.requests().size() == 2; });
        live.send(rtp(96, 1, 1, kSession, kFrameA));
        // The first frame must have been handed on before the clock moves, so that the 250 ms
        // count as a pause after data and stay below the limit of 300.
        ok = ok && waitUntil([&] { return c.output.bytes() == kFrameA; });
        clock.advance(250);  // quiet control connection (below the data time-out): the session goes on
        live.send(rtp(96, 2, 2, kSession, kFrameB));
        ok = ok && waitUntil([&] { return c.output.bytes() == kFrameA + kFrameB; });
        live.hangUp();
        ok = ok && waitUntil([&] { return !c.reports().empty(); });
        c.client.stop();
        return ok;
    });
    EXPECT_TRUE(out.ok);
    // Only the beginning is checked, so further lines that follow the read error do not matter.
    EXPECT_EQ(out.err.rfind("Control connection read error\n", 0), 0U) << out.err;
}

// A caster that sends a data packet of the session and then goes quiet: the datagram loops report
// the time-out as the HTTP road does, and give the connection up after maxEmptyPolls of them.
TEST(NtripDatagram, ASilentCasterTimesOutLikeTheHttpRoad) {
    for (const int mode : {NanoNTRIP::PM_RTP, NanoNTRIP::PM_UDP}) {
        SCOPED_TRACE(mode);
        platform::ManualClock clock(1000000);
        std::atomic<uint16_t> rtpPort{0};
        RtspCaster rtsp([&](const std::string& request) {
            return rtspReplies(setupReply("server_port=" + std::to_string(rtpPort.load()) + ";",
                                          "session: 12345;timeout=60"))(request);
        });
        rtpPort = rtsp.udpPort();
        UdpCaster udp(
            udpReply({"HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\nSession: 12345\r\n\r\n"}, true));
        Client c(mode, mode == NanoNTRIP::PM_RTP ? rtsp.port() : udp.port(), clock);
        NanoNTRIP::_ntrip_timing t;
        t.receiveWaitMs = 10000;
        t.maxEmptyPolls = 2;
        t.reconnectPauseMs = 600000;  // one connection; stop() ends the pause
        t.connectTimeoutMs = 2000;
        t.datagramWaitMs = 10;
        c.client.setTiming(t);
        const auto out = capture([&] {
            c.client.start(false);
            bool ok = mode == NanoNTRIP::PM_RTP ? waitUntil([&] { return rtsp.requests().size() == 2; })
                                                : waitUntil([&] { return udp.answered() == 1; });
            const std::string packet = rtp(96, 1, 1, kSession, kFrameA);
            if (mode == NanoNTRIP::PM_RTP)
                rtsp.send(packet);
            else
                udp.send(packet);
            // The packet must be handed on before the clock moves. If it arrived after the first
            // jump, the wait for data would begin later and the count of time-outs would no longer
            // match.
            ok = ok && waitUntil([&] { return c.output.bytes() == kFrameA; });
            // The clock goes forward by one receive wait at a time, and each step waits for its
            // own report. With maxEmptyPolls at 2, the steps at 10 and 20 s give the loop's
            // reports and the one at 30 s ends the connection.
            for (int k = 1; k <= 3 && ok; ++k) {
                clock.advance(10000);
                ok = waitUntil([&] { return c.reports().size() == static_cast<size_t>(k); });
            }
            c.client.stop();
            return ok;
        });
        ASSERT_TRUE(out.ok) << out.out << out.err;
        // Two reports of the loop, then the connection's own result; the test clock lets the
        // client connect again at once.
        const std::vector<int> reports = c.reports();
        ASSERT_GE(reports.size(), 3U);
        EXPECT_EQ(
            std::vector<int>(reports.begin(), reports.begin() + 3),
            (std::vector<int>{NanoNTRIP::NR_RX_TIMEOUT, NanoNTRIP::NR_RX_TIMEOUT, NanoNTRIP::NR_RX_TIMEOUT}));
        // The line of a wait without data is said when it begins, then at most once a minute.
        const std::string line = "NanoNTRIP::datagram receive timeout - retry...\n";
        // The second time-out comes 10 s after the first, well within the minute, so the line may
        // appear just once in the whole output.
        const size_t first = out.out.find(line);
        ASSERT_NE(first, std::string::npos) << out.out;
        EXPECT_EQ(out.out.find("NanoNTRIP::datagram", first + 1), std::string::npos) << out.out;
    }
}

// A late packet (a lower sequence number, modulo 2^16) is dropped and never moves the last sequence
// number back: the repeat of a packet already handed on is not handed on twice, across the wrap.
TEST(NtripDatagram, ALatePacketNeverMovesTheSequenceBack) {
    for (const int mode : {NanoNTRIP::PM_RTP, NanoNTRIP::PM_UDP}) {
        SCOPED_TRACE(mode);
        platform::ManualClock clock(1000000);
        std::atomic<uint16_t> rtpPort{0};
        RtspCaster rtsp([&](const std::string& request) {
            return rtspReplies(setupReply("server_port=" + std::to_string(rtpPort.load()) + ";",
                                          "session: 12345;timeout=60"))(request);
        });
        rtpPort = rtsp.udpPort();
        UdpCaster udp(
            udpReply({"HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\nSession: 12345\r\n\r\n"}, true));
        Client c(mode, mode == NanoNTRIP::PM_RTP ? rtsp.port() : udp.port(), clock);
        // Hides the difference between the two casters, so one list of packets drives both data
        // loops.
        const auto send = [&](uint16_t seq, uint32_t ts, const std::string& body) {
            if (mode == NanoNTRIP::PM_RTP)
                rtsp.send(rtp(96, seq, ts, kSession, body));
            else
                udp.send(rtp(96, seq, ts, kSession, body));
        };
        const auto out = capture([&] {
            c.client.start(false);
            bool ok = mode == NanoNTRIP::PM_RTP ? waitUntil([&] { return rtsp.requests().size() == 2; })
                                                : waitUntil([&] { return udp.answered() == 1; });
            send(65534, 100, kFrameA);
            send(65535, 101, kFrameB);  // handed on
            // The late packets carry the timestamp of the newest one, not their original one. The
            // rule against earlier timestamps therefore does not apply, and the sequence number
            // alone decides.
            send(65534, 101, kFrameA);  // late: dropped
            send(65535, 101, kFrameB);  // a repeat of the last: dropped, not handed on twice
            send(0, 102, kFrameA);      // after the wrap: handed on
            // As a 16-bit difference, 65535 is one step behind 0 and not 65535 steps ahead, so it
            // counts as late. A plain comparison of the numbers would take it as newer.
            send(65535, 102, kFrameB);  // late across the wrap: dropped
            send(0, 102, kFrameA);      // repeat: dropped
            send(1, 103, kTail);
            // The tail is sent last, so once it is out the packets before it have been dealt with.
            // The wait uses the size with >=, so an extra frame also ends it, and the exact
            // comparison below then fails with the bytes to look at.
            ok = ok && waitUntil([&] {
                     return c.output.bytes().size() >= (kFrameA + kFrameB + kFrameA + kTail).size();
                 });
            c.client.stop();
            return ok;
        });
        ASSERT_TRUE(out.ok);
        EXPECT_EQ(c.output.bytes(), kFrameA + kFrameB + kFrameA + kTail);
    }
}

// A UDP source-table reply that announces 2^31 - 1 bytes and then goes quiet holds neither the
// client's stop nor, past the size limit, its memory.
TEST(NtripUdp, SourceTableTransferHonoursStopAndTheSizeLimit) {
    // The header and the first four bytes of the table in one datagram. The announced length can
    // never be reached here, so the transfer stays open until stop() or the size limit ends it.
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: gnss/sourcetable\r\nContent-Length: 2147483647\r\n\r\nSTR;";
    {
        platform::ManualClock clock;
        UdpCaster caster(udpReply({head}, true));
        Client c(NanoNTRIP::PM_UDP, caster.port(), clock, "");
        NanoNTRIP::_ntrip_timing t;
        // The clock does not move in this block, so this wait cannot run out and stop() is the
        // only thing that can end the transfer.
        t.receiveWaitMs = 600000;  // a caster that keeps the client waiting
        t.reconnectPauseMs = 600000;
        t.datagramWaitMs = 10;
        c.client.setTiming(t);
        std::atomic<int> blocks{0};
        c.client.m_dataCallback = [&](unsigned char*, int, bool, bool, void*) { blocks.fetch_add(1); };
        const auto out = capture([&] {
            c.client.start(false);
            // The first block shows that the client is inside the transfer; a stop() before that
            // would test something else.
            const bool ok = waitUntil([&] { return blocks.load() == 1; });
            c.client.stop();  // returns within a slice of the wait
            return ok && !c.client.running();
        });
        EXPECT_TRUE(out.ok);
    }
    {
        platform::ManualClock clock;
        UdpCaster caster(udpReply({head}, true));
        Client c(NanoNTRIP::PM_UDP, caster.port(), clock, "");
        std::atomic<int> blocks{0};
        c.client.m_dataCallback = [&](unsigned char*, int, bool, bool, void*) { blocks.fetch_add(1); };
        // 749 chunks make 1048600 bytes, just over the limit of 1048576. The 760 turns allowed
        // below leave a small margin, so a client without the limit fails the test instead of
        // looping on.
        const std::string chunk(1400, 'y');
        const auto out = capture([&] {
            c.client.start(false);
            bool ok = waitUntil([&] { return blocks.load() == 1; });
            // 1 MB and a little more, in datagrams of 1400 bytes, each sent once the last was taken
            for (int i = 0; ok && i < 760 && !c.reported(NanoNTRIP::NR_ERROR); ++i) {
                caster.send(rtp(96, static_cast<uint16_t>(i), 0, kSession, chunk));
                // The reply itself was block 1, so chunk i, counted from 0, is block i + 2.
                // Waiting for each one keeps datagrams from piling up in the socket buffer and
                // being lost. The chunk that passes the limit may bring the status code instead of
                // a block, so either ends the wait.
                ok = waitUntil([&] { return blocks.load() >= i + 2 || c.reported(NanoNTRIP::NR_ERROR); });
            }
            ok = ok && waitUntil([&] { return c.reported(NanoNTRIP::NR_ERROR); });
            c.client.stop();
            return ok;
        });
        EXPECT_TRUE(out.ok) << out.err.substr(0, 500);
        EXPECT_TRUE(
            contains(out.err, "NanoNTRIP::source table larger than 1048576 bytes: transfer given up\n"));
    }
}
