// The TCP client byte stream against loopback peers: device texts, connects, timed reads, the end
// of the connection and line reads.
#include "io/tcp_stream.h"

#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/captured_output.h"
#include "io/loopback_peers.h"
#include "io/net_utils.h"

namespace {

using corvane_test::capture;
using corvane_test::contains;
using corvane_test::Fd;
using corvane_test::RawListener;

struct TextCase {
    std::string text;
    bool good;
    std::string out;
    std::string err;
};

TEST(TcpStreamText, DeviceTextsGiveAConnectionOrTheirMessages) {
    RawListener peer;
    const std::string port = std::to_string(peer.port());
    const std::string portMessage = "StreamDeviceName:: error in parsing port number: ";
    const TextCase cases[] = {
        {"localhost:" + port, true, "", ""},
        {"127.0.0.1:" + port, true, "", ""},
        {"127.0.0.1", false, "", "TcpStream:: no correct address format. e.g) \"192.168.0.1:1234\"\n"},
        {"127.0.0.1:abc", false, portMessage + "stoi\n",
         "    device: 127.0.0.1:abc\nopensocket::Can't resolve port : 0\n"},
        {"127.0.0.1:99999999999", false, portMessage + "stoi\n",
         "    device: 127.0.0.1:99999999999\nopensocket::Can't resolve port : 0\n"},
        {"127.0.0.1:70000", false, portMessage + "port\n",
         "    device: 127.0.0.1:70000\nopensocket::Can't resolve port : 0\n"},
        {"127.0.0.1:-2", false, portMessage + "port\n",
         "    device: 127.0.0.1:-2\nopensocket::Can't resolve port : 0\n"},
    };
    for (const TextCase& k : cases) {
        std::unique_ptr<TcpStream> s;
        const auto c = capture([&] { s = std::make_unique<TcpStream>(k.text, true); });
        EXPECT_EQ(s->good(), k.good) << k.text;
        EXPECT_EQ(c.out, k.out) << k.text;
        EXPECT_EQ(c.err, k.err) << k.text;
    }
    TcpStream s("localhost:" + port, true);
    EXPECT_EQ(s.host(), "127.0.0.1");
    EXPECT_EQ(s.port(), peer.port());
    EXPECT_EQ(s.possible(), 2048);
    EXPECT_EQ(s.size(), 0);
    EXPECT_TRUE(s.live());
    EXPECT_FALSE(s.eos());
}

TEST(TcpStreamConnect, ClosedPortIsRefused) {
    const uint16_t port = corvane_test::freePort();
    std::unique_ptr<TcpStream> nb;
    const auto c = capture([&] { nb = std::make_unique<TcpStream>("127.0.0.1", port, true); });
    EXPECT_FALSE(nb->good());
    EXPECT_EQ(c.out, "connection refused\n");
    std::unique_ptr<TcpStream> blocking;
    const auto b = capture([&] { blocking = std::make_unique<TcpStream>("127.0.0.1", port, false); });
    EXPECT_FALSE(blocking->good());
    EXPECT_EQ(b.out + b.err, "");
}

// A listener with a full queue never answers: the non-blocking connect gives up at its limit.
TEST(TcpStreamConnect, GivesUpAtTheConnectLimit) {
    EXPECT_EQ(TcpStream::kConnectLimitMs, 7000);
    RawListener full(0);
    std::vector<Fd> queued;
    for (int i = 0, r = 0; i < 64 && r != 1; ++i) {
        Fd s(::socket(AF_INET, SOCK_STREAM, 0));
        net::utils::nonblocking(s.get(), true);
        sockaddr_in to = corvane_test::loopback(full.port());
        r = net::utils::nbconnect(s.get(), &to, 100);
        queued.push_back(std::move(s));
    }
    std::unique_ptr<TcpStream> s;
    const auto c = capture([&] { s = std::make_unique<TcpStream>("127.0.0.1", full.port(), true, 100); });
    EXPECT_FALSE(s->good());
    EXPECT_EQ(c.out + c.err, "");
}

TEST(TcpStreamIo, TimedReadsDeliverBytesInOrderAndWritesArrive) {
    for (const bool nonblocking : {true, false}) {
        RawListener peer;
        TcpStream s("127.0.0.1", peer.port(), nonblocking);
        Fd far = peer.accept();
        ASSERT_TRUE(s.good());
        char b = 0;
        EXPECT_EQ(s.read(&b, 1, 100), 0);  // silent peer
        EXPECT_TRUE(s.good());
        corvane_test::sendAll(far.get(), std::string("a\0\xff", 3));
        std::string got;
        while (got.size() < 3 && s.read(&b, 1, 1000) == 1) got += b;
        EXPECT_EQ(got, std::string("a\0\xff", 3));
        corvane_test::sendAll(far.get(), "xyz");
        while (s.available() < 3) s.read(&b, 0, 10);
        EXPECT_EQ(s.available(), 3);
        char chunk[16];
        EXPECT_EQ(s.read(chunk, sizeof chunk), 3);
        EXPECT_EQ(s.write("hello", 5), 5);
        EXPECT_EQ(corvane_test::recvExactly(far.get(), 5), "hello");
    }
}

// The descriptor of this process connected to 127.0.0.1:port (the client end), -1 when none.
int clientEndOf(uint16_t port) {
    for (int fd = 3; fd < 1024; ++fd) {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 && a.sin_family == AF_INET &&
            ntohs(a.sin_port) == port)
            return fd;
    }
    return -1;
}

