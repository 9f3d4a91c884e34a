// GPS LNAV subframe decoding (IS-GPS-200 layout, parity removed).
#include "gnss/lnav.h"

#include <cmath>

#include "gnss/bits.h"

namespace {

constexpr double kGpsPi = 3.1415926535898;       // the GPS value of pi, for semicircles
constexpr double kHalfWeek = 302400.0;           // s
constexpr double kWeek = 604800.0;               // s
constexpr double kAlmanacI0 = 0.94247779607694;  // rad, 0.3 semicircles: almanac inclination reference
constexpr int kMinReferenceWeek = 1560;          // lowest week the broadcast weeks are expanded against
constexpr int kMaxReceiverWeek = 65535;          // a receiver's full week fits 16 bits; beyond: none

// The receiver's week when it is one, else 0 (the computer's clock then).
int receiverWeek(int referenceWeek) {
    return referenceWeek > 0 && referenceWeek <= kMaxReceiverWeek ? referenceWeek : 0;
}

constexpr double P2(int n) {
    return n >= 0 ? static_cast<double>(1ULL << n) : 1.0 / static_cast<double>(1ULL << -n);
}

// Full week of an 8-bit broadcast week (almanac WNa): the week with these low 8 bits nearest to the
// receiver's week, else to the current week of the clock. The 8-bit week wraps every 256 weeks, so it
// cannot go through adjustgpsweek.
int expandWeek8(unsigned wna, int referenceWeek) {
    int now = receiverWeek(referenceWeek);
    if (now == 0) {
        utc2gpstime(timeget(), &now);
        if (now < kMinReferenceWeek) now = kMinReferenceWeek;
    }
    int diff = (static_cast<int>(wna) - now) % 256;
    if (diff < 0) diff += 256;
    if (diff >= 128) diff -= 256;
    return now + diff;
}

// The week number of subframe 1 is the week of transmission (the HOW's TOW count belongs to it); the
// week of toe follows from both in subframe 3.
int decodeSubframe1(const uint8_t* buf, gnss_ephemeris_t* eph, int referenceWeek) {
    eph->ttr = bits2uint(buf, 24, 17) * 6.0;
    const int week10 = static_cast<int>(bits2uint(buf, 48, 10));
    const int receiver = receiverWeek(referenceWeek);
    eph->week = receiver > 0 ? adjustgpsweek(week10, receiver) : adjustgpsweek(week10);
    eph->code = static_cast<int>(bits2uint(buf, 58, 2));
    eph->accuracy = static_cast<int>(bits2uint(buf, 60, 4));
    eph->health = static_cast<int>(bits2uint(buf, 64, 6));
    const unsigned iodcMsb = bits2uint(buf, 70, 2);
    eph->flag = static_cast<int>(bits2uint(buf, 72, 1));
    const int tgd = bits2int(buf, 160, 8);
    eph->tgd = tgd == -128 ? 0.0 : tgd * P2(-31);
    eph->IODC = static_cast<int>(iodcMsb * 256 + bits2uint(buf, 168, 8));
    eph->toc = bits2uint(buf, 176, 16) * 16.0;
    eph->af2 = bits2int(buf, 192, 8) * P2(-55);
    eph->af1 = bits2int(buf, 200, 16) * P2(-43);
    eph->af0 = bits2int(buf, 216, 22) * P2(-31);
    eph->gttr = gpstime2time(eph->week, eph->ttr);
    eph->gtoc = gpstime2time(eph->week, eph->toc);
    return 1;
}

int decodeSubframe2(const uint8_t* buf, gnss_ephemeris_t* eph) {
    eph->IODE = static_cast<int>(bits2uint(buf, 48, 8));
    eph->crs = bits2int(buf, 56, 16) * P2(-5);
    eph->deltan = bits2int(buf, 72, 16) * P2(-43) * kGpsPi;
    eph->M0 = bits2int(buf, 88, 32) * P2(-31) * kGpsPi;
    eph->cuc = bits2int(buf, 120, 16) * P2(-29);
    eph->e = bits2uint(buf, 136, 32) * P2(-33);
    eph->cus = bits2int(buf, 168, 16) * P2(-29);
    const double sqrtA = bits2uint(buf, 184, 32) * P2(-19);
    eph->A = sqrtA * sqrtA;
    eph->toe = bits2uint(buf, 216, 16) * 16.0;
    eph->fit = bits2uint(buf, 232, 1) != 0 ? 0.0 : 4.0;
    return 2;
}

int decodeSubframe3(const uint8_t* buf, gnss_ephemeris_t* eph) {
    eph->cic = bits2int(buf, 48, 16) * P2(-29);
    eph->OMEGA0 = bits2int(buf, 64, 32) * P2(-31) * kGpsPi;
    eph->cis = bits2int(buf, 96, 16) * P2(-29);
    eph->i0 = bits2int(buf, 112, 32) * P2(-31) * kGpsPi;
    eph->crc = bits2int(buf, 144, 16) * P2(-5);
    eph->omega = bits2int(buf, 160, 32) * P2(-31) * kGpsPi;
    eph->OMEGAdot = bits2int(buf, 192, 24) * P2(-43) * kGpsPi;
    const int iode = static_cast<int>(bits2uint(buf, 216, 8));
    eph->idot = bits2int(buf, 224, 14) * P2(-43) * kGpsPi;

    if (iode != eph->IODE || iode != (eph->IODC & 0xFF)) return 0;

    // The ephemeris may belong to the week after (or before) the one of its transmission time. The week
    // of transmission comes from the transmission moment that subframe 1 settled (a later subframe 3 keeps
    // that moment), so decoding subframe 3 again against the same record gives the same week.
    if (eph->gttr.time != 0 || eph->gttr.frac != 0) {
        int txWeek = 0;
        time2gpstime(eph->gttr, &txWeek);
        eph->week = txWeek;
    }
    double t = eph->ttr;
    if (eph->toe < t - kHalfWeek) {
        eph->week += 1;
        t -= kWeek;
    } else if (eph->toe > t + kHalfWeek) {
        eph->week -= 1;
        t += kWeek;
    }
    eph->gtoe = gpstime2time(eph->week, eph->toe);
    eph->gtoc = gpstime2time(eph->week, eph->toc);
    eph->gttr = gpstime2time(eph->week, t);
    return 3;
}

// Almanac page of PRN prn (1..32). Entries count only after a health page gave them a week.
void decode_almanac(const uint8_t* buf, int prn, gnss_almanac_t* alm) {
    if (alm == nullptr || prn < 1 || prn > kAlmanacEntries) return;
    gnss_almanac_t& a = alm[prn - 1];
    if (a.week == 0) return;
    a.sat = prn;
    a.e = bits2uint(buf, 56, 16) * P2(-21);
    a.toas = bits2uint(buf, 72, 8) * 4096.0;
    a.i0 = kAlmanacI0 + bits2int(buf, 80, 16) * P2(-19) * kGpsPi;
    a.OMEGAdot = bits2int(buf, 96, 16) * P2(-38) * kGpsPi;
    a.svh = bits2uint(buf, 112, 8);
    const double sqrtA = bits2uint(buf, 120, 24) * P2(-11);
    a.A = sqrtA * sqrtA;
    a.OMEGA0 = bits2int(buf, 144, 24) * P2(-23) * kGpsPi;
    a.omega = bits2int(buf, 168, 24) * P2(-23) * kGpsPi;
    a.M0 = bits2int(buf, 192, 24) * P2(-23) * kGpsPi;
    const int af0 = (bits2int(buf, 216, 8) * 8) | static_cast<int>(bits2uint(buf, 235, 3));
    a.af0 = af0 * P2(-20);
    a.af1 = bits2int(buf, 224, 11) * P2(-38);

    // The reference week came from the last health page; a reference time more than half a week
    // away from the health page's lies in the neighbouring week. The comparison is always against the
    // health page's moment (not the one a page before settled), so pages do not move the week step by step.
    const bool fromHealthPage = a.healthToa.time != 0 || a.healthToa.frac != 0;
    if (fromHealthPage) a.week = a.healthWeek;
    const gtime reference = fromHealthPage ? a.healthToa : a.toa;
    if (reference.time != 0 || reference.frac != 0) {
        const double dt = timediff(gpstime2time(a.week, a.toas), reference);
        if (dt < -kHalfWeek) {
            a.week += 1;
        } else if (dt > kHalfWeek) {
            a.week -= 1;
        }
    }
    a.toa = gpstime2time(a.week, a.toas);
}

// Page 18: Klobuchar and UTC parameters, and the leap seconds when leaps is given.
void decodeIonUtc(const uint8_t* buf, double* ion, double* utc, int* leaps) {
    if (ion != nullptr) {
        ion[0] = bits2int(buf, 56, 8) * P2(-30);
        ion[1] = bits2int(buf, 64, 8) * P2(-27);
        ion[2] = bits2int(buf, 72, 8) * P2(-24);
        ion[3] = bits2int(buf, 80, 8) * P2(-24);
        ion[4] = bits2int(buf, 88, 8) * P2(11);
        ion[5] = bits2int(buf, 96, 8) * P2(14);
        ion[6] = bits2int(buf, 104, 8) * P2(16);
        ion[7] = bits2int(buf, 112, 8) * P2(16);
    }
    if (utc != nullptr) {
        utc[1] = bits2int(buf, 120, 24) * P2(-50);
        utc[0] = bits2int(buf, 144, 32) * P2(-30);
        utc[2] = bits2uint(buf, 176, 8) * P2(12);
        utc[3] = bits2uint(buf, 184, 8);
    }
    if (leaps != nullptr) *leaps = bits2int(buf, 192, 8);
}

void decodeGpsSubframe4(const uint8_t* buf, gnss_almanac_t* alm, double* ion, double* utc, int* leaps) {
    const int svid = static_cast<int>(bits2uint(buf, 50, 6));
    if (svid >= 25 && svid <= 32) {
        decode_almanac(buf, svid, alm);
    } else if (svid == 63) {
        if (alm == nullptr) return;
        for (int k = 1; k <= 32; ++k)
            alm[k - 1].svconf = static_cast<int>(bits2uint(buf, 56 + 4 * (k - 1), 4));
        for (int k = 25; k <= 32; ++k) alm[k - 1].svh = bits2uint(buf, 186 + 6 * (k - 25), 6);
    } else if (svid == 56) {
        decodeIonUtc(buf, ion, utc, leaps);
    }
}

void decodeGpsSubframe5(const uint8_t* buf, gnss_almanac_t* alm, int referenceWeek) {
    const int svid = static_cast<int>(bits2uint(buf, 50, 6));
    if (svid >= 1 && svid <= 24) {
        decode_almanac(buf, svid, alm);
    } else if (svid == 51) {
        if (alm == nullptr) return;
        const double toa = bits2uint(buf, 56, 8) * 4096.0;
        const int week = expandWeek8(bits2uint(buf, 64, 8), referenceWeek);
        for (int k = 1; k <= 24; ++k) alm[k - 1].svh = bits2uint(buf, 72 + 6 * (k - 1), 6);
        for (int k = 0; k < kAlmanacEntries; ++k) {
            alm[k].week = week;
            alm[k].toas = toa;
            alm[k].toa = gpstime2time(week, toa);
            alm[k].healthWeek = week;
            alm[k].healthToa = alm[k].toa;
        }
    }
}

// QZSS pages of subframes 4 and 5: only the ionosphere and UTC page is taken. The QZSS almanac and
// health pages address satellites the GPS almanac has no entry for and are left alone.
void decode_qzs_subframe45(const uint8_t* buf, double* ion, double* utc) {
    const int svid = static_cast<int>(bits2uint(buf, 50, 6));
    if (svid == 56) decodeIonUtc(buf, ion, utc, nullptr);
}

}  // namespace

int decodeSubframe(const uint8_t* buf, gnss_ephemeris_t* eph, gnss_almanac_t* alm, double* ion, double* utc,
                   int* leaps, int referenceWeek) {
    const int id = static_cast<int>(bits2uint(buf, 43, 3));
    switch (id) {
        case 1:
            return eph != nullptr ? decodeSubframe1(buf, eph, referenceWeek) : 0;
        case 2:
            return eph != nullptr ? decodeSubframe2(buf, eph) : 0;
        case 3:
            return eph != nullptr ? decodeSubframe3(buf, eph) : 0;
        case 4:
        case 5: {
            const unsigned dataId = bits2uint(buf, 48, 2);
            if (dataId == 1) {
                if (id == 4) {
                    decodeGpsSubframe4(buf, alm, ion, utc, leaps);
                } else {
                    decodeGpsSubframe5(buf, alm, referenceWeek);
                }
            } else if (dataId == 3) {
                decode_qzs_subframe45(buf, ion, utc);
            }
            return id;
        }
        default:
            return 0;
    }
}
