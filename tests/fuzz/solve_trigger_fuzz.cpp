// libFuzzer target of the solve trigger: an arbitrary sequence of receiver messages reaches the
// application's receiver callback under timing g or h, and the position messages that ran a solve
// step are checked against what one receiver epoch solving once means, stated on the stream itself
// (not on the time keeper's state):
//   - no time solves twice: a message that solves lies a plausible step (at most kMaxStep) after the
//     last one that solved, unless it ends a run of kAgreeingFrames messages in a row, each a
//     plausible step on from the one before (a jump its epochs agreed on);
//   - a run of plausible epochs (1 s steps, with weeks) solves from its kAgreeingFrames-th message on,
//     except a message not after the last one solved;
//   - after a message that solved, however many messages that ran nothing, a message up to 1 s after
//     it solves (one odd frame, or odd frames that never agree, stop nothing).
// The first byte chooses the road: bit 0 the timing (g, h); bits 1-2 the source: 0 and 1 a scripted
// stream (a true time stepped on, jumps, odd frames, repeats, alternations, week ends, frames without
// a week, ephemerides), 2 the rest as a u-blox byte stream, 3 as a NovAtel one. Each kind of count
// line is said at most once (the wall clock stands still). No position message removes an ephemeris
// from the converter's store (whatever it does to the receiver's time), and the store holds at most
// kMaxEphemeridesPerPrn entries per PRN.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/solve_step.h"
#include "fuzz_input_file.h"
#include "gnss/time_keeper.h"

using corvane_fuzz::check;

