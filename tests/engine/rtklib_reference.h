// Declarations of the few RTKLIB library functions (Debian librtklib-dev, which ships no header)
// that the engine tests use as an independent reference, with RTKLIB's own record layouts.
// They live in namespace rtk so that they never mix with the project's functions of the same
// names; their linkage names are RTKLIB's. The library's application hooks (settime, settspan,
// showmsg) are defined once per executable: in engine_tests by troposphere_model_test.cpp.
#pragma once

#include <ctime>

namespace rtk {

extern "C" {

// RTKLIB's moment: seconds since 1970 plus a fraction.
struct gtime_t {
    time_t time;
    double sec;
};

// RTKLIB's GPS broadcast ephemeris. The functions used read the fields up to f2; the tail is
// padded generously so that a longer layout of the library never reads past the record.
struct eph_t {
    int sat, iode, iodc, sva, svh, week, code, flag;
    gtime_t toe, toc, ttr;
    double A, e, i0, OMG0, omg, M0, deln, OMGd, idot;
    double crc, crs, cuc, cus, cic, cis;
    double toes, fit;
    double f0, f1, f2;
    double tgd[6];
    double Adot, ndot;
    double padding[16];
};

gtime_t gpst2time(int week, double sec);
int satno(int sys, int prn);
gtime_t timeadd(gtime_t t, double sec);
void eph2pos(gtime_t time, const eph_t* eph, double* rs, double* dts, double* var);
double eph2clk(gtime_t time, const eph_t* eph);
double geodist(const double* rs, const double* rr, double* e);
double satazel(const double* pos, const double* e, double* azel);
void ecef2pos(const double* r, double* pos);
void pos2ecef(const double* pos, double* r);
}

constexpr double kLight = 299792458.0;          // m/s, RTKLIB's CLIGHT
constexpr double kEarthRate = 7.2921151467e-5;  // rad/s, RTKLIB's OMGE

}  // namespace rtk
