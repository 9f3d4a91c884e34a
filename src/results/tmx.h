// The in-memory form of MATLAB arrays (numeric, character, sparse, struct, cell) that the MAT-file
// writer stores: reference-counted records handled through a small C-style function library.
#pragma once

#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

// Array classes, numbered as the MAT-file format's array classes; 0 means none.
enum tmxClass {
    tmxUNKNOWN_CLASS = 0,
    tmxCELL_CLASS = 1,
    tmxSTRUCT_CLASS = 2,
    tmxOBJECT_CLASS = 3,
    tmxCHAR_CLASS = 4,
    tmxSPARSE_CLASS = 5,
    tmxDOUBLE_CLASS = 6,
    tmxSINGLE_CLASS = 7,
    tmxINT8_CLASS = 8,
    tmxUINT8_CLASS = 9,
    tmxINT16_CLASS = 10,
    tmxUINT16_CLASS = 11,
    tmxINT32_CLASS = 12,
    tmxUINT32_CLASS = 13,
    tmxINT64_CLASS = 14,
    tmxUINT64_CLASS = 15,
};

// Element data types, numbered as the MAT-file format's data types; 0 means none.
enum tmiDataType {
    tmiUNKNOWN = 0,
    tmiINT8 = 1,
    tmiUINT8 = 2,
    tmiINT16 = 3,
    tmiUINT16 = 4,
    tmiINT32 = 5,
    tmiUINT32 = 6,
    tmiSINGLE = 7,
    tmiDOUBLE = 9,
    tmiINT64 = 12,
    tmiUINT64 = 13,
    tmiMATRIX = 14,
};

// One array. The reference count lives in the same allocation, just before the record.
// Sizes: nbytes is the byte size of each data buffer (pr, and pi when complex).
struct _tmxArray {
    char* name;            // NUL-terminated variable name (owned copy), or null
    int ndims;             // number of dimensions; 0 is a scalar (1 x 1)
    int* dims;             // ndims extents (owned copy)
    int classID;           // tmxClass
    int dataType;          // tmiDataType of pr/pi; 0 when the array holds no data
    int nelem;             // elements; for a struct elements x fields (= nchildren)
    bool isComplex;        // pi exists
    int nbytes;            // bytes of each data buffer; 1 for struct, cell and sparse wrapper
    void* pr;              // real data, column-major (malloc), uninitialised at creation
    void* pi;              // imaginary data, only when isComplex
    int nchildren;         // child slots
    _tmxArray** children;  // owned slot table; each non-null slot owns one reference
    int nzmax;             // capacity of a sparse data holder (entries of ir, pr, pi)
    int* ir;               // nzmax 0-based row indices (sparse holder)
    int* jc;               // N+1 column starts (sparse holder); jc[N] is the entry count
    int nfields;           // struct fields
    char** fieldNames;     // nfields owned NUL-terminated names
};

// Longest struct field name: each name must fit a 64-byte slot with its terminating zero.
inline constexpr int kTmxMaxFieldName = 63;

// ----------------------------------------------------------------------------- reference counting
_tmxArray* tmxAllocate();
int32_t* tmxGetGCHeader(_tmxArray* a);
int32_t tmxGetRefCount(_tmxArray* a);
void tmxIncrease(_tmxArray* a);
void tmxDecrease(_tmxArray* a);
_tmxArray* tmxMove(_tmxArray* a);
int tmxRelease(_tmxArray* a);
int tmxAssign(_tmxArray** slot, _tmxArray* a);
void tmxFree(_tmxArray* a);

// ----------------------------------------------------------------------------- creation
int tmxElementSize(int dataType);  // bytes of one element of a data type; 0 outside 1..13
tmiDataType tmxGetDataType(tmxClass cls);
tmxClass tmxGetClassID(tmiDataType type);

_tmxArray* tmxCreateNumericArray(int ndims, const int* dims, tmxClass cls, tmiDataType type, bool complex,
                                 const char* name);
_tmxArray* tmxCreateNumericMatrix(int m, int n, tmxClass cls, tmiDataType type, bool complex,
                                  const char* name);
_tmxArray* tmxCreateSparse(int m, int n, int nzmax, tmxClass cls, tmiDataType type, bool complex,
                           const char* name);
// Null when a field name is longer than kTmxMaxFieldName characters.
_tmxArray* tmxCreateStructArray(int ndims, const int* dims, int nfields, const char** fieldNames,
                                const char* name);
_tmxArray* tmxCreateStructMatrix(int m, int n, int nfields, const char** fieldNames, const char* name);
_tmxArray* tmxCreateCellArray(int ndims, const int* dims, const char* name);
_tmxArray* tmxCreateCellMatrix(int m, int n, const char* name);
_tmxArray* tmxCreateString(const char* s, const char* name);
_tmxArray* tmxCreateString(const char16_t* s, const char* name);
// A copy sharing the children; a struct keeps its field names.
_tmxArray* tmxDuplicateArray(const _tmxArray* a);

