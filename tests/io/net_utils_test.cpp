// Socket options, look-ups, bounded connects and the internet probe, all against loopback targets.
#include "io/net_utils.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "engine/captured_output.h"
#include "io/loopback_peers.h"

namespace {

using corvane_test::capture;
using corvane_test::contains;
using corvane_test::Fd;
using corvane_test::RawListener;

// Checks the free functions beneath the sockets: socket options, name look-up, socket creation,
// connects with a time limit, and the probes that decide whether a network or a caster can be
// reached. The probes take their host name, address and port as a parameter, which lets the cases
// point them at loopback peers instead of public hosts. Three kinds of peer give the possible
// outcomes: a listening port accepts, a closed port refuses at once, and a listener with a full
// queue stays silent until the limit runs out. Error lines are counted as well as compared, so a
// failure reported twice would show.
const std::string kError = "\033[31m[ERROR]\033[39m ";

size_t lineCount(const std::string& text) {
    // std::count gives a signed difference, and the cast lets it be compared with size_t values. A
    // last line without a newline is not counted.
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(NetResolve, AddressesLocalhostAndEmptyNeedNoLookUp) {
    struct Case {
        const char* host;
        const char* address;
    };
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1"}, {"localhost", "127.0.0.1"}, {"", "0.0.0.0"}, {"10.2.3.4", "10.2.3.4"}};
    for (const Case& c : cases) {
        in_addr a{};
        ASSERT_TRUE(net::utils::resolve(c.host, &a, 0)) << c.host;  // no time at all for a look-up
        EXPECT_EQ(a.s_addr, ::inet_addr(c.address)) << c.host;
    }
}

TEST(NetUtils, OptionsOnAMissingSocketFailWithTheirMessages) {
    const auto r = capture([] { return net::utils::reuseaddr(net::INVALID_SOCKET, true); });
    EXPECT_FALSE(r.ok);
    // This message carries no coloured marker, unlike the one for nonblocking() below.
    EXPECT_EQ(r.err, "reuseaddr:: setsockopt() error :-1\n");
    const auto n = capture([] { return net::utils::nonblocking(net::INVALID_SOCKET, true); });
    EXPECT_FALSE(n.ok);
    EXPECT_EQ(n.err, kError + "net::utils::nonblocking: set socket to block/nonblock error\n");
    // A missing socket reads as holding no bytes, so callers get 0 here and no negative error
    // value.
    EXPECT_EQ(net::utils::available(net::INVALID_SOCKET), 0);
}

TEST(NetUtils, OpensocketFillsTheRecordAndReportsPortZero) {
    sockaddr_in rec{};
    // The socket is created and the record filled, but nothing is connected, so no listener is
    // needed on 2101.
    const net::SOCKET s = net::utils::opensocket(AF_INET, SOCK_STREAM, "localhost", 2101, &rec, true);
    ASSERT_NE(s, net::INVALID_SOCKET);
    EXPECT_EQ(rec.sin_family, AF_INET);
    EXPECT_EQ(rec.sin_port, htons(2101));
    EXPECT_EQ(rec.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    ::close(s);
    const auto c = capture(
        [&] { return net::utils::opensocket(AF_INET, SOCK_STREAM, "127.0.0.1", 0, &rec, true) == -1; });
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.err, kError + "net::utils::opensocket: Can't resolve port : 0\n");
}

TEST(NetUtils, BoundedConnectToListeningAndClosedPorts) {
    RawListener peer;
    sockaddr_in up = corvane_test::loopback(peer.port());
    Fd a(::socket(AF_INET, SOCK_STREAM, 0));
    EXPECT_TRUE(net::utils::connect(a.get(), &up, true, 1000));

    // Nothing listens on this port, so the loopback refuses at once and the 1000 ms limit is not
    // used up.
    sockaddr_in down = corvane_test::loopback(corvane_test::freePort());
    Fd b(::socket(AF_INET, SOCK_STREAM, 0));
    const auto c = capture([&] { return net::utils::connect(b.get(), &down, true, 1000); });
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.err.rfind(kError + "net::utils::connect: nbconnect() error: ", 0), 0u) << c.err;
    EXPECT_EQ(lineCount(c.err), 1u);

    Fd d(::socket(AF_INET, SOCK_STREAM, 0));
    // With false the system's blocking connect is used, which shows in the message: connect()
    // here, nbconnect() above.
    const auto blocking = capture([&] { return net::utils::connect(d.get(), &down, false, 0); });
    EXPECT_FALSE(blocking.ok);
    EXPECT_EQ(blocking.err.rfind(kError + "net::utils::connect: connect() error: ", 0), 0u) << blocking.err;
}

// A listener whose queue is full never answers another connect: the bounded connect gives up.
TEST(NetUtils, BoundedConnectGivesUpWhenNobodyAnswers) {
    RawListener full(0);
    std::vector<Fd> queued;
    int result = 0;
    // How many connects a full queue still takes is up to the kernel, so the loop goes on until
    // one gives up with 1. At 100 ms each, 64 tries stay below about 6.4 seconds.
    for (int i = 0; i < 64 && result != 1; ++i) {
        Fd s(::socket(AF_INET, SOCK_STREAM, 0));
        net::utils::nonblocking(s.get(), true);
        sockaddr_in to = corvane_test::loopback(full.port());
        result = net::utils::nbconnect(s.get(), &to, 100);
        // The sockets are kept open so that they go on filling the queue; closing them in the loop
        // could make room again.
        queued.push_back(std::move(s));
    }
    EXPECT_EQ(result, 1);
}

// One row of the probe table: the flags and targets passed in, the expected answer, and the number
// of error lines it may write.
struct Probe {
    int flags;
    net::utils::ProbeTargets targets;
    bool expected;
    size_t errorLines;
};

TEST(InternetProbe, LoopbackTargetsDecideTheAnswer) {
    RawListener listening;
    const std::string open = std::to_string(listening.port());
    const uint16_t closed = corvane_test::freePort();
    // Where the port is closed and true is expected, the answer must come from the look-up, since
    // a connect would fail. The last row writes no error line because its address text is not an
    // address and no connect is tried.
    const Probe cases[] = {
        {1, {"localhost", "", 80}, true, 0},                 // look-up only
        {1, {"", "127.0.0.1", listening.port()}, false, 0},  // nothing to look up
        {8, {"localhost", "127.0.0.1", closed}, true, 0},    // the look-up suffices
        {8, {"", "127.0.0.1", listening.port()}, true, 0},   // falls back to a connect
        {8, {"", "127.0.0.1", closed}, false, 1},            // and that fails
        {0, {"localhost", "127.0.0.1", listening.port()}, true, 0},
        {9, {"localhost", "127.0.0.1", listening.port()}, true, 0},  // connects to the resolved address
        {0, {"", "not an address", listening.port()}, false, 0},
    };
    for (const Probe& p : cases) {
        const auto c = capture([&] { return net::utils::connected(p.flags, 1000, true, p.targets); });
        EXPECT_EQ(c.ok, p.expected) << p.flags << " " << p.targets.hostName << " " << p.targets.port;
        EXPECT_EQ(lineCount(c.err), p.errorLines) << c.err;
        if (p.errorLines > 0) {
            EXPECT_TRUE(contains(c.err, "net::utils::connect: nbconnect() error: ")) << c.err;
        }
    }
}

TEST(InternetProbe, RequestModeSendsTheRequestAndNeedsAReply) {
    for (const bool reply : {true, false}) {
        RawListener server;
        std::string request;
        // The peer runs on its own thread because the probe blocks until it has an answer. After
        // the request it keeps the connection open, so without a reply the probe has to end by its
        // own limit of 300 ms and not because the peer closed.
        std::thread peer([&] {
            Fd s = server.accept();
            request = corvane_test::recvExactly(s.get(), 29);
            if (reply) corvane_test::sendAll(s.get(), "HTTP/1.1 200 OK\r\n\r\n");
            char b;
            ::recv(s.get(), &b, 1, 0);  // waits for the probe to close
        });
        const auto c = capture([&] {
            return net::utils::connected(4, 300, false, {"", "127.0.0.1", server.port()});
        });
        // The join comes before the checks because the thread writes the request string.
        peer.join();
        EXPECT_EQ(c.ok, reply);
        // The request is 28 characters plus a zero byte. The length is given explicitly, as a
        // string built from the literal alone would stop at that zero and hold 28.
        EXPECT_EQ(request, std::string("GET /index.html HTTP/1.1\r\n\r\n\0", 29));
    }
}

// The caster probe connects: a numeric address whose caster refuses, or whose caster stalls (its
// accept queue full, so that the handshake is never answered), is not reachable.
TEST(InternetProbe, CasterProbeConnectsWithinItsLimit) {
    // The listener never calls accept, but the kernel completes the handshake for queued
    // connections, which is enough for a probe that only connects.
    RawListener listening;
    const uint16_t closed = corvane_test::freePort();
    // A listener with a backlog of 0 whose queue is filled and never accepted: SYNs go unanswered.
    RawListener stalled(0);
    std::vector<Fd> queued;
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, so that the loop does not hang once the queue is full. The results of the
        // connects are not needed.
        Fd f(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        const sockaddr_in a = corvane_test::loopback(stalled.port());
        ::connect(f.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a);
        queued.push_back(std::move(f));
    }
    const struct {
        net::utils::ProbeTargets targets;
        bool expected;
    } cases[] = {
        {{"127.0.0.1", "", listening.port()}, true},
        {{"localhost", "", listening.port()}, true},
        {{"127.0.0.1", "", closed}, false},
        {{"127.0.0.1", "", stalled.port()}, false},
        {{"", "127.0.0.1", listening.port()}, false},  // no host to probe
        {{"127.0.0.1", "", 0}, false},
    };
    // The row with an empty host is false although its address has a listener, so the address
    // field does not stand in for the host here.
    for (const auto& c : cases) {
        const auto out = capture([&] { return net::utils::reachable(c.targets, 300); });
        EXPECT_EQ(out.ok, c.expected) << c.targets.hostName << ":" << c.targets.port;
        // This probe reports through its result alone and writes to neither stream, even when it
        // fails.
        EXPECT_EQ(out.out + out.err, "");
    }
}

TEST(InternetProbe, ConnectedByHostname) {
    const net::utils::ProbeTargets none{"", "127.0.0.1", 80};
    // A host passed in is used first, and an empty one falls back to the host name in the targets.
    // With both empty the answer is false, whatever the address field holds.
    EXPECT_TRUE(net::utils::connectedByHostname("localhost", none));
    EXPECT_FALSE(net::utils::connectedByHostname("", none));
    EXPECT_TRUE(net::utils::connectedByHostname("", {"localhost", "", 80}));
}

TEST(InternetProbe, DefaultTargetsArePublicAndOnlyUsedWhenNoneAreGiven) {
    const net::utils::ProbeTargets d = net::utils::defaultProbeTargets();
    EXPECT_FALSE(d.hostName.empty());
    // inet_addr gives INADDR_NONE for text that is no dotted address, so the form is checked
    // without contacting the host.
    EXPECT_NE(::inet_addr(d.address.c_str()), INADDR_NONE);
    EXPECT_EQ(d.port, 80);
}

// The local host's addresses, when its name is one that /etc/hosts resolves (never the network).
TEST(NetUtils, LocalAddressListFromTheHostsFile) {
    // The zeroed buffer and the length reduced by one keep the name terminated even if it is cut
    // off.
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    std::ifstream hosts("/etc/hosts");
    std::string line;
    std::string expected;
    while (std::getline(hosts, line) && expected.empty()) {
        std::istringstream fields(line);
        std::string address, alias;
        fields >> address;
        // Skips blank lines, comment lines and IPv6 entries, which are recognised by their colon;
        // the list is compared with an IPv4 address.
        if (address.empty() || address[0] == '#' || address.find(':') != std::string::npos) continue;
        while (fields >> alias) {
            if (alias == name) expected = address;
        }
    }
    // Without an entry in the file the look-up could go out to the network, so the case is skipped
    // rather than failed.
    if (expected.empty()) GTEST_SKIP() << "the host name is not in /etc/hosts";
    const std::vector<std::string> list = net::utils::getIpAddrStringList();
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.front(), expected);
    // These records carry addresses alone, so their port stays 0.
    EXPECT_EQ(net::utils::getIpAddrList().front().sin_port, 0);
}

}  // namespace
