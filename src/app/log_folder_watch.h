// The log folder: made at start when it is missing, and watched while the service runs: a folder
// deleted under the running service is said, made again, and the logs are opened again there under
// the run's names.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <utility>

// The log folder at start, before any log is opened: one that is missing is made with its parents
// and said in one line on err, "corvane::main: log folder <folder> did not exist; made it". False
// when it cannot be made, after one line on err, "corvane::main: log folder <folder> cannot be made:
// <the system's reason>" (the start is refused).
bool prepareLogFolder(const std::string& folder, std::ostream& err);

// One look per watchdog check, a single stat while the folder is there. When it is gone: the folder
// made again (with its parents), reopen() called, which opens the run's logs again in it (the
// console's file first), then one line on the error stream and on the second stream when there is
// one (the process's own standard error while the error stream goes to a log file). A folder that
// cannot be made again is said at once on both, then tried again at every check, silently, and the
// logs are opened again once it exists.
class LogFolderWatch {
  public:
    LogFolderWatch(std::string folder, std::function<void()> reopen, std::ostream& err,
                   std::ostream* alsoTo = nullptr)
        : m_folder(std::move(folder)), m_reopen(std::move(reopen)), m_err(&err), m_alsoTo(alsoTo) {}

    // True when this look made the folder again and re-opened the logs.
    bool check();

  private:
    void say(const std::string& line);  // the line on both streams

    std::string m_folder;            // the log folder, as given
    std::function<void()> m_reopen;  // opens the run's logs again in the folder
    std::ostream* m_err;             // where the line goes
    std::ostream* m_alsoTo;          // where it goes as well; null: nowhere else
    bool m_said = false;             // the folder is gone and that was said; not made again yet
};
