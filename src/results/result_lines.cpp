// Result text lines and the per-PRN conversions they are made of.
#include "results/result_lines.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <sstream>

#include "engine/ppprtk_base.h"
#include "gnss/satellite_states.h"
#include "numeric/assertion.h"
#include "results/line_builder.h"

namespace {

// Converts TRIVE records and receiver epochs into per-PRN blobs and renders those, ephemerides and
// positions as text lines. A data writer fills a local blob through a convert overload, passes it
// to the matching line function, and hands the finished string to writeLine, which writes it in
// one call and flushes. The SSR conversions first set the blob to NaN and then fill slot PRN-1 for
// each usable satellite, so a NaN that remains means an absent value. The compact SSR line relies
// on this to leave satellites out.
void setAbsent(double* a) { std::fill(a, a + MAXGPS, kAbsent); }

// Node id of a single-node letter, 0 for the other letters.
int singleNode(char mode) {
    if (mode >= '1' && mode <= '9') return mode - '0';
    // Letters continue after the digits: 'a' (97) gives 10 and 'w' (119) gives 32, and the
    // capitals give the same ids from 'A' (65) to 'W' (87). The letters x, y and z stay outside,
    // which leaves 'z' free to mean a node list in convert.
    if (mode >= 'a' && mode <= 'w') return mode - 87;
    if (mode >= 'A' && mode <= 'W') return mode - 55;
    return 0;
}

// Orbit, clock, IODE and the two phase biases of one satellite into slot PRN-1; false (with the
// message) for a PRN outside 1..32.
bool fillSatellite(const trive_ssr_t& s, pnt::_ssr_blob& blob) {
    // The check must come before the PRN is used as an index, since slot PRN-1 exists only for
    // 1..32. The caller skips a refused satellite and goes on with the next one.
    if (!validPrn(s.PRN)) {
        std::ostringstream msg;
        msg << "PPPRTKSolver::convert :: not valid PRN " << s.PRN << '\n';
        std::cerr << msg.str();
        return false;
    }
    const int k = s.PRN - 1;
    blob.iode[k] = s.iode;
    blob.radial[k] = s.radial;
    blob.along[k] = s.along;
    blob.cross[k] = s.cross;
    blob.satclk[k] = s.c0;
    // The count comes from the record, so it is held to the size of the bias array before the loop
    // reads it.
    const int nbias = std::clamp(s.nbias, 0, static_cast<int>(std::size(s.bias)));
    for (int b = 0; b < nbias; ++b) {
        // Biases arrive in metres and are stored in cycles of their own frequency. Other signal
        // ids are ignored, and a signal that is missing keeps the NaN set by clearBlob.
        if (s.bias[b].sigId == 0) blob.phaseL1[k] = meter2cycleL1(s.bias[b].phase);
        if (s.bias[b].sigId == 11) blob.phaseL2[k] = meter2cycleL2(s.bias[b].phase);
    }
    return true;
}

// Without an ionosphere value the satellite's corrections cannot be used: they become NaN.
void dropWithoutIono(pnt::_ssr_blob& blob, int k) {
    if (!std::isnan(blob.iono[k])) return;
    // The iode slot keeps its value. The NaN in radial is what makes ssrLine leave the satellite
    // out of a compact line.
    blob.radial[k] = blob.along[k] = blob.cross[k] = kAbsent;
    blob.satclk[k] = blob.phaseL1[k] = blob.phaseL2[k] = kAbsent;
}

// Has to run before any satellite is filled: slots of satellites not in the record are never
// written afterwards, and would otherwise show values of an earlier record when the caller reuses
// the blob.
void clearBlob(const _trive_data& rec, pnt::_ssr_blob& blob) {
    setAbsent(blob.radial);
    setAbsent(blob.along);
    setAbsent(blob.cross);
    setAbsent(blob.satclk);
    setAbsent(blob.phaseL1);
    setAbsent(blob.phaseL2);
    setAbsent(blob.iono);
    setAbsent(blob.iode);
    blob.trop = kAbsent;
    blob.epoch = rec.epoch;
}

int satelliteCount(const _trive_data& rec) {
    return std::clamp(rec.ssr.count, 0, static_cast<int>(std::size(rec.ssr.data)));
}

// Reference stations of a letter; false for a letter outside the table.
bool stationsOf(char mode, double lat, double lon, std::vector<unsigned char>& ids) {
    ids.clear();
    switch (mode) {
        case 'A':
        case 'a':
            // Each box excludes its lower bound and includes its upper one, so latitude 36 belongs
            // to the second box, not the first. For example 37, 127 gives stations 1 to 10 and
            // 35.5, 129.5 gives 11 to 13. Elsewhere the list stays empty but the result is still
            // true: the letter is known, and convert then yields NaN instead of failing the
            // assertion.
            if (lat > 36 && lat <= 38 && lon > 125 && lon <= 127.3) {
                for (unsigned char i = 1; i <= 10; ++i) ids.push_back(i);
            } else if (lat > 35 && lat <= 36 && lon > 129 && lon <= 130) {
                ids = {11, 12, 13};
            }
            return true;
        case 'S':
        case 's':
            for (unsigned char i = 1; i <= 10; ++i) ids.push_back(i);
            return true;
        case 'U':
        case 'u':
            ids = {11, 12, 13};
            return true;
        case 'G':
        case 'g':
            ids = {12};
            return true;
        case 'F':
        case 'f':
            ids = {1, 2, 5, 6};
            return true;
        case 'D':
        case 'd':
            ids = {1};
            return true;
        default:
            return false;
    }
}

void writeLine(std::ostream& os, const std::string& line) {
    os.write(line.data(), static_cast<std::streamsize>(line.size()));
    os.flush();
}

}  // namespace

