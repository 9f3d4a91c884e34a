// u-blox framing and configuration: the Fletcher checksum of published poll frames, the frame
// length limit, checksum errors, and the CFG-VALSET frames against gpsd's ubxtool key table.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/captured_output.h"
#include "receiver/ublox.h"
#include "receiver/ublox_test_support.h"

namespace {

using corvane_test::capture;
using ubx_test::frame;
using ubx_test::MemoryStream;

// Feeds bytes to the framer and returns the result of the last byte.
gnss_msg_t feed(UBlox& rx, const std::vector<uint8_t>& bytes) {
    gnss_msg_t r = GNSS_MSG_NONE;
    for (uint8_t b : bytes) r = rx.input(b);
    return r;
}

TEST(UBloxFraming, ChecksumOfPublishedPollFrames) {
    struct Case {
        std::vector<uint8_t> bytes;  // a whole frame as published
    };
    const Case cases[] = {
        {{0xB5, 0x62, 0x0A, 0x04, 0x00, 0x00, 0x0E, 0x34}},  // MON-VER poll
        {{0xB5, 0x62, 0x06, 0x00, 0x00, 0x00, 0x06, 0x18}},  // CFG-PRT poll
    };
    for (const Case& c : cases) {
        const uint16_t ck = UBlox::checksum(c.bytes.data() + 2, 4);
        EXPECT_EQ(ck & 0xFF, c.bytes[6]);
        EXPECT_EQ(ck >> 8, c.bytes[7]);
        UBlox rx(nullptr);
        EXPECT_EQ(feed(rx, c.bytes), GNSS_MSG_OTHER);  // valid, not decoded
    }
}

TEST(UBloxFraming, ChecksumOfEveryLengthAgainstTheTextbookSums) {
    // Payloads of every length up to 300 bytes and beyond the 64 KB reduction, checked against the
    // byte-wise modulo-256 sums of the frame builder.
    uint32_t seed = 12345;
    for (size_t n : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 299, 300, 8184, 65529, 65530, 65531, 70001}) {
        std::vector<uint8_t> payload(n);
        for (uint8_t& b : payload) {
            seed = seed * 1664525u + 1013904223u;
            b = static_cast<uint8_t>(seed >> 24);
        }
        const std::vector<uint8_t> f = frame(0x02, 0x15, payload);  // its length field keeps 16 bits
        unsigned a = 0, b = 0;
        for (size_t i = 2; i < n + 6; ++i) {
            a = (a + f[i]) % 256;
            b = (b + a) % 256;
        }
        const uint16_t ck = UBlox::checksum(f.data() + 2, n + 4);
        EXPECT_EQ(ck & 0xFF, a) << n;
        EXPECT_EQ(ck >> 8, b) << n;
        if (n < 65536) {
            EXPECT_EQ(ck & 0xFF, f[n + 6]) << n;
            EXPECT_EQ(ck >> 8, f[n + 7]) << n;
        }
    }
    for (size_t n = 0; n <= 300; ++n) {
        std::vector<uint8_t> payload(n);
        for (uint8_t& b : payload) {
            seed = seed * 1664525u + 1013904223u;
            b = static_cast<uint8_t>(seed >> 24);
        }
        const std::vector<uint8_t> f = frame(0x01, 0x07, payload);
        const uint16_t ck = UBlox::checksum(f.data() + 2, n + 4);
        EXPECT_EQ(ck & 0xFF, f[n + 6]) << n;
        EXPECT_EQ(ck >> 8, f[n + 7]) << n;
    }
}

TEST(UBloxFraming, ChecksumOfSaturatedBytesAgainstTheTextbookSums) {
    // Bytes at their largest (and a mix of 0xFF and 0x00) give the largest partial sums of the
    // eight-byte steps.
    for (uint8_t fill : {uint8_t{0xFF}, uint8_t{0x80}}) {
        for (size_t n = 0; n <= 80; ++n) {
            std::vector<uint8_t> bytes(n, fill);
            for (size_t i = 0; fill == 0x80 && i < n; i += 3) bytes[i] = 0xFF;
            unsigned a = 0, b = 0;
            for (uint8_t x : bytes) {
                a = (a + x) % 256;
                b = (b + a) % 256;
            }
            const uint16_t ck = UBlox::checksum(bytes.data(), n);
            EXPECT_EQ(ck & 0xFF, a) << n;
            EXPECT_EQ(ck >> 8, b) << n;
        }
    }
}

