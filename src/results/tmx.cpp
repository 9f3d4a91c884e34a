// The reference-counted MATLAB array records: creation, ownership, fields and cells, accessors.
#include "results/tmx.h"

#include <cstdlib>
#include <new>

#include "numeric/assertion.h"

namespace {

// One allocation: the reference count, then the record.
struct TmxBlock {
    // Number of references held on the record that follows; tmxAllocate sets it to 1 for the
    // creator, and tmxRelease destroys the record when it gives up the last one.
    int32_t gc;
    _tmxArray array;
};

// Steps back from the record to the start of its allocation. The offset comes from offsetof
// because alignment can leave padding between the count and the record. The pointer must come from
// tmxAllocate; any other address would yield a count in foreign memory.
TmxBlock* blockOf(_tmxArray* a) {
    return reinterpret_cast<TmxBlock*>(reinterpret_cast<char*>(a) - offsetof(TmxBlock, array));
}

// The copy is malloc'ed with its terminator, to be freed with std::free. A null text stays null,
// so an unnamed array remains unnamed; a failed allocation also gives null.
char* copyText(const char* s) {
    if (!s) return nullptr;
    const size_t n = std::strlen(s);
    char* c = static_cast<char*>(std::malloc(n + 1));
    if (c) std::memcpy(c, s, n + 1);
    return c;
}

// Zero or negative counts give null, so a record without dimensions has null dims.
int* copyInts(const int* src, int n) {
    if (n <= 0 || !src) return nullptr;
    int* c = static_cast<int*>(std::malloc(sizeof(int) * static_cast<size_t>(n)));
    if (c) std::memcpy(c, src, sizeof(int) * static_cast<size_t>(n));
    return c;
}

void* copyBytes(const void* src, int n) {
    if (n <= 0 || !src) return nullptr;
    void* c = std::malloc(static_cast<size_t>(n));
    if (c) std::memcpy(c, src, static_cast<size_t>(n));
    return c;
}

// Dimensions {2, 3, 4} give 24, one zero dimension gives 0, and no dimensions at all give 1, which
// makes a record with ndims 0 a scalar.
int product(int ndims, const int* dims) {
    int p = 1;
    for (int i = 0; i < ndims; ++i) p *= dims[i];
    return p;
}

// Frees the owned members (not the children) and clears them.
void tmxFreeArray(_tmxArray* a) {
    std::free(a->dims);
    std::free(a->name);
    std::free(a->pr);
    // The imaginary buffer is released on the strength of isComplex, so that flag must still
    // describe how the record was built when it is freed.
    if (a->isComplex) std::free(a->pi);
    std::free(a->ir);
    std::free(a->jc);
    // The names are separate allocations and go before the table that points to them. nfields must
    // therefore match the length of fieldNames; the struct creator leaves it at 0 when it gets no
    // names.
    for (int f = 0; f < a->nfields; ++f) std::free(a->fieldNames[f]);
    std::free(a->fieldNames);
    a->dims = nullptr;
    a->name = nullptr;
    a->pr = a->pi = nullptr;
    a->ir = a->jc = nullptr;
    a->fieldNames = nullptr;
}

// Frees one record without looking at its children: callers deal with those first, because the
// child pointer array is gone after this.
void destroy(_tmxArray* a) {
    if (a->nchildren != 0) std::free(a->children);
    tmxFreeArray(a);
    // The allocation starts at the count, not at the record, so the block address is what has to
    // be freed.
    std::free(blockOf(a));
}

// The slots start as null from calloc. storeChild depends on this, since it releases whatever the
// slot held before, and releasing null does nothing.
void allocateChildren(_tmxArray* a, int n) {
    a->nchildren = n;
    a->children =
        n > 0 ? static_cast<_tmxArray**>(std::calloc(static_cast<size_t>(n), sizeof(_tmxArray*))) : nullptr;
}

// With move set, the caller's reference becomes the slot's; otherwise the slot takes one of its
// own. The old child is released last, so storing the child a slot already holds is harmless:
// without move its count goes 1, 2, 1 instead of reaching 0 in between.
int storeChild(_tmxArray* a, int slot, _tmxArray* value, bool move) {
    if (!move) tmxIncrease(value);
    _tmxArray* old = a->children[slot];
    a->children[slot] = value;
    tmxRelease(old);
    return 0;
}

// Exact, case-sensitive search; the first match wins if a name occurs twice. A null or unknown
// name gives -1.
int fieldNumber(const _tmxArray* a, const char* field) {
    if (!field) return -1;
    for (int f = 0; f < a->nfields; ++f) {
        if (std::strcmp(a->fieldNames[f], field) == 0) return f;
    }
    return -1;
}

// The data holder of a sparse wrapper, or the array itself.
_tmxArray* holderOf(_tmxArray* a) {
    // The result is also null when the wrapper exists but its holder could not be allocated, so
    // callers test it.
    if (a->classID == tmxSPARSE_CLASS) return a->nchildren > 0 ? a->children[0] : nullptr;
    return a;
}

template <typename T>
int countIntegers(const void* data, int n) {
    // Each comparison adds 0 or 1, so the values {3, 0, -2} count as 2.
    const T* v = static_cast<const T*>(data);
    int c = 0;
    for (int i = 0; i < n; ++i) c += v[i] != 0;
    return c;
}

// Non-zero finite values of one buffer read at its stored data type.
int countNonZero(const void* data, int type, int n) {
    if (!data || n <= 0) return 0;
    // The buffer is read by its stored type rather than the array's class; the wrong type would
    // give the wrong stride. An unknown type counts as 0.
    switch (type) {
        case tmiDOUBLE:
            return noneZeros(static_cast<const double*>(data), n);
        case tmiSINGLE:
            return noneZeros(static_cast<const float*>(data), n);
        case tmiINT8:
            return countIntegers<int8_t>(data, n);
        case tmiUINT8:
            return countIntegers<uint8_t>(data, n);
        case tmiINT16:
            return countIntegers<int16_t>(data, n);
        case tmiUINT16:
            return countIntegers<uint16_t>(data, n);
        case tmiINT32:
            return countIntegers<int32_t>(data, n);
        case tmiUINT32:
            return countIntegers<uint32_t>(data, n);
        case tmiINT64:
            return countIntegers<int64_t>(data, n);
        case tmiUINT64:
            return countIntegers<uint64_t>(data, n);
        default:
            return 0;
    }
}

}  // namespace

