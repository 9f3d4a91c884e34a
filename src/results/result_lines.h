// The tab-separated result lines (ephemerides, SSR corrections, receiver epochs, positions), the
// "$SSRPOS" sentence, and the conversions of TRIVE records and receiver epochs into per-PRN arrays.
// Each line is built whole and written to its stream at once, then flushed ("$SSRPOS": not flushed).
// SSR and ephemeris values are in scientific notation with 9 digits after the point, receiver epochs
// and positions in fixed notation with 9 decimals; NaN is written "nan".
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "engine/blobs.h"
#include "engine/grid_interpolation.h"
#include "gnss/gnssdef.h"
#include "gnss/trive.h"

// ----------------------------------------------------------------------------- conversions

// TRIVE record to per-PRN SSR at a position (degrees), grid interpolation. Letters '1'-'9', 'a'-'w'
// and 'A'-'W' pick one grid node; 'z'/'Z' the nodes of gridIds (an empty list: automatic); any other
// letter automatic. Returns the troposphere value. The interpolator is kept by the caller from call to
// call (it gives the values a fresh one gives); the form without it uses a fresh one.
double convert(const _trive_data& rec, double lat, double lon, pnt::_ssr_blob& blob, char mode,
               const std::vector<int>& gridIds, pnt::v2::GridBasedInterpolator& interpolator);
// The same, taking the surfaces of known (may be null) where their nodes and values are those of
// this record at this position instead of fitting again: the same values.
double convert(const _trive_data& rec, double lat, double lon, pnt::_ssr_blob& blob, char mode,
               const std::vector<int>& gridIds, pnt::v2::GridBasedInterpolator& interpolator,
               const pnt::v2::GridFits* known);
double convert(const _trive_data& rec, double lat, double lon, pnt::_ssr_blob& blob, char mode,
               const std::vector<int>& gridIds);
// The same over reference stations chosen by the letter (A/a, S/s, U/u, G/g, F/f, D/d); another letter
// fails the assertion "PPPRTKBase::convert:: unknow IONO/TROP interpolation mode". The int is unused.
void convert(const _trive_data& rec, double lat, double lon, pnt::_ssr_blob& blob, char mode, int unused,
             pnt::v2::ReferenceStationBasedInteroplator& interpolator);
void convert(const _trive_data& rec, double lat, double lon, pnt::_ssr_blob& blob, char mode, int unused);
// Receiver epoch to per-PRN arrays (phases in metres when asked; rounding 1 or 2 to 0.001 cycles).
// Satellites outside PRN 1..32 are skipped.
void convert(const _gps_data& gps, pnt::_gps_blob& blob, bool inMetres, int rounding);

// ----------------------------------------------------------------------------- line texts

// The 25-column ephemeris line, line end included.
std::string ephemerisLine(const gnss_ephemeris_t& eph);
// The SSR line of a converted record: epoch, troposphere (the blob's, or 0.0 when withTrop is false),
// then compact groups (PRN and eight values of each PRN whose radial is not NaN) or all 32 full
// groups of eight values. Line end included.
std::string ssrLine(uint32_t epoch, const pnt::_ssr_blob& blob, bool withTrop, bool compact);
// The receiver-epoch line of a converted epoch (phases as the blob holds them). In the full form the
// integer column of each of the 32 groups is the slot's PRN when the slot has data, else 0.
std::string gpsLine(const pnt::_gps_blob& blob, bool compact);
// Position lines: the integer columns, then x, y, z in fields of width 27.
std::string positionLine(const double* xyz, unsigned epoch, int quality);
std::string positionLine(const double* xyz, unsigned a, unsigned b, int quality);

// ----------------------------------------------------------------------------- writers

void writeEphemeridsDataToFile(std::ostream& os, const gnss_ephemeris_t& eph);
// Grid interpolation at a position (the live line, compact), and without a position (latitude and
// longitude 0, troposphere column 0.0).
void writeSSRDataToFile(std::ostream& os, const _trive_data& rec, double lat, double lon, char mode,
                        std::vector<int> gridIds, bool compact);
void writeSSRDataToFile(std::ostream& os, const _trive_data& rec, char mode, std::vector<int> gridIds,
                        bool compact);
// Reference-station interpolation. Without a position the letter must be 'd' ("ssrMode=='d'"); with
// the letter 'd' neither latitude nor longitude may be 0 ("false").
void writeSSRDataToFile(std::ostream& os, const _trive_data& rec, double lat, double lon, char mode,
                        int unused, bool compact);
void writeSSRDataToFile(std::ostream& os, const _trive_data& rec, char mode, int unused, bool compact);
// Receiver epoch converted with phases in metres and no rounding.
void writeGPSDataToFile(std::ostream& os, const _gps_data& gps, bool compact);
void writePositionToFile(std::ostream& os, double* xyz, unsigned epoch, int quality);
void writePositionToFile(std::ostream& os, const double* xyz, unsigned a, unsigned b, int quality);

// The "$SSRPOS" sentence: identifier (first four characters), an int, a double, an int, the three
// doubles of pos, three NaN fields, then the remaining arguments and three NaN fields. The second
// triple is not read or written (its fields are always NaN). Cut to 511 characters.
std::string ssrposSentence(const char* id, int a2, double a3, int a4, const double* pos, double a7, int a8,
                           double a9, double a10, int a11, double a12, double a13, double a14);
void writeSSRPOS(std::ostream& os, const char* id, int a2, double a3, int a4, double* pos, double* second,
                 double a7, int a8, double a9, double a10, int a11, double a12, double a13, double a14);
