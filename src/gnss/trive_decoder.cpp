// TRIVE SSR decoder: header, the nine subtypes, the record's list and reset, and the dump.
#include "gnss/trive_decoder.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <sstream>
#include <string>

#include "gnss/bits.h"

namespace {

// Longest body the decoder looks at, in bytes (far above the 1023-byte RTCM 3 payload); keeps every
// bit position within int.
constexpr uint64_t kMaxBodyBytes = uint64_t{1} << 24;

// Satellite block sizes and loop thresholds, in bits.
constexpr int kOrbitBlockBits = 76;
// Sum of the fields the clock block is read in: id 6, IODC 10, c0 22, c1 21, c2 27. The size has
// to change together with the reads in decodeSatBlocks.
constexpr int kClockBlockBits = 86;
// The orbit block of 76 bits plus the 32 bits of IODC and c0; the satellite id is sent once and c1
// and c2 are absent.
constexpr int kOrbitClockBlockBits = 108;
// Less than a block with one entry (8 + 36 = 44 bits), so passing this threshold does not prove
// that the entries fit; bodyFits checks that separately.
constexpr int kBiasLoopBits = 42;  // a bias block is read while this many bits remain
constexpr int kBiasHeadBits = 8;   // satellite id and count
constexpr int kBiasEntryBits = 36;
constexpr int kStecLoopBits = 38;  // a slant-ionosphere block is read while more than this remains
constexpr int kStecHeadBits = 12;  // satellite id and count
constexpr int kStecEntryBits = 22;
// 32 nodes of 36 bits: node id 6, zhd 16, zwd 14.
constexpr int kTropBits = 1152;
constexpr int kQualityHeadBits = 72;  // the two masks and the flag
// Four values of 12 bits and three of 10.
constexpr int kSub7Bits = 78;
constexpr int kSub8Bits = 70;

// parseTriveSSRHeader folds every failure into -1, while parseTriveSSR returns 0 for
// kUnknownSubtype and -1 for the rest, so the reasons must stay apart here.
enum class HeaderStatus { kOk, kShort, kUnknownType, kUnknownSubtype, kEpochOutsideWeek };

constexpr uint32_t kWeekSeconds = 604800;

// The line is composed first and handed over in one fputs call, not piece by piece.
void writeErr(const std::ostringstream& line) { std::fputs(line.str().c_str(), stderr); }

void writeOut(const std::ostringstream& line) { std::fputs(line.str().c_str(), stdout); }
// True when a line of the kind is to be written.
bool due(const TriveLineGate& gate, const char* kind) { return !gate || gate(kind); }

// Message 4055 carries 4 bits of service id that 4060 lacks: 12 + 4 + 4 + 20 + 4 + 4 = 48 against
// 44. The result is also the bit position where the body of the subtype starts.
int headerBits(uint32_t type) { return type == kTriveMessage4055 ? 48 : 44; }

// Reads and reports as parseTriveSSRHeader does; the status tells the callers apart.
HeaderStatus readHeader(trive_header_t* out, const uint8_t* body, uint64_t len, const TriveLineGate& gate) {
    // The 12-bit message number spans two bytes, so nothing can be read from less. The output
    // header is left untouched.
    if (len < 2) {
        if (!due(gate, "parseTriveSSRHeader:: message too short")) return HeaderStatus::kShort;
        std::ostringstream line;
        line << "parseTriveSSRHeader:: message too short : " << len << "\n";
        writeErr(line);
        return HeaderStatus::kShort;
    }
    const uint32_t type = bits2uint(body, 0, 12);
    if (type != kTriveMessage4055 && type != kTriveMessage4060) {
        // The number is stored even on refusal, so the caller can see what arrived; the other
        // fields keep their former values.
        out->type = type;
        if (!due(gate, "parseTriveSSRHeader:: unknown type")) return HeaderStatus::kUnknownType;
        std::ostringstream line;
        line << "parseTriveSSRHeader:: unknown type : " << type << "\n";
        writeErr(line);
        return HeaderStatus::kUnknownType;
    }
    // The length needed depends on the type, hence this second check after the type is known. Both
    // types need 6 bytes in practice, as 5 bytes give 40 bits.
    if (len * 8 < static_cast<uint64_t>(headerBits(type))) {
        if (!due(gate, "parseTriveSSRHeader:: message too short")) return HeaderStatus::kShort;
        std::ostringstream line;
        line << "parseTriveSSRHeader:: message too short : " << len << "\n";
        writeErr(line);
        return HeaderStatus::kShort;
    }
    int pos = 12;
    out->type = type;
    // For 4060 the field keeps whatever the caller's header held.
    if (type == kTriveMessage4055) out->srvId = bits2uint(body, &pos, 4);
    out->subtype = bits2uint(body, &pos, 4);
    out->epoch_time = bits2uint(body, &pos, 20);
    out->interval = bits2uint(body, &pos, 4);
    out->iod = bits2uint(body, &pos, 4);
    // The 20-bit field reaches 1048575: beyond the week, no time at all.
    if (out->epoch_time >= kWeekSeconds) {
        if (!due(gate, "parseTriveSSRHeader:: epoch time outside a week"))
            return HeaderStatus::kEpochOutsideWeek;
        std::ostringstream line;
        line << "parseTriveSSRHeader:: epoch time outside a week : " << out->epoch_time << " (message "
             << out->type << ", subtype " << out->subtype << ") refused\n";
        writeErr(line);
        return HeaderStatus::kEpochOutsideWeek;
    }
    // The week check comes before this one, so a bad time gives a failure even when the subtype is
    // unknown too.
    if (out->subtype <= 8) return HeaderStatus::kOk;
    // Subtype 14 gets the same status as other unknown subtypes but writes no line and does not
    // consult the gate.
    if (out->subtype == 14) return HeaderStatus::kUnknownSubtype;
    // One answer of the gate covers both lines below: the header on stdout and the message on
    // stderr.
    if (!due(gate, "parseTriveSSRHeader:: unknown subtype")) return HeaderStatus::kUnknownSubtype;
    std::ostringstream info;
    info << "type : " << out->type;
    if (type == kTriveMessage4055) info << ", srv id: " << out->srvId;
    info << ", subtype: " << out->subtype << ", epoch_time : " << out->epoch_time
         << ", interval: " << out->interval << ", iod: " << out->iod << "\n";
    writeOut(info);
    std::ostringstream line;
    line << "parseTriveSSRHeader:: unknown subtype : " << out->subtype << "\n";
    writeErr(line);
    return HeaderStatus::kUnknownSubtype;
}

// True when a body of L bits starting at bit h holds everything its subtype announces.
bool bodyFits(const uint8_t* body, int64_t L, int h, uint32_t subtype) {
    // Walks the same block structure as decodeSatBlocks without storing anything. The loop
    // conditions and sizes of the two must agree, because the decoders do no length checks of
    // their own beyond the loop thresholds.
    int64_t pos = h;
    switch (subtype) {
        case 0:
        case 1:
        case 2:
            return true;  // whole blocks only; spare bits at the end are allowed
        case 3:
            while (L >= pos + kBiasLoopBits) {
                // Peeks at the count, which follows the 6-bit satellite id. With a count of 3 the
                // block takes 8 + 3 * 36 = 116 bits; with 0 it still takes 8, so the loop always
                // moves on.
                const unsigned n = bits2uint(body, static_cast<int>(pos) + 6, 2);
                pos += kBiasHeadBits + static_cast<int64_t>(n) * kBiasEntryBits;
                if (pos > L) return false;
            }
            return true;
        case 4:
            while (L > pos + kStecLoopBits) {
                const unsigned n = bits2uint(body, static_cast<int>(pos) + 6, 6);
                pos += kStecHeadBits + static_cast<int64_t>(n) * kStecEntryBits;
                if (pos > L) return false;
            }
            return true;
        case 5:
            return L >= pos + kTropBits;
        case 6: {
            // The masks may be read only once the fixed part is known to be there, since they
            // decide the length of the rest.
            if (L < pos + kQualityHeadBits) return false;
            const int nsat = std::popcount(bits2uint64(body, static_cast<int>(pos), 64));
            const int nsig = std::popcount(bits2uint(body, static_cast<int>(pos) + 64, 7));
            // Each satellite has two 8-bit values, each signal and satellite pair two 9-bit
            // values, each signal two 7-bit values. Two satellites and one signal need 72 + 32 +
            // 36 + 14 = 154 bits.
            return L >= pos + kQualityHeadBits + nsat * 16 + nsig * nsat * 18 + nsig * 14;
        }
        case 7:
            return L >= pos + kSub7Bits;
        case 8:
            return L >= pos + kSub8Bits;
        default:
            return false;
    }
}

// The entry of satellite id (1..32) in the epoch's list, taken new when there is none; nullptr for
// ids outside 1..32, which the GPS-only record does not hold.
trive_ssr_t* satEntry(_trive_data* record, unsigned id) {
    // The id field has 6 bits, so 0 and 33..63 can arrive. Callers must go on reading the block
    // after a nullptr, or the next block would start at the wrong bit.
    if (id < 1 || id > 32) return nullptr;
    const int sat = static_cast<int>(id) - 1;
    trive_ssr_list_t& list = record->ssr;
    // Reusing the entry lets orbit, clock, bias and ionosphere messages of one epoch gather in one
    // place. It also limits a list filled here to 32 entries, below the 64 at which next() throws.
    for (int i = 0; i < list.count; ++i) {
        if (list.data[i].sat == sat) return &list.data[i];
    }
    trive_ssr_t& e = list.next();
    // next() does not clear the entry it hands out, so old values are wiped before the id is set.
    e = trive_ssr_t{};
    e.PRN = static_cast<int>(id);
    e.sat = sat;
    return &e;
}

void clearSatellites(trive_ssr_list_t& list) {
    // Clears all 64 entries, not just those in use, to keep the rule that a free entry has PRN and
    // sat -1.
    for (trive_ssr_t& e : list.data) e = trive_ssr_t{};
    list.count = 0;
}

void readOrbit(const uint8_t* body, int* pos, trive_ssr_t* e) {
    const int iode = static_cast<int>(bits2uint(body, pos, 8));
    const double radial = bits2int(body, pos, 22) * kTriveRadialScale;
    const double along = bits2int(body, pos, 20) * kTriveAlongCrossScale;
    const double cross = bits2int(body, pos, 20) * kTriveAlongCrossScale;
    // The test comes after all 70 bits are read, so the position moves on equally for a satellite
    // that is not held.
    if (e == nullptr) return;
    e->iode = iode;
    e->radial = radial;
    e->along = along;
    e->cross = cross;
}

void readClockC0(const uint8_t* body, int* pos, trive_ssr_t* e) {
    const int iodc = static_cast<int>(bits2uint(body, pos, 10));
    const double c0 = bits2int(body, pos, 22) * kTriveC0Scale;
    // As in readOrbit, the 32 bits are consumed before the entry is tested.
    if (e == nullptr) return;
    e->iodc = iodc;
    e->c0 = c0;
}

// Expects a body that bodyFits has accepted. Each pass takes the satellite id, finds or creates
// its entry and consumes the full block whether or not there is an entry. A later block for the
// same satellite overwrites the fields it carries.
void decodeSatBlocks(_trive_data* record, const uint8_t* body, int64_t L, int h, uint32_t subtype) {
    int pos = h;
    switch (subtype) {
        case 0:
            while (L >= pos + kOrbitBlockBits) {
                trive_ssr_t* e = satEntry(record, bits2uint(body, &pos, 6));
                readOrbit(body, &pos, e);
            }
            break;
        case 1:
            while (L >= pos + kClockBlockBits) {
                trive_ssr_t* e = satEntry(record, bits2uint(body, &pos, 6));
                readClockC0(body, &pos, e);
                const double c1 = bits2int(body, &pos, 21) * kTriveC1Scale;
                const double c2 = bits2int(body, &pos, 27) * kTriveC2Scale;
                if (e != nullptr) {
                    e->c1 = c1;
                    e->c2 = c2;
                }
            }
            break;
        case 2:
            while (L >= pos + kOrbitClockBlockBits) {
                trive_ssr_t* e = satEntry(record, bits2uint(body, &pos, 6));
                readOrbit(body, &pos, e);
                readClockC0(body, &pos, e);
            }
            break;
        case 3:
            while (L >= pos + kBiasLoopBits) {
                trive_ssr_t* e = satEntry(record, bits2uint(body, &pos, 6));
                const int n = static_cast<int>(bits2uint(body, &pos, 2));
                // Two bits give at most 3, the size of the bias array, so no limit is needed here,
                // unlike the ionosphere count below. Entries beyond the new count keep older
                // values and must not be read.
                if (e != nullptr) e->nbias = n;
                for (int k = 0; k < n; ++k) {
                    const int sigId = static_cast<int>(bits2uint(body, &pos, 6));
                    const double code = bits2int(body, &pos, 14) * kTriveBiasScale;
                    const double phase = bits2int(body, &pos, 16) * kTriveBiasScale;
                    if (e != nullptr) e->bias[k] = trive_bias_t{sigId, code, phase};
                }
            }
            break;
        case 4:
            while (L > pos + kStecLoopBits) {
                trive_ssr_t* e = satEntry(record, bits2uint(body, &pos, 6));
                const int n = static_cast<int>(bits2uint(body, &pos, 6));
                // The record holds 32 values (one per node); values beyond are read and dropped.
                if (e != nullptr) e->nstec = std::min(n, TRIVE_MAXGRID);
                // Runs over the announced count, up to 63, not the stored one. With 40 values the
                // last 8 are still read, 176 bits, so that the next satellite starts in the right
                // place.
                for (int k = 0; k < n; ++k) {
                    const unsigned gridId = bits2uint(body, &pos, 6);
                    // Read as unsigned, unlike the other corrections, then converted from TEC
                    // units to metres on L1: 10 TECU become about 1.62 m.
                    const double stec = bits2uint(body, &pos, 16) * kTriveStecScale * kTecuToL1Metres;
                    if (e != nullptr && k < TRIVE_MAXGRID) e->stecGrid[k] = trive_stec_t{gridId, stec};
                }
            }
            break;
        default:
            break;
    }
}

// Fills all 32 nodes by position in the message; bodyFits has already made sure of the 1152 bits.
void decodeTrop(_trive_data* record, const uint8_t* body, int pos) {
    for (trive_trop_t& t : record->trop) {
        pos += 6;  // node id: the blocks come in node order
        t.zhd = bits2int(body, &pos, 16) * kTriveTropScale;
        t.zwd = bits2int(body, &pos, 14) * kTriveTropScale;
    }
}

void decodeQuality(_trive_data* record, const uint8_t* body, int pos) {
    _trive_data& r = *record;
    r.satMask = bits2uint64(body, &pos, 64);
    r.sigMask = static_cast<uint8_t>(bits2uint(body, &pos, 7));
    r.flag6 = static_cast<uint8_t>(bits2uint(body, &pos, 1));
    // The count doubles as the write index, so it must start from 0 or ids of an earlier message
    // would stay in the list.
    r.nsat = 0;
    // Going down from the top bit gives ascending ids: bits 63 and 60 set give satIds 1 and 4 and
    // nsat 2. The value arrays below use the position in this list, so satellite 4 is then row 1,
    // not row 3.
    for (int n = 63; n >= 0; --n) {
        if ((r.satMask >> n) & 1u) r.satIds[r.nsat++] = 64 - n;
    }
    r.nsig = 0;
    for (int n = 6; n >= 0; --n) {
        if ((r.sigMask >> n) & 1u) r.sigIds[r.nsig++] = static_cast<uint8_t>(7 - n);
    }
    // The three groups follow each other in the body, so these loops must keep their order. Rows
    // beyond nsat and nsig are not cleared and may hold values of an earlier message.
    for (int i = 0; i < r.nsat; ++i) {
        for (double& v : r.satValues[i]) v = bits2uint(body, &pos, 8) * kTriveQualityScale;
    }
    // The signal is the outer loop: all satellites of the first listed signal come before those of
    // the second.
    for (int s = 0; s < r.nsig; ++s) {
        for (int i = 0; i < r.nsat; ++i) {
            for (double& v : r.sigSatValues[s][i]) v = bits2uint(body, &pos, 9) * kTriveQualityScale;
        }
    }
    for (int s = 0; s < r.nsig; ++s) {
        for (double& v : r.sigValues[s]) v = bits2uint(body, &pos, 7) * kTriveQualityScale;
    }
}

void decodeSub7(_trive_data* record, const uint8_t* body, int pos) {
    double* v = record->sub7;
    for (int k = 0; k < 3; ++k) v[k] = bits2int(body, &pos, 12) * kTriveSub7CoarseScale;
    // The fourth value has the width of the first three but the scale of the last three.
    v[3] = bits2int(body, &pos, 12) * kTriveSub7FineScale;
    for (int k = 4; k < 7; ++k) v[k] = bits2int(body, &pos, 10) * kTriveSub7FineScale;
}

}  // namespace

