// Writing of level-5 MAT files: header, array elements from tmx records, streamed structures.
#include "results/mat_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <vector>

#include "io/file_stream.h"
#include "numeric/assertion.h"
#include "platform/system_time.h"

namespace {

// Writes tmx array records and plain character arrays as elements of a MAT file that the
// constructor opens. Array writers share one path: a matrix tag with size 0, then flags,
// dimensions, name and data, whose byte counts are added up, then a seek back that puts the sum
// into the tag. Cells and structs recurse through writeChild, so inner tags are patched before the
// outer one. A streamed struct keeps its tag position and running size in members between start
// and finish. The first write failure stays in m_writeError until the destructor reports it.
constexpr uint32_t miINT8 = 1;
constexpr uint32_t miUINT16 = 4;
constexpr uint32_t miINT32 = 5;
constexpr uint32_t miUINT32 = 6;
constexpr uint32_t miMATRIX = 14;

constexpr int kHeaderTextSize = 116;
constexpr char kHeaderFill = 0x02;

// The outer modulo turns a full unit into 0: padTo(12, 8) is 4, while padTo(16, 8) is (8 - 0) % 8
// = 0.
size_t padTo(size_t n, size_t unit) { return (unit - n % unit) % unit; }

// Has to run before writeFieldNames, which copies each name into its slot without checking the
// length. With n of 0 the loop does not run, so a null table passes.
bool fieldNamesFit(const char* const* names, int n) {
    for (int f = 0; f < n; ++f) {
        if (!names || !names[f] || std::strlen(names[f]) > static_cast<size_t>(kTmxMaxFieldName))
            return false;
    }
    return true;
}

}  // namespace

// Opens at once. A failed open does not throw; good() tells the caller, and in writing mode the
// reason is kept for the destructor.
MATFile::MATFile(const std::string& path, std::ios_base::openmode mode) : m_path(path), m_mode(mode) {
    open();
}

// Flush and close are checked one after the other because buffered data may reach the disk only
// here, so a full disk can first show at this point. A file that could not be opened skips both
// steps and still gets its message from the error that open() noted.
MATFile::~MATFile() {
    const bool writing = (m_mode & std::ios::out) != 0;
    if (m_file.is_open()) {
        if (writing && m_file.good()) {
            errno = 0;
            m_file.flush();
            noteWriteError();
        }
        // Cleared again so that a failing close is not recorded with an errno left over from
        // earlier calls.
        errno = 0;
        m_file.close();
        if (writing) noteWriteError();
    }
    if (writing && m_writeError != 0) {
        std::cerr << ("MATFile:: can't save " + m_path + ": " + std::strerror(m_writeError) + "\n")
                  << std::flush;
    }
}

bool MATFile::open() {
    errno = 0;
    // Writing alone goes through createNew and leaves existing entries alone; a mode that also has
    // in opens the path as it is.
    if ((m_mode & std::ios::out) && !(m_mode & std::ios::in)) {
        createNew();
    } else {
        m_file.open(m_path, m_mode | std::ios::binary);
    }
    if (m_mode & std::ios::out) noteWriteError();
    // The comparison is exact: a mode with a further flag, such as out with app or out with in,
    // gets no header written or read here.
    if (m_file.good() && m_mode == std::ios::out) writeHeader();
    if (m_file.good() && m_mode == std::ios::in) readHeader();
    return m_file.good();
}

void MATFile::createNew() {
    // Created new, never truncating: an entry already under the name (another file, a link, which is
    // not followed, a FIFO, which is not opened) is left alone and the file takes the next free suffix.
    const size_t dot = m_path.find_last_of('.');
    // A dot counts as the start of an extension only behind the last slash: "a/b.mat" gives "a/b"
    // and ".mat", while "run.1/out" has no extension and is the stem as a whole.
    const size_t slash = m_path.find_last_of('/');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string stem = hasExtension ? m_path.substr(0, dot) : m_path;
    const std::string extension = hasExtension ? m_path.substr(dot) : std::string();
    std::string path = m_path;
    // The first pass tries the path itself, the next "_2", and so on. The pass with suffix 99
    // prepares "_99", the pass with 100 tries it and then stops, so kMaxSuffix is the last name
    // tried. An error other than EEXIST ends the search at once, since another name would not cure
    // it.
    for (int suffix = 2;; ++suffix) {
        errno = 0;
        // Drops the failure state of the previous attempt, so that the stream speaks for this one.
        m_file.clear();
        m_file.open(path, m_mode | std::ios::binary | kCreateNew);
        if (m_file.is_open() || errno != EEXIST || suffix > kMaxSuffix) break;
        path = stem + "_" + std::to_string(suffix) + extension;
    }
    // On failure m_path keeps the requested name, which is the one the destructor then reports,
    // and errno is left as the last open set it.
    if (!m_file.is_open() || path == m_path) return;
    // Printing may change errno, so the value is held and put back for the caller.
    const int error = errno;
    std::cerr << ("MATFile:: " + m_path + " is taken, saving " + path + " instead\n") << std::flush;
    errno = error;
    m_path = path;
}

