// Loading of prepared MAT files into the engine's records: per-epoch SSR values, receiver epochs,
// GPS-data tables, antenna calibrations, pivot-PRN tables and plain numeric tables. A matrix is
// stored column-major; the loaders deliver rows. Arrays whose shape does not fit the destination
// are refused with a message on standard output and leave the destination unchanged.
#pragma once

#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/blobs.h"
#include "gnss/antex.h"
#include "numeric/assertion.h"
#include "numeric/ndarray.h"
#include "results/tmx.h"

// True when values stored as U sit in an array of the given stored data type (int32 and uint32
// share the int path).
template <typename U>
bool storedAs(int dataType) {
    if constexpr (std::is_same_v<U, int>) return dataType == tmiINT32 || dataType == tmiUINT32;
    return dataType != 0 && dataType == tmxGuessDataType<U>();
}

// Values of a matrix stored as U copied into T: row -1 the whole M x N matrix row-major, row r
// (0..M-1) that row's N values, any other row nothing. A floating value read into an integer
// becomes 0 when NaN, else is truncated toward zero (beyond the integer's range: its limit). Nothing is
// copied from an array that does not store U.
template <typename T, typename U>
void readField(_tmxArray* a, T* out, int row) {
    GNSS_ASSERT(a, "field");
    if (!storedAs<U>(tmxGetDataType(a)) || !tmxGetPr(a)) return;
    const int m = tmxGetM(a);
    const int n = tmxGetN(a);
    const U* data = static_cast<const U*>(tmxGetPr(a));
    const auto convert = [](U v) -> T {
        if constexpr (std::is_integral_v<T> && std::is_floating_point_v<U>) {
            // Values beyond the integer's range keep to its limits.
            if (std::isnan(v)) return T(0);
            if (v >= static_cast<U>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
            if (v <= static_cast<U>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
            return static_cast<T>(std::trunc(v));
        } else {
            return static_cast<T>(v);
        }
    };
    if (row == -1) {
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < n; ++j) out[i * n + j] = convert(data[j * m + i]);
    } else if (row >= 0 && row < m) {
        for (int j = 0; j < n; ++j) out[j] = convert(data[j * m + row]);
    }
}

// Releases every array of the vector; the vector keeps its (now dangling) entries.
void destoryArrayVector(std::vector<_tmxArray*>& v);

// One epoch row of the SSR variables (<quantity>_SolKFSave when kf, else <quantity>_SolLSQSave, and
// IODESave) into the blob; the second form also reads that row of SSRTimeSave into time.
void readSSREpoch(std::vector<_tmxArray*>& arrays, int row, pnt::_ssr_blob* blob, bool kf);
void readSSREpoch(std::vector<_tmxArray*>& arrays, int row, pnt::_ssr_blob* blob, double* time, bool kf);
// One row of a pivot-PRN matrix (at most 32 columns).
void readPivotPRNEpoch(_tmxArray* a, int row, int* prn);
// One epoch of the GPS-data struct: time 3 values (satellite count, week, seconds of week), the
// others 32 each; carrier phases converted from cycles to metres.
void readGPSEpoch(_tmxArray* gps, int row, double* time, int* prn, double* c1, double* p2, double* cpl1,
                  double* cpl2);
void readGPSEpoch(_tmxArray* gps, int row, pnt::_gps_blob* blob);

// The first array of the file (the caller releases it), or null.
_tmxArray* loadGPSData(const std::string& path);
_tmxArray* loadPivotPRN(const std::string& path);
// Every epoch of the GPS-data struct, each field whole and row-major (outputs sized M x N of their
// field); false when the file cannot be opened or holds no struct first.
bool loadGPSData(const std::string& path, double* time, int* prn, double* c1, double* p2, double* cpl1,
                 double* cpl2);
// The antenna struct (apc1, apc2: 3 values; apv1, apv2: 73 x 19) into apcv; false when the file
// cannot be opened or holds no struct first.
bool loadAPCV(const std::string& path, apcv_t& apcv);
// Every array of the file; release them with destoryArrayVector.
std::vector<_tmxArray*> loadSSRData(const std::string& path);
// The first array of the file as an M x N table of doubles; empty when the file cannot be opened.
ndarray<double> loadDCB(const std::string& path);
ndarray<double> loadEphemeris(const std::string& path);
