// The NTRIP client's verdict on a caster's reply does not depend on how the reply's bytes arrive:
// each reply of the table is played as one block, byte by byte and cut in two at every position,
// through the data loop's receive area and then through the client thread against a caster on
// 127.0.0.1, and gives the same result, state, line and data every time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "correction/ntrip_client.h"
#include "correction/ntrip_stand_in_caster.h"
#include "correction/ntrip_test_support.h"
#include "engine/captured_output.h"

using corvane_test::capture;
using ntrip_test::RecordingStream;
using ntrip_test::StandInCaster;
using ntrip_test::waitUntil;

namespace {

const std::string& kFrame = ntrip_test::kFrameA;  // a valid 4055 frame

std::string chunk(const std::string& data) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx", data.size());
    return size + std::string("\r\n") + data + "\r\n";
}

// What a connection that got the reply and then a close comes to.
struct Verdict {
    int result = NanoNTRIP::NR_OK;  // what the data loop returns: the state word after the attempt
    std::string err;                // standard error
    std::string data;               // what reaches the outputs
};

std::ostream& operator<<(std::ostream& os, const Verdict& v) {
    return os << "result " << v.result << ", err \"" << v.err << "\", " << v.data.size() << " data bytes";
}

struct Case {
    const char* name;
    int mode;
    std::string reply;  // everything the caster sends before it closes the connection
    Verdict verdict;
};

const std::string kIcy = "ICY 200 OK\r\n";
const std::string kSync(100, 'S');  // str2str's caster before it has data: sync bytes
const std::string kFallback =
    "NanoNTRIP::NTRIP version 2 HTTP connection failed, falling back to NTRIP1 mode\n";
const std::string kVersion2Failed = "NanoNTRIP::NTRIP version 2 HTTP connection failed\n";
const std::string kRefused = "NanoNTRIP::could not get the requested data: ";

