// The UDP byte stream: a bound receiver or a sender to a fixed target whose received datagrams are
// served as a byte stream from a buffer, answering the sender of the last datagram.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "io/net_socket_addr.h"
#include "io/stream.h"

// Bytes of received datagrams held by a UdpStream; a read asks for fewer.
inline constexpr int64_t UDP_STREAM_BUFFER_SIZE = 4096;

// A UDP stream. With the bind flag it is bound to the address (an empty host or 0.0.0.0 in the
// text constructor sets the flag: all local addresses); without it the address is the send target.
// Writes go to the sender of the last received datagram, or to the target before any arrived.
// A datagram larger than the free buffer space is dropped with a message, never delivered cut.
//
// One thread reads while another may write; a close (by the reader) waits for a write under way;
// open and destruction overlap nothing else.
class UdpStream : public Stream {
  public:
    // readline without a timeout gives up, returning what it has, after this long without a byte.
    static constexpr int kLineSilenceMs = 1000;

    UdpStream(const std::string& hostport, bool nonblocking, bool bind);
    UdpStream(const std::string& host, uint16_t port, bool nonblocking, bool bind);
    ~UdpStream() override;
    UdpStream(const UdpStream&) = delete;
    UdpStream& operator=(const UdpStream&) = delete;

    // Makes a new datagram socket for the host (resolved again); true when it exists.
    bool init();
    // Binds to the configured address and says where; false (socket closed) on failure.
    bool bind();
    // Sets the socket's mode to m_nonblocking; false with a message on failure.
    bool nonblocking();
    // Line read: byte after byte with read(buf, 1, ms / 10); ends after the delimiter, n bytes or the
    // eleventh read without a byte. Returns the count stored.
    int64_t readline(char* buf, size_t n, char delim, int ms);

    // The socket layer needs no start-up here; kept for callers that manage it themselves.
    static int startup(uint8_t major, uint8_t minor);
    static void cleanup();

    const std::string& host() const { return m_host; }
    uint16_t port() const { return m_port; }
    bool bindFlag() const { return m_bind; }
    // The configured (or, once bound, the bound) address.
    const sockaddr_in* addr() const { return m_addr.get(); }

    // A new socket; bound again when the stream was made with the bind flag.
    bool open() override;
    void close() override;
    bool good() override;
    int64_t available() override;  // held bytes of received datagrams and the next one waiting
    int possible() override;
    int64_t size() override;
    int64_t write(const char* data, size_t n) override;
    int64_t read(char* buf, size_t n) override;
    int64_t read(char* buf, size_t n, int ms) override;
    int64_t readline(char* buf, size_t n, char delim) override;
    void clear() override;
    bool eos() override;
    bool live() override;
    void flush() override;

  private:
    void construct();
    // Serves n buffered bytes, receiving datagrams (the first receive waiting waitMs, negative:
    // a plain blocking receive) while fewer are held.
    int64_t buffered(char* buf, size_t n, int waitMs);

    std::string m_host;   // host name or dotted address
    uint16_t m_port = 0;  // UDP port
    net::SOCKET m_socket = net::INVALID_SOCKET;
    std::unique_ptr<sockaddr_in> m_addr;         // local address to bind to, or the send target
    std::optional<sockaddr_in> m_peer;           // where writes go: the target, then the last sender
    std::mutex m_peerMutex;                      // guards m_peer, and m_socket against a close, between
                                                 // the reading and the writing thread
    bool m_nonblocking = false;                  // non-blocking socket
    bool m_bind = false;                         // bound receiver (rebinds on open())
    bool m_ready = false;                        // bound, or a send target set
    char m_buffer[UDP_STREAM_BUFFER_SIZE] = {};  // received datagram bytes, the unread ones held
};