// ----------------------------------------------------------------------------- conversions

double convert(const _trive_data& rec, double lat, double lon, pnt::_ssr_blob& blob, char mode,
               const std::vector<int>& gridIds, pnt::v2::GridBasedInterpolator& interpolator) {
    return convert(rec, lat, lon, blob, mode, gridIds, interpolator, nullptr);
}

double convert(const _trive_data& rec, double lat, double lon, pnt::_ssr_blob& blob, char mode,
               const std::vector<int>& gridIds, pnt::v2::GridBasedInterpolator& interpolator,
               const pnt::v2::GridFits* known) {
    clearBlob(rec, blob);
    const int node = singleNode(mode);
    // An empty list turns 'z' into the automatic choice, so the list form of interpolate is never
    // called with zero nodes.
    const bool list = node == 0 && (mode == 'z' || mode == 'Z') && !gridIds.empty();
    const int* ids = gridIds.data();
    const int nids = static_cast<int>(gridIds.size());
    const int count = satelliteCount(rec);
    for (int i = 0; i < count; ++i) {
        const trive_ssr_t& s = rec.ssr.data[i];
        if (!fillSatellite(s, blob)) continue;
        const int k = s.PRN - 1;
        if (node != 0) {
            // A single node needs no position: latitude and longitude are not passed on here.
            blob.iono[k] = interpolator.interpolate(s, node);
        } else {
            interpolator.fill(s);
            // Set anew for each satellite, because the fits are kept per slot and a pointer left
            // from the previous satellite would offer the wrong surface.
            interpolator.m_known = known != nullptr ? &known->iono[k] : nullptr;
            blob.iono[k] = list ? interpolator.interpolate(lat, lon, interpolator.m_values, ids, nids)
                                : interpolator.interpolate(lat, lon, interpolator.m_values);
        }
        // Must follow the ionosphere assignment, since it decides by that value.
        dropWithoutIono(blob, k);
    }
    if (node != 0) {
        blob.trop = interpolator.interpolate(rec, node);
    } else {
        // The troposphere reuses the m_values buffer that served the satellites, so this has to
        // come after their loop.
        for (int k = 0; k < TRIVE_MAXGRID; ++k) interpolator.m_values[k] = rec.trop[k].zwd;
        interpolator.m_known = known != nullptr ? &known->trop : nullptr;
        blob.trop = list ? interpolator.interpolate(lat, lon, interpolator.m_values, ids, nids)
                         : interpolator.interpolate(lat, lon, interpolator.m_values);
    }
    // The interpolator outlives this call while the known fits belong to the caller, so the
    // pointer must not be carried into the next call.
    interpolator.m_known = nullptr;
    return blob.trop;
}

