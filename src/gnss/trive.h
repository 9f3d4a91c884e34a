// The TRIVE SSR records: the grid of 32 nodes, the parsed message header, the per-satellite
// corrections and one decoded epoch (_trive_data). The decoder is in trive_decoder.h.
#pragma once

#include <cstdint>

// Number of TRIVE grid nodes. Node ids run 1..32; node id k is entry k-1 of every per-node array.
constexpr int TRIVE_MAXGRID = 32;
// Satellite entries of one TRIVE epoch.
constexpr int TRIVE_MAXSAT = 64;
// Bias entries of one satellite.
constexpr int TRIVE_MAXBIAS = 3;
// Signals of the quality block (signal mask of 7 bits).
constexpr int TRIVE_MAXSIG = 7;

// Metres of L1 delay per TEC unit of slant TEC: 40.3e16 / f1^2, f1 = 1575.42 MHz.
inline constexpr double kTecuToL1Metres = 0.1623724475119947;

// Latitude and longitude in degrees of the 32 grid nodes; entry k-1 is node id k.
inline constexpr double trive_grids[TRIVE_MAXGRID][2] = {
    {34.0, 125.0}, {34.0, 126.0}, {34.0, 127.0}, {34.0, 128.0}, {34.0, 129.0}, {35.0, 125.0}, {35.0, 126.0},
    {35.0, 127.0}, {35.0, 128.0}, {35.0, 129.0}, {35.0, 130.0}, {36.0, 126.0}, {36.0, 127.0}, {36.0, 128.0},
    {36.0, 129.0}, {36.0, 130.0}, {37.0, 125.0}, {37.0, 126.0}, {37.0, 127.0}, {37.0, 128.0}, {37.0, 129.0},
    {37.0, 130.0}, {38.0, 126.0}, {38.0, 127.0}, {38.0, 128.0}, {38.0, 129.0}, {38.0, 130.0}, {38.5, 129.0},
    {38.0, 124.7}, {33.1, 126.3}, {37.5, 130.8}, {37.2, 131.9}};

// The 1-degree lattice of latitudes 34..38 N (rows) and longitudes 125..130 E (columns), row-major:
// the node index (id - 1) at each lattice position, -1 where there is none. The position 38 N 125 E
// refers to node 29 (38.0 N, 124.7 E).
constexpr int kGridmapRows = 5;
constexpr int kGridmapCols = 6;
inline constexpr int gridmap[kGridmapRows * kGridmapCols] = {
    0,  1,  2,  3,  4,  -1,  // 34 N
    5,  6,  7,  8,  9,  10,  // 35 N
    -1, 11, 12, 13, 14, 15,  // 36 N
    16, 17, 18, 19, 20, 21,  // 37 N
    28, 22, 23, 24, 25, 26,  // 38 N
};

// The header of a TRIVE message.
struct trive_header_t {
    uint32_t type = 0;        // message number, 4055 or 4060
    uint32_t srvId = 0;       // service id; written for message 4055 only
    uint32_t subtype = 0;     // 0..8 for a valid message
    uint32_t epoch_time = 0;  // s, GPS seconds of week
    uint32_t interval = 0;    // update interval code
    uint32_t iod = 0;         // IOD SSR
};

// One signal bias of a satellite.
struct trive_bias_t {
    int sigId = 0;     // signal id
    double code = 0;   // m, code bias
    double phase = 0;  // m, phase bias
};

// One slant-ionosphere value of a satellite.
struct trive_stec_t {
    unsigned gridId = 0;  // node id 1..32 as received
    double stec = 0;      // m, slant ionospheric delay on L1
};

// One satellite of a TRIVE epoch. A free entry has PRN and sat -1 and every other field 0.
struct trive_ssr_t {
    int PRN = -1;       // satellite id as received (1..32)
    int sat = -1;       // satellite index PRN-1; -1 in a free entry
    int iode = 0;       // IODE of the orbit correction
    double radial = 0;  // m, radial orbit correction
    double along = 0;   // m, along-track orbit correction
    double cross = 0;   // m, cross-track orbit correction
    int iodc = 0;       // IODC of the clock correction
    double c0 = 0;      // m, clock correction
    double c1 = 0;      // m/s, clock drift
    double c2 = 0;      // m/s^2, clock drift rate
    int nbias = 0;      // bias entries in use, 0..3
    trive_bias_t bias[TRIVE_MAXBIAS];
    int nstec = 0;  // slant-ionosphere entries in use, 0..32
    trive_stec_t stecGrid[TRIVE_MAXGRID];
};

// The satellites of one epoch, entries 0..count-1 in arrival order.
struct trive_ssr_list_t {
    int count = 0;                   // entries in use, 0..64
    trive_ssr_t data[TRIVE_MAXSAT];  // per-satellite corrections

    // Hands out entry count (as it is) and increments count; throws the C string "full" when 64 are in use.
    trive_ssr_t& next();
};

// Zenith troposphere of one grid node.
struct trive_trop_t {
    double zhd = 0;  // m, zenith hydrostatic delay
    double zwd = 0;  // m, zenith wet delay
};

// One decoded TRIVE epoch. A new record is in the state reset() gives.
struct _trive_data {
    uint32_t received = 0;             // mask of the subtypes received for this epoch, bit s for subtype s
    uint32_t expected = 0;             // mask of the subtypes a complete epoch needs
    uint32_t epoch = 0xFFFFFFFF;       // s, epoch time in GPS seconds of week; 0xFFFFFFFF = no epoch
    uint32_t interval = 0;             // update interval code of the epoch
    uint32_t iod = 0;                  // IOD SSR of the epoch
    trive_ssr_list_t ssr;              // per-satellite corrections
    trive_trop_t trop[TRIVE_MAXGRID];  // zenith troposphere per node, in message order
    // Quality block (subtype 6); ids and masks as received.
    uint64_t satMask = 0;                    // satellite mask; the most significant bit is satellite 1
    uint8_t sigMask = 0;                     // signal mask (7 bits; bit 6 is signal 1)
    uint8_t flag6 = 1;                       // the one-bit flag of subtype 6
    double satValues[TRIVE_MAXSAT][2] = {};  // two values per listed satellite
    double sigSatValues[TRIVE_MAXSIG][TRIVE_MAXSAT][2] = {};  // two values per listed signal and satellite
    double sigValues[TRIVE_MAXSIG][2] = {};                   // two values per listed signal
    int nsig = 0;                                             // signals listed in sigMask
    int nsat = 0;                                             // satellites listed in satMask
    int satIds[TRIVE_MAXSAT] = {};                            // satellite ids 1..64 of satMask, in mask order
    uint8_t sigIds[8] = {};                                   // signal ids 1..7 of sigMask, in mask order
    double sub7[7] = {};                                      // the values of subtype 7
    uint64_t sub8Bits = 0;                                    // the 64-bit field of subtype 8
    uint32_t sub8Value = 0;                                   // the 6-bit field of subtype 8
    // ms on the host's clock the times are judged by when the bytes that completed the record were
    // read from the link; -1: not stamped (judged as it is offered).
    int64_t arrivalMs = -1;

    // Clears the whole record: no epoch, no satellite, zero values, flag6 = 1.
    void reset();
};
