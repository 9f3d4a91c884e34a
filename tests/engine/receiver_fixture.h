// Test inputs of the solve step: the real reference-station recording of tests/engine/data (made
// by tools/make_receiver_fixture.py), receiver epochs and TRIVE records built from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gnss/gnssdef.h"
#include "gnss/trive.h"

namespace fixture {

// One satellite of a recorded epoch.
struct SatObs {
    int prn = 0;
    double C1 = 0;  // m, L1 C/A pseudorange
    double L1 = 0;  // cycles, L1 carrier phase (RINEX sign: grows with the range)
    double P2 = 0;  // m, L2 P pseudorange
    double L2 = 0;  // cycles, L2 carrier phase
};

struct Epoch {
    int week = 0;
    double tow = 0;  // s
    std::vector<SatObs> sats;
};

struct Recording {
    double station[3] = {0, 0, 0};  // m, ECEF antenna reference point of the station
    std::vector<Epoch> epochs;
    std::vector<gnss_ephemeris_t> ephemerides;
};

// The recording; fails the running test (and returns an empty one) when the files are missing.
Recording loadRecording();

// A receiver epoch record of a recorded epoch (phases with the accumulated-Doppler sign, i.e. the
// RINEX phase negated); position given when pos is not null.
_gps_data toGpsData(const Epoch& e, const double* pos);

// A receiver epoch without observations at the given time and position.
_gps_data emptyEpoch(int week, double tow, const double* pos);

// A store holding the ephemerides.
_gnss_ephemeris makeStore(const std::vector<gnss_ephemeris_t>& ephs);

// One satellite of a TRIVE record.
struct SsrSat {
    int prn = 0;
    int iode = 0;
    double radial = 0, along = 0, cross = 0;  // m
    double c0 = 0;                            // m
    double phaseL1 = 0, phaseL2 = 0;          // m, phase biases
};

// A TRIVE record at epoch with the satellites' corrections, a slant ionosphere of
// stec(lat, lon) = stec0 + 0.01 lat + 0.02 lon metres at every node (a plane, so every
// interpolation mode reproduces it; 0 everywhere when stec0 is 0), and a zenith wet delay of
// zwd0 + 0.001 lat + 0.002 lon (0 everywhere when zwd0 is 0).
_trive_data makeTrive(uint32_t epoch, const std::vector<SsrSat>& sats, double stec0, double zwd0);

// The same with zero corrections for every ephemeris of a recording (IODE of the ephemeris of
// largest toe not after tow + 7200).
_trive_data zeroTrive(uint32_t epoch, const std::vector<gnss_ephemeris_t>& ephs);

}  // namespace fixture