// A listener on a port the system picks, or on the given one, whose accepted connections have the
// receive buffer asked (set before listen, so that the connections take it, whatever the machine's
// default and its growing of it).
Fd windowListener(int receiveBuffer, uint16_t port = 0, int backlog = 16) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    corvane_test::setBufferSize(fd.get(), SO_RCVBUF, receiveBuffer);
    const sockaddr_in a = corvane_test::loopback(port);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    ::listen(fd.get(), backlog);
    return fd;
}

// The same with a small receive buffer: a peer that stops reading closes its window within a few
// writes.
Fd smallWindowListener(uint16_t port = 0, int backlog = 16) { return windowListener(1024, port, backlog); }

// An epoch's frames are small writes in a row: each leaves at once (no wait for the peer's
// acknowledgement of the one before), on a first connection and on one opened again.
TEST(TcpStreamIo, SmallWritesLeaveWithoutWaitingForTheAcknowledgement) {
    for (const bool nonblocking : {true, false}) {
        SCOPED_TRACE(nonblocking);
        RawListener peer;
        TcpStream s("127.0.0.1", peer.port(), nonblocking);
        Fd far = peer.accept();
        ASSERT_TRUE(s.good());
        for (int round = 0; round < 2; ++round) {
            const int fd = clientEndOf(peer.port());
            ASSERT_GE(fd, 0);
            int value = 0;
            socklen_t len = sizeof value;
            ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &len), 0);
            EXPECT_NE(value, 0) << "round " << round;
            far.reset();
            ASSERT_TRUE(s.open());
            far = peer.accept();
        }
    }
}

