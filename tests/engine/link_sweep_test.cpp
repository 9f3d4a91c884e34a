// The two time keepers (the receiver's epochs, the correction records; each the other's witness, fed
// as the engine feeds them) on a driven host clock, over a grid of simulated links: rates from 50 Hz
// to one frame a minute, latencies, jitter, bursts, delays that rise and fall (at once or slowly),
// stalls, pauses, outages, slow starts, start orders and peers restarted on another time. Every frame
// of every case is checked against the time rules; the failures are reported per family of cases
// (with the first failing example of each invariant, named by its case), and printed as a summary
// even when none fails. CORVANE_SWEEP_FAMILY=<name> runs one family; CORVANE_SWEEP_ALL prints every
// failing case.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <iomanip>
#include <iostream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/ppprtk_base.h"
#include "gnss/time_keeper.h"
#include "platform/clock.h"

namespace {

using V = TimeKeeper::Verdict;

constexpr int kWeekNo = 2300;
constexpr double kT0 = 325800;  // s of week at host time 0
constexpr double kForGood = 1e9;
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// s: the rounding of arrivals to the host's ms and of a frame's place within the window: a figure
// this much beyond a bound is beyond it.
constexpr double kLateSlack = 0.2;
// The link's window, as the keeper is to take it: the frames of the last kFloorWindowMs of the host's
// clock, or the last kFloorFrames frames, whichever holds more.
constexpr int64_t kFloorWindowMs = 6000;
constexpr int kFloorFrames = 2;
constexpr double kSettle = 10.0;  // s a link behaves the same before it must be served
// s beyond the late bound behind the newest frame of a hand-on that may be current: a catch-up is
// judged by the newest time known, the witness among it, which trails the time now by its own link's
// latency and interval.
constexpr double kHandOnSlack = 0.7;
constexpr double kStaleTimeSlack = 0.5;
// ms: a lasting condition of a link (late frames of a backlog, records that give no OSR its time) is
// one while its frames recur within this of each other; a line of it is said when it begins, then at
// most once per kLineRepeatMs while it lasts.
constexpr int64_t kLineRepeatMs = 60000;

// A record gives an OSR its time: the engine's rule on the records' judgement and the receiver's live
// time when it came.
// A record more than the bound ahead of the receiver's time gives none on its coming either: it waits
// in the queue until the receiver reaches it (and is refused beyond kRecordAhead).
bool recordGivesTime(const TimeKeeper::Judgement& j, uint32_t epoch, const TimeKeeper& receiver) {
    const double receiverTime = receiver.confirmedTime() >= 0 ? receiver.carriedTime() : -1;
    if (receiverTime >= 0) {
        double ahead = std::fmod(epoch - std::fmod(receiverTime, TimeKeeper::kWeek) + 1.5 * TimeKeeper::kWeek,
                                 TimeKeeper::kWeek) -
                       TimeKeeper::kWeek / 2;
        if (ahead > TimeKeeper::kWitnessBound) return false;
    }
    return j.followed() && !pnt::v2::PPPRTKBase::recordLateForTime(j, epoch, receiverTime);
}

// s, the late bound of a link's frames: the receiver's epochs, or the records (which give an OSR its
// time a little later behind their live time, as a caster's jitter asks).
double lateBound(bool rx) { return rx ? TimeKeeper::kLateBound : pnt::v2::PPPRTKBase::kRecordLateLag; }

// ---- the link model ----

enum class Kind {
    rise,     // frames sent in [at, at + len) take amount s longer
    stall,    // frames arriving in [at, at + len) of the host are held and handed on at its end
    pause,    // the reader paused: the same as a stall from the keeper's view
    outage,   // frames arriving in [at, at + len) are lost
    slow,     // frames sent before at take amount s longer (slow from the first byte, healed at at)
    restart,  // the peer away 3 s, then on a time amount s off for frames sent in [at, at + len)
    drift,    // the delay grows amount s per s for len s from at, stays hold s, then falls back as fast
};

struct Event {
    Kind kind;
    double at;        // s
    double len;       // s
    double amount;    // s (s per s for a drift)
    double every;     // s between repeats; 0: once
    double hold = 0;  // s, a drift's delay held at its height
};

struct Link {
    double hz = 1;  // frames a second; 0: no such link (a receiver alone)
    double latency = 0;
    double jitter = 0;
    double start = 0;  // host s of its first frame sent
    double burst = 0;  // s between hand-ons; 0: handed on as they come
    double phase = 0;  // s into the second of the hand-ons
    double burstFrom = 0;
    double burstUntil = 0;  // host s the bursts end (then handed on as they come); 0: never
    std::vector<Event> events;
};

// The invariants, each with its name in the reports.
enum Inv {
    servedEpoch,
    servedRecord,
    staleEpoch,
    staleRecord,
    boundEpoch,
    boundRecord,
    handOnEpoch,
    handOnRecord,
    noRestart,
    noStaleTime,
    takeBack,
    lines,
    kInvs
};
const std::array<const char*, kInvs> kInvNames = {"served epoch",
                                                  "served record",
                                                  "nothing stale unsaid (epoch)",
                                                  "nothing stale unsaid (record)",
                                                  "10-s bound (epoch)",
                                                  "10-s bound (record)",
                                                  "hand-on (epoch)",
                                                  "hand-on (record)",
                                                  "no restart",
                                                  "no stale time",
                                                  "take-back",
                                                  "lines"};
unsigned bit(Inv i) { return 1u << i; }

struct Case {
    std::string family;
    std::string name;
    Link rx, rec;
    double length = 200;  // s of host time
    uint32_t seed = 1;
    unsigned skip = 0;    // invariants a design limit exempts (see the case)
    double ageBound = 0;  // s: no current epoch older than this (0: none beyond the invariants)
};

// The occurrences of an event within a run.
template <typename F>
void eachOccurrence(const Event& e, double length, F f) {
    for (double at = e.at; at < length; at += e.every) {
        f(at);
        if (e.every <= 0) break;
    }
}

bool honest(const Case& c) {
    for (const Link* l : {&c.rx, &c.rec})
        for (const Event& e : l->events)
            if (e.kind == Kind::restart) return false;
    return true;
}

// s a drift adds to the delay of a frame sent at s.
double driftAt(const Event& e, double at, double sent) {
    const double t = sent - at;
    if (t <= 0) return 0;
    if (t <= e.len) return e.amount * t;
    if (t <= e.len + e.hold) return e.amount * e.len;
    return std::max(0.0, e.amount * (e.len - (t - e.len - e.hold)));
}

// s the link's modelled delay (latency and the rises, drifts or slow start in force) for a frame sent
// at s.
double levelAt(const Link& l, double sent, double length) {
    double d = l.latency;
    for (const Event& e : l.events) {
        if (e.kind == Kind::slow && sent < e.at) d += e.amount;
        if (e.kind == Kind::drift) eachOccurrence(e, length, [&](double at) { d += driftAt(e, at, sent); });
        if (e.kind != Kind::rise) continue;
        eachOccurrence(e, length, [&](double at) {
            if (sent >= at && sent < at + e.len) d += e.amount;
        });
    }
    return d;
}

// s the peer's time lies off the true time for a frame sent at s; NaN while it is away.
double offsetAt(const Link& l, double sent, double length) {
    double off = 0;
    for (const Event& e : l.events) {
        if (e.kind != Kind::restart) continue;
        eachOccurrence(e, length, [&](double at) {
            if (sent >= at - 3 && sent < at) off = std::numeric_limits<double>::quiet_NaN();
            if (sent >= at && sent < at + e.len) off = e.amount;
        });
    }
    return off;
}

int occurrences(const Link& l, double length) {
    int n = 0;
    for (const Event& e : l.events) eachOccurrence(e, length, [&](double) { ++n; });
    return n;
}

struct Frame {
    int64_t ms;      // host ms of its arrival
    double sent;     // s, true time it was sent (host seconds)
    double stamp;    // s of week it carries
    double level;    // s, the link's modelled delay for it
    double packing;  // s a bursty link's hand-ons may hold it (the burst period); 0: handed on as it came
    bool changed;    // the link's behaviour changed with it (first, level, held, after a loss, new time)
};

struct Lcg {
    uint32_t s;
    double uniform() {
        s = s * 1103515245u + 12345u;
        return static_cast<double>((s >> 16) & 0x7fff) / 32767.0;
    }
};

std::vector<Frame> framesOf(const Link& l, double length, uint32_t seed) {
    std::vector<Frame> out;
    if (l.hz <= 0) return out;
    Lcg rng{seed};
    double prevArrival = -1, prevLevel = -1, prevOffset = 0;
    bool lost = false, prevBursty = false;
    const auto n0 = static_cast<int64_t>(std::ceil(l.start * l.hz - 1e-9));
    for (int64_t n = n0;; ++n) {
        const double sent = static_cast<double>(n) / l.hz;
        if (sent >= length) break;
        const double level = levelAt(l, sent, length);
        const double offset = offsetAt(l, sent, length);
        double a = sent + level + l.jitter * rng.uniform();
        if (std::isnan(offset)) continue;  // the peer is away
        bool drop = false, held = false;
        for (const Event& e : l.events) {
            eachOccurrence(e, length, [&](double at) {
                if (a < at || a >= at + e.len) return;
                if (e.kind == Kind::outage) drop = true;
                if (e.kind == Kind::stall || e.kind == Kind::pause) a = at + e.len, held = true;
            });
        }
        if (drop) {
            lost = true;
            continue;
        }
        a = std::max(a, prevArrival);  // never reordered: one before the previous comes with it
        const bool bursty = l.burst > 0 && a >= l.burstFrom && (l.burstUntil <= 0 || a < l.burstUntil);
        if (bursty) a = std::ceil((a - l.phase) / l.burst - 1e-9) * l.burst + l.phase;
        if (a >= length) break;
        Frame f;
        f.ms = std::max<int64_t>(std::llround(a * 1000), out.empty() ? 0 : out.back().ms);
        f.sent = sent;
        f.stamp = kT0 + sent + offset;
        f.level = level;
        f.packing = bursty ? l.burst : 0;
        f.changed = out.empty() || std::fabs(level - prevLevel) > 1e-9 || held || lost ||
                    offset != prevOffset || bursty != prevBursty;
        out.push_back(f);
        prevArrival = a;
        prevLevel = level;
        prevOffset = offset;
        lost = false;
        prevBursty = bursty;
    }
    return out;
}

// ---- running a case ----

// ms of the host's clock between two frames of a link, as modelled (its hand-ons for a bursty one).
int64_t intervalMs(const Link& l) {
    if (l.hz <= 0) return 0;
    return std::llround(1000 * std::max(1 / l.hz, l.burst));
}

// ms: the link's window (kFloorWindowMs, or its last kFloorFrames frames when they span more).
int64_t windowMs(const Link& l) { return std::max<int64_t>(kFloorWindowMs, kFloorFrames * intervalMs(l)); }

// The smallest age of a link's frames over the last spanMs of the host's clock up to a frame (the frame
// included), or over its last `least` frames (the frame included) when the span holds fewer.
struct SlidingMin {
    SlidingMin(int64_t span = 0, size_t leastFrames = 0) : spanMs(span), least(leastFrames) {}
    int64_t spanMs;
    size_t least;
    std::deque<size_t> mono;  // indices of increasing ages
    size_t first = 0;         // the oldest index within the span
    double add(const std::vector<std::pair<int64_t, double>>& h, size_t i) {
        while (!mono.empty() && h[mono.back()].second >= h[i].second) mono.pop_back();
        mono.push_back(i);
        while (h[first].first < h[i].first - spanMs) ++first;
        while (mono.front() < first) mono.pop_front();
        if (i - first + 1 >= least) return h[mono.front()].second;
        double m = kInf;
        for (size_t k = i + 1 - std::min(i + 1, least); k <= i; ++k) m = std::min(m, h[k].second);
        return m;
    }
};

struct Judged {
    bool rx;
    Frame f;
    TimeKeeper::Judgement j;
    bool current = false;            // moved (an epoch), gives an OSR its time (a record)
    double age = 0;                  // s, host arrival minus true time sent
    double floor = 0;                // s, the link's floor over its window up to this frame
    double servedFloor = 0;          // s, the same over two windows
    double newestOfHandOn = 0;       // s, the age of the newest frame handed on in the same host ms
    bool firstOfHandOn = false;      // no frame of its link came before it in the same host ms
    bool firstHandOnOfLink = false;  // its link brought nothing before this hand-on
    double floorBefore = kInf;       // s, the link's floor over its window before its hand-on; infinite: none
    double jitterBefore =
        0;  // s, the spread of the floors of the hand-ons in that window (the link's jitter)
};

std::string describe(const Judged& d) {
    std::ostringstream s;
    s << std::fixed << std::setprecision(2) << (d.rx ? "epoch" : "record") << " at " << d.f.ms / 1000.0
      << " s, stamp +" << d.f.stamp - kT0 << ", age " << d.age << " (floor " << d.floor << ", level "
      << d.f.level << "), verdict " << static_cast<int>(d.j.verdict)
      << (d.current ? " current" : " not current") << ", lag " << d.j.lag << ", behind " << d.j.behind
      << ", behindBest " << d.j.behindBest << ", takenBack " << d.j.takenBack;
    return s.str();
}

struct Outcome {
    std::array<int, kInvs> count{};
    std::array<std::string, kInvs> first;
    int delayedRuns[2] = {0, 0};  // receiver, records
};

// The lines of a lasting condition of a link: one when it begins (its frames recurring no sooner than
// gapMs after the last), then at most once per kLineRepeatMs while it lasts.
struct LineCount {
    int64_t lastMs = -1;  // host ms of the last frame showing it; -1: none yet
    int64_t saidMs = 0;   // host ms of its last line
    int lines = 0;
    void note(int64_t ms, int64_t gapMs) {
        if (lastMs < 0 || ms - lastMs > gapMs) {
            ++lines;
            saidMs = ms;
        } else if (ms - saidMs >= kLineRepeatMs) {
            ++lines;
            saidMs = ms;
        }
        lastMs = ms;
    }
};

Outcome runCase(const Case& c) {
    const Link* links[2] = {&c.rx, &c.rec};
    const std::vector<Frame> frames[2] = {framesOf(c.rx, c.length, c.seed),
                                          framesOf(c.rec, c.length, c.seed * 7919u + 17u)};
    // Merged by arrival; within a host ms, the receiver's first.
    std::vector<Judged> all;
    all.reserve(frames[0].size() + frames[1].size());
    size_t a = 0, b = 0;
    while (a < frames[0].size() || b < frames[1].size()) {
        const bool takeRx =
            b >= frames[1].size() || (a < frames[0].size() && frames[0][a].ms <= frames[1][b].ms);
        Judged d{};
        d.rx = takeRx;
        d.f = takeRx ? frames[0][a++] : frames[1][b++];
        d.age = d.f.ms / 1000.0 - d.f.sent;
        all.push_back(d);
    }
    // Each hand-on (a link's frames in one host ms): its newest frame, and the link's floor over its
    // window before it (the frames that arrived more than kHandOnMs before it).
    for (int me = 0; me < 2; ++me) {
        std::vector<Judged*> mine;
        for (Judged& d : all)
            if ((d.rx ? 0 : 1) == me) mine.push_back(&d);
        std::deque<size_t> mono;
        size_t upto = 0, first = 0;
        for (size_t g = 0; g < mine.size();) {
            const int64_t t = mine[g]->f.ms;
            size_t k = g;
            double newest = kInf;
            while (k < mine.size() && mine[k]->f.ms == t) newest = std::min(newest, mine[k++]->age);
            while (upto < mine.size() && mine[upto]->f.ms < t - TimeKeeper::kHandOnMs) {
                while (!mono.empty() && mine[mono.back()]->age >= mine[upto]->age) mono.pop_back();
                mono.push_back(upto++);
            }
            while (first < upto && mine[first]->f.ms < t - kFloorWindowMs) ++first;
            while (!mono.empty() && mono.front() < first) mono.pop_front();
            double before = kInf;
            if (upto - first >= static_cast<size_t>(kFloorFrames))
                before = mine[mono.front()]->age;
            else
                for (size_t m = upto - std::min<size_t>(upto, kFloorFrames); m < upto; ++m)
                    before = std::min(before, mine[m]->age);
            // The link's jitter as the keeper can know it: the spread of the floors of the hand-ons
            // (frames less than kHandOnMs apart) in that window.
            double lo = kInf, hi = -kInf, group = kInf;
            const size_t from = upto - first >= static_cast<size_t>(kFloorFrames)
                                    ? first
                                    : upto - std::min<size_t>(upto, kFloorFrames);
            for (size_t m = from; m < upto; ++m) {
                if (m > from && mine[m]->f.ms - mine[m - 1]->f.ms > TimeKeeper::kHandOnMs) {
                    lo = std::min(lo, group);
                    hi = std::max(hi, group);
                    group = kInf;
                }
                group = std::min(group, mine[m]->age);
            }
            if (group < kInf) {
                lo = std::min(lo, group);
                hi = std::max(hi, group);
            }
            const double jitter = hi > lo ? hi - lo : 0;
            for (size_t m = g; m < k; ++m) {
                mine[m]->jitterBefore = jitter;
                mine[m]->newestOfHandOn = newest;
                mine[m]->firstOfHandOn = m == g;
                mine[m]->firstHandOnOfLink = g == 0;
                mine[m]->floorBefore = before;
            }
            g = k;
        }
    }

    platform::ManualClock clock(0);
    TimeKeeper receiver, records;
    receiver.setClock(&clock);
    records.setClock(&clock);
    const bool straight = honest(c);
    Outcome out;
    // Design limits (README, stated limits), each with its sentence; the case keeps every other
    // invariant.
    unsigned limits = c.skip;
    const auto slowFromStart = [](const Link& l) {
        return std::any_of(l.events.begin(), l.events.end(),
                           [](const Event& e) { return e.kind == Kind::slow; });
    };
    // "Two links slow together from their first byte: the one that heals first hands its held frames on
    // as current, and a link that sends every few seconds jumps to its new time (the solvers start
    // anew), for no current stream tells them from frames on time; the other's hand-on when it heals
    // soon after is judged by its own time too."
    if (slowFromStart(c.rx) && slowFromStart(c.rec))
        limits |= bit(handOnEpoch) | bit(handOnRecord) | bit(noRestart);
    // "Until the receiver's time is confirmed (three epochs that agree), the records' time is judged by
    // their own frames": a receiver that sends every minute is confirmed only after two minutes.
    if (slowFromStart(c.rec) && c.rx.hz > 0 && c.rx.hz < 1.0 / 30) limits |= bit(handOnRecord);
    // "On a link whose delivery jitters by 2 s or more, after its delay rose, an epoch that comes well
    // before the others of its window (more than 0.5 s beyond the spread of their floors) is taken for
    // a catch-up to the time the link showed before the rise, and is late: about one in a hundred."
    const auto rises = [](const Link& l) {
        return std::any_of(l.events.begin(), l.events.end(),
                           [](const Event& e) { return e.kind == Kind::rise; });
    };
    int servedAllowed[2] = {
        c.rx.jitter >= 2 && rises(c.rx) ? static_cast<int>(c.length * c.rx.hz / 100) : 0,
        c.rec.jitter >= 2 && rises(c.rec) ? static_cast<int>(c.length * c.rec.hz / 100) : 0};
    const auto failText = [&](Inv inv, const std::string& what) {
        if (limits & bit(inv)) return;
        if (out.count[inv]++ == 0) out.first[inv] = what;
    };
    const auto fail = [&](Inv inv, const Judged& d) {
        if (limits & bit(inv)) return;
        if ((inv == servedEpoch || inv == servedRecord) && servedAllowed[inv == servedEpoch ? 0 : 1]-- > 0)
            return;
        if (out.count[inv]++ == 0) out.first[inv] = describe(d);
    };
    // The floor of a link passes the late bound above its reference: an episode, which the keeper
    // must say (a take-back of more than the late bound, or a delayed verdict).
    struct Episode {
        double steadyFloor = kInf;  // s, the link's reference floor; infinite: none yet
        bool active = false;        // the floor lies more than kLateBound above the reference
        bool said = false;          // the keeper said a delay since the episode began
        int64_t beganMs = 0;        // host ms it began
        int64_t saidMs = 0;         // host ms the keeper said it
    };
    struct PerLink {
        std::vector<std::pair<int64_t, double>> ages;  // (host ms, age) of its frames
        std::vector<double> levels;                    // their modelled levels
        std::vector<double> packings;                  // their packing (Frame::packing)
        SlidingMin window, served;
        int64_t startMs = -1, changedMs = -1, levelSinceMs = 0, lastMs = -1;
        double level = kNone, floor = kNone, bestAge = kInf;
        Episode ep;
        bool delayActive = false;  // a delay said and not ended (the lines' view)
        platform::DelayLines delaySays;
        int64_t followSaidMs = 0;
        LineCount backlog;
        int delayLines = 0, followLines = 0;
    } link[2];
    for (PerLink& p : link) {
        p.window = SlidingMin{kFloorWindowMs, static_cast<size_t>(kFloorFrames)};
        p.served = SlidingMin{2 * kFloorWindowMs, 2 * static_cast<size_t>(kFloorFrames)};
    }
    for (Judged& d : all) {
        const int me = d.rx ? 0 : 1;
        const Link& l = *links[me];
        PerLink& p = link[me];
        const PerLink& o = link[1 - me];
        clock.set(d.f.ms);
        const double tow = std::fmod(d.f.stamp + TimeKeeper::kWeek, TimeKeeper::kWeek);
        if (d.rx) {
            d.j = receiver.offer(kWeekNo, tow, records.witness());
            d.current = d.j.moved();
        } else {
            d.j = records.offerTow(tow, receiver.witness());
            d.current = recordGivesTime(d.j, static_cast<uint32_t>(std::lround(tow)), receiver);
        }
        const int64_t ms = d.f.ms;
        if (const char* trace = std::getenv("CORVANE_SWEEP_TRACE"); trace != nullptr && c.name == trace)
            std::cerr << (d.rx ? "epoch " : "record ") << ms << " stamp +" << d.f.stamp - kT0 << " age "
                      << d.age << " verdict " << static_cast<int>(d.j.verdict)
                      << (d.current ? " current" : "") << " lag " << d.j.lag << " behind " << d.j.behind
                      << " behindBest " << d.j.behindBest << " takenBack " << d.j.takenBack << " delay "
                      << d.j.delay << (d.j.backlog ? " backlog" : "") << (d.j.tooOld ? " tooOld" : "")
                      << (d.j.burst ? " burst" : "") << "\n";
        const double level = d.f.level;
        const double late = lateBound(d.rx);
        const int64_t interval = intervalMs(l);

        p.ages.emplace_back(ms, d.age);
        p.levels.push_back(level);
        p.packings.push_back(d.f.packing);
        const size_t i = p.ages.size() - 1;
        d.floor = p.window.add(p.ages, i);
        d.servedFloor = p.served.add(p.ages, i);
        p.bestAge = std::min(p.bestAge, d.age);
        if (p.startMs < 0) p.startMs = ms;
        if (d.f.changed) p.changedMs = ms;
        if (!(std::fabs(level - p.level) <= 1e-9)) p.levelSinceMs = ms;
        p.level = level;
        p.floor = d.floor;
        p.lastMs = ms;

        // The other link as this frame's witness: its floor, while its latest frame is at most two of
        // its intervals (1 to 10 s) and the slack old.
        const int64_t otherKeep =
            2 * std::clamp<int64_t>(intervalMs(*links[1 - me]), TimeKeeper::kMinIntervalMs,
                                    TimeKeeper::kMaxIntervalMs) +
            TimeKeeper::kWitnessSlackMs;
        const bool otherFresh = o.lastMs >= 0 && ms - o.lastMs <= otherKeep;

        // Served: a settled link's frames near its delivery floor are current while the two links agree
        // (their floors, the newest frames, lie within the witness bound of each other, the late bound
        // included). The floor a keeper can know: a rise of it is followed once every frame of the
        // window lay above it, so the floor it judges by may be as old as two windows.
        const double settleMs = std::max(kSettle * 1000, 3.5 * static_cast<double>(interval));
        const bool settled = ms - p.startMs > settleMs && ms - p.changedMs >= settleMs;
        const bool agreeing = !otherFresh || std::fabs(d.floor - o.floor) + late < TimeKeeper::kWitnessBound;
        // Nor is a frame more than kWitnessBound behind the most advanced time its link showed (without a
        // witness that agrees) to be served.
        const bool witnessAgrees =
            otherFresh && d.age - o.floor <= TimeKeeper::kWitnessBound + kStaleTimeSlack;
        const bool withinBest = d.age <= p.bestAge + TimeKeeper::kWitnessBound - kLateSlack || witnessAgrees;
        if (straight && settled && agreeing && withinBest && d.age <= d.servedFloor + late - kLateSlack &&
            !d.current)
            fail(d.rx ? servedEpoch : servedRecord, d);

        // Nothing stale unsaid: a current frame lies at most the late bound above the link's floor while
        // that floor lies within kLateBound of its reference (the floor the link held, or the one the
        // keeper said it followed: a rise this small may be followed in silence); once the floor rose
        // further (an episode), frames beyond the late bound above the reference are current only when
        // the keeper said the delay (a take-back beyond the late bound, or a delayed verdict) since the
        // floor passed the bound, or within two windows and an interval of that moment (the floor
        // followed as it rose). A delay said is the reference a minute later (a line repeats no sooner).
        Episode& ep = p.ep;
        if (std::isinf(ep.steadyFloor)) ep.steadyFloor = d.floor;
        const bool follows = d.j.delayFollowed() > TimeKeeper::kLateBound;
        const bool says = follows || d.j.verdict == V::delayed;
        if (!ep.active && d.floor > ep.steadyFloor + TimeKeeper::kLateBound + 1e-9) {
            ep.active = true;
            ep.said = false;
            ep.beganMs = ms;
        }
        if (ep.active && says && !ep.said) {
            ep.said = true;
            ep.saidMs = ms;
        }
        if (ep.active && d.floor <= ep.steadyFloor + TimeKeeper::kLateBound + 1e-9) ep.active = false;
        if (ep.active && ep.said && ms - ep.saidMs >= kLineRepeatMs) {
            ep.active = false;
            ep.steadyFloor = d.floor;
        }
        if (!ep.active && follows) ep.steadyFloor = d.floor;
        if (!ep.active) ep.steadyFloor = std::min(ep.steadyFloor, d.floor);
        double limit = ep.steadyFloor + late + kLateSlack;
        if (!ep.active || ms - ep.beganMs <= 2 * windowMs(l) + interval)
            limit = std::max(ep.steadyFloor, d.floor) + late + kLateSlack;
        if (ep.active && ep.said) limit = kInf;
        if (straight && d.current && d.age > limit) fail(d.rx ? staleEpoch : staleRecord, d);

        // The 10-s bound: no current frame lies more than kWitnessBound behind the most advanced time its
        // link showed, unless a witness that agrees (its floor within the bound of the frame) stands
        // by it.
        if (straight && d.current && d.age > p.bestAge + TimeKeeper::kWitnessBound + kStaleTimeSlack &&
            !witnessAgrees)
            fail(d.rx ? boundEpoch : boundRecord, d);

        // The case's own bound: no current epoch older than it.
        if (d.rx && c.ageBound > 0 && d.current && d.age > c.ageBound + kLateSlack) fail(boundEpoch, d);

        // Of a hand-on, only the newest frames are current. The first frame of one is exempt: nothing
        // tells a keeper that judges frame by frame that more come in the same instant (it is judged
        // by the floor above). "A frame of a hand-on no more than 0.5 s sooner after its time than the
        // floor before it is judged as the frames before it" (README, stated limits): held frames
        // handed on at once begin so, and are judged by the checks above. "A link's first hand-on shows
        // no floor yet and is judged by the time it sets itself" (README, stated limits).
        // A frame judged as the frames before it is current only within the late bound above the floor
        // before its hand-on, or above the newest frame of it (a rise the keeper followed within the
        // hand-on): of a stall's or a pause's hand-on, after a silence longer than the window too, the
        // held frames are late.
        // "... beyond the link's jitter (the spread of the floors of its hand-ons over the window before
        // it)" (README, stated limits): a jittery link's hand-on that brings a frame a little sooner is
        // judged as the frames before it.
        const bool asBefore = d.age >= d.floorBefore - TimeKeeper::kCatchUpMargin - d.jitterBefore;
        // The newest time known trails the truth by the witness's own latency (its link's floor), when
        // a witness serves.
        const double witnessLag = otherFresh ? o.floor + kLateSlack : 0.0;
        const double handOnLimit = asBefore ? std::max(d.floorBefore, d.newestOfHandOn) + late + kLateSlack
                                            : d.newestOfHandOn + late + std::max(kHandOnSlack, witnessLag);
        if (straight && d.current && !d.firstOfHandOn && !d.firstHandOnOfLink && d.age > handOnLimit)
            fail(d.rx ? handOnEpoch : handOnRecord, d);

        // A take-back beyond the late bound follows a rise of the link's delivery: it is at most how far
        // the link's modelled delay, or its floor over the window (frames of a sparse or bursty link held
        // by stalls one after the other rise it as well), rose above its lowest modelled delay over the
        // last two minutes (or four intervals),
        // the link's jitter on top, and its burst period when it began or ended handing on in bursts
        // then. A steady bursty link has no allowance for its bursts: its packing is the same before and
        // after (a stall's hand-on that brought a frame sooner than its hand-ons do is no rise).
        if (straight && d.j.takenBack > TimeKeeper::kLateBound) {
            double low = kInf;
            bool packingChanged = false;
            const int64_t recentMs = std::max<int64_t>(120000, 4 * interval);
            for (size_t k = i + 1; k-- > 0 && p.ages[k].first >= ms - recentMs;) {
                low = std::min(low, p.levels[k]);
                packingChanged = packingChanged || p.packings[k] != d.f.packing;
            }
            if (d.j.takenBack >
                std::max(level, d.floor) - low + l.jitter + (packingChanged ? l.burst : 0) + kLateSlack)
                fail(takeBack, d);
        }

        if (!d.rx) {
            // No stale time: a record giving time lies within the bound of the receiver's own time now,
            // once the receiver's time is confirmed ("New ephemerides are judged by the receiver's live
            // time once its time is confirmed"; before, the records' time is judged by their own frames:
            // README, stated limits).
            const double rxNow = kT0 + ms / 1000.0 + [&] {
                const double off = offsetAt(c.rx, ms / 1000.0, c.length);
                return std::isnan(off) ? 0.0 : off;
            }();
            // The receiver's new time is followed once its epochs agree on it (a few seconds after its
            // restart, its link's latency on top).
            const double settling = std::max(4.0, 3 / c.rx.hz + 1) + c.rx.latency + c.rx.jitter;
            // Moving: its offset changed (or it was away) at some moment of that time.
            const double now = offsetAt(c.rx, ms / 1000.0, c.length);
            bool rxMoving = false;
            for (double at = ms / 1000.0 - settling; at < ms / 1000.0 && !rxMoving; at += 0.5)
                rxMoving = !(offsetAt(c.rx, at, c.length) == now);
            if (receiver.confirmedTime() >= 0 && d.current && !rxMoving &&
                std::fabs(d.f.stamp - rxNow) > TimeKeeper::kWitnessBound + kStaleTimeSlack)
                fail(noStaleTime, d);
        }
        // No restart on links whose peers kept their time.
        if (d.rx && straight && (d.j.restarted() || d.j.verdict == V::jumped)) fail(noRestart, d);

        // Lines of the lasting conditions: a follow (each said), a delay (when it begins, then once a
        // minute while it lasts; it ends with a current frame or a follow), and a backlog of late epochs
        // or records that give no OSR its time (when it begins, then once a minute while it recurs
        // within the link's window and an interval).
        if (follows) {
            // Said when it begins, then at most once a minute with the count.
            if (p.followLines == 0 || ms - p.followSaidMs >= kLineRepeatMs) {
                ++p.followLines;
                p.followSaidMs = ms;
            }
            p.delayActive = false;
        }
        if (d.j.verdict == V::delayed) {
            // Said as the service says its delays (platform::DelayLines): when one begins, unless one was
            // said less than 30 s before, then once it lasted 20 s; then at most once a minute.
            if (!p.delayActive) {
                p.delayActive = true;
                ++out.delayedRuns[me];
            }
            p.delaySays.count(ms);
            if (p.delaySays.due(ms)) {
                p.delaySays.say(ms);
                ++p.delayLines;
            }
        } else if (d.j.moved()) {
            p.delayActive = false;
            p.delaySays.end(ms);
            if (p.delaySays.endDue(ms)) {
                p.delaySays.sayEnd(ms);
                ++p.delayLines;
            }
        }
        const bool refused =
            d.rx ? d.j.verdict == V::late && !p.delayActive && d.j.takenBack <= TimeKeeper::kLateBound
                 : !d.current && d.j.followed() && !p.delayActive;
        if (refused) p.backlog.note(ms, kLineRepeatMs);
    }
    // Lines: per link and condition, at most one for each event (on either link) and the start, and one
    // a minute.
    const int allowed = occurrences(c.rx, c.length) + occurrences(c.rec, c.length) + 1 +
                        static_cast<int>(c.length * 1000 / kLineRepeatMs);
    for (int me = 0; me < 2; ++me) {
        const PerLink& p = link[me];
        const std::pair<const char*, int> said[] = {
            {"follow", p.followLines},
            {"delay", p.delayLines},
            {me == 0 ? "backlog" : "record refusal", p.backlog.lines}};
        for (const auto& [name, n] : said)
            if (n > allowed)
                failText(lines, std::string(me == 0 ? "receiver: " : "records: ") + std::to_string(n) + " " +
                                    name + " lines in " + std::to_string(static_cast<int>(c.length)) +
                                    " s (at most " + std::to_string(allowed) + ")");
    }
    return out;
}

// ---- the grid ----

std::string num(double v) {
    std::ostringstream s;
    s << std::setprecision(4) << v;
    return s.str();
}

std::string linkName(const Link& l) {
    if (l.hz <= 0) return "none";
    std::string s =
        (l.hz >= 1 ? num(l.hz) + "Hz" : "every " + num(1 / l.hz) + " s") + " lat " + num(l.latency);
    if (l.jitter > 0) s += " jit " + num(l.jitter);
    if (l.start > 0) s += " from " + num(l.start);
    if (l.burst > 0)
        s += " bursts " + num(l.burst) + "@" + num(l.phase) +
             (l.burstFrom > 0 ? " after " + num(l.burstFrom) : "") +
             (l.burstUntil > 0 ? " until " + num(l.burstUntil) : "");
    return s;
}

const char* kindName(Kind k) {
    switch (k) {
        case Kind::rise:
            return "rise";
        case Kind::stall:
            return "stall";
        case Kind::pause:
            return "pause";
        case Kind::outage:
            return "outage";
        case Kind::slow:
            return "slow";
        case Kind::restart:
            return "restart";
        case Kind::drift:
            return "drift";
    }
    return "?";
}

std::string eventName(const Event& e) {
    std::string s = std::string(kindName(e.kind)) + " " + num(e.amount != 0 ? e.amount : e.len);
    if (e.kind == Kind::rise) s += e.len >= kForGood ? " for good" : " for " + num(e.len);
    if (e.kind == Kind::restart) s += e.len >= kForGood ? " for good" : " back at " + num(e.at + e.len);
    if (e.kind == Kind::drift) s += " s/s for " + num(e.len) + (e.hold > 0 ? " held " + num(e.hold) : "");
    s += " at " + num(e.at);
    if (e.every > 0) s += " every " + num(e.every);
    return s;
}

Case named(std::string family, Link rx, Link rec, double length, uint32_t seed = 1, unsigned skip = 0) {
    Case c{std::move(family), "", std::move(rx), std::move(rec), length, seed, skip};
    c.name = "rx[" + linkName(c.rx);
    for (const Event& e : c.rx.events) c.name += ", " + eventName(e);
    c.name += "] rec[" + linkName(c.rec);
    for (const Event& e : c.rec.events) c.name += ", " + eventName(e);
    c.name += "]" + (seed != 1 ? " seed " + std::to_string(seed) : std::string());
    return c;
}

Link linkOf(double hz, double latency, double jitter = 0) {
    Link l;
    l.hz = hz;
    l.latency = latency;
    l.jitter = jitter;
    return l;
}

// Every kind of event, at `at`, on a link with frames every `interval` s: rises of 2 to 9 s for good,
// for a while and repeating; stalls (a 40-s one among them), pauses, outages, a slow start healed 20 s
// later, a restart on another time.
std::vector<Event> everyEvent(double interval, double at = 60) {
    const double a = std::max(15.0, 3 * interval);   // s, a rise for a while
    const double gap = std::max(5.0, 2 * interval);  // s between the rises of a repeating one
    std::vector<Event> v;
    for (const double d : {2.0, 3.0, 5.0, 9.0}) {
        v.push_back({Kind::rise, at, a, d, 0});
        v.push_back({Kind::rise, at, a, d, a + gap});
        v.push_back({Kind::rise, at, kForGood, d, 0});
    }
    for (const double s : {5.0, 15.0, 40.0}) v.push_back({Kind::stall, at, s, 0, 0});
    v.push_back({Kind::stall, at, 15, 0, 40});
    for (const double s : {3.0, 20.0, 120.0}) v.push_back({Kind::pause, at, s, 0, 0});
    for (const double s : {10.0, 120.0}) v.push_back({Kind::outage, at, s, 0, 0});
    v.push_back({Kind::outage, at, 10, 0, 40});
    for (const double s : {3.0, 8.0}) v.push_back({Kind::slow, at + 20, 0, s, 0});
    v.push_back({Kind::restart, at, 90, -300, 0});
    return v;
}

// s a run lasts with the event: long enough for a link with frames every `interval` s to show it and
// settle after it.
double lengthFor(const Event& e, double interval) {
    double end = e.at + (e.len < kForGood ? e.len : 0) + (e.kind == Kind::drift ? e.len + e.hold : 0);
    if (e.every > 0) end = e.at + 2 * e.every + e.len;
    return std::max(200.0, end + std::max(60.0, 12 * interval));
}

// The cases of every event on the receiver's link (who 0), the records' (1) or both (2, the records'
// 4 s later).
void addEvents(std::vector<Case>& cases, const std::string& family, const Link& rx, const Link& rec,
               const std::vector<Event>& events, std::initializer_list<int> whos, uint32_t seed = 1) {
    const double interval = std::max(1 / rx.hz, rec.hz > 0 ? 1 / rec.hz : 0.0);
    for (const Event& e : events)
        for (const int who : whos) {
            Link r = rx, k = rec;
            if (who != 1) r.events.push_back(e);
            if (who != 0) {
                Event later = e;
                later.at += who == 2 ? 4 : 0;
                k.events.push_back(later);
            }
            // "Both links late together (agreeing) are served" (README, stated limits): records whose link
            // is slower than the witness bound (its latency, jitter and a rise or a slow start) while
            // agreeing with the receiver's lie more than 10 s from the receiver's own time.
            const bool slowEvent = e.kind == Kind::rise || e.kind == Kind::slow;
            const bool together =
                who != 0 && slowEvent &&
                k.latency + k.jitter + e.amount + kStaleTimeSlack > TimeKeeper::kWitnessBound;
            cases.push_back(
                named(family, r, k, lengthFor(e, interval), seed, together ? bit(noStaleTime) : 0));
        }
}

std::vector<Case> grid() {
    std::vector<Case> cases;
    const double latencies[] = {0, 0.5, 1.5, 2.5, 4, 8};
    const double rates[] = {1, 5, 10};
    const double slowReceivers[] = {1 / 5.0, 1 / 10.0, 1 / 20.0, 1 / 30.0, 1 / 60.0};
    const double slowRecords[] = {1 / 5.0, 1 / 10.0, 1 / 30.0};

    // Plain links: latency pairs x jitter x rate, a few seeds; records every 5 s on a few.
    for (const double hz : rates)
        for (const double jitter : {0.0, 0.5, 2.5})
            for (const double lr : latencies)
                for (const double lc : latencies)
                    for (uint32_t seed = 1; seed <= (jitter > 0 ? 2u : 1u); ++seed)
                        cases.push_back(
                            named("plain", linkOf(hz, lr, jitter), linkOf(1, lc, jitter), 150, seed));
    for (const double hz : rates)
        for (const double l : {0.0, 1.5, 4.0})
            cases.push_back(named("plain", linkOf(hz, l), linkOf(0.2, l + 0.5), 200));
    // Slow links and fast ones: a receiver every 5 to 60 s or at 20 and 50 Hz, records every 5 to 30 s.
    for (const double hz : slowReceivers)
        for (const double lr : {0.0, 2.5, 8.0})
            for (const double lc : {0.5, 4.0})
                cases.push_back(
                    named("plain rates", linkOf(hz, lr), linkOf(1, lc), std::max(200.0, 15 / hz)));
    for (const double hz : slowRecords)
        for (const double lc : {0.0, 2.5, 8.0})
            for (const double lr : {0.0, 4.0})
                cases.push_back(
                    named("plain rates", linkOf(1, lr), linkOf(hz, lc), std::max(200.0, 15 / hz)));
    for (const double hz : {20.0, 50.0})
        for (const double lr : {0.0, 1.5, 8.0})
            for (const double jitter : {0.0, 0.5})
                cases.push_back(named("plain rates", linkOf(hz, lr, jitter), linkOf(1, 0.5), 120));

    // Delivery patterns: bursts x phase x rate on a few latencies, from the start or after a prompt
    // start (and then 1 s slower), on the receiver's link or the records'.
    const std::pair<double, double> bases[] = {{0, 0.5}, {1.5, 2.5}, {4, 0.5}};
    for (const double every : {1.0, 2.0, 3.0, 5.0})
        for (const double phase : {0.1, 0.3, 0.5, 0.8, 0.9})
            for (const auto& [lr, lc] : bases)
                for (const int start : {0, 1, 2})
                    for (const bool onRx : {true, false})
                        for (const double hz : onRx ? std::vector<double>{1, 10} : std::vector<double>{1}) {
                            Link rx = linkOf(hz, lr), rec = linkOf(1, lc);
                            Link& l = onRx ? rx : rec;
                            l.burst = every;
                            l.phase = phase;
                            if (start > 0) l.burstFrom = 30;
                            if (start == 2) l.events.push_back({Kind::rise, 30, kForGood, 1, 0});
                            cases.push_back(named("delivery", rx, rec, 150));
                        }

    // Every event x link on a few 1-Hz bases (one of them bursty).
    {
        std::vector<std::pair<Link, Link>> eventBases = {{linkOf(1, 0), linkOf(1, 0.5)},
                                                         {linkOf(1, 0), linkOf(1, 2.5)},
                                                         {linkOf(5, 1.5), linkOf(1, 2.5, 0.5)},
                                                         {linkOf(10, 0.5), linkOf(1, 0.5)},
                                                         {linkOf(1, 0), linkOf(1, 0.5)}};
        eventBases.back().first.burst = 3;
        eventBases.back().first.phase = 0.3;
        for (const auto& [rx, rec] : eventBases)
            addEvents(cases, "events", rx, rec, everyEvent(1), {0, 1, 2});
    }
    // Every event on a receiver every 5 to 60 s, or on records every 5 to 30 s (on the slow link, the
    // other or both).
    for (const double hz : slowReceivers)
        addEvents(cases, "slow receivers", linkOf(hz, 0), linkOf(1, 0.5), everyEvent(1 / hz), {0, 1, 2});
    for (const double hz : slowRecords)
        addEvents(cases, "slow records", linkOf(1, 0), linkOf(hz, 0.5), everyEvent(1 / hz), {0, 1, 2});
    // Receivers at 20 and 50 Hz, with the events on either link.
    {
        std::vector<Event> events;
        for (const double d : {3.0, 9.0}) {
            events.push_back({Kind::rise, 60, 15, d, 0});
            events.push_back({Kind::rise, 60, kForGood, d, 0});
        }
        events.push_back({Kind::rise, 60, 15, 2, 20});
        for (const double s : {15.0, 40.0}) events.push_back({Kind::stall, 60, s, 0, 0});
        events.push_back({Kind::pause, 60, 20, 0, 0});
        events.push_back({Kind::outage, 60, 10, 0, 0});
        events.push_back({Kind::slow, 80, 0, 8, 0});
        events.push_back({Kind::restart, 60, 90, -300, 0});
        for (const double hz : {20.0, 50.0})
            addEvents(cases, "fast receivers", linkOf(hz, 0.5), linkOf(1, 1.5), events, {0, 1});
    }
    // Jitter with every event, on either link, five seeds.
    for (const double jitter : {1.0, 2.5})
        for (const bool onRx : {true, false})
            for (uint32_t seed = 1; seed <= 5; ++seed) {
                const Link rx = linkOf(1, 0, onRx ? jitter : 0), rec = linkOf(1, 0.5, onRx ? 0 : jitter);
                cases.push_back(named("jitter", rx, rec, 200, seed));
                addEvents(cases, "jitter", rx, rec, everyEvent(1), {onRx ? 0 : 1}, seed);
            }
    // Bursts every 2, 3 and 5 s whose delay rises 2 to 9 s, for a while or for good, on either link.
    for (const double every : {2.0, 3.0, 5.0})
        for (const double d : {2.0, 3.0, 5.0, 6.0, 9.0})
            for (const double len : {15.0, kForGood})
                for (const bool onRx : {true, false})
                    for (const double phase : {0.3, 0.8}) {
                        Link rx = linkOf(1, 0), rec = linkOf(1, 0.5);
                        Link& l = onRx ? rx : rec;
                        l.burst = every;
                        l.phase = phase;
                        l.events.push_back({Kind::rise, 60, len, d, 0});
                        cases.push_back(named("bursts", rx, rec, 200));
                    }
    // Events at moments other than whole seconds.
    {
        std::vector<Event> events = {{Kind::rise, 60.37, 15, 3, 0},     {Kind::rise, 60.37, kForGood, 5, 0},
                                     {Kind::rise, 60.37, 15, 2, 20.21}, {Kind::stall, 61.73, 15, 0, 0},
                                     {Kind::stall, 61.73, 40, 0, 0},    {Kind::pause, 60.37, 20, 0, 0},
                                     {Kind::outage, 61.73, 10, 0, 0},   {Kind::slow, 80.37, 0, 8, 0},
                                     {Kind::drift, 60.37, 30, 0.1, 0}};
        for (const double hz : {1.0, 10.0})
            addEvents(cases, "fractional", linkOf(hz, 0.5), linkOf(1, 1.5), events, {0, 1});
    }
    // Slow drifts of a link's delay, up and back down, held a while or not, on either link, with the
    // records and without (a receiver alone).
    for (const double rate : {0.01, 0.05, 0.1, 0.2})
        for (const double hold : {0.0, 60.0})
            for (const int who : {0, 1, 2}) {
                Link rx = linkOf(1, 0), rec = linkOf(1, 0.5);
                if (who == 2) rec.hz = 0;
                const Event e{Kind::drift, 60, 60, rate, 0, hold};
                (who == 1 ? rec : rx).events.push_back(e);
                cases.push_back(named("drift", rx, rec, lengthFor(e, 1)));
                if (who == 0 && rate >= 0.1) {
                    rx.hz = 10;
                    cases.push_back(named("drift", rx, rec, lengthFor(e, 1)));
                }
            }

    // A link slow from its first byte that heals, either start order.
    for (const double slow : {3.0, 8.0, 12.0})
        for (const bool onRx : {true, false})
            for (const double hz : {1.0, 10.0})
                for (const int order : {0, 1, 2}) {
                    Link rx = linkOf(hz, 0), rec = linkOf(1, 0.5);
                    (onRx ? rx : rec).events.push_back({Kind::slow, 80, 0, slow, 0});
                    if (order == 1) rx.start = 25;
                    if (order == 2) rec.start = 25;
                    // "Two streams that disagree by more than 10 s from the very start hold the
                    // receiver until one of them moves" (README, stated limits): records 12 s slow from
                    // their first byte, the receiver's first epoch later.
                    const bool apart = slow > 10 && !onRx && order == 1;
                    cases.push_back(named("slow start", rx, rec, 200, 1, apart ? bit(noStaleTime) : 0));
                }
    // A receiver link bursty from its first hand-on (or slow from its first byte, or both) whose delay
    // then rises, with records 0.5 to 4 s late: judged as one that turned so later. A phase just short
    // of the period hands the first epochs on together in the very first hand-on.
    for (const double every : {2.0, 3.0, 5.0})
        for (const double phase : {0.3, 0.8, every - 0.6, every - 0.1})
            for (const bool until : {true, false})
                for (const double rise : {1.0, 2.0, 3.0})
                    for (const double lc : {0.5, 1.5, 2.5, 3.0, 3.4, 4.0}) {
                        Link rx = linkOf(1, 0), rec = linkOf(1, lc);
                        rx.burst = every;
                        rx.phase = phase;
                        if (until) rx.burstUntil = 30;
                        rx.events.push_back({Kind::rise, 30, kForGood, rise, 0});
                        cases.push_back(named("first delivery", rx, rec, 150));
                    }
    for (const double lc : {0.5, 2.5, 4.0})
        for (const bool bursty : {true, false})
            for (const double slow : {3.0, 8.0}) {
                Link rx = linkOf(1, 0), rec = linkOf(1, lc);
                rx.events.push_back({Kind::slow, 80, 0, slow, 0});
                rx.events.push_back({Kind::rise, 120, kForGood, 3, 0});
                if (bursty) rx.burst = 3, rx.phase = 0.3;
                cases.push_back(named("first delivery", rx, rec, 200));
            }

    // Start order: one link up to 30 s after the other.
    for (const double after : {5.0, 15.0, 30.0})
        for (const bool rxLater : {true, false})
            for (const auto& [lr, lc] : bases)
                for (const double hz : {1.0, 10.0}) {
                    Link rx = linkOf(hz, lr), rec = linkOf(1, lc);
                    (rxLater ? rx : rec).start = after;
                    cases.push_back(named("start order", rx, rec, 150));
                }

    // Peers restarted on another time (5 min back or ahead), and one of them back alone on the true
    // time while the other stays on the other time; both restarted on the same other time 1 to 8 s
    // apart.
    for (const double off : {-300.0, 300.0})
        for (const double hz : {1.0, 10.0}) {
            for (const auto& [lr, lc] : {bases[0], bases[1]}) {
                for (const bool onRx : {true, false}) {
                    Link rx = linkOf(hz, lr), rec = linkOf(1, lc);
                    (onRx ? rx : rec).events.push_back({Kind::restart, 60, 90, off, 0});
                    cases.push_back(named("restart", rx, rec, 250));
                }
                for (const bool rxBackFirst : {true, false}) {
                    Link rx = linkOf(hz, lr), rec = linkOf(1, lc);
                    rx.events.push_back({Kind::restart, 60, rxBackFirst ? 90.0 : 150.0, off, 0});
                    rec.events.push_back({Kind::restart, 64, rxBackFirst ? 146.0 : 86.0, off, 0});
                    cases.push_back(named("restart", rx, rec, 300));
                }
            }
            for (const double apart : {1.0, 3.0, 8.0})
                for (const bool rxFirst : {true, false}) {
                    Link rx = linkOf(hz, 0), rec = linkOf(1, 0.5);
                    rx.events.push_back({Kind::restart, rxFirst ? 60 : 60 + apart, kForGood, off, 0});
                    rec.events.push_back({Kind::restart, rxFirst ? 60 + apart : 60, kForGood, off, 0});
                    cases.push_back(named("restart", rx, rec, 200));
                }
        }

    // The driven-clock acceptance: a receiver link whose delay grows 0.9 % of a second per second for
    // 3,000 s, with records batched every 3 s and with none: no epoch more than 10 s old is current.
    for (const bool withRecords : {true, false}) {
        Link rx = linkOf(1, 0), rec = linkOf(withRecords ? 1 : 0, 0.5);
        rec.burst = 3;
        rec.phase = 0.3;
        rx.events.push_back({Kind::drift, 0, 3000, 0.009, 0, kForGood});
        Case c = named("acceptance", rx, rec, 3000);
        c.ageBound = TimeKeeper::kWitnessBound;
        cases.push_back(c);
    }

    // Design limits, kept with the verdict they are stated to have.
    {
        // "Both links late together (agreeing) are served" (README, stated limits): their records lie
        // more than 10 s from the receiver's own time, and give OSRs their time.
        for (const double hz : {1.0, 10.0})
            cases.push_back(named("limits", linkOf(hz, 12), linkOf(1, 12), 150, 1, bit(noStaleTime)));
        // "Two streams that disagree by more than 10 s from the very start hold the receiver until one
        // of them moves" (README, stated limits): a receiver link 12 s slower than the caster's that
        // never heals is not served.
        for (const double hz : {1.0, 10.0}) {
            Link rx = linkOf(hz, 0);
            rx.events.push_back({Kind::slow, kForGood, 0, 12, 0});
            cases.push_back(
                named("limits", rx, linkOf(1, 0.5), 150, 1, bit(servedEpoch) | bit(servedRecord)));
        }
    }
    return cases;
}

TEST(LinkSweep, EveryInvariantHoldsOnEveryLink) {
    const auto begin = std::chrono::steady_clock::now();
    std::vector<Case> cases = grid();
    const bool all = std::getenv("CORVANE_SWEEP_ALL") != nullptr;
    if (const char* only = std::getenv("CORVANE_SWEEP_FAMILY"))
        cases.erase(
            std::remove_if(cases.begin(), cases.end(), [&](const Case& c) { return c.family != only; }),
            cases.end());
    // The cases are independent: run them on a few threads.
    std::vector<Outcome> outcomes(cases.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (size_t k; (k = next++) < cases.size();) outcomes[k] = runCase(cases[k]);
        });
    for (std::thread& w : workers) w.join();

