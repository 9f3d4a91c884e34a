// The log folder made at start and watched while the service runs.
#include "app/log_folder_watch.h"

#include <cerrno>
#include <cstring>

#include "platform/files.h"

bool prepareLogFolder(const std::string& folder, std::ostream& err) {
    const std::string path = folder.empty() ? std::string(".") : folder;
    if (platform::isDirectory(path)) return true;
    errno = 0;
    if (!platform::makeDirectories(path)) {
        const int error = errno != 0 ? errno : EIO;
        err << ("corvane::main: log folder " + path + " cannot be made: " + std::strerror(error) + "\n")
            << std::flush;
        return false;
    }
    err << ("corvane::main: log folder " + path + " did not exist; made it\n") << std::flush;
    return true;
}

bool LogFolderWatch::check() {
    const std::string folder = m_folder.empty() ? std::string(".") : m_folder;
    if (platform::isDirectory(folder)) return false;
    const bool made = platform::makeDirectories(folder);
    if (!made) {
        if (!m_said)
            say("corvane::main: log folder " + folder +
                " is gone; it cannot be made again now; trying at every check\n");
        m_said = true;
        return false;
    }
    // The logs first, the console's file among them, so that the line lands in the new one.
    m_reopen();
    if (!m_said)
        say("corvane::main: log folder " + folder + " is gone; made it again, the logs go on there\n");
    m_said = false;
    return true;
}

void LogFolderWatch::say(const std::string& line) {
    *m_err << line << std::flush;
    if (m_alsoTo != nullptr) *m_alsoTo << line << std::flush;
}