trive_ssr_t& trive_ssr_list_t::next() {
    // The thrown object is a const char*, so a handler for std::exception does not catch it. The
    // count is unchanged when it throws.
    if (count >= TRIVE_MAXSAT) throw "full";
    return data[count++];
}

// Assigning a fresh record keeps the member initializers as the single source of the empty state;
// a new field needs only its initializer.
void _trive_data::reset() { *this = _trive_data{}; }

int parseTriveSSRHeader(trive_header_t* out, const uint8_t* body, uint64_t len, const TriveLineGate& gate) {
    return readHeader(out, body, len, gate) == HeaderStatus::kOk ? 0 : -1;
}

// Returns subtype + 1 when a message was decoded, 0 for an unknown subtype and -1 on failure. The
// record changes only in the first case. The masks received and expected and arrivalMs are not
// written here.
int parseTriveSSR(_trive_data* record, const uint8_t* body, uint64_t len, const TriveLineGate& gate) {
    trive_header_t hdr;
    switch (readHeader(&hdr, body, len, gate)) {
        case HeaderStatus::kOk:
            break;
        case HeaderStatus::kUnknownSubtype:
            return 0;
        default:
            return -1;
    }
    const int h = headerBits(hdr.type);
    // The limit comes before the multiplication, so the length is at most 2^27 bits and the int
    // positions in the decoders cannot overflow.
    const int64_t L = static_cast<int64_t>(std::min(len, kMaxBodyBytes) * 8);
    // The whole body is checked before the record is touched, so a truncated message neither
    // starts a new epoch nor leaves half its satellites behind.
    if (!bodyFits(body, L, h, hdr.subtype)) {
        if (!due(gate, "parseTriveSSR:: parsing error")) return -1;
        std::ostringstream line;
        line << "parseTriveSSR:: subtype = " << hdr.subtype << " parsing error\n";
        writeErr(line);
        return -1;
    }

    // Any different time, even an earlier one, starts a new epoch. Only the satellites are
    // cleared; troposphere, quality block and the values of subtypes 7 and 8 stay until a message
    // replaces them. Interval and iod come from the message that opened the epoch.
    if (hdr.epoch_time != record->epoch) {
        record->epoch = hdr.epoch_time;
        record->interval = hdr.interval;
        record->iod = hdr.iod;
        clearSatellites(record->ssr);
    }

    switch (hdr.subtype) {
        case 5:
            decodeTrop(record, body, h);
            break;
        case 6:
            decodeQuality(record, body, h);
            break;
        case 7:
            decodeSub7(record, body, h);
            break;
        case 8: {
            int pos = h;
            record->sub8Bits = bits2uint64(body, &pos, 64);
            record->sub8Value = bits2uint(body, &pos, 6);
            break;
        }
        default:
            decodeSatBlocks(record, body, L, h, hdr.subtype);
            break;
    }
    // Shifted by one so that subtype 0 gives 1 and stays distinct from the 0 of an unknown
    // subtype.
    return static_cast<int>(hdr.subtype) + 1;
}

