// NTRIP client thread against a scripted NTRIP 2 caster on 127.0.0.1: chunked and plain streams,
// refusals, stalls, dropped connections, GGA upload, reconnection and the life cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "correction/ntrip_client.h"
#include "correction/ntrip_stand_in_caster.h"
#include "correction/ntrip_test_support.h"
#include "engine/captured_output.h"
#include "platform/clock.h"

using corvane_test::capture;
using corvane_test::contains;
using ntrip_test::kFrameA;
using ntrip_test::kFrameB;
using ntrip_test::RecordingStream;
using ntrip_test::StandInCaster;
using ntrip_test::waitUntil;

namespace {

const std::string kAgent = "User-Agent: NTRIP OrvaClient/$Revision: 1.0 $\r\n";
const std::string kChunked =
    "HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\nTransfer-Encoding: chunked\r\n\r\n";
// A valid frame of a base station's message 1005: no corrections.
const std::string kStation = std::string("\xd3\x00\x04\x3e\xd0\x00\x00\x05\xba\x2f", 10);

std::string chunk(const std::string& data, const std::string& extension = "") {
    char size[16];
    std::snprintf(size, sizeof size, "%zx", data.size());
    return size + extension + "\r\n" + data + "\r\n";
}

// A client on the caster's port with short waits, its outputs and status codes recorded.
struct Client {
    RecordingStream output;
    RecordingStream raw;
    std::mutex mutex;
    std::vector<int> codes;          // every status the thread reported
    std::atomic<int> emptyPolls{0};  // empty receive polls seen
    NanoNTRIP client;                // last, so that its thread ends before the rest goes

    Client(int mode, uint16_t port, const std::string& mountpoint = "TRIVE",
           platform::Clock& clock = platform::realClock())
        : client(clock) {
        NanoNTRIP::_ntrip_param p;
        p.server = "127.0.0.1";
        p.port = port;
        p.mountpoint = mountpoint;
        p.username = "user";
        p.password = "pass";
        p.mode = mode;
        client.setParameters(p);
        NanoNTRIP::_ntrip_timing t;
        t.receiveWaitMs = 100;
        t.emptyPollPauseMs = 2;
        t.maxEmptyPolls = 3;
        t.reconnectPauseMs = 10;
        t.connectTimeoutMs = 2000;
        t.lookupTimeoutMs = 2000;
        t.correctionsForMs = 0;  // a correction makes a session a success
        client.setTiming(t);
        client.m_output = &output;
        client.m_rawLog = &raw;
        client.m_statusCallback = [this](int code) {
            if (code == NanoNTRIP::NR_RX_TIMEOUT) emptyPolls.fetch_add(1);
            std::lock_guard<std::mutex> lock(mutex);
            codes.push_back(code);
        };
    }
    bool reported(int code) {
        std::lock_guard<std::mutex> lock(mutex);
        return std::find(codes.begin(), codes.end(), code) != codes.end();
    }
    bool received(const std::string& bytes) { return output.bytes() == bytes; }
};

std::string request(int mode) {
    return std::string("GET /TRIVE HTTP/1.1\r\nHost: 127.0.0.1\r\n") +
           (mode == NanoNTRIP::PM_NTRIP1 ? "" : "Ntrip-Version: Ntrip/2.0\r\n") + kAgent +
           "Connection: close\r\nAuthorization: Basic dXNlcjpwYXNz\r\n\r\n";
}

}  // namespace

TEST(NtripCaster, ChunkedStreamOneBytePerSegment) {
    const std::string data = kFrameA + kFrameB + kFrameA;
    StandInCaster caster({{StandInCaster::send(kChunked),
                           StandInCaster::sendBytewise(chunk(kFrameA, ";ext=1") +
                                                       chunk(kFrameB + kFrameA, ";a;b") + "0\r\n\r\n")}});
    Client c(NanoNTRIP::PM_AUTO, caster.port());
    const auto out = capture([&] {
        c.client.start(false);
        const bool ok = waitUntil([&] { return c.received(data); });
        c.client.stop();
        return ok;
    });
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(c.output.bytes(), data);
    EXPECT_EQ(c.raw.bytes(), data);
    EXPECT_EQ(out.err, "");
    ASSERT_EQ(caster.connections(), 1);
    EXPECT_EQ(caster.received()[0], request(NanoNTRIP::PM_AUTO));
}

