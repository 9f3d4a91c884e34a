// The TCP client byte stream: a host:port device name, a connect bounded in time, reads that wait
// a set time, and a connection end that the stream notices and reports once.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "io/net_socket_addr.h"
#include "io/stream.h"

// A TCP client. It connects from its constructor and never reconnects by itself: after a failed
// connect, a close or the end of the connection it stays not good() until open() connects again.
// The end of the connection (peer close, reset, failed send) is reported once on standard error;
// after it, the refused connects of the tries that bring the link back stay silent, and so do the
// ends of their connections until one carries data (bytes from the peer, or whole writes taken, over
// kCarriedMs or more): a peer that accepts and closes at once, or sends a byte or garbage and closes,
// is said once. A refused or timed-out connect is said once as well, until a connection carries data.
// A read receives everything waiting (up to kReceiveBufferSize bytes) in one call into the stream's
// buffer and serves the request from there: one-byte reads cost no system call while bytes are held.
//
// One thread reads while another may write; a close (by the reader) waits for a write under way;
// destruction overlaps nothing else. While open() makes the new connection, writes on other threads
// give 0 at once: a frame never waits for a connect.
class TcpStream : public Stream {
  public:
    // A non-blocking connect gives up after this long.
    static constexpr int kConnectLimitMs = 7000;
    // readline without a timeout gives up, returning what it has, after this long without a byte.
    static constexpr int kLineSilenceMs = 1000;
    // Bytes one receive may take into the stream's buffer.
    static constexpr size_t kReceiveBufferSize = 4096;
    // A connection that took whole writes, or brought bytes, over this long (from the first to a later
    // one) carried data (ms).
    static constexpr int64_t kCarriedMs = 2000;

    // hostport "host:port" (split at the first colon; "localhost" means 127.0.0.1). A non-blocking
    // stream connects within connectLimitMs and never blocks in reads or writes.
    TcpStream(const std::string& hostport, bool nonblocking, int connectLimitMs = kConnectLimitMs);
    TcpStream(const std::string& host, uint16_t port, bool nonblocking, int connectLimitMs = kConnectLimitMs);
    ~TcpStream() override;
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;

    // Makes a new socket for the host (resolved again); true when it exists.
    bool init();
    // Blocking connect, or the mode set to m_nonblocking and the bounded connect. True when connected.
    bool connect(bool nonblocking);
    // The mode set to m_nonblocking, then the bounded connect: 0 connected, 1 timed out, -1 failed.
    int nonBlockingConnect();
    // Sets the socket's mode to m_nonblocking; false with a message on failure.
    bool nonblocking();
    // Line read: byte after byte with read(buf, 1, ms / 10); ends after the delimiter, n bytes, the
    // eleventh read without a byte or the end of the connection. Returns the count stored.
    int64_t readline(char* buf, size_t n, char delim, int ms);

    // The socket layer needs no start-up here; kept for callers that manage it themselves.
    static int startup(uint8_t major, uint8_t minor);
    static void cleanup();

    const std::string& host() const { return m_host; }
    uint16_t port() const { return m_port; }
    // Receive calls that brought bytes or the end of the connection, since construction.
    uint64_t receives() const { return m_receives; }

    bool open() override;
    void close() override;
    bool good() override;
    // Bytes readable now: those held by the stream and those waiting in the socket.
    int64_t available() override;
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
    // Bytes of the send queue not sent yet: the peer's window is full (it stopped reading).
    int64_t unsent() override;

  private:
    void construct();
    int boundedConnect();
    // Marks the connection ended (shut down, not good) and reports it once.
    void lost(const char* why);
    // Handles a receive result: counts pass, end of file and errors end the connection.
    int64_t received(int64_t r, size_t n);
    // Copies up to n held bytes to buf; the count.
    int64_t serve(char* buf, size_t n);
    // Into the buffer after an empty one, or straight to the caller for a request as large.
    int64_t receive(char* buf, size_t n, bool timed, int ms);

    std::string m_host;   // host name or dotted address
    uint16_t m_port = 0;  // TCP port
    net::SOCKET m_socket = net::INVALID_SOCKET;
    std::unique_ptr<sockaddr_in> m_addr;     // the peer, allocated on first use
    bool m_nonblocking = false;              // non-blocking socket and bounded connect
    std::atomic<bool> m_connected{true};     // result of the last connect, false once the connection ended
    int m_connectLimitMs = kConnectLimitMs;  // limit of the bounded connect, ms
    std::mutex m_writeMutex;                 // one writer at a time: frames and commands never interleave
    bool m_opening = false;                  // open() is replacing the socket (under m_writeMutex)
    std::atomic<bool> m_quiet{false};        // a loss or failed connect was said: silent until data
    WriteSpan m_carried{kCarriedMs};         // whole writes of the connection, on the real clock
                                             // (under m_writeMutex)
    WriteSpan m_arrived{kCarriedMs};         // bytes received on the connection, on the real clock
                                             // (reader thread)
    char m_held[kReceiveBufferSize] = {};    // received bytes, the unread ones held (reader thread only)
    uint64_t m_receives = 0;                 // receives that brought bytes or the end (reader thread)
};