// ----------------------------------------------------------------------------- fields and cells
int tmxSetField(_tmxArray* a, int index, const char* field, _tmxArray* value, bool move);
int tmxSetFieldByNumber(_tmxArray* a, int index, int field, _tmxArray* value, bool move);
int tmxSetCell(_tmxArray* a, int index, _tmxArray* value, bool move);
_tmxArray* tmxGetField(_tmxArray* a, int index, const char* field);
_tmxArray* tmxGetFieldByNumber(_tmxArray* a, int index, int field);
_tmxArray* tmxSetCell(_tmxArray* a, int index);  // child in flat slot index of a struct
_tmxArray* tmxGetChild(_tmxArray* a, int index);
_tmxArray* tmxGetSparse(_tmxArray* a);
void tmxSetName(_tmxArray* a, const char* name);

// ----------------------------------------------------------------------------- accessors
void* tmxGetPr(_tmxArray* a);
void* tmxGetPi(_tmxArray* a);
int tmxGetNumberOfElements(_tmxArray* a);
int tmxGetNumberOfDimensions(_tmxArray* a);
const int* tmxGetDimensions(_tmxArray* a);
int tmxGetM(_tmxArray* a);
int tmxGetN(_tmxArray* a);
void* tmxGetChars(_tmxArray* a);
int tmxGetClassID(const _tmxArray* a);
int tmxGetDataType(const _tmxArray* a);
bool tmxIsNumeric(const _tmxArray* a);
bool tmxIsDouble(const _tmxArray* a);
bool tmxIsSingle(const _tmxArray* a);
bool tmxIsChar(const _tmxArray* a);
bool tmxIsSparse(const _tmxArray* a);
bool tmxIsStruct(const _tmxArray* a);
bool tmxIsCell(const _tmxArray* a);
bool tmxIsComplex(const _tmxArray* a);
bool tmxIsLogical(const _tmxArray* a);
int* tmxGetIr(_tmxArray* a);
int* tmxGetJc(_tmxArray* a);
int tmxGetNzmax(_tmxArray* a);
int tmxStringLength(const char* s);
int tmxStringLength(const char16_t* s);
char* tmxArray2String(_tmxArray* a);        // new[]; caller deletes
char16_t* tmxArray2String16(_tmxArray* a);  // new[]; caller deletes
// A full numeric array as a sparse one (finite non-zero values, column by column, rows ascending);
// null for an array that is not numeric.
_tmxArray* tmxSparse(_tmxArray* a);

// Values that are not zero, not NaN and not infinite.
template <typename T>
int noneZeros(const T* values, int count) {
    static_assert(std::is_floating_point_v<T>);
    int n = 0;
    for (int i = 0; i < count; ++i) {
        const T v = values[i];
        if (v != 0 && v == v && (v <= std::numeric_limits<T>::max() && v >= -std::numeric_limits<T>::max()))
            ++n;
    }
    return n;
}

// ----------------------------------------------------------------------------- typed members
template <typename T>
struct tmxTypeTraits {
    static constexpr int type = 0;  // tmiDataType storing T (0: none)
    static constexpr bool complex = false;
    using part = T;
};
template <>
struct tmxTypeTraits<signed char> {
    static constexpr int type = tmiINT8;
    static constexpr bool complex = false;
    using part = signed char;
};
template <>
struct tmxTypeTraits<char> {
    static constexpr int type = tmiINT8;
    static constexpr bool complex = false;
    using part = char;
};
template <>
struct tmxTypeTraits<unsigned char> {
    static constexpr int type = tmiUINT8;
    static constexpr bool complex = false;
    using part = unsigned char;
};
template <>
struct tmxTypeTraits<short> {
    static constexpr int type = tmiINT16;
    static constexpr bool complex = false;
    using part = short;
};
template <>
struct tmxTypeTraits<unsigned short> {
    static constexpr int type = tmiUINT16;
    static constexpr bool complex = false;
    using part = unsigned short;
};
template <>
struct tmxTypeTraits<char16_t> {
    static constexpr int type = tmiUINT16;
    static constexpr bool complex = false;
    using part = char16_t;
};
template <>
struct tmxTypeTraits<int> {
    static constexpr int type = tmiINT32;
    static constexpr bool complex = false;
    using part = int;
};
template <>
struct tmxTypeTraits<unsigned int> {
    static constexpr int type = tmiUINT32;
    static constexpr bool complex = false;
    using part = unsigned int;
};
template <>
struct tmxTypeTraits<long long> {
    static constexpr int type = tmiINT64;
    static constexpr bool complex = false;
    using part = long long;
};
template <>
struct tmxTypeTraits<unsigned long long> {
    static constexpr int type = tmiUINT64;
    static constexpr bool complex = false;
    using part = unsigned long long;
};
template <>
struct tmxTypeTraits<float> {
    static constexpr int type = tmiSINGLE;
    static constexpr bool complex = false;
    using part = float;
};
template <>
struct tmxTypeTraits<double> {
    static constexpr int type = tmiDOUBLE;
    static constexpr bool complex = false;
    using part = double;
};
template <>
struct tmxTypeTraits<std::complex<float>> {
    static constexpr int type = tmiSINGLE;
    static constexpr bool complex = true;
    using part = float;
};
template <>
struct tmxTypeTraits<std::complex<double>> {
    static constexpr int type = tmiDOUBLE;
    static constexpr bool complex = true;
    using part = double;
};
template <>
struct tmxTypeTraits<std::complex<long double>> {
    static constexpr int type = 0;
    static constexpr bool complex = true;
    using part = long double;
};

