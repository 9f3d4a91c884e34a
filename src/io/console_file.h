// The file that takes the service's console (-l): created new and appended to like every log, and
// created again under its name when its folder was deleted and made again, while the standard
// streams go on writing into the same buffer; and a copy of the process's own standard error.
#pragma once

#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

class ConsoleFile {
  public:
    ConsoleFile();
    ~ConsoleFile();
    ConsoleFile(const ConsoleFile&) = delete;
    ConsoleFile& operator=(const ConsoleFile&) = delete;

    // Creates the file new (kNewLog). False and errno when it cannot; the object stays closed.
    bool open(const std::string& path);
    bool isOpen() const;
    const std::string& path() const { return m_path; }
    // The buffer that writes the file, for the standard streams; null while closed.
    std::streambuf* buffer();
    // Creates the file new again under its name and moves the buffer onto it in one step: whatever is
    // written from then on (what the buffer holds included) lands in the new file, from any thread.
    // False and errno when it cannot (the name is taken, the folder is not there): the buffer then
    // goes on writing where it did.
    bool reopen();

    // The process's standard error as it was when this object was made (a copy of its descriptor),
    // for lines that must be seen when the console goes to the file; every write is flushed. Writes
    // nothing when no copy could be made.
    std::ostream& standardError() { return m_error; }

  private:
    std::string m_path;                         // the file's name
    std::unique_ptr<std::filebuf> m_buffer;     // writes the file; null while closed
    std::unique_ptr<std::filebuf> m_errorCopy;  // writes the copy of standard error
    std::ostream m_error{nullptr};              // through m_errorCopy
};
