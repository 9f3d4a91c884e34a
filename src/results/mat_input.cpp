// The MAT input loaders: files opened with MATFile for reading, fields found by name and copied
// row by row out of their column-major storage, every shape checked against its destination.
#include "results/mat_input.h"

#include <cstring>
#include <iostream>

#include "gnss/satellite_states.h"
#include "results/mat_file.h"

namespace {

// Turns the arrays parsed from MAT files into plain buffers and engine records. The load functions
// open a file and either hand back the parsed arrays, for the caller to keep and release, or copy
// the contents out and release the array before returning. The epoch readers take such a kept
// array and a row index, so one parse can serve many epochs. Copies go through readAny, which
// picks the stored type, and readField, which converts the values; readChecked and readNarrowed
// add a limit on how many values reach the destination. A missing field is passed over and the
// remaining ones are still read.
void say(const std::string& text) { std::cout << text << std::flush; }

// readField for whatever numeric type the array stores; false for an array without numeric data.
template <typename T>
bool readAny(_tmxArray* a, T* out, int row) {
    // The type named in a case must be one that storedAs accepts for that code: with a mismatch
    // readField copies nothing, yet this function would still return true.
    switch (tmxGetDataType(a)) {
        case tmiINT8:
            readField<T, signed char>(a, out, row);
            return true;
        case tmiUINT8:
            readField<T, unsigned char>(a, out, row);
            return true;
        case tmiINT16:
            readField<T, short>(a, out, row);
            return true;
        case tmiUINT16:
            readField<T, unsigned short>(a, out, row);
            return true;
        case tmiINT32:
            readField<T, int>(a, out, row);
            return true;
        case tmiUINT32:
            readField<T, unsigned int>(a, out, row);
            return true;
        case tmiSINGLE:
            readField<T, float>(a, out, row);
            return true;
        case tmiDOUBLE:
            readField<T, double>(a, out, row);
            return true;
        case tmiINT64:
            readField<T, long long>(a, out, row);
            return true;
        case tmiUINT64:
            readField<T, unsigned long long>(a, out, row);
            return true;
        default:
            return false;
    }
}

// Values the read of a row (or of the whole matrix for row -1) writes; 0 for a row outside.
long long valuesOfRead(_tmxArray* a, int row) {
    // Held as long long so that the product cannot overflow int: 70000 x 70000 gives 4900000000.
    const long long m = tmxGetM(a), n = tmxGetN(a);
    if (row == -1) return m * n;
    return row >= 0 && row < m ? n : 0;
}

// Doubles as the null test for what findArray and field return, so their results can be passed
// straight in.
bool isMatrix(_tmxArray* a) { return a && (tmxIsNumeric(a) || tmxIsChar(a)) && tmxGetPr(a); }

// Reads the row into out when the array is a numeric matrix whose read fits capacity values;
// otherwise reports the variable and reads nothing. True when values were written.
template <typename T>
bool readChecked(_tmxArray* a, const char* name, T* out, int row, long long capacity) {
    if (!isMatrix(a) || valuesOfRead(a, row) > capacity) {
        say(std::string(name) + " does not fit: refused\n");
        return false;
    }
    // An empty matrix or a row outside it counts 0 values, which passes the capacity test without
    // a message and ends here as false. readAny alone would return true in that case although
    // nothing was written.
    return valuesOfRead(a, row) > 0 && readAny(a, out, row);
}

// Null entries and arrays without a name are skipped, and the first match wins. The pointer still
// belongs to the vector.
_tmxArray* findArray(std::vector<_tmxArray*>& arrays, const std::string& name) {
    for (_tmxArray* a : arrays) {
        if (a && a->name && name == a->name) return a;
    }
    return nullptr;
}

// Looks at element 0 of the struct only. The result stays part of the struct: the callers release
// the struct, not the field.
_tmxArray* field(_tmxArray* s, const char* name) {
    return tmxIsStruct(s) ? tmxGetField(s, 0, name) : nullptr;
}

// The file's first array; null after "mat file open error: " when it cannot be opened.
_tmxArray* firstArray(const std::string& path) {
    MATFile file(path, std::ios::in);
    if (!file.good()) {
        say("mat file open error: " + path + "\n");
        return nullptr;
    }
    // The kind of array is not checked here; readGPSEpoch and readPivotPRNEpoch do that when they
    // use it.
    return file.parseArray();
}

// True means failure, already reported, so a caller only has to return its own empty result.
bool openFails(MATFile& file, const std::string& path) {
    if (file.good()) return false;
    say("mat file open error: " + path + "\n");
    return true;
}

// A variable of one value per epoch (or up to limit values) into a scratch row, of which the first
// keep values land in out; wider rows print "ssr_blob <what> buffer too small:  <keep><<N>".
void readNarrowed(_tmxArray* a, int row, double* out, int keep, const char* what) {
    if (!isMatrix(a)) return;
    const long long count = valuesOfRead(a, row);
    if (count <= 0) return;
    // readField writes the full row whatever the destination holds, so the row goes into a buffer
    // of its own size first.
    std::vector<double> scratch(static_cast<size_t>(count));
    if (!readAny(a, scratch.data(), row)) return;
    const int n = tmxGetN(a);
    if (n > keep) {
        say(std::string("ssr_blob ") + what + " buffer too small:  " + std::to_string(keep) + "<" +
            std::to_string(n) + "\n");
    }
    // With keep 32, a row of 40 values delivers its first 32 and a row of 10 delivers 10, leaving
    // the other 22 slots of out as they were. For row -1 count covers the whole matrix, but still
    // no more than one row's worth is copied.
    const long long copy = std::min<long long>(count, n <= keep ? n : keep);
    for (long long j = 0; j < copy; ++j) out[j] = scratch[static_cast<size_t>(j)];
}

}  // namespace