namespace {

constexpr double kWeek = 604800;

// A position message as the callback got it, and whether it ran a step.
struct Seen {
    int week;
    double tow;
    bool solved;
    bool usable() const { return std::isfinite(tow) && tow >= 0 && tow < kWeek; }
    bool withWeek() const { return usable() && week > 0; }
};

// s, the message's time: with a week, its own; without one, the seconds of week in the week that
// brings them nearest the reference (none: the seconds themselves).
double meant(const Seen& s, double reference) {
    if (s.week > 0) return s.week * kWeek + s.tow;
    if (reference < 0) return s.tow;
    double best = -1;
    for (double k = std::floor(reference / kWeek) - 1; k <= std::floor(reference / kWeek) + 1; k += 1) {
        const double t = k * kWeek + s.tow;
        if (t >= 0 && (best < 0 || std::fabs(t - reference) < std::fabs(best - reference))) best = t;
    }
    return best;
}

bool plausibleStep(double from, double to, double bound) { return to > from && to - from <= bound; }

// A time solved, and whether its week is sure: a message without a week that solved as a jump may
// have been placed in another week than the one this check would pick.
struct Solved {
    double t = -1;  // negative: none yet
    bool weekSure = true;
};

// True when t lies after the time solved by at most bound (with an unsure week: in seconds of week).
bool stepFrom(const Solved& a, double t, double bound) {
    if (a.weekSure) return plausibleStep(a.t, t, bound);
    const double d = std::fmod(t - a.t, kWeek);
    const double ahead = d < 0 ? d + kWeek : d;
    return ahead > 0 && ahead <= bound;
}

// True when the message repeats the time solved.
bool repeats(const Solved& a, const Seen& s) {
    if (a.t < 0) return false;
    if (a.weekSure) return meant(s, a.t) == a.t;
    return s.tow == a.t - std::floor(a.t / kWeek) * kWeek;
}

// When message i ends kAgreeingFrames messages in a row, each a plausible step on from the one before:
// its time as that run places it; otherwise a negative time. A message without a usable time and a
// repeat of the last time solved stand for nothing and are passed over. Messages without a week are
// placed near their neighbour in the run, from the first one with a week (none: the first one placed
// near the last time solved, its week then unsure).
Solved agreedRun(const std::vector<Seen>& seen, size_t i, const Solved& last) {
    const size_t n = TimeKeeper::kAgreeingFrames;
    std::vector<const Seen*> run;  // oldest first
    for (size_t k = i + 1; k-- > 0 && run.size() < n;) {
        const Seen& s = seen[k];
        if (k != i && (!s.usable() || repeats(last, s))) continue;
        run.insert(run.begin(), &s);
    }
    if (run.size() < n) return {};
    size_t anchor = 0;
    while (anchor < n && run[anchor]->week <= 0) ++anchor;
    const bool weekSure = anchor < n;
    std::vector<double> t(n);
    if (!weekSure) {
        anchor = 0;
        t[0] = meant(*run[0], last.t);
    } else {
        t[anchor] = meant(*run[anchor], -1);
    }
    for (size_t k = anchor; k > 0; --k) t[k - 1] = meant(*run[k - 1], t[k]);
    for (size_t k = anchor + 1; k < n; ++k) t[k] = meant(*run[k], t[k - 1]);
    for (size_t k = 1; k < n; ++k)
        if (!plausibleStep(t[k - 1], t[k], TimeKeeper::kMaxStep)) return {};
    return Solved{t[n - 1], weekSure};
}

void checkInvariants(const std::vector<Seen>& seen) {
    Solved last;  // the last message that solved
    size_t lastAt = 0;
    for (size_t i = 0; i < seen.size(); ++i) {
        const Seen& s = seen[i];
        // A message without a usable time never solves.
        if (!s.usable()) {
            check(!s.solved);
            continue;
        }
        const double t = meant(s, last.t);
        // No time solved twice; no jump believed before its epochs agree.
        Solved now{t, s.week > 0 || last.weekSure};
        if (s.solved && last.t >= 0 && !stepFrom(last, t, TimeKeeper::kMaxStep)) {
            now = agreedRun(seen, i, last);
            check(now.t >= 0);
        }
        // A run of plausible epochs solves from its kAgreeingFrames-th epoch on, unless its time is
        // not after the last one solved.
        if (i >= 2 && seen[i - 2].withWeek() && seen[i - 1].withWeek() && s.withWeek() && last.weekSure) {
            const double a = meant(seen[i - 2], -1), b = meant(seen[i - 1], -1), c = meant(s, -1);
            if (plausibleStep(a, b, 1) && plausibleStep(b, c, 1) && c > last.t) check(s.solved);
        }
        // After the last message that solved, and whatever ran nothing since, the next epoch solves.
        if (last.t >= 0 && seen[lastAt].withWeek() && s.withWeek() &&
            plausibleStep(meant(seen[lastAt], -1), t, 1))
            check(s.solved);
        if (s.solved) {
            last = now;
            lastAt = i;
        }
    }
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

template <typename T>
T take(const uint8_t*& p, const uint8_t* end) {
    T v{};
    const size_t n = std::min(sizeof v, static_cast<size_t>(end - p));
    std::memcpy(&v, p, n);
    p += n;
    return v;
}

// A scripted stream: a true time that steps on or jumps, and odd frames around it. Kind byte: bit 7
// an ephemeris; else bits 4-6 the operation, bit 3 frames without a week, bits 0-1 a small number.
void script(const uint8_t* p, const uint8_t* end, const std::function<void(gnss_msg_t, void*)>& deliver) {
    double truth = (2000 + take<uint16_t>(p, end) % 400) * kWeek + take<uint32_t>(p, end) % 604800;
    _gps_data gps;
    gps.posValid = true;
    gps.pos[0] = -3027298.4;
    gps.pos[1] = 4103289.2;
    gps.pos[2] = 3818547.0;
    const auto emit = [&](double t, bool weekless) {
        t = std::max(t, 0.0);
        const double week = std::floor(t / kWeek);
        gps.week = weekless ? 0 : static_cast<int>(week);
        gps.tow = t - week * kWeek;
        deliver(GNSS_MSG_POS, &gps);
    };
    while (p < end) {
        const uint8_t kind = take<uint8_t>(p, end);
        if (kind & 0x80) {
            gnss_ephemeris_t e;
            e.PRN = 1 + take<uint8_t>(p, end) % 32;
            e.sat = e.PRN - 1;
            e.IODE = take<uint8_t>(p, end);
            e.week = static_cast<int>(truth / kWeek) - 1 + (kind & 3);
            e.toe = take<uint16_t>(p, end) * 16.0;
            deliver(GNSS_MSG_EPH, &e);
            continue;
        }
        const bool weekless = (kind & 0x08) != 0;
        switch ((kind >> 4) & 7) {
            case 0:  // a step on
                truth += 1 + (kind & 1);
                emit(truth, weekless);
                break;
            case 1:  // a run of epochs 1 s apart
                for (int n = 1 + take<uint8_t>(p, end) % 16; n > 0; --n) emit(truth += 1, weekless);
                break;
            case 2:  // the receiver's time jumps
                truth = std::max(0.0, truth + take<int32_t>(p, end));
                emit(truth, weekless);
                break;
            case 3:  // an odd frame
                emit(truth + take<int32_t>(p, end), weekless);
                break;
            case 4: {  // any week and seconds of week
                gps.week = take<int32_t>(p, end);
                gps.tow = take<double>(p, end);
                deliver(GNSS_MSG_POS, &gps);
                break;
            }
            case 5:  // the last message again
                for (int n = take<uint8_t>(p, end); n > 0; --n) deliver(GNSS_MSG_POS, &gps);
                break;
            case 6: {  // an odd time and the true one, alternating
                const double odd = truth + take<int16_t>(p, end) * 4.0;
                for (int n = take<uint8_t>(p, end) % 64; n > 0; --n) {
                    emit(odd, weekless);
                    emit(truth, weekless);
                }
                break;
            }
            default:  // the week end ahead
                truth = (std::floor(truth / kWeek) + 1) * kWeek - 1 - (kind & 3);
                emit(truth, weekless);
                break;
        }
    }
}

// The converter with its store in view.
struct Converter : pnt::v2::SSR2OSRConverter {
    size_t entries() const {
        size_t n = 0;
        for (const auto& list : m_ephemeris.eph) {
            check(list.size() <= kMaxEphemeridesPerPrn);
            n += list.size();
        }
        return n;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::streambuf* savedOut = std::cout.rdbuf(nullptr);
    std::streambuf* savedErr = std::cerr.rdbuf(nullptr);
    std::ostringstream out, err;
    SolveContext ctx(nullptr, nullptr, nullptr, &out, &err, [] { return 1.0e9; });
    Converter converter;
    converter.m_timingRef = (data[0] & 1) ? pnt::v2::TIMING_SSR_AT_GPS : pnt::v2::TIMING_GPS;
    NanoRTCM3Builder encoder;
    const int road = (data[0] >> 1) & 3;
    const bool novatel = road == 3;
    std::vector<Seen> seen;
    const std::function<void(gnss_msg_t, void*)> deliver = [&](gnss_msg_t code, void* p) {
        const auto before = out.tellp();
        const size_t held = converter.entries();
        receiverCallback(ctx, converter, encoder, novatel, code, p);
        if (code != GNSS_MSG_EPH) check(converter.entries() == held);
        if (code != GNSS_MSG_POS || p == nullptr) return;
        // Without TRIVE records no step solves: each step says "no solution" once.
        const auto* gps = static_cast<const _gps_data*>(p);
        seen.push_back(Seen{gps->week, gps->tow, out.tellp() != before});
    };

    const uint8_t* p = data + 1;
    const uint8_t* end = data + size;
    if (road < 2) {
        script(p, end, deliver);
    } else {
        std::vector<unsigned char> bytes(p, end);
        const auto callback = [&](gnss_msg_t code, void* q, void*) { deliver(code, q); };
        if (novatel) {
            Novatel rx(nullptr, "");
            rx.m_logFlags = 8;
            rx.m_callback = callback;
            rx.process(bytes.data(), static_cast<unsigned int>(bytes.size()));
        } else {
            UBlox rx(nullptr);
            rx.m_callback = callback;
            rx.process(bytes.data(), static_cast<unsigned int>(bytes.size()));
        }
    }
    std::cout.rdbuf(savedOut);
    std::cerr.rdbuf(savedErr);

    size_t steps = 0;
    for (const Seen& s : seen) steps += s.solved;
    check(count(out.str(), "  no solution\n") == steps);
    checkInvariants(seen);
    const std::string said = err.str();
    check(count(said, " repeated receiver epochs or OSR times not solved again\n") <= 1);
    check(count(said, " receiver epochs away from the receiver's time not used") <= 1);
    check(count(said, " receiver time jumped") <= 1);
    return 0;
}