TEST(NtripCaster, RepliesAndWhatTheClientDoes) {
    struct Case {
        const char* name;
        int mode;
        StandInCaster::Script script;
        int code;          // the status the connection ends with
        std::string data;  // what reaches the outputs before that
        std::string err;   // part of standard error
        std::string out;   // part of standard output
    };
    const Case cases[] = {
        {"plain body, header names in lower case",
         NanoNTRIP::PM_HTTP,
         {StandInCaster::send("HTTP/1.1 200 OK\r\ncontent-type: GNSS/data\r\n\r\n" + kFrameA),
          StandInCaster::send(kFrameB), StandInCaster::close()},
         NanoNTRIP::NR_RX_TIMEOUT,
         kFrameA + kFrameB,
         "",
         "NanoNTRIP::run:: rx timeout - try to reconnect \n"},
        // Header fields as HTTP writes them: no blank or several around the value, comma lists,
        // chunked as the last coding, parameters behind the media type.
        {"chunked without a blank",
         NanoNTRIP::PM_HTTP,
         {StandInCaster::send(
              "HTTP/1.1 200 OK\r\nContent-Type:gnss/data\r\nTransfer-Encoding:chunked\r\n\r\n" +
              chunk(kFrameA) + chunk(kFrameB)),
          StandInCaster::close()},
         NanoNTRIP::NR_RX_TIMEOUT,
         kFrameA + kFrameB,
         "",
         ""},
        {"chunked last of a coding list",
         NanoNTRIP::PM_HTTP,
         {StandInCaster::send("HTTP/1.1 200 OK\r\ncontent-type: \t gnss/data ; v=2 \r\n"
                              "TRANSFER-ENCODING: identity, Chunked\r\n\r\n" +
                              chunk(kFrameA) + chunk(kFrameB)),
          StandInCaster::close()},
         NanoNTRIP::NR_RX_TIMEOUT,
         kFrameA + kFrameB,
         "",
         ""},
        {"chunked in a second field line",
         NanoNTRIP::PM_HTTP,
         {StandInCaster::send("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nContent-Type: gnss/data\r\n"
                              "Transfer-Encoding: chunked\r\n\r\n" +
                              chunk(kFrameA) + chunk(kFrameB)),
          StandInCaster::close()},
         NanoNTRIP::NR_RX_TIMEOUT,
         kFrameA + kFrameB,
         "",
         ""},
        {"chunked not the last coding: the body as it comes",
         NanoNTRIP::PM_HTTP,
         {StandInCaster::send("HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\n"
                              "Transfer-Encoding: chunked, identity\r\n\r\n" +
                              kFrameA),
          StandInCaster::close()},
         NanoNTRIP::NR_RX_TIMEOUT,
         kFrameA,
         "",
         ""},
        {"gnss/data only in another field's value",
         NanoNTRIP::PM_AUTO,
         {StandInCaster::send("HTTP/1.1 200 OK\r\nX-Note: Content-Type: gnss/data\r\n\r\nhello")},
         NanoNTRIP::NR_NO_GNSS_DATA,
         "",
         "NanoNTRIP::No 'Content-type: gnss/data' found\n",
         ""},
        {"200 without gnss/data",
         NanoNTRIP::PM_AUTO,
         {StandInCaster::send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nhello")},
         NanoNTRIP::NR_NO_GNSS_DATA,
         "",
         "NanoNTRIP::No 'Content-type: gnss/data' found\n",
         ""},
        {"404",
         NanoNTRIP::PM_AUTO,
         {StandInCaster::send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")},
         NanoNTRIP::NR_ERROR,
         "",
         "NanoNTRIP::could not get the requested data: HTTP/1.1 404 Not Found\n",
         "NanoNTRIP::run:: error   - try to reconnect \n"},
        {"garbage instead of a status line",
         NanoNTRIP::PM_AUTO,
         {StandInCaster::send(std::string("\x16\x03\x01garbage\r\n", 12))},
         NanoNTRIP::NR_ERROR,
         "",
         "NanoNTRIP::could not get the requested data: ...garbage\n",
         ""},
        {"endless header",
         NanoNTRIP::PM_AUTO,
         {StandInCaster::send("HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\nX-Padding: " +
                              std::string(4000, 'x'))},
         NanoNTRIP::NR_ERROR,
         "",
         "NanoNTRIP::reply header too long: HTTP/1.1 200 OK\n",
         ""},
        {"bad chunk framing",
         NanoNTRIP::PM_AUTO,
         {StandInCaster::send(kChunked + chunk(kFrameA) + "zz\r\n")},
         NanoNTRIP::NR_ERROR,
         kFrameA,
         "NanoNTRIP::Error in chunky transfer encoding\n",
         ""},
        {"a caster that closes after the header",
         NanoNTRIP::PM_AUTO,
         {StandInCaster::send(kChunked), StandInCaster::close()},
         NanoNTRIP::NR_RX_TIMEOUT,
         "",
         "",
         "NanoNTRIP::run:: rx timeout - try to reconnect \n"},
    };
    for (const Case& c : cases) {
        StandInCaster caster({c.script});
        Client client(c.mode, caster.port());
        const auto out = capture([&] {
            client.client.start(false);
            const bool ok = waitUntil([&] { return client.reported(c.code) && caster.connections() >= 2; });
            client.client.stop();
            return ok;
        });
        EXPECT_TRUE(out.ok) << c.name;
        // Every connection delivers the same; the first one has ended, so its data are complete.
        const std::string got = client.output.bytes();
        if (c.data.empty()) {
            EXPECT_EQ(got, "") << c.name;
        } else {
            EXPECT_EQ(got.substr(0, c.data.size()), c.data) << c.name;
        }
        EXPECT_TRUE(contains(out.err, c.err)) << c.name << ": " << out.err;
        EXPECT_TRUE(contains(out.out, c.out)) << c.name << ": " << out.out;
        EXPECT_FALSE(contains(out.out, "recvPoll timeout")) << c.name;  // closes end a connection at once
    }
}

TEST(NtripCaster, IcyReplyIsFatalInHttpMode) {
    StandInCaster caster({{StandInCaster::send("ICY 200 OK\r\n" + kFrameA)}});
    Client c(NanoNTRIP::PM_HTTP, caster.port());
    const auto out = capture([&] {
        c.client.start(false);
        return waitUntil([&] { return !c.client.running(); });  // the thread ends by itself
    });
    EXPECT_TRUE(out.ok);
    c.client.stop();
    EXPECT_EQ(c.client.m_state.load(), NanoNTRIP::NR_FATAL);
    EXPECT_EQ(caster.connections(), 1);
    EXPECT_EQ(c.output.bytes(), "");
    EXPECT_EQ(out.err, "NanoNTRIP::NTRIP version 2 HTTP connection failed\n");
}

TEST(NtripCaster, StalledCasterGivesUpAfterTheEmptyPolls) {
    StandInCaster caster({{StandInCaster::send(kChunked + chunk(kFrameA))}});
    Client c(NanoNTRIP::PM_AUTO, caster.port());
    const auto out = capture([&] {
        c.client.start(false);
        const bool ok = waitUntil([&] { return caster.connections() >= 2; });
        c.client.stop();
        return ok;
    });
    EXPECT_TRUE(out.ok);
    // three empty polls are allowed, the fourth ends it; the line of an empty poll is said when they
    // begin, then at most once a minute
    const std::string retry = "NanoNTRIP::processHTTP::recvPoll timeout - retry...\n";
    const std::string first = out.out.substr(0, out.out.find("NanoNTRIP::run::"));
    EXPECT_EQ(first, retry);
    EXPECT_TRUE(contains(out.out, "NanoNTRIP::run:: rx timeout - try to reconnect \n"));
    std::lock_guard<std::mutex> lock(c.mutex);
    ASSERT_GE(c.codes.size(), 4u);
    EXPECT_EQ(std::vector<int>(c.codes.begin(), c.codes.begin() + 4), (std::vector<int>{3, 3, 3, 3}));
}

TEST(NtripCaster, EmptyPollCountStartsAgainWithData) {
    // Two empty polls between blocks, four times: more than three in all, never three in a row.
    Client* client = nullptr;
    const auto polls = [&](int n) { return [&client, n] { return client->emptyPolls.load() >= n; }; };
    StandInCaster caster({{StandInCaster::send(kChunked + chunk(kFrameA)), StandInCaster::wait(polls(2)),
                           StandInCaster::send(chunk(kFrameB)), StandInCaster::wait(polls(4)),
                           StandInCaster::send(chunk(kFrameA)), StandInCaster::wait(polls(6)),
                           StandInCaster::send(chunk(kFrameB)), StandInCaster::wait(polls(8)),
                           StandInCaster::send(chunk(kFrameA))}});
    Client c(NanoNTRIP::PM_AUTO, caster.port());
    client = &c;
    const std::string data = kFrameA + kFrameB + kFrameA + kFrameB + kFrameA;
    const auto out = capture([&] {
        c.client.start(false);
        const bool ok = waitUntil([&] { return c.received(data); });
        c.client.stop();
        return ok;
    });
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(caster.connections(), 1);
    EXPECT_EQ(c.output.bytes(), data);
}

TEST(NtripCaster, DroppedMidChunkReconnectsWithoutDuplicates) {
    StandInCaster caster({
        {StandInCaster::send(kChunked + chunk(kFrameB) + "a\r\n" + kFrameA.substr(0, 4)),
         StandInCaster::close()},
        {StandInCaster::send(kChunked + chunk(kFrameA + kFrameB))},
    });
    Client c(NanoNTRIP::PM_AUTO, caster.port());
    const std::string data = kFrameB + kFrameA.substr(0, 4) + kFrameA + kFrameB;
    const auto out = capture([&] {
        c.client.start(false);
        const bool ok = waitUntil([&] { return c.received(data); });
        c.client.stop();
        return ok;
    });
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(c.output.bytes(), data);
    EXPECT_EQ(caster.connections(), 2);
    EXPECT_FALSE(contains(out.out, "recvPoll timeout")) << out.out;
    EXPECT_TRUE(contains(out.out, "NanoNTRIP::run:: rx timeout - try to reconnect \n"));
    const auto requests = caster.received();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1], request(NanoNTRIP::PM_AUTO));  // a fresh request, NTRIP 2 again
}

