// Savers of the MAT result files. Each variable is filled in one pass into a buffer of k rows by n
// records (row-major), which read column-major is the n x k matrix handed to the array model.
#include "results/mat_results.h"

#include <cmath>
#include <functional>
#include <iostream>
#include <sstream>

#include "numeric/assertion.h"
#include "results/mat_file.h"
#include "results/result_lines.h"
#include "results/tmx.h"

namespace {

// A k x n build buffer: element (c, j) is column c of record j.
struct Buffer {
    Buffer(int k, int n) : k(k), n(n), v(static_cast<size_t>(k) * static_cast<size_t>(n), 0.0) {}
    // Record j is the fast index. With k = 3 and n = 4, column 1 of record 2 sits at 1 * 4 + 2 =
    // 6, which is also where a column-major 4 x 3 matrix keeps row 2, column 1.
    double& at(int c, int j) {
        return v[static_cast<size_t>(c) * static_cast<size_t>(n) + static_cast<size_t>(j)];
    }
    int k, n;
    std::vector<double> v;
};

// The dimensions are passed swapped, n as rows and k as columns, so the buffer needs no
// transposing. Passing k first would scramble the values instead of turning the matrix.
void writeMatrix(MATFile& file, const Buffer& b, const char* name) {
    _tmxArray* m = tmxCreateNumericMatrix<double>(b.v.data(), b.n, b.k, tmxDOUBLE_CLASS, name);
    file.writeNumericArray(m, false);
    tmxRelease(m);
}

// The source is an int but the class given is double, the same as for the other variables, as a 1
// x 1 matrix.
void writeInt(MATFile& file, int value, const char* name) {
    _tmxArray* m = tmxCreateNumericMatrix<int>(&value, 1, 1, tmxDOUBLE_CLASS, name);
    file.writeNumericArray(m, false);
    tmxRelease(m);
}

// True when a side list holds an entry per record; otherwise the message.
bool covers(const char* saver, const char* list, size_t size, size_t n) {
    // A longer list is accepted; the savers read its first n entries and ignore the rest.
    if (size >= n) return true;
    std::ostringstream msg;
    msg << saver << ":: " << list << " list shorter than the records: " << size << " < " << n
        << ", no file written\n";
    std::cerr << msg.str();
    return false;
}

void sizeMessage(const char* text) {
    std::ostringstream msg;
    msg << text << '\n';
    std::cout << msg.str() << std::flush;
}

// The eight per-satellite quantities of the SSR files, in file order.
constexpr const char* kSsrNames[8] = {"radial",  "along",   "cross", "satclk",
                                      "phaseL1", "phaseL2", "iono",  "iode"};

// The index must follow the order of kSsrNames, because the writers pair the two by number. Index
// 7, iode, is served by the default branch, as would be a number outside 0 to 7.
const double* ssrQuantity(const pnt::_ssr_blob& b, int q) {
    switch (q) {
        case 0:
            return b.radial;
        case 1:
            return b.along;
        case 2:
            return b.cross;
        case 3:
            return b.satclk;
        case 4:
            return b.phaseL1;
        case 5:
            return b.phaseL2;
        case 6:
            return b.iono;
        default:
            return b.iode;
    }
}

// The SSR file over records converted one by one.
void writeSsrFile(const std::string& path, const std::vector<_trive_data>& records,
                  const std::vector<unsigned>& epochs,
                  const std::function<void(const _trive_data&, pnt::_ssr_blob&)>& convertOne) {
    // The callers have made sure that records is not empty and that epochs has an entry for each
    // record, so the indexing below needs no test.
    const int n = static_cast<int>(records.size());
    MATFile file(path, std::ios::out);
    Buffer epoch(1, n), trop(1, n);
    std::vector<Buffer> sats(8, Buffer(MAXGPS, n));
    // One blob serves the whole loop, so a value that convertOne leaves unset carries over from
    // the record before.
    pnt::_ssr_blob blob;
    for (int j = 0; j < n; ++j) {
        epoch.at(0, j) = epochs[static_cast<size_t>(j)];
        convertOne(records[static_cast<size_t>(j)], blob);
        for (int q = 0; q < 8; ++q) {
            const double* v = ssrQuantity(blob, q);
            // Turns a record's satellite row into one element in each of the MAXGPS columns:
            // satellite p of record j goes to (p, j).
            for (int p = 0; p < MAXGPS; ++p) sats[static_cast<size_t>(q)].at(p, j) = v[p];
        }
        trop.at(0, j) = blob.trop;
    }
    writeMatrix(file, epoch, "epoch");
    // Stops at 7 because trop, which has one value per record and is not in kSsrNames, is written
    // between iono and iode.
    for (int q = 0; q < 7; ++q) writeMatrix(file, sats[static_cast<size_t>(q)], kSsrNames[q]);
    writeMatrix(file, trop, "trop");
    writeMatrix(file, sats[7], "iode");
}

// The per-satellite quantities of evaluated records: the first count of the eight, n x 32 each.
void writeBlobQuantities(MATFile& file, const std::vector<pnt::_ssr_blob>& blobs, int n, int count) {
    // Fills and writes one buffer at a time, rather than holding all quantities as writeSsrFile
    // does, since the blobs already exist and can be walked again. blobs must have at least n
    // entries. A count of 7 leaves out iode, the last name; trop is not covered by this function.
    for (int q = 0; q < count; ++q) {
        Buffer b(MAXGPS, n);
        for (int j = 0; j < n; ++j) {
            const double* v = ssrQuantity(blobs[static_cast<size_t>(j)], q);
            for (int p = 0; p < MAXGPS; ++p) b.at(p, j) = v[p];
        }
        writeMatrix(file, b, kSsrNames[q]);
    }
}

void writeGpsFile(MATFile& file, int n, const std::function<void(int, pnt::_gps_blob&)>& blobOf) {
    Buffer time(3, n);
    // Indexes 0 to 4 stand for names[1] to names[5] below, so a change of order has to be made in
    // both places.
    std::vector<Buffer> fields(5, Buffer(MAXGPS, n));
    pnt::_gps_blob blob;
    for (int j = 0; j < n; ++j) {
        // blobOf fills the same blob for each j; the values are copied into the buffers before the
        // next call replaces them.
        blobOf(j, blob);
        time.at(0, j) = blob.nsv;
        time.at(1, j) = blob.week;
        time.at(2, j) = blob.tow;
        for (int s = 0; s < MAXGPS; ++s) {
            // Slots from nsv on are marked kAbsent whatever the blob holds there. With nsv = 9,
            // slots 0 to 8 keep their PRN and 9 to 31 are marked. The four measurement fields are
            // copied in full, so a reader tells used slots by this field.
            fields[0].at(s, j) = s < blob.nsv ? blob.PRN_SV[s] : kAbsent;
            fields[1].at(s, j) = blob.PRangeC1[s];
            fields[2].at(s, j) = blob.PRangeP2[s];
            fields[3].at(s, j) = blob.CPL1[s];
            fields[4].at(s, j) = blob.CPL2[s];
        }
    }
    const char* names[6] = {"GPSTime", "PRN_SV", "PRangeC1", "PRangeP2", "CPL1", "CPL2"};
    const int dims[1] = {1};
    // A struct array with a single element, whose fields hold the matrices of all epochs;
    // readGPSEpoch picks its rows out of the same layout.
    _tmxArray* s = tmxCreateStructArray(1, dims, 6, names, "gpsorva");
    for (int f = 0; f < 6; ++f) {
        // Field 0 is the n x 3 time matrix, and the others are shifted by one: f = 3 takes
        // fields[2], which is PRangeP2.
        const Buffer& b = f == 0 ? time : fields[static_cast<size_t>(f - 1)];
        // Created without a name of its own, as the struct's field list supplies it.
        _tmxArray* m = tmxCreateNumericMatrix<double>(b.v.data(), b.n, b.k, tmxDOUBLE_CLASS, nullptr);
        // The matrix is handed over through tmxMove and not released here; the single release of s
        // below closes the function.
        tmxSetFieldByNumber(s, 0, f, tmxMove(m), false);
    }
    file.writeStructArray(s, false);
    tmxRelease(s);
}

// Position file with the lists that are given (null: not written).
void writePositionFile(const char* saver, const std::string& path,
                       const std::vector<ndarray<double>>& positions, const std::vector<unsigned>& epochs,
                       const std::vector<unsigned>* ssrEpochs, const std::vector<unsigned>* ephSizes,
                       const std::vector<unsigned>& qualities) {
    const size_t n = positions.size();
    // Returns before the file is opened, so an empty position list leaves an existing file at path
    // alone.
    if (n == 0) return;
    // All lists are checked before the file is opened. The chain stops at the first short list, so
    // one message appears even if several are too short. The null tests come first, which keeps
    // absent lists from being dereferenced.
    if (!covers(saver, "epoch", epochs.size(), n) ||
        (ssrEpochs && !covers(saver, "ssrEpoch", ssrEpochs->size(), n)) ||
        (ephSizes && !covers(saver, "ephSize", ephSizes->size(), n)) ||
        !covers(saver, "quality", qualities.size(), n)) {
        return;
    }
    const int nn = static_cast<int>(n);
    MATFile file(path, std::ios::out);
    // Writes the first nn entries of a list as an nn x 1 variable, converting unsigned to double.
    auto column = [&](const std::vector<unsigned>& list, const char* name) {
        Buffer b(1, nn);
        for (int j = 0; j < nn; ++j) b.at(0, j) = list[static_cast<size_t>(j)];
        writeMatrix(file, b, name);
    };
    Buffer xyz(3, nn);
    for (int j = 0; j < nn; ++j) {
        const ndarray<double>& p = positions[static_cast<size_t>(j)];
        // Each position must hold at least three elements; their number is not tested here.
        for (int c = 0; c < 3; ++c) xyz.at(c, j) = p[c];
    }
    column(epochs, "epoch");
    if (ssrEpochs) column(*ssrEpochs, "ssrEpoch");
    if (ephSizes) column(*ephSizes, "ephSize");
    column(qualities, "quality");
    writeMatrix(file, xyz, "xyz");
}

// Takes pointers so that a flat vector and the per-satellite store can share this code without
// copying records. The pointed-to ephemerides must stay in place until it returns.
void writeEphemerides(MATFile& file, const std::vector<const gnss_ephemeris_t*>& list) {
    const int n = static_cast<int>(list.size());
    if (n == 0) {
        sizeMessage("ephem DB length 0");
        return;
    }
    // Written as an n x 25 matrix, one row per ephemeris, with the columns in the order of
    // ephemerisColumns.
    Buffer b(25, n);
    double columns[25];
    for (int j = 0; j < n; ++j) {
        ephemerisColumns(*list[static_cast<size_t>(j)], columns);
        for (int c = 0; c < 25; ++c) b.at(c, j) = columns[c];
    }
    writeMatrix(file, b, "ephems");
}

}  // namespace

