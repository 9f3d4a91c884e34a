// The byte-stream interface through which every receiver, correction device, rover link and raw
// log is read or written: files, folders of recordings, serial ports, TCP and UDP.
#pragma once
#include <cstddef>
#include <cstdint>

// Whether a session of a link carried data: a peer that took whole writes (or, read, sent valid
// frames) from a first one to one spanMs or more later did. A peer that accepts and closes at once
// takes the writes of a moment at most (the write after its close brings the reset that fails the
// next one), so its sessions never carry. The caller serialises the calls and gives the times (ms of
// one clock).
class WriteSpan {
  public:
    explicit WriteSpan(int64_t spanMs) : m_spanMs(spanMs) {}
    // A new session: no write taken yet.
    void restart() { m_firstMs = -1; }
    // A whole write taken at nowMs; true once the writes of the session span m_spanMs.
    bool took(int64_t nowMs) {
        if (m_firstMs < 0) m_firstMs = nowMs;
        return nowMs - m_firstMs >= m_spanMs;
    }

  private:
    int64_t m_spanMs;        // ms the writes of a session must span
    int64_t m_firstMs = -1;  // ms, the session's first whole write; -1: none yet
};

// One source or sink of bytes. Readers ask for one byte at a time with a short timeout and end
// their loop when eos() is true; a stream never paces itself (live() tells readers whether it is a
// device or a recording, and the readers that care slow down a recording themselves).
class Stream {
  public:
    Stream() = default;
    // A stream may point into its own buffer (the held bytes below): it is never copied.
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    virtual ~Stream();

    virtual bool open() = 0;          // (re)opens the stream; true when usable
    virtual void close() = 0;         // releases the file, handle or socket
    virtual bool good() = 0;          // usable right now
    virtual int64_t available() = 0;  // bytes that can be read now (remaining bytes of a file)
    virtual int possible() = 0;       // the chunk size that suits the stream
    virtual int64_t size() = 0;       // size of a file; what available() says for devices
    virtual int64_t write(const char* data, size_t n) = 0;  // bytes written
    virtual int64_t read(char* buf, size_t n) = 0;          // bytes read
    virtual int64_t read(char* buf, size_t n, int ms) = 0;  // waits up to ms milliseconds
    // One line. Files store the line without the delimiter and return the stored length; device
    // streams return the count read, delimiter included.
    virtual int64_t readline(char* buf, size_t n, char delim) = 0;
    virtual void clear() = 0;  // drops pending input (serial ports)
    virtual bool eos() = 0;    // end of stream: nothing more will ever arrive
    virtual bool live() = 0;   // a device (true) or a recording (false)
    virtual void flush() = 0;  // pushes written bytes out
    // Bytes written that have not left for the peer yet, because it takes none (a socket's send
    // queue); 0 for a stream that keeps no such queue. Writers that must not feed a peer stale data
    // ask it before they write.
    virtual int64_t unsent() { return 0; }

    // One byte, as read(c, 1, ms) gives it. A byte the stream has received into its own buffer
    // already is handed out here in line, without a call: the path of readers that take a link
    // byte after byte.
    int64_t readByte(char* c, int ms) {
        if (m_heldNext == m_heldEnd) return read(c, 1, ms);
        *c = *m_heldNext++;
        return 1;
    }

    // True when bytes received by an earlier read are held: readByte() hands the next one out without
    // a read (a reader that stamps the time of its reads keeps that read's stamp for it).
    bool holding() const { return m_heldNext != m_heldEnd; }

  protected:
    // The bytes a stream has received into its own buffer and not handed out yet: [m_heldNext,
    // m_heldEnd), both null when there are none. A stream with such a buffer keeps its unread bytes
    // only here, so that readByte() and its own reads take them in one order; the others leave it
    // empty.
    const char* m_heldNext = nullptr;
    const char* m_heldEnd = nullptr;

    size_t heldCount() const { return static_cast<size_t>(m_heldEnd - m_heldNext); }
    // n bytes at p become the held bytes.
    void hold(const char* p, size_t n) {
        m_heldNext = n == 0 ? nullptr : p;
        m_heldEnd = n == 0 ? nullptr : p + n;
    }
    // Hands out up to n held bytes into buf; returns how many.
    size_t serveHeld(char* buf, size_t n);
};

// A stream that is no device: it never opens, takes no byte and gives none, and has ended. Streams
// that stand in front of something else (an adapter, a link's guard, a stand-in) derive from it and
// override only what they do.
class NullStream : public Stream {
  public:
    bool open() override { return false; }
    void close() override {}
    bool good() override { return false; }
    int64_t available() override { return 0; }
    int possible() override { return 0; }
    int64_t size() override { return 0; }
    int64_t write(const char*, size_t) override { return 0; }
    int64_t read(char*, size_t) override { return 0; }
    int64_t read(char*, size_t, int) override { return 0; }
    int64_t readline(char*, size_t, char) override { return 0; }
    void clear() override {}
    bool eos() override { return true; }
    bool live() override { return false; }
    void flush() override {}
};