// ----------------------------------------------------------------------------- reference counting

_tmxArray* tmxAllocate() {
    // Zeroed memory leaves pointers null and counts 0, so a record that is only partly filled in
    // can still go through tmxRelease.
    auto* b = static_cast<TmxBlock*>(std::calloc(1, sizeof(TmxBlock)));
    if (!b) return nullptr;
    b->gc = 1;
    return &b->array;
}

// Points into the live allocation: writing through it changes the count, and it dangles once the
// record is freed.
int32_t* tmxGetGCHeader(_tmxArray* a) { return &blockOf(a)->gc; }
int32_t tmxGetRefCount(_tmxArray* a) { return blockOf(a)->gc; }

void tmxIncrease(_tmxArray* a) {
    if (a) ++blockOf(a)->gc;
}

void tmxDecrease(_tmxArray* a) {
    if (a) --blockOf(a)->gc;
}

// Gives up the caller's reference without freeing, so a count of 1 becomes 0 while the record
// stays alive. It is meant to be handed straight to a call that raises the count, such as
// tmxAssign, which brings it back to 1. tmxRelease on a count of 0 does not free the record.
_tmxArray* tmxMove(_tmxArray* a) {
    tmxDecrease(a);
    return a;
}

// Returns 1 when this call destroyed the record and 0 otherwise, including for null. Children lose
// one reference when their parent is destroyed, not on each release of the parent, so a child also
// held elsewhere survives.
int tmxRelease(_tmxArray* a) {
    if (!a) return 0;
    int32_t& gc = blockOf(a)->gc;
    const int32_t was = gc--;
    if (was != 1) return 0;
    // Has to run before destroy, which frees the array of child pointers.
    for (int i = 0; i < a->nchildren; ++i) {
        if (a->children) tmxRelease(a->children[i]);
    }
    destroy(a);
    return 1;
}