void ephemerisColumns(const gnss_ephemeris_t& e, double* c) {
    // The position in this list is the column in the file, so inserting or moving an entry shifts
    // what readers of ephems find, and the 25 here must agree with the buffer in writeEphemerides.
    // Column 4 holds the square root of A, not A itself: 26010000 is stored as 5100. c must have
    // room for 25 doubles.
    const double values[25] = {static_cast<double>(e.PRN),
                               e.M0,
                               e.deltan,
                               e.e,
                               std::sqrt(e.A),
                               e.OMEGA0,
                               e.i0,
                               e.omega,
                               e.OMEGAdot,
                               e.idot,
                               e.cuc,
                               e.cus,
                               e.crc,
                               e.crs,
                               e.cic,
                               e.cis,
                               e.toe,
                               static_cast<double>(e.IODE),
                               static_cast<double>(e.week),
                               e.toc,
                               e.af0,
                               e.af1,
                               e.af2,
                               e.tgd,
                               static_cast<double>(e.health)};
    std::copy(values, values + 25, c);
}

// ----------------------------------------------------------------------------- SSR files

void saveSSRDataToMAT(const std::string& path, const std::vector<_trive_data>& records,
                      const std::vector<unsigned>& epochs, double lat, double lon, char mode,
                      std::vector<int> grids) {
    if (records.empty() || !covers("saveSSRDataToMAT", "epoch", epochs.size(), records.size())) return;
    // One interpolator is captured by reference and used for the whole file, so it is not rebuilt
    // for each record.
    pnt::v2::GridBasedInterpolator interpolator(0);
    writeSsrFile(path, records, epochs, [&](const _trive_data& r, pnt::_ssr_blob& b) {
        convert(r, lat, lon, b, mode, grids, interpolator);
    });
}