// Byte reads take everything waiting in one receive and serve the rest from the stream's buffer:
// the same bytes in the same order, one receive per kReceiveBufferSize bytes at most, whether a
// byte is asked for through read() or handed out in line by readByte().
TEST(TcpStreamIo, ByteReadsReceiveWhatWaitsAtOnce) {
    const struct {
        size_t sent;
        uint64_t receives;
        bool inLine;
    } cases[] = {{1, 1, false}, {3000, 1, false}, {4096, 1, false}, {10000, 3, false},
                 {1, 1, true},  {3000, 1, true},  {4096, 1, true},  {10000, 3, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sent << (c.inLine ? " in line" : " read"));
        RawListener peer;
        TcpStream s("127.0.0.1", peer.port(), true);
        Fd far = peer.accept();
        std::string sent(c.sent, '\0');
        for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 13 + (i >> 8));
        corvane_test::sendAll(far.get(), sent);
        while (s.available() < static_cast<int64_t>(c.sent)) std::this_thread::yield();
        std::string got;
        char b = 0;
        while (got.size() < c.sent && (c.inLine ? s.readByte(&b, 1000) : s.read(&b, 1, 1000)) == 1) {
            got += b;
            EXPECT_EQ(s.available(), static_cast<int64_t>(c.sent - got.size()));
        }
        EXPECT_TRUE(got == sent);
        EXPECT_EQ(s.receives(), c.receives);
        // A large request after a byte read gets the held bytes first, then goes to the socket.
        corvane_test::sendAll(far.get(), "abcdef");
        while (s.available() < 6) std::this_thread::yield();
        EXPECT_EQ(c.inLine ? s.readByte(&b, 0) : s.read(&b, 1), 1);
        std::vector<char> big(8192);
        EXPECT_EQ(s.read(big.data(), big.size(), 100), 5);
        EXPECT_EQ(std::string(big.data(), 5), "bcdef");
        // Held bytes taken in line, by a read of two and by a line read, in their order.
        corvane_test::sendAll(far.get(), "0123\nxyz");
        while (s.available() < 8) std::this_thread::yield();
        EXPECT_EQ(s.readByte(&b, 0), 1);
        EXPECT_EQ(b, '0');
        EXPECT_EQ(s.read(big.data(), 2, 0), 2);
        EXPECT_EQ(std::string(big.data(), 2), "12");
        EXPECT_EQ(s.readByte(&b, 0), 1);
        EXPECT_EQ(b, '3');
        EXPECT_EQ(s.readline(big.data(), 10, '\n', 100), 1);
        EXPECT_EQ(s.readByte(&b, 0), 1);
        EXPECT_EQ(b, 'x');
        EXPECT_EQ(s.available(), 2);
        EXPECT_EQ(s.read(big.data(), 2), 2);
        EXPECT_EQ(std::string(big.data(), 2), "yz");
        far.reset();
        const auto closed = capture([&] { return s.read(&b, 1, 1000) == 0 && !s.good(); });
        EXPECT_TRUE(closed.ok);
    }
}

// A write larger than what the socket's send buffer and the peer's receive buffer hold together goes
// out whole while the peer reads: a frame is never cut; a peer that reads nothing gets what fitted,
// the head of the write in order, the writer returns within its wait and the stream carries on. Both
// buffers are set to sizes the test knows (not left to the machine's limits and the kernel's growing
// of them, which can take a whole large write without a reader), and the write is sized from what the
// kernel reports it took: more than both buffers hold, so the writer has to wait for the reader's room.
TEST(TcpStreamIo, AWriteLargerThanTheSendBufferGoesOutWhole) {
    Fd listener = windowListener(64 << 10);
    const uint16_t port = corvane_test::localPort(listener.get());
    TcpStream s("127.0.0.1", port, true);
    Fd far(::accept(listener.get(), nullptr, nullptr));
    ASSERT_TRUE(s.good());
    const int client = clientEndOf(port);
    ASSERT_GE(client, 0);
    const int sendBuffer = corvane_test::setBufferSize(client, SO_SNDBUF, 64 << 10);
    const int receiveBuffer = corvane_test::bufferSize(far.get(), SO_RCVBUF);
    ASSERT_GT(sendBuffer, 0);
    ASSERT_GT(receiveBuffer, 0);
    const size_t size = 3 * static_cast<size_t>(sendBuffer + receiveBuffer);
    std::string big(size, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + (i >> 12));
    std::string got;
    std::thread reader([&] { got = corvane_test::recvExactly(far.get(), big.size()); });
    EXPECT_EQ(s.write(big.data(), big.size()), static_cast<int64_t>(big.size()));
    reader.join();
    EXPECT_TRUE(got == big);

    // nobody reads: the write ends with what the buffers took, and the stream stays usable
    const int64_t taken = s.write(big.data(), big.size());
    EXPECT_GT(taken, 0);
    EXPECT_LT(taken, static_cast<int64_t>(big.size()));
    EXPECT_TRUE(s.good());
    EXPECT_TRUE(corvane_test::recvExactly(far.get(), static_cast<size_t>(taken)) ==
                big.substr(0, static_cast<size_t>(taken)));
    EXPECT_EQ(s.write("next", 4), 4);
    EXPECT_EQ(corvane_test::recvExactly(far.get(), 4), "next");
}

