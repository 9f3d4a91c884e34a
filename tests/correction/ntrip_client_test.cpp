// NTRIP client without a caster: parameters, text routines, Base64 (RFC 4648 and Python's base64),
// requests byte for byte, the reply check, the chunked decoder, the outputs and the data rate.
#include "correction/ntrip_client.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "correction/ntrip_test_support.h"
#include "engine/captured_output.h"
#include "platform/clock.h"

using corvane_test::capture;
using ntrip_test::RecordingStream;

namespace {

NanoNTRIP::_ntrip_param params(int mode, const std::string& mountpoint = "TRIVE") {
    NanoNTRIP::_ntrip_param p;
    p.server = "caster.example";
    p.mountpoint = mountpoint;
    p.mode = mode;
    return p;
}

}  // namespace

TEST(NtripParameters, DefaultsOfTheRecord) {
    const NanoNTRIP::_ntrip_param p;
    EXPECT_EQ(p.port, 2101);
    EXPECT_EQ(p.proxyport, 2101);
    EXPECT_EQ(p.udpport, 0);
    EXPECT_EQ(p.mode, NanoNTRIP::PM_AUTO);
    EXPECT_FALSE(p.initudp || p.bitrate || p.verbose);
    NanoNTRIP client;
    EXPECT_EQ(client.m_state.load(), NanoNTRIP::NR_OK);
    EXPECT_EQ(client.parameters().mode, NanoNTRIP::PM_AUTO);
}

TEST(NtripParameters, MountpointStartingWithQuestionMarkIsUrlEncoded) {
    NanoNTRIP client;
    client.setParameters(params(NanoNTRIP::PM_AUTO, "?a b"));
    EXPECT_EQ(client.parameters().mountpoint, "%3fa%20b");
    client.setParameters(params(NanoNTRIP::PM_AUTO, "a b?"));
    EXPECT_EQ(client.parameters().mountpoint, "a b?");
}

TEST(NtripParametersDeathTest, ModeAndUdpPortAreAsserted) {
    struct Case {
        int mode;
        uint16_t udpport;
        const char* assertion;
    };
    const Case cases[] = {
        {0, 0, "m_param.mode>=PM_HTTP && m_param.mode<=PM_AUTO"},
        {6, 0, "m_param.mode>=PM_HTTP && m_param.mode<=PM_AUTO"},
        {NanoNTRIP::PM_UDP, 0,
         "!\\(\\(m_param.mode == PM_UDP \\|\\| m_param.mode == PM_RTP\\) && m_param.udpport == 0\\)"},
        {NanoNTRIP::PM_RTP, 0,
         "!\\(\\(m_param.mode == PM_UDP \\|\\| m_param.mode == PM_RTP\\) && m_param.udpport == 0\\)"},
    };
    for (const Case& c : cases) {
        NanoNTRIP::_ntrip_param p = params(c.mode);
        p.udpport = c.udpport;
        EXPECT_DEATH(
            {
                NanoNTRIP client;
                client.setParameters(p);
            },
            c.assertion)
            << "mode " << c.mode;
    }
    NanoNTRIP client;
    NanoNTRIP::_ntrip_param p = params(NanoNTRIP::PM_UDP);
    p.udpport = 5000;
    client.setParameters(p);  // a UDP port makes the datagram modes valid
}

TEST(NtripText, UrlEncode) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"?a b", "%3fa%20b"},
        {"AZaz09_-.", "AZaz09_-."},
        {"~/:%", "%7e%2f%3a%25"},
        {"\xff\x80", "%ff%80"},
        {std::string(42, '?'), std::string(), /* filled below */},
        {std::string(124, 'a') + "??", std::string(124, 'a') + "%3f"},
        {std::string(200, 'b'), std::string(125, 'b')},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string expected = c.out;
        if (c.in == std::string(42, '?')) {
            for (int i = 0; i < 42; ++i) expected += "%3f";  // 41 give 123 characters, the 42nd passes 125
        }
        EXPECT_EQ(NanoNTRIP::urlEncode(c.in.c_str()), expected) << c.in;
    }
}