// Keeps the first failure; later ones are mostly its consequences. Callers clear errno right
// before the operation, so a value other than 0 belongs to it. EIO stands in when the library sets
// none, because 0 in m_writeError means that nothing has failed.
void MATFile::noteWriteError() {
    if (m_file.good() || m_writeError != 0) return;
    m_writeError = errno != 0 ? errno : EIO;
}

void MATFile::writeHeader() {
    char header[kHeaderSize];
    // The whole header is filled first. What the text and its closing zero do not cover, up to
    // byte 116, keeps the fill value.
    std::memset(header, kHeaderFill, sizeof(header));
    // The date as the C library's ctime text gives it, without its newline.
    const std::tm tm = platform::localTm(std::time(nullptr));
    char date[32] = {};
    std::strftime(date, sizeof(date), "%a %b %e %H:%M:%S %Y", &tm);
    char text[kHeaderTextSize];
    const int n = std::snprintf(
        text, sizeof(text), "MATLAB 5.0 MAT-file, Platform: %s, Created on: %s by Quelmar", "PCWIN64", date);
    // snprintf returns the length it would have needed, which can exceed the buffer. The clamp to
    // 115 keeps the closing zero at header[len] inside the 116 bytes of text; a negative result
    // gives an empty text.
    const int len = n < 0 ? 0 : (n < kHeaderTextSize ? n : kHeaderTextSize - 1);
    std::memcpy(header, text, static_cast<size_t>(len));
    header[len] = 0;
    std::memset(header + 116, 0, 8);  // subsystem data offset
    header[124] = 0x00;               // version 0x0100, little-endian
    header[125] = 0x01;
    // readHeader looks for these two bytes, in this order, to recognize a little-endian file.
    header[126] = 'I';
    header[127] = 'M';
    writeBytes(header, sizeof(header));
}

// ----------------------------------------------------------------------------- element blocks

void MATFile::writeBytes(const void* data, size_t n) {
    // A size of 0 returns before data is touched, so empty names and empty parts may pass null.
    // Once the stream has failed, later writes are dropped here while the callers go on adding up
    // sizes; the returned counts are therefore no proof of success, good() is.
    if (n == 0 || !m_file.good()) return;
    errno = 0;
    m_file.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
    noteWriteError();
}

// n may be at most 8, the length of kZeros. Callers pass padTo with a unit of 8, at most 7, or the
// rest of a 4-byte field.
void MATFile::pad(size_t n) {
    static constexpr char kZeros[8] = {};
    writeBytes(kZeros, n);
}

// Both numbers go out in the machine's own byte order, which has to be little-endian to agree with
// the mark in the header.
int MATFile::writeTag(uint32_t type, uint32_t size) {
    const uint32_t tag[2] = {type, size};
    writeBytes(tag, sizeof(tag));
    return 8;
}

// The size is not known before the content is written, so 0 holds its place. The returned position
// has to go to finishElement.
std::streampos MATFile::beginElement() {
    const std::streampos pos = m_file.tellp();
    writeTag(miMATRIX, 0);
    return pos;
}

// size counts the bytes after the tag, without the tag's own 8. The end is taken before the seek
// back, and the position returns there so that the next element follows this one. On a failed
// stream nothing is patched.
void MATFile::finishElement(std::streampos tagPos, uint32_t size) {
    if (!m_file.good()) return;
    errno = 0;
    const std::streampos end = m_file.tellp();
    m_file.seekp(tagPos);  // writes out what is buffered: a failure shows here
    noteWriteError();
    writeTag(miMATRIX, size);
    errno = 0;
    m_file.seekp(end);
    noteWriteError();
}