// The new value gains its reference before the old one is dropped, so assigning a record to the
// slot that already holds it cannot destroy it. The slot must be initialised, to null if empty,
// because its old content is released. Returns 1 if that old record was destroyed.
int tmxAssign(_tmxArray** slot, _tmxArray* a) {
    tmxIncrease(a);
    const int r = tmxRelease(*slot);
    *slot = a;
    return r;
}

// Destroys the whole tree regardless of reference counts. Use it for a tree with no outside
// holders and no child stored twice; shared records belong to tmxRelease.
void tmxFree(_tmxArray* a) {
    if (!a) return;
    for (int i = 0; i < a->nchildren; ++i) {
        if (a->children && a->children[i]) tmxFree(a->children[i]);
    }
    destroy(a);
}

// ----------------------------------------------------------------------------- creation

int tmxElementSize(int type) {
    // An unknown type has size 0, which makes the creators compute 0 bytes and allocate no value
    // buffer.
    switch (type) {
        case tmiINT8:
        case tmiUINT8:
            return 1;
        case tmiINT16:
        case tmiUINT16:
            return 2;
        case tmiINT32:
        case tmiUINT32:
        case tmiSINGLE:
            return 4;
        case tmiDOUBLE:
        case tmiINT64:
        case tmiUINT64:
            return 8;
        default:
            return 0;
    }
}

tmiDataType tmxGetDataType(tmxClass cls) {
    // Indexed by the class value, so the entries must follow the enum's order: value 6 gives
    // tmiDOUBLE and value 9 tmiUINT8. Values outside 0 to 15 give tmiUNKNOWN.
    static constexpr tmiDataType kTable[16] = {
        tmiUNKNOWN, tmiUNKNOWN, tmiUNKNOWN, tmiUNKNOWN, tmiUINT16, tmiUNKNOWN, tmiDOUBLE, tmiSINGLE,
        tmiINT8,    tmiUINT8,   tmiINT16,   tmiUINT16,  tmiINT32,  tmiUINT32,  tmiINT64,  tmiUINT64};
    const int c = static_cast<int>(cls);
    return c >= 0 && c < 16 ? kTable[c] : tmiUNKNOWN;
}

tmxClass tmxGetClassID(tmiDataType type) {
    // Indexed by the data type value. No entry is tmxCHAR_CLASS, so going from class to data type
    // and back does not preserve that an array was text.
    static constexpr tmxClass kTable[14] = {
        tmxUNKNOWN_CLASS, tmxINT8_CLASS,    tmxUINT8_CLASS,  tmxINT16_CLASS,   tmxUINT16_CLASS,
        tmxINT32_CLASS,   tmxUINT32_CLASS,  tmxSINGLE_CLASS, tmxUNKNOWN_CLASS, tmxDOUBLE_CLASS,
        tmxUNKNOWN_CLASS, tmxUNKNOWN_CLASS, tmxINT64_CLASS,  tmxUINT64_CLASS};
    const int t = static_cast<int>(type);
    return t >= 0 && t < 14 ? kTable[t] : tmxUNKNOWN_CLASS;
}

// The value buffers are left uninitialised for the caller to fill. A 2 x 3 array of doubles gets 6
// elements and 48 bytes, and a complex one a second buffer of the same size. The caller owns the
// one reference.
_tmxArray* tmxCreateNumericArray(int ndims, const int* dims, tmxClass cls, tmiDataType type, bool complex,
                                 const char* name) {
    _tmxArray* a = tmxAllocate();
    if (!a) return nullptr;
    a->classID = cls;
    a->isComplex = complex;
    // An explicit type overrides the class's usual storage, which allows int32 data under the
    // double class.
    a->dataType = type != tmiUNKNOWN ? type : tmxGetDataType(cls);
    const int count = product(ndims, dims);
    a->nbytes = count * tmxElementSize(a->dataType);
    a->ndims = ndims;
    a->dims = copyInts(dims, ndims);
    a->name = copyText(name);
    // An empty array or unknown type keeps null buffers and nelem 0, so loops over nelem do not
    // touch them.
    if (a->nbytes > 0) {
        a->pr = std::malloc(static_cast<size_t>(a->nbytes));
        if (complex) a->pi = std::malloc(static_cast<size_t>(a->nbytes));
        a->nelem = count;
    }
    return a;
}

