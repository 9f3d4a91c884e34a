// Reading of level-5 MAT files (little-endian, uncompressed) back into tmx array trees. Every size,
// count and type comes from outside: each is checked against the element that holds it before
// anything is allocated or read, and an element that does not fit is reported and skipped.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "results/mat_file.h"

namespace {

// Walks through the elements of a MAT file and builds tmx arrays from them. load() starts behind
// the header that readHeader has read and calls parseArray for each element; parseArray reads the
// tag and hands the content to parseBody, which calls parseArray again for cells and struct
// fields. They share m_limit, the end of the current element: parseArray lowers it for the content
// and restores it afterwards, and readRaw and skip refuse to pass it. After the content,
// parseArray seeks to the element's end, so a body that was read in part does not shift the next
// element.
constexpr uint32_t miMATRIX = 14;
constexpr int miUTF8 = 16;
constexpr int miUTF16 = 17;
constexpr int miUTF32 = 18;
// Made up of 8 for the tag, 16 for the flags, 16 for two extents and 8 for an empty name.
constexpr long long kMinElement = 48;  // bytes of the smallest array element (tag, flags, dims, name)
constexpr long long kMaxName = 1024;   // names of this length or longer are refused

void say(std::ostream& os, const std::string& text) { os << text << std::flush; }

void corrupt() { say(std::cerr, "MATFile::parseArray():: corrupt element skipped\n"); }

// Element size in bytes of a stored data type; 0 for types without numeric data.
int storedWidth(int type) { return type >= 0 && type <= 13 ? tmxElementSize(type) : 0; }

// Characters stored as UTF-8, UTF-16 or UTF-32 as 16-bit units (code points above 0xFFFF become
// U+FFFD, as do broken UTF-8 sequences).
std::vector<uint16_t> decodeCharacters(int type, const std::vector<uint8_t>& raw) {
    std::vector<uint16_t> out;
    if (type == miUTF16) {
        // The bound i + 1 leaves out a last odd byte, which forms no unit. The UTF-32 loop drops
        // up to three left-over bytes in the same way.
        for (size_t i = 0; i + 1 < raw.size(); i += 2)
            out.push_back(static_cast<uint16_t>(raw[i] | raw[i + 1] << 8));
    } else if (type == miUTF32) {
        for (size_t i = 0; i + 3 < raw.size(); i += 4) {
            // The top byte is made unsigned before the shift, because 24 places could push it into
            // the sign bit of an int.
            const uint32_t c =
                raw[i] | raw[i + 1] << 8 | raw[i + 2] << 16 | static_cast<uint32_t>(raw[i + 3]) << 24;
            out.push_back(c > 0xFFFF ? 0xFFFD : static_cast<uint16_t>(c));
        }
    } else {
        for (size_t i = 0; i < raw.size();) {
            const uint8_t b = raw[i];
            // The high bits of the lead byte give the number of bytes that follow: 0 for ASCII, 1
            // for 110, 2 for 1110, 3 for 11110. Anything else, a stray continuation byte included,
            // gives -1.
            int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
            uint32_t c = extra == 0 ? b : extra == 1 ? b & 0x1F : extra == 2 ? b & 0x0F : b & 0x07;
            // Stepping past the lead byte first means that each pass advances, also for a broken
            // byte.
            ++i;
            if (extra < 0) {
                out.push_back(0xFFFD);
                continue;
            }
            bool ok = true;
            // Each continuation byte adds six bits: E2 82 AC starts with 0x02, becomes 0x82 and
            // ends as 0x20AC. A wrong byte stops the loop without being consumed and is decoded as
            // a new lead, so C3 41 gives U+FFFD and then "A".
            for (int k = 0; k < extra; ++k, ++i) {
                if (i >= raw.size() || (raw[i] & 0xC0) != 0x80) {
                    ok = false;
                    break;
                }
                c = c << 6 | (raw[i] & 0x3F);
            }
            out.push_back(!ok || c > 0xFFFF ? 0xFFFD : static_cast<uint16_t>(c));
        }
    }
    return out;
}

}  // namespace