void destoryArrayVector(std::vector<_tmxArray*>& v) {
    for (_tmxArray* a : v) tmxRelease(a);
}

void readSSREpoch(std::vector<_tmxArray*>& arrays, int row, pnt::_ssr_blob* blob, bool kf) {
    // With kf set, the radial values are looked up as "radial_SolKFSave". A variable that is
    // absent leaves its part of the blob as it was, so a reused blob keeps the previous epoch's
    // values there.
    const std::string suffix = kf ? "_SolKFSave" : "_SolLSQSave";
    const struct {
        const char* quantity;
        double* destination;
    } perSatellite[] = {{"radial", blob->radial},      {"along", blob->along},
                        {"cross", blob->cross},        {"satclk", blob->satclk},
                        {"satphaseL1", blob->phaseL1}, {"satphaseL2", blob->phaseL2}};
    for (const auto& v : perSatellite) {
        const std::string name = v.quantity + suffix;
        if (_tmxArray* a = findArray(arrays, name)) readChecked(a, name.c_str(), v.destination, row, MAXGPS);
    }
    // Unlike the satellite rows above, which are refused when wider than MAXGPS, these two are cut
    // to size: a 32-column trop variable yields its first value and a message.
    readNarrowed(findArray(arrays, "trop" + suffix), row, &blob->trop, 1, "trop");
    readNarrowed(findArray(arrays, "Iono" + suffix), row, blob->iono, MAXGPS, "iono");
    // Stored without a suffix, so both values of kf read the same IODESave.
    if (_tmxArray* a = findArray(arrays, "IODESave")) readChecked(a, "IODESave", blob->iode, row, MAXGPS);
}

void readSSREpoch(std::vector<_tmxArray*>& arrays, int row, pnt::_ssr_blob* blob, double* time, bool kf) {
    readSSREpoch(arrays, row, blob, kf);
    _tmxArray* a = findArray(arrays, "SSRTimeSave");
    // A missing SSRTimeSave arrives here as null and fails isMatrix, leaving time unchanged.
    if (isMatrix(a)) readAny(a, time, row);
}

void readPivotPRNEpoch(_tmxArray* a, int row, int* prn) {
    GNSS_ASSERT(a, "array");
    // The limit counts values rather than columns, so row -1 passes only if the entire matrix
    // holds no more than MAXGPS values.
    readChecked(a, "pivot PRN", prn, row, MAXGPS);
}

void readGPSEpoch(_tmxArray* gps, int row, double* time, int* prn, double* c1, double* p2, double* cpl1,
                  double* cpl2) {
    GNSS_ASSERT(gps, "array");
    if (!tmxIsStruct(gps)) {
        say("GPS data is not a struct: refused\n");
        return;
    }
    if (_tmxArray* a = field(gps, "PRangeC1")) readChecked(a, "PRangeC1", c1, row, MAXGPS);
    if (_tmxArray* a = field(gps, "PRangeP2")) readChecked(a, "PRangeP2", p2, row, MAXGPS);
    // Carrier phases are turned into metres only when they were read.
    if (_tmxArray* a = field(gps, "CPL1"); a && readChecked(a, "CPL1", cpl1, row, MAXGPS)) {
        for (int i = 0; i < MAXGPS; ++i) cpl1[i] = cycle2meterL1(cpl1[i]);
    }
    if (_tmxArray* a = field(gps, "CPL2"); a && readChecked(a, "CPL2", cpl2, row, MAXGPS)) {
        for (int i = 0; i < MAXGPS; ++i) cpl2[i] = cycle2meterL2(cpl2[i]);
    }
    if (_tmxArray* a = field(gps, "PRN_SV")) readChecked(a, "PRN_SV", prn, row, MAXGPS);
    if (_tmxArray* a = field(gps, "GPSTime")) readChecked(a, "GPSTime", time, row, 3);
}