// Byte 0 holds the class and bit 0x08 of byte 1 the complex mark, which is where parseBody looks
// for them. nzmax fills the last four bytes and is 0 except for sparse arrays. The result is 8
// bytes of tag plus 8 of flags.
int MATFile::writeFlags(int cls, bool complex, bool numeric, uint32_t nzmax) {
    uint8_t flags[8] = {};
    flags[0] = static_cast<uint8_t>(cls);
    flags[1] = complex ? 0x08 : 0x00;
    flags[3] = numeric ? 1 : 0;
    std::memcpy(flags + 4, &nzmax, 4);
    writeTag(miUINT32, 8);
    writeBytes(flags, sizeof(flags));
    return 16;
}

// A scalar record (no dimensions) is written as 1 x 1.
int MATFile::writeDims(const int* dims, int ndims) {
    static constexpr int kScalar[2] = {1, 1};
    if (ndims <= 0 || !dims) {
        dims = kScalar;
        ndims = 2;
    }
    const uint32_t bytes = 4u * static_cast<uint32_t>(ndims);
    writeTag(miINT32, bytes);
    writeBytes(dims, bytes);
    // Two extents take 8 bytes and need no padding, 16 in all with the tag; three take 12 bytes
    // plus 4 of padding, 24 in all.
    const size_t p = padTo(bytes, 8);
    pad(p);
    return 8 + static_cast<int>(bytes + p);
}

int MATFile::writeName(const char* name) {
    // A null name is written like an empty one: a small element of 8 bytes with length 0.
    const size_t len = name ? std::strlen(name) : 0;
    return writeData(miINT8, name, static_cast<uint32_t>(len));
}

// Small form for 4 bytes or fewer (0 included), else normal form padded to 8.
int MATFile::writeData(uint32_t type, const void* data, uint32_t bytes) {
    // The small form packs type and byte count into 16 bits each and the data into the next 4
    // bytes, so 3 bytes of data take 4 + 3 + 1 = 8. With 5 bytes the normal form takes 8 + 5 + 3 =
    // 16.
    if (bytes <= 4) {
        const uint16_t tag[2] = {static_cast<uint16_t>(type), static_cast<uint16_t>(bytes)};
        writeBytes(tag, sizeof(tag));
        writeBytes(data, bytes);
        pad(4 - bytes);
        return 8;
    }
    writeTag(type, bytes);
    writeBytes(data, bytes);
    const size_t p = padTo(bytes, 8);
    pad(p);
    return 8 + static_cast<int>(bytes + p);
}

// Writes the slot length as one small element, then all names as one block of 64-byte slots. Two
// fields give 8 + (8 + 128) = 144 bytes, no fields 8 + 8 = 16.
int MATFile::writeFieldNames(const char* const* names, int nfields) {
    const int32_t length = kFieldNameSize;
    int size = writeData(miINT32, &length, 4);
    std::vector<char> table(
        static_cast<size_t>(kFieldNameSize) * static_cast<size_t>(nfields > 0 ? nfields : 0), 0);
    for (int f = 0; f < nfields; ++f) {
        // The terminator is not copied: the table starts as zeros, and a name of at most 63
        // characters leaves at least one zero in its slot.
        std::memcpy(table.data() + static_cast<size_t>(f) * kFieldNameSize, names[f], std::strlen(names[f]));
    }
    size += writeData(miINT8, table.data(), static_cast<uint32_t>(table.size()));
    return size;
}

// With an empty name the parts are 16 for flags, 16 for dimensions, 8 for the name and 8 for the
// data: the tag gets 48 and the result is 56.
int MATFile::writeEmptyDouble(bool noName, const char* name) {
    const std::streampos tag = beginElement();
    int size = writeFlags(tmxDOUBLE_CLASS, false, true, 0);
    const int dims[2] = {0, 0};
    size += writeDims(dims, 2);
    size += writeName(noName ? nullptr : name);
    size += writeData(tmiDOUBLE, nullptr, 0);
    finishElement(tag, static_cast<uint32_t>(size));
    return size + 8;
}