    struct FamilyTally {
        int cases = 0;
        int delayedRuns = 0;
        std::array<int, kInvs> failing{};
        std::array<std::vector<std::string>, kInvs> examples;
    };
    std::map<std::string, FamilyTally> families;
    std::vector<std::string> order;
    int failingCases = 0;
    std::string firstFailing;
    for (size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        const Outcome& o = outcomes[k];
        if (!families.count(c.family)) order.push_back(c.family);
        FamilyTally& t = families[c.family];
        ++t.cases;
        t.delayedRuns += o.delayedRuns[0] + o.delayedRuns[1];
        bool failed = false;
        for (int i = 0; i < kInvs; ++i) {
            if (o.count[i] == 0) continue;
            failed = true;
            ++t.failing[i];
            if (all || t.examples[i].size() < 1)
                t.examples[i].push_back(c.name + ": " + kInvNames[i] + " x" + std::to_string(o.count[i]) +
                                        " (delayed runs rx " + std::to_string(o.delayedRuns[0]) + ", rec " +
                                        std::to_string(o.delayedRuns[1]) + "), first " + o.first[i]);
            if (firstFailing.empty()) firstFailing = c.family + ": " + c.name + ": " + kInvNames[i];
        }
        failingCases += failed ? 1 : 0;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::ostringstream report;
    report << "link sweep: " << cases.size() << " cases in " << std::fixed << std::setprecision(1) << seconds
           << " s, " << failingCases << " failing\n";
    for (const std::string& f : order) {
        const FamilyTally& t = families[f];
        report << "  " << f << ": " << t.cases << " cases, " << t.delayedRuns << " delayed runs";
        for (int i = 0; i < kInvs; ++i)
            if (t.failing[i] > 0) report << ", " << kInvNames[i] << " " << t.failing[i];
        report << "\n";
        for (int i = 0; i < kInvs; ++i)
            for (const std::string& e : t.examples[i]) report << "    " << e << "\n";
    }
    std::cout << report.str() << std::flush;
    EXPECT_EQ(failingCases, 0) << "cases failing an invariant (above), the first: " << firstFailing;
}

}  // namespace
