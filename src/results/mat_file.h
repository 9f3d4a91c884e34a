// MATLAB level-5 MAT files (version 0x0100, little-endian, uncompressed): the 128-byte header and
// whole array trees or streamed structures, each variable one miMATRIX element whose size is
// patched by a seek back once it is written; and the reading of such files back into array trees.
#pragma once

#include <complex>
#include <cstdint>
#include <fstream>
#include <string>
#include <type_traits>
#include <vector>

#include "results/tmx.h"

class MATFile {
  public:
    static constexpr int kHeaderSize = 128;    // bytes of the file header
    static constexpr int kFieldNameSize = 64;  // bytes of one struct field-name slot
    static constexpr int kMaxDepth = 64;       // reading: levels of nested elements (deeper ones skipped)
    static constexpr int kMaxSuffix = 99;      // writing: the last suffix tried for a name that is taken

    MATFile(const std::string& path, std::ios_base::openmode mode);
    // Closes the file. A file written here that could not be created or written whole is reported
    // in one line on standard error: "MATFile:: can't save <path>: <the system's reason>".
    ~MATFile();
    MATFile(const MATFile&) = delete;
    MATFile& operator=(const MATFile&) = delete;

    // Opens the path with the mode plus binary; writing mode (exactly out) writes the header, reading
    // mode (exactly in) reads it. A file written (out without in) is created new: when an entry of any
    // kind is under the name (a file, a link, which is not followed, a FIFO, which is not opened, a
    // folder) the file takes the first free name of "<stem>_2<extension>" up to kMaxSuffix, said on
    // standard error in one line, "MATFile:: <path> is taken, saving <new path> instead", and path()
    // names it from then on.
    bool open();
    const std::string& path() const { return m_path; }
    bool good() const { return m_file.good(); }
    // The 128 header bytes at the current position.
    void writeHeader();

    // One array by its class: numeric or character, sparse, struct, cell; 0 for another class.
    int save(_tmxArray* a);
    // One element at the current position; the total size including the 8-byte tag. noName writes
    // the empty name (struct fields). A null array is written as an empty 0 x 0 double.
    int writeNumericArray(_tmxArray* a, bool noName);
    int writeSparseArray(_tmxArray* a, bool noName);
    int writeCellArray(_tmxArray* a, bool noName);
    int writeStructArray(_tmxArray* a, bool noName);

    // Streamed struct: its header now, then its field values one by one (streamed writers with null
    // names, element by element and field by field), then the size patch. -1 and nothing written
    // when a field name is longer than 63 characters or a struct is already open.
    int writeStructureStart(const char* name, long long ndims, const int* dims, const char** fieldNames,
                            long long nfields);
    void writeStructureFinish();

    // Streamed numeric array from a plain C array (column-major); the element count. Without
    // dimensions (ndims below 1) one element is written as a 1 x 1 array.
    template <typename T>
    long long writeNumericArray(const char* name, const T* data, long long ndims, const int* dims,
                                tmxClass cls);
    // Streamed character arrays; the character count.
    long long writeCharacterArray(const char* name, const char* chars, long long ndims, const int* dims);
    long long writeCharacterArray(const char* name, const char16_t* chars, long long ndims, const int* dims);
    // A count x W character matrix of count strings (W the longest length), padded with 0.
    long long writeCharacterArray(const char* name, const char** strings, long long count);
    long long writeCharacterArray(const char* name, const char16_t** strings, long long count);

    static long long strlen16(const char16_t* s);

    // ------------------------------------------------------------------------- reading
    // Takes the file size, reads the 128-byte header and checks the endian indicator "IM". A file
    // of the other byte order is reported and then not read at all.
    void readHeader();
    // Every top-level array of the file in file order; the caller releases them.
    std::vector<_tmxArray*> load();
    // The next element as an array, or null: nothing left to read, an element that is not a
    // matrix (compressed) or of an unsupported class (skipped), an element whose sizes, counts
    // or types do not fit the file (reported on standard error and skipped), or an element nested
    // more than kMaxDepth levels deep (skipped; reported once per file).
    _tmxArray* parseArray();
    // Size of the next data element; type and padding set (small form, empty name, normal form).
    // -1 when the tag does not fit the enclosing element.
    int decideTagType(tmiDataType& type, long long& padding, bool isData);
    // size bytes into the real part, padding skipped; then the imaginary part of a complex array.
    // False when the data do not fit the array or the enclosing element.
    bool readNumericData(_tmxArray* a, long long size, long long padding);

