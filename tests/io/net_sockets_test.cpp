// The socket library's TCP connection, listener and UDP socket against loopback peers.
#include "io/net_sockets.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "engine/captured_output.h"
#include "io/loopback_peers.h"

namespace {

using corvane_test::capture;
using corvane_test::contains;
using corvane_test::Fd;
using corvane_test::RawListener;

const std::string kError = "\033[31m[ERROR]\033[39m ";
// The escapes switch to green and back to the default colour; the blank after INFO makes the
// marker as wide as the one for errors.
const std::string kInfo = "\033[32m[INFO ]\033[39m ";

// Gives a view into the string, not a copy. A temporary, as in bytes("ok"), lives until the end of
// the full expression, which is long enough for the write it is passed to.
const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(NetTcpListener, BindsListensAndSaysWhere) {
    const uint16_t port = corvane_test::freePort();
    net::TcpListener listener;
    // The listener is assigned to a variable outside the lambda so that it stays open for the
    // checks after the capture ends.
    const auto c = capture([&] { listener = net::TcpListener("127.0.0.1", port); });
    EXPECT_TRUE(listener.isBound());
    EXPECT_EQ(c.out,
              kInfo + "TcpListener::bind: Listener waiting on : 127.0.0.1:" + std::to_string(port) + "\n");
    EXPECT_EQ(c.err, "");
}

TEST(NetTcpListener, AcceptedStreamKnowsItsPeerAndCarriesBytesBothWays) {
    const uint16_t port = corvane_test::freePort();
    // The listener announces itself on standard output; the text is captured and dropped here
    // because the case above already checks it.
    testing::internal::CaptureStdout();
    net::TcpListener listener = net::TcpListener::bind("127.0.0.1:" + std::to_string(port));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(listener.isBound());

    net::TcpStream client = net::TcpStream::connect("localhost", port);
    ASSERT_TRUE(client.isConnected());
    net::TcpStream server = listener.accept();
    ASSERT_NE(server.socket(), net::INVALID_SOCKET);
    // The accepted side sees the client's own port, which the system chose at connect time, and
    // not the port the listener waits on.
    EXPECT_EQ(server.pear(), "127.0.0.1:" + std::to_string(corvane_test::localPort(client.socket())));

    const std::string hello = "hello\r\n\x00\xff";
    EXPECT_EQ(client.write(bytes(hello), hello.size()), static_cast<int64_t>(hello.size()));
    uint8_t buf[64] = {};
    ASSERT_EQ(server.peak(buf, 5), 5);  // stays queued
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "hello");
    // The five bytes looked at before are still counted, and the read below starts again from the
    // first byte.
    EXPECT_EQ(server.available(), static_cast<int64_t>(hello.size()));
    ASSERT_EQ(server.read(buf, sizeof buf), static_cast<int64_t>(hello.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), hello.size()), hello);

    EXPECT_TRUE(server.nodelay(true));
    EXPECT_EQ(server.write(bytes("ok"), 2), 2);
    ASSERT_EQ(client.read(buf, sizeof buf), 2);

    // Ends the sending direction alone, so the client's next read reports end of stream with 0
    // instead of waiting for data.
    EXPECT_TRUE(server.shutdown(net::Shutdown::Send));
    EXPECT_EQ(client.read(buf, sizeof buf), 0);  // the peer has closed its side
}

TEST(NetTcpListener, NonBlockingAcceptWithoutCallerGivesNoSocketAndNoMessage) {
    const uint16_t port = corvane_test::freePort();
    testing::internal::CaptureStdout();
    net::TcpListener listener("127.0.0.1", port);
    testing::internal::GetCapturedStdout();
    // Nobody connects in this case, so an accept on a blocking listener would hang the test.
    // Having no caller is no error, hence the silence.
    ASSERT_TRUE(listener.nonblocking(true));
    net::TcpStream s;
    const auto c = capture([&] { s = listener.accept(); });
    EXPECT_EQ(s.socket(), net::INVALID_SOCKET);
    EXPECT_FALSE(s.isConnected());
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, "");
}