TEST(TcpStreamIo, PeerCloseEndsTheStreamAndIsReportedOnce) {
    for (const bool nonblocking : {true, false}) {
        RawListener peer;
        TcpStream s("127.0.0.1", peer.port(), nonblocking);
        Fd far = peer.accept();
        corvane_test::sendAll(far.get(), "xy");
        far.reset();
        const auto c = capture([&] {
            std::string got;
            char b;
            for (int i = 0; i < 10; ++i) {
                if (s.read(&b, 1, 1000) == 1) got += b;
            }
            return got == "xy";
        });
        EXPECT_TRUE(c.ok);
        EXPECT_FALSE(s.good());
        EXPECT_EQ(c.err,
                  "TcpStream:: connection to 127.0.0.1:" + std::to_string(peer.port()) + " closed by peer\n");
        char b;
        EXPECT_EQ(s.read(&b, 1), 0);
        EXPECT_EQ(s.write("z", 1), 0);

        // open() connects again.
        ASSERT_TRUE(s.open());
        EXPECT_TRUE(s.good());
        Fd again = peer.accept();
        EXPECT_EQ(s.write("z", 1), 1);
        EXPECT_EQ(corvane_test::recvExactly(again.get(), 1), "z");
    }
}

// A peer that accepts and closes at once, again and again, is said at its first close only: the
// connections of the tries that bring the link back carried nothing. So are ones that send a byte or
// a burst of bytes and close; one whose bytes come over 2 s is said again.
TEST(TcpStreamIo, ClosesOfConnectionsThatCarriedNothingAreSaidOnce) {
    RawListener peer;
    TcpStream s("127.0.0.1", peer.port(), true);
    const std::string closed =
        "TcpStream:: connection to 127.0.0.1:" + std::to_string(peer.port()) + " closed by peer\n";
    // The peer sends `bytes`, then closes. With `later`, it first sends those too, kCarriedMs and
    // 100 ms after the stream has taken the first bytes: the stream's own span of the bytes is then
    // over kCarriedMs however late a loaded machine lets the reader come to them. The stream reads
    // until the connection has ended (the count of reads only guards against a hang).
    const auto session = [&](const std::string& bytes, const std::string& later = "") {
        std::atomic<bool> taken{false};
        std::thread far([&] {
            Fd conn = peer.accept();
            if (!bytes.empty()) corvane_test::sendAll(conn.get(), bytes);
            if (!later.empty()) {
                while (!taken.load()) std::this_thread::yield();
                std::this_thread::sleep_for(std::chrono::milliseconds(TcpStream::kCarriedMs + 100));
                corvane_test::sendAll(conn.get(), later);
            }
        });
        char b[512];
        for (int i = 0; i < 600 && s.good(); ++i) {
            if (s.read(b, sizeof b, 100) > 0) taken = true;
        }
        taken = true;  // the peer never waits for bytes a stream that ended will not take
        far.join();
        EXPECT_FALSE(s.good());
    };
    const auto c = capture([&] {
        session("");
        for (int i = 0; i < 4; ++i) {
            EXPECT_TRUE(s.open());
            session("");
        }
        EXPECT_TRUE(s.open());
        session("x");
        EXPECT_TRUE(s.open());
        session(std::string(3000, '\x5a'));
        EXPECT_TRUE(s.open());
        session("data", "more");
        return true;
    });
    EXPECT_EQ(c.err, closed + closed);
}

