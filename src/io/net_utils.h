// Free socket functions of the socket library: socket options, opening a socket on a resolved
// address, bounded connects, name look-ups with a time limit, local addresses and the internet probe.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

#include "io/net_socket_addr.h"

namespace net {

// The error line of the library: red "[ERROR]" marker, the text, end of line; written whole on
// standard error.
void logError(const std::string& text);
// The notice line of the library: green "[INFO ]" marker, the text, end of line; standard output.
void logInfo(const std::string& text);

namespace utils {

// Sets SO_REUSEADDR; false (with a message) when the option cannot be set.
bool reuseaddr(SOCKET s, bool on);
// Bytes readable now (FIONREAD); 0 when the query fails.
int64_t available(SOCKET s);
// Switches the socket between blocking and non-blocking mode; false (with a message) on failure.
bool nonblocking(SOCKET s, bool on);

// Waits up to ms milliseconds (negative: without limit) until the socket reports one of the poll
// events; a signal does not cut the wait short. Returns the events seen, 0 when the time ran out,
// -1 when the wait failed.
int wait(SOCKET s, short events, int ms);

// Looks up the port of a service name ("0" is never a service). False when there is none.
bool servicePort(const char* name, uint16_t* port);

// Name look-ups wait at most this long by default.
inline constexpr int kResolveLimitMs = 5000;

// The first IPv4 address of a host: dotted text and "localhost" without a look-up, an empty host
// as the local host's wildcard address, anything else through the system resolver, waiting at most
// ms milliseconds (negative: without limit). False when the name does not resolve in time.
bool resolve(const std::string& host, in_addr* out, int ms = kResolveLimitMs);

// A socket of the family and type on a resolved host and port, the address record filled;
// INVALID_SOCKET (with a message) on failure.
SOCKET opensocket(int family, int type, const char* host, uint16_t port, sockaddr_in* addr, bool reuse);

// Connect that waits at most ms milliseconds: 0 connected, 1 timed out, -1 failed.
int nbconnect(SOCKET s, sockaddr_in* addr, int ms);
// Blocking or bounded connect; the socket stays in the mode it was set to. True when connected.
bool connect(SOCKET s, sockaddr_in* addr, bool nonblocking, int ms);

// The targets of the internet probe: a host name to look up and an IPv4 address to connect to.
// An empty host name means that no look-up is done (it counts as a failed look-up).
struct ProbeTargets {
    std::string hostName;  // name whose look-up shows the internet is reachable
    std::string address;   // dotted IPv4 address of a web server
    uint16_t port = 80;    // TCP port of that server
};

// The probe's default targets: a stable public name and a public web server.
ProbeTargets defaultProbeTargets();

// The internet probe. Flags: 1 look the name up (flags exactly 1: that is all), 8 a successful
// look-up is enough, otherwise connect; 4 also send a request and wait for a reply. Waits at most
// ms milliseconds for the look-up and as long again for the connection and the reply.
bool connected(int flags, int ms, bool reuse, const ProbeTargets& targets = defaultProbeTargets());
// The caster probe: true when a TCP connection to the targets' host name (looked up within ms) and
// port is accepted within ms milliseconds; a refused, stalled or unresolved target is false. Says
// nothing: its callers report the state.
bool reachable(const ProbeTargets& targets, int ms);
// True when the name resolves; an empty name stands for the probe's host name.
bool connectedByHostname(const std::string& name, const ProbeTargets& targets = defaultProbeTargets());

// The addresses of the local host's name, in the resolver's order (address only, port 0).
std::vector<sockaddr_in> getIpAddrList();
std::vector<std::string> getIpAddrStringList();

// Placeholders without behaviour.
std::vector<std::string> interfaceList();
std::vector<std::string> interfaceIpAddressList();
std::vector<std::string> interfaceMacAddressList();
bool interfaceState(const std::string& name);
int interfaceConnectionState(const std::string& name);

}  // namespace utils
}  // namespace net