TEST(NetTcpListener, SecondListenerOnTheSamePortFailsWithItsMessage) {
    // Holds the port for the whole case, so the second bind is bound to fail.
    RawListener taken;
    net::TcpListener second;
    const auto c = capture([&] { second = net::TcpListener("127.0.0.1", taken.port()); });
    EXPECT_FALSE(second.isBound());
    EXPECT_EQ(second.socket(), net::INVALID_SOCKET);
    EXPECT_TRUE(contains(c.err, kError + "TcpListener::bind: server: bind() failed! Error: ")) << c.err;
}

TEST(NetTcpStream, BlockingConnectToClosedPortFailsWithItsMessage) {
    const uint16_t port = corvane_test::freePort();
    net::TcpStream s;
    const auto c = capture([&] { s = net::TcpStream("127.0.0.1", port); });
    EXPECT_FALSE(s.isConnected());
    // rfind with position 0 can match only at the very start, which makes this a prefix test; the
    // error detail that follows is left open.
    EXPECT_EQ(c.err.rfind(kError + "TcpStream::connect: connect() error: ", 0), 0u) << c.err;
}

TEST(NetTcpStream, BoundedConnectReachesListenerAndFailsOnClosedPort) {
    RawListener peer;
    net::TcpStream up;
    // open() prepares the socket and its target without connecting, which leaves room to switch to
    // non-blocking before connect() runs.
    ASSERT_TRUE(up.open("127.0.0.1", peer.port()));
    ASSERT_TRUE(up.nonblocking(true));
    EXPECT_TRUE(up.connect());

    net::TcpStream down;
    ASSERT_TRUE(down.open("127.0.0.1:" + std::to_string(corvane_test::freePort())));
    ASSERT_TRUE(down.nonblocking(true));
    const auto c = capture([&] { return down.connect(); });
    EXPECT_FALSE(c.ok);
    EXPECT_FALSE(down.isConnected());
}

TEST(NetTcpStream, NonBlockingReadWithoutDataGivesZeroSilently) {
    RawListener peer;
    net::TcpStream s("127.0.0.1", peer.port());
    // The accepted end must stay open: if it closed, the read would return 0 for end of stream and
    // the case would prove nothing about missing data.
    Fd accepted = peer.accept();
    ASSERT_TRUE(s.nonblocking(true));
    uint8_t buf[8];
    const auto c = capture([&] { return s.read(buf, sizeof buf) == 0; });
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.err, "");
}

TEST(NetTcpStream, BadAddressTextsGiveNoSocketAndNoException) {
    struct Case {
        const char* text;
        const char* message;  // start of the error line after the marker
    };
    const Case cases[] = {
        {"127.0.0.1:x", "TcpStream::open: error in parsing port number: stoi (127.0.0.1:x)"},
        {"127.0.0.1:70000", "TcpStream::open: error in parsing port number: port (127.0.0.1:70000)"},
        {"127.0.0.1:0", "net::utils::opensocket: Can't resolve port : 0"},
        {"127.0.0.1", "net::utils::opensocket: Can't resolve port : 0"},
    };
    // The first two texts fail while the port is read: "x" has no digits and 70000 is above 65535.
    // The last two read as port 0 and are refused when the socket is made. Comparing the whole
    // error text also shows that just one line is written.
    for (const Case& k : cases) {
        net::TcpStream s;
        const auto c = capture([&] { s = net::TcpStream(k.text); });
        EXPECT_EQ(s.socket(), net::INVALID_SOCKET) << k.text;
        EXPECT_FALSE(s.isConnected()) << k.text;
        EXPECT_EQ(c.err, kError + k.message + "\n") << k.text;
    }
}