_tmxArray* tmxCreateNumericMatrix(int m, int n, tmxClass cls, tmiDataType type, bool complex,
                                  const char* name) {
    const int dims[2] = {m, n};
    return tmxCreateNumericArray(2, dims, cls, type, complex, name);
}

// Builds two records: a wrapper of the sparse class, and as its single child a holder with the
// real class, m x n dimensions, values and indices. Values and indices are uninitialised. nzmax is
// the capacity, not a count of entries filled in.
_tmxArray* tmxCreateSparse(int m, int n, int nzmax, tmxClass cls, tmiDataType type, bool complex,
                           const char* name) {
    _tmxArray* w = tmxAllocate();
    if (!w) return nullptr;
    w->classID = tmxSPARSE_CLASS;
    w->ndims = 1;
    const int one = 1;
    w->dims = copyInts(&one, 1);
    w->nelem = 1;
    w->nbytes = 1;
    w->name = copyText(name);
    allocateChildren(w, 1);
    _tmxArray* h = tmxAllocate();
    // The wrapper is returned with an empty child slot, the case in which holderOf gives null.
    if (!h) return w;
    h->classID = cls;
    h->dataType = type != tmiUNKNOWN ? type : tmxGetDataType(cls);
    h->isComplex = complex;
    h->nbytes = tmxElementSize(h->dataType) * nzmax;
    if (h->nbytes > 0) {
        h->pr = std::malloc(static_cast<size_t>(h->nbytes));
        if (complex) h->pi = std::malloc(static_cast<size_t>(h->nbytes));
        h->nelem = nzmax;
    }
    const int dims[2] = {m, n};
    h->ndims = 2;
    h->dims = copyInts(dims, 2);
    h->nzmax = nzmax;
    // Room for at least one index, so that an all-zero matrix does not ask malloc for 0 bytes.
    h->ir = static_cast<int*>(std::malloc(sizeof(int) * static_cast<size_t>(nzmax > 0 ? nzmax : 1)));
    // One offset per column plus a closing one: the entries of column c are jc[c] up to, but not
    // including, jc[c + 1].
    h->jc = static_cast<int*>(std::malloc(sizeof(int) * static_cast<size_t>(n + 1)));
    // Stored without raising the count: the holder's initial reference becomes the wrapper's.
    w->children[0] = h;
    return w;
}

_tmxArray* tmxCreateStructArray(int ndims, const int* dims, int nfields, const char** fieldNames,
                                const char* name) {
    // Names are checked before anything is allocated, so a null or overlong name can return
    // without cleanup.
    if (fieldNames) {
        for (int f = 0; f < nfields; ++f) {
            if (!fieldNames[f] || std::strlen(fieldNames[f]) > static_cast<size_t>(kTmxMaxFieldName))
                return nullptr;
        }
    }
    _tmxArray* a = tmxAllocate();
    if (!a) return nullptr;
    a->classID = tmxSTRUCT_CLASS;
    a->ndims = ndims;
    a->dims = copyInts(dims, ndims);
    a->name = copyText(name);
    a->nbytes = 1;
    // One slot per field of each element, an element's fields side by side: field f of element i
    // is in slot i * nfields + f. A 1 x 2 struct with 3 fields has 6 slots, and field 2 of element
    // 1 is slot 5. nelem holds this slot count, not the number of elements.
    const int n = (ndims > 0 ? product(ndims, dims) : 1) * nfields;
    a->nelem = n;
    allocateChildren(a, n);
    // Without names nfields stays 0: access by name fails, and access by number takes the field
    // argument as the slot itself.
    if (fieldNames && nfields > 0) {
        a->nfields = nfields;
        a->fieldNames = static_cast<char**>(std::calloc(static_cast<size_t>(nfields), sizeof(char*)));
        for (int f = 0; f < nfields; ++f) a->fieldNames[f] = copyText(fieldNames[f]);
    }
    return a;
}

