// Socket start-up counting, socket error texts and the IPv4/IPv6 address classes.
#include "io/net_socket_addr.h"

#include <arpa/inet.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace net {

namespace {

// Message buffer of net::errorString, one per thread so that threads never overwrite each other.
thread_local char t_msgbuf[256];

}  // namespace

bool WinSockInitializerBase::startup(data& d, uint8_t /*major*/, uint8_t /*minor*/) {
    // fetch_add returns the old count, so the first caller sees 0 and goes on, while a second sees
    // 1 and gets false. False therefore means "already started", not a failure.
    if (d.count.fetch_add(1) != 0) return false;
    // POSIX sockets are always available: the start-up succeeds.
    d.error.store(0);
    return true;
}

// The old count is compared: 1 means this call brought it down to 0.
bool WinSockInitializerBase::cleanup(data& d) { return d.count.fetch_sub(1) == 1; }

void WinSockInitializerBase::throwOnError(data& d) {
    if (d.error.load() != 0) throw "Winsock Error";
}

// Later library calls may overwrite errno, so read it directly after the call that failed.
int error() { return errno; }

const char* errorString(int code) {
    std::memset(t_msgbuf, 0, sizeof t_msgbuf);
    // This glibc call gives null for a number it does not know. The test is needed because
    // strerror_r would make up an "Unknown error" text instead of failing.
    if (::strerrorname_np(code) == nullptr) {
        std::snprintf(t_msgbuf, sizeof t_msgbuf, "%d", code);
    } else {
        const char* text = ::strerror_r(code, t_msgbuf, sizeof t_msgbuf);  // GNU form
        // The GNU form may return a string of its own and leave the buffer unused. Copying it
        // keeps the result in the thread's buffer; when the text is already there, a copy onto
        // itself must be avoided.
        if (text != t_msgbuf) std::snprintf(t_msgbuf, sizeof t_msgbuf, "%s", text);
    }
    return t_msgbuf;
}

uint16_t portFromText(const std::string& text) {
    const int value = std::stoi(text);  // throws invalid_argument / out_of_range ("stoi")
    // The check comes before the cast, which would otherwise wrap: 70000 would become 4464.
    if (value < 0 || value > 65535) throw std::out_of_range("port");
    return static_cast<uint16_t>(value);
}

namespace {

std::string trimmed(const std::string& text) {
    size_t b = 0;
    // e is one past the last character kept; for a text of blanks b meets e and the result is
    // empty.
    size_t e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    return text.substr(b, e - b);
}

}  // namespace

IpAddrV4::IpAddrV4(const std::string& text) {
    m_text = trimmed(text);
    if (m_text == "localhost") {
        // inet_pton takes no names, so these bytes are set by hand; the text stays "localhost".
        m_addr = {127, 0, 0, 1};
        m_valid = true;
        m_version = Version::V4;
    } else if (parse(m_text)) {
        m_valid = true;
        m_version = Version::V4;
    } else {
        m_text.clear();
        m_addr = {};
        m_valid = false;
        m_version = Version::None;
    }
}

IpAddrV4::IpAddrV4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) : m_addr{a, b, c, d} {
    m_text = std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + "." + std::to_string(d);
    m_valid = true;
    m_version = Version::V4;
}

bool IpAddrV4::parse(const std::string& text) {
    // inet_pton returns 0 for malformed text and -1 for an unknown family, so only 1 counts as
    // success.
    return ::inet_pton(AF_INET, text.c_str(), m_addr.data()) == 1;
}

in_addr IpAddrV4::inAddr() const {
    in_addr a{};
    // The bytes are already in network order, so they are copied as they are, without htonl.
    std::memcpy(&a.s_addr, m_addr.data(), 4);
    return a;
}

bool IpAddrV6::parse(const std::string& text) {
    return ::inet_pton(AF_INET6, text.c_str(), m_addr.data()) == 1;
}

SocketAddrV4::SocketAddrV4(const std::string& text) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        m_ip = IpAddrV4(text);
        m_port = 0;
        return;
    }
    m_ip = IpAddrV4(text.substr(0, colon));
    m_port = portFromText(text.substr(colon + 1));
}

std::string SocketAddrV4::str() const { return m_ip.text() + ":" + std::to_string(m_port); }

sockaddr_in SocketAddrV4::to() const {
    sockaddr_in rec{};
    rec.sin_family = AF_INET;
    rec.sin_port = htons(m_port);
    rec.sin_addr = m_ip.inAddr();
    return rec;
}

SocketAddrV4 SocketAddrV4::from(const sockaddr_in& rec) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &rec.sin_addr, text, sizeof text);
    // Going through text lets the IpAddrV4 constructor set bytes, text and flags together.
    return SocketAddrV4(IpAddrV4(std::string(text)), ntohs(rec.sin_port));
}

std::string SocketAddrV6::str() const { return m_ip.text() + ":" + std::to_string(m_port); }

sockaddr_in6 SocketAddrV6::to() const {
    sockaddr_in6 rec{};
    rec.sin6_family = AF_INET6;
    rec.sin6_port = htons(m_port);
    std::memcpy(&rec.sin6_addr, m_ip.bytes().data(), 16);
    return rec;
}

SocketAddrV6 SocketAddrV6::from(const sockaddr_in6& rec) { return SocketAddrV6(ntohs(rec.sin6_port)); }

}  // namespace net