TEST(TcpStreamIo, SendToAResetConnectionEndsTheStreamWithoutSignal) {
    for (const bool nonblocking : {true, false}) {
        RawListener peer;
        TcpStream s("127.0.0.1", peer.port(), nonblocking);
        Fd far = peer.accept();
        const linger reset{1, 0};
        ::setsockopt(far.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        far.reset();  // the peer resets the connection
        // Writes until the reset has ended the stream (the count only guards against a hang).
        const auto c = capture([&] {
            for (int i = 0; i < 10000 && s.good(); ++i) {
                s.write("data", 4);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        EXPECT_FALSE(s.good());
        const std::string lostLine =
            "TcpStream:: connection to 127.0.0.1:" + std::to_string(peer.port()) + " lost (send failed)\n";
        EXPECT_TRUE(contains(c.err, lostLine)) << c.err;
        EXPECT_EQ(contains(c.err, "send error : "), !nonblocking) << c.err;
        EXPECT_EQ(c.err.find(lostLine), c.err.rfind(lostLine));  // once
    }
}

// A stream whose timed one-byte reads come from a script, to count the line reads' waits.
class ScriptedTcpStream : public TcpStream {
  public:
    explicit ScriptedTcpStream(std::string script)
        : TcpStream("127.0.0.1", 1, true, 0), m_script(std::move(script)) {}
    bool good() override { return true; }
    int64_t read(char* buf, size_t, int ms) override {
        waits.push_back(ms);
        if (m_next >= m_script.size()) return 0;
        const char c = m_script[m_next++];
        if (c == '~') return 0;  // a wait without a byte
        *buf = c;
        return 1;
    }
    std::vector<int> waits;  // ms of every one-byte read

  private:
    std::string m_script;
    size_t m_next = 0;
};

TEST(TcpStreamReadline, TimedLineReadsEndAtTheEleventhEmptyWait) {
    struct Case {
        std::string script;
        size_t n;
        int ms;
        std::string line;
        size_t reads;
    };
    const Case cases[] = {
        {"", 80, 1000, "", 11},                // silent: eleven waits of 100 ms
        {"ab\ncd", 80, 1000, "ab\n", 3},       // delimiter stored and counted
        {"abcdef", 4, 1000, "abcd", 4},        // n bytes
        {"~~~~~a~~~~~b~~", 80, 50, "ab", 13},  // waits not reset by bytes: the 11th ends it
    };
    for (const Case& k : cases) {
        std::unique_ptr<ScriptedTcpStream> s;
        capture([&] { s = std::make_unique<ScriptedTcpStream>(k.script); });
        char buf[80] = {};
        EXPECT_EQ(s->readline(buf, k.n, '\n', k.ms), static_cast<int64_t>(k.line.size())) << k.script;
        EXPECT_EQ(std::string(buf, k.line.size()), k.line) << k.script;
        EXPECT_EQ(s->waits.size(), k.reads) << k.script;
        for (const int w : s->waits) EXPECT_EQ(w, k.ms / 10);
    }
}

TEST(TcpStreamReadline, UntimedLineReadsEndAfterASecondOfSilence) {
    std::unique_ptr<ScriptedTcpStream> s;
    capture([&] { s = std::make_unique<ScriptedTcpStream>("~~~~~~~~~a~~~~~~~~~b"); });
    char buf[80];
    EXPECT_EQ(s->readline(buf, sizeof buf, '\n'), 2);  // bytes restart the silence
    EXPECT_EQ(s->waits.size(), 20u + 10u);
    for (const int w : s->waits) EXPECT_EQ(w, 100);
}

TEST(TcpStreamReadline, LinesFromAPeerAndWhatIsLeftWhenItCloses) {
    RawListener peer;
    TcpStream s("127.0.0.1", peer.port(), true);
    Fd far = peer.accept();
    corvane_test::sendAll(far.get(), "line1\r\nrest");
    char buf[80];
    ASSERT_EQ(s.readline(buf, sizeof buf, '\n', 1000), 7);
    EXPECT_EQ(std::string(buf, 7), "line1\r\n");
    far.reset();
    testing::internal::CaptureStderr();
    EXPECT_EQ(s.readline(buf, sizeof buf, '\n'), 4);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::string(buf, 4), "rest");
}

// What the peer has not taken: nothing while it reads; once it stops and its window is full, the
// bytes written after that wait unsent (bytes sent and not yet acknowledged are not counted);
// nothing again once it has read them. A stream without a connection has none.
TEST(TcpStreamIo, UnsentCountsTheBytesAPeerThatStoppedReadingHasNotTaken) {
    Fd listener = smallWindowListener();
    const uint16_t port = corvane_test::localPort(listener.get());
    TcpStream s("127.0.0.1", port, true);
    Fd far(::accept(listener.get(), nullptr, nullptr));
    ASSERT_TRUE(s.good());
    const std::string chunk(300, 'x');
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(s.write(chunk.data(), chunk.size()), 300);
        EXPECT_EQ(corvane_test::recvExactly(far.get(), 300), chunk);
        EXPECT_EQ(s.unsent(), 0);
    }
    // the peer stops reading
    size_t written = 0;
    while (s.unsent() == 0 && written < 1000 * chunk.size()) {
        ASSERT_EQ(s.write(chunk.data(), chunk.size()), 300);
        written += chunk.size();
    }
    const int64_t waiting = s.unsent();
    EXPECT_GT(waiting, 0);
    EXPECT_LE(waiting, 300);  // the window closed within the last write
    EXPECT_EQ(corvane_test::recvExactly(far.get(), written).size(), written);
    for (int i = 0; i < 10000 && s.unsent() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(s.unsent(), 0);

    std::unique_ptr<TcpStream> refused;
    capture([&] { refused = std::make_unique<TcpStream>("127.0.0.1", corvane_test::freePort(), true); });
    EXPECT_EQ(refused->unsent(), 0);
}

// While open() connects (the peer's queue is full: the connect waits for its limit), a write on
// another thread gives 0 at once instead of waiting for the connect.
TEST(TcpStreamThreads, AWriteDuringAConnectGivesNothingAtOnce) {
    const uint16_t port = corvane_test::freePort();
    std::unique_ptr<TcpStream> s;
    capture([&] { s = std::make_unique<TcpStream>("127.0.0.1", port, true, 1500); });
    ASSERT_FALSE(s->good());
    Fd full = smallWindowListener(port, 0);
    std::vector<Fd> queued;
    for (int i = 0, r = 0; i < 64 && r != 1; ++i) {
        Fd q(::socket(AF_INET, SOCK_STREAM, 0));
        net::utils::nonblocking(q.get(), true);
        sockaddr_in to = corvane_test::loopback(port);
        r = net::utils::nbconnect(q.get(), &to, 100);
        queued.push_back(std::move(q));
    }
    const int connectsBefore = corvane_test::connectsUnderWay();  // the queued one that timed out
    std::atomic<bool> opened{false};
    std::thread opener([&] {
        capture([&] { s->open(); });
        opened = true;
    });
    // The stream's connect is under way (its own is one more), well inside its 1.5 s.
    while (corvane_test::connectsUnderWay() <= connectsBefore && !opened.load()) std::this_thread::yield();
    EXPECT_FALSE(opened.load());
    EXPECT_EQ(s->write("frame", 5), 0);
    EXPECT_EQ(s->unsent(), 0);
    EXPECT_FALSE(opened.load());  // the write did not wait for the connect to end
    opener.join();
    EXPECT_FALSE(s->good());
}

// One thread reads while another writes (the rover output on the receiver's own device).
TEST(TcpStreamThreads, OneThreadReadsWhileAnotherWrites) {
    RawListener peer;
    TcpStream s("127.0.0.1", peer.port(), true);
    Fd far = peer.accept();
    std::thread echo([&] {
        const std::string got = corvane_test::recvExactly(far.get(), 1000);
        corvane_test::sendAll(far.get(), got);
    });
    std::string back;
    std::thread reader([&] {
        char b;
        for (int i = 0; i < 3000 && back.size() < 1000; ++i) {
            if (s.read(&b, 1, 100) == 1) back += b;
        }
    });
    for (int i = 0; i < 1000; ++i) s.write(std::string(1, static_cast<char>('a' + i % 26)).c_str(), 1);
    echo.join();
    reader.join();
    ASSERT_EQ(back.size(), 1000u);
    EXPECT_EQ(back.substr(0, 3), "abc");
}

}  // namespace