TEST(NtripText, Base64OfRfc4648) {
    struct Case {
        std::vector<unsigned char> in;
        const char* out;
    };
    // RFC 4648 section 10, and Python's base64 for the others (the last uses the whole alphabet).
    const Case cases[] = {
        {{}, ""},
        {{'f'}, "Zg=="},
        {{'f', 'o'}, "Zm8="},
        {{'f', 'o', 'o'}, "Zm9v"},
        {{'f', 'o', 'o', 'b'}, "Zm9vYg=="},
        {{'f', 'o', 'o', 'b', 'a'}, "Zm9vYmE="},
        {{'f', 'o', 'o', 'b', 'a', 'r'}, "Zm9vYmFy"},
        {{0xfb, 0xff, 0xbf}, "+/+/"},
        {{0x00, 0x10, 0x83, 0x10, 0x51, 0x87, 0x20, 0x92, 0x8b, 0x30, 0xd3, 0x8f, 0x41, 0x14, 0x93, 0x51,
          0x55, 0x97, 0x61, 0x96, 0x9b, 0x71, 0xd7, 0x9f, 0x82, 0x18, 0xa3, 0x92, 0x59, 0xa7, 0xa2, 0x9a,
          0xab, 0xb2, 0xdb, 0xaf, 0xc3, 0x1c, 0xb3, 0xd3, 0x5d, 0xb7, 0xe3, 0x9e, 0xbb, 0xf3, 0xdf, 0xbf},
         "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"},
    };
    for (const Case& c : cases) {
        char out[80];
        std::memset(out, '#', sizeof out);
        const int n = base64(c.in.data(), c.in.size(), out, sizeof out);
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.out)));
        EXPECT_STREQ(out, c.out);
    }
}

