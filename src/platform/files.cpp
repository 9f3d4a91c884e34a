// File-system queries and file creation on POSIX (opendir/readdir, /proc/self/exe, getcwd, stat,
// open with O_EXCL, dup3).
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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

}  // namespace platform