void saveSSRDataToMAT(const std::string& path, const std::vector<_trive_data>& records,
                      const std::vector<unsigned>& epochs, char mode, std::vector<int> grids) {
    // Forwards zeros for the position. The vector type of grids selects the grid-based overload,
    // not the one whose last argument is an int.
    saveSSRDataToMAT(path, records, epochs, 0.0, 0.0, mode, std::move(grids));
}

void saveSSRDataToMAT(const std::string& path, const std::vector<_trive_data>& records,
                      const std::vector<unsigned>& epochs, double lat, double lon, char mode, int unused) {
    if (records.empty()) return;
    // In mode 'd' both coordinates must be nonzero, so a point exactly on the equator or the zero
    // meridian fails the assertion. An empty record list returns before this is tested.
    if (mode == 'd') GNSS_ASSERT(lat != 0 && lon != 0, "false");
    if (!covers("saveSSRDataToMAT", "epoch", epochs.size(), records.size())) return;
    pnt::v2::ReferenceStationBasedInteroplator interpolator;
    writeSsrFile(path, records, epochs, [&](const _trive_data& r, pnt::_ssr_blob& b) {
        // Despite its name, unused is passed on to convert.
        convert(r, lat, lon, b, mode, unused, interpolator);
    });
}

void saveSSRDataToMAT(const std::string& path, const std::vector<_trive_data>& records,
                      const std::vector<unsigned>& epochs, char mode, int unused) {
    if (records.empty()) return;
    // This form, without a position, accepts mode 'd' alone. It calls writeSsrFile itself instead
    // of forwarding to the overload above, whose assertion would reject the zero coordinates.
    GNSS_ASSERT(mode == 'd', "ssrMode=='d'");
    if (!covers("saveSSRDataToMAT", "epoch", epochs.size(), records.size())) return;
    pnt::v2::ReferenceStationBasedInteroplator interpolator;
    writeSsrFile(path, records, epochs, [&](const _trive_data& r, pnt::_ssr_blob& b) {
        convert(r, 0.0, 0.0, b, mode, unused, interpolator);
    });
}