TEST(NetTcpStream, IPv6TextsKeepAPlaceholderAndMakeNoSocket) {
    net::TcpStream s;
    EXPECT_FALSE(s.open("[::1]:2101"));
    // The failed open still leaves an address object behind, with the port read after the bracket
    // and no usable version.
    ASSERT_NE(s.sockAddr(), nullptr);
    EXPECT_EQ(s.sockAddr()->port(), 2101);
    EXPECT_EQ(s.sockAddr()->version(), net::IpAddr::Version::None);
}

TEST(NetTcpStream, MoveTakesTheConnectionAlong) {
    RawListener peer;
    net::TcpStream a("127.0.0.1", peer.port());
    Fd accepted = peer.accept();
    const net::SOCKET s = a.socket();
    net::TcpStream b(std::move(a));
    // The source has to give up its handle, or two streams would own one descriptor.
    EXPECT_EQ(a.socket(), net::INVALID_SOCKET);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(b.socket(), s);
    EXPECT_EQ(b.write(bytes("x"), 1), 1);
    // Receiving the byte at the peer shows that the moved stream is still connected, not just that
    // the number was copied.
    EXPECT_EQ(corvane_test::recvExactly(accepted.get(), 1), "x");
}

TEST(NetTcpStreamDeath, AddressWithoutVersionAndPeerlessPearEndTheProgram) {
    // The death check runs the statement in a child process and matches the pattern against its
    // error output. The parentheses are escaped because the pattern is a regular expression.
    EXPECT_DEATH(net::TcpStream(net::SocketAddrV4("example:80")), "sock.version\\(\\)>IpAddr::Version::None");
    EXPECT_DEATH(net::TcpStream().pear(), "m_targetAddr");
}

TEST(NetUdpSocket, BoundSocketSaysWhereReceivesAndAnswersTheSender) {
    // UDP and TCP ports are separate sets, so the free port has to be looked for with the datagram
    // type.
    const uint16_t port = corvane_test::freePort(SOCK_DGRAM);
    net::UdpSocket s;
    const auto c = capture([&] { s = net::UdpSocket::bind("127.0.0.1:" + std::to_string(port)); });
    ASSERT_TRUE(s.isBound());
    // Unlike the TCP listener's line, this one gives the address without the port.
    EXPECT_EQ(c.out, kInfo + "UdpSocket::bind: Bound on : 127.0.0.1\n");

    Fd peer = corvane_test::boundLoopback(SOCK_DGRAM);
    corvane_test::sendDatagram(peer.get(), port, "abc");
    uint8_t buf[16] = {};
    ASSERT_EQ(s.peek(buf, sizeof buf), 3);
    EXPECT_GE(s.available(), 3);
    ASSERT_EQ(s.recvfrom(buf, sizeof buf), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "abc");
    // No address is given, so the reply goes to the sender that the recvfrom above has noted.
    EXPECT_EQ(s.sendto(bytes("re"), 2), 2);
    EXPECT_EQ(corvane_test::recvDatagram(peer.get()), "re");
}

TEST(NetUdpSocket, ContactSendsToItsTargetThenAnswersTheLastSender) {
    Fd target = corvane_test::boundLoopback(SOCK_DGRAM);
    Fd other = corvane_test::boundLoopback(SOCK_DGRAM);
    net::UdpSocket s =
        net::UdpSocket::contact("127.0.0.1:" + std::to_string(corvane_test::localPort(target.get())));
    ASSERT_TRUE(s.isBound());
    EXPECT_EQ(s.sendto(bytes("hi"), 2), 2);
    // Receives the port the system gave the library's socket, which the second peer needs to reach
    // it.
    uint16_t from = 0;
    EXPECT_EQ(corvane_test::recvDatagram(target.get(), &from), "hi");

    corvane_test::sendDatagram(other.get(), from, "ping");
    uint8_t buf[16];
    ASSERT_EQ(s.recvfrom(buf, sizeof buf), 4);
    EXPECT_EQ(s.sendto(bytes("pong"), 4), 4);
    EXPECT_EQ(corvane_test::recvDatagram(other.get()), "pong");
    // An address given with the call wins over the last sender, which at this point is the other
    // peer.
    EXPECT_EQ(s.sendto(bytes("to"), 2, "127.0.0.1:" + std::to_string(corvane_test::localPort(target.get()))),
              2);
    EXPECT_EQ(corvane_test::recvDatagram(target.get()), "to");
    // A port that cannot be read gives 0 bytes sent and no exception.
    EXPECT_EQ(s.sendto(bytes("to"), 2, "127.0.0.1:x"), 0);
}