_tmxArray* tmxCreateStructMatrix(int m, int n, int nfields, const char** fieldNames, const char* name) {
    const int dims[2] = {m, n};
    return tmxCreateStructArray(2, dims, nfields, fieldNames, name);
}

// Cells start as null, and a cell array without dimensions has one cell.
_tmxArray* tmxCreateCellArray(int ndims, const int* dims, const char* name) {
    _tmxArray* a = tmxAllocate();
    if (!a) return nullptr;
    a->classID = tmxCELL_CLASS;
    a->ndims = ndims;
    a->dims = copyInts(dims, ndims);
    a->name = copyText(name);
    a->nbytes = 1;
    const int n = ndims > 0 ? product(ndims, dims) : 1;
    a->nelem = n;
    allocateChildren(a, n);
    return a;
}

_tmxArray* tmxCreateCellMatrix(int m, int n, const char* name) {
    const int dims[2] = {m, n};
    return tmxCreateCellArray(2, dims, name);
}

// Stores a 1 x length row of 16-bit units, one per byte, without the terminator. Null or empty
// text gives a 1 x 0 array with no buffer.
_tmxArray* tmxCreateString(const char* s, const char* name) {
    const int len = s ? tmxStringLength(s) : 0;
    _tmxArray* a = tmxCreateNumericMatrix(1, len, tmxCHAR_CLASS, tmiUINT16, false, name);
    if (a && a->pr) {
        auto* out = static_cast<uint16_t*>(a->pr);
        // Going through unsigned char keeps bytes above 127 from being sign-extended: 0xE9 becomes
        // 0x00E9, not 0xFFE9.
        for (int i = 0; i < len; ++i) out[i] = static_cast<unsigned char>(s[i]);
    }
    return a;
}

_tmxArray* tmxCreateString(const char16_t* s, const char* name) {
    const int len = tmxStringLength(s);
    _tmxArray* a = tmxCreateNumericMatrix(1, len, tmxCHAR_CLASS, tmiUINT16, false, name);
    // The length counts 16-bit units, so a surrogate pair takes two. A null text has length 0 and
    // thus no buffer, which skips the copy.
    if (a && a->pr) std::memcpy(a->pr, s, sizeof(char16_t) * static_cast<size_t>(len));
    return a;
}

// Copies the record's own buffers but shares its children. Storing another child in the copy
// leaves the source alone, while changing a shared child's data shows in both.
_tmxArray* tmxDuplicateArray(const _tmxArray* src) {
    if (!src) return nullptr;
    _tmxArray* a = tmxAllocate();
    if (!a) return nullptr;
    a->ndims = src->ndims;
    a->dims = copyInts(src->dims, src->ndims);
    a->classID = src->classID;
    a->dataType = src->dataType;
    a->nbytes = src->nbytes;
    a->isComplex = src->isComplex;
    a->nelem = src->nelem;
    a->name = copyText(src->name);
    // Struct, cell and sparse wrapper records carry nbytes 1 without a buffer; copyBytes returns
    // null for them because the source pointer is null.
    a->pr = copyBytes(src->pr, src->nbytes);
    if (src->isComplex) a->pi = copyBytes(src->pi, src->nbytes);
    allocateChildren(a, src->nchildren);
    for (int i = 0; i < src->nchildren; ++i) {
        a->children[i] = src->children ? src->children[i] : nullptr;
        // The copy is a second holder of each child, so both parents can be released independently
        // and in either order.
        tmxIncrease(a->children[i]);
    }
    if (src->nzmax > 0 && src->ir && src->jc) {
        a->nzmax = src->nzmax;
        a->ir = copyInts(src->ir, src->nzmax);
        // dims[1] is the column count, and the offsets have one entry more than that.
        a->jc = copyInts(src->jc, src->dims[1] + 1);
    }
    if (src->nfields > 0 && src->fieldNames) {
        a->nfields = src->nfields;
        a->fieldNames = static_cast<char**>(std::calloc(static_cast<size_t>(src->nfields), sizeof(char*)));
        for (int f = 0; f < src->nfields; ++f) a->fieldNames[f] = copyText(src->fieldNames[f]);
    }
    return a;
}

