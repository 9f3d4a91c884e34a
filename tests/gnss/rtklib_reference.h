// Prototypes and record layouts of the few RTKLIB library functions (Debian librtklib-dev,
// RTKLIB 2.4.3 b34) that the tests use as an independent reference. The package ships no header.
#pragma once

#include <cstddef>
#include <ctime>

extern "C" {

// RTKLIB's time: seconds since 1970 plus a fraction.
struct rtk_gtime_t {
    time_t time;
    double sec;
};

// RTKLIB's GPS broadcast ephemeris (eph_t) up to the group delays; nothing after them is read.
struct rtk_eph_t {
    int sat, iode, iodc, sva, svh, week, code, flag;
    rtk_gtime_t toe, toc, ttr;
    double A, e, i0, OMG0, omg, M0, deln, OMGd, idot;
    double crc, crs, cuc, cus, cic, cis;
    double toes, fit, f0, f1, f2;
    double tgd[6];
    double Adot, ndot;
};

// Declared under rtk_ names bound to RTKLIB's symbols, so that they never meet the project's own
// functions of the same names.
rtk_gtime_t rtk_epoch2time(const double* ep) __asm__("epoch2time");
rtk_gtime_t rtk_gpst2time(int week, double sec) __asm__("gpst2time");
double rtk_time2gpst(rtk_gtime_t t, int* week) __asm__("time2gpst");
void rtk_eph2pos(rtk_gtime_t time, const rtk_eph_t* eph, double* rs, double* dts,
                 double* var) __asm__("eph2pos");
double rtk_eph2clk(rtk_gtime_t time, const rtk_eph_t* eph) __asm__("eph2clk");
double rtk_geodist(const double* rs, const double* rr, double* e) __asm__("geodist");
double rtk_satazel(const double* pos, const double* e, double* azel) __asm__("satazel");
double rtk_ionmodel(rtk_gtime_t t, const double* ion, const double* pos,
                    const double* azel) __asm__("ionmodel");
double rtk_tropmodel(rtk_gtime_t time, const double* pos, const double* azel,
                     double humi) __asm__("tropmodel");
double rtk_tropmapf(rtk_gtime_t time, const double* pos, const double* azel,
                    double* mapfw) __asm__("tropmapf");
void rtk_ecef2pos(const double* r, double* pos) __asm__("ecef2pos");
void rtk_pos2ecef(const double* pos, double* r) __asm__("pos2ecef");
}

// Offsets checked against the disassembly of eph2pos in the Debian build.
static_assert(offsetof(rtk_eph_t, toe) == 0x20, "RTKLIB eph_t layout");
static_assert(offsetof(rtk_eph_t, toc) == 0x30, "RTKLIB eph_t layout");
static_assert(offsetof(rtk_eph_t, A) == 0x50, "RTKLIB eph_t layout");
static_assert(offsetof(rtk_eph_t, toes) == 0xc8, "RTKLIB eph_t layout");
static_assert(offsetof(rtk_eph_t, f2) == 0xe8, "RTKLIB eph_t layout");
