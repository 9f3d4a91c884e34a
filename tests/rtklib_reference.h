// Prototypes and record layouts of the few RTKLIB library functions (Debian librtklib-dev,
// RTKLIB 2.4.3 b34) that the tests and benchmarks use as an independent reference, and the
// project's GPS ephemeris in RTKLIB's record. The package ships no header. The library's
// application hooks (settime, settspan, showmsg) are defined once per executable, in
// rtklib_reference.cpp.
#pragma once

#include <cstddef>
#include <ctime>

#include "gnss/gnssdef.h"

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
rtk_gtime_t rtk_gpst2utc(rtk_gtime_t t) __asm__("gpst2utc");
rtk_gtime_t rtk_timeadd(rtk_gtime_t t, double sec) __asm__("timeadd");
int rtk_satno(int sys, int prn) __asm__("satno");
void rtk_eph2pos(rtk_gtime_t time, const rtk_eph_t* eph, double* rs, double* dts,
                 double* var) __asm__("eph2pos");
double rtk_eph2clk(rtk_gtime_t time, const rtk_eph_t* eph) __asm__("eph2clk");
double rtk_geodist(const double* rs, const double* rr, double* e) __asm__("geodist");
double rtk_satazel(const double* pos, const double* e, double* azel) __asm__("satazel");
void rtk_dops(int ns, const double* azel, double elmin, double* dop) __asm__("dops");
double rtk_ionmodel(rtk_gtime_t t, const double* ion, const double* pos,
                    const double* azel) __asm__("ionmodel");
double rtk_tropmodel(rtk_gtime_t time, const double* pos, const double* azel,
                     double humi) __asm__("tropmodel");
double rtk_tropmapf(rtk_gtime_t time, const double* pos, const double* azel,
                    double* mapfw) __asm__("tropmapf");
void rtk_tidedisp(rtk_gtime_t tutc, const double* rr, int opt, const void* erp, const double* odisp,
                  double* dr) __asm__("tidedisp");
void rtk_ecef2pos(const double* r, double* pos) __asm__("ecef2pos");
void rtk_pos2ecef(const double* pos, double* r) __asm__("pos2ecef");
void rtk_ecef2enu(const double* pos, const double* r, double* e) __asm__("ecef2enu");
void rtk_enu2ecef(const double* pos, const double* e, double* r) __asm__("enu2ecef");
}

inline constexpr double kRtkLight = 299792458.0;          // m/s, RTKLIB's CLIGHT
inline constexpr double kRtkEarthRate = 7.2921151467e-5;  // rad/s, RTKLIB's OMGE

// Offsets checked against the disassembly of eph2pos in the Debian build.
static_assert(offsetof(rtk_eph_t, toe) == 0x20, "RTKLIB eph_t layout");
static_assert(offsetof(rtk_eph_t, toc) == 0x30, "RTKLIB eph_t layout");
static_assert(offsetof(rtk_eph_t, A) == 0x50, "RTKLIB eph_t layout");
static_assert(offsetof(rtk_eph_t, toes) == 0xc8, "RTKLIB eph_t layout");
static_assert(offsetof(rtk_eph_t, f2) == 0xe8, "RTKLIB eph_t layout");

// The same ephemeris in RTKLIB's record, toe, toc and ttr in the record's week; the satellite
// number is sat, or the PRN (RTKLIB's GPS numbering) when sat is 0.
inline rtk_eph_t toRtklib(const gnss_ephemeris_t& e, int sat = 0) {
    rtk_eph_t r{};
    r.sat = sat != 0 ? sat : e.PRN;
    r.iode = e.IODE;
    r.iodc = e.IODC;
    r.svh = e.health;
    r.week = e.week;
    r.toe = rtk_gpst2time(e.week, e.toe);
    r.toc = rtk_gpst2time(e.week, e.toc);
    r.ttr = rtk_gpst2time(e.week, e.ttr);
    r.A = e.A;
    r.e = e.e;
    r.i0 = e.i0;
    r.OMG0 = e.OMEGA0;
    r.omg = e.omega;
    r.M0 = e.M0;
    r.deln = e.deltan;
    r.OMGd = e.OMEGAdot;
    r.idot = e.idot;
    r.crc = e.crc;
    r.crs = e.crs;
    r.cuc = e.cuc;
    r.cus = e.cus;
    r.cic = e.cic;
    r.cis = e.cis;
    r.toes = e.toe;
    r.fit = e.fit;
    r.f0 = e.af0;
    r.f1 = e.af1;
    r.f2 = e.af2;
    r.tgd[0] = e.tgd;
    return r;
}
