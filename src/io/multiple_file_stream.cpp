// A folder of recordings replayed as one byte stream: listing, order, moving from file to file and
// the messages for an empty folder and a file that does not open.
#include "io/multiple_file_stream.h"

#include <algorithm>
#include <iostream>
#include <sstream>

#include "gnss/text_utils.h"
#include "numeric/assertion.h"

// Opening happens during construction, so the first file is already current when the object is
// ready. The result of open() is not kept; with an empty list, advance() never calls next(), so
// the assertion there is not reached.
MultipleFileStream::MultipleFileStream(const std::string& folder) : m_folder(folder) { open(); }

bool MultipleFileStream::open() {
    if (m_folder.empty()) return false;
    m_fileList = getFilesInFolder(m_folder);
    if (m_fileList.empty()) {
        std::ostringstream line;
        line << "No files in " << m_folder << '\n';
        std::cerr << line.str();
        return false;
    }
    // Names compare byte by byte, not by number: "10.bin" comes before "9.bin".
    std::sort(m_fileList.begin(), m_fileList.end());
    // next() opens the entry at this index, so it must be reset first; a repeated open() then
    // replays from the first file.
    m_nextIndex = 0;
    next();
    return true;
}

void MultipleFileStream::next() {
    GNSS_ASSERT(!m_fileList.empty() && m_fileList.size() > m_nextIndex,
                "!m_fileList.empty() && m_fileList.size()>m_nextIndex");
    m_file.close();
    const std::string& name = m_fileList[m_nextIndex];
    const std::string path = filesystem::join(m_folder, name);
    m_file.open(path, std::ios::in);
    {
        std::ostringstream line;
        line << "open " << name << '\n';
        std::cout << line.str();
    }
    if (!m_file.good()) {
        std::ostringstream line;
        line << "file open error :  " << path << '\n';
        std::cerr << line.str();
    }
    // The index moves on even after a failed open, so a bad file is not tried again.
    ++m_nextIndex;
}

void MultipleFileStream::advance() {
    if (m_file.remaining() == 0 && m_nextIndex < m_fileList.size()) next();
}

int64_t MultipleFileStream::write(const char* /*data*/, size_t /*n*/) { return 0; }

int64_t MultipleFileStream::read(char* buf, size_t n) {
    advance();
    return m_file.read(buf, n);
}

int64_t MultipleFileStream::readline(char* buf, size_t n, char delim) {
    advance();
    return m_file.readline(buf, n, delim);
}

// Both tests are needed: with three files the index is already 3 while the third still has unread
// bytes.
bool MultipleFileStream::eos() { return m_nextIndex >= m_fileList.size() && m_file.remaining() == 0; }