TEST(NtripText, CredentialsLikePythonsBase64) {
    struct Case {
        const char* user;
        const char* password;
        const char* out;  // base64.b64encode((user + ':' + password).encode())
    };
    const Case cases[] = {
        {"Aladdin", "open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},  // RFC 7617
        {"abc", "", "YWJjOg=="},  // user name of three bytes, empty password: the colon is encoded
        {"", "pw", "OnB3"},
        {"user", "pass", "dXNlcjpwYXNz"},
        {"ab", "c", "YWI6Yw=="},
        {"a", "b", "YTpi"},
        {"us\xc3\xa9r", "p\xc3\xa4ss:w\xc3\xb6rd", "dXPDqXI6cMOkc3M6d8O2cmQ="},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        char out[64];
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(NanoNTRIP::encode(out, sizeof out, c.user, c.password),
                  static_cast<int>(std::strlen(c.out)));
        EXPECT_STREQ(out, c.out);
    }
}

TEST(NtripText, CredentialsCutToTheRoomButFullLengthReturned) {
    char out[8];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(NanoNTRIP::encode(out, 6, "Aladdin", "open sesame"), 28);
    EXPECT_STREQ(out, "QWxhZ");  // five characters and the zero
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(NanoNTRIP::encode(out, 4, "user", "pass"), 12);
    EXPECT_STREQ(out, "dXN");
    EXPECT_EQ(NanoNTRIP::encode(out, 0, "user", "pass"), 12);  // nothing written at all
    EXPECT_EQ(out[0], 'd');
}

TEST(NtripText, Contain) {
    const char data[] = "ICY 200 OK\r\n";
    const int n = static_cast<int>(std::strlen(data));
    int position = 0;
    EXPECT_TRUE(contain(data, n, "ICY", &position));
    EXPECT_EQ(position, 1);
    EXPECT_TRUE(contain(data, n, "OK\r\n", &position));  // ends on the last byte
    EXPECT_EQ(position, 9);
    EXPECT_FALSE(contain(data, n - 1, "OK\r\n", &position));
    EXPECT_FALSE(contain("OK", 2, "OK\r\n", nullptr));  // longer than the data
    EXPECT_TRUE(contain(data, n, "200", nullptr));
    const auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    EXPECT_FALSE(contain(data, n, "icy 200 ok", nullptr));
    EXPECT_TRUE(contain(data, n, "icy 200 ok", lower, &position));
    EXPECT_EQ(position, 1);
}

TEST(NtripText, PrintShowsTheFirstLinePrintably) {
    struct Case {
        std::string data;
        std::string err;
    };
    const Case cases[] = {
        {"\rHTTP/1.1 200 OK", "\n"},
        {"HTTP/1.0 401 Unauthorized\r\nServer: x\r\n", "HTTP/1.0 401 Unauthorized\n"},
        {std::string("a\x01\xd3z\nrest"), "a..z\n"},
        {"no end of line", "no end of line\n"},
    };
    for (const Case& c : cases) {
        const auto out = capture([&] { print(c.data.data(), static_cast<int>(c.data.size())); });
        EXPECT_EQ(out.err, c.err);
        EXPECT_EQ(out.out, "");
    }
    const auto out = capture([&] { print("abcdef", 3); });
    EXPECT_EQ(out.err, "abc\n");
}

// ---------------------------------------------------------------------------------------------
// Requests, written out from the request formats.

namespace {

const std::string kAgent = "User-Agent: NTRIP OrvaClient/$Revision: 1.0 $\r\n";
const std::string kGGA = "$GPGGA,120000.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";

}  // namespace

TEST(NtripRequest, ByteForByte) {
    struct Case {
        const char* name;
        NanoNTRIP::_ntrip_param param;
        std::string pendingGGA;
        std::string request;
    };
    std::vector<Case> cases;
    {
        auto p = params(NanoNTRIP::PM_AUTO);
        p.username = "user";
        p.password = "pass";
        cases.push_back({"auto, direct, credentials", p, "",
                         "GET /TRIVE HTTP/1.1\r\nHost: caster.example\r\nNtrip-Version: Ntrip/2.0\r\n" +
                             kAgent + "Connection: close\r\nAuthorization: Basic dXNlcjpwYXNz\r\n\r\n"});
    }
    {
        auto p = params(NanoNTRIP::PM_NTRIP1);
        p.username = "user";
        p.password = "pass";
        cases.push_back({"NTRIP 1", p, "",
                         "GET /TRIVE HTTP/1.1\r\nHost: caster.example\r\n" + kAgent +
                             "Connection: close\r\nAuthorization: Basic dXNlcjpwYXNz\r\n\r\n"});
    }
    {
        auto p = params(NanoNTRIP::PM_HTTP);
        p.port = 2102;
        p.username = "Aladdin";
        p.password = "open sesame";
        p.proxyhost = "proxy.example";
        p.proxyport = 8080;
        p.nmea = kGGA;
        cases.push_back(
            {"HTTP through a proxy with GGA", p, "",
             "GET http://caster.example:2102/TRIVE HTTP/1.1\r\nHost: caster.example\r\n"
             "Ntrip-Version: Ntrip/2.0\r\n" +
                 kAgent + "Ntrip-GGA: " + kGGA +
                 "\r\nConnection: close\r\nAuthorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n" + kGGA +
                 "\r\n"});
    }
    cases.push_back({"HTTP with a pending GGA, no credentials", params(NanoNTRIP::PM_HTTP), kGGA,
                     "GET /TRIVE HTTP/1.1\r\nHost: caster.example\r\nNtrip-Version: Ntrip/2.0\r\n" + kAgent +
                         "Ntrip-GGA: " + kGGA + "\r\nConnection: close\r\n\r\n" + kGGA + "\r\n"});
    cases.push_back({"auto never sends GGA", params(NanoNTRIP::PM_AUTO), kGGA,
                     "GET /TRIVE HTTP/1.1\r\nHost: caster.example\r\nNtrip-Version: Ntrip/2.0\r\n" + kAgent +
                         "Connection: close\r\n\r\n"});
    {
        auto p = params(NanoNTRIP::PM_AUTO, "");
        p.username = "user";
        p.proxyhost = "proxy.example";
        cases.push_back({"source table through a proxy", p, "",
                         "GET http://caster.example:2101/ HTTP/1.1\r\nHost: caster.example\r\n"
                         "Ntrip-Version: Ntrip/2.0\r\n" +
                             kAgent + "Connection: close\r\n\r\n"});
    }
    {
        auto p = params(NanoNTRIP::PM_NTRIP1, "%TABLE");
        p.password = "pw";
        cases.push_back({"a '%' mountpoint is sent as a data request", p, "",
                         "GET /%TABLE HTTP/1.1\r\nHost: caster.example\r\n" + kAgent +
                             "Connection: close\r\nAuthorization: Basic OnB3\r\n\r\n"});
    }
    for (const Case& c : cases) {
        NanoNTRIP client;
        client.setParameters(c.param);
        client.setPendingGGA(c.pendingGGA);
        std::string request;
        const auto out = capture([&] { return client.buildHTTPMessage(request) == NanoNTRIP::NR_OK; });
        EXPECT_TRUE(out.ok) << c.name;
        EXPECT_EQ(request, c.request) << c.name;
        EXPECT_EQ(out.err, "") << c.name;
    }
}

TEST(NtripRequest, LimitsOfTheBuffer) {
    // Without credentials the request text is fixed text plus the mountpoint; it must stay below 960
    // bytes with its zero.
    const std::string fixed = "GET / HTTP/1.1\r\nHost: caster.example\r\nNtrip-Version: Ntrip/2.0\r\n" +
                              kAgent + "Connection: close";
    const std::string authorization = "\r\nAuthorization: Basic ";
    struct Case {
        const char* name;
        size_t mountpoint;    // length
        size_t user;          // length of the user name (password empty)
        size_t nmea;          // length of the GGA sentence (PM_HTTP when not 0)
        const char* message;  // empty when the request fits
    };
    const size_t m959 = 959 - fixed.size();
    // user name u gives 4 * ceil((u + 1) / 3) Base64 characters.
    const size_t withAuth = fixed.size() + authorization.size() + 10;  // mountpoint of 10
    const size_t userFits = (995 - withAuth) / 4 * 3 - 1;              // largest name that fits
    const Case cases[] = {
        {"959 bytes fit", m959, 0, 0, ""},
        {"960 bytes do not", m959 + 1, 0, 0, "NanoNTRIP::Requested data too long\n"},
        {"credentials that fit", 10, userFits, 0, ""},
        {"credentials one group too long", 10, userFits + 3, 0, "Username/password data too long\n"},
        {"a GGA sentence that fits", 10, 0, 300, ""},
        {"a GGA sentence that does not", 10, 0, 450, "NanoNTRIP::NMEA string too long\n"},
    };
    for (const Case& c : cases) {
        auto p = params(c.nmea > 0 ? NanoNTRIP::PM_HTTP : NanoNTRIP::PM_AUTO, std::string(c.mountpoint, 'M'));
        p.username = std::string(c.user, 'u');
        p.nmea = std::string(c.nmea, 'G');
        NanoNTRIP client;
        client.setParameters(p);
        std::string request;
        const auto out = capture([&] { return client.buildHTTPMessage(request) == NanoNTRIP::NR_OK; });
        EXPECT_EQ(out.err, c.message) << c.name;
        EXPECT_EQ(out.ok, *c.message == '\0') << c.name;
        if (out.ok) {
            EXPECT_LT(request.size(), 1000u) << c.name;
        }
    }
    // The limit on credentials is exact: the request text and the whole encoding below 996 bytes.
    auto p = params(NanoNTRIP::PM_AUTO, std::string(10, 'M'));
    p.username = std::string(userFits, 'u');
    NanoNTRIP client;
    client.setParameters(p);
    std::string request;
    ASSERT_EQ(client.buildHTTPMessage(request), NanoNTRIP::NR_OK);
    EXPECT_LE(request.size() - 4, 995u);
    EXPECT_GT(request.size() - 4 + 4, 995u);  // one more group would not fit
}

// ---------------------------------------------------------------------------------------------
// Reply check and data blocks, fed through the receive area as the data loop does.

namespace {

struct Piece {
    std::string bytes;
    bool fragmented;
};

// A client whose outputs are recorded.
struct Harness {
    NanoNTRIP client;
    RecordingStream output;
    RecordingStream raw;
    std::vector<Piece> pieces;
    NanoNTRIP::_http_session session;

    explicit Harness(int mode, platform::Clock& clock = platform::realClock()) : client(clock) {
        client.setParameters(params(mode));
        client.m_output = &output;
        client.m_rawLog = &raw;
        client.m_dataCallback = [this](unsigned char* data, int length, bool isData, bool fragmented, void*) {
            EXPECT_TRUE(isData);
            pieces.push_back(
                {std::string(reinterpret_cast<char*>(data), static_cast<size_t>(length)), fragmented});
        };
    }

    // Feeds the blocks one after the other; returns the first result above NR_OK, else NR_OK.
    int feed(const std::vector<std::string>& blocks) {
        for (const std::string& block : blocks) {
            size_t done = 0;
            while (done < block.size()) {
                int room = 0;
                char* area = client.httpReceiveArea(session, room);
                if (room <= 0) return -1;
                const size_t n = std::min(block.size() - done, static_cast<size_t>(room));
                std::memcpy(area, block.data() + done, n);
                done += n;
                const int result = client.processHTTPBlock(session, static_cast<int>(n));
                if (result != NanoNTRIP::NR_OK) return result;
            }
        }
        return NanoNTRIP::NR_OK;
    }
};

const std::string kFrame = std::string("\xd3\x00\x03\x41\x42\x43\x01\x02\x03", 9);  // framing only
const std::string kHeader2 =
    "HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\nTransfer-Encoding: chunked\r\nCache-Control: "
    "no-cache\r\n\r\n";
const std::string kHeaderPlain = "HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\n\r\n";

std::string hexSize(size_t n) {
    char text[16];
    std::snprintf(text, sizeof text, "%zx", n);
    return text;
}

std::string chunk(const std::string& data, const std::string& extension = "") {
    return hexSize(data.size()) + extension + "\r\n" + data + "\r\n";
}

}  // namespace

TEST(NtripReply, HttpResponseCheck) {
    struct Case {
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\n\r\n", true},
        {"HTTP/1.0 200 OK\r\nX\r\n", true},
        {"HTTP/1.1 200 OK\r\n", false},  // below 18 bytes
        {"HTTP/1.1 200 OK\r\nICY 200 OK\r\n", false},
        {"ICY 200 OK\r\n\r\n\r\n\r\n\r\n", false},
        {"HTTP/1.1 401 Unauthorized\r\n", false},
        {"HTTP/2.0 200 OK\r\n\r\n\r\n", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NanoNTRIP::httpResponseCheck(c.text.data(), static_cast<int>(c.text.size())), c.accepted)
            << c.text;
    }
}

TEST(NtripReply, HeadersAndFirstBlocks) {
    struct Case {
        const char* name;
        int mode;
        std::vector<std::string> blocks;
        int result;
        std::string data;  // what reaches the outputs
        std::string err;   // standard error
    };
    const std::string body = kFrame + kFrame;
    const Case cases[] = {
        {"NTRIP 2 chunked, data in the first block",
         NanoNTRIP::PM_AUTO,
         {kHeader2 + chunk(body)},
         0,
         body,
         ""},
        {"header ends exactly with its block", NanoNTRIP::PM_HTTP, {kHeader2, chunk(kFrame)}, 0, kFrame, ""},
        {"header split over blocks",
         NanoNTRIP::PM_AUTO,
         {kHeader2.substr(0, 20), kHeader2.substr(20, 31), kHeader2.substr(51) + chunk(kFrame)},
         0,
         kFrame,
         ""},
        {"header one byte per block", NanoNTRIP::PM_AUTO,
         [] {
             std::vector<std::string> v;
             for (char c : kHeaderPlain + kFrame) v.emplace_back(1, c);
             return v;
         }(),
         0, kFrame, ""},
        {"plain body", NanoNTRIP::PM_AUTO, {kHeaderPlain + kFrame, kFrame}, 0, kFrame + kFrame, ""},
        {"header names in lower case",
         NanoNTRIP::PM_AUTO,
         {"HTTP/1.1 200 OK\r\ncontent-type: gnss/data\r\ntransfer-encoding: chunked\r\n\r\n" + chunk(kFrame)},
         0,
         kFrame,
         ""},
        {"HTTP/1.0 200 with gnss/data",
         NanoNTRIP::PM_NTRIP1,
         {"HTTP/1.0 200 OK\r\nContent-Type: gnss/data\r\n\r\n" + kFrame},
         0,
         kFrame,
         ""},
        {"200 without gnss/data",
         NanoNTRIP::PM_AUTO,
         {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html>"},
         NanoNTRIP::NR_NO_GNSS_DATA,
         "",
         "NanoNTRIP::No 'Content-type: gnss/data' found\n"},
        {"gnss/data in the body does not count",
         NanoNTRIP::PM_AUTO,
         {"HTTP/1.1 200 OK\r\n\r\nContent-Type: gnss/data\r\n"},
         NanoNTRIP::NR_NO_GNSS_DATA,
         "",
         "NanoNTRIP::No 'Content-type: gnss/data' found\n"},
        {"404",
         NanoNTRIP::PM_AUTO,
         {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"},
         NanoNTRIP::NR_ERROR,
         "",
         "NanoNTRIP::could not get the requested data: HTTP/1.1 404 Not Found\n"},
        {"401 judged on its status line",
         NanoNTRIP::PM_NTRIP1,
         {"HTTP/1.0 401 Unauthorized\r\n"},
         NanoNTRIP::NR_ERROR,
         "",
         "NanoNTRIP::could not get the requested data: HTTP/1.0 401 Unauthorized\n"},
        {"ICY in auto mode: fallback, data after the status line kept",
         NanoNTRIP::PM_AUTO,
         {"ICY 200 OK\r\n" + kFrame, kFrame},
         0,
         kFrame + kFrame,
         "NanoNTRIP::NTRIP version 2 HTTP connection failed, falling back to NTRIP1 mode\n"},
        {"ICY in NTRIP 1 mode", NanoNTRIP::PM_NTRIP1, {"ICY 200 OK\r\n" + kFrame}, 0, kFrame, ""},
        {"ICY status line split", NanoNTRIP::PM_NTRIP1, {"ICY 200", " OK\r", "\n" + kFrame}, 0, kFrame, ""},
        // Header lines after the ICY status, ending in an empty line, are no data.
        {"ICY with header lines",
         NanoNTRIP::PM_NTRIP1,
         {"ICY 200 OK\r\nServer: NTRIP Caster 2.0\r\nContent-Type: gnss/data\r\n\r\n" + kFrame},
         0,
         kFrame,
         ""},
        {"ICY with header lines over three blocks",
         NanoNTRIP::PM_NTRIP1,
         {"ICY 200 OK\r\nSer", "ver: x\r\nCache-Control: no-store\r", "\n\r\n" + kFrame},
         0,
         kFrame,
         ""},
        {"ICY with an empty line only", NanoNTRIP::PM_NTRIP1, {"ICY 200 OK\r\n\r\n" + kFrame}, 0, kFrame, ""},
        {"ICY status, then the data in a block of its own",
         NanoNTRIP::PM_NTRIP1,
         {"ICY 200 OK\r\n", kFrame},
         0,
         kFrame,
         ""},
        {"ICY, then text that is no header line: kept as data",
         NanoNTRIP::PM_NTRIP1,
         {"ICY 200 OK\r\nhello world\r\n"},
         0,
         "hello world\r\n",
         ""},
        {"ICY in HTTP mode is fatal",
         NanoNTRIP::PM_HTTP,
         {"ICY 200 OK\r\n" + kFrame},
         NanoNTRIP::NR_FATAL,
         "",
         "NanoNTRIP::NTRIP version 2 HTTP connection failed\n"},
        {"garbage instead of a status line",
         NanoNTRIP::PM_AUTO,
         {"SSH-2.0-OpenSSH_9.2\x01\r\n\r\n"},
         NanoNTRIP::NR_ERROR,
         "",
         "NanoNTRIP::could not get the requested data: SSH-2.0-OpenSSH_9.2.\n"},
        {"endless header",
         NanoNTRIP::PM_AUTO,
         {"HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\n", std::string(3000, 'x')},
         NanoNTRIP::NR_ERROR,
         "",
         "NanoNTRIP::reply header too long: HTTP/1.1 200 OK\n"},
        {"binary garbage without a line end",
         NanoNTRIP::PM_AUTO,
         {std::string(2000, '\xd3')},
         NanoNTRIP::NR_ERROR,
         "",
         "NanoNTRIP::could not get the requested data: " + std::string(1527, '.') + "\n"},
    };
    for (const Case& c : cases) {
        Harness h(c.mode);
        const auto out = capture([&] { return h.feed(c.blocks) == c.result; });
        EXPECT_TRUE(out.ok) << c.name;
        EXPECT_EQ(h.output.bytes(), c.data) << c.name;
        EXPECT_EQ(h.raw.bytes(), c.data) << c.name;
        EXPECT_EQ(out.err, c.err) << c.name;
    }
}

TEST(NtripReply, PeerClosingInTheHeader) {
    struct Case {
        std::string received;
        int result;
        std::string err;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\n", NanoNTRIP::NR_ERROR,
         "NanoNTRIP::reply header incomplete: HTTP/1.1 200 OK\n"},
        {"HTTP/1.1 50", NanoNTRIP::NR_ERROR, "NanoNTRIP::could not get the requested data: HTTP/1.1 50\n"},
    };
    for (const Case& c : cases) {
        Harness h(NanoNTRIP::PM_AUTO);
        ASSERT_EQ(h.feed({c.received}), NanoNTRIP::NR_OK);
        const auto out = capture([&] { return h.client.finishHTTPHeader(h.session) == c.result; });
        EXPECT_TRUE(out.ok) << c.received;
        EXPECT_EQ(out.err, c.err);
    }
}

TEST(NtripChunks, DecoderTable) {
    struct Case {
        const char* name;
        std::vector<std::string> blocks;  // body blocks after a chunked header
        int result;
        std::vector<Piece> pieces;
    };
    const std::string a = kFrame;
    const std::string b = "xyz";
    const Case cases[] = {
        {"two chunks and the end", {chunk(a) + chunk(b) + "0\r\n\r\n"}, 0, {{a, false}, {b, true}}},
        {"extensions",
         {hexSize(a.size()) + ";name=value;x\r\n" + a + "\r\n" + chunk(b, ";e")},
         0,
         {{a, false}, {b, true}}},
        {"upper-case size", {"C\r\n" + a + "ABC\r\n"}, 0, {{a + "ABC", false}}},
        {"a chunk split over two blocks",
         {"9\r\n" + a.substr(0, 4), a.substr(4) + "\r\n"},
         0,
         {{a.substr(0, 4), true}, {a.substr(4), true}}},
        {"size line split", {"0", "c\r", "\n" + a + "abc\r\n"}, 0, {{a + "abc", false}}},
        {"one byte per block",
         [&] {
             std::vector<std::string> v;
             for (char c : chunk(a)) v.emplace_back(1, c);
             return v;
         }(),
         0,
         [&] {
             std::vector<Piece> v;
             for (size_t i = 0; i < a.size(); ++i)
                 v.push_back({a.substr(i, 1), i + 1 < a.size() || a[i] != '\xd3'});
             return v;
         }()},
        {"a byte that is no size", {"1g\r\n"}, NanoNTRIP::NR_ERROR, {}},
        {"CR without LF", {"3\rX"}, NanoNTRIP::NR_ERROR, {}},
        {"largest size the count holds", {"7fffffff\r\n" + a}, 0, {{a, true}}},
        {"a size beyond the count", {"80000000\r\n" + a}, NanoNTRIP::NR_ERROR, {}},
        {"a size of many digits", {"0000000000000000000000001\r\nZ\r\n"}, 0, {{"Z", true}}},
    };
    for (const Case& c : cases) {
        Harness h(NanoNTRIP::PM_AUTO);
        std::vector<std::string> blocks{kHeader2};
        blocks.insert(blocks.end(), c.blocks.begin(), c.blocks.end());
        const auto out = capture([&] { return h.feed(blocks) == c.result; });
        EXPECT_TRUE(out.ok) << c.name;
        ASSERT_EQ(h.pieces.size(), c.pieces.size()) << c.name;
        std::string all;
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            EXPECT_EQ(h.pieces[i].bytes, c.pieces[i].bytes) << c.name << " piece " << i;
            EXPECT_EQ(h.pieces[i].fragmented, c.pieces[i].fragmented) << c.name << " piece " << i;
            all += c.pieces[i].bytes;
        }
        EXPECT_EQ(h.output.bytes(), all) << c.name;
        EXPECT_EQ(out.err, c.result == 0 ? "" : "NanoNTRIP::Error in chunky transfer encoding\n") << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// Outputs, verbose dump and data rate.

TEST(NtripOutput, BothStreamsTheHookAndTheCounter) {
    platform::ManualClock clock(1000000);
    Harness h(NanoNTRIP::PM_AUTO, clock);
    std::string block = kFrame;
    h.client.output(reinterpret_cast<unsigned char*>(block.data()), static_cast<int>(block.size()), true,
                    false);
    EXPECT_EQ(h.output.blocks(), std::vector<std::string>{kFrame});
    EXPECT_EQ(h.raw.blocks(), std::vector<std::string>{kFrame});
    EXPECT_EQ(h.raw.flushes(), 1);
    ASSERT_EQ(h.pieces.size(), 1u);
    clock.advance(1000);
    EXPECT_EQ(h.client.datarate(false), kFrame.size());
}

TEST(NtripOutput, VerboseDump) {
    auto p = params(NanoNTRIP::PM_AUTO);
    p.verbose = true;
    NanoNTRIP client;
    client.setParameters(p);
    std::vector<unsigned char> block(20);
    for (int i = 0; i < 20; ++i) block[i] = static_cast<unsigned char>(i * 13);
    auto out = capture([&] { client.output(block.data(), 20, true, true); });
    EXPECT_EQ(out.out,
              "data size: 20 (fragmented)\n\n"
              "00 0d 1a 27 34 41 4e 5b   68 75 82 8f 9c a9 b6 c3 \n"
              "d0 dd ea f7 \n\n");
    out = capture([&] { client.output(block.data(), 8, true, false); });
    EXPECT_EQ(out.out, "data size: 8 \n\n00 0d 1a 27 34 41 4e 5b   \n\n");

    // A chunk's size goes in front of the dump of its data.
    Harness h(NanoNTRIP::PM_AUTO);
    h.client.setParameters(p);
    out = capture([&] { return h.feed({kHeader2 + "3\r\nabc\r\n"}) == NanoNTRIP::NR_OK; });
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.out, "chunk size: 3, data size: 3 (fragmented)\n\n61 62 63 \n\n");
}

TEST(NtripOutput, DataRate) {
    platform::ManualClock clock(5000);
    NanoNTRIP client(clock);
    std::vector<unsigned char> block(300, 0xd3);
    EXPECT_EQ(client.datarate(false), 0u);  // no time has passed since construction
    client.output(block.data(), 300, true, false);
    client.output(block.data(), 300, false, false);  // source-table text is not counted
    clock.advance(2999);
    EXPECT_EQ(client.datarate(false), 150u);  // whole seconds: 2
    EXPECT_EQ(client.datarate(true), 150u);
    EXPECT_EQ(client.datarate(true), 0u);  // the same second again: nothing
    client.output(block.data(), 100, true, false);
    clock.advance(1);
    EXPECT_EQ(client.datarate(false), 100u);  // a new second began
}