std::vector<Case> cases() {
    const std::string icyLines = "Server: NTRIP Caster 2.0\r\nContent-Type: gnss/data\r\n\r\n";
    const std::string chunked =
        "HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk(kFrame) +
        chunk(kFrame + kFrame) + "0\r\n\r\n";
    const std::string sourceTable =
        "SOURCETABLE 200 OK\r\nServer: NTRIP Caster\r\nContent-Type: text/plain\r\nContent-Length: 72\r\n\r\n"
        "STR;OTHER;Somewhere;RTCM 3.2;1005(10);2;GPS;NET;KOR;37.0;126.4;0;0;x;none;B;N;0;\r\n"
        "ENDSOURCETABLE\r\n";
    const std::string unauthorized =
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"/TRIVE\"\r\nContent-Length: 0\r\n\r\n";
    const std::string longField(1600, 'x');
    const int closed = NanoNTRIP::NR_RX_TIMEOUT;  // a close ends a connection that was served
    const int error = NanoNTRIP::NR_ERROR;
    const int fatal = NanoNTRIP::NR_FATAL;
    return {
        // ICY 200 OK, the NTRIP 1 answer: under NTRIP 2 only a version-2 failure, whatever follows it
        {"ICY and sync bytes, NTRIP 2 only", NanoNTRIP::PM_HTTP, kIcy + kSync, {fatal, kVersion2Failed, ""}},
        {"ICY with header lines, NTRIP 2 only",
         NanoNTRIP::PM_HTTP,
         kIcy + icyLines + kFrame,
         {fatal, kVersion2Failed, ""}},
        {"ICY alone, NTRIP 2 only", NanoNTRIP::PM_HTTP, kIcy, {fatal, kVersion2Failed, ""}},
        {"ICY and sync bytes, automatic", NanoNTRIP::PM_AUTO, kIcy + kSync, {closed, kFallback, kSync}},
        {"ICY and sync bytes, NTRIP 1", NanoNTRIP::PM_NTRIP1, kIcy + kSync, {closed, "", kSync}},
        {"ICY and a frame, automatic",
         NanoNTRIP::PM_AUTO,
         kIcy + kFrame + kFrame,
         {closed, kFallback, kFrame + kFrame}},
        {"ICY with header lines, NTRIP 1",
         NanoNTRIP::PM_NTRIP1,
         kIcy + icyLines + kFrame,
         {closed, "", kFrame}},
        {"ICY and text that is no header line",
         NanoNTRIP::PM_NTRIP1,
         kIcy + "hello world\r\n" + kFrame,
         {closed, "", "hello world\r\n" + kFrame}},
        {"ICY and header lines without their end",
         NanoNTRIP::PM_NTRIP1,
         kIcy + "Server: x\r\n",
         {closed, "", "Server: x\r\n"}},
        {"ICY alone, automatic", NanoNTRIP::PM_AUTO, kIcy, {closed, kFallback, ""}},
        {"ICY and a header line too long",
         NanoNTRIP::PM_NTRIP1,
         kIcy + "Server: " + longField,
         {error, "NanoNTRIP::reply header too long: ICY 200 OK\n", ""}},
        // HTTP/1.1 200 OK, chunked
        {"chunked, NTRIP 2 only", NanoNTRIP::PM_HTTP, chunked, {closed, "", kFrame + kFrame + kFrame}},
        {"chunked, automatic", NanoNTRIP::PM_AUTO, chunked, {closed, "", kFrame + kFrame + kFrame}},
        {"200 without gnss/data",
         NanoNTRIP::PM_AUTO,
         "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html></html>",
         {NanoNTRIP::NR_NO_GNSS_DATA, "NanoNTRIP::No 'Content-type: gnss/data' found\n", ""}},
        // refusals
        {"a source table", NanoNTRIP::PM_AUTO, sourceTable, {error, kRefused + "SOURCETABLE 200 OK\n", ""}},
        {"a source table, NTRIP 1",
         NanoNTRIP::PM_NTRIP1,
         sourceTable,
         {error, kRefused + "SOURCETABLE 200 OK\n", ""}},
        {"401", NanoNTRIP::PM_AUTO, unauthorized, {error, kRefused + "HTTP/1.1 401 Unauthorized\n", ""}},
        {"401, NTRIP 2 only",
         NanoNTRIP::PM_HTTP,
         unauthorized,
         {error, kRefused + "HTTP/1.1 401 Unauthorized\n", ""}},
        // no answer of NTRIP or HTTP
        {"garbage lines",
         NanoNTRIP::PM_AUTO,
         "SSH-2.0-OpenSSH_9.2\x01\r\n\r\n",
         {error, kRefused + "SSH-2.0-OpenSSH_9.2.\n", ""}},
        {"binary garbage without a line end",
         NanoNTRIP::PM_AUTO,
         std::string(2000, '\xd3'),
         {error, kRefused + std::string(NanoNTRIP::kHeaderCapacity, '.') + "\n", ""}},
        {"header too long",
         NanoNTRIP::PM_AUTO,
         "HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\nX-Long: " + longField,
         {error, "NanoNTRIP::reply header too long: HTTP/1.1 200 OK\n", ""}},
        {"header incomplete at the close",
         NanoNTRIP::PM_AUTO,
         "HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\n",
         {error, "NanoNTRIP::reply header incomplete: HTTP/1.1 200 OK\n", ""}},
    };
}

// The reply played as the data loop receives it: each block into the receive area (cut to its
// room), then, unless a block ended the connection, the caster's close.
Verdict play(const Case& c, const std::vector<std::string>& blocks) {
    NanoNTRIP client;
    NanoNTRIP::_ntrip_param p;
    p.server = "caster.example";
    p.mountpoint = "TRIVE";
    p.mode = c.mode;
    client.setParameters(p);
    RecordingStream output;
    client.m_output = &output;
    NanoNTRIP::_http_session session;
    Verdict v;
    const auto out = capture([&] {
        for (const std::string& block : blocks) {
            for (size_t done = 0; done < block.size();) {
                int room = 0;
                char* area = client.httpReceiveArea(session, room);
                if (room <= 0) return false;
                const size_t n = std::min(block.size() - done, static_cast<size_t>(room));
                std::memcpy(area, block.data() + done, n);
                done += n;
                v.result = client.processHTTPBlock(session, static_cast<int>(n));
                if (v.result != NanoNTRIP::NR_OK) return true;
            }
        }
        // the close, as the data loop meets it
        v.result = session.first && session.headerLength > 0 ? client.finishHTTPHeader(session)
                                                             : NanoNTRIP::NR_RX_TIMEOUT;
        return true;
    });
    EXPECT_TRUE(out.ok) << c.name << ": no room in the receive area";
    v.err = out.err;
    v.data = output.bytes();
    return v;
}