TEST(UBloxFraming, LengthLimitAndErrors) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        gnss_msg_t result;
        std::string err;
    };
    std::vector<uint8_t> badCk = {0xB5, 0x62, 0x0A, 0x04, 0x00, 0x00, 0x0E, 0x35};
    std::vector<uint8_t> longest = frame(0x7F, 0x01, std::vector<uint8_t>(UBlox::kMaxPayload, 0x5A));
    std::vector<uint8_t> tooLong = {0xB5, 0x62, 0x7F, 0x01, 0xF9, 0x1F};  // 8185
    // 'x', a lone sync byte, a sync pair cut by a zero, then the bad frame with a changed CK_B
    // (written out: growing a short vector in place trips a false bounds warning of g++ 12 at -O2).
    std::vector<uint8_t> garbage = {'x', 0xB5, 0x00, 0x62, 0xB5};
    std::vector<uint8_t> tail(badCk.begin() + 1, badCk.end() - 1);
    tail.push_back(0x34);
    garbage.resize(garbage.size() + tail.size());
    std::copy(tail.begin(), tail.end(), garbage.end() - static_cast<long>(tail.size()));
    const Case cases[] = {
        {"payload of 8184 bytes", longest, GNSS_MSG_OTHER, ""},
        {"payload of 8185 bytes", tooLong, GNSS_MSG_ERROR, " UBlox::input:: exceed the max .msg length\n"},
        {"checksum error", badCk, GNSS_MSG_ERROR,
         "UBlox:parse: Checksum Error: class = a, id = 4, len = 0, [0x340e =/= 0x350e][CK_B CK_A]\n"},
        {"garbage before the sync", garbage, GNSS_MSG_OTHER, ""},
        {"dollar while searching", {'$'}, GNSS_MSG_NMEA, ""},
    };
    for (const Case& c : cases) {
        UBlox rx(nullptr);
        gnss_msg_t r = GNSS_MSG_NONE;
        const auto out = capture([&] { r = feed(rx, c.bytes); });
        EXPECT_EQ(r, c.result) << c.what;
        EXPECT_EQ(out.err, c.err) << c.what;
        // Whatever the frame gave, the next frame is found from its sync on.
        EXPECT_EQ(feed(rx, {0xB5, 0x62, 0x0A, 0x04, 0x00, 0x00, 0x0E, 0x34}), GNSS_MSG_OTHER) << c.what;
    }
}

TEST(UBloxFraming, ChecksumBytesNeverStartAFrame) {
    // A frame whose checksum reads B5 62 must not leave a sync behind it: search the payload
    // whose checksum is B5 62 and follow the frame by a poll frame.
    for (int v = 0; v < 65536; ++v) {
        std::vector<uint8_t> f =
            frame(0x7E, 0x00, {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)});
        if (f[8] != 0xB5 || f[9] != 0x62) continue;
        UBlox rx(nullptr);
        EXPECT_EQ(feed(rx, f), GNSS_MSG_OTHER);
        EXPECT_EQ(feed(rx, {0x0A, 0x04}), GNSS_MSG_NONE);
        EXPECT_EQ(feed(rx, {0xB5, 0x62, 0x0A, 0x04, 0x00, 0x00, 0x0E, 0x34}), GNSS_MSG_OTHER);
        return;
    }
    FAIL() << "no payload with that checksum";
}

std::vector<uint8_t> fromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

TEST(UBloxConfiguration, ValsetFramesMatchGpsdKeyTable) {
    std::ifstream in(std::string(CORVANE_TEST_DATA) + "/cfg_valset_gpsd.txt");
    ASSERT_TRUE(in) << "missing cfg_valset_gpsd.txt";
    std::string line;
    int frames = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ls(line);
        int port = 0, enable = 0;
        std::string hex;
        ls >> port >> enable >> hex;
        unsigned char buf[200] = {};
        const size_t n = UBlox::buildDefaultMessage(buf, sizeof buf, enable != 0, port);
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + n), fromHex(hex))
            << "port " << port << " enable " << enable;
        ++frames;
    }
    EXPECT_EQ(frames, 6);
}

