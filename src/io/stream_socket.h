// Socket helpers shared by the TCP and UDP byte streams: host:port texts, opening a socket on a
// resolved address, waiting receives, blocking mode and line reads that always end.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "io/net_socket_addr.h"
#include "io/stream.h"

namespace stream_socket {

using net::INVALID_SOCKET;
using net::SOCKET;

// Splits a "host:port" text at its first colon. Without a colon: the address-format message of the
// class `who` ("TcpStream" or "UdpStream") on standard error, and false. A port part that is no
// port (no number, negative, above 65535): the port message, its first line on standard output
// when firstLineOnStdout, else both lines on standard error, and port 0. "localhost" becomes
// "127.0.0.1". Never throws.
bool splitHostPort(const char* who, const std::string& text, bool firstLineOnStdout, std::string* host,
                   uint16_t* port);

// A socket of the type (stream or datagram) for the host and port, the record filled; INVALID_SOCKET
// with a message when the port, the name or the socket fails.
SOCKET opensocket(int type, const char* host, uint16_t port, sockaddr_in* addr);

// Waits up to ms for the socket to become readable, then receives (recv for tcp, else recvfrom
// into from/fromlen; a datagram larger than n is dropped and gives -1 with errno EMSGSIZE).
// -1 when the wait fails; 0 with errno EAGAIN when nothing arrived; else the receive's result
// (0 with errno 0: the peer closed the connection, or an empty datagram).
int64_t recvpoll(SOCKET s, char* buf, size_t n, int ms, bool tcp, sockaddr* from, socklen_t* fromlen);

// Sets the blocking mode; false with "nonblocking: set socket to block/nonblock error" on failure.
bool nonblocking(SOCKET s, bool on);
// Bytes readable now (FIONREAD); 0 when the query fails.
int64_t available(SOCKET s);
// Bytes of a TCP socket's send queue not sent yet (the peer's window is full, it reads nothing);
// bytes sent and waiting for their acknowledgement do not count. 0 when the query fails.
int64_t unsent(SOCKET s);

// Line read of the device streams through the stream's timed one-byte read: stores bytes until the
// delimiter has been stored or n bytes are stored and returns the count, delimiter included. Each
// one-byte read waits waitMs; the call ends at its maxEmptyWaits-th read without a byte (counted
// over the whole call, or only since the last byte when resetOnByte), and as soon as the stream is
// no longer good.
int64_t readline(Stream& s, char* buf, size_t n, char delim, int waitMs, int maxEmptyWaits, bool resetOnByte);

}  // namespace stream_socket