// Has to run before load(): it sets the file size and the outer limit, and leaves the position
// behind the 128 bytes, where the first element starts.
void MATFile::readHeader() {
    m_file.seekg(0, std::ios::end);
    m_fileSize = m_file.tellg();
    m_file.seekg(0, std::ios::beg);
    char header[kHeaderSize];
    m_file.read(header, kHeaderSize);
    // A file shorter than the header fails the read, and the limit of 0 then leaves nothing to
    // read.
    m_limit = m_file.good() ? static_cast<long long>(m_fileSize) : 0;
    if (!m_file.good()) return;
    if (header[126] != 'I' || header[127] != 'M') {
        say(std::cerr, " MATFile::readHeader() :: we only support the little-endian\n");
        m_foreignOrder = true;
    }
}

// tellg gives -1 once the stream has failed, so callers see a broken stream as an unknown
// position.
long long MATFile::position() {
    const std::streampos p = m_file.tellg();
    return p == std::streampos(-1) ? -1 : static_cast<long long>(p);
}

bool MATFile::readRaw(void* out, long long n) {
    const long long pos = position();
    // Comparing n with the room left, instead of adding it to pos, cannot overflow for a large n.
    // A refused read leaves the position where it was.
    if (n < 0 || pos < 0 || n > m_limit - pos) return false;
    // Returns before out is used, so an array without a buffer may pass null with size 0.
    if (n == 0) return true;
    m_file.read(static_cast<char*>(out), static_cast<std::streamsize>(n));
    return m_file.good();
}

bool MATFile::skip(long long n) {
    const long long pos = position();
    // The same bound as in readRaw, because a seek by itself would go past the end of the element
    // without failing.
    if (n < 0 || pos < 0 || n > m_limit - pos) return false;
    if (n > 0) m_file.seekg(static_cast<std::streamoff>(n), std::ios::cur);
    return m_file.good();
}

// Skipped elements leave no null in the result; the loop goes on with the next one.
std::vector<_tmxArray*> MATFile::load() {
    std::vector<_tmxArray*> arrays;
    if (m_foreignOrder) return arrays;
    m_limit = static_cast<long long>(m_fileSize);
    while (true) {
        const long long before = position();
        // The comparison is strict: with exactly 48 bytes left, the loop ends.
        if (!(before + kMinElement < static_cast<long long>(m_fileSize))) break;
        _tmxArray* a = parseArray();
        if (a) arrays.push_back(a);
        const long long after = position();
        if (after == -1) {
            say(std::cout, "MATFile::load():: load error tellg() == -1\n");
            break;
        }
        // An element that did not move the position forward would be tried again without end.
        if (after <= before) break;
    }
    return arrays;
}

// Narrows the raw number to the enum: values above tmiMATRIX become tmiUNKNOWN. parseBody calls
// readTag itself, because it has to tell the text encodings apart.
int MATFile::decideTagType(tmiDataType& type, long long& padding, bool isData) {
    int stored = 0;
    const int size = readTag(stored, padding, isData);
    type = stored >= 0 && stored <= tmiMATRIX ? static_cast<tmiDataType>(stored) : tmiUNKNOWN;
    return size;
}

int MATFile::readTag(int& type, long long& padding, bool isData) {
    uint32_t first = 0;
    if (!readRaw(&first, 4)) return -1;
    // In the small form the upper half of the first word holds the byte count, 1 to 4, and the
    // data follow at once in a 4-byte field. 0x00030001 means type 1, size 3 and padding 1.
    const uint32_t small = first >> 16;
    if (small >= 1 && small <= 4) {
        type = static_cast<int>(first & 0xFFFF);
        padding = 4 - small;
        return static_cast<int>(small);
    }
    // Applies to names alone. peek looks at the next byte without taking it; a letter there is
    // taken as the end of an empty name, and the position stays on that letter.
    if (small == 0 && !isData) {
        const int next = m_file.peek();
        if (next != std::char_traits<char>::eof() && std::isalpha(next)) {
            type = static_cast<int>(first & 0xFFFF);
            padding = 0;
            return 0;
        }
    }
    uint32_t size = 0;
    if (!readRaw(&size, 4)) return -1;
    // Type and size are returned as int, so larger values are refused before the casts.
    if (first > static_cast<uint32_t>(INT_MAX) || size > static_cast<uint32_t>(INT_MAX)) return -1;
    type = static_cast<int>(first);
    // A size of 12 gives padding 4, a size of 16 gives 0. The padding is returned, not skipped:
    // the caller skips it after the data.
    padding = (8 - size % 8) % 8;
    return static_cast<int>(size);
}