double convert(const _trive_data& rec, double lat, double lon, pnt::_ssr_blob& blob, char mode,
               const std::vector<int>& gridIds) {
    pnt::v2::GridBasedInterpolator interpolator(0);
    return convert(rec, lat, lon, blob, mode, gridIds, interpolator);
}

void convert(const _trive_data& rec, double lat, double lon, pnt::_ssr_blob& blob, char mode, int,
             pnt::v2::ReferenceStationBasedInteroplator& interpolator) {
    clearBlob(rec, blob);
    std::vector<unsigned char> ids;
    const bool known = stationsOf(mode, lat, lon, ids);
    const int n = static_cast<int>(ids.size());
    const int count = satelliteCount(rec);
    for (int i = 0; i < count; ++i) {
        const trive_ssr_t& s = rec.ssr.data[i];
        if (!fillSatellite(s, blob)) continue;
        // Stops an unknown letter before the first interpolation; the same check after the loop
        // covers a record without a usable satellite.
        GNSS_ASSERT(known, "PPPRTKBase::convert:: unknow IONO/TROP interpolation mode");
        const int k = s.PRN - 1;
        // With no station for the position the ionosphere is NaN, and the next step then clears
        // the satellite's other corrections. Letter 'a' at latitude 50 therefore gives no
        // corrections for any satellite and a NaN troposphere.
        blob.iono[k] = n > 0 ? interpolator.interpolate(s, lat, lon, ids.data(), n) : kAbsent;
        dropWithoutIono(blob, k);
    }
    GNSS_ASSERT(known, "PPPRTKBase::convert:: unknow IONO/TROP interpolation mode");
    blob.trop = n > 0 ? interpolator.interpolate(rec, lat, lon, ids.data(), n) : kAbsent;
}

void convert(const _trive_data& rec, double lat, double lon, pnt::_ssr_blob& blob, char mode, int unused) {
    pnt::v2::ReferenceStationBasedInteroplator interpolator;
    convert(rec, lat, lon, blob, mode, unused, interpolator);
}

void convert(const _gps_data& gps, pnt::_gps_blob& blob, bool inMetres, int rounding) {
    pnt::v2::PPPRTKBase::convert(gps, blob, inMetres, rounding);
}

// ----------------------------------------------------------------------------- line texts

std::string ephemerisLine(const gnss_ephemeris_t& e) {
    std::string s;
    s.reserve(512);
    LineBuilder b(s);
    b.integer(e.PRN);
    // The order here is the file format: PRN, these 16 values, IODE and week, five clock values
    // and health make 25 columns. The fourth value is the square root of A, not A itself.
    const double middle[] = {e.M0,   e.deltan, e.e,   std::sqrt(e.A), e.OMEGA0, e.i0,  e.omega, e.OMEGAdot,
                             e.idot, e.cuc,    e.cus, e.crc,          e.crs,    e.cic, e.cis,   e.toe};
    for (double v : middle) {
        b.tab();
        b.sci(v);
    }
    b.tab();
    b.integer(e.IODE);
    b.tab();
    b.integer(e.week);
    const double clock[] = {e.toc, e.af0, e.af1, e.af2, e.tgd};
    for (double v : clock) {
        b.tab();
        b.sci(v);
    }
    b.tab();
    b.integer(e.health);
    b.end();
    return s;
}

