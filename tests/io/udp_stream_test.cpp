// The UDP byte stream against loopback peers: device texts, binding, datagrams split into bytes,
// replies to the last sender and datagrams too large for the buffer.
#include "io/udp_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "engine/captured_output.h"
#include "io/loopback_peers.h"

namespace {

using corvane_test::capture;
using corvane_test::Fd;

TEST(UdpStreamText, DeviceTextsGiveASocketOrTheirMessages) {
    const uint16_t free = corvane_test::freePort(SOCK_DGRAM);
    const std::string port = std::to_string(free);
    const std::string portMessage = "StreamDeviceName:: error in parsing port number: ";
    struct Case {
        std::string text;
        bool good;
        bool bound;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {"localhost:" + port, true, false, "", ""},
        {"0.0.0.0:" + port, true, true, "UdpStream::bind: Bound on : 0.0.0.0\n", ""},
        {":" + port, true, true, "UdpStream::bind: Bound on : 0.0.0.0\n", ""},
        {"127.0.0.1", false, false, "", "UdpStream:: no correct address format. e.g) \"192.168.0.1:1234\"\n"},
        {"127.0.0.1:abc", false, false, "",
         portMessage + "stoi\n    device: 127.0.0.1:abc\nopensocket::Can't resolve port : 0\n"},
        {"127.0.0.1:65536", false, false, "",
         portMessage + "port\n    device: 127.0.0.1:65536\nopensocket::Can't resolve port : 0\n"},
    };
    for (const Case& k : cases) {
        std::unique_ptr<UdpStream> s;
        const auto c = capture([&] { s = std::make_unique<UdpStream>(k.text, true, false); });
        EXPECT_EQ(s->good(), k.good) << k.text;
        EXPECT_EQ(s->bindFlag(), k.bound) << k.text;
        EXPECT_EQ(c.out, k.out) << k.text;
        EXPECT_EQ(c.err, k.err) << k.text;
    }
    UdpStream s("localhost:" + port, true, false);
    EXPECT_EQ(s.host(), "127.0.0.1");
    EXPECT_EQ(s.possible(), 2048);
    EXPECT_EQ(s.size(), 0);
    EXPECT_TRUE(s.live());
    EXPECT_FALSE(s.eos());
}

// A stream bound to a loopback port the test picked, its bind notice swallowed.
std::unique_ptr<UdpStream> boundStream(uint16_t* port, bool nonblocking = true) {
    *port = corvane_test::freePort(SOCK_DGRAM);
    testing::internal::CaptureStdout();
    auto s = std::make_unique<UdpStream>("127.0.0.1", *port, nonblocking, true);
    testing::internal::GetCapturedStdout();
    return s;
}

TEST(UdpStreamRead, DatagramsAreServedAsBytesAcrossDatagramBorders) {
    uint16_t port = 0;
    auto s = boundStream(&port);
    ASSERT_TRUE(s->good());
    Fd peer = corvane_test::boundLoopback(SOCK_DGRAM);
    corvane_test::sendDatagram(peer.get(), port, "0123456789");
    char buf[8] = {};
    ASSERT_EQ(s->read(buf, 4, 1000), 4);
    EXPECT_EQ(std::string(buf, 4), "0123");
    ASSERT_EQ(s->read(buf, 4, 1000), 4);
    EXPECT_EQ(std::string(buf, 4), "4567");
    EXPECT_EQ(s->read(buf, 4, 50), 0);  // two bytes held, waiting for more
    corvane_test::sendDatagram(peer.get(), port, "abc");
    ASSERT_EQ(s->read(buf, 4, 1000), 4);
    EXPECT_EQ(std::string(buf, 4), "89ab");
    ASSERT_EQ(s->read(buf, 1, 1000), 1);
    EXPECT_EQ(buf[0], 'c');
}

// The bytes of a received datagram are held by the stream: readByte() hands them out in line, in
// the order read() would, and available() counts them with the datagrams still waiting (a reader
// that rests when nothing is available must not rest on them).
TEST(UdpStreamRead, HeldDatagramBytesAreServedInLineAndCountedAsAvailable) {
    uint16_t port = 0;
    auto s = boundStream(&port);
    ASSERT_TRUE(s->good());
    Fd peer = corvane_test::boundLoopback(SOCK_DGRAM);
    corvane_test::sendDatagram(peer.get(), port, "0123456789");
    char c = 0;
    ASSERT_EQ(s->readByte(&c, 1000), 1);
    EXPECT_EQ(c, '0');
    EXPECT_EQ(s->available(), 9);
    char buf[8] = {};
    ASSERT_EQ(s->read(buf, 3, 0), 3);
    EXPECT_EQ(std::string(buf, 3), "123");
    corvane_test::sendDatagram(peer.get(), port, "abc");
    for (int i = 0; i < 1000 && s->available() < 9; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(s->available(), 9);  // 6 held, 3 waiting
    std::string got;
    while (s->readByte(&c, 0) == 1) got += c;
    EXPECT_EQ(got, "456789abc");
    EXPECT_EQ(s->available(), 0);
    EXPECT_EQ(s->readByte(&c, 20), 0);
}

TEST(UdpStreamWrite, FirstWriteGoesToTheTargetLaterOnesToTheLastSender) {
    Fd target = corvane_test::boundLoopback(SOCK_DGRAM);
    Fd other = corvane_test::boundLoopback(SOCK_DGRAM);
    UdpStream s("127.0.0.1:" + std::to_string(corvane_test::localPort(target.get())), true, false);
    ASSERT_TRUE(s.good());
    EXPECT_EQ(s.write("hi", 2), 2);
    uint16_t streamPort = 0;
    EXPECT_EQ(corvane_test::recvDatagram(target.get(), &streamPort), "hi");
    corvane_test::sendDatagram(other.get(), streamPort, "ping");
    char buf[4];
    ASSERT_EQ(s.read(buf, 4, 1000), 4);
    EXPECT_EQ(s.write("pong", 4), 4);
    EXPECT_EQ(corvane_test::recvDatagram(other.get()), "pong");
}

TEST(UdpStreamWrite, AllAddressesStreamWritesToItsConfiguredAddressFirst) {
    const uint16_t port = corvane_test::freePort(SOCK_DGRAM);
    testing::internal::CaptureStdout();
    UdpStream s("0.0.0.0:" + std::to_string(port), true, false);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(s.good());
    EXPECT_EQ(s.write("x", 1), 1);  // 0.0.0.0: this host, so the stream itself
    char b = 0;
    ASSERT_EQ(s.read(&b, 1, 1000), 1);
    EXPECT_EQ(b, 'x');
}

TEST(UdpStreamRead, DatagramLargerThanTheFreeSpaceIsDroppedWithAMessage) {
    uint16_t port = 0;
    auto s = boundStream(&port);
    Fd peer = corvane_test::boundLoopback(SOCK_DGRAM);
    char buf[UDP_STREAM_BUFFER_SIZE] = {};

    corvane_test::sendDatagram(peer.get(), port, std::string(5000, 'x'));
    corvane_test::sendDatagram(peer.get(), port, "ok");
    const auto big = capture([&] { return s->read(buf, 1, 1000) == 0; });
    EXPECT_TRUE(big.ok);
    EXPECT_EQ(big.err, "UdpStream::read timeout or error\n");
    ASSERT_EQ(s->read(buf, 2, 1000), 2);
    EXPECT_EQ(std::string(buf, 2), "ok");

    // 3999 bytes held leave room for 97: a datagram of 200 does not fit, one of 102 would.
    corvane_test::sendDatagram(peer.get(), port, std::string(4000, 'a'));
    ASSERT_EQ(s->read(buf, 1, 1000), 1);
    corvane_test::sendDatagram(peer.get(), port, std::string(200, 'b'));
    corvane_test::sendDatagram(peer.get(), port, std::string(97, 'c'));
    const auto tail = capture([&] { return s->read(buf, 4001, 1000); });
    EXPECT_EQ(tail.err, "UdpStream::read timeout or error\n");
    ASSERT_EQ(s->read(buf, 4001, 1000), 4001);
    EXPECT_EQ(std::string(buf, 4001), std::string(3999, 'a') + "cc");
}

TEST(UdpStreamReadDeath, RequestOfTheWholeBufferEndsTheProgram) {
    uint16_t port = 0;
    auto s = boundStream(&port);
    char buf[UDP_STREAM_BUFFER_SIZE];
    EXPECT_DEATH(s->read(buf, UDP_STREAM_BUFFER_SIZE, 10), "request<UDP_STREAM_BUFFER_SIZE");
}

TEST(UdpStreamOpen, OpenRebindsABoundStream) {
    uint16_t port = 0;
    auto s = boundStream(&port);
    const auto c = capture([&] { return s->open(); });
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.out, "UdpStream::bind: Bound on : 127.0.0.1\n");
    EXPECT_TRUE(s->good());
    Fd peer = corvane_test::boundLoopback(SOCK_DGRAM);
    corvane_test::sendDatagram(peer.get(), port, "z");
    char b = 0;
    ASSERT_EQ(s->read(&b, 1, 1000), 1);
    EXPECT_EQ(b, 'z');
}

TEST(UdpStreamOpen, BindToATakenPortFailsWithItsMessages) {
    Fd taken = corvane_test::boundLoopback(SOCK_DGRAM);
    std::unique_ptr<UdpStream> s;
    const auto c = capture([&] {
        s = std::make_unique<UdpStream>("127.0.0.1", corvane_test::localPort(taken.get()), true, true);
    });
    EXPECT_FALSE(s->good());
    const std::string code = std::to_string(EADDRINUSE);
    EXPECT_EQ(c.out, code + "\nUdpStream::bind: bind() failed! Error: " + code + "\n");
}

TEST(UdpStreamReadline, LinesSpanDatagramsAndSilenceEndsThem) {
    uint16_t port = 0;
    auto s = boundStream(&port);
    Fd peer = corvane_test::boundLoopback(SOCK_DGRAM);
    corvane_test::sendDatagram(peer.get(), port, "$GPGGA,1");
    corvane_test::sendDatagram(peer.get(), port, "23*00\r\n$GP");
    char buf[80];
    ASSERT_EQ(s->readline(buf, sizeof buf, '\n', 1000), 15);
    EXPECT_EQ(std::string(buf, 15), "$GPGGA,123*00\r\n");
    EXPECT_EQ(s->readline(buf, sizeof buf, '\n', 100), 3);  // what came before the silence
    EXPECT_EQ(std::string(buf, 3), "$GP");
}

// One thread reads while another answers the last sender. The peer is the last sender from the start
// (the stream's answers never come back to itself), and it keeps at most kAhead datagrams ahead of the
// reader: a reader that a loaded machine holds back never sees its socket's receive buffer, whatever
// its size on this machine, overflow and drop datagrams.
TEST(UdpStreamThreads, OneThreadReadsWhileAnotherWrites) {
    constexpr int kDatagrams = 200;
    constexpr int kAhead = 16;
    uint16_t port = 0;
    auto s = boundStream(&port);
    Fd peer = corvane_test::boundLoopback(SOCK_DGRAM);
    corvane_test::sendDatagram(peer.get(), port, "h");
    char first = 0;
    ASSERT_EQ(s->read(&first, 1, 5000), 1);
    std::atomic<int> got{0};
    std::atomic<bool> reading{true};
    std::thread sender([&] {
        for (int i = 0; i < kDatagrams; ++i) {
            while (i - got.load() >= kAhead && reading.load()) std::this_thread::yield();
            corvane_test::sendDatagram(peer.get(), port, "d");
        }
    });
    std::string bytes;
    std::thread reader([&] {
        char b;
        // The count of reads only guards against a hang.
        for (int i = 0; i < 1000 && got.load() < kDatagrams; ++i) {
            if (s->read(&b, 1, 100) == 1) {
                bytes += b;
                ++got;
            }
        }
        reading = false;
    });
    for (int i = 0; i < kDatagrams; ++i) s->write("w", 1);
    sender.join();
    reader.join();
    EXPECT_EQ(got.load(), kDatagrams);
    EXPECT_EQ(bytes, std::string(kDatagrams, 'd'));
    EXPECT_EQ(corvane_test::recvDatagram(peer.get()), "w");  // the answers went to the peer
}

}  // namespace