TEST(NetUdpSocket, DatagramLongerThanTheBufferIsDroppedNotCut) {
    const uint16_t port = corvane_test::freePort(SOCK_DGRAM);
    testing::internal::CaptureStdout();
    net::UdpSocket s("127.0.0.1", port, true);
    testing::internal::GetCapturedStdout();
    Fd peer = corvane_test::boundLoopback(SOCK_DGRAM);
    corvane_test::sendDatagram(peer.get(), port, std::string(100, 'x'));
    corvane_test::sendDatagram(peer.get(), port, "small");
    uint8_t buf[10];
    // The 100-byte datagram does not fit in 10 bytes and gives 0, yet it is consumed: the next
    // call already delivers "small".
    EXPECT_EQ(s.recvfrom(buf, sizeof buf), 0);
    ASSERT_EQ(s.recvfrom(buf, sizeof buf), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "small");
}

TEST(NetUdpSocket, BroadcastSwitchesThePlainSendToTheBroadcastAddress) {
    Fd target = corvane_test::boundLoopback(SOCK_DGRAM);
    // With false as the last argument the address is the one to send to, not the one to bind.
    net::UdpSocket s("127.0.0.1", corvane_test::localPort(target.get()), false);
    ASSERT_TRUE(s.broadcast(5000));
    ASSERT_NE(s.groupAddr(), nullptr);
    // Checks the stored address and port; no datagram is sent to the broadcast address.
    EXPECT_EQ(s.groupAddr()->sin_addr.s_addr, htonl(INADDR_BROADCAST));
    EXPECT_EQ(s.groupAddr()->sin_port, htons(5000));
}

TEST(NetUdpSocket, BindOnATakenPortFailsWithItsMessages) {
    Fd taken = corvane_test::boundLoopback(SOCK_DGRAM);
    const uint16_t port = corvane_test::localPort(taken.get());
    net::UdpSocket s;
    const auto c = capture([&] { s = net::UdpSocket("127.0.0.1", port, true); });
    EXPECT_FALSE(s.isBound());
    EXPECT_EQ(s.socket(), net::INVALID_SOCKET);
    // The bare error number goes to standard output, while the readable message goes to the error
    // stream.
    EXPECT_EQ(c.out, std::to_string(EADDRINUSE) + "\n");
    EXPECT_EQ(c.err, kError + "UdpSocket::bind: bind() failed! Error: " + std::to_string(EADDRINUSE) + "\n");
}

TEST(NetUdpSocket, JoiningAGroupThatIsNoMulticastAddressFails) {
    Fd target = corvane_test::boundLoopback(SOCK_DGRAM);
    net::UdpSocket s("127.0.0.1", corvane_test::localPort(target.get()), false);
    const auto c = capture([&] { return s.multicast("127.0.0.1:5000", "127.0.0.1", 1); });
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.err, kError + "UdpSocket::multicast: membership error[join]\n");
    // A failed join must leave the destination alone; otherwise this datagram would go to port
    // 5000 instead of the target.
    EXPECT_EQ(s.sendto(bytes("u"), 1), 1);  // still to the target
    EXPECT_EQ(corvane_test::recvDatagram(target.get()), "u");
}

}  // namespace
