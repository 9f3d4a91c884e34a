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
// Rotation from ECEF to local east, north, up at geodetic pos (rad, rad, m); E column-major 3 x 3:
// R(i, j) = E[i + 3j].
void rtk_xyz2enu(const double* pos, double* E) __asm__("xyz2enu");
}

// --- records of the single-point solution (pntpos, satposs) ------------------------------------
// The Debian build has 221 satellites (GPS 32, GLONASS 27, Galileo 36, QZSS 10, BeiDou 63, NavIC
// 14, SBAS 39), 5 carrier frequencies and 3 extended observation codes; the sizes and offsets
// below were read from its machine code (the record copies, strides and field accesses of
// pntpos, satposs, prange and ionocorr) and from the size of its prcopt_default.
inline constexpr int kRtkMaxSat = 221;
inline constexpr int kRtkNFreq = 5;
inline constexpr int kRtkNExObs = 3;
inline constexpr int kRtkMaxAnt = 64;
inline constexpr int kRtkMaxRcv = 64;
inline constexpr int kRtkSysGps = 0x01;
inline constexpr int kRtkIonoIfLc = 3;   // IONOOPT_IFLC: ionosphere-free combination
inline constexpr int kRtkTropSaas = 1;   // TROPOPT_SAAS: Saastamoinen
inline constexpr int kRtkEphBrdc = 0;    // EPHOPT_BRDC: broadcast ephemerides
inline constexpr int kRtkSolSingle = 5;  // SOLQ_SINGLE

// RTKLIB's observation of one satellite (obsd_t); SNR in 0.001 dBHz.
struct rtk_obsd_t {
    rtk_gtime_t time;
    unsigned char sat, rcv;
    unsigned short SNR[kRtkNFreq + kRtkNExObs];
    unsigned char LLI[kRtkNFreq + kRtkNExObs];
    unsigned char code[kRtkNFreq + kRtkNExObs];
    double L[kRtkNFreq + kRtkNExObs];  // cycles
    double P[kRtkNFreq + kRtkNExObs];  // m
    float D[kRtkNFreq + kRtkNExObs];   // Hz
};

// RTKLIB's antenna parameters (pcv_t).
struct rtk_pcv_t {
    int sat;
    char type[kRtkMaxAnt];
    char code[kRtkMaxAnt];
    rtk_gtime_t ts, te;
    double off[kRtkNFreq][3];
    double var[kRtkNFreq][19];
};

struct rtk_snrmask_t {
    int ena[2];
    double mask[kRtkNFreq][9];
};

// RTKLIB's processing options (prcopt_t).
struct rtk_prcopt_t {
    int mode, soltype, nf, navsys;
    double elmin;  // rad
    rtk_snrmask_t snrmask;
    int sateph, modear, glomodear, bdsmodear, maxout, minlock, minfix, armaxiter;
    int ionoopt, tropopt, dynamics, tidecorr, niter, codesmooth, intpref, sbascorr, sbassatsel, rovpos,
        refpos;
    double eratio[kRtkNFreq], err[5], std[3], prn[6], sclkstab, thresar[8];
    double elmaskar, elmaskhold, thresslip, maxtdiff, maxinno, maxgdop;
    double baseline[2], ru[3], rb[3];
    char anttype[2][kRtkMaxAnt];
    double antdel[2][3];
    rtk_pcv_t pcvr[2];
    unsigned char exsats[kRtkMaxSat];
    int maxaveep, initrst, outsingle;
    char rnxopt[2][256];
    int posopt[6];  // posopt[4]: RAIM fault detection and exclusion
    int syncsol;
    double odisp[2][6 * 11];
    int freqopt;
    char pppopt[256];
};

// RTKLIB's solution (sol_t).
struct rtk_sol_t {
    rtk_gtime_t time;
    double rr[6];  // m, m/s: ECEF position and velocity
    float qr[6], qv[6];
    double dtr[6];  // s, receiver clock offsets
    unsigned char type, stat, ns;
    float age, ratio, thres;
};

