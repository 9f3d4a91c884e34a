// A byte stream over one file: recordings read back byte by byte or line by line, and the logs the
// system writes (text or raw bytes).
#pragma once

#include <atomic>
#include <cstdint>
#include <fstream>
#include <istream>
#include <memory>
#include <string>

#include "io/stream.h"

// Open-mode flag that creates the file new: when the name exists in any form (a file, a folder, a
// FIFO, a link, a dangling link) the open fails instead of opening or following what is there.
inline constexpr std::ios::openmode kCreateNew = std::ios::__noreplace;

// Open mode of the logs the system writes (add std::ios::binary for the raw ones): created new
// (kCreateNew) and appended to, so that a file cut short by another process while the system writes
// it (a log rotation that copies, then truncates) goes on from its new end, without a hole.
inline constexpr std::ios::openmode kNewLog = std::ios::out | std::ios::app | kCreateNew;

// One file, read or written. Reads are all or nothing: a request is served only when at least that
// many bytes remain. Consumed bytes are counted, so the remaining count costs no system call.
// The first write or flush that fails after an open (a full disk, say) is reported in one line on
// standard error, "Logging: can't write <file>: <the system's reason>"; later writes are dropped.
class FileStream : public Stream {
  public:
    FileStream() = default;
    ~FileStream() override;

    // Stores the name and the mode, forgets the size and position, then opens the file. A written
    // file with kCreateNew is created new, by the rule of platform::createNewFile (std::ios::app:
    // every write at the file's end).
    bool open(const std::string& name, std::ios::openmode mode);
    // Back to the start of the file; false when the stream is not usable.
    bool rewind();

    bool open() override;
    void close() override;
    bool good() override;
    int64_t available() override;
    int possible() override { return 8192; }
    int64_t size() override { return m_fileSize; }
    int64_t write(const char* data, size_t n) override;
    int64_t read(char* buf, size_t n) override;
    int64_t read(char* buf, size_t n, int ms) override;
    int64_t readline(char* buf, size_t n, char delim) override;
    void clear() override {}
    bool eos() override { return remaining() == 0; }
    bool live() override { return false; }
    void flush() override;

    // Bytes not yet consumed: 0 when the file is not open or the stream went bad.
    int64_t remaining();

    // Asks for the file to be opened again, with its name and mode, at the next write or flush (a
    // log whose folder was deleted and made again). Safe from any thread: the open itself runs on
    // the writer's. Nothing happens for a stream that was never opened.
    void reopenAtNextWrite() { m_reopen.store(true); }

  private:
    bool isOpen() const;                 // a file is open
    void reportWriteFailure(int error);  // the line of the first failed write (errno error)
    void reopenIfAsked();                // the open asked for by reopenAtNextWrite

    std::string m_filename;                    // path of the file; empty after construction
    std::unique_ptr<std::filebuf> m_buffer;    // the open file's buffer; null before the first open
    std::iostream m_fstream{nullptr};          // the open file, through m_buffer
    int64_t m_fileSize = 0;                    // bytes, measured by open(); 0 until measured
    int64_t m_readPos = 0;                     // bytes consumed by read and readline since open()
    bool m_writeFailed = false;                // a failed write has been reported since open()
    std::ios::openmode m_mode = std::ios::in;  // mode the file is opened with
    std::atomic<bool> m_reopen{false};         // open again at the next write or flush
};