bool MATFile::readNumericData(_tmxArray* a, long long size, long long padding) {
    // The size is compared with the buffer before reading. Less data than the array holds is
    // accepted.
    if (!a || size < 0 || size > a->nbytes || (size > 0 && !a->pr)) return false;
    // Zeroed first, so that elements beyond the stored data read as 0.
    if (a->pr) std::memset(a->pr, 0, static_cast<size_t>(a->nbytes));
    if (!readRaw(a->pr, size) || !skip(padding)) return false;
    if (!a->isComplex) return true;
    int type = 0;
    long long pad = 0;
    // The imaginary part has a tag of its own, which begins right behind the padding of the real
    // part. Its type has to match the array's data type, as the bytes go straight into a buffer of
    // that type; the type of an empty part does not matter.
    const int imagSize = readTag(type, pad, true);
    if (imagSize < 0 || imagSize > a->nbytes || (imagSize > 0 && (!a->pi || type != a->dataType)))
        return false;
    if (a->pi) std::memset(a->pi, 0, static_cast<size_t>(a->nbytes));
    return readRaw(a->pi, imagSize) && skip(pad);
}

// Returns null both at the end of the data and for a skipped element; load() tells these apart by
// whether the position has moved.
_tmxArray* MATFile::parseArray() {
    if (m_file.fail() || m_foreignOrder) return nullptr;
    const long long start = position();
    if (start < 0 || m_limit - start < kMinElement) return nullptr;
    uint32_t tag[2] = {};
    if (!readRaw(tag, 8)) return nullptr;
    // A truncated element is read as far as the file (or its parent) goes.
    long long end = start + 8 + static_cast<long long>(tag[1]);
    // tag[1] is widened to 64 bits before it is added, so even the largest stored size gives a
    // correct end, which is then cut to the enclosing element.
    if (end > m_limit) end = m_limit;
    if (tag[0] != miMATRIX) {
        say(std::cout,
            "Only support MATRIX type\n"
            "  If the file is the compressed V7 type, convert it to the uncompressed V6 format with 'save "
            "-v6'\n");
        // The size in the tag is valid for other element types too, so the next element can still
        // be found.
        m_file.seekg(static_cast<std::streamoff>(end));
        return nullptr;
    }
    // m_depth counts the elements around this one: it is 0 for a top-level array, so 64 nested
    // levels are parsed and the 65th is skipped.
    if (m_depth >= kMaxDepth) {
        // Cells and structs nest by recursion: a bound keeps a crafted file from exhausting the stack.
        if (!m_depthReported) {
            say(std::cerr, "MATFile::parseArray():: nesting deeper than " + std::to_string(kMaxDepth) +
                               " levels, deeper elements skipped\n");
            m_depthReported = true;
        }
        m_file.seekg(static_cast<std::streamoff>(end));
        return nullptr;
    }
    // Each level keeps its parent's limit in a local variable, so after a nested element the
    // parent goes on with its own bound.
    const long long outer = m_limit;
    m_limit = end;
    bool reported = false;
    ++m_depth;
    _tmxArray* a = parseBody(reported);
    --m_depth;
    m_limit = outer;
    // reported is set when parseBody has already printed a reason, which avoids a second message
    // for the same element.
    if (!a && !reported) corrupt();
    // Also passes over bytes that the body did not use. A failed stream is left alone, and
    // position() then returns -1 to the callers.
    if (m_file.good()) m_file.seekg(static_cast<std::streamoff>(end));
    return a;
}

