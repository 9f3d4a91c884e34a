// Records and decoders of the standard RTCM 3 messages the parser reads: the header of the GPS
// observation messages 1001-1004, the multiple-signal messages (MSM1-7) of every system, the OSR
// record made from a GPS MSM4/MSM5, and the signal and wavelength helpers of the MSM signal ids.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/gps_osr.h"

class LineLimiter;

// Fine values of an MSM cell that the message marks invalid (or that it does not carry).
inline constexpr double kMsmInvalid = -1e16;

// Header of messages 1001 to 1004.
struct rtcm3_header_t {
    uint32_t type = 0;   // message number
    uint32_t staid = 0;  // reference station id
    double tow = 0;      // s, GPS seconds of week
    uint32_t sync = 0;   // synchronous-GNSS flag
    uint32_t nsat = 0;   // number of satellites announced
};

// A decoded MSM header. Satellites and signals in mask order; cells satellite-major.
struct msm_header_t {
    int type = 0;                   // message number
    uint32_t staid = 0;             // reference station id
    double epochTime = 0;           // s, epoch time (BeiDou: 14 s added); 0 for GLONASS
    double gloTod = 0;              // s, GLONASS time of day (GLONASS only)
    uint8_t multipleMessage = 0;    // DF393
    uint8_t iods = 0;               // DF409
    uint8_t reserved = 0;           // DF001, 7 bits
    uint8_t clockSteering = 0;      // DF411
    uint8_t externalClock = 0;      // DF412
    uint8_t smoothing = 0;          // DF417
    uint8_t smoothingInterval = 0;  // DF418
    uint32_t nsat = 0;              // satellites in the mask
    int satIds[64] = {};            // satellite ids 1..64 in mask order
    uint32_t nsig = 0;              // signals in the mask
    int sigIds[32] = {};            // signal ids 1..32 in mask order
    int ncell = 0;                  // cells present
    int cellFlags[64] = {};         // 0 or 1 per satellite and signal, satellite-major
};

// A decoded MSM4 (also the shape of MSM6). Per satellite in header order; per present cell in
// satellite-major order.
struct msm_msg4_t {
    msm_header_t header;
    double rough[64];      // m, rough range; NaN when the message marks it invalid
    double finePr[64];     // m, fine pseudorange; kMsmInvalid when invalid
    double finePhase[64];  // m, fine phase range; kMsmInvalid when invalid
    double cnr[64];        // dB-Hz, C/N0
    int lock[64];          // lock-time indicator
    int halfCycle[64];     // half-cycle ambiguity indicator
};

// A decoded MSM5 (also the shape of MSM7).
struct msm_msg5_t {
    msm_header_t header;
    double rough[64];      // m, rough range; NaN when invalid
    double roughRate[64];  // m/s, rough phase-range rate; 0 when invalid
    double finePr[64];     // m, fine pseudorange; kMsmInvalid when invalid
    double finePhase[64];  // m, fine phase range; kMsmInvalid when invalid
    double fineRate[64];   // m/s, fine phase-range rate; kMsmInvalid when invalid
    double cnr[64];        // dB-Hz, C/N0
    int lock[64];          // lock-time indicator
    int halfCycle[64];     // half-cycle ambiguity indicator
    int extInfo[64];       // extended satellite information, per satellite
};

// The decoders' error lines go to standard error, through lines when one is given (each decoder's
// lines a kind of their own, "NanoRTCM3::<decoder>"), else all of them.

// Header of 1001-1004 from a payload of len bytes; 0, or -1 after the length-error line.
int parseHeader1001to4(const uint8_t* payload, size_t len, rtcm3_header_t* header,
                       LineLimiter* lines = nullptr);

// MSM header of a payload of len bytes for a system code (1 GPS, 2 SBAS, 4 GLONASS, 8 Galileo,
// 16 QZSS, 32 BeiDou, 64 NavIC); 0 with *bitPos at the first body bit of the payload, or -1 after
// an error line.
int parseMSMHeader(int system, const uint8_t* payload, size_t len, msm_header_t* header, int* bitPos,
                   LineLimiter* lines = nullptr);

// MSM4 to MSM7 bodies after their header: 0, or -1 after an error line (the name of the reporting
// decoder is that of the message's parser). MSM6 decodes into the MSM4 shape, MSM7 into MSM5's.
int decodeMSM4(int system, const uint8_t* payload, size_t len, msm_msg4_t* msg, LineLimiter* lines = nullptr);
int decodeMSM5(int system, const uint8_t* payload, size_t len, msm_msg5_t* msg, LineLimiter* lines = nullptr);
int decodeMSM6(int system, const uint8_t* payload, size_t len, msm_msg4_t* msg, LineLimiter* lines = nullptr);
int decodeMSM7(int system, const uint8_t* payload, size_t len, msm_msg5_t* msg, LineLimiter* lines = nullptr);

// The OSR record of a GPS MSM4 or MSM5: L1 (signal ids 2-4, 30-32) and L2 (8-10, 15-17) pseudoranges
// and phases of the satellites 1 to 32; invalid values are NaN and do not overwrite a valid value
// of another signal of the same band. Week, station id and position are 0.
void msm2osr(const msm_msg4_t& msg, gps_osr_t& osr);
void msm2osr(const msm_msg5_t& msg, gps_osr_t& osr);

// Name of a system code ("GPS", "SBAS", "GLONASS", "Galileo", "QZSS", "BeiDou", "IRN", "LEO",
// "ALL"; "NONE" for another code).
const char* toSystemString(int system);
// Frequency index (0, 1, 2, 3) of an MSM signal id of a system; -1 when it has none.
int sig2freq(int system, int signalId);
// m, GPS carrier wavelength of frequency index 0 (L1), 1 (L2) or 2 (L5); 0 for another index.
double gpswavelength(int frequency);
// m, wavelength of a GPS signal id with a frequency index; 1 for other systems and ids.
double wavelength(int system, int signalId);

// Diagnostic print of per-cell values: per satellite five spaces, "id: ", then the next value and
// ", " for a present cell or "x, " for an absent one. T is double or int.
template <typename T>
void printMSMCells(const msm_header_t& header, const T* values);
