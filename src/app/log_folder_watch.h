// The log folder watched while the service runs: a folder deleted under the running service is
// said, made again, and the logs are opened again there under the run's names.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <utility>

// One look per watchdog check, a single stat while the folder is there. When it is gone: one line on
// the error stream, the folder made again (with its parents) and reopen() called, which opens the
// run's logs again in it. A folder that cannot be made again is tried again at every check, silently,
// and the logs are opened again once it exists.
class LogFolderWatch {
  public:
    LogFolderWatch(std::string folder, std::function<void()> reopen, std::ostream& err)
        : m_folder(std::move(folder)), m_reopen(std::move(reopen)), m_err(&err) {}

    // True when this look made the folder again and re-opened the logs.
    bool check();

  private:
    std::string m_folder;            // the log folder, as given
    std::function<void()> m_reopen;  // opens the run's logs again in the folder
    std::ostream* m_err;             // where the line goes
    bool m_said = false;             // the folder is gone and that was said; not made again yet
};
