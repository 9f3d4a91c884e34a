// The console's log file and the copy of standard error.
#include "io/console_file.h"

#include <unistd.h>

#include <cerrno>
#include <ext/stdio_filebuf.h>

#include "io/file_stream.h"
#include "platform/files.h"

namespace {

using DescriptorBuffer = __gnu_cxx::stdio_filebuf<char>;

// A buffer that writes the descriptor and owns it; null (the descriptor closed) when it cannot be made.
std::unique_ptr<std::filebuf> bufferOf(int fd, std::ios::openmode mode) {
    if (fd < 0) return nullptr;
    auto buffer = std::make_unique<DescriptorBuffer>(fd, mode);
    if (buffer->is_open()) return buffer;
    platform::closeDescriptor(fd);
    errno = EIO;
    return nullptr;
}

}  // namespace

ConsoleFile::ConsoleFile()
    : m_errorCopy(bufferOf(platform::duplicateDescriptor(STDERR_FILENO), std::ios::out)) {
    m_error.rdbuf(m_errorCopy.get());
    m_error.setf(std::ios::unitbuf);
}

ConsoleFile::~ConsoleFile() = default;

bool ConsoleFile::open(const std::string& path) {
    m_path = path;
    m_buffer = bufferOf(platform::createNewFile(path, true), kNewLog & ~kCreateNew);
    return m_buffer != nullptr;
}

bool ConsoleFile::isOpen() const { return m_buffer != nullptr; }

std::streambuf* ConsoleFile::buffer() { return m_buffer.get(); }

bool ConsoleFile::reopen() {
    if (m_buffer == nullptr) return false;
    const int fd = platform::createNewFile(m_path, true);
    if (fd < 0) return false;
    return platform::moveDescriptor(fd, static_cast<DescriptorBuffer*>(m_buffer.get())->fd());
}