// Prints the epoch, the satellites and the troposphere; the quality block and subtypes 7 and 8 are
// left out.
void describeTriveData(const _trive_data* record) {
    const _trive_data& r = *record;
    std::ostringstream out;
    out << std::string(28, '-') << "\n";
    out << "epoch time: " << r.epoch << ", update interval: " << r.interval << ", iod ssr:" << r.iod << "\n";
    for (int i = 0; i < r.ssr.count; ++i) {
        const trive_ssr_t& s = r.ssr.data[i];
        out << "  PRN: " << s.PRN << "\n";
        out << "     iode= " << s.iode << ", radial= " << s.radial << ", along= " << s.along
            << ", cross= " << s.cross << "\n";
        out << "     iodc= " << s.iodc << ", c0= " << s.c0 << ", c1= " << s.c1 << ", c2= " << s.c2 << "\n";
        out << "\n";
        // The count is a public field that others can set, so it is limited to the array before it
        // serves as a loop bound.
        for (int k = 0; k < std::clamp(s.nbias, 0, TRIVE_MAXBIAS); ++k) {
            out << "     sig id= " << s.bias[k].sigId << ", code= " << s.bias[k].code
                << ", phase= " << s.bias[k].phase << "\n";
        }
        out << "\n";
        for (int k = 0; k < std::clamp(s.nstec, 0, TRIVE_MAXGRID); ++k) {
            out << "     grid id= " << s.stecGrid[k].gridId << ", stec= " << s.stecGrid[k].stec << "\n";
        }
        out << "\n";
    }
    out << "  Trop\n";
    // All 32 nodes are printed, with zeros where no troposphere has been stored.
    for (int j = 1; j <= TRIVE_MAXGRID; ++j) {
        out << "     grid " << j << ": zhd= " << r.trop[j - 1].zhd << ", zwd= " << r.trop[j - 1].zwd << "\n";
    }
    std::fputs(out.str().c_str(), stdout);
}