// ----------------------------------------------------------------------------- fields and cells

int tmxSetField(_tmxArray* a, int index, const char* field, _tmxArray* value, bool move) {
    GNSS_ASSERT(tmxIsStruct(a), "tmxIsStruct(array)");
    // The whole element must fit in the slots. With 3 fields and 6 slots, index 1 passes (6 > 6 is
    // false) and index 2 fails (9 > 6).
    if (a->nfields <= 0 || index < 0 || (index + 1) * a->nfields > a->nchildren) return -1;
    const int f = fieldNumber(a, field);
    // On a -1 return nothing has been stored or released, so even with move set the caller still
    // owns value.
    if (f < 0) return -1;
    return storeChild(a, index * a->nfields + f, value, move);
}

int tmxSetFieldByNumber(_tmxArray* a, int index, int field, _tmxArray* value, bool move) {
    GNSS_ASSERT(tmxIsStruct(a), "tmxIsStruct(array)");
    // The range check below applies to the combined slot number, so field is expected to lie below
    // nfields.
    const int slot = index * a->nfields + field;
    if (slot < 0 || slot >= a->nchildren) return -1;
    return storeChild(a, slot, value, move);
}

int tmxSetCell(_tmxArray* a, int index, _tmxArray* value, bool move) {
    GNSS_ASSERT(tmxIsCell(a), "tmxIsCell(array)");
    // The index is linear over all cells, whatever the dimensions.
    if (index < 0 || index >= a->nchildren) return -1;
    return storeChild(a, index, value, move);
}

_tmxArray* tmxGetField(_tmxArray* a, int index, const char* field) {
    GNSS_ASSERT(tmxIsStruct(a), "tmxIsStruct(array)");
    if (a->nfields <= 0 || index < 0 || (index + 1) * a->nfields > a->nchildren) return nullptr;
    const int f = fieldNumber(a, field);
    // A borrowed pointer: the count is not raised, so a caller that keeps it beyond the parent's
    // life must call tmxIncrease. An unset field gives null, the same as an unknown one.
    return f < 0 ? nullptr : a->children[index * a->nfields + f];
}

_tmxArray* tmxGetFieldByNumber(_tmxArray* a, int index, int field) {
    GNSS_ASSERT(tmxIsStruct(a), "tmxIsStruct(array)");
    const int slot = index * a->nfields + field;
    return slot < 0 || slot >= a->nchildren ? nullptr : a->children[slot];
}

_tmxArray* tmxSetCell(_tmxArray* a, int index) {
    GNSS_ASSERT(tmxIsStruct(a), "tmxIsStruct(array)");
    return index < 0 || index >= a->nchildren ? nullptr : a->children[index];
}

_tmxArray* tmxGetChild(_tmxArray* a, int index) {
    // A record without child slots answers null before the index is checked.
    if (!a->children) return nullptr;
    GNSS_ASSERT(index >= 0 && index < a->nchildren, "index<array->nchildren");
    return a->children[index];
}

// Gives the holder, where the values, dimensions and indices of a sparse array live. The wrapper
// keeps its ownership.
_tmxArray* tmxGetSparse(_tmxArray* a) {
    GNSS_ASSERT(tmxIsSparse(a), "tmxIsSparse(array)");
    GNSS_ASSERT(0 < a->nchildren, "index<array->nchildren");
    return a->children[0];
}

void tmxSetName(_tmxArray* a, const char* name) {
    if (!name) {
        std::free(a->name);
        a->name = nullptr;
        return;
    }
    const size_t n = std::strlen(name);
    // The current text's length is the only known measure of the buffer, so it is reused just for
    // a strictly shorter name: "pos" fits over "ephem", while a name of equal length is
    // reallocated.
    if (a->name && n < std::strlen(a->name)) {
        std::memcpy(a->name, name, n + 1);
        return;
    }
    std::free(a->name);
    a->name = copyText(name);
}

// ----------------------------------------------------------------------------- accessors

void* tmxGetPr(_tmxArray* a) {
    if (tmxIsNumeric(a) || tmxIsChar(a)) return a->pr;
    if (tmxIsSparse(a)) return holderOf(a) ? holderOf(a)->pr : nullptr;
    return nullptr;
}

