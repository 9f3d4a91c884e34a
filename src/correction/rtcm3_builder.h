// The RTCM 3 encoder of the service's output: the OSR record of one epoch as message 1005 (the
// virtual reference station's position) and GPS MSM4/MSM5 (1074/1075, signals L1 C/A and L2 W),
// each written as one whole frame to the rover device and to the raw frame log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "correction/nano_rtcm.h"
#include "engine/gps_osr.h"

class Stream;

// Writes the n low bits of value at bit *bitPos of buf, most significant first, and advances
// *bitPos by n. A bit that starts a byte replaces the whole byte (its other bits become 0); later
// bits of that byte are added, so a payload needs no clearing. n = 0 writes nothing. Instances:
// uint8_t, uint32_t, uint64_t, int32_t and int64_t (the 38-bit coordinates of 1005).
template <typename T>
void num2bits(uint8_t* buf, int* bitPos, int n, T value);

class NanoRTCM3Builder : public NanoRTCM {
  public:
    // The MSM header of one message (a stack local of the MSM builders).
    struct msm_header_t {
        int type = 0;                   // message number
        uint16_t stationId = 0;         // reference station id
        double epochTime = 0;           // s, GNSS epoch time (GPS seconds of week)
        double gloTod = 0;              // s, GLONASS time of day
        uint8_t multipleMessage = 0;    // DF393
        uint8_t iods = 0;               // DF409
        uint8_t clockSteering = 0;      // DF411
        uint8_t externalClock = 0;      // DF412
        uint8_t smoothing = 0;          // DF417
        uint8_t smoothingInterval = 0;  // DF418
        int nsat = 0;                   // satellites in the satellite mask
        uint64_t satMask = 0;           // DF394, bit 64 - PRN set per satellite
        int nsig = 0;                   // signals in the signal mask
        uint32_t sigMask = 0;           // DF395, bit 32 - id set per signal id
        uint64_t cellMask = 0;          // DF396, low nsat x nsig bits
    };

    // The MSM data of one message, satellites in satellite-mask order (ascending PRN), cells
    // satellite-major with signals in mask order (a stack local of the MSM builders).
    struct msm_data_t {
        int prn[MAXGPS] = {};              // PRN of each satellite
        double pr[2][MAXGPS] = {};         // m, pseudorange per signal (0 L1 C/A, 1 L2 W) and satellite
        double cp[2][MAXGPS] = {};         // cycles, carrier phase per signal and satellite
        int extInfo[MAXGPS] = {};          // extended satellite information
        double rate[MAXGPS] = {};          // m/s, rough phase-range rate
        double cnr[2 * MAXGPS] = {};       // dB-Hz, C/N0 per cell
        double fineRate[2 * MAXGPS] = {};  // m/s, fine phase-range rate per cell
        int lock[2 * MAXGPS] = {};         // lock-time indicator per cell (DF402)
        int halfCycle[2 * MAXGPS] = {};    // half-cycle ambiguity indicator per cell
    };

    static constexpr int kBufferSize = 1528;
    static constexpr double kLightMs = 299792.458;          // m, one light-millisecond
    static constexpr double kLambdaL1 = 0.19029367279836;   // m, GPS L1 wavelength
    static constexpr double kLambdaL2 = 0.24421021342457;   // m, GPS L2 wavelength
    static constexpr uint32_t kGpsSignalMask = 0x40400000;  // signal ids 2 (1C) and 10 (2W)
    static constexpr double kCnr = 40;                      // dB-Hz, C/N0 written for every cell

    // Both outputs null, every lock start -1.
    NanoRTCM3Builder();

    // Builds message 1005, 1074 or 1075 from osr and writes the whole frame to the output, then to
    // the log output; 0. Another type: "not supported" on standard error, nothing written, -1.
    // Safe to call from several threads: calls are serialised.
    int build(int type, const gps_osr_t* osr);

    // Payload writers: the payload from byte 3 of the frame buffer; result its length in bytes.
    int buildType1005(const gps_osr_t* osr);
    int buildMSM4(int system, const gps_osr_t* osr);
    int buildMSM5(int system, const gps_osr_t* osr);

    // The steps of the MSM messages.
    void createMSMHeaderFromOSR(msm_header_t& header, int system, const gps_osr_t* osr);
    void createMSMDataFromOSR(msm_data_t& data, const gps_osr_t* osr, unsigned signalCount);
    // Writes the header fields from the start of the payload; result the bits written.
    int buildMSMHeader(int system, const msm_header_t* header);

    int process(uint8_t byte) override;

    // Outputs (not owned; null for none). Set them before the first build. Each frame goes to both;
    // the log output is flushed after each MSM frame, the last of an epoch.
    void setOutput(Stream* output);
    void setLogOutput(Stream* logOutput);

    // The last frame built (preamble to CRC) and its payload length.
    const uint8_t* frame() const { return m_buffer; }
    size_t frameLength() const { return static_cast<size_t>(m_msgLen) + 6; }
    int msgLen() const { return m_msgLen; }
    // s, GPS seconds of week at which the PRN's current presence began; -1 when not present.
    double lockStart(int prn, int signal) const { return m_lockStart[prn - 1][signal]; }

    // The lock-time indicator (DF402) of a lock time in milliseconds.
    static int lockTimeIndicator(double ms);

  private:
    // Writes the MSM body (satellite and signal data) after the header; msm5 adds its fields.
    int buildMSM(int system, const gps_osr_t* osr, bool msm5);

    uint8_t m_buffer[kBufferSize];  // the frame being built: preamble, length, payload, CRC
    int m_msgLen = 0;               // bytes, payload length of the last frame
    Stream* m_output = nullptr;     // first output of every frame (the OSR device)
    Stream* m_logOutput = nullptr;  // second output (the raw frame log)
    double m_lockStart[MAXGPS][2];  // s, per PRN-1 and signal the start of presence; -1 absent
    std::mutex m_mutex;             // serialises build
};