int MATFile::writeChild(_tmxArray* child, bool noName) {
    // A null child still becomes an element, because cells and struct fields are matched to their
    // slots by order alone.
    if (!child) return writeEmptyDouble(noName, nullptr);
    if (tmxIsNumeric(child) || tmxIsChar(child)) return writeNumericArray(child, noName);
    if (tmxIsSparse(child)) return writeSparseArray(child, noName);
    if (tmxIsStruct(child)) return writeStructArray(child, noName);
    if (tmxIsCell(child)) return writeCellArray(child, noName);
    return 0;
}

// ----------------------------------------------------------------------------- record writers

int MATFile::save(_tmxArray* a) {
    // Unlike writeChild, a null array writes nothing here.
    if (!a) return 0;
    if (tmxIsNumeric(a) || tmxIsChar(a)) return writeNumericArray(a, false);
    if (tmxIsSparse(a)) return writeSparseArray(a, false);
    if (tmxIsStruct(a)) return writeStructArray(a, false);
    if (tmxIsCell(a)) return writeCellArray(a, false);
    return 0;
}

int MATFile::writeNumericArray(_tmxArray* a, bool noName) {
    if (!a) return writeEmptyDouble(noName, nullptr);
    GNSS_ASSERT(tmxIsNumeric(a) || tmxIsChar(a), "tmxIsNumeric(array) || tmxIsChar(array)");
    const std::streampos tag = beginElement();
    int size = writeFlags(a->classID, a->isComplex, a->classID > tmxSPARSE_CLASS, 0);
    size += writeDims(a->dims, a->ndims);
    size += writeName(noName ? nullptr : a->name);
    // nbytes is the size of one part and serves for the real and the imaginary data alike. An
    // array without a buffer keeps its dimensions and gets a data element of size 0.
    const uint32_t bytes = a->pr ? static_cast<uint32_t>(a->nbytes) : 0;
    size += writeData(static_cast<uint32_t>(a->dataType), a->pr, bytes);
    // The complex flag makes readNumericData expect a second data element, so one is written even
    // without an imaginary buffer.
    if (a->isComplex) size += writeData(static_cast<uint32_t>(a->dataType), a->pi, a->pi ? bytes : 0);
    finishElement(tag, static_cast<uint32_t>(size));
    return size + 8;
}

// Row indices and values are written for the jc[N] entries the column starts count, so that the
// three parts always agree, rows ascending within each column.
int MATFile::writeSparseArray(_tmxArray* a, bool noName) {
    GNSS_ASSERT(tmxIsSparse(a), "tmxIsSparse(sparse)");
    // The entries live in the inner record h, while the name is taken from the outer record a.
    _tmxArray* h = tmxGetSparse(a);
    if (!h) return writeEmptyDouble(noName, a->name);
    const int n = tmxGetN(h);
    int count = h->jc ? h->jc[n] : 0;
    // Held within 0 and nzmax, so that the copies below stay inside the arrays of h.
    if (count < 0) count = 0;
    if (count > h->nzmax) count = h->nzmax;
    const std::streampos tag = beginElement();
    int size = writeFlags(tmxSPARSE_CLASS, h->isComplex, false, static_cast<uint32_t>(count));
    size += writeDims(h->dims, h->ndims);
    size += writeName(noName ? nullptr : a->name);
    // Readers expect the rows of a column in ascending order: entries are written in that order.
    std::vector<int> jc(static_cast<size_t>(n) + 1, 0);
    // Without column starts the table stays zero, which agrees with a count of 0.
    if (h->jc) std::memcpy(jc.data(), h->jc, jc.size() * sizeof(int));
    // order[k] is the source index of the entry written at place k. Indices are sorted rather than
    // entries, so that rows, real and imaginary values can all follow the same order.
    std::vector<int> order(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) order[static_cast<size_t>(k)] = k;
    for (int c = 0; c < n; ++c) {
        // The clamps keep from <= to within 0..count, so the iterators are valid even when the
        // column starts are not ascending. The sort is stable: rows 4, 1, 4 in entries 0 to 2 give
        // the order 1, 0, 2, and the two entries of row 4 keep their sequence.
        const int from = std::clamp(jc[static_cast<size_t>(c)], 0, count);
        const int to = std::clamp(jc[static_cast<size_t>(c) + 1], from, count);
        std::stable_sort(order.begin() + from, order.begin() + to,
                         [&](int a, int b) { return h->ir[a] < h->ir[b]; });
    }
    const int width = tmxElementSize(h->dataType);
    std::vector<int> ir(static_cast<size_t>(count));
    std::vector<char> re(static_cast<size_t>(count * width)), im(h->isComplex ? re.size() : 0);
    for (int k = 0; k < count; ++k) {
        const int from = order[static_cast<size_t>(k)];
        ir[static_cast<size_t>(k)] = h->ir[from];
        if (h->pr) std::memcpy(re.data() + k * width, static_cast<const char*>(h->pr) + from * width, width);
        if (h->isComplex && h->pi) {
            std::memcpy(im.data() + k * width, static_cast<const char*>(h->pi) + from * width, width);
        }
    }
    size += writeData(miINT32, ir.data(), 4u * static_cast<uint32_t>(count));
    size += writeData(miINT32, jc.data(), static_cast<uint32_t>(jc.size() * sizeof(int)));
    const uint32_t bytes = h->pr ? static_cast<uint32_t>(re.size()) : 0;
    size += writeData(static_cast<uint32_t>(h->dataType), re.data(), bytes);
    if (h->isComplex) size += writeData(static_cast<uint32_t>(h->dataType), im.data(), h->pi ? bytes : 0);
    finishElement(tag, static_cast<uint32_t>(size));
    return size + 8;
}

