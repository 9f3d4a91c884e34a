// File-system queries and files: folder listing, the running executable's path, the current folder,
// log files created new, descriptors moved from one file to another, and data and configuration
// files opened for reading.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

namespace platform {

// Names (not paths) of the regular files in a folder, sorted by name. Empty when the folder
// cannot be read.
std::vector<std::string> listFiles(const std::string& folder);
// Names of every entry of a folder whatever its kind (files, folders, FIFOs, links, dangling ones
// too), sorted by name. Empty when the folder cannot be read.
std::vector<std::string> listEntries(const std::string& folder);

// Full path of the running executable; empty when it cannot be found.
std::string executablePath();

// The current working folder; empty when it cannot be found.
std::string currentDirectory();

// True when the path names an existing regular file / folder / anything at all.
bool isFile(const std::string& path);
bool isDirectory(const std::string& path);
bool exists(const std::string& path);

// Creates a folder (and its parents); true when it exists afterwards. False leaves errno with the
// system's reason (ENOTDIR when something else than a folder stands at the path).
bool makeDirectories(const std::string& path);

// Creates a file new for writing and returns its descriptor, closed on exec; -1 and errno when it
// cannot. An entry of any kind already under the name (a file, a folder, a FIFO, a link, a dangling
// link) is neither opened nor followed: EEXIST. With append every write lands at the file's end
// wherever it is then, so a file cut short by another process (a log rotation that copies and
// truncates) goes on from its new end, without a hole.
int createNewFile(const std::string& path, bool append);
// A second descriptor of what fd refers to, closed on exec; -1 and errno when there is none.
int duplicateDescriptor(int fd);
// Makes target refer to what source refers to (one step: a write through target goes to the old or
// to the new file, never nowhere), closed on exec, then closes source. False and errno when it cannot; source
// is closed either way.
bool moveDescriptor(int source, int target);
// Closes a descriptor (a negative one is ignored).
void closeDescriptor(int fd);
// Removes the entry when it is itself an empty regular file (a link, even one to an empty file, a
// FIFO or a folder stays); true when it was removed.
bool removeEmptyFile(const std::string& path);

// How an opening of a file for reading ended.
enum class ReadOpen {
    ok,          // a regular file within the size bound, open for reading
    missing,     // the path could not be opened (not there, no permission)
    folder,      // the path is a folder
    notRegular,  // the path is a FIFO, a device or a socket
    tooLarge,    // the file holds more bytes than the bound
};

// A regular file open for reading through an std::istream. The path is opened first, without
// waiting (a FIFO without a writer or a device never holds the open up), then the open descriptor
// is checked (a regular file, its size within the bound) and only then read: a name that changes
// between a check and the open cannot slip a FIFO or a device in. Reading stops with a read error
// (the stream's bad bit) when the file grows beyond the bound while it is read, and at any other
// read error of the system.
class InputFile : public std::istream {
  public:
    static constexpr std::uint64_t kNoBound = UINT64_MAX;

    InputFile();
    ~InputFile() override;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Closes what was open, clears the stream's state and opens the path. Anything but ok leaves the
    // file closed and the stream failed.
    ReadOpen open(const std::string& path, std::uint64_t maxBytes = kNoBound);
    bool is_open() const;
    void close();

    // Bytes of the file when it was opened (also of one refused as too large).
    std::uint64_t fileSize() const;
    // Reading stopped because the file grew beyond the bound (until the file is closed).
    bool beyondBound() const;

  private:
    class Buffer;
    std::unique_ptr<Buffer> m_buffer;  // the descriptor and the bytes read from it
    std::uint64_t m_size = 0;          // bytes of the file at the open
};

}  // namespace platform