bool operator==(const Verdict& a, const Verdict& b) {
    return a.result == b.result && a.err == b.err && a.data == b.data;
}

}  // namespace

TEST(NtripReplySplit, TheSameVerdictHoweverTheReplyIsCut) {
    for (const Case& c : cases()) {
        // all at once, byte by byte, and in two at every position
        std::vector<std::vector<std::string>> splits = {{c.reply}};
        std::vector<std::string> bytes;
        for (char b : c.reply) bytes.emplace_back(1, b);
        splits.push_back(bytes);
        for (size_t at = 1; at < c.reply.size(); ++at)
            splits.push_back({c.reply.substr(0, at), c.reply.substr(at)});
        int differing = 0;
        for (const auto& blocks : splits) {
            const Verdict v = play(c, blocks);
            if (v == c.verdict) continue;
            if (++differing <= 3) {
                ADD_FAILURE() << c.name << ", cut into " << blocks.size() << " blocks, the first of "
                              << blocks[0].size() << " bytes: " << v << "; expected " << c.verdict;
            }
        }
        EXPECT_EQ(differing, 0) << c.name << ": of " << splits.size() << " ways";
    }
}

// The client thread against a caster that sends the reply in one write or one byte per segment: the
// status it reports, its state word and its lines are those of the table, and a session accepted
// and closed without a valid frame is said to be one.
TEST(NtripReplySplit, TheClientThreadJudgesAReplySentAtOnceOrByteByByte) {
    for (const Case& c : cases()) {
        for (bool bytewise : {false, true}) {
            StandInCaster caster(
                {{bytewise ? StandInCaster::sendBytewise(c.reply) : StandInCaster::send(c.reply),
                  StandInCaster::close()}});
            NanoNTRIP client;
            NanoNTRIP::_ntrip_param p;
            p.server = "127.0.0.1";
            p.port = caster.port();
            p.mountpoint = "TRIVE";
            p.username = "user";
            p.password = "pass";
            p.mode = c.mode;
            client.setParameters(p);
            NanoNTRIP::_ntrip_timing t;
            t.receiveWaitMs = 20000;      // no empty poll between two bytes, however slow the machine
            t.reconnectPauseMs = 600000;  // one attempt: the test stops the client in the pause after it
            t.correctionsForMs = 0;       // a correction makes the session a success
            client.setTiming(t);
            RecordingStream output;
            client.m_output = &output;
            std::atomic<int> first{-1};
            client.m_statusCallback = [&](int code) {
                int none = -1;
                first.compare_exchange_strong(none, code);
            };
            const auto out = capture([&] {
                client.start(false);
                const bool ok = waitUntil([&] { return first.load() >= 0; }, 60000);
                client.stop();
                return ok;
            });
            const std::string how = std::string(c.name) + (bytewise ? ", byte by byte" : ", at once");
            ASSERT_TRUE(out.ok) << how;
            EXPECT_EQ(first.load(), c.verdict.result) << how;
            EXPECT_EQ(client.m_state.load(), c.verdict.result) << how;
            // A reply that was accepted and closed without corrections is a failure of its own kind,
            // said once after what the reply itself made the client say.
            std::string err = c.verdict.err;
            if (c.verdict.result == NanoNTRIP::NR_RX_TIMEOUT &&
                c.verdict.data.find(kFrame) == std::string::npos) {
                err += "NanoNTRIP::the caster answered, then sent " +
                       (c.verdict.data.empty() ? std::string("nothing")
                                               : std::to_string(c.verdict.data.size()) + " bytes") +
                       " without a valid RTCM 3 frame in 0 s\n";
            }
            EXPECT_EQ(out.err, err) << how;
            EXPECT_EQ(output.bytes(), c.verdict.data) << how;
            EXPECT_EQ(caster.connections(), 1) << how;
        }
    }
}