int MATFile::writeCellArray(_tmxArray* a, bool noName) {
    GNSS_ASSERT(tmxIsCell(a), "tmxIsCell(array)");
    const std::streampos tag = beginElement();
    int size = writeFlags(tmxCELL_CLASS, false, false, 0);
    size += writeDims(a->dims, a->ndims);
    size += writeName(noName ? nullptr : a->name);
    // Cell children keep their own names. A missing child table is treated as a row of null
    // children.
    for (int i = 0; i < a->nchildren; ++i) size += writeChild(a->children ? a->children[i] : nullptr, false);
    finishElement(tag, static_cast<uint32_t>(size));
    return size + 8;
}

int MATFile::writeStructArray(_tmxArray* a, bool noName) {
    GNSS_ASSERT(tmxIsStruct(a), "tmxIsStruct(array)");
    // Checked before the tag goes out, so a refused struct leaves no half-written element behind.
    if (!fieldNamesFit(a->fieldNames, a->nfields)) return 0;
    const std::streampos tag = beginElement();
    int size = writeFlags(tmxSTRUCT_CLASS, false, false, 0);
    size += writeDims(a->dims, a->ndims);
    size += writeName(noName ? nullptr : a->name);
    size += writeFieldNames(a->fieldNames, a->nfields);
    // Field values are written without names, since the names already stand in the table above.
    for (int i = 0; i < a->nchildren; ++i) size += writeChild(a->children ? a->children[i] : nullptr, true);
    finishElement(tag, static_cast<uint32_t>(size));
    return size + 8;
}

// ----------------------------------------------------------------------------- streamed writers

int MATFile::writeStructureStart(const char* name, long long ndims, const int* dims, const char** fieldNames,
                                 long long nfields) {
    // One set of members describes the open struct, so a second start is refused instead of
    // overwriting it. The checks come before the first byte is written.
    if (m_inStruct || nfields < 0 || !fieldNamesFit(fieldNames, static_cast<int>(nfields))) return -1;
    m_structTagPos = beginElement();
    int size = writeFlags(tmxSTRUCT_CLASS, false, false, 0);
    size += writeDims(dims, static_cast<int>(ndims));
    size += writeName(name);
    size += writeFieldNames(fieldNames, static_cast<int>(nfields));
    m_inStruct = true;
    // Starts the running size that the streamed writers add to while m_inStruct is set. The
    // writers taking a _tmxArray do not add to it, so they must not be used before
    // writeStructureFinish. For one field, two extents and the name "s" the start is 16 + 16 + 8 +
    // 80 = 120.
    m_structBytes = static_cast<uint32_t>(size);
    return size;
}

// Without an open struct this does nothing. Until it runs, the struct's tag in the file still
// holds size 0. The reset allows the next start.
void MATFile::writeStructureFinish() {
    if (!m_inStruct) return;
    finishElement(m_structTagPos, m_structBytes);
    m_inStruct = false;
    m_structBytes = 0;
    m_structTagPos = 0;
}