// Reads the parts in their fixed order of flags, dimensions, name and data, with m_limit already
// at the element's end. A null result with reported unset is announced by parseArray as a corrupt
// element.
_tmxArray* MATFile::parseBody(bool& reported) {
    uint32_t flagTag[2] = {};
    uint8_t flags[8] = {};
    if (!readRaw(flagTag, 8) || !readRaw(flags, 8)) return nullptr;
    const int cls = flags[0];
    const bool complex = (flags[1] & 0x08) != 0;
    if (cls == tmxUNKNOWN_CLASS || cls == tmxOBJECT_CLASS || cls > tmxUINT64_CLASS) {
        say(std::cerr, "MATFile::parseArray():: not supported class\n");
        reported = true;
        return nullptr;
    }

    // Dimensions: at least two extents, none negative, their product within int.
    uint32_t dimTag[2] = {};
    if (!readRaw(dimTag, 8)) return nullptr;
    const long long ndims = dimTag[1] / 4;
    // The stored size is compared with what is left of the element before the vector is allocated
    // from it.
    if (ndims < 1 || static_cast<long long>(dimTag[1]) > m_limit - position()) return nullptr;
    std::vector<int> dims(static_cast<size_t>(ndims));
    // An odd number of extents is followed by 4 bytes of padding: three extents take 12 + 4.
    if (!readRaw(dims.data(), 4 * ndims) || (ndims % 2 == 1 && !skip(4))) return nullptr;
    long long count = 1;
    for (const int d : dims) {
        if (d < 0) return nullptr;
        // The product is checked after each factor, so both operands stay within int and the
        // 64-bit multiplication cannot overflow. An extent of 0 is valid and gives an empty array.
        count *= d;
        if (count > INT_MAX) return nullptr;
    }

    int type = 0;
    long long padding = 0;
    const int nameLength = readTag(type, padding, false);
    if (nameLength < 0 || nameLength >= kMaxName) return nullptr;
    std::string name(static_cast<size_t>(nameLength), '\0');
    if (!readRaw(name.data(), nameLength) || !skip(padding)) return nullptr;
    // An empty name is passed on as null, not as an empty string.
    const char* cname = nameLength > 0 ? name.c_str() : nullptr;
    const int nd = static_cast<int>(ndims);

    // Each child element takes at least one tag, so the slot tables stay within the element.
    const auto slotsFit = [&](long long slots) { return slots <= (m_limit - position()) / 8; };

    if (cls == tmxCELL_CLASS) {
        // Checked before the cell array is created, so a small element cannot ask for a huge
        // table: with 100 bytes left, at most 12 slots are accepted.
        if (!slotsFit(count)) return nullptr;
        _tmxArray* cell = tmxCreateCellArray(nd, dims.data(), cname);
        if (!cell) return nullptr;
        // A child that parseArray skipped is handed over as null and the loop goes on, so the
        // children after it keep their index.
        for (int i = 0; i < cell->nchildren; ++i) tmxSetCell(cell, i, parseArray(), true);
        return cell;
    }

    if (cls == tmxSTRUCT_CLASS) {
        // The slot length is read as a small element: the first word is the tag and the second the
        // value itself.
        int32_t lengthElement[2] = {};
        if (!readRaw(lengthElement, 8)) return nullptr;
        const long long fieldLength = lengthElement[1];
        // The length is the divisor for the number of fields below, so 0 has to be refused here.
        if (fieldLength <= 0) return nullptr;
        uint32_t namesTag[2] = {};
        if (!readRaw(namesTag, 8)) return nullptr;
        const long long namesBytes = namesTag[1];
        if (namesBytes > m_limit - position()) return nullptr;
        std::vector<char> table(static_cast<size_t>(namesBytes));
        if (!readRaw(table.data(), namesBytes) || !skip((8 - namesBytes % 8) % 8)) return nullptr;
        // 128 bytes of names with slots of 64 give two fields. A rest shorter than one slot is not
        // used.
        const long long nfields = namesBytes / fieldLength;
        std::vector<std::string> names(static_cast<size_t>(nfields));
        std::vector<const char*> pointers(static_cast<size_t>(nfields));
        for (long long f = 0; f < nfields; ++f) {
            const char* p = table.data() + f * fieldLength;
            // strnlen stops at the end of the slot, because a name that fills it has no
            // terminator.
            names[static_cast<size_t>(f)] = std::string(p, strnlen(p, static_cast<size_t>(fieldLength)));
            // The pointers refer to strings inside names, which got its full size above and must
            // not be resized while they are in use.
            pointers[static_cast<size_t>(f)] = names[static_cast<size_t>(f)].c_str();
        }
        if (!slotsFit(count * nfields)) return nullptr;
        _tmxArray* s =
            tmxCreateStructArray(nd, dims.data(), static_cast<int>(nfields), pointers.data(), cname);
        if (!s) return nullptr;
        // Without fields there are no children to read, and the division below would be by zero.
        if (nfields > 0) {
            const int elements = s->nchildren / static_cast<int>(nfields);
            for (int e = 0; e < elements; ++e) {
                // All fields of element 0 come first, then those of element 1: the inner loop has
                // to run over the fields.
                for (int f = 0; f < static_cast<int>(nfields); ++f)
                    tmxSetFieldByNumber(s, e, f, parseArray(), true);
            }
        }
        return s;
    }

    if (cls == tmxSPARSE_CLASS) {
        if (ndims < 2) return nullptr;
        const int m = dims[0];
        const int n = dims[1];
        uint32_t irTag[2] = {};
        if (!readRaw(irTag, 8) || static_cast<long long>(irTag[1]) > m_limit - position()) return nullptr;
        // The room for entries is taken from the size of the row index part, not from the count in
        // the flags.
        const long long nzmax = irTag[1] / 4;
        std::vector<int> ir(static_cast<size_t>(nzmax));
        if (!readRaw(ir.data(), 4 * nzmax) || (nzmax % 2 == 1 && !skip(4))) return nullptr;
        uint32_t jcTag[2] = {};
        // There has to be exactly one start per column plus the closing one. The 64-bit sum keeps
        // n + 1 from overflowing.
        if (!readRaw(jcTag, 8) || static_cast<long long>(jcTag[1]) != 4LL * (n + 1LL) ||
            4LL * (n + 1LL) > m_limit - position())
            return nullptr;
        std::vector<int> jc(static_cast<size_t>(n) + 1);
        if (!readRaw(jc.data(), 4LL * (n + 1)) || ((n + 1) % 2 == 1 && !skip(4))) return nullptr;
        // Column starts ascending within the row indices, rows inside the matrix.
        if (jc[0] < 0 || jc[static_cast<size_t>(n)] > nzmax) return nullptr;
        // Together with the check of the first and the last start, this puts every start within
        // 0..nzmax. The starts 0, 2, 3 mean entries 0 and 1 for column 0 and entry 2 for column 1.
        for (int c = 0; c < n; ++c) {
            if (jc[static_cast<size_t>(c) + 1] < jc[static_cast<size_t>(c)]) return nullptr;
        }
        // Goes up to the last column start, which the check above keeps within ir. Entries beyond
        // it belong to no column and are not tested.
        for (int k = 0; k < jc[static_cast<size_t>(n)]; ++k) {
            if (ir[static_cast<size_t>(k)] < 0 || ir[static_cast<size_t>(k)] >= m) return nullptr;
        }
        const int size = readTag(type, padding, true);
        const int width = storedWidth(type);
        // Fewer values than row indices are accepted and the rest is zeroed by readNumericData;
        // more would not fit.
        if (size < 0 || (size > 0 && width == 0) || size > width * nzmax) return nullptr;
        // The flags say only that the array is sparse, so the class of the values follows from
        // their stored type. A tag without a numeric type, possible here only with size 0, falls
        // back to double.
        const tmxClass dataClass =
            width > 0 ? tmxGetClassID(static_cast<tmiDataType>(type)) : tmxDOUBLE_CLASS;
        const tmiDataType dataType = width > 0 ? static_cast<tmiDataType>(type) : tmiDOUBLE;
        _tmxArray* s = tmxCreateSparse(m, n, static_cast<int>(nzmax), dataClass, dataType, complex, cname);
        _tmxArray* h = tmxGetSparse(s);
        if (!h) {
            // The caller gets just null from here on, so the array has to be released before each
            // return.
            tmxRelease(s);
            return nullptr;
        }
        if (nzmax > 0) std::memcpy(h->ir, ir.data(), sizeof(int) * static_cast<size_t>(nzmax));
        std::memcpy(h->jc, jc.data(), sizeof(int) * jc.size());
        if (!readNumericData(h, size, padding)) {
            tmxRelease(s);
            return nullptr;
        }
        return s;
    }

    // Character and numeric arrays.
    const int size = readTag(type, padding, true);
    if (size < 0) return nullptr;
    // Text in these encodings has no fixed width per character and is decoded first. Characters
    // stored as plain 16-bit integers, as writeChars16 writes them, take the numeric path below.
    if (cls == tmxCHAR_CLASS && (type == miUTF8 || type == miUTF16 || type == miUTF32)) {
        if (complex) return nullptr;
        return readCharData(nd, dims.data(), cname, type, size, padding);
    }
    const int width = storedWidth(type);
    // Type 0 is accepted with size 0 alone, as an element that names no type. Another type without
    // a width is refused even when it is empty.
    if ((size > 0 && width == 0) || (type != 0 && width == 0)) return nullptr;
    // The buffers (of the class's own type when the element names none) must fit the element.
    const int bufferWidth = type != 0 ? width : tmxElementSize(tmxGetDataType(static_cast<tmxClass>(cls)));
    // Bounds the allocation by the bytes left plus 8: extents of 1000 x 1000 in doubles ask for
    // 8,000,000 bytes and are refused when 100 are left.
    if (count * bufferWidth > m_limit - position() + 8) return nullptr;
    _tmxArray* a = tmxCreateNumericArray(nd, dims.data(), static_cast<tmxClass>(cls),
                                         static_cast<tmiDataType>(type), complex, cname);
    if (!a) return nullptr;
    if (!readNumericData(a, size, padding)) {
        tmxRelease(a);
        return nullptr;
    }
    return a;
}