TEST(NtripCaster, GgaWithTheRequestAndPendingGgaBetweenBlocks) {
    const std::string gga = "$GPGGA,120000.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";
    const std::string pending = "$GPGGA,120001.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*46\r\n";
    Client* client = nullptr;
    StandInCaster caster({{StandInCaster::send(kChunked + chunk(kFrameA)),
                           StandInCaster::wait([&] { return client->emptyPolls.load() >= 1; }),
                           StandInCaster::send(chunk(kFrameB))}});
    Client c(NanoNTRIP::PM_HTTP, caster.port());
    client = &c;
    NanoNTRIP::_ntrip_param p = c.client.parameters();
    p.nmea = gga;
    c.client.setParameters(p);
    const auto out = capture([&] {
        c.client.start(false);
        bool ok = waitUntil([&] { return c.received(kFrameA); });
        c.client.setPendingGGA(pending);
        ok = ok && waitUntil([&] { return caster.received()[0].find(pending) != std::string::npos; });
        c.client.stop();
        return ok;
    });
    EXPECT_TRUE(out.ok);
    const std::string expected = "GET /TRIVE HTTP/1.1\r\nHost: 127.0.0.1\r\nNtrip-Version: Ntrip/2.0\r\n" +
                                 kAgent + "Ntrip-GGA: " + gga +
                                 "\r\nConnection: close\r\nAuthorization: Basic dXNlcjpwYXNz\r\n\r\n" + gga +
                                 "\r\n" + pending;
    EXPECT_EQ(caster.received()[0], expected);
    EXPECT_TRUE(contains(out.out, "NanoNTRIP:: send : " + pending + "\n"));
}

TEST(NtripCaster, StartStopAndStartAgain) {
    StandInCaster caster({{StandInCaster::send(kChunked + chunk(kFrameA))}});
    auto c = std::make_unique<Client>(NanoNTRIP::PM_AUTO, caster.port());
    c->client.stop();  // without a thread: returns at once
    auto out = capture([&] {
        c->client.start(false);
        c->client.start(false);
        const bool ok = waitUntil([&] { return c->received(kFrameA); });
        c->client.stop();
        return ok;
    });
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.err, "NanoNTRIP::start: the client is already running\n");
    EXPECT_FALSE(c->client.running());
    out = capture([&] {
        c->client.start(false);
        const bool ok = waitUntil([&] { return c->received(kFrameA + kFrameA); });
        c.reset();  // the destructor ends the running thread
        return ok;
    });
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.err, "");
    EXPECT_EQ(caster.connections(), 2);
}

TEST(NtripCaster, StopReturnsWithinTheReceiveWait) {
    StandInCaster caster({{StandInCaster::send(kChunked)}});
    Client c(NanoNTRIP::PM_AUTO, caster.port());
    NanoNTRIP::_ntrip_timing t;  // the service's waits: 10 s per receive poll
    c.client.setTiming(t);
    const auto out = capture([&] {
        c.client.start(false);
        const bool ok = waitUntil([&] { return caster.connections() == 1; });
        const auto begin = std::chrono::steady_clock::now();
        c.client.stop();
        return ok && std::chrono::steady_clock::now() - begin < std::chrono::seconds(5);
    });
    EXPECT_TRUE(out.ok);
    EXPECT_FALSE(c.client.running());
}

TEST(NtripCaster, FailuresBeforeTheExchange) {
    struct Case {
        const char* name;
        std::string server;
        uint16_t port;
        int code;
        std::string err;  // start of standard error
    };
    const uint16_t closedPort = [] {
        // A port that nothing listens on: a caster that is gone.
        StandInCaster gone(std::vector<StandInCaster::Script>{StandInCaster::Script{}});
        return gone.port();
    }();
    const Case cases[] = {
        {"host that does not resolve", "caster.invalid", 2101, NanoNTRIP::NR_FATAL,
         "NanoNTRIP::Server name lookup failed for caster.invalid\n"},
        {"port 0 without a service", "127.0.0.1", 0, NanoNTRIP::NR_FATAL,
         "NanoNTRIP::Can't resolve port : 0\n"},
        {"connection refused", "127.0.0.1", closedPort, NanoNTRIP::NR_ERROR, "connect() error: "},
    };
    for (const Case& c : cases) {
        Client client(NanoNTRIP::PM_AUTO, c.port);
        NanoNTRIP::_ntrip_param p = client.client.parameters();
        p.server = c.server;
        client.client.setParameters(p);
        // Names are never sent to the system resolver here.
        client.client.setResolver([](const std::string& host, int64_t, std::string& address) {
            if (host != "127.0.0.1") return false;
            address = host;
            return true;
        });
        const auto out = capture([&] {
            client.client.start(false);
            const bool ok = waitUntil([&] { return client.reported(c.code); });
            if (c.code == NanoNTRIP::NR_FATAL) {
                return ok && waitUntil([&] { return !client.client.running(); });  // ends by itself
            }
            client.client.stop();
            return ok;
        });
        EXPECT_TRUE(out.ok) << c.name;
        EXPECT_EQ(out.err.substr(0, c.err.size()), c.err) << c.name;
        EXPECT_EQ(client.client.m_state.load(), c.code) << c.name;
    }
}

