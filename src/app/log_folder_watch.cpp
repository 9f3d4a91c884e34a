// The log folder watched while the service runs.
#include "app/log_folder_watch.h"

#include "platform/files.h"

bool LogFolderWatch::check() {
    const std::string folder = m_folder.empty() ? std::string(".") : m_folder;
    if (platform::isDirectory(folder)) return false;
    const bool made = platform::makeDirectories(folder);
    if (!m_said) {
        m_said = true;
        *m_err << ("corvane::main: log folder " + folder + " is gone; " +
                   (made ? "made it again, the logs go on there\n"
                         : "it cannot be made again now; trying at every check\n"))
               << std::flush;
    }
    if (!made) return false;
    m_said = false;
    m_reopen();
    return true;
}