TEST(UBloxConfiguration, ValsetShapeOtherPortsAndBufferSize) {
    unsigned char usbOn[200], usbOff[200], other[200];
    ASSERT_EQ(UBlox::buildDefaultMessage(usbOn, sizeof usbOn, true, 3), 94u);
    const uint8_t head[10] = {0xB5, 0x62, 0x06, 0x8A, 0x56, 0x00, 0x00, 0x07, 0x00, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(usbOn, usbOn + 10), std::vector<uint8_t>(head, head + 10));
    // Enable false changes the values of the UBX-output, GPS, L1 C/A and L2C keys (and the checksum).
    ASSERT_EQ(UBlox::buildDefaultMessage(usbOff, sizeof usbOff, false, 3), 94u);
    std::vector<int> differ;
    for (int i = 0; i < 92; ++i)
        if (usbOn[i] != usbOff[i]) differ.push_back(i);
    EXPECT_EQ(differ, (std::vector<int>{14, 29, 34, 39}));
    // Any other port: the USB message, enabled.
    for (int port : {0, 4, -1}) {
        ASSERT_EQ(UBlox::buildDefaultMessage(other, sizeof other, false, port), 94u);
        EXPECT_EQ(std::vector<uint8_t>(other, other + 94), std::vector<uint8_t>(usbOn, usbOn + 94));
    }
    EXPECT_EQ(UBlox::buildDefaultMessage(other, 94, true, 3), 0u);
    EXPECT_EQ(UBlox::buildDefaultMessage(other, 95, true, 3), 94u);
}

TEST(UBloxConfiguration, BuildRefusesAFrameThatDoesNotFit) {
    unsigned char buf[64] = {};
    size_t n = 1;
    const auto out = capture([&] {
        n = UBlox::build(buf, 20, [](unsigned char* first, unsigned short* length) {
            for (int k = 0; k < 8; ++k) first[k] = 0;
            *length = static_cast<unsigned short>(*length + 8);
        });
    });
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(out.out, "UBlox::build:: the length of the message exceed the bufsize\n");
    unsigned short* field = nullptr;
    unsigned char* first = UBlox::buildHeader(buf, &field);
    EXPECT_EQ(first, buf + 10);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(field), buf + 4);
}

TEST(UBloxConfiguration, ConfigureOnlyOnALiveDevice) {
    MemoryStream file({}, false);
    UBlox recorded(&file);
    EXPECT_EQ(capture([&] { return recorded.configure() != 0; }).ok, false);
    EXPECT_EQ(file.m_writes, 0);
    UBlox none(nullptr);
    EXPECT_EQ(none.configure(), 0);
    EXPECT_EQ(none.unconfigure(), 0);

    MemoryStream device({}, true);
    unsigned char on[128], off[128];
    UBlox::buildDefaultMessage(on, sizeof on, true, 3);
    UBlox::buildDefaultMessage(off, sizeof off, false, 3);
    {
        UBlox rx(&device);
        const auto c = capture([&] { return rx.configure() == 1; });
        EXPECT_TRUE(c.ok);
        EXPECT_EQ(c.out, "UBlox:: configuration done\n");
        EXPECT_EQ(device.m_writes, 1);
        EXPECT_EQ(device.m_written, std::string(reinterpret_cast<char*>(on), 94));
        // stop() after configure() sends the disabling message.
        const auto s = capture([&] { rx.stop(); });
        EXPECT_EQ(s.out, "UBlox:: unconfiguration done\n");
        EXPECT_EQ(device.m_written.substr(94), std::string(reinterpret_cast<char*>(off), 94));
    }
    // Without configure() stop() sends nothing.
    MemoryStream quiet({}, true);
    UBlox rx(&quiet);
    rx.stop();
    EXPECT_EQ(quiet.m_writes, 0);
}

}  // namespace