TEST(NtripCaster, ThroughAProxyOnlyTheProxyIsLookedUp) {
    StandInCaster proxy({{StandInCaster::send(kChunked + chunk(kFrameA))}});
    Client c(NanoNTRIP::PM_AUTO, 2101);
    NanoNTRIP::_ntrip_param p = c.client.parameters();
    p.server = "caster.example";
    p.proxyhost = "127.0.0.1";
    p.proxyport = proxy.port();
    c.client.setParameters(p);
    std::vector<std::string> lookedUp;
    c.client.setResolver([&](const std::string& host, int64_t, std::string& address) {
        lookedUp.push_back(host);
        address = "127.0.0.1";
        return host == "127.0.0.1";
    });
    const auto out = capture([&] {
        c.client.start(false);
        const bool ok = waitUntil([&] { return c.received(kFrameA); });
        c.client.stop();
        return ok;
    });
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(lookedUp, std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(proxy.received()[0],
              "GET http://caster.example:2101/TRIVE HTTP/1.1\r\nHost: caster.example\r\n"
              "Ntrip-Version: Ntrip/2.0\r\n" +
                  kAgent + "Connection: close\r\nAuthorization: Basic dXNlcjpwYXNz\r\n\r\n");
}

TEST(NtripCaster, BitRateLine) {
    platform::ManualClock clock(7000);
    const std::string big(1000, '\x55');
    std::atomic<bool> later{false};
    StandInCaster caster(
        {{StandInCaster::send(kChunked + chunk(kFrameA) + chunk(big)),
          StandInCaster::wait([&] { return later.load(); }), StandInCaster::send(chunk("x"))}});
    Client c(NanoNTRIP::PM_AUTO, caster.port(), "TRIVE", clock);
    NanoNTRIP::_ntrip_param p = c.client.parameters();
    p.bitrate = true;
    c.client.setParameters(p);
    NanoNTRIP::_ntrip_timing t;
    t.receiveWaitMs = 40;
    t.emptyPollPauseMs = 2;
    t.maxEmptyPolls = 100000;  // this caster pauses as long as the test takes
    t.correctionsForMs = 0;
    c.client.setTiming(t);
    const auto out = capture([&] {
        c.client.start(false);
        bool ok = waitUntil([&] { return c.received(kFrameA + big); });
        clock.advance(61000);
        later = true;
        ok = ok && waitUntil([&] { return c.received(kFrameA + big + "x"); });
        c.client.stop();
        return ok;
    });
    EXPECT_TRUE(out.ok);
    // 1010 or 1011 bytes in 61 s; the blocks within the first minute printed nothing.
    EXPECT_EQ(out.err, "Bitrate is 16 byte/s (61 seconds accumulated).\n");
}

TEST(NtripCaster, SourceTableTransferGoesToTheDataHookOnly) {
    const std::string table =
        "SOURCETABLE 200 OK\r\nContent-Type: text/plain\r\n\r\nSTR;TRIVE;x\r\nENDSOURCETABLE\r\n";
    struct Case {
        const char* mountpoint;
        std::string request;
    };
    const Case cases[] = {
        {"", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nNtrip-Version: Ntrip/2.0\r\n" + kAgent +
                 "Connection: close\r\n\r\n"},
        {"%list", "GET /%list HTTP/1.1\r\nHost: 127.0.0.1\r\nNtrip-Version: Ntrip/2.0\r\n" + kAgent +
                      "Connection: close\r\nAuthorization: Basic dXNlcjpwYXNz\r\n\r\n"},
    };
    for (const Case& k : cases) {
        StandInCaster caster({{StandInCaster::send(table), StandInCaster::close()}});
        Client c(NanoNTRIP::PM_AUTO, caster.port(), k.mountpoint);
        std::mutex mutex;
        std::string text;
        c.client.m_dataCallback = [&](unsigned char* data, int length, bool isData, bool fragmented, void*) {
            EXPECT_FALSE(isData || fragmented);
            std::lock_guard<std::mutex> lock(mutex);
            text.append(reinterpret_cast<char*>(data), static_cast<size_t>(length));
        };
        const auto out = capture([&] {
            c.client.start(false);
            const bool ok = waitUntil([&] { return c.reported(NanoNTRIP::NR_RX_TIMEOUT); });
            c.client.stop();
            return ok;
        });
        EXPECT_TRUE(out.ok) << k.mountpoint;
        EXPECT_EQ(caster.received()[0], k.request);
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(text.substr(0, table.size()), table);  // the whole reply, header included
        EXPECT_EQ(c.output.bytes(), "");                 // nothing reaches the outputs
    }
}

namespace {

// A caster that answers the source-table request and then sends one byte every step of ms
// milliseconds, count times, holding the connection open.
StandInCaster::Script trickle(const std::string& head, int count, int ms) {
    StandInCaster::Script script{StandInCaster::send(head)};
    for (int i = 0; i < count; ++i) {
        script.push_back(StandInCaster::send("x"));
        const auto due = std::make_shared<std::chrono::steady_clock::time_point>();
        script.push_back(StandInCaster::wait([due, ms] {
            const auto now = std::chrono::steady_clock::now();
            if (*due == std::chrono::steady_clock::time_point{}) *due = now + std::chrono::milliseconds(ms);
            return now >= *due;
        }));
    }
    return script;
}

const char kTableHead[] = "SOURCETABLE 200 OK\r\nContent-Type: text/plain\r\n\r\nSTR;TRIVE;x\r\n";

}  // namespace

// A caster that trickles its source table forever holds neither the client thread's stop (the
// service's %list run) nor the transfer past its deadline; one that floods is cut at the size limit.
TEST(NtripCaster, SourceTableTransferIsStoppableBoundedAndTimed) {
    {
        StandInCaster caster({trickle(kTableHead, 2000, 20)});
        Client c(NanoNTRIP::PM_AUTO, caster.port(), "%list");
        std::atomic<int> blocks{0};
        c.client.m_dataCallback = [&](unsigned char*, int, bool, bool, void*) { blocks.fetch_add(1); };
        const auto out = capture([&] {
            c.client.start(false);
            const bool ok = waitUntil([&] { return blocks.load() >= 5; });
            c.client.stop();  // returns while the caster still trickles
            return ok && !c.client.running();
        });
        EXPECT_TRUE(out.ok);
        EXPECT_LT(caster.connections(), 2);
    }
    {
        platform::ManualClock clock(1000);
        StandInCaster caster({trickle(kTableHead, 2000, 20)});
        Client c(NanoNTRIP::PM_AUTO, caster.port(), "%list", clock);
        std::atomic<int> blocks{0};
        c.client.m_dataCallback = [&](unsigned char*, int, bool, bool, void*) { blocks.fetch_add(1); };
        const auto out = capture([&] {
            c.client.start(false);
            bool ok = waitUntil([&] { return blocks.load() >= 2; });
            clock.advance(60000);
            ok = ok && waitUntil([&] { return c.reported(NanoNTRIP::NR_RX_TIMEOUT); });
            c.client.stop();
            return ok;
        });
        EXPECT_TRUE(out.ok);
        EXPECT_TRUE(
            contains(out.err, "NanoNTRIP::source table not complete within 60 s: transfer given up\n"))
            << out.err;
    }
    {
        const std::string flood = kTableHead + std::string(NanoNTRIP::kSourceTableLimit, 'y');
        StandInCaster caster({{StandInCaster::send(flood)}});
        Client c(NanoNTRIP::PM_AUTO, caster.port(), "");
        const auto out = capture([&] { return c.client.sourceTable().empty(); });
        EXPECT_TRUE(out.ok);
        EXPECT_EQ(c.client.sourceTableText(), "");
        EXPECT_TRUE(
            contains(out.err, "NanoNTRIP::source table larger than 1048576 bytes: transfer given up\n"))
            << out.err.substr(0, 300);
    }
}

namespace {

// A manual clock that the client's pauses move, except past a set time: a sleep that would pass it
// stops there and waits (in real time) until the time is moved on, so that the test can look at
// what happened up to that moment and stop the client without a race.
class HoldingClock final : public platform::Clock {
  public:
    int64_t nowMs() const override { return m_now.load(); }
    void sleepMs(int64_t ms) override {
        if (m_now.load() + ms <= m_holdAt.load()) {
            m_now.fetch_add(ms);
            return;
        }
        m_now = std::max(m_now.load(), m_holdAt.load());
        m_held = true;
        while (m_now.load() >= m_holdAt.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void holdAt(int64_t ms) {
        m_held = false;
        m_holdAt = ms;
    }
    bool held() const { return m_held.load(); }
    // The time a caster's script lets pass within a session.
    void advance(int64_t ms) { m_now.fetch_add(ms); }

  private:
    std::atomic<int64_t> m_now{0};
    std::atomic<int64_t> m_holdAt{INT64_MAX};
    std::atomic<bool> m_held{false};
};

// The client with the service's pauses (1 s, doubling to 60 s or 10 s) on the holding clock; the
// clock time of every attempt's end is recorded.
struct PacedClient {
    HoldingClock clock;
    std::mutex mutex;
    std::vector<int64_t> attemptsMs;
    NanoNTRIP client{clock};

    // correctionsForMs: how long a session's corrections must span to make it a success (0: one does).
    explicit PacedClient(uint16_t port,
                         int64_t correctionsForMs = NanoNTRIP::_ntrip_timing{}.correctionsForMs) {
        NanoNTRIP::_ntrip_param p;
        p.server = "127.0.0.1";
        p.port = port;
        p.mountpoint = "TRIVE";
        p.username = "user";
        p.password = "pass";
        client.setParameters(p);
        NanoNTRIP::_ntrip_timing t;
        t.receiveWaitMs = 100;
        t.connectTimeoutMs = 2000;
        t.correctionsForMs = correctionsForMs;
        client.setTiming(t);
        client.m_statusCallback = [this](int) {
            std::lock_guard<std::mutex> lock(mutex);
            attemptsMs.push_back(clock.nowMs());
        };
    }
    std::vector<int64_t> attempts() {
        std::lock_guard<std::mutex> lock(mutex);
        return attemptsMs;
    }
    // Runs the client until the clock reaches ms; the attempts made up to then.
    std::vector<int64_t> runUntil(int64_t ms) {
        clock.holdAt(ms);
        client.start(false);
        EXPECT_TRUE(waitUntil([&] { return clock.held(); }, 60000));
        const std::vector<int64_t> seen = attempts();
        stopHeld();
        return seen;
    }
    // Stops a client whose clock is held: the stop is asked for before the held sleep ends.
    void stopHeld() {
        std::thread stopper([this] { client.stop(); });
        waitUntil([&] { return !client.running(); });
        clock.holdAt(INT64_MAX);
        stopper.join();
    }
};

int linesWith(const std::string& text, const std::vector<std::string>& parts) {
    int n = 0;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(begin, end - begin);
        for (const std::string& part : parts) {
            if (line.find(part) != std::string::npos) {
                ++n;
                break;
            }
        }
        begin = end + 1;
    }
    return n;
}

}  // namespace

// A caster that refuses the request, answers with an error or with garbage, closes at once (before or
// after its answer), says nothing or is gone is not asked again every second: the pause doubles from 1 s up
// to 60 s (refusals) or 10 s (every other kind; connections refused or closed keep 1 s for their first five
// failures). A failure is said once, then with its count at most once a minute, whatever its text
// says each time; only a change of kind is said at once.
TEST(NtripCaster, RepeatedFailuresBackOffAndAreSaidOnce) {
    const uint16_t closedPort = [] {
        StandInCaster gone(std::vector<StandInCaster::Script>{StandInCaster::Script{}});
        return gone.port();
    }();
    const auto answering = [](const std::vector<std::string>& replies) {
        std::vector<StandInCaster::Script> scripts;
        for (const std::string& r : replies)
            scripts.push_back({StandInCaster::send(r), StandInCaster::close()});
        return scripts;
    };
    std::vector<std::string> counted401;  // a reason text that changes at every answer
    for (int i = 0; i < 10; ++i)
        counted401.push_back("HTTP/1.1 401 Unauthorized (" + std::to_string(i) + ")\r\n\r\n");
    const std::string k503 = "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 0\r\n\r\n";
    const std::string kGarbage = std::string("\x16\x03\x01\x00\xa5garbled", 12);
    const std::vector<int64_t> doublingTo10s = {0, 1000, 3000, 7000, 15000, 25000, 35000};
    const struct {
        const char* what;
        std::vector<StandInCaster::Script> scripts;  // empty: nothing listens
        int64_t spanMs;
        std::vector<int64_t> attemptsMs;  // clock ms of each status: the end of each attempt
        std::string line;                 // the failure's line (its start)
        int lines;                        // lines about the failure in the span
        int maxEmptyPolls = 30;
        int connections = -1;  // -1: one per status
    } cases[] = {
        {"401 for a minute",
         answering({"HTTP/1.1 401 Unauthorized\r\n\r\n"}),
         60000,
         {0, 1000, 3000, 7000, 15000, 31000},
         "NanoNTRIP::could not get the requested data: HTTP/1.1 401 Unauthorized",
         2},
        {"401 with a reason text that changes at every answer, for three minutes",
         answering(counted401),
         180000,
         {0, 1000, 3000, 7000, 15000, 31000, 63000, 123000},
         "NanoNTRIP::could not get the requested data: HTTP/1.1 401 Unauthorized (0)",
         4},
        {"403 for three minutes",
         answering({"HTTP/1.0 403 Forbidden\r\n\r\n"}),
         180000,
         {0, 1000, 3000, 7000, 15000, 31000, 63000, 123000},
         "NanoNTRIP::could not get the requested data: HTTP/1.0 403 Forbidden",
         4},
        {"404 for a minute",
         answering({"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"}),
         60000,
         {0, 1000, 3000, 7000, 15000, 31000},
         "NanoNTRIP::could not get the requested data: HTTP/1.1 404",
         2},
        {"an NTRIP 1 caster's source table for a missing mountpoint",
         answering({"SOURCETABLE 200 OK\r\nContent-Length: 16\r\n\r\nENDSOURCETABLE\r\n"}),
         60000,
         {0, 1000, 3000, 7000, 15000, 31000},
         "could not get the requested data: SOURCETABLE 200 OK",
         2},
        {"a caster that is gone, for a minute",
         {},
         60000,
         {0, 1000, 2000, 3000, 4000, 5000, 7000, 11000, 19000, 29000, 39000, 49000, 59000},
         "connect() error: ",
         2},
        {"503 for 40 s", answering({k503}), 40000, doublingTo10s,
         "NanoNTRIP::could not get the requested data: HTTP/1.1 503", 2},
        {"a 500 answer", answering({"HTTP/1.1 500 Internal Server Error\r\n\r\n"}), 40000, doublingTo10s,
         "HTTP/1.1 500", 2},
        {"garbage for 40 s", answering({kGarbage}), 40000, doublingTo10s,
         "NanoNTRIP::could not get the requested data: .....garbled", 2},
        {"a header that never ends", answering({"HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\n"}), 40000,
         doublingTo10s, "NanoNTRIP::reply header incomplete: ", 2},
        {"a connection closed at once, for 40 s",
         {{StandInCaster::close()}},
         40000,
         {0, 1000, 2000, 3000, 4000, 5000, 7000, 11000, 19000, 29000, 39000},
         "NanoNTRIP::connection closed by the caster before an answer",
         2},
        // two empty polls of 0.5 s each (each with its status) before the connection is given up
        {"no answer, for 40 s",
         {StandInCaster::Script{}},
         40000,
         {0, 500, 1000, 2000, 2500, 3000, 5000, 5500, 6000, 10000, 10500, 11000, 19000, 19500, 20000, 30000,
          30500, 31000},
         "NanoNTRIP::no answer from the caster",
         2,
         2,
         6},
        // a caster, or a proxy before it, that answers and closes: no frame, no success
        {"an answer and the close at once, for 40 s", answering({kChunked}), 40000, doublingTo10s,
         "NanoNTRIP::the caster answered, then sent nothing without a valid RTCM 3 frame in 0 s", 2},
        {"an answer and the close at once, for three minutes",
         answering({kChunked}),
         180000,
         {0,     1000,  3000,   7000,   15000,  25000,  35000,  45000,  55000,  65000, 75000,
          85000, 95000, 105000, 115000, 125000, 135000, 145000, 155000, 165000, 175000},
         "NanoNTRIP::the caster answered, then sent nothing without a valid RTCM 3 frame in 0 s",
         4},
        // the kind changes at every answer: each change is said, the pause grows all the same
        {"503 and garbage by turns", answering({k503, kGarbage, k503, kGarbage, k503, kGarbage, k503}), 40000,
         doublingTo10s, "NanoNTRIP::could not get the requested data: ", 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<StandInCaster> caster;
        if (!c.scripts.empty()) caster = std::make_unique<StandInCaster>(c.scripts);
        PacedClient pc(caster ? caster->port() : closedPort);
        NanoNTRIP::_ntrip_timing t;
        t.receiveWaitMs = 100;
        t.connectTimeoutMs = 2000;
        t.maxEmptyPolls = c.maxEmptyPolls;
        pc.client.setTiming(t);
        std::vector<int64_t> seen;
        const auto out = capture([&] { seen = pc.runUntil(c.spanMs); });
        EXPECT_EQ(seen, c.attemptsMs);
        if (caster) {
            EXPECT_EQ(caster->connections(),
                      c.connections < 0 ? static_cast<int>(seen.size()) : c.connections);
        }
        const std::string all = out.out + out.err;
        EXPECT_NE(all.find(c.line), std::string::npos) << all;
        EXPECT_EQ(linesWith(all, {c.line.substr(0, 20), "NanoNTRIP::run::"}), c.lines) << all;
    }
}

// Data from the caster ends a run of failures (the count said, the next failure said and retried
// after 1 s again). A restart by the watchdog keeps the pause after failures of a caster that accepted
// the connection, but tries at once after connections that failed below it: the watchdog restarts
// the client when its probe has just reached the caster. What the connections showed is the client's
// contact, which the watchdog reads instead of probing.
TEST(NtripCaster, SuccessEndsTheBackOffAndARestartKeepsThePauseOfACasterReached) {
    const std::string refused = "HTTP/1.1 401 Unauthorized\r\n\r\n";
    {
        StandInCaster caster({{StandInCaster::send(refused), StandInCaster::close()},
                              {StandInCaster::send(refused), StandInCaster::close()},
                              {StandInCaster::send(refused), StandInCaster::close()},
                              {StandInCaster::send(kChunked + chunk(kFrameA)), StandInCaster::close()},
                              {StandInCaster::send(refused), StandInCaster::close()}});
        PacedClient pc(caster.port(), 0);  // the session of a correction is a success
        std::vector<int64_t> seen;
        const auto out = capture([&] { seen = pc.runUntil(12000); });
        EXPECT_EQ(seen, (std::vector<int64_t>{0, 1000, 3000, 7000, 8000, 9000, 11000}));
        EXPECT_EQ(linesWith(out.err, {"NanoNTRIP::could not get the requested data: HTTP/1.1 401"}), 3)
            << out.err;
        EXPECT_NE(out.err.find("NanoNTRIP::run:: 2 more times until it changed: NanoNTRIP::could not get"),
                  std::string::npos)
            << out.err;
        EXPECT_EQ(pc.client.m_state.load(), NanoNTRIP::NR_ERROR);
        const NanoNTRIP::Contact contact = pc.client.contact();
        EXPECT_EQ(contact.accepted, 7u);
        EXPECT_TRUE(contact.lastAccepted);
        EXPECT_EQ(contact.lastFailure, NanoNTRIP::Failure::Refused);
    }
    const uint16_t closedPort = [] {
        StandInCaster gone(std::vector<StandInCaster::Script>{StandInCaster::Script{}});
        return gone.port();
    }();
    const struct {
        const char* what;
        std::string reply;              // empty: nothing listens
        bool closeAtOnce;               // the caster closes without a reply
        std::vector<int64_t> beforeMs;  // the attempts before a stop at 3.5 s
        int64_t nextMs;                 // the first attempt after the stop and a start
        NanoNTRIP::Failure failure;     // the contact's last failure
    } restarts[] = {
        {"refusals", refused, false, {0, 1000, 3000}, 7000, NanoNTRIP::Failure::Refused},
        {"503 answers",
         "HTTP/1.1 503 Service Unavailable\r\n\r\n",
         false,
         {0, 1000, 3000},
         7000,
         NanoNTRIP::Failure::Status},
        {"connections closed at once", "", true, {0, 1000, 2000, 3000}, 4000, NanoNTRIP::Failure::Transport},
        {"connections refused", "", false, {0, 1000, 2000, 3000}, 3500, NanoNTRIP::Failure::Transport},
    };
    for (const auto& r : restarts) {
        SCOPED_TRACE(r.what);
        std::unique_ptr<StandInCaster> caster;
        if (!r.reply.empty())
            caster = std::make_unique<StandInCaster>(
                std::vector<StandInCaster::Script>{{StandInCaster::send(r.reply), StandInCaster::close()}});
        else if (r.closeAtOnce)
            caster =
                std::make_unique<StandInCaster>(std::vector<StandInCaster::Script>{{StandInCaster::close()}});
        PacedClient pc(caster ? caster->port() : closedPort);
        const auto out = capture([&] {
            EXPECT_EQ(pc.runUntil(3500), r.beforeMs);
            const NanoNTRIP::Contact contact = pc.client.contact();
            EXPECT_EQ(contact.accepted, caster ? r.beforeMs.size() : 0u);
            EXPECT_EQ(contact.lastAccepted, caster != nullptr);
            EXPECT_EQ(contact.lastFailure, r.failure);
            pc.clock.holdAt(r.nextMs + 500);
            pc.client.start(false);
            EXPECT_TRUE(waitUntil([&] { return pc.clock.held(); }, 60000));
            std::vector<int64_t> all = r.beforeMs;
            all.push_back(r.nextMs);
            EXPECT_EQ(pc.attempts(), all);
            pc.stopHeld();
        });
        // The failure goes on: nothing more is said about it.
        EXPECT_EQ(linesWith(out.out + out.err, {"NanoNTRIP::run::"}), 1) << out.out + out.err;
    }
}

// A caster that failed an attempt (closed the connection at once, as while it restarts; refused the
// request; answered 503) and then accepts the next request and sends data: from then on the contact
// and the state word tell that session, not the failure before it, for the watchdog's status line.
TEST(NtripCaster, ASessionThatDeliversIsNotToldAsTheFailureBeforeIt) {
    using F = NanoNTRIP::Failure;
    const struct {
        const char* what;
        StandInCaster::Script failing;
        F failure;
    } cases[] = {
        {"a connection closed at once", {StandInCaster::close()}, F::Transport},
        {"a refusal",
         {StandInCaster::send("HTTP/1.1 401 Unauthorized\r\n\r\n"), StandInCaster::close()},
         F::Refused},
        {"a 503",
         {StandInCaster::send("HTTP/1.1 503 Service Unavailable\r\n\r\n"), StandInCaster::close()},
         F::Status},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<bool> release{false};
        StandInCaster caster({c.failing,
                              {StandInCaster::send(kChunked + chunk(kFrameA)),
                               StandInCaster::wait([&] { return release.load(); }), StandInCaster::close()}});
        platform::ManualClock clock;
        std::mutex mutex;
        std::vector<NanoNTRIP::Contact> afterAttempt;  // at the end of each attempt
        std::vector<NanoNTRIP::Contact> atData;        // as each data block is handed on
        std::vector<int> stateAtData;
        NanoNTRIP client(clock);
        NanoNTRIP::_ntrip_param p;
        p.server = "127.0.0.1";
        p.port = caster.port();
        p.mountpoint = "TRIVE";
        client.setParameters(p);
        NanoNTRIP::_ntrip_timing t;
        t.receiveWaitMs = 100;
        client.setTiming(t);
        client.m_statusCallback = [&](int) {
            std::lock_guard<std::mutex> lock(mutex);
            afterAttempt.push_back(client.contact());
        };
        client.m_dataCallback = [&](unsigned char*, int, bool isData, bool, void*) {
            if (!isData) return;
            std::lock_guard<std::mutex> lock(mutex);
            atData.push_back(client.contact());
            stateAtData.push_back(client.m_state.load());
        };
        capture([&] {
            client.start(false);
            EXPECT_TRUE(waitUntil([&] {
                std::lock_guard<std::mutex> lock(mutex);
                return !atData.empty();
            }));
            release = true;
            client.stop();
        });
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_GE(afterAttempt.size(), 1u);
        EXPECT_EQ(afterAttempt[0].lastFailure, c.failure);
        ASSERT_EQ(atData.size(), 1u);
        EXPECT_EQ(atData[0].accepted, 2u);
        EXPECT_TRUE(atData[0].lastAccepted);
        EXPECT_EQ(atData[0].lastFailure, F::None);
        EXPECT_EQ(stateAtData[0], NanoNTRIP::NR_OK);
    }
}

// A caster that accepts the connection and never answers: a stop after a whole receive wait (the
// watchdog's, at a silent client) counts as no answer, said once and kept for the restart; a stop
// within the first wait says nothing of the caster.
TEST(NtripCaster, AStopAfterAWaitWithoutAnswerIsANoAnswerFailure) {
    StandInCaster caster({StandInCaster::Script{}});
    {
        PacedClient pc(caster.port());
        const auto out = capture([&] {
            // empty polls (each with its status) at 0, 0.5 and 1 s of the clock, held at 1.2 s
            EXPECT_EQ(pc.runUntil(1200), (std::vector<int64_t>{0, 500, 1000}));
        });
        EXPECT_EQ(pc.client.contact().lastFailure, NanoNTRIP::Failure::Answer);
        EXPECT_EQ(linesWith(out.err, {"NanoNTRIP::no answer from the caster"}), 1) << out.err;
    }
    {
        PacedClient pc(caster.port());
        NanoNTRIP::_ntrip_timing t;
        t.receiveWaitMs = 5000;
        pc.client.setTiming(t);
        const auto out = capture([&] {
            pc.client.start(false);
            EXPECT_TRUE(waitUntil([&] { return caster.connections() == 2; }));
            pc.client.stop();
        });
        EXPECT_EQ(pc.client.contact().lastFailure, NanoNTRIP::Failure::None);
        EXPECT_EQ(out.err, "");
    }
}

// The watchdog stops a silent client in a run of refusals while its attempt waits for the first
// reply: the stop learnt nothing of the caster, which refused every request before, so it counts as
// one more refusal, unsaid, and the pause after it goes on doubling instead of starting over.
TEST(NtripCaster, AStopInsideTheFirstWaitOfARunOfFailuresKeepsTheBackOff) {
    const StandInCaster::Script refused = {StandInCaster::send("HTTP/1.1 401 Unauthorized\r\n\r\n"),
                                           StandInCaster::close()};
    StandInCaster caster({refused, refused, refused, StandInCaster::Script{}, refused});
    PacedClient pc(caster.port());
    NanoNTRIP::_ntrip_timing t;
    t.receiveWaitMs = 60000;  // the stop comes within the first wait
    t.connectTimeoutMs = 2000;
    pc.client.setTiming(t);
    const auto out = capture([&] {
        EXPECT_EQ(pc.runUntil(3500), (std::vector<int64_t>{0, 1000, 3000}));
        pc.client.start(false);  // after the rest of the 4-s pause: an attempt the caster never answers
        EXPECT_TRUE(waitUntil([&] { return caster.connections() == 4; }));
        pc.client.stop();
        EXPECT_EQ(pc.client.contact().lastFailure, NanoNTRIP::Failure::Refused);
        pc.clock.holdAt(16000);
        pc.client.start(false);
        EXPECT_TRUE(waitUntil([&] { return pc.clock.held(); }, 60000));
        // The fourth failure in a row is followed by 8 s, not by the first pause of a new run.
        EXPECT_EQ(pc.attempts(), (std::vector<int64_t>{0, 1000, 3000, 7000, 15000}));
        pc.stopHeld();
    });
    EXPECT_EQ(caster.connections(), 5);
    EXPECT_EQ(linesWith(out.err, {"NanoNTRIP::could not get the requested data: HTTP/1.1 401"}), 1)
        << out.err;
    EXPECT_EQ(linesWith(out.out + out.err, {"no answer"}), 0) << out.out + out.err;
}

// Only a session that brings corrections (a valid RTCM 3 frame of a TRIVE message) is a success,
// followed by the first pause again; one the caster answered that brings none (closed at once, bytes
// that hold no frame, a frame whose CRC does not hold, frames of a base station's message only) is a
// failure of its own kind: the pauses double and the kind is said once. (A correction is enough here;
// how long they must come is tested below.)
TEST(NtripCaster, OnlyASessionWithCorrectionsIsASuccess) {
    const std::string badCrc = kFrameA.substr(0, 7) + "\xaa\xbb\xcc";
    const std::vector<int64_t> base = {0, 1000, 2000, 3000, 4000, 5000, 6000, 7000};
    const std::vector<int64_t> doubling = {0, 1000, 3000, 7000};
    const struct {
        const char* what;
        std::string reply;  // sent before the close
        std::vector<int64_t> attemptsMs;
        int kindLines;  // lines about the session without a frame
    } cases[] = {
        {"valid frames", kChunked + chunk(kFrameA + kFrameB), base, 0},
        {"a valid frame over two chunks", kChunked + chunk(kFrameA.substr(0, 3)) + chunk(kFrameA.substr(3)),
         base, 0},
        {"a valid frame after bytes without one", kChunked + chunk("\x00\xff\x12" + kFrameB), base, 0},
        {"an NTRIP 1 answer and a valid frame", "ICY 200 OK\r\n" + kFrameB, base, 0},
        {"an answer alone", kChunked, doubling, 1},
        {"a frame whose CRC does not hold", kChunked + chunk(badCrc), doubling, 1},
        {"the start of a chunk that does not end", kChunked + "ffff\r\n" + kFrameA.substr(0, 5), doubling, 1},
        {"an NTRIP 1 answer and sync bytes", "ICY 200 OK\r\n" + std::string(100, 'S'), doubling, 1},
        {"valid frames without corrections", kChunked + chunk(kStation + kStation), doubling, 1},
        {"corrections after a base station's frame", kChunked + chunk(kStation + kFrameB), base, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StandInCaster caster({{StandInCaster::send(c.reply), StandInCaster::close()}});
        PacedClient pc(caster.port(), 0);
        std::vector<int64_t> seen;
        const auto out = capture([&] { seen = pc.runUntil(7500); });
        EXPECT_EQ(seen, c.attemptsMs);
        EXPECT_EQ(linesWith(out.err, {"NanoNTRIP::the caster answered, then sent "}), c.kindLines) << out.err;
        EXPECT_EQ(pc.client.contact().lastFailure,
                  c.kindLines > 0 ? NanoNTRIP::Failure::Frameless : NanoNTRIP::Failure::None);
        EXPECT_EQ(pc.client.corrections() > 0, c.kindLines == 0);
    }
}

// A session is a success, followed by the first pause again, only once its corrections spanned the
// watchdog's bound (20 s; the caster's script lets the time pass between its sends). One that brings
// frames of a base station only, a correction and then garbage, or corrections that stop before the
// bound is a failure: the pauses double, and the kind is said once with what came.
TEST(NtripCaster, ASessionIsASuccessOnceItBroughtCorrectionsForTheWatchdogsBound) {
    using Step = StandInCaster::Step;
    PacedClient* client = nullptr;
    std::atomic<uint64_t> sent{0};  // valid frames the caster sent on all its connections
    // A chunk of n valid frames, sent; the next step waits until the client handed them on.
    const auto frames = [&](const std::string& bytes, int n) {
        return std::vector<Step>{StandInCaster::wait([&sent, n] {
                                     sent += static_cast<uint64_t>(n);
                                     return true;
                                 }),
                                 StandInCaster::send(chunk(bytes)),
                                 StandInCaster::wait([&] { return client->client.frames() >= sent.load(); })};
    };
    const auto passes = [&](int64_t ms) {
        return StandInCaster::wait([&client, ms] {
            client->clock.advance(ms);
            return true;
        });
    };
    const auto session = [&](std::vector<std::vector<Step>> pieces) {
        StandInCaster::Script script = {StandInCaster::send(kChunked)};
        for (auto& steps : pieces) script.insert(script.end(), steps.begin(), steps.end());
        script.push_back(StandInCaster::close());
        return script;
    };
    using F = NanoNTRIP::Failure;
    const struct {
        const char* what;
        std::vector<StandInCaster::Script> scripts;
        std::vector<int64_t> attemptsMs;  // clock ms of each attempt's end, up to a pause past 44 s
        std::string line;                 // the failure's line, said once; empty: none
        F failure;                        // the contact's last failure
    } cases[] = {
        {"corrections for 20 s, then the close",
         {session({frames(kFrameA, 1), {passes(20000)}, frames(kFrameB, 1)})},
         {20000, 41000, 62000},
         "",
         F::None},
        {"corrections for 19 s, then the close",
         {session({frames(kFrameA, 1), {passes(19000)}, frames(kFrameB, 1)})},
         {19000, 39000, 60000},
         "NanoNTRIP::the caster answered, then sent 2 valid RTCM 3 frames (4055 x1, 4060 x1) "
         "with corrections for only 19 s of the 20 s a session needs, in 19 s\n",
         F::Frameless},
        {"a correction, then garbage",
         {session({frames(kFrameA, 1), {StandInCaster::send("zz\r\n")}})},
         {0, 1000, 3000, 7000, 15000, 25000, 35000},
         "NanoNTRIP::Error in chunky transfer encoding\n",
         F::Answer},
        {"frames of a base station only, for 20 s",
         {session({frames(kStation, 1), {passes(20000)}, frames(kStation, 1)})},
         {20000, 41000, 63000},
         "NanoNTRIP::the caster answered, then sent 2 valid RTCM 3 frames (1005 x2) "
         "but no corrections in 20 s\n",
         F::Frameless},
        {"a base station's frames, then corrections for 20 s",
         {session({frames(kStation + kStation, 2),
                   {passes(5000)},
                   frames(kFrameA, 1),
                   {passes(20000)},
                   frames(kFrameB + kStation, 2)})},
         {25000, 51000},
         "",
         F::None},
        // the success ends the run: the answers without data after it start again at the first pause
        {"corrections for 20 s, then a break",
         {session({frames(kFrameA, 1), {passes(20000)}, frames(kFrameA, 1)}), session({})},
         {20000, 21000, 22000, 24000, 28000, 36000},
         "NanoNTRIP::the caster answered, then sent nothing without a valid RTCM 3 frame in 0 s\n",
         F::Frameless},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sent = 0;
        StandInCaster caster(c.scripts);
        PacedClient pc(caster.port());
        client = &pc;
        std::vector<int64_t> seen;
        const auto out = capture([&] { seen = pc.runUntil(44000); });
        EXPECT_EQ(seen, c.attemptsMs);
        EXPECT_EQ(caster.connections(), static_cast<int>(seen.size()));
        if (c.line.empty()) {
            EXPECT_EQ(out.err, "");
        } else {
            EXPECT_EQ(linesWith(out.err, {c.line.substr(0, c.line.size() - 1)}), 1) << out.err;
            EXPECT_EQ(linesWith(out.err, {"NanoNTRIP::"}), 1) << out.err;  // said once, then counted
        }
        EXPECT_EQ(pc.client.contact().lastFailure, c.failure);
    }
}

// Runs the client until the caster took its second connection; firstSession: how long the client's
// first session lasted, from its start.
template <typename C>
auto untilSecondConnection(C& c, StandInCaster& caster, std::chrono::steady_clock::duration& firstSession) {
    const auto started = std::chrono::steady_clock::now();
    return capture([&] {
        c.client.start(false);
        const bool ok = waitUntil([&] { return caster.connections() >= 2; });
        firstSession = std::chrono::steady_clock::now() - started;
        c.client.stop();
        return ok;
    });
}

// A caster that answers and then trickles the bytes of a chunk that never ends, a byte every 20 ms
// (no receive wait passes empty): the session is given up after the receive waits allowed without a
// frame, as a silent one would be, and counts as a failure; the next session again.
TEST(NtripCaster, ASessionThatBringsBytesButNoFrameIsGivenUp) {
    StandInCaster::Script trickle = {StandInCaster::send(kChunked + "ffffff\r\n")};
    for (int i = 0; i < 400; ++i) {
        // about 20 ms: ten looks at the connection 2 ms apart, each of which sees the client's close
        trickle.push_back(StandInCaster::wait([n = 0]() mutable { return ++n % 10 == 0; }));
        trickle.push_back(StandInCaster::send(std::string(1, i % 2 == 0 ? '\xd3' : '\x00')));
    }
    StandInCaster caster({trickle});
    Client c(NanoNTRIP::PM_AUTO, caster.port());  // receive waits of 100 ms, three of them allowed
    std::chrono::steady_clock::duration firstSession{};
    const auto out = untilSecondConnection(c, caster, firstSession);
    ASSERT_TRUE(out.ok) << out.out << out.err;
    EXPECT_GE(firstSession, std::chrono::milliseconds(400));  // four receive waits without a frame
    EXPECT_GT(c.output.bytes().size(), 10u);                  // the bytes were handed on all the same
    EXPECT_EQ(c.client.frames(), 0u);
    EXPECT_TRUE(c.reported(NanoNTRIP::NR_RX_TIMEOUT));
    EXPECT_EQ(linesWith(out.err, {"NanoNTRIP::the caster answered, then sent "}), 1) << out.err;
    EXPECT_NE(out.err.find(" bytes without a valid RTCM 3 frame in 0 s"), std::string::npos) << out.err;
    EXPECT_FALSE(contains(out.out, "recvPoll timeout")) << out.out;  // no receive wait passed empty
}

// A caster whose reply header trickles in a byte every 20 ms (no receive wait passes empty) is given
// up at the answer timeout, as one whose answer never comes, not when the header's room is full.
TEST(NtripCaster, AReplyHeaderThatTricklesInIsGivenUpAtTheAnswerTimeout) {
    const std::string header =
        "HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\nX-Pad: " + std::string(400, 'x');
    StandInCaster::Script trickle;
    for (char b : header) {
        trickle.push_back(StandInCaster::wait([n = 0]() mutable { return ++n % 10 == 0; }));
        trickle.push_back(StandInCaster::send(std::string(1, b)));
    }
    StandInCaster caster({trickle});
    Client c(NanoNTRIP::PM_AUTO, caster.port());
    NanoNTRIP::_ntrip_timing t;
    t.receiveWaitMs = 100;
    t.maxEmptyPolls = 3;
    t.reconnectPauseMs = 10;
    t.answerTimeoutMs = 500;
    c.client.setTiming(t);
    std::chrono::steady_clock::duration firstSession{};
    const auto out = untilSecondConnection(c, caster, firstSession);
    ASSERT_TRUE(out.ok) << out.out << out.err;
    EXPECT_GE(firstSession, std::chrono::milliseconds(500));
    EXPECT_LT(firstSession, std::chrono::milliseconds(4000));  // the whole header takes 9 s or more
    EXPECT_EQ(linesWith(out.err, {"NanoNTRIP::reply header incomplete: HTTP/1.1 200 OK"}), 1) << out.err;
    EXPECT_EQ(c.client.contact().lastFailure, NanoNTRIP::Failure::Answer);
}
