// Process helpers of the application: the executable's own path (base of the default log and
// configuration folders), finding, watching and ending processes by id or name, running a
// command line; and the resource-usage meter and temperature probe, which measure nothing here.
#pragma once

#include <string>

namespace proc::process {

std::string apppath();  // full path of the running executable; empty when unknown
std::string pwd();      // current working folder; empty when unknown
long long pid();        // id of the running process

// Id of a process with this name (its kernel name, or the last path element of its first
// argument), compared without regard to case; the highest id when several match; 0 when none.
long long pid(const std::string& name);
// True while the process exists and has not ended.
bool running(long long id);
// True when some process has this name (as pid(name) compares it).
bool running(const std::string& name);
// Ends the process (SIGKILL); false when the id names no single process or the signal fails.
bool kill(long long id);
// Ends every process with this name (as pid(name) compares it); the outcome is not reported.
void kill(const std::string& name);
// Runs "path arguments" through the shell and waits for it; true when it exits with status 0.
bool launch(const std::string& path, std::string arguments);

}  // namespace proc::process

namespace proc::usage {

// Resource-usage meter; a stub on this platform.
class Usage {
  public:
    bool read(unsigned long long& a, unsigned long long& b);  // true; writes neither
    void tic();                                               // clears two counters
    double toc(bool flag);                                    // clears four counters; 0.0
    double usage();                                           // 0.0
    double memory();                                          // 0.0
    double memory(long long id);                              // 0.0

  private:
    unsigned long long m_counters[4] = {};  // kept for the interface; nothing reads them
};

}  // namespace proc::usage

namespace sysinfo {

double temperature();  // 0.0: no probe on this platform

}  // namespace sysinfo