void* tmxGetPi(_tmxArray* a) {
    if (tmxIsNumeric(a)) return a->pi;
    if (tmxIsSparse(a)) return holderOf(a) ? holderOf(a)->pi : nullptr;
    return nullptr;
}

int tmxGetNumberOfElements(_tmxArray* a) {
    // Kinds other than numeric and sparse give 0, even though their records have a nelem of their
    // own.
    if (tmxIsNumeric(a)) return a->nelem;
    if (tmxIsSparse(a)) return holderOf(a) ? holderOf(a)->nelem : 0;
    return 0;
}

int tmxGetNumberOfDimensions(_tmxArray* a) {
    if (tmxIsNumeric(a)) return a->ndims;
    if (tmxIsSparse(a)) return holderOf(a) ? holderOf(a)->ndims : 0;
    return 0;
}

const int* tmxGetDimensions(_tmxArray* a) {
    if (tmxIsNumeric(a)) return a->dims;
    if (tmxIsSparse(a)) return holderOf(a) ? holderOf(a)->dims : nullptr;
    return nullptr;
}

// M and N of numeric, character, sparse and struct arrays; a scalar (no dimensions) is 1 x 1.
int tmxGetM(_tmxArray* a) {
    if (tmxIsCell(a) || a->classID < tmxSTRUCT_CLASS || a->classID == tmxOBJECT_CLASS) return 0;
    const _tmxArray* h = holderOf(a);
    if (!h) return 0;
    // A one-dimensional array counts as a row: dimensions {5} read as 1 x 5.
    return h->ndims > 1 ? h->dims[0] : 1;
}

int tmxGetN(_tmxArray* a) {
    if (tmxIsCell(a) || a->classID < tmxSTRUCT_CLASS || a->classID == tmxOBJECT_CLASS) return 0;
    const _tmxArray* h = holderOf(a);
    if (!h) return 0;
    // Further dimensions are not folded in: a 2 x 3 x 4 array gives 3.
    if (h->ndims > 1) return h->dims[1];
    return h->ndims == 1 ? h->dims[0] : 1;
}

void* tmxGetChars(_tmxArray* a) { return a->pr; }
int tmxGetClassID(const _tmxArray* a) { return a->classID; }
int tmxGetDataType(const _tmxArray* a) { return a->dataType; }
// Depends on the enum's order: the numeric classes are those numbered above tmxSPARSE_CLASS, so a
// class added there would count as numeric.
bool tmxIsNumeric(const _tmxArray* a) { return a && a->classID > tmxSPARSE_CLASS; }
bool tmxIsDouble(const _tmxArray* a) { return a && a->classID == tmxDOUBLE_CLASS; }
bool tmxIsSingle(const _tmxArray* a) { return a && a->classID == tmxSINGLE_CLASS; }
bool tmxIsChar(const _tmxArray* a) { return a && a->classID == tmxCHAR_CLASS; }
bool tmxIsSparse(const _tmxArray* a) { return a && a->classID == tmxSPARSE_CLASS; }
bool tmxIsStruct(const _tmxArray* a) { return a && a->classID == tmxSTRUCT_CLASS; }
bool tmxIsCell(const _tmxArray* a) { return a && a->classID == tmxCELL_CLASS; }
bool tmxIsComplex(const _tmxArray* a) { return a && a->isComplex; }
bool tmxIsLogical(const _tmxArray*) { return false; }

int* tmxGetIr(_tmxArray* a) { return tmxGetSparse(a)->ir; }
int* tmxGetJc(_tmxArray* a) { return tmxGetSparse(a)->jc; }

// Counted at the stored data type, which may differ from the class (int32 data under the double class).
int tmxGetNzmax(_tmxArray* a) {
    // A sparse array reports its stored capacity, while a numeric one is scanned on each call.
    if (tmxIsSparse(a)) return holderOf(a) ? holderOf(a)->nzmax : 0;
    if (!tmxIsNumeric(a) || a->nelem <= 0) return 0;
    const int re = countNonZero(a->pr, a->dataType, a->nelem);
    if (!a->isComplex) return re;
    const int im = countNonZero(a->pi, a->dataType, a->nelem);
    return re > im ? re : im;
}