std::string ssrLine(uint32_t epoch, const pnt::_ssr_blob& blob, bool withTrop, bool compact) {
    std::string s;
    // A full line has 32 x 8 = 256 values; at 17 characters each with tab and two-digit exponent
    // that is 4352, so the reserved size holds it without regrowth.
    s.reserve(compact ? 1024 : 4608);
    LineBuilder b(s);
    b.natural(epoch);
    b.tab();
    // Without a position the column is a fixed 0.0, even though convert has put a troposphere
    // value in the blob.
    b.sci(withTrop ? blob.trop : 0.0);
    b.tab();
    bool first = true;
    for (int k = 0; k < MAXGPS; ++k) {
        if (compact && std::isnan(blob.radial[k])) continue;
        // The tab depends on what has been written, not on k: if PRN 1 and 2 are skipped, PRN 3 is
        // the first group and gets no extra tab.
        if (!first) b.tab();
        first = false;
        if (compact) {
            b.integer(k + 1);
            b.tab();
        }
        const double values[8] = {blob.radial[k],  blob.along[k],   blob.cross[k], blob.satclk[k],
                                  blob.phaseL1[k], blob.phaseL2[k], blob.iono[k],  blob.iode[k]};
        for (int v = 0; v < 8; ++v) {
            if (v) b.tab();
            b.sci(values[v]);
        }
    }
    b.end();
    return s;
}

std::string gpsLine(const pnt::_gps_blob& blob, bool compact) {
    std::string s;
    s.reserve(compact ? 1024 : 4096);
    LineBuilder b(s);
    // The count is written as the blob holds it; the clamp further down only bounds the loop.
    b.integer(blob.nsv);
    b.tab();
    b.fixed(blob.week);
    b.tab();
    b.fixed(blob.tow);
    b.tab();
    const int nsv = std::clamp(blob.nsv, 0, MAXGPS);
    const int groups = compact ? nsv : MAXGPS;
    bool first = true;
    for (int g = 0; g < groups; ++g) {
        int prn = 0;
        int k = g;
        if (compact) {
            prn = blob.PRN_SV[g];
            // Skipped entries do not change the count column: with nsv 8 and one PRN of 40, the
            // line shows 8 but has seven groups.
            if (!validPrn(prn)) continue;
            // PRN_SV is in order of reception in the blob, the measurements are by slot: an entry
            // of 12 reads slot 11.
            k = prn - 1;
        } else if (!std::isnan(blob.PRangeC1[k])) {
            // An empty slot keeps PRN 0 and its values are still written, so every group stays at
            // its fixed columns.
            prn = k + 1;
        }
        if (!first) b.tab();
        first = false;
        b.integer(prn);
        const double values[4] = {blob.PRangeC1[k], blob.PRangeP2[k], blob.CPL1[k], blob.CPL2[k]};
        for (double v : values) {
            b.tab();
            b.fixed(v);
        }
    }
    b.end();
    return s;
}

namespace {

// Also ends the line, so it must be the last thing appended.
void appendXyz(LineBuilder& b, const double* xyz) {
    for (int c = 0; c < 3; ++c) {
        if (c) b.tab();
        b.wide(xyz[c]);
    }
    b.end();
}

}  // namespace

std::string positionLine(const double* xyz, unsigned epoch, int quality) {
    std::string s;
    s.reserve(128);
    LineBuilder b(s);
    b.natural(epoch);
    b.tab();
    b.integer(quality);
    b.tab();
    appendXyz(b, xyz);
    return s;
}

std::string positionLine(const double* xyz, unsigned a, unsigned c, int quality) {
    std::string s;
    s.reserve(128);
    LineBuilder b(s);
    b.natural(a);
    b.tab();
    b.natural(c);
    b.tab();
    b.integer(quality);
    b.tab();
    appendXyz(b, xyz);
    return s;
}

// ----------------------------------------------------------------------------- writers

void writeEphemeridsDataToFile(std::ostream& os, const gnss_ephemeris_t& eph) {
    writeLine(os, ephemerisLine(eph));
}

