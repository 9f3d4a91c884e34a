// A folder of recordings replayed as one byte stream, file after file in name order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/file_stream.h"
#include "io/stream.h"

// Every plain file of a folder, read in ascending byte-wise name order as one input stream. A request
// is never served from two files; a file that fails to open, or an empty one, is passed over
// at the next read (that read returns 0).
class MultipleFileStream : public Stream {
  public:
    // Stores the folder and opens it at once.
    explicit MultipleFileStream(const std::string& folder);
    ~MultipleFileStream() override = default;

    // Closes the current file and opens the next one of the list.
    void next();

    bool open() override;
    void close() override { m_file.close(); }
    bool good() override { return m_file.good(); }
    int64_t available() override { return m_file.remaining(); }
    int possible() override { return 8192; }
    int64_t size() override { return m_file.size(); }
    // The files are opened for input only: nothing is written.
    int64_t write(const char* data, size_t n) override;
    int64_t read(char* buf, size_t n) override;
    int64_t read(char* buf, size_t n, int /*ms*/) override { return read(buf, n); }
    int64_t readline(char* buf, size_t n, char delim) override;
    void clear() override {}
    bool eos() override;
    bool live() override { return false; }
    void flush() override { m_file.flush(); }

  private:
    // Moves to the next file when the current one is used up and a further one exists.
    void advance();

    std::string m_folder;                 // the folder
    FileStream m_file;                    // the file being read
    std::vector<std::string> m_fileList;  // names of the folder's files, ascending
    size_t m_nextIndex = 0;               // index in m_fileList of the next file to open
};
