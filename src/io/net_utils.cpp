// Socket options, resolved sockets, bounded connects and name look-ups, local addresses and the
// internet probe of the socket library.
#include "io/net_utils.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "gnss/text_utils.h"

namespace net {

void logError(const std::string& text) {
    const std::string line = "\033[31m[ERROR]\033[39m " + text + "\n";
    std::cerr << line << std::flush;
}

void logInfo(const std::string& text) {
    const std::string line = "\033[32m[INFO ]\033[39m " + text + "\n";
    std::cout << line << std::flush;
}

namespace utils {

bool reuseaddr(SOCKET s, bool on) {
    const int value = on ? 1 : 0;
    const int r = ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &value, sizeof value);
    if (r != 0) {
        const std::string line = "reuseaddr:: setsockopt() error :" + std::to_string(r) + "\n";
        std::cerr << line << std::flush;
        return false;
    }
    return true;
}

int64_t available(SOCKET s) {
    int n = 0;
    if (::ioctl(s, FIONREAD, &n) != 0) return 0;
    return n;
}

bool nonblocking(SOCKET s, bool on) {
    // The current flags are read first and only O_NONBLOCK is changed, so the other status flags
    // of the descriptor survive the switch.
    const int flags = ::fcntl(s, F_GETFL, 0);
    if (flags < 0 || ::fcntl(s, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) != 0) {
        logError("net::utils::nonblocking: set socket to block/nonblock error");
        return false;
    }
    return true;
}

int wait(SOCKET s, short events, int ms) {
    using Clock = std::chrono::steady_clock;
    // The deadline is on the steady clock, so a change of the system time neither shortens nor
    // stretches the wait. For a negative ms it is never consulted.
    const auto end = Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    int left = ms;
    for (;;) {
        pollfd p{s, events, 0};
        const int r = ::poll(&p, 1, left);
        // poll also reports POLLERR and POLLHUP, which need not be asked for, so a positive result
        // means that something happened, not that it went well. The connect code therefore asks
        // for the socket's error afterwards.
        if (r > 0) return p.revents;
        if (r == 0) return 0;
        if (errno != EINTR) return -1;
        // After a signal only the rest of the time is waited: with ms 1000 and a signal after 300
        // ms, left becomes 700. A negative ms leaves left negative, and poll goes on without
        // limit.
        if (ms >= 0) {
            const auto rest =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            left = rest > 0 ? static_cast<int>(rest) : 0;
        }
    }
}

bool servicePort(const char* name, uint16_t* port) {
    servent entry{};
    servent* found = nullptr;
    char buf[1024];
    // The entry's pointers lead into buf, so the port is taken out before the function returns. A
    // null protocol matches a service of any protocol.
    if (::getservbyname_r(name, nullptr, &entry, buf, sizeof buf, &found) != 0 || found == nullptr)
        return false;
    *port = ntohs(static_cast<uint16_t>(found->s_port));
    return true;
}

namespace {

// One blocking look-up of the first IPv4 address of a name.
bool lookup(const std::string& host, in_addr* out) {
    // Asking for AF_INET is what makes the cast of ai_addr to sockaddr_in valid.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || list == nullptr) return false;
    *out = reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr;
    ::freeaddrinfo(list);
    return true;
}

// A look-up running on its own thread; whoever finishes last (the caller or the thread) frees it.
struct PendingLookup {
    // Guards the three result fields below; both threads touch them only while holding it.
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;  // the look-up has ended
    bool ok = false;        // the name resolved
    in_addr addr{};         // its first address
};

}  // namespace

// Tries the cheap answers first and goes to the system resolver last. Callers for whom an empty
// host would be an error must check for it themselves, since here it succeeds with the wildcard
// address.
bool resolve(const std::string& host, in_addr* out, int ms) {
    if (host.empty()) {
        out->s_addr = htonl(INADDR_ANY);
        return true;
    }
    if (host == "localhost") {
        out->s_addr = htonl(INADDR_LOOPBACK);
        return true;
    }
    if (::inet_pton(AF_INET, host.c_str(), out) == 1) return true;
    if (ms < 0) return lookup(host, out);

    // The system resolver cannot be interrupted: it runs on a thread of its own, and a look-up that
    // outlasts the limit finishes there unheard.
    auto pending = std::make_shared<PendingLookup>();
    try {
        // The thread owns a share of pending and a copy of the host name, because the caller may
        // have returned long before the look-up ends.
        std::thread([pending, host] {
            // The result goes into a local record, not into out, which may no longer exist by
            // then. The lock is taken only after the look-up; holding it during the look-up would
            // keep the caller from returning at its time limit.
            in_addr addr{};
            const bool ok = lookup(host, &addr);
            std::lock_guard<std::mutex> lock(pending->mutex);
            pending->ok = ok;
            pending->addr = addr;
            pending->finished = true;
            pending->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return lookup(host, out);  // no thread to spare: wait for the resolver itself
    }
    // Declared after pending, so on return the mutex is unlocked before this share of the record
    // is dropped.
    std::unique_lock<std::mutex> lock(pending->mutex);
    // The predicate covers a look-up that ended before the wait began, as well as spurious
    // wake-ups.
    if (!pending->done.wait_for(lock, std::chrono::milliseconds(ms), [&] { return pending->finished; })) {
        return false;
    }
    if (pending->ok) *out = pending->addr;
    return pending->ok;
}

SOCKET opensocket(int family, int type, const char* host, uint16_t port, sockaddr_in* addr, bool reuse) {
    // Port 0 counts as not given: unless the service database knows a service named "0", the call
    // ends here, before any look-up or socket.
    if (port == 0 && !servicePort("0", &port)) {
        logError(format("net::utils::opensocket: Can't resolve port : %d", 0));
        return INVALID_SOCKET;
    }
    std::memset(addr, 0, sizeof *addr);
    addr->sin_port = htons(port);
    const std::string name = host != nullptr ? host : "";
    in_addr resolved{};
    // Waits at most the default kResolveLimitMs. The family and address of the record are filled
    // only once the socket exists, so after a failure the record is not to be used.
    if (!resolve(name, &resolved)) {
        logError(format("net::utils::opensocket: IP name lookup failed for  %s", name.c_str()));
        return INVALID_SOCKET;
    }
    const SOCKET s = ::socket(family, type | SOCK_CLOEXEC, 0);
    if (s == INVALID_SOCKET) {
        logError("net::utils::opensocket: socket error");
        return INVALID_SOCKET;
    }
    addr->sin_family = AF_INET;
    addr->sin_addr = resolved;
    if (reuse && !reuseaddr(s, true)) {
        ::close(s);
        return INVALID_SOCKET;
    }
    return s;
}

namespace {

// The error a connect in progress ended with: 0 connected, else the error code; -1 when the
// socket cannot be asked.
int pendingError(SOCKET s) {
    // Reading SO_ERROR also clears it, so callers ask once and keep the value.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return -1;
    return err;
}

// These codes mean the attempt may still complete. EINTR belongs here because an interrupted
// connect carries on in the background.
bool inProgress(int err) {
    return err == EINPROGRESS || err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == EALREADY;
}

}  // namespace

int nbconnect(SOCKET s, sockaddr_in* addr, int ms) {
    if (::connect(s, reinterpret_cast<const sockaddr*>(addr), sizeof *addr) == 0) return 0;
    if (!inProgress(errno)) return -1;
    // POLLOUT is reported when the attempt ends, whether it succeeded or failed; pendingError
    // tells which.
    const int ready = wait(s, POLLOUT, ms);
    if (ready < 0) return -1;
    if (ready == 0) {
        // A wait that runs out sets no error of its own, so one is supplied for the message in
        // connect(). The socket stays open with the attempt still under way; closing it is the
        // caller's job.
        errno = ETIMEDOUT;
        return 1;
    }
    const int err = pendingError(s);
    if (err < 0) return -1;
    if (err == 0) return 0;
    if (err == ECONNREFUSED) {
        logInfo("net::utils::nbconnect: connection refused");
    } else if (err == ETIMEDOUT) {
        logInfo("net::utils::nbconnect: connection timeout");
    } else {
        logInfo("net::utils::nbconnect: error in delayed connection");
    }
    // Set after the notices, whose output could overwrite errno.
    errno = err;
    return -1;
}

namespace {

// A blocking connect; a signal during the connect does not abandon it.
bool plainConnect(SOCKET s, sockaddr_in* addr) {
    if (::connect(s, reinterpret_cast<const sockaddr*>(addr), sizeof *addr) == 0) return true;
    if (errno != EINTR) return false;
    // Calling connect again would only report that an attempt is under way, so the end of the
    // first one is awaited, without limit like the blocking call itself.
    if (wait(s, POLLOUT, -1) <= 0) return false;
    const int err = pendingError(s);
    // With -1 errno already holds the reason getsockopt failed and is kept.
    if (err != 0) errno = err < 0 ? errno : err;
    return err == 0;
}

}  // namespace

bool connect(SOCKET s, sockaddr_in* addr, bool nb, int ms) {
    if (!nonblocking(s, nb)) return false;
    if (nb) {
        const int r = nbconnect(s, addr, ms);
        if (r == 0) return true;
        // Fetched before the message is built, since formatting and output may change it.
        const int e = error();
        if (r < 0) {
            logError(format("net::utils::connect: nbconnect() error: %d - %s", e, errorString(e)));
        } else {
            logError(format("net::utils::connect: nbconnect() error: timeout => %d - %s", e, errorString(e)));
        }
        return false;
    }
    if (plainConnect(s, addr)) return true;
    const int e = error();
    logError(format("net::utils::connect: connect() error: %d - %s", e, errorString(e)));
    return false;
}

ProbeTargets defaultProbeTargets() { return ProbeTargets{"one.one.one.one", "1.1.1.1", 80}; }

// For example, flags 0 connects to the fixed address without a look-up; flags 5 needs a successful
// look-up, connects to the address found and demands a reply; flags 8 falls back to the fixed
// address when the look-up fails.
bool connected(int flags, int ms, bool reuse, const ProbeTargets& targets) {
    const IpAddrV4 fixed(targets.address);
    sockaddr_in dest{};
    dest.sin_family = AF_INET;
    dest.sin_port = htons(targets.port);
    dest.sin_addr = fixed.inAddr();

    // An empty name is turned away here because resolve would accept it as the wildcard address.
    const auto lookUp = [&](in_addr* out) {
        return !targets.hostName.empty() && resolve(targets.hostName, out, ms);
    };
    if (flags & 1) {
        in_addr resolved{};
        if (!lookUp(&resolved)) return false;
        if (flags == 1) return true;
        dest.sin_addr = resolved;
    } else if (flags == 8) {
        in_addr resolved{};
        if (lookUp(&resolved)) return true;
    }
    if (dest.sin_addr.s_addr == htonl(INADDR_ANY)) return false;  // no usable address to connect to

    const SOCKET s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return false;
    // Once the socket is open, each failing return goes through this, or the descriptor would
    // leak.
    const auto fail = [s] {
        ::close(s);
        return false;
    };
    const int one = 1;
    if (reuse && !reuseaddr(s, true)) return fail();
    if (::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) return fail();
    if (!connect(s, &dest, true, ms)) return fail();
    if (!(flags & 4)) {
        ::close(s);
        return true;
    }

    static constexpr char kRequest[] = "GET /index.html HTTP/1.1\r\n\r\n";  // sent with its NUL: 29 bytes
    // MSG_NOSIGNAL turns a connection closed by the server into an error return instead of a
    // SIGPIPE that could end the process.
    const ssize_t sent = ::send(s, kRequest, sizeof kRequest, MSG_NOSIGNAL);
    // 28 bytes are enough, the full request text without its NUL; 27 or fewer means the text was
    // cut.
    if (sent <= 27) return fail();
    ::shutdown(s, SHUT_WR);
    // The reply gets a full ms of its own: with ms 2000 the look-up, the connect and this wait can
    // together take 6 seconds.
    const int ready = wait(s, POLLIN, ms);
    if (ready <= 0) {
        errno = EAGAIN;
        return fail();
    }
    char reply[1500];
    ssize_t got;
    do {
        got = ::recv(s, reply, sizeof reply, MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    ::close(s);
    // The content does not matter, one byte is enough. A server that closes without answering
    // gives 0 and counts as not connected.
    return got > 0;
}

bool reachable(const ProbeTargets& targets, int ms) {
    sockaddr_in dest{};
    dest.sin_family = AF_INET;
    dest.sin_port = htons(targets.port);
    // An empty name must stop here, since resolve would turn it into the wildcard address and the
    // probe would not test the target.
    if (targets.hostName.empty() || targets.port == 0 || !resolve(targets.hostName, &dest.sin_addr, ms))
        return false;
    // Non-blocking from the start, so connect returns at once and wait sets the limit. The steps
    // are done here rather than through nbconnect, which prints notices.
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return false;
    bool ok = ::connect(s, reinterpret_cast<const sockaddr*>(&dest), sizeof dest) == 0;
    if (!ok && inProgress(errno) && wait(s, POLLOUT, ms) > 0) ok = pendingError(s) == 0;
    ::close(s);
    return ok;
}

bool connectedByHostname(const std::string& name, const ProbeTargets& targets) {
    const std::string& host = name.empty() ? targets.hostName : name;
    // Both names can be empty, and resolve would report that as a success.
    if (host.empty()) return false;
    in_addr addr{};
    return resolve(host, &addr);
}

std::vector<sockaddr_in> getIpAddrList() {
    std::vector<sockaddr_in> list;
    char name[HOST_NAME_MAX + 1] = {};
    // The last byte stays zero, so the name is terminated even if gethostname cuts it.
    if (::gethostname(name, sizeof name - 1) != 0) return list;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0) return list;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        // The family stays 0 as well, so a record needs its family and port set before it can
        // serve as a destination.
        sockaddr_in rec{};
        rec.sin_addr = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
        list.push_back(rec);
    }
    ::freeaddrinfo(found);
    return list;
}

std::vector<std::string> getIpAddrStringList() {
    std::vector<std::string> texts;
    for (const sockaddr_in& rec : getIpAddrList()) {
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &rec.sin_addr, text, sizeof text);
        texts.emplace_back(text);
    }
    return texts;
}

std::vector<std::string> interfaceList() { return {}; }
std::vector<std::string> interfaceIpAddressList() { return {}; }
std::vector<std::string> interfaceMacAddressList() { return {}; }
bool interfaceState(const std::string&) { return false; }
int interfaceConnectionState(const std::string&) { return -1; }

}  // namespace utils
}  // namespace net
