// Process helpers over the platform's process list, signals and shell; the usage meter and the
// temperature probe are stubs.
#include "app/process_helpers.h"

#include <strings.h>

#include "platform/files.h"
#include "platform/processes.h"

namespace proc::process {

namespace {

bool sameName(const std::string& a, const std::string& b) {
    return !a.empty() && a.size() == b.size() && ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

bool matches(const platform::ProcessEntry& p, const std::string& name) {
    return sameName(p.comm, name) || sameName(p.argv0Name, name);
}

std::string getexepath() { return platform::executablePath(); }

long long getPID(const std::string& name) {
    long long found = 0;
    for (const platform::ProcessEntry& p : platform::listProcesses()) {
        if (matches(p, name)) found = p.pid;  // the last match wins
    }
    return found;
}

bool IsProcessRunning(const std::string& name) {
    for (const platform::ProcessEntry& p : platform::listProcesses()) {
        if (matches(p, name)) return true;
    }
    return false;
}

}  // namespace

std::string apppath() { return getexepath(); }

std::string pwd() { return platform::currentDirectory(); }

long long pid() { return platform::currentProcessId(); }

long long pid(const std::string& name) { return getPID(name); }

bool running(long long id) { return platform::processAlive(id); }

bool running(const std::string& name) { return IsProcessRunning(name); }

bool kill(long long id) { return platform::terminateProcess(id); }

void kill(const std::string& name) {
    // Signals each process by id; the name never reaches a shell.
    for (const platform::ProcessEntry& p : platform::listProcesses()) {
        if (matches(p, name)) platform::terminateProcess(p.pid);
    }
}

bool launch(const std::string& path, std::string arguments) {
    return platform::runShellCommand(path + " " + arguments) == 0;
}

}  // namespace proc::process

namespace proc::usage {

bool Usage::read(unsigned long long& /*a*/, unsigned long long& /*b*/) { return true; }

void Usage::tic() { m_counters[0] = m_counters[1] = 0; }

double Usage::toc(bool /*flag*/) {
    for (unsigned long long& c : m_counters) c = 0;
    return 0.0;
}

double Usage::usage() { return 0.0; }

double Usage::memory() { return 0.0; }

double Usage::memory(long long /*id*/) { return 0.0; }

}  // namespace proc::usage

namespace sysinfo {

double temperature() { return 0.0; }

}  // namespace sysinfo
