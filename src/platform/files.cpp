// File-system queries and files on POSIX (opendir/readdir, /proc/self/exe, getcwd, stat, open with
// O_EXCL, dup3), and files opened for reading through their descriptor (open without waiting, fstat,
// read).
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ios>
#include <system_error>

namespace platform {

namespace {

// Sorted names of a folder's entries ("." and ".." left out); only regular files when filesOnly.
std::vector<std::string> listFolder(const std::string& folder, bool filesOnly) {
    std::vector<std::string> names;
    const std::string dir = folder.empty() ? std::string(".") : folder;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (!filesOnly || isFile(dir + "/" + name)) names.push_back(std::move(name));
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

std::vector<std::string> listFiles(const std::string& folder) { return listFolder(folder, true); }

std::vector<std::string> listEntries(const std::string& folder) { return listFolder(folder, false); }

std::string executablePath() {
    char buf[PATH_MAX + 1];
    ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0) return {};
    return std::string(buf, static_cast<size_t>(n));
}

std::string currentDirectory() {
    char buf[PATH_MAX + 1];
    if (getcwd(buf, sizeof buf) == nullptr) return {};
    return buf;
}

bool isFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

bool makeDirectories(const std::string& path) {
    if (path.empty()) return false;
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty() || isDirectory(partial)) continue;
        if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    if (isDirectory(path)) return true;
    errno = ENOTDIR;
    return false;
}

int createNewFile(const std::string& path, bool append) {
    // O_EXCL with O_CREAT fails on any entry under the name, a link included (it is not followed),
    // and never opens a FIFO; O_NOFOLLOW says the same for the last component once more.
    int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    if (append) flags |= O_APPEND;
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int duplicateDescriptor(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

bool moveDescriptor(int source, int target) {
    if (source == target) return true;
    int result;
    do {
        result = ::dup3(source, target, O_CLOEXEC);
    } while (result < 0 && errno == EINTR);
    const int error = errno;
    ::close(source);
    if (result < 0) {
        errno = error;
        return false;
    }
    return true;
}

void closeDescriptor(int fd) {
    if (fd >= 0) ::close(fd);
}

bool removeEmptyFile(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) return false;
    return ::unlink(path.c_str()) == 0;
}

// The bytes of one open descriptor, read in blocks; a read error of the system, or the file growing
// beyond its bound, throws from underflow, which the stream turns into its bad bit.
class InputFile::Buffer : public std::streambuf {
  public:
    ~Buffer() override { close(); }

    void adopt(int fd, std::uint64_t bound) {
        close();
        m_fd = fd;
        m_bound = bound;
        m_taken = 0;
        m_beyondBound = false;
        if (!m_block) m_block = std::make_unique<char[]>(kBlock);
        setg(m_block.get(), m_block.get(), m_block.get());
    }
    void close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
        m_beyondBound = false;
        setg(nullptr, nullptr, nullptr);
    }
    bool isOpen() const { return m_fd >= 0; }
    bool beyondBound() const { return m_beyondBound; }

  protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        if (m_fd < 0) return traits_type::eof();
        for (;;) {
            const ssize_t n = ::read(m_fd, m_block.get(), kBlock);
            if (n > 0) {
                m_taken += static_cast<std::uint64_t>(n);
                if (m_taken > m_bound) {
                    m_beyondBound = true;
                    throw std::ios_base::failure("file grew beyond its bound");
                }
                setg(m_block.get(), m_block.get(), m_block.get() + n);
                return traits_type::to_int_type(*gptr());
            }
            if (n == 0) return traits_type::eof();
            if (errno == EINTR) continue;
            throw std::ios_base::failure("read error", std::error_code(errno, std::generic_category()));
        }
    }

  private:
    static constexpr std::size_t kBlock = 65536;
    int m_fd = -1;                    // the open file; -1 when closed
    std::uint64_t m_bound = 0;        // bytes the file may hold
    std::uint64_t m_taken = 0;        // bytes read so far
    bool m_beyondBound = false;       // more than m_bound bytes came
    std::unique_ptr<char[]> m_block;  // the block last read
};

InputFile::InputFile() : std::istream(nullptr), m_buffer(std::make_unique<Buffer>()) {
    rdbuf(m_buffer.get());
    setstate(std::ios::failbit);  // nothing open yet
}

InputFile::~InputFile() = default;

ReadOpen InputFile::open(const std::string& path, std::uint64_t maxBytes) {
    close();
    clear();
    m_size = 0;
    setstate(std::ios::failbit);  // until the file is found fit
    // Without O_NONBLOCK the open of a FIFO waits for a writer; O_NOCTTY keeps a terminal from
    // becoming the process's controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return ReadOpen::missing;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return ReadOpen::missing;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return S_ISDIR(st.st_mode) ? ReadOpen::folder : ReadOpen::notRegular;
    }
    m_size = static_cast<std::uint64_t>(st.st_size);
    if (m_size > maxBytes) {
        ::close(fd);
        return ReadOpen::tooLarge;
    }
    // Reads of a regular file never wait anyway; the flag goes so that the descriptor reads as any
    // file opened plainly does.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return ReadOpen::missing;
    }
    m_buffer->adopt(fd, maxBytes);
    clear();
    return ReadOpen::ok;
}

bool InputFile::is_open() const { return m_buffer->isOpen(); }

void InputFile::close() { m_buffer->close(); }

std::uint64_t InputFile::fileSize() const { return m_size; }

bool InputFile::beyondBound() const { return m_buffer->beyondBound(); }

}  // namespace platform
