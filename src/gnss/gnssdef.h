// The shared GNSS records that carry GPS data between every component: ephemerides, their lists
// and per-satellite store, observations, satellite states, the receiver epoch and vec3_t.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gnss/gtime.h"

// Satellite slots of the shared records (GPS PRN 1..32).
constexpr int MAXSAT = 32;
// GPS PRN slots of the engine's per-PRN tables.
constexpr int MAXGPS = 32;

// The value stored for an absent double. Readers test with std::isnan, never for the pattern.
inline constexpr uint64_t kAbsentBits = 0x7FF4000000000000ULL;
inline constexpr double kAbsent = std::bit_cast<double>(kAbsentBits);

// Marks every entry of a per-PRN array (or of each of its rows) absent.
template <std::size_t N>
void setAbsent(double (&a)[N]) {
    for (double& v : a) v = kAbsent;
}
template <std::size_t N, std::size_t M>
void setAbsent(double (&a)[N][M]) {
    for (auto& row : a) setAbsent(row);
}

// True when prn is a GPS PRN these records can hold (1..32). Writers skip any other PRN rather than
// storing it under index 0 (that would overwrite PRN 1) or -1 (the free-slot mark).
constexpr bool validPrn(int prn) { return prn >= 1 && prn <= MAXSAT; }

// One GPS broadcast ephemeris (LNAV). Fields without initialiser are set by the writer.
struct gnss_ephemeris_t {
    int PRN = -1;         // PRN 1..32
    int sat = -1;         // satellite index, PRN-1
    int IODE = -1;        // issue of data, ephemeris (8 bits)
    int IODC = -1;        // issue of data, clock (10 bits)
    int accuracy = 0;     // URA index (4 bits)
    int health = 0;       // SV health (6 bits)
    int week = 0;         // full GPS week
    int code = 0;         // codes on L2 (2 bits)
    int flag = 0;         // L2 P data flag (1 bit)
    double toe = 0;       // s, time of ephemeris, seconds of week
    double toc = 0;       // s, time of clock, seconds of week
    double ttr = 0;       // s, transmission time, seconds of week
    gtime gtoe;           // toe as a moment in GPS time
    gtime gtoc;           // toc as a moment in GPS time
    gtime gttr;           // ttr as a moment in GPS time
    double A = 0;         // m, semi-major axis
    double e = 0;         // eccentricity
    double i0 = 0;        // rad, inclination at reference time
    double OMEGA0 = 0;    // rad, longitude of ascending node at weekly epoch
    double omega = 0;     // rad, argument of perigee
    double M0 = 0;        // rad, mean anomaly at reference time
    double deltan = 0;    // rad/s, mean motion difference
    double OMEGAdot = 0;  // rad/s, rate of right ascension
    double idot = 0;      // rad/s, rate of inclination
    double crc = 0;       // m, cosine harmonic correction to orbit radius
    double crs = 0;       // m, sine harmonic correction to orbit radius
    double cuc = 0;       // rad, cosine harmonic correction to argument of latitude
    double cus = 0;       // rad, sine harmonic correction to argument of latitude
    double cic = 0;       // rad, cosine harmonic correction to inclination
    double cis = 0;       // rad, sine harmonic correction to inclination
    double fit = 0;       // h, fit interval: 4 when the broadcast flag is 0, else 0
    double af0 = 0;       // s, clock bias
    double af1 = 0;       // s/s, clock drift
    double af2 = 0;       // s/s^2, clock drift rate
    double tgd = 0;       // s, group delay TGD
};

// The ephemerides that came with one epoch or one message stream; one entry per satellite.
struct gnss_ephemeris_list_t {
    int count = 0;                  // entries in use, 0..32
    gnss_ephemeris_t data[MAXSAT];  // entries 0..count-1 in arrival order
};

// Per-satellite ephemeris store: list k holds the ephemerides of PRN k+1 in arrival order.
struct _gnss_ephemeris {
    int64_t count = MAXSAT;                     // number of per-satellite lists, always 32
    std::vector<gnss_ephemeris_t> eph[MAXSAT];  // list k for PRN k+1
    double span = 86400;                        // s, kept for callers; no operation reads it

    // The list of a PRN (1..32); a PRN outside that range breaks the assertion "idx>=0 && idx<MAXSAT".
    // The lists are released with the store.
    std::vector<gnss_ephemeris_t>& operator()(int prn);
    const std::vector<gnss_ephemeris_t>& operator()(int prn) const;
};

// One frequency of an observation slot.
struct gnss_obs_freq_t {
    int code = 0;          // code indicator as RTCM 1004 carries it
    int lock = 0;          // lock-time indicator (7 bits) as RTCM 1004 carries it
    double pr = kAbsent;   // m, pseudorange; NaN when absent
    double cp = kAbsent;   // cycles, carrier phase with the accumulated-Doppler sign; NaN when absent
    double cnr = kAbsent;  // dB-Hz, C/N0; NaN when absent
};

