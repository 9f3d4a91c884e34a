// Processes on this machine: the running ones as /proc lists them, whether one is alive, ending
// one by signal, and running a shell command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// One running process.
struct ProcessEntry {
    int64_t pid = 0;        // process id
    std::string comm;       // the kernel's name of the process (at most 15 characters)
    std::string argv0Name;  // last path element of its first argument; empty for kernel threads
};

// The processes in ascending id order.
std::vector<ProcessEntry> listProcesses();

// Id of the calling process.
int64_t currentProcessId();

// True while a process with this id exists and has not ended (a zombie has ended). A process
// that exists but may not be signalled by us counts as alive.
bool processAlive(int64_t pid);

// Ends the process with SIGKILL. False for ids that name no single process (0, negative, beyond
// the system's id range) and when the signal cannot be sent.
bool terminateProcess(int64_t pid);

// Runs a command line through /bin/sh and waits for it; its exit status, or -1 when it could not
// run or did not exit normally.
int runShellCommand(const std::string& command);

}  // namespace platform