void readGPSEpoch(_tmxArray* gps, int row, pnt::_gps_blob* blob) {
    // Seeded from the blob so that a missing or refused GPSTime leaves week and tow as they were.
    double time[3] = {static_cast<double>(blob->nsv), blob->week, blob->tow};
    readGPSEpoch(gps, row, time, blob->PRN_SV, blob->PRangeC1, blob->PRangeP2, blob->CPL1, blob->CPL2);
    blob->week = time[1];
    blob->tow = time[2];
    blob->nsv = std::fabs(time[0]) < 2e9 ? static_cast<int>(time[0]) : 0;  // NaN and absurd counts: 0
}

_tmxArray* loadGPSData(const std::string& path) { return firstArray(path); }

_tmxArray* loadPivotPRN(const std::string& path) { return loadGPSData(path); }

bool loadGPSData(const std::string& path, double* time, int* prn, double* c1, double* p2, double* cpl1,
                 double* cpl2) {
    MATFile file(path, std::ios::in);
    if (openFails(file, path)) return false;
    _tmxArray* gps = file.parseArray();
    if (!tmxIsStruct(gps)) {
        say("GPS data is not a struct: refused\n");
        tmxRelease(gps);
        return false;
    }
    const struct {
        const char* name;
        double* out;
    } doubles[] = {{"PRangeC1", c1}, {"PRangeP2", p2}, {"CPL1", cpl1}, {"CPL2", cpl2}, {"GPSTime", time}};
    for (const auto& f : doubles) {
        if (_tmxArray* a = field(gps, f.name); isMatrix(a)) readAny(a, f.out, -1);
    }
    // Kept out of the table above because its destination is int: values stored as floating point
    // are truncated by readField.
    if (_tmxArray* a = field(gps, "PRN_SV"); isMatrix(a)) readAny(a, prn, -1);
    // The field pointers lead into gps, so it can be released only after the last copy.
    tmxRelease(gps);
    return true;
}

bool loadAPCV(const std::string& path, apcv_t& apcv) {
    MATFile file(path, std::ios::in);
    if (openFails(file, path)) return false;
    _tmxArray* s = file.parseArray();
    if (!tmxIsStruct(s)) {
        say("antenna data is not a struct: refused\n");
        tmxRelease(s);
        return false;
    }
    const struct {
        const char* name;
        double* out;
        int m, n;  // required shape; 0 rows: any shape of m x n values
    } fields[] = {{"apc1", apcv.apc1, 0, 3},
                  {"apc2", apcv.apc2, 0, 3},
                  {"apv1", &apcv.apv1[0][0], kApcvAzimuths, kApcvZeniths},
                  {"apv2", &apcv.apv2[0][0], kApcvAzimuths, kApcvZeniths}};
    for (const auto& f : fields) {
        _tmxArray* a = field(s, f.name);
        if (!a) {
            say(std::string(f.name) + " not found\n");
            continue;
        }
        // The 0-row form accepts 3 x 1 as well as 1 x 3, since both come out in the same order;
        // the grids must match in both dimensions.
        const bool shaped = isMatrix(a) && (f.m == 0 ? static_cast<long long>(tmxGetM(a)) * tmxGetN(a) == f.n
                                                     : tmxGetM(a) == f.m && tmxGetN(a) == f.n);
        if (!shaped) {
            say(std::string(f.name) + " does not fit: refused\n");
            continue;
        }
        // The row-major copy lines up with the C array: with 19 zeniths, element (2, 5) lands at 2
        // * 19 + 5 = 43, which is apv1[2][5].
        readAny(a, f.out, -1);
    }
    tmxRelease(s);
    // True tells that the struct was found, not that its four fields were: those missing or
    // refused keep their former values in apcv.
    return true;
}

std::vector<_tmxArray*> loadSSRData(const std::string& path) {
    MATFile file(path, std::ios::in);
    if (openFails(file, path)) return {};
    return file.load();
}

ndarray<double> loadDCB(const std::string& path) {
    MATFile file(path, std::ios::in);
    if (openFails(file, path)) return {};
    _tmxArray* a = file.parseArray();
    ndarray<double> table;
    if (isMatrix(a)) {
        table = ndarray<double>(tmxGetM(a), tmxGetN(a));
        // A matrix without elements gives a table of size 0 and skips the copy.
        if (table.size() > 0) readAny(a, table.m_array, -1);
    } else if (a) {
        say("table is not a numeric matrix: refused\n");
    }
    tmxRelease(a);
    return table;
}

ndarray<double> loadEphemeris(const std::string& path) { return loadDCB(path); }
