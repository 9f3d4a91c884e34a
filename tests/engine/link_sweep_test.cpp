// The two time keepers (the receiver's epochs, the correction records; each the other's witness, fed
// as the engine feeds them) on a driven host clock, over a grid of simulated links: rates from 50 Hz
// to one frame a minute, latencies, jitter, bursts, delays that rise and fall (at once or slowly),
// stalls drained in one instant or at a line's pace, pauses, outages, slow starts, start orders, peers
// restarted on another time, walks ahead that end, and frames judged later than they came (a reader
// busy with its steps, or paused). Every frame of every case is checked against the time rules, by
// the moment it came; the failures are reported per family of cases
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
bool recordGivesTime(const TimeKeeper::Judgement& j, uint32_t epoch, const TimeKeeper& receiver,
                     int64_t judgedMs) {
    const double receiverTime = receiver.confirmedTime() >= 0 ? receiver.carriedTimeAt(judgedMs) : -1;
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
    rise,  // frames sent in [at, at + len) take amount s longer
    // frames arriving in [at, at + len) of the host are held and handed on at its end, amount s apart
    // (the line's pace: 0, all in one instant), the frames after them queued behind them until the
    // line caught up
    stall,
    pause,    // the service paused, its bytes read at the end: the same as a stall from the keeper's view
    outage,   // frames arriving in [at, at + len) are lost
    slow,     // frames sent before at take amount s longer (slow from the first byte, healed at at)
    restart,  // the peer away 3 s, then on a time amount s off for frames sent in [at, at + len)
    drift,    // the delay grows amount s per s for len s from at, stays hold s, then falls back as fast
    // the reader stopped for len s from at (the host busy): the frames that came meanwhile are
    // stamped when they came and judged at its end
    readerPause,
    // a walk ahead: after the frame sent at at, frames each 1.4 s ahead of the one before, amount s
    // in all, within the second after it; then the link silent until the true time passed the walked
    // one (len 0), or at once on the true time (len 1: a jump back)
    walk,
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
    // s the reader spends on each current frame (its solve step) before it judges the next one: the
    // frames that came meanwhile are judged later than they came.
    double step = 0;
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
    backlogEpoch,
    backlogRecord,
    drainServed,
    followServed,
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
                                                  "backlog (epoch)",
                                                  "backlog (record)",
                                                  "newest of a drain or a fall served",
                                                  "served at a followed floor",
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

// s of the host from which the peers of a case keep their time: 0 when they always do, infinite
// after a restart on another time; a walk ahead is over once the true time passed the walked one
// and the window and the settling after it passed.
double honestFrom(const Case& c) {
    double from = 0;
    for (const Link* l : {&c.rx, &c.rec})
        for (const Event& e : l->events) {
            if (e.kind == Kind::restart) return kInf;
            if (e.kind == Kind::walk) from = std::max(from, e.at + e.amount + 2 * kSettle);
        }
    return from;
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
    bool drained = false;    // held by a stall or a pause, or queued behind held frames: of a backlog
    bool fell = false;       // handed on with the frames before it as the link's delay fell
    bool drainLast = false;  // the last frame of a drain or of a fall: the link caught up with it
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
    double drainPace = -1;  // s between the frames of the drain going on; negative: none
    double walkedTo = -1;   // s, the time a walk ahead reached while the link stays silent after it
    bool prevFell = false;  // the frame before came with a fall of the delay
    const auto n0 = static_cast<int64_t>(std::ceil(l.start * l.hz - 1e-9));
    for (int64_t n = n0;; ++n) {
        const double sent = static_cast<double>(n) / l.hz;
        if (sent >= length) break;
        const double level = levelAt(l, sent, length);
        const double offset = offsetAt(l, sent, length);
        double a = sent + level + l.jitter * rng.uniform();
        if (std::isnan(offset)) continue;  // the peer is away
        if (sent <= walkedTo) {
            lost = true;
            continue;
        }
        bool drop = false, held = false;
        double pace = 0;
        // A bursty link's bytes are where its bursts put them when a stall or an outage begins.
        const auto packed = [&](double x) {
            const bool inBursts = l.burst > 0 && x >= l.burstFrom && (l.burstUntil <= 0 || x < l.burstUntil);
            return inBursts ? std::ceil((x - l.phase) / l.burst - 1e-9) * l.burst + l.phase : x;
        };
        const double handedOn = packed(std::max(a, prevArrival));
        for (const Event& e : l.events) {
            eachOccurrence(e, length, [&](double at) {
                if (handedOn < at || handedOn >= at + e.len) return;
                if (e.kind == Kind::outage) drop = true;
                if (e.kind == Kind::stall || e.kind == Kind::pause) {
                    a = at + e.len, held = true;
                    if (e.kind == Kind::stall) pace = e.amount;
                }
            });
        }
        if (drop) {
            lost = true;
            continue;
        }
        // A drain hands the held frames on at the line's pace, and the frames after them wait behind
        // them until the line caught up.
        bool drained = held;
        if (held) drainPace = std::max(drainPace, pace);
        if (drainPace >= 0 && !held && a < prevArrival + drainPace) drained = true;
        if (drained) a = std::max(a, prevArrival + drainPace);
        if (!drained) {
            if (drainPace >= 0 && !out.empty()) out.back().drainLast = true;
            drainPace = -1;
        }
        // A delay that fell: the frames sent after it come with the last one sent before it (never
        // reordered), in one hand-on, the last of them caught up (on a link without jitter or bursts,
        // whose hand-ons are its own).
        const bool fell = !drained && a <= prevArrival && l.jitter == 0 && l.burst == 0;
        if (prevFell && !fell && !drained && !out.empty()) out.back().drainLast = true;
        prevFell = fell;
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
        f.drained = drained;
        f.fell = fell;
        out.push_back(f);
        // A walk ahead after the frame: frames each 1.4 s ahead of the one before within the second
        // after it, then the true time again at once or once it passed the walked time.
        for (const Event& e : l.events) {
            if (e.kind != Kind::walk || sent < e.at || sent - 1 / l.hz >= e.at) continue;
            const int frames = static_cast<int>(std::ceil(e.amount / 1.4));
            for (int k = 1; k <= frames; ++k) {
                Frame w = f;
                w.ms = f.ms + 900 * k / frames;
                w.stamp = f.stamp + 1.4 * k;
                w.changed = true;
                w.drained = w.fell = w.drainLast = false;
                out.push_back(w);
            }
            if (e.len <= 0) walkedTo = sent + 1.4 * frames;
            a = out.back().ms / 1000.0;
        }
        prevArrival = a;
        prevLevel = level;
        prevOffset = offset;
        lost = false;
        prevBursty = bursty;
    }
    return out;
}

// ---- running a case ----

// Judges a frame that came at arrivalMs of the host's clock, offered when the keepers' clock reads
// the moment of judging, with the other keeper as its witness at the moment it is judged at, as the
// engine feeds them (week 0: a frame with seconds of week alone); judgedMs: that moment.
TimeKeeper::Judgement offerArrived(TimeKeeper& keeper, int week, double tow, const TimeKeeper& other,
                                   int64_t arrivalMs, int64_t& judgedMs) {
    judgedMs = keeper.judgedAt(arrivalMs);
    return keeper.offer(week, tow, other.witnessAt(judgedMs), judgedMs);
}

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

// The lines the service makes of the keepers' verdicts, by its own rules and on its own limiters
// (platform::LineBudget, platform::DelayLines), counted per kind instead of written: for the
// receiver's epochs those of the solve step (a delay followed, the delays and their end, the late
// epochs of a backlog), for the records those of the engine's record checks (a delay followed, the
// delays and their end). At the moment of judging, on the host's clock.
struct ServiceLines {
    int follow = 0, delay = 0, again = 0, backlog = 0;  // lines said of each kind
    platform::LineBudget follows{1, kLineRepeatMs}, backlogs{1, kLineRepeatMs};
    platform::DelayLines delays;
    uint64_t lateEpochs = 0;  // late epochs not said yet
    int64_t lateFirstMs = 0;  // ms the first of them was judged

    void sayFollow(const TimeKeeper::Judgement& j, int64_t ms) {
        if (j.delayFollowed() > TimeKeeper::kLateBound && follows.allow(ms)) ++follow;
    }
    void sayBacklog(int64_t ms) {
        if (lateEpochs == 0 || !backlogs.allow(ms)) return;
        ++backlog;
        lateEpochs = 0;
    }
    // A current frame ends the delay; the delays that ended are said when their line is due.
    void endDelay(int64_t ms) {
        delays.end(ms);
        if (!delays.endDue(ms)) return;
        delays.sayEnd(ms);
        ++again;
    }
    // One of a delay (the late epochs before it with the first); its line when the verdict says it and
    // one is due.
    void noteDelayed(bool says, int64_t ms) {
        if (!delays.active()) {
            delays.count(ms, lateEpochs);
            lateEpochs = 0;
        }
        delays.count(ms);
        if (says && delays.due(ms)) {
            delays.say(ms);
            ++delay;
        }
    }
    void epoch(const TimeKeeper::Judgement& j, int64_t ms) {
        switch (j.verdict) {
            case V::late:
                if (j.delayFollowed() > TimeKeeper::kLateBound) {
                    endDelay(ms);
                    sayFollow(j, ms);
                }
                if (delays.active()) {
                    noteDelayed(false, ms);
                } else {
                    if (lateEpochs++ == 0) lateFirstMs = ms;
                    if (ms - lateFirstMs >= kLineRepeatMs) sayBacklog(ms);
                }
                return;
            case V::delayed:
                noteDelayed(true, ms);
                return;
            case V::jumped:
                if (!j.stale()) {
                    endDelay(ms);
                    sayBacklog(ms);
                }
                return;
            case V::advanced:
                endDelay(ms);
                sayBacklog(ms);
                sayFollow(j, ms);
                return;
            default:
                return;
        }
    }
    // A record's verdict; a delay of the records is one of records that came late (the engine's rule,
    // without the receiver's time).
    void record(const TimeKeeper::Judgement& j, int64_t ms) {
        sayFollow(j, ms);
        if (j.verdict == V::delayed && pnt::v2::PPPRTKBase::recordLateForTime(j, 0, -1)) {
            noteDelayed(true, ms);
            return;
        }
        if (j.moved()) endDelay(ms);
    }
};

Outcome runCase(const Case& c) {
    const Link* links[2] = {&c.rx, &c.rec};
    // Each link's frames in the order they came, the receiver's first.
    std::vector<Judged> judged[2];
    for (int me = 0; me < 2; ++me)
        for (const Frame& f : framesOf(*links[me], c.length, me == 0 ? c.seed : c.seed * 7919u + 17u)) {
            Judged d{};
            d.rx = me == 0;
            d.f = f;
            d.age = f.ms / 1000.0 - f.sent;
            judged[me].push_back(d);
        }
    // Each hand-on (a link's frames in one host ms): its newest frame, and the link's floor over its
    // window before it (the frames that arrived more than kHandOnMs before it).
    for (std::vector<Judged>& mine : judged) {
        std::deque<size_t> mono;
        size_t upto = 0, first = 0;
        for (size_t g = 0; g < mine.size();) {
            const int64_t t = mine[g].f.ms;
            size_t k = g;
            double newest = kInf;
            while (k < mine.size() && mine[k].f.ms == t) newest = std::min(newest, mine[k++].age);
            while (upto < mine.size() && mine[upto].f.ms < t - TimeKeeper::kHandOnMs) {
                while (!mono.empty() && mine[mono.back()].age >= mine[upto].age) mono.pop_back();
                mono.push_back(upto++);
            }
            while (first < upto && mine[first].f.ms < t - kFloorWindowMs) ++first;
            while (!mono.empty() && mono.front() < first) mono.pop_front();
            double before = kInf;
            if (upto - first >= static_cast<size_t>(kFloorFrames))
                before = mine[mono.front()].age;
            else
                for (size_t m = upto - std::min<size_t>(upto, kFloorFrames); m < upto; ++m)
                    before = std::min(before, mine[m].age);
            // The link's jitter as the keeper can know it: the spread of the floors of the hand-ons
            // (frames less than kHandOnMs apart) in that window.
            double lo = kInf, hi = -kInf, group = kInf;
            const size_t from = upto - first >= static_cast<size_t>(kFloorFrames)
                                    ? first
                                    : upto - std::min<size_t>(upto, kFloorFrames);
            for (size_t m = from; m < upto; ++m) {
                if (m > from && mine[m].f.ms - mine[m - 1].f.ms > TimeKeeper::kHandOnMs) {
                    lo = std::min(lo, group);
                    hi = std::max(hi, group);
                    group = kInf;
                }
                group = std::min(group, mine[m].age);
            }
            if (group < kInf) {
                lo = std::min(lo, group);
                hi = std::max(hi, group);
            }
            const double jitter = hi > lo ? hi - lo : 0;
            for (size_t m = g; m < k; ++m) {
                mine[m].jitterBefore = jitter;
                mine[m].newestOfHandOn = newest;
                mine[m].firstOfHandOn = m == g;
                mine[m].firstHandOnOfLink = g == 0;
                mine[m].floorBefore = before;
            }
            g = k;
        }
    }

    platform::ManualClock clock(0);
    TimeKeeper receiver, records;
    receiver.setClock(&clock);
    records.setClock(&clock);
    const double trustFrom = honestFrom(c);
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
    // "On a link whose delivery jitters by 2 s or more, a rise of its delay no larger than its jitter
    // is followed as jitter, unsaid, ... and when a followed delay falls, about one held epoch in a
    // hundred at the followed floor is current."
    // Only such rises: a link without one, or whose delay also drifts, is excused nothing.
    const auto risesWithinJitter = [&rises](const Link& l) {
        return l.jitter >= 2 && rises(l) &&
               std::all_of(l.events.begin(), l.events.end(), [&l](const Event& e) {
                   return e.kind != Kind::drift && (e.kind != Kind::rise || e.amount <= l.jitter);
               });
    };
    if (risesWithinJitter(c.rx)) limits |= bit(staleEpoch);
    if (risesWithinJitter(c.rec)) limits |= bit(staleRecord);
    int handOnAllowed[2] = {servedAllowed[0], servedAllowed[1]};
    const auto failText = [&](Inv inv, const std::string& what) {
        if (limits & bit(inv)) return;
        if (out.count[inv]++ == 0) out.first[inv] = what;
    };
    const auto fail = [&](Inv inv, const Judged& d) {
        if (limits & bit(inv)) return;
        if ((inv == servedEpoch || inv == servedRecord || inv == followServed) &&
            servedAllowed[d.rx ? 0 : 1]-- > 0)
            return;
        if ((inv == handOnEpoch || inv == handOnRecord) && handOnAllowed[d.rx ? 0 : 1]-- > 0) return;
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
        double level = kNone, floor = kNone, bestAge = kInf, lastAge = kInf;
        Episode ep;
        ServiceLines lines;
        bool delayRun = false;       // a run of delayed verdicts going on
        bool lastDrained = false;    // its latest frame was of a drain
        double drainFloor = kInf;    // s, the link's floor before the drain going on (or the last)
        bool settledBefore = false;  // the link was settled as the drain began
        double bestBefore = kInf;    // s, the least age the link had shown by then
    } link[2];
    for (PerLink& p : link) {
        p.window = SlidingMin{kFloorWindowMs, static_cast<size_t>(kFloorFrames)};
        p.served = SlidingMin{2 * kFloorWindowMs, 2 * static_cast<size_t>(kFloorFrames)};
    }
    // Each link's reader judges its frames one after the other: a frame as it comes, or once the
    // reader is free again (after the step of a current frame before it, or a pause of the reader).
    // The keepers' clock reads the moment of judging; the frame carries the moment it came, and every
    // invariant is judged by that.
    size_t next[2] = {0, 0};
    int64_t freeMs[2] = {0, 0};
    const auto judgingMs = [&](int me) {
        int64_t at = std::max(judged[me][next[me]].f.ms, freeMs[me]);
        for (const Event& e : links[me]->events)
            if (e.kind == Kind::readerPause)
                eachOccurrence(e, c.length, [&](double from) {
                    const int64_t fromMs = std::llround(from * 1000),
                                  toMs = std::llround((from + e.len) * 1000);
                    if (at >= fromMs && at < toMs) at = toMs;
                });
        return at;
    };
    int64_t judgingNow = 0;
    while (next[0] < judged[0].size() || next[1] < judged[1].size()) {
        const int me =
            next[1] >= judged[1].size() || (next[0] < judged[0].size() && judgingMs(0) <= judgingMs(1)) ? 0
                                                                                                        : 1;
        judgingNow = std::max(judgingNow, judgingMs(me));
        Judged& d = judged[me][next[me]++];
        const Link& l = *links[me];
        PerLink& p = link[me];
        const PerLink& o = link[1 - me];
        clock.set(judgingNow);
        const double tow = std::fmod(d.f.stamp + TimeKeeper::kWeek, TimeKeeper::kWeek);
        int64_t judgedMs = 0;
        if (d.rx) {
            d.j = offerArrived(receiver, kWeekNo, tow, records, d.f.ms, judgedMs);
            d.current = d.j.moved();
        } else {
            d.j = offerArrived(records, 0, tow, receiver, d.f.ms, judgedMs);
            d.current = recordGivesTime(d.j, static_cast<uint32_t>(std::lround(tow)), receiver, judgedMs);
        }
        if (d.current) freeMs[me] = judgingNow + std::llround(l.step * 1000);
        const int64_t ms = d.f.ms;
        const bool straight = ms / 1000.0 >= trustFrom;
        if (const char* trace = std::getenv("CORVANE_SWEEP_TRACE"); trace != nullptr && c.name == trace)
            std::cerr << (d.rx ? "epoch " : "record ") << ms << " stamp +" << d.f.stamp - kT0 << " age "
                      << d.age << " verdict " << static_cast<int>(d.j.verdict)
                      << (d.current ? " current" : "") << " lag " << d.j.lag << " behind " << d.j.behind
                      << " behindBest " << d.j.behindBest << " takenBack " << d.j.takenBack << " delay "
                      << d.j.delay << (d.j.backlog ? " backlog" : "") << (d.j.tooOld ? " tooOld" : "")
                      << (d.j.burst ? " burst" : "") << (d.f.drained ? " drained" : "") << " judged at "
                      << judgingNow << "\n";
        const double level = d.f.level;
        const double late = lateBound(d.rx);
        const int64_t interval = intervalMs(l);

        const double settleMs = std::max(kSettle * 1000, 3.5 * static_cast<double>(interval));
        if ((d.f.drained || d.f.fell) && !p.lastDrained) {
            // A drain (or a fall) begins: the link's floor before it leads to the newest time known.
            p.drainFloor = p.floor;
            p.bestBefore = p.bestAge;
            p.settledBefore =
                p.startMs >= 0 && p.lastMs - p.startMs > settleMs && p.lastMs - p.changedMs >= settleMs;
        }
        p.lastDrained = d.f.drained || d.f.fell;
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
        p.lastAge = d.age;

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
        const bool settled = ms - p.startMs > settleMs && ms - p.changedMs >= settleMs;
        const bool agreeing = !otherFresh || std::fabs(d.floor - o.floor) + late < TimeKeeper::kWitnessBound;
        // Nor is a frame more than kWitnessBound behind the most advanced time its link showed to be
        // served, unless both links are late together beyond their usual latency: the other link's
        // floor lies more than the late bound above the least it showed, and within the bound of the
        // frame (a usual latency of the other link lifts no bound).
        // The other link's lateness is its floor, or the age of its latest frame (the witness is its
        // time carried on from it): either may show it, both must to demand a frame be served.
        const auto lateTogether = [&](double slack) {
            const auto by = [&](double lag) {
                return d.age - lag <= TimeKeeper::kWitnessBound + slack &&
                       lag - o.bestAge > TimeKeeper::kLateBound - slack;
            };
            return otherFresh && (slack > 0 ? by(o.floor) || by(o.lastAge) : by(o.floor) && by(o.lastAge));
        };
        const bool withinBest =
            d.age <= p.bestAge + TimeKeeper::kWitnessBound - kLateSlack || lateTogether(-kStaleTimeSlack);
        if (straight && settled && !d.f.drained && agreeing && withinBest &&
            d.age <= d.servedFloor + late - kLateSlack && !d.current)
            fail(d.rx ? servedEpoch : servedRecord, d);

        // Nothing stale unsaid: a current frame lies at most the late bound above the link's reference (the
        // floor the link held, or the one the keeper said it followed), and above its floor while that floor
        // lies within kLateBound of the reference and no further than the link's jitter and its bursts'
        // packing (a rise they hide may be followed in silence; a delay that grows is said once a frame
        // passes the late bound above the reference); once the floor rose further (an episode), frames beyond
        // the late bound above the reference are current only when the keeper said the delay (a take-back
        // beyond the late bound, or a delayed verdict) since the floor passed the bound, or, beyond the
        // jitter only, within two windows and an interval of that moment (the floor followed as it rose). The
        // frame with which the keeper says a delay is said. A delay said is the reference a minute later (a
        // line repeats no sooner).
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
        // "On any link whose floor fell by more than 0.25 s in the last minute or two, a rise or a growth
        // of its delay no larger than its jitter (or the spacing of its bursts) may likewise be followed
        // unsaid, its frames up to that much beyond the late bound current." (README, stated limits)
        double limit = ep.steadyFloor + late + kLateSlack;
        if (!ep.active || ms - ep.beganMs <= 2 * windowMs(l) + interval)
            limit = std::max(ep.steadyFloor, std::min(d.floor, ep.steadyFloor + l.jitter + l.burst)) + late +
                    kLateSlack;
        if ((ep.active && ep.said) || follows) limit = kInf;
        if (straight && d.current && d.age > limit) fail(d.rx ? staleEpoch : staleRecord, d);

        // The 10-s bound: no current frame lies more than kWitnessBound behind the most advanced time its
        // link showed, unless both links are late together beyond their usual latency.
        if (straight && d.current && d.age > p.bestAge + TimeKeeper::kWitnessBound + kStaleTimeSlack &&
            !lateTogether(kStaleTimeSlack))
            fail(d.rx ? boundEpoch : boundRecord, d);

        // Of a backlog (frames held by a stall or a pause, or queued behind them, handed on faster than
        // the host's pace, whatever that pace), no frame more than the late bound behind the newest time
        // known is current: that lies at least where the link's floor before the drain leads (the live
        // time carried on through the silence).
        // The first frame of a hand-on is judged as the frames before it (README, stated limits): a
        // record by the records' late bound. A jittery link's live time lies anywhere within its jitter
        // above the floor.
        const double backlogBound = (d.firstOfHandOn ? late : TimeKeeper::kLateBound) + l.jitter + kLateSlack;
        if (straight && d.current && d.f.drained && d.age > p.drainFloor + backlogBound)
            fail(d.rx ? backlogEpoch : backlogRecord, d);
        // Both links late together, agreeing: their best times may go back to them (a take-back the
        // witness confirms), both at once.
        if (d.floor - p.bestAge > TimeKeeper::kLateBound + kStaleTimeSlack &&
            lateTogether(-kStaleTimeSlack)) {
            p.bestAge = std::max(p.bestAge, d.floor);
            link[1 - me].bestAge = std::max(o.bestAge, o.floor);
        }

        // The frame with which the line caught up after a stall lies at the link's floor before it; the
        // one with which the link caught up after its delay fell lies at its new floor, one it had shown
        // before (a link faster than it ever was is judged by the witness): current (a settled link
        // whose floor agrees with the other's).
        const bool caughtUp = d.f.fell
                                  ? d.age <= level + TimeKeeper::kLateBound - kLateSlack &&
                                        d.age >= p.bestBefore - TimeKeeper::kCatchUpMargin
                                  : d.age <= p.drainFloor + TimeKeeper::kLateBound - l.jitter - kLateSlack;
        if (straight && d.f.drainLast && p.settledBefore && agreeing && withinBest && caughtUp && !d.current)
            fail(drainServed, d);
        // A frame with which the live time followed a rise of the link's floor, lying at that floor, is
        // judged by its place after the follow: current (the links agreeing, within the bound).
        if (straight && !d.f.drained && d.j.takenBack > TimeKeeper::kLateBound && agreeing && withinBest &&
            !d.firstHandOnOfLink && d.age <= d.floor + TimeKeeper::kLateBound - kLateSlack && !d.current)
            fail(followServed, d);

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

        // The lines the verdicts make, as the service makes them.
        if (d.rx)
            p.lines.epoch(d.j, judgingNow);
        else
            p.lines.record(d.j, judgingNow);
        if (d.j.verdict == V::delayed && !p.delayRun) ++out.delayedRuns[me];
        p.delayRun = d.j.verdict == V::delayed || (p.delayRun && !d.j.moved());
    }
    // Lines: per link and kind, at most one for each condition (each event on either link, and the
    // start) and one a minute while they last.
    const int allowed = occurrences(c.rx, c.length) + occurrences(c.rec, c.length) + 1 +
                        static_cast<int>(c.length * 1000 / kLineRepeatMs);
    for (int me = 0; me < 2; ++me) {
        const ServiceLines& n = link[me].lines;
        const std::pair<const char*, int> said[] = {
            {"follow", n.follow}, {"delay", n.delay}, {"current again", n.again}, {"backlog", n.backlog}};
        for (const auto& [name, count] : said)
            if (count > allowed)
                failText(lines, std::string(me == 0 ? "receiver: " : "records: ") + std::to_string(count) +
                                    " " + name + " lines in " + std::to_string(static_cast<int>(c.length)) +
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
    if (l.step > 0) s += " step " + num(l.step * 1000) + " ms";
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
        case Kind::readerPause:
            return "reader paused";
        case Kind::walk:
            return "walk";
    }
    return "?";
}

std::string eventName(const Event& e) {
    const bool lengthFirst = e.kind == Kind::stall || e.kind == Kind::readerPause || e.amount == 0;
    std::string s = std::string(kindName(e.kind)) + " " + num(lengthFirst ? e.len : e.amount);
    if (e.kind == Kind::stall && e.amount > 0) s += " drained " + num(e.amount * 1000) + " ms apart";
    if (e.kind == Kind::walk) s += e.len > 0 ? " then at once" : " then silent";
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
    const std::vector<double> recordLatencies = {0.5, 1.5, 2.5, 4.0};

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
    // records 0.5 to 4 s late (a caster's usual latency) and without records (a receiver alone).
    for (const double rate : {0.01, 0.05, 0.1, 0.2})
        for (const double hold : {0.0, 60.0})
            for (const int who : {0, 1, 2})
                for (const double lc : who == 2 ? std::vector<double>{0.5} : recordLatencies) {
                    Link rx = linkOf(1, 0), rec = linkOf(1, lc);
                    if (who == 2) rec.hz = 0;
                    const Event e{Kind::drift, 60, 60, rate, 0, hold};
                    (who == 1 ? rec : rx).events.push_back(e);
                    cases.push_back(named("drift", rx, rec, lengthFor(e, 1)));
                    if (who == 0 && rate >= 0.1) {
                        rx.hz = 10;
                        cases.push_back(named("drift", rx, rec, lengthFor(e, 1)));
                    }
                }
    // A delay that grows on a link that jitters: said once it passes the jitter.
    for (const double rate : {0.1, 0.2})
        for (const double jitter : {0.5, 1.0, 1.5})
            for (const int who : {0, 1}) {
                Link rx = linkOf(1, 0), rec = linkOf(1, 0.5);
                Link& l = who == 1 ? rec : rx;
                l.jitter = jitter;
                l.events.push_back({Kind::drift, 60, 60, rate, 0, 30});
                cases.push_back(named("drift", rx, rec, lengthFor(l.events.back(), 1)));
            }

    // Stalls of 5 to 60 s on either link or on both (an outage of the host's network), drained in one
    // instant, at a line's pace (5 to 500 ms a frame) or, for the receiver's frames, at a serial line's
    // (u-blox RAWX of 8 and 12 satellites, about 16 + 32 bytes each, and NovAtel RANGE of 8 and 16
    // observations, about 32 + 44 bytes each, at 9600 and 115200 baud, ten bits a byte); a receiver at
    // 5 Hz drained 30 ms a frame, one at 10 Hz 10 ms a frame.
    {
        const std::vector<double> linePaces = {0, 0.005, 0.020, 0.051, 0.130, 0.500};
        std::vector<double> serialPaces;
        for (const double baud : {9600.0, 115200.0})
            for (const double bytes : {16 + 32 * 8.0, 16 + 32 * 12.0, 32 + 44 * 8.0, 32 + 44 * 16.0})
                serialPaces.push_back(bytes * 10 / baud);
        const std::pair<double, double> drainBases[] = {{0, 0.5}, {0.5, 2.5}};
        for (const double stall : {5.0, 9.5, 12.0, 30.0, 60.0})
            for (const int who : {0, 1, 2})
                for (const auto& [lr, lc] : drainBases) {
                    std::vector<double> paces = linePaces;
                    if (who != 1) paces.insert(paces.end(), serialPaces.begin(), serialPaces.end());
                    for (const double pace : paces) {
                        Link rx = linkOf(1, lr), rec = linkOf(1, lc);
                        // The records come over TCP: at a serial line's pace for the receiver, the
                        // caster's bytes at 20 ms a record.
                        const bool serial = pace > 0 && std::find(linePaces.begin(), linePaces.end(), pace) ==
                                                            linePaces.end();
                        if (who != 1) rx.events.push_back({Kind::stall, 60, stall, pace, 0});
                        if (who != 0)
                            rec.events.push_back({Kind::stall, 60, stall, serial ? 0.020 : pace, 0});
                        // A slow line drains for a while after the stall: it gains 1 s - pace a frame.
                        const double drained = stall * pace / (1 - pace);
                        cases.push_back(named("drains", rx, rec,
                                              std::min(600.0, std::max(200.0, 140 + stall + drained))));
                    }
                }
        for (const auto& [hz, pace] : {std::pair<double, double>{5, 0.030}, {10, 0.010}})
            for (const double stall : {9.5, 30.0})
                for (const int who : {0, 2}) {
                    Link rx = linkOf(hz, 0), rec = linkOf(1, 0.5);
                    rx.events.push_back({Kind::stall, 60, stall, pace, 0});
                    if (who == 2) rec.events.push_back({Kind::stall, 60, stall, 0.051, 0});
                    cases.push_back(named("drains", rx, rec, 200));
                }
    }

    // Frames judged later than they came: each current epoch's step takes 20, 60 or 150 ms (a loaded
    // host, a slow console, a small board), on the receiver's reader or on both (record timing), while
    // a delay rises and falls, is followed, grows, or a stall is drained; and a reader that pauses 2 s.
    {
        std::vector<Event> events;
        for (const double d : {3.0, 9.0}) {
            events.push_back({Kind::rise, 60, 15, d, 0});
            events.push_back({Kind::rise, 60, kForGood, d, 0});
        }
        events.push_back({Kind::stall, 60, 9.5, 0, 0});
        events.push_back({Kind::stall, 60, 9.5, 0.051, 0});
        events.push_back({Kind::slow, 80, 0, 8, 0});
        events.push_back({Kind::drift, 60, 30, 0.1, 0, 30});
        for (const double step : {0.020, 0.060, 0.150})
            for (const double hz : {1.0, 5.0, 10.0})
                for (const bool both : {false, true}) {
                    if (step * hz >= 1) continue;  // a reader slower than its link
                    Link rx = linkOf(hz, 0), rec = linkOf(1, 0.5);
                    rx.step = step;
                    if (both) rec.step = step;
                    addEvents(cases, "judged later", rx, rec, events, {0});
                }
        for (const double step : {0.0, 0.060})
            for (const int who : {0, 1, 2})
                for (const double every : {0.0, 30.0}) {
                    Link rx = linkOf(1, 0), rec = linkOf(1, 0.5);
                    rx.step = step;
                    const Event pause{Kind::readerPause, 60, 2, 0, every};
                    if (who != 1) rx.events.push_back(pause);
                    if (who != 0) rec.events.push_back(pause);
                    cases.push_back(named("judged later", rx, rec, 200));
                }
    }

    // Ceilings: walks ahead of 5 to 30 s that end (the link silent until the true time passed the
    // walked one, or the true time again at once), and take-backs of more than 10 s that the witness
    // confirms (both links' delay rising 12 or 20 s together, for a while or for good); then a stall
    // drained at once or at a line's pace, or a delay that rises and falls: the ceiling lasts only
    // while the window holds a frame from before it.
    {
        const std::vector<Event> after = {
            {Kind::stall, 150, 10, 0, 0}, {Kind::stall, 150, 10, 0.051, 0}, {Kind::rise, 150, 15, 3, 0}};
        for (const double walk : {5.0, 15.0, 30.0})
            for (const double atOnce : {0.0, 1.0})
                for (const Event& e : after) {
                    Link rx = linkOf(1, 0), rec = linkOf(1, 0.5);
                    rx.events = {{Kind::walk, 60, atOnce, walk, 0}, e};
                    cases.push_back(named("ceilings", rx, rec, 300));
                }
        for (const double rise : {12.0, 20.0})
            for (const double len : {40.0, kForGood})
                for (const Event& e : after)
                    for (const bool onRx : {true, false}) {
                        Link rx = linkOf(1, 0), rec = linkOf(1, 0.5);
                        rx.events.push_back({Kind::rise, 60, len, rise, 0});
                        rec.events.push_back({Kind::rise, 60, len, rise, 0});
                        (onRx ? rx : rec).events.push_back(e);
                        // "Both links late together (agreeing) are served" (README, stated limits).
                        cases.push_back(named("ceilings", rx, rec, 300, 1, bit(noStaleTime)));
                    }
    }

    // Jitter of 1.5 to 1.9 s (below the README's limit of 2 s) with rises, on either link, over runs
    // of 600 s; sparse records (every 10 or 30 s, jitter 1.2 s) whose delay rises 3 s.
    for (const double jitter : {1.5, 1.7, 1.9})
        for (const bool onRx : {true, false})
            for (const Event& e : std::vector<Event>{{Kind::rise, 60, kForGood, 3, 0},
                                                     {Kind::rise, 60, kForGood, 5, 0},
                                                     {Kind::rise, 60, 15, 9, 0},
                                                     {Kind::rise, 60, 20, 3, 60}})
                for (uint32_t seed = 1; seed <= 2; ++seed) {
                    Link rx = linkOf(1, 0, onRx ? jitter : 0), rec = linkOf(1, 0.5, onRx ? 0 : jitter);
                    (onRx ? rx : rec).events.push_back(e);
                    cases.push_back(named("jitter rises", rx, rec, 600, seed));
                }
    for (const double hz : {1 / 10.0, 1 / 30.0})
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            Link rec = linkOf(hz, 0.5, 1.2);
            rec.events.push_back({Kind::rise, 120, kForGood, 3, 0});
            cases.push_back(named("jitter rises", linkOf(1, 0), rec, 600, seed));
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
    // 3,000 s, with records batched every 3 s, 0.5 to 4 s late, and with none: no epoch more than 10 s
    // old is current.
    for (const double lc : {0.5, 1.5, 2.5, 4.0, -1.0}) {
        Link rx = linkOf(1, 0), rec = linkOf(lc >= 0 ? 1 : 0, std::max(lc, 0.0));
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