// RTKLIB's satellite status (ssat_t).
struct rtk_ssat_t {
    unsigned char sys, vs;
    double azel[2];  // rad
    double resp[kRtkNFreq], resc[kRtkNFreq];
    unsigned char vsat[kRtkNFreq];
    unsigned short snr[kRtkNFreq];
    unsigned char fix[kRtkNFreq], slip[kRtkNFreq], half[kRtkNFreq];
    int lock[kRtkNFreq];
    unsigned int outc[kRtkNFreq], slipc[kRtkNFreq], rejc[kRtkNFreq];
    double gf[kRtkNFreq - 1], mw[kRtkNFreq - 1], phw;
    rtk_gtime_t pt[2][kRtkNFreq];
    double ph[2][kRtkNFreq];
};

struct rtk_erp_t {
    int n, nmax;
    void* data;
};

// RTKLIB's navigation data (nav_t) up to the satellite antennas. The SBAS, DGPS and SSR
// corrections that follow are read only with those options and stay an opaque, oversized block.
struct rtk_nav_t {
    int n, nmax, ng, ngmax, ns, nsmax, ne, nemax, nc, ncmax, na, namax, nt, ntmax;
    rtk_eph_t* eph;
    void *geph, *seph, *peph, *pclk, *alm, *tec;
    rtk_erp_t erp;
    double utc_gps[8], utc_glo[8], utc_gal[8], utc_qzs[8], utc_cmp[8], utc_irn[9], utc_sbs[4];
    double ion_gps[8], ion_gal[4], ion_qzs[8], ion_cmp[8], ion_irn[8];
    int glo_fcn[32];
    double cbias[kRtkMaxSat][3];  // m, satellite code biases
    double rbias[kRtkMaxRcv][2][3];
    rtk_pcv_t pcvs[kRtkMaxSat];
    unsigned char corrections[1 << 20];
};

extern "C" {
extern const rtk_prcopt_t rtk_prcopt_default __asm__("prcopt_default");
void rtk_satposs(rtk_gtime_t time, const rtk_obsd_t* obs, int n, const rtk_nav_t* nav, int sateph, double* rs,
                 double* dts, double* var, int* svh) __asm__("satposs");
int rtk_pntpos(const rtk_obsd_t* obs, int n, const rtk_nav_t* nav, const rtk_prcopt_t* opt, rtk_sol_t* sol,
               double* azel, rtk_ssat_t* ssat, char* msg) __asm__("pntpos");
unsigned char rtk_obs2code(const char* obs, int* freq) __asm__("obs2code");
}

static_assert(sizeof(rtk_obsd_t) == 0xd8, "RTKLIB obsd_t layout (satposs stride)");
static_assert(offsetof(rtk_obsd_t, P) == 0x78, "RTKLIB obsd_t layout (satposs)");
static_assert(sizeof(rtk_prcopt_t) == 0x1438, "RTKLIB prcopt_t layout (size of prcopt_default)");
static_assert(offsetof(rtk_prcopt_t, posopt) + 4 * sizeof(int) == 0xf04, "RTKLIB prcopt_t layout (pntpos)");
static_assert(sizeof(rtk_ssat_t) == 0x210, "RTKLIB ssat_t layout (pntpos stride)");
static_assert(offsetof(rtk_ssat_t, snr) == 0x6e, "RTKLIB ssat_t layout (pntpos)");
static_assert(offsetof(rtk_sol_t, stat) == 0xa1, "RTKLIB sol_t layout (pntpos)");
static_assert(offsetof(rtk_nav_t, ion_gps) == 0x228, "RTKLIB nav_t layout (ionocorr)");
static_assert(offsetof(rtk_nav_t, cbias) + 8 == 0x3d0, "RTKLIB nav_t layout (prange)");
static_assert(sizeof(rtk_eph_t) == 0x130, "RTKLIB eph_t layout");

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

// --- Kalman filter update (filter) and dilution of precision (dops, above) ---------------------
// filter(x, P, H, v, R, n, m): updates the states with x != 0 and P(i,i) > 0; H is n x m
// column-major (the row-major m x n design matrix in memory), v the innovation, R the m x m
// measurement covariance. Returns 0 on success.
extern "C" int rtk_filter(double* x, double* P, const double* H, const double* v, const double* R, int n,
                          int m) __asm__("filter");

// --- LAMBDA resolver: RTKLIB's lambda() -------------------------------------------------------
// The m best integer vectors F (n x m, column-major) of the float vector a with covariance Q, and
// their squared norms s; 0, or -1 when the factorisation or the search fails.
extern "C" {
int rtk_lambda(int n, int m, const double* a, const double* Q, double* F, double* s) __asm__("lambda");
}
