// The MAT result files written at exit: SSR corrections, receiver epochs, positions and ephemerides
// as double matrices (row j = record j, 32 columns per satellite quantity with column p for PRN p,
// NaN for absent values), and the mixed files with "startEpochX", "posfixed" and "cschk".
// A list read beside the records that is shorter than the records gives a message on standard
// error and no file.
#pragma once

#include <string>
#include <vector>

#include "engine/blobs.h"
#include "gnss/gnssdef.h"
#include "gnss/trive.h"
#include "numeric/ndarray.h"

// SSR file: "epoch" (from the epoch list), "radial", "along", "cross", "satclk", "phaseL1", "phaseL2",
// "iono", "trop", "iode". No file for an empty record list.
void saveSSRDataToMAT(const std::string& path, const std::vector<_trive_data>& records,
                      const std::vector<unsigned>& epochs, double lat, double lon, char mode,
                      std::vector<int> grids);
void saveSSRDataToMAT(const std::string& path, const std::vector<_trive_data>& records,
                      const std::vector<unsigned>& epochs, char mode, std::vector<int> grids);
// Reference-station forms: with the letter 'd' neither latitude nor longitude may be 0 ("false");
// without a position the letter must be 'd' ("ssrMode=='d'").
void saveSSRDataToMAT(const std::string& path, const std::vector<_trive_data>& records,
                      const std::vector<unsigned>& epochs, double lat, double lon, char mode, int unused);
void saveSSRDataToMAT(const std::string& path, const std::vector<_trive_data>& records,
                      const std::vector<unsigned>& epochs, char mode, int unused);
// "./data/ssr_<start>.mat" under the working folder: "startEpochX" and eight per-satellite variables.
void saveSSRDataToMAT(int start, const std::vector<pnt::_ssr_blob>& blobs);

// Mixed files.
void saveResultToMAT(const std::string& path, const std::vector<ndarray<double>>& positions,
                     const std::vector<pnt::_ssr_blob>& blobs, int start);
void saveResultToMAT(const std::string& path, const ndarray<double>& positionArray,
                     const ndarray<int>& integers);

// GPS data file: the struct "gpsorva" of six matrices. The file (and its header) is created first; an
// empty list prints "gps data size 0" ("gps blobs size 0" for the blob form).
void saveGPSDataToMAT(const std::string& path, const std::vector<_gps_data>& epochs, bool inMetres);
void saveGPSDataToMAT(const std::string& path, const std::vector<pnt::_gps_blob>& blobs);

// Position files: "epoch", ["ssrEpoch"], ["ephSize"], "quality", "xyz". No file for no positions.
void savePositionToMAT(const std::string& path, const std::vector<ndarray<double>>& positions,
                       const std::vector<unsigned>& epochs, std::vector<unsigned> qualities);
void savePositionToMAT(const std::string& path, const std::vector<ndarray<double>>& positions,
                       const std::vector<unsigned>& epochs, const std::vector<unsigned>& ssrEpochs,
                       std::vector<unsigned> qualities);
void savePosition2ToMAT(const std::string& path, const std::vector<ndarray<double>>& positions,
                        const std::vector<unsigned>& epochs, const std::vector<unsigned>& ephSizes,
                        std::vector<unsigned> qualities);
void savePosition2ToMAT(const std::string& path, const std::vector<ndarray<double>>& positions,
                        const std::vector<unsigned>& epochs, const std::vector<unsigned>& ssrEpochs,
                        const std::vector<unsigned>& ephSizes, std::vector<unsigned> qualities);

// Ephemeris file: "ephems", n x 25 in the column order of the ephemeris line. The file is created
// first; an empty list prints "ephem DB length 0".
void saveEphemeridsDataToMAT(const std::string& path, const std::vector<gnss_ephemeris_t>& ephemerides);
void saveEphemeridsDataToMAT(const std::string& path, const _gnss_ephemeris& store);

// The 25 values of one ephemeris in the column order of the ephemeris line and file.
void ephemerisColumns(const gnss_ephemeris_t& eph, double* columns);