// One satellite slot of an observation epoch.
struct gnss_obs_sat_t {
    int sat = -1;             // satellite index; -1 in a free slot
    int prn = -1;             // PRN as received; -1 in a free slot
    gnss_obs_freq_t freq[2];  // [0] L1, [1] L2
};

// One epoch of observations.
struct _gnss_obs {
    int count = 0;                // slots in use, 0..32
    int week = 0;                 // GPS week
    double tow = 0;               // s, GPS seconds of week
    gnss_obs_sat_t data[MAXSAT];  // slots 0..count-1 in arrival order

    // The next free slot (not initialised); throws the C string "full" when 32 are in use.
    gnss_obs_sat_t& next();
};

// One satellite state.
struct gnss_svnav_t {
    int prn = -1;           // PRN; -1 in a free entry
    int sat = -1;           // satellite index; -1 in a free entry
    double x = kAbsent;     // m, ECEF x
    double y = kAbsent;     // m, ECEF y
    double z = kAbsent;     // m, ECEF z
    double clk = kAbsent;   // m, satellite clock correction
    double az = kAbsent;    // deg, azimuth
    double el = kAbsent;    // deg, elevation
    double iono = kAbsent;  // m, ionospheric delay
    double trop = kAbsent;  // m, tropospheric delay
};

// Satellite states of one epoch.
struct gnss_svnav_list {
    int count = 0;              // entries in use, 0..32
    int week = 0;               // GPS week
    double tow = 0;             // s, GPS seconds of week
    gnss_svnav_t data[MAXSAT];  // entries in arrival order

    // Appends an entry at index count; throws the C string "full" for a 33rd entry.
    gnss_svnav_t& next();
};

// One receiver epoch as the receiver drivers deliver it and the engine queues it.
struct _gps_data {
    int week = 0;                              // GPS week of the epoch
    double tow = 0;                            // s, GPS seconds of week
    bool posValid = false;                     // the position below is valid
    double pos[3] = {0, 0, 0};                 // m, receiver ECEF x, y, z
    _gnss_obs obs;                             // observations of the epoch
    gnss_svnav_list svnav;                     // satellite states of the epoch
    gnss_ephemeris_list_t eph;                 // ephemerides received with the data
    double ion[8] = {0, 0, 0, 0, 0, 0, 0, 0};  // alpha0..3 (s, s/sc, s/sc^2, s/sc^3), beta0..3 (s, ...)
    int leapSec = 0;                           // s, GPS-UTC as the receiver reports it
    double A0 = 0;                             // s, UTC parameter A0
    double A1 = 0;                             // s/s, UTC parameter A1
    double tot = 0;                            // s, UTC reference time of week
    double WNt = 0;                            // week, UTC reference week
    // ms on the host's clock the times are judged by (the one that counts suspended time too) when
    // the bytes that completed the epoch were read from the link; -1: not stamped (judged as it is
    // offered). An epoch judged after it came is judged as if at once.
    int64_t arrivalMs = -1;
};

// s, GPS time of a receiver epoch (week x 604800 + seconds of week); negative when the epoch holds no
// usable time (week not above 0, seconds of week outside one week).
inline double epochGpsTime(const _gps_data& d) {
    constexpr double kSecondsPerWeek = 604800.0;
    if (d.week <= 0 || !(d.tow >= 0 && d.tow < kSecondsPerWeek)) return -1;
    return d.week * kSecondsPerWeek + d.tow;
}

// Three components of one type; positions, geodetic triples and offsets.
template <typename T>
struct vec3_t {
    T x{};  // first component
    T y{};  // second component
    T z{};  // third component

    // True at the first component that is neither zero nor NaN.
    bool any() const {
        const T c[3] = {x, y, z};
        for (const T& v : c) {
            if (v != T{} && !(v != v)) return true;
        }
        return false;
    }
};

// One frequency slot of a general multi-frequency observation.
struct observation_freq_t {
    uint8_t SNR = 0;  // signal strength
    uint8_t LLI = 0;  // loss-of-lock indicator
    int code = 0;     // code indicator; 0: this and the following slots are empty
    double L = 0;     // cycles, carrier phase
    double Lstd = 0;  // cycles, carrier-phase standard deviation
    double P = 0;     // m, pseudorange
    double Pstd = 0;  // m, pseudorange standard deviation
    float D = 0;      // Hz, Doppler frequency
};

// One satellite observation in a general multi-frequency form (read only by its dump).
struct observation_data_t {
    gtime time;                  // moment of the observation
    uint8_t sat = 0;             // satellite number
    uint8_t rcv = 0;             // receiver number
    observation_freq_t freq[2];  // two frequency slots
};

// Console dumps of records (standard output).
void describeEphemeris(const gnss_ephemeris_t& eph);
void describeObservationData(const observation_data_t& obs);