  private:
    bool readRaw(void* out, long long n);                     // n bytes inside the enclosing element
    bool skip(long long n);                                   // n bytes forward inside the enclosing element
    long long position();                                     // current read position, -1 when unknown
    int readTag(int& type, long long& padding, bool isData);  // decideTagType with any type number
    _tmxArray* parseBody(bool& reported);                     // an element after its tag
    _tmxArray* readCharData(int ndims, const int* dims, const char* name, int type, long long size,
                            long long padding);  // characters stored as UTF-8, -16 or -32

    // Element writing blocks; each returns the bytes written.
    std::streampos beginElement();
    void finishElement(std::streampos tagPos, uint32_t size);
    int writeTag(uint32_t type, uint32_t size);
    int writeFlags(int cls, bool complex, bool numeric, uint32_t nzmax);
    int writeDims(const int* dims, int ndims);
    int writeName(const char* name);
    int writeData(uint32_t type, const void* data, uint32_t bytes);
    int writeFieldNames(const char* const* names, int nfields);
    int writeChild(_tmxArray* child, bool noName);
    int writeEmptyDouble(bool noName, const char* name);
    void writeBytes(const void* data, size_t n);
    void createNew();       // opens m_path, or the next free suffix of it, new for writing
    void noteWriteError();  // keeps errno when the written file has just failed
    void pad(size_t n);
    long long writeChars16(const char* name, const uint16_t* chars, long long ndims, const int* dims);

    bool m_inStruct = false;            // a streamed struct is open
    uint32_t m_structBytes = 0;         // bytes of the open streamed struct after its tag
    std::streampos m_structTagPos = 0;  // position of the open streamed struct's tag
    std::string m_path;                 // file path
    std::fstream m_file;                // the file
    std::ios_base::openmode m_mode;     // mode given at construction
    std::streampos m_fileSize = 0;      // size of a file opened for reading
    long long m_limit = 0;              // reading: end of the element being read (file offset)
    bool m_foreignOrder = false;        // reading: the file is not little-endian
    int m_writeError = 0;               // writing: errno of the first failure (open, write, seek, close)
    int m_depth = 0;                    // reading: elements being parsed around the current one
    bool m_depthReported = false;       // reading: the nesting limit has been reported for this file
};

template <typename T>
long long MATFile::writeNumericArray(const char* name, const T* data, long long ndims, const int* dims,
                                     tmxClass cls) {
    using Traits = tmxTypeTraits<T>;
    using P = typename Traits::part;
    long long count = 1;
    for (long long i = 0; i < ndims; ++i) count *= dims[i];
    if (ndims < 1) count = 1;
    const std::streampos tag = beginElement();
    int size = writeFlags(cls, Traits::complex, true, 0);
    const int one[2] = {1, 1};
    size += ndims < 1 ? writeDims(one, 2) : writeDims(dims, static_cast<int>(ndims));
    size += writeName(name);
    const uint32_t bytes = static_cast<uint32_t>(count * static_cast<long long>(sizeof(P)));
    if constexpr (Traits::complex) {
        P* re = new P[static_cast<size_t>(count)];
        P* im = new P[static_cast<size_t>(count)];
        for (long long i = 0; i < count; ++i) {
            re[i] = data[i].real();
            im[i] = data[i].imag();
        }
        size += writeData(static_cast<uint32_t>(Traits::type), re, bytes);
        size += writeData(static_cast<uint32_t>(Traits::type), im, bytes);
        delete[] re;
        delete[] im;
    } else {
        size += writeData(static_cast<uint32_t>(Traits::type), data, bytes);
    }
    finishElement(tag, static_cast<uint32_t>(size));
    if (m_inStruct) m_structBytes += static_cast<uint32_t>(size) + 8;
    return count;
}