// The data type that stores T; 0 for long double and the complex types.
template <typename T>
constexpr int tmxGuessDataType() {
    if constexpr (tmxTypeTraits<T>::complex || std::is_same_v<T, char>) return 0;
    return tmxTypeTraits<T>::type;
}

// Typed pointer into the data; null when the array does not store T.
template <typename T>
T* tmxView(_tmxArray* a, bool imaginary) {
    if (!a || a->dataType != tmxGuessDataType<T>() || a->dataType == 0) return nullptr;
    return static_cast<T*>(imaginary ? a->pi : a->pr);
}

// Typed creation: data holds the elements column-major in T's layout. A character class takes the
// low byte of each element (16-bit units whole for char16_t and unsigned short). A plain char array
// of a numeric class is stored as int8. Null for a class other than character or numeric.
template <typename T>
_tmxArray* tmxCreateNumericArray(const T* data, int ndims, const int* dims, tmxClass cls, const char* name) {
    using Traits = tmxTypeTraits<T>;
    if (cls != tmxCHAR_CLASS && cls < tmxDOUBLE_CLASS) return nullptr;
    const bool wide = std::is_same_v<T, char16_t> || std::is_same_v<T, unsigned short>;
    const int type = cls == tmxCHAR_CLASS ? tmiUINT16 : Traits::type;
    _tmxArray* a =
        tmxCreateNumericArray(ndims, dims, cls, static_cast<tmiDataType>(type), Traits::complex, name);
    if (!a || !a->pr || !data) return a;
    if (cls == tmxCHAR_CLASS) {
        if constexpr (!Traits::complex) {
            auto* out = static_cast<uint16_t*>(a->pr);
            for (int i = 0; i < a->nelem; ++i) {
                out[i] =
                    wide ? static_cast<uint16_t>(data[i])
                         : static_cast<uint16_t>(static_cast<unsigned>(static_cast<int>(data[i])) & 0xFFu);
            }
        }
        return a;
    }
    if constexpr (Traits::complex) {
        using P = typename Traits::part;
        auto* re = static_cast<P*>(a->pr);
        auto* im = static_cast<P*>(a->pi);
        for (int i = 0; i < a->nelem; ++i) {
            re[i] = data[i].real();
            im[i] = data[i].imag();
        }
    } else {
        std::memcpy(a->pr, data, static_cast<size_t>(a->nbytes));
    }
    return a;
}

template <typename T>
_tmxArray* tmxCreateNumericMatrix(const T* data, int m, int n, tmxClass cls, const char* name) {
    const int dims[2] = {m, n};
    return tmxCreateNumericArray<T>(data, 2, dims, cls, name);
}

// Sparse array from count triplets (rows[k], cols[k], values[k]), 0-based; entries ordered by
// column with a stable sort. Null when count is 0 or below or an index is negative.
template <typename T>
_tmxArray* tmxCreateSparse(const int* rows, const int* cols, const T* values, int count, tmxClass cls,
                           const char* name) {
    using Traits = tmxTypeTraits<T>;
    if (count <= 0) return nullptr;
    int m = 0, n = 0;
    for (int k = 0; k < count; ++k) {
        if (rows[k] < 0 || cols[k] < 0) return nullptr;
        if (rows[k] + 1 > m) m = rows[k] + 1;
        if (cols[k] + 1 > n) n = cols[k] + 1;
    }
    _tmxArray* s =
        tmxCreateSparse(m, n, count, cls, static_cast<tmiDataType>(Traits::type), Traits::complex, name);
    if (!s) return nullptr;
    _tmxArray* h = s->children[0];
    // Counting sort by column keeps the input order within a column.
    for (int c = 0; c <= n; ++c) h->jc[c] = 0;
    for (int k = 0; k < count; ++k) ++h->jc[cols[k] + 1];
    for (int c = 0; c < n; ++c) h->jc[c + 1] += h->jc[c];
    int* next = new int[n];
    for (int c = 0; c < n; ++c) next[c] = h->jc[c];
    using P = typename Traits::part;
    for (int k = 0; k < count; ++k) {
        const int j = next[cols[k]]++;
        h->ir[j] = rows[k];
        if (!h->pr) continue;
        if constexpr (Traits::complex) {
            static_cast<P*>(h->pr)[j] = values[k].real();
            static_cast<P*>(h->pi)[j] = values[k].imag();
        } else {
            static_cast<P*>(h->pr)[j] = values[k];
        }
    }
    delete[] next;
    return s;
}