int tmxStringLength(const char* s) { return s ? static_cast<int>(std::strlen(s)) : 0; }

int tmxStringLength(const char16_t* s) {
    if (!s) return 0;
    int n = 0;
    while (s[n] != 0) ++n;
    return n;
}

// The result comes from new[], unlike the malloc'ed buffers of the records, so the caller frees it
// with delete[]. Only the low 8 bits of each unit survive: 0x0142 becomes 0x42.
char* tmxArray2String(_tmxArray* a) {
    GNSS_ASSERT(tmxIsChar(a), "tmxIsChar(array)");
    char* s = new char[static_cast<size_t>(a->nelem) + 1];
    const auto* in = static_cast<const uint16_t*>(a->pr);
    for (int i = 0; i < a->nelem; ++i) s[i] = static_cast<char>(in[i] & 0xFF);
    s[a->nelem] = 0;
    return s;
}

char16_t* tmxArray2String16(_tmxArray* a) {
    GNSS_ASSERT(tmxIsChar(a), "tmxIsChar(array)");
    char16_t* s = new char16_t[static_cast<size_t>(a->nelem) + 1];
    // An empty text has no buffer to copy from; the result is then just the terminator.
    if (a->nelem > 0) std::memcpy(s, a->pr, sizeof(char16_t) * static_cast<size_t>(a->nelem));
    s[a->nelem] = 0;
    return s;
}

namespace {

// Tests one element with the same counting helpers as tmxGetNzmax, so that the choice of entries
// and the size reserved for them rest on one criterion. A change to one must go into the other.
bool keepValue(const void* data, int type, int i) {
    switch (type) {
        case tmiDOUBLE:
            return noneZeros(static_cast<const double*>(data) + i, 1) == 1;
        case tmiSINGLE:
            return noneZeros(static_cast<const float*>(data) + i, 1) == 1;
        default:
            return countNonZero(static_cast<const char*>(data) + i * tmxElementSize(type), type, 1) == 1;
    }
}

}  // namespace

// Builds a compressed-column copy and leaves the source untouched; the caller owns the result. For
// a 2 x 3 matrix with columns (5, 0), (0, 0) and (0, 7), the values are {5, 7}, ir is {0, 1} and
// jc is {0, 1, 1, 2}. Input that is not numeric, including an already sparse array, gives null.
_tmxArray* tmxSparse(_tmxArray* a) {
    if (!tmxIsNumeric(a)) return nullptr;
    const int m = tmxGetM(a), n = tmxGetN(a);
    const int size = tmxElementSize(a->dataType);
    const int nzmax = tmxGetNzmax(a);
    _tmxArray* s = tmxCreateSparse(m, n, nzmax, static_cast<tmxClass>(a->classID),
                                   static_cast<tmiDataType>(a->dataType), a->isComplex, a->name);
    if (!s) return nullptr;
    _tmxArray* h = s->children[0];
    int k = 0;
    for (int c = 0; c < n; ++c) {
        // Written before the column is scanned, so an empty column ends up with the same offset as
        // the next one.
        h->jc[c] = k;
        for (int r = 0; r < m; ++r) {
            // Values lie column by column: in a matrix of 2 rows, row 1 of column 2 is element 5.
            const int i = c * m + r;
            const bool keep = (a->pr && keepValue(a->pr, a->dataType, i)) ||
                              (a->isComplex && a->pi && keepValue(a->pi, a->dataType, i));
            if (!keep || k >= nzmax) continue;
            h->ir[k] = r;
            std::memcpy(static_cast<char*>(h->pr) + k * size, static_cast<const char*>(a->pr) + i * size,
                        static_cast<size_t>(size));
            if (a->isComplex) {
                std::memcpy(static_cast<char*>(h->pi) + k * size, static_cast<const char*>(a->pi) + i * size,
                            static_cast<size_t>(size));
            }
            ++k;
        }
    }
    // Closes the last column and holds the total number of entries stored.
    h->jc[n] = k;
    return s;
}