_tmxArray* MATFile::readCharData(int ndims, const int* dims, const char* name, int type, long long size,
                                 long long padding) {
    long long count = 1;
    for (int i = 0; i < ndims; ++i) count *= dims[i];
    // A character takes at least one byte in each of the three encodings, so extents that ask for
    // more than size + 8 characters do not fit. The product above cannot overflow, as parseBody
    // has checked the same extents.
    if (size > m_limit - position() || count > size + 8) return nullptr;
    std::vector<uint8_t> raw(static_cast<size_t>(size));
    if (!readRaw(raw.data(), size) || !skip(padding)) return nullptr;
    const std::vector<uint16_t> units = decodeCharacters(type, raw);
    // The array holds 16-bit units whatever the encoding in the file was.
    _tmxArray* a = tmxCreateNumericArray(ndims, dims, tmxCHAR_CLASS, tmiUINT16, false, name);
    if (!a) return nullptr;
    if (a->pr) {
        std::memset(a->pr, 0, static_cast<size_t>(a->nbytes));
        // Units and extents need not agree. For 1 x 5 extents and 3 decoded units the last two
        // stay 0 from the memset; units beyond the extents are dropped.
        const size_t n = std::min(units.size(), static_cast<size_t>(a->nelem));
        if (n > 0) std::memcpy(a->pr, units.data(), n * sizeof(uint16_t));
    }
    return a;
}
