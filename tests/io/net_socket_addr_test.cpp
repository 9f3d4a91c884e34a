// Socket start-up counting, socket error texts and the IPv4/IPv6 address classes.
#include "io/net_socket_addr.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

using net::IpAddr;

// Exercises the counted start-up of the socket layer, the error texts and the IPv4/IPv6 address
// classes as plain values, without opening a socket. The start-up cases pass a local counter
// record to static functions, apart from one that looks at the shared static record. The address
// cases go from text to bytes, version and port, and on to the system's sockaddr records and back.
// A host that cannot be read shows as version None with an empty text, whereas a bad port throws.
TEST(WinSockInitializer, OnlyTheFirstStartupAndTheLastCleanupReachTheSystem) {
    net::WinSockInitializerBase::data d;
    EXPECT_TRUE(net::WinSockInitializerBase::startup(d, 2, 0));
    EXPECT_FALSE(net::WinSockInitializerBase::startup(d, 2, 0));
    EXPECT_EQ(d.count.load(), 2);
    EXPECT_EQ(d.error.load(), 0);
    EXPECT_NO_THROW(net::WinSockInitializerBase::throwOnError(d));
    // The calls must balance: with two start-ups counted, the first cleanup goes from 2 to 1 and
    // gives false, the second from 1 to 0 and gives true.
    EXPECT_FALSE(net::WinSockInitializerBase::cleanup(d));
    EXPECT_TRUE(net::WinSockInitializerBase::cleanup(d));
    EXPECT_EQ(d.count.load(), 0);
}

TEST(WinSockInitializer, RecordedFailureThrowsWinsockError) {
    net::WinSockInitializerBase::data d;
    // The code is set by hand, so the throw depends on the stored value alone and no start-up has
    // to fail.
    d.error = 10091;
    try {
        net::WinSockInitializerBase::throwOnError(d);
        FAIL() << "no exception";
    } catch (const char* what) {
        // The thrown object is a plain C string, so a handler for std::exception would not catch
        // it.
        EXPECT_STREQ(what, "Winsock Error");
    }
}

TEST(WinSockInitializer, StaticObjectsHaveStartedTheSocketLayerBeforeMain) {
    using Initializer = net::WinSockInitializer<2, 0>;
    // A lower bound, since the count grows with each static object that has started this version.
    EXPECT_GE(Initializer::m_data.count.load(), 1);
    EXPECT_EQ(Initializer::m_data.error.load(), 0);
}

TEST(SocketError, KnownCodesGiveTheSystemTextUnknownOnesTheNumber) {
    errno = ECONNREFUSED;
    EXPECT_EQ(net::error(), ECONNREFUSED);
    EXPECT_STREQ(net::errorString(ECONNREFUSED), std::strerror(ECONNREFUSED));
    // No system text belongs to 123456, so the bare decimal number is expected rather than the
    // wording strerror would give.
    EXPECT_STREQ(net::errorString(123456), "123456");
}

struct AddrCase {
    const char* text;
    const char* expectedText;  // text after construction
    IpAddr::Version version;
    std::array<uint8_t, 4> bytes;  // network order
};

TEST(IpAddrV4, TextsGiveAddressVersionAndText) {
    const AddrCase cases[] = {
        {" 10.0.0.1 ", "10.0.0.1", IpAddr::Version::V4, {10, 0, 0, 1}},
        {"192.168.0.1", "192.168.0.1", IpAddr::Version::V4, {192, 168, 0, 1}},
        {"localhost", "localhost", IpAddr::Version::V4, {127, 0, 0, 1}},
        {"example", "", IpAddr::Version::None, {0, 0, 0, 0}},
        {"256.1.1.1", "", IpAddr::Version::None, {0, 0, 0, 0}},
        {"", "", IpAddr::Version::None, {0, 0, 0, 0}},
    };
    // "localhost" keeps its name as text while its bytes are 127.0.0.1. Surrounding blanks are
    // dropped, and 256 does not fit an octet, so that text leaves no address at all.
    for (const AddrCase& c : cases) {
        const net::IpAddrV4 a(c.text);
        EXPECT_EQ(a.text(), c.expectedText) << c.text;
        EXPECT_EQ(a.version(), c.version) << c.text;
        EXPECT_EQ(a.valid(), c.version == IpAddr::Version::V4) << c.text;
        EXPECT_EQ(a.bytes(), c.bytes) << c.text;
    }
}

