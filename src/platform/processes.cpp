// Processes on Linux: the numeric entries of /proc (comm, cmdline, stat), kill(2) and system(3).
#include "platform/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace platform {

namespace {

// A process id as the system takes it, or 0 when the value names no single process.
pid_t singleProcess(int64_t pid) {
    if (pid <= 0 || pid > INT_MAX) return 0;
    return static_cast<pid_t>(pid);
}

// The contents of a /proc file; what was read before an error (the process may end meanwhile).
std::string readSmallFile(const std::string& path) {
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

bool isNumber(const char* s) {
    if (*s == '\0') return false;
    for (; *s != '\0'; ++s) {
        if (*s < '0' || *s > '9') return false;
    }
    return true;
}

}  // namespace

std::vector<ProcessEntry> listProcesses() {
    std::vector<ProcessEntry> list;
    DIR* d = opendir("/proc");
    if (d == nullptr) return list;
    while (dirent* e = readdir(d)) {
        if (!isNumber(e->d_name)) continue;
        ProcessEntry p;
        p.pid = std::strtoll(e->d_name, nullptr, 10);
        const std::string dir = std::string("/proc/") + e->d_name;
        p.comm = readSmallFile(dir + "/comm");
        if (!p.comm.empty() && p.comm.back() == '\n') p.comm.pop_back();
        const std::string cmdline = readSmallFile(dir + "/cmdline");
        const std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
        const size_t slash = argv0.rfind('/');
        p.argv0Name = slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
        if (p.comm.empty() && p.argv0Name.empty()) continue;  // ended while we looked
        list.push_back(std::move(p));
    }
    closedir(d);
    std::sort(list.begin(), list.end(),
              [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
    return list;
}

int64_t currentProcessId() { return static_cast<int64_t>(::getpid()); }

bool processAlive(int64_t pid) {
    const pid_t id = singleProcess(pid);
    if (id == 0) return false;
    if (::kill(id, 0) != 0 && errno != EPERM) return false;
    // The state follows the name in parentheses, which may itself hold blanks and parentheses.
    const std::string stat = readSmallFile("/proc/" + std::to_string(id) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return true;  // exists, state unknown
    const char state = stat[close + 2];
    return state != 'Z' && state != 'X';
}

bool terminateProcess(int64_t pid) {
    const pid_t id = singleProcess(pid);
    if (id == 0) return false;
    return ::kill(id, SIGKILL) == 0;
}

int runShellCommand(const std::string& command) {
    const int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace platform
