// A byte stream over one file: size measured at open, consumed bytes counted, all-or-nothing reads,
// lines without their delimiter.
#include "io/file_stream.h"

#include <cerrno>
#include <cstring>
#include <ext/stdio_filebuf.h>
#include <iostream>
#include <limits>

#include "numeric/assertion.h"
#include "platform/files.h"

FileStream::~FileStream() { close(); }

bool FileStream::open(const std::string& name, std::ios::openmode mode) {
    m_filename = name;
    m_mode = mode;
    m_fileSize = 0;
    m_readPos = 0;
    return open();
}

bool FileStream::open() {
    close();
    m_fstream.clear();
    m_fileSize = 0;
    m_readPos = 0;
    m_writeFailed = false;
    if (platform::isDirectory(m_filename)) {
        // a folder opens like a file here but reads nothing: refuse it as a file that does not open
        m_fstream.setstate(std::ios::failbit);
        return false;
    }
    if ((m_mode & kCreateNew) && (m_mode & std::ios::out) && !(m_mode & std::ios::in)) {
        // The library opens no file new for appending: the file is created here and the buffer
        // takes over its descriptor.
        const int fd = platform::createNewFile(m_filename, (m_mode & std::ios::app) != 0);
        if (fd < 0) {
            m_fstream.setstate(std::ios::failbit);
            return false;
        }
        m_buffer = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, m_mode & ~kCreateNew);
        if (!m_buffer->is_open()) platform::closeDescriptor(fd);
    } else {
        m_buffer = std::make_unique<std::filebuf>();
        m_buffer->open(m_filename, m_mode);
    }
    if (!m_buffer->is_open()) {
        m_fstream.setstate(std::ios::failbit);
        return false;
    }
    m_fstream.rdbuf(m_buffer.get());
    if (m_mode & std::ios::in) {
        // Lines are not translated on this system, so the byte length is also the number of
        // characters read and readline will consume.
        m_fstream.seekg(0, std::ios::end);
        const std::streamoff end = m_fstream.tellg();
        m_fstream.seekg(0, std::ios::beg);
        if (end > 0) m_fileSize = end;
    }
    return m_fstream.good();
}

void FileStream::close() {
    if (!isOpen()) return;
    // What is still buffered for a written file goes out now: its failure is the file's too.
    if ((m_mode & std::ios::out) && m_fstream.good()) flush();
    m_buffer->close();
    m_fstream.rdbuf(nullptr);
}

bool FileStream::isOpen() const { return m_buffer != nullptr && m_buffer->is_open(); }

bool FileStream::good() { return isOpen() && m_fstream.good(); }

int64_t FileStream::remaining() {
    if (!good()) return 0;
    const int64_t left = m_fileSize - m_readPos;
    return left > 0 ? left : 0;
}

int64_t FileStream::available() { return remaining(); }

bool FileStream::rewind() {
    if (!good()) return false;
    m_fstream.seekg(0, std::ios::beg);
    m_readPos = 0;
    return m_fstream.good();
}

int64_t FileStream::read(char* buf, size_t n) {
    if (static_cast<uint64_t>(remaining()) < n) return 0;
    m_fstream.read(buf, static_cast<std::streamsize>(n));
    const int64_t got = m_fstream.gcount();
    m_readPos += got;
    return got;
}

int64_t FileStream::read(char* buf, size_t n, int /*ms*/) { return read(buf, n); }

int64_t FileStream::readline(char* buf, size_t n, char delim) {
    GNSS_ASSERT(m_mode & std::ios::in, "m_mode & std::ios::in");
    if (n == 0 || remaining() == 0) {
        if (n > 0) buf[0] = '\0';
        return 0;
    }
    m_fstream.getline(buf, static_cast<std::streamsize>(n), delim);
    const int64_t got = m_fstream.gcount();
    m_readPos += got;
    if (m_fstream.eof()) {
        // last line without a delimiter: everything is consumed
        m_fstream.clear();
        return got;
    }
    if (m_fstream.fail()) {
        // The line is longer than the buffer: hand out its first n-1 characters and drop the rest
        // up to and including the delimiter, so the stream goes on with the next line.
        m_fstream.clear();
        m_fstream.ignore(std::numeric_limits<std::streamsize>::max(), delim);
        m_readPos += m_fstream.gcount();
        if (m_fstream.eof()) m_fstream.clear();
        return got;
    }
    return got - 1;  // the delimiter was consumed and not stored
}

void FileStream::reopenIfAsked() {
    if (!m_reopen.exchange(false) || m_filename.empty()) return;
    open();
}

int64_t FileStream::write(const char* data, size_t n) {
    GNSS_ASSERT(m_mode & std::ios::out, "m_mode & std::ios::out");
    if (m_reopen.load(std::memory_order_relaxed)) reopenIfAsked();
    if (!good()) return 0;
    errno = 0;
    m_fstream.write(data, static_cast<std::streamsize>(n));
    if (m_fstream.good()) return static_cast<int64_t>(n);
    reportWriteFailure(errno);
    return 0;
}

void FileStream::flush() {
    if (m_reopen.load(std::memory_order_relaxed)) reopenIfAsked();
    if (!isOpen()) return;
    const bool wasGood = m_fstream.good();
    errno = 0;
    m_fstream.flush();
    if (wasGood && !m_fstream.good()) reportWriteFailure(errno);
}

void FileStream::reportWriteFailure(int error) {
    if (m_writeFailed) return;
    m_writeFailed = true;
    const std::string reason = error != 0 ? std::strerror(error) : "write error";
    std::cerr << ("Logging: can't write " + m_filename + ": " + reason + "\n") << std::flush;
}