void saveSSRDataToMAT(int start, const std::vector<pnt::_ssr_blob>& blobs) {
    const int n = static_cast<int>(blobs.size());
    if (n == 0) return;
    // The name comes from the start epoch, relative to the working directory: start 100 gives
    // ./data/ssr_100.mat.
    MATFile file("./data/ssr_" + std::to_string(start) + ".mat", std::ios::out);
    writeInt(file, start, "startEpochX");
    // Writes all eight quantities, iode included; the tropospheric value of the blobs is not part
    // of this file.
    writeBlobQuantities(file, blobs, n, 8);
}

// ----------------------------------------------------------------------------- mixed files

void saveResultToMAT(const std::string& path, const std::vector<ndarray<double>>& positions,
                     const std::vector<pnt::_ssr_blob>& blobs, int start) {
    const int n = static_cast<int>(positions.size());
    // Positions and blobs are paired by index, so there must be a blob for each position; extra
    // blobs are ignored.
    if (n == 0 || !covers("saveResultToMAT", "ssr blob", blobs.size(), positions.size())) return;
    MATFile file(path, std::ios::out);
    writeInt(file, start, "startEpochX");
    Buffer pos(3, n);
    for (int j = 0; j < n; ++j) {
        const ndarray<double>& p = positions[static_cast<size_t>(j)];
        for (int c = 0; c < 3; ++c) pos.at(c, j) = p[c];
    }
    writeMatrix(file, pos, "posfixed");
    // Seven quantities, so the file ends with iono and has no iode.
    writeBlobQuantities(file, blobs, n, 7);
}

void saveResultToMAT(const std::string& path, const ndarray<double>& positionArray,
                     const ndarray<int>& integers) {
    MATFile file(path, std::ios::out);
    // The storage is handed over as it stands, which is right only for an untransposed array of 3
    // rows: 3 x N row by row reads column-major as N x 3, one position per row.
    GNSS_ASSERT(!positionArray.m_transposed && positionArray.m_array && positionArray.m_size > 0 &&
                    positionArray.m_m == 3,
                "positions: 3 rows, not transposed");
    _tmxArray* p = tmxCreateNumericMatrix<double>(positionArray.m_array, positionArray.m_n, 3,
                                                  tmxDOUBLE_CLASS, "posfixed");
    file.writeNumericArray(p, false);
    tmxRelease(p);
    // An array with both dimensions 0 means there are no integers, and cschk is left out. Once
    // either dimension is positive, the array has to be complete.
    if (integers.m_m > 0 || integers.m_n > 0) {
        GNSS_ASSERT(!integers.m_transposed && integers.m_array && integers.m_m > 0 && integers.m_n > 0,
                    "cschk: not empty, not transposed");
        // Flattened to a single column of m_size values in storage order, so a 2 x 5 array becomes
        // 10 x 1 and its shape is not kept.
        _tmxArray* c =
            tmxCreateNumericMatrix<int>(integers.m_array, integers.m_size, 1, tmxDOUBLE_CLASS, "cschk");
        file.writeNumericArray(c, false);
        tmxRelease(c);
    }
}