void writeSSRDataToFile(std::ostream& os, const _trive_data& rec, double lat, double lon, char mode,
                        std::vector<int> gridIds, bool compact) {
    pnt::_ssr_blob blob;
    convert(rec, lat, lon, blob, mode, gridIds);
    writeLine(os, ssrLine(rec.epoch, blob, true, compact));
}

void writeSSRDataToFile(std::ostream& os, const _trive_data& rec, char mode, std::vector<int> gridIds,
                        bool compact) {
    pnt::_ssr_blob blob;
    // Single-node letters do not use the position; the other letters interpolate at 0, 0.
    convert(rec, 0.0, 0.0, blob, mode, gridIds);
    writeLine(os, ssrLine(rec.epoch, blob, false, compact));
}

void writeSSRDataToFile(std::ostream& os, const _trive_data& rec, double lat, double lon, char mode,
                        int unused, bool compact) {
    if (mode == 'd') GNSS_ASSERT(lat != 0 && lon != 0, "false");
    pnt::_ssr_blob blob;
    convert(rec, lat, lon, blob, mode, unused);
    writeLine(os, ssrLine(rec.epoch, blob, true, compact));
}

void writeSSRDataToFile(std::ostream& os, const _trive_data& rec, char mode, int unused, bool compact) {
    // The letter 'd' selects station 1 without looking at the position, so passing 0, 0 does not
    // alter the choice.
    GNSS_ASSERT(mode == 'd', "ssrMode=='d'");
    pnt::_ssr_blob blob;
    convert(rec, 0.0, 0.0, blob, mode, unused);
    writeLine(os, ssrLine(rec.epoch, blob, false, compact));
}

void writeGPSDataToFile(std::ostream& os, const _gps_data& gps, bool compact) {
    pnt::_gps_blob blob;
    convert(gps, blob, true, 0);
    writeLine(os, gpsLine(blob, compact));
}

void writePositionToFile(std::ostream& os, double* xyz, unsigned epoch, int quality) {
    writeLine(os, positionLine(xyz, epoch, quality));
}

void writePositionToFile(std::ostream& os, const double* xyz, unsigned a, unsigned b, int quality) {
    writeLine(os, positionLine(xyz, a, b, quality));
}

std::string ssrposSentence(const char* id, int a2, double a3, int a4, const double* pos, double a7, int a8,
                           double a9, double a10, int a11, double a12, double a13, double a14) {
    char buf[512];
    // A null pos gives three NaN fields, so the sentence keeps its number of fields.
    const double p0 = pos ? pos[0] : kAbsent, p1 = pos ? pos[1] : kAbsent, p2 = pos ? pos[2] : kAbsent;
    const double nan = kAbsent;
    const int n =
        std::snprintf(buf, sizeof(buf),
                      "$SSRPOS,%.4s,%8d,%10.4lf,%8d,%10.7lf,%10.7lf,%10.7lf,%10.7lf,%10.7lf,%10.7lf,%10.4lf,"
                      "%8d,%10.4lf,%10.4lf,%8d,%10.4lf,%10.4lf,%10.4lf,%10.4lf,%10.4lf,%10.4lf\n",
                      id ? id : "", a2, a3, a4, p0, p1, p2, nan, nan, nan, a7, a8, a9, a10, a11, a12, a13,
                      a14, nan, nan, nan);
    if (n <= 0) return std::string();
    // snprintf returns the length the whole text would have had, which can exceed the buffer. A
    // sentence of 600 characters is returned as its first 511, without the line end.
    return std::string(buf, static_cast<size_t>(std::min<int>(n, sizeof(buf) - 1)));
}

void writeSSRPOS(std::ostream& os, const char* id, int a2, double a3, int a4, double* pos, double*, double a7,
                 int a8, double a9, double a10, int a11, double a12, double a13, double a14) {
    const std::string s = ssrposSentence(id, a2, a3, a4, pos, a7, a8, a9, a10, a11, a12, a13, a14);
    os.write(s.data(), static_cast<std::streamsize>(s.size()));
}