TEST(IpAddrV4, FourNumbersAndTheirTextGiveTheSameBytes) {
    const net::IpAddrV4 numbers(192, 168, 0, 5);
    const net::IpAddrV4 text("192.168.0.5");
    EXPECT_EQ(numbers.text(), "192.168.0.5");
    EXPECT_EQ(numbers.version(), IpAddr::Version::V4);
    EXPECT_EQ(numbers.bytes(), text.bytes());
    // inet_addr gives network order, so 192 must be the first byte in memory on hosts of either
    // byte order.
    EXPECT_EQ(numbers.inAddr().s_addr, ::inet_addr("192.168.0.5"));
}

TEST(IpAddrV6, ParseFillsTheBytesOnly) {
    net::IpAddrV6 a;
    EXPECT_TRUE(a.parse("::1"));
    // "::1" stands for fifteen zero bytes followed by a 1, which puts the 1 at index 15.
    EXPECT_EQ(a.bytes()[15], 1);
    EXPECT_EQ(a.version(), IpAddr::Version::None);
    EXPECT_FALSE(a.parse("1.2.3.4"));
}

TEST(SocketAddrV4, TextsGiveAddressPortAndTextBack) {
    struct Case {
        const char* text;
        const char* ip;
        uint16_t port;
        const char* str;
    };
    const Case cases[] = {
        {"192.168.0.1:2101", "192.168.0.1", 2101, "192.168.0.1:2101"},
        {"192.168.0.1", "192.168.0.1", 0, "192.168.0.1:0"},
        {"localhost:7777", "localhost", 7777, "localhost:7777"},
        {"10.1.2.3: 65535", "10.1.2.3", 65535, "10.1.2.3:65535"},
        {"caster.example:2101", "", 2101, ":2101"},
    };
    // A missing port reads as 0 and str() still writes it. An unreadable host loses its text but
    // keeps its port, hence ":2101".
    for (const Case& c : cases) {
        const net::SocketAddrV4 a(c.text);
        EXPECT_EQ(a.ip(), c.ip) << c.text;
        EXPECT_EQ(a.port(), c.port) << c.text;
        EXPECT_EQ(a.str(), c.str) << c.text;
    }
}

TEST(SocketAddrV4, PortTextsThatAreNoPortThrowAndAreNeverCut) {
    EXPECT_THROW(net::SocketAddrV4("192.168.0.1:x"), std::invalid_argument);
    EXPECT_THROW(net::SocketAddrV4("192.168.0.1:"), std::invalid_argument);
    // This number overflows int during conversion, whereas 70000 converts and needs the range
    // check of its own; cut to 16 bits it would become 4464.
    EXPECT_THROW(net::SocketAddrV4("1.2.3.4:99999999999"), std::out_of_range);
    EXPECT_THROW(net::SocketAddrV4("1.2.3.4:70000"), std::out_of_range);  // never 70000 mod 65536
    EXPECT_THROW(net::SocketAddrV4("1.2.3.4:-1"), std::out_of_range);
}

TEST(SocketAddrV4, ToAndFromRoundTrip) {
    const net::SocketAddrV4 a("192.168.0.1:2101");
    const sockaddr_in rec = a.to();
    EXPECT_EQ(rec.sin_family, AF_INET);
    EXPECT_EQ(rec.sin_port, htons(2101));
    EXPECT_EQ(rec.sin_addr.s_addr, ::inet_addr("192.168.0.1"));
    const net::SocketAddrV4 back = net::SocketAddrV4::from(rec);
    EXPECT_EQ(back.ip(), "192.168.0.1");
    EXPECT_EQ(back.port(), 2101);
    EXPECT_EQ(back.version(), IpAddr::Version::V4);
}

TEST(SocketAddrV4, LocalhostBecomesTheLoopbackAddressNotBroadcast) {
    const sockaddr_in rec = net::SocketAddrV4("localhost:2101").to();
    EXPECT_EQ(rec.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
}

TEST(SocketAddrV6, PlaceholderKeepsThePortOnly) {
    sockaddr_in6 rec{};
    rec.sin6_family = AF_INET6;
    rec.sin6_port = htons(5000);
    // The address part of the record is not taken over, so the text has nothing before the colon.
    const net::SocketAddrV6 a = net::SocketAddrV6::from(rec);
    EXPECT_EQ(a.port(), 5000);
    EXPECT_EQ(a.ip(), "");
    EXPECT_EQ(a.version(), IpAddr::Version::None);
    EXPECT_EQ(a.str(), ":5000");
    const sockaddr_in6 to = a.to();
    EXPECT_EQ(to.sin6_family, AF_INET6);
    EXPECT_EQ(to.sin6_port, htons(5000));
}

}  // namespace