// ----------------------------------------------------------------------------- GPS data files

void saveGPSDataToMAT(const std::string& path, const std::vector<_gps_data>& epochs, bool inMetres) {
    // Opened before the empty test, so here an empty list still opens the path for writing, unlike
    // in the SSR and position savers.
    MATFile file(path, std::ios::out);
    if (epochs.empty()) {
        sizeMessage("gps data size 0");
        return;
    }
    writeGpsFile(file, static_cast<int>(epochs.size()),
                 [&](int j, pnt::_gps_blob& b) { convert(epochs[static_cast<size_t>(j)], b, inMetres, 0); });
}

void saveGPSDataToMAT(const std::string& path, const std::vector<pnt::_gps_blob>& blobs) {
    MATFile file(path, std::ios::out);
    if (blobs.empty()) {
        sizeMessage("gps blobs size 0");
        return;
    }
    // The blobs are copied unchanged, so their carrier phases keep whatever unit they already
    // have; the overload above passes inMetres to convert instead.
    writeGpsFile(file, static_cast<int>(blobs.size()),
                 [&](int j, pnt::_gps_blob& b) { b = blobs[static_cast<size_t>(j)]; });
}

// ----------------------------------------------------------------------------- position files

void savePositionToMAT(const std::string& path, const std::vector<ndarray<double>>& positions,
                       const std::vector<unsigned>& epochs, std::vector<unsigned> qualities) {
    writePositionFile("savePositionToMAT", path, positions, epochs, nullptr, nullptr, qualities);
}

void savePositionToMAT(const std::string& path, const std::vector<ndarray<double>>& positions,
                       const std::vector<unsigned>& epochs, const std::vector<unsigned>& ssrEpochs,
                       std::vector<unsigned> qualities) {
    // The fourth and fifth arguments have the same type, so swapping them compiles and would store
    // the lists under each other's names.
    writePositionFile("savePositionToMAT", path, positions, epochs, &ssrEpochs, nullptr, qualities);
}

void savePosition2ToMAT(const std::string& path, const std::vector<ndarray<double>>& positions,
                        const std::vector<unsigned>& epochs, const std::vector<unsigned>& ephSizes,
                        std::vector<unsigned> qualities) {
    // Differs from the five-argument savePositionToMAT in the meaning of the fourth argument: here
    // the list is written as ephSize, there as ssrEpoch.
    writePositionFile("savePosition2ToMAT", path, positions, epochs, nullptr, &ephSizes, qualities);
}

void savePosition2ToMAT(const std::string& path, const std::vector<ndarray<double>>& positions,
                        const std::vector<unsigned>& epochs, const std::vector<unsigned>& ssrEpochs,
                        const std::vector<unsigned>& ephSizes, std::vector<unsigned> qualities) {
    writePositionFile("savePosition2ToMAT", path, positions, epochs, &ssrEpochs, &ephSizes, qualities);
}

// ----------------------------------------------------------------------------- ephemeris files

void saveEphemeridsDataToMAT(const std::string& path, const std::vector<gnss_ephemeris_t>& ephemerides) {
    MATFile file(path, std::ios::out);
    std::vector<const gnss_ephemeris_t*> list;
    list.reserve(ephemerides.size());
    // The pointers refer to the caller's vector, which does not change while the file is written.
    for (const auto& e : ephemerides) list.push_back(&e);
    writeEphemerides(file, list);
}

void saveEphemeridsDataToMAT(const std::string& path, const _gnss_ephemeris& store) {
    MATFile file(path, std::ios::out);
    // Bounds the index of store.eph before the loop uses it. A count of 0 or less skips the loop
    // and ends in the message for an empty list.
    GNSS_ASSERT(store.count <= MAXSAT, "idx>=0 && idx<MAXSAT");
    std::vector<const gnss_ephemeris_t*> list;
    for (int64_t k = 0; k < store.count; ++k) {
        // Flattens the store in index order, so the rows of entry 0 come first, then those of
        // entry 1, and entries without ephemerides add none.
        for (const auto& e : store.eph[k]) list.push_back(&e);
    }
    writeEphemerides(file, list);
}