long long MATFile::writeChars16(const char* name, const uint16_t* chars, long long ndims, const int* dims) {
    long long count = 1;
    for (long long i = 0; i < ndims; ++i) count *= dims[i];
    if (ndims < 1) count = 1;
    const std::streampos tag = beginElement();
    int size = writeFlags(tmxCHAR_CLASS, false, false, 0);
    const int one[2] = {1, 1};
    size += ndims < 1 ? writeDims(one, 2) : writeDims(dims, static_cast<int>(ndims));
    size += writeName(name);
    // Characters always take the normal form.
    const uint32_t bytes = static_cast<uint32_t>(2 * count);
    writeTag(miUINT16, bytes);
    writeBytes(chars, bytes);
    const size_t p = padTo(bytes, 8);
    pad(p);
    size += 8 + static_cast<int>(bytes + p);
    finishElement(tag, static_cast<uint32_t>(size));
    // size leaves out this element's own tag, which the enclosing struct has to count as well.
    if (m_inStruct) m_structBytes += static_cast<uint32_t>(size) + 8;
    return count;
}

long long MATFile::writeCharacterArray(const char* name, const char* chars, long long ndims,
                                       const int* dims) {
    long long count = 1;
    for (long long i = 0; i < ndims; ++i) count *= dims[i];
    if (ndims < 1) count = 1;
    std::vector<uint16_t> wide(static_cast<size_t>(count > 0 ? count : 0));
    // The step through unsigned char keeps bytes above 0x7F positive: 0xE9 becomes 0x00E9 and not
    // 0xFFE9 where char is signed.
    for (long long i = 0; i < count; ++i) wide[static_cast<size_t>(i)] = static_cast<unsigned char>(chars[i]);
    return writeChars16(name, wide.data(), ndims, dims);
}

long long MATFile::writeCharacterArray(const char* name, const char16_t* chars, long long ndims,
                                       const int* dims) {
    // The units already have 16 bits and go out unchanged, without a widened copy.
    return writeChars16(name, reinterpret_cast<const uint16_t*>(chars), ndims, dims);
}

namespace {

// Lays the strings out as rows of a column-major matrix: character j of string i goes to j * count
// + i. "ab" and "c" give width 2 and the units a, c, b, 0. length has to return 0 for a null
// string, so that its characters are not touched.
template <typename C, typename Len>
std::vector<uint16_t> charMatrix(const C** strings, long long count, Len length, int& width) {
    width = 0;
    if (count < 2) {
        width = count > 0 ? static_cast<int>(length(strings[0])) : 0;
    } else {
        for (long long i = 0; i < count; ++i) {
            const int w = static_cast<int>(length(strings[i]));
            if (w > width) width = w;
        }
    }
    std::vector<uint16_t> m(static_cast<size_t>(count > 0 ? count : 0) * static_cast<size_t>(width), 0);
    for (long long i = 0; i < count; ++i) {
        const long long len = length(strings[i]);
        for (long long j = 0; j < len && j < width; ++j) {
            m[static_cast<size_t>(j * count + i)] = static_cast<uint16_t>(
                std::is_same_v<C, char> ? static_cast<unsigned char>(strings[i][j]) : strings[i][j]);
        }
    }
    return m;
}

}  // namespace

long long MATFile::writeCharacterArray(const char* name, const char** strings, long long count) {
    // Nothing is written in this case, not even an empty element. When all strings are empty, a
    // count x 0 matrix is still written.
    if (count < 1 || !strings) return 0;
    int width = 0;
    const auto m = charMatrix(
        strings, count, [](const char* s) { return s ? static_cast<long long>(std::strlen(s)) : 0LL; },
        width);
    const int dims[2] = {static_cast<int>(count), width};
    writeChars16(name, m.data(), 2, dims);
    // Padding is counted: "ab" and "c" give 2 * 2 = 4.
    return count * width;
}

long long MATFile::writeCharacterArray(const char* name, const char16_t** strings, long long count) {
    if (count < 1 || !strings) return 0;
    int width = 0;
    // Lengths are in 16-bit units, so a character stored as a surrogate pair takes two columns.
    const auto m = charMatrix(
        strings, count, [](const char16_t* s) { return strlen16(s); }, width);
    const int dims[2] = {static_cast<int>(count), width};
    writeChars16(name, m.data(), 2, dims);
    return count * width;
}

long long MATFile::strlen16(const char16_t* s) {
    if (!s) return 0;
    long long n = 0;
    while (s[n] != 0) ++n;
    return n;
}
