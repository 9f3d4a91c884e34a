// The two time keepers (the receiver's epochs, the correction records; each the other's witness, fed
// as the engine feeds them) on a driven host clock, over a grid of simulated links: latencies,
// jitter, bursts, delays that rise and fall, stalls, pauses, outages, slow starts, start orders and
// peers restarted on another time. Every frame of every case is checked against the time rules; the
// failures are reported per family of cases, and printed as a summary even when none fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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
#include <vector>

#include "engine/ppprtk_base.h"
#include "gnss/time_keeper.h"
#include "platform/clock.h"

namespace {

using V = TimeKeeper::Verdict;

constexpr int kWeekNo = 2300;
constexpr double kT0 = 325800;  // s of week at host time 0
constexpr double kForGood = 1e9;
constexpr double kLateSlack = 0.2;    // s, beyond the late bound
constexpr double kFloorWindow = 6.0;  // s of arrivals the delivery floor is taken over
constexpr double kSettle = 10.0;      // s a link behaves the same before it must be served
constexpr double kHandOnSlack =
    0.7;  // s beyond the late bound behind the newest frame of a hand-on that may be current
constexpr double kStaleTimeSlack = 0.5;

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
};

struct Event {
    Kind kind;
    double at;      // s
    double len;     // s
    double amount;  // s
    double every;   // s between repeats; 0: once
};

struct Link {
    double hz = 1;
    double latency = 0;
    double jitter = 0;
    double start = 0;  // host s of its first frame sent
    double burst = 0;  // s between hand-ons; 0: handed on as they come
    double phase = 0;  // s into the second of the hand-ons
    double burstFrom = 0;
    std::vector<Event> events;
};

// The invariants, each with its name in the reports.
enum Inv {
    servedEpoch,
    servedRecord,
    staleEpoch,
    staleRecord,
    handOnEpoch,
    handOnRecord,
    noRestart,
    noStaleTime,
    takeBack,
    chatter,
    kInvs
};
const std::array<const char*, kInvs> kInvNames = {"served epoch",
                                                  "served record",
                                                  "nothing stale (epoch)",
                                                  "nothing stale (record)",
                                                  "hand-on (epoch)",
                                                  "hand-on (record)",
                                                  "no restart",
                                                  "no stale time",
                                                  "take-back",
                                                  "chatter"};
unsigned bit(Inv i) { return 1u << i; }

struct Case {
    std::string family;
    std::string name;
    Link rx, rec;
    double length = 200;  // s of host time
    uint32_t seed = 1;
    unsigned skip = 0;  // invariants a design limit exempts (see the case)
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

// s the link's modelled delay (latency and the rises or slow start in force) for a frame sent at s.
double levelAt(const Link& l, double sent, double length) {
    double d = l.latency;
    for (const Event& e : l.events) {
        if (e.kind == Kind::slow && sent < e.at) d += e.amount;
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
    int64_t ms;    // host ms of its arrival
    double sent;   // s, true time it was sent (host seconds)
    double stamp;  // s of week it carries
    double level;  // s, the link's modelled delay for it
    bool changed;  // the link's behaviour changed with it (first, level, held, after a loss, new time)
    bool rose;     // its level lies at least 1 s above the frame before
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
    Lcg rng{seed};
    double prevArrival = -1, prevLevel = -1, prevOffset = 0;
    bool lost = false, burstSeen = false;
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
        bool bursty = false;
        if (l.burst > 0 && a >= l.burstFrom) {
            a = std::ceil((a - l.phase) / l.burst - 1e-9) * l.burst + l.phase;
            bursty = true;
        }
        if (a >= length) break;
        Frame f;
        f.ms = std::max<int64_t>(std::llround(a * 1000), out.empty() ? 0 : out.back().ms);
        f.sent = sent;
        f.stamp = kT0 + sent + offset;
        f.level = level;
        f.rose = prevLevel >= 0 && level >= prevLevel + 1;
        f.changed = out.empty() || std::fabs(level - prevLevel) > 1e-9 || held || lost ||
                    offset != prevOffset || (bursty && !burstSeen && l.burstFrom > 0);
        out.push_back(f);
        prevArrival = a;
        prevLevel = level;
        prevOffset = offset;
        lost = false;
        burstSeen = burstSeen || bursty;
    }
    return out;
}

// ---- running a case ----

struct Judged {
    bool rx;
    Frame f;
    TimeKeeper::Judgement j;
    TimeKeeper::Witness rxWitness;  // the receiver's witness as the record was judged
    bool current = false;           // moved (an epoch), gives an OSR its time (a record)
    double age = 0;                 // s, host arrival minus true time sent
    double floor = 0;               // s, the smallest age of the link's frames over the window
    double newestOfHandOn = 0;      // s, the age of the newest frame handed on in the same host ms
    bool firstOfHandOn = false;     // no frame of its link came before it in the same host ms
    bool floorKnown = false;        // its link brought frames in the floor window before its hand-on
    double floorBefore =
        0;  // s, the smallest age of its link's frames in the floor window before its hand-on
    bool rxStarted = false;    // a receiver epoch had arrived
    double servedFloor = 0;    // s, the smallest age of its link's frames over two floor windows
    bool settled = false;      // the link behaved the same for kSettle s
    double otherLevel = -1;    // s, the other link's modelled delay now; negative: not started
    int64_t levelSinceMs = 0;  // host ms since when the link's level is this one
    int64_t lastRiseMs = -1;   // host ms of the link's last rise of 1 s or more; -1: none
};

std::string describe(const Judged& d) {
    std::ostringstream s;
    s << std::fixed << std::setprecision(2) << (d.rx ? "epoch" : "record") << " at " << d.f.ms / 1000.0
      << " s, stamp +" << d.f.stamp - kT0 << ", age " << d.age << " (floor " << d.floor << "), verdict "
      << static_cast<int>(d.j.verdict) << (d.current ? " current" : " not current") << ", lag " << d.j.lag
      << ", behind " << d.j.behind << ", behindBest " << d.j.behindBest << ", takenBack " << d.j.takenBack;
    return s.str();
}

struct Outcome {
    std::array<int, kInvs> count{};
    std::array<std::string, kInvs> first;
    int delayedRuns[2] = {0, 0};  // receiver, records
};

Outcome runCase(const Case& c) {
    const std::vector<Frame> rxFrames = framesOf(c.rx, c.length, c.seed);
    const std::vector<Frame> recFrames = framesOf(c.rec, c.length, c.seed * 7919u + 17u);
    // Merged by arrival; within a host ms, the receiver's first.
    std::vector<Judged> all;
    all.reserve(rxFrames.size() + recFrames.size());
    size_t a = 0, b = 0;
    while (a < rxFrames.size() || b < recFrames.size()) {
        const bool takeRx =
            b >= recFrames.size() || (a < rxFrames.size() && rxFrames[a].ms <= recFrames[b].ms);
        Judged d{};
        d.rx = takeRx;
        d.f = takeRx ? rxFrames[a++] : recFrames[b++];
        all.push_back(d);
    }
    platform::ManualClock clock(0);
    TimeKeeper receiver, records;
    receiver.setClock(&clock);
    records.setClock(&clock);
    struct PerLink {
        std::deque<std::pair<int64_t, double>> ages;  // (ms, age) over the floor window
        int64_t startMs = -1, changedMs = -1, levelSinceMs = 0, lastRiseMs = -1;
        double level = -1;
        bool delayed = false;
    } link[2];
    Outcome out;
    for (Judged& d : all) {
        const int me = d.rx ? 0 : 1;
        PerLink& p = link[me];
        clock.set(d.f.ms);
        const double tow = std::fmod(d.f.stamp + TimeKeeper::kWeek, TimeKeeper::kWeek);
        if (d.rx) {
            d.j = receiver.offer(kWeekNo, tow, records.witness());
            d.current = d.j.moved();
        } else {
            d.rxWitness = receiver.witness();
            d.j = records.offerTow(tow, d.rxWitness);
            d.current = recordGivesTime(d.j, static_cast<uint32_t>(std::lround(tow)), receiver);
        }
        const bool delayed = d.j.verdict == V::delayed;
        if (delayed && !p.delayed) ++out.delayedRuns[me];
        p.delayed = delayed;
        d.age = d.f.ms / 1000.0 - d.f.sent;
        if (p.startMs < 0) p.startMs = d.f.ms;
        if (d.f.changed) p.changedMs = d.f.ms;
        if (std::fabs(d.f.level - p.level) > 1e-9) p.levelSinceMs = d.f.ms;
        if (d.f.rose) p.lastRiseMs = d.f.ms;
        p.level = d.f.level;
        p.ages.emplace_back(d.f.ms, d.age);
        while (p.ages.front().first < d.f.ms - static_cast<int64_t>(2 * kFloorWindow * 1000))
            p.ages.pop_front();
        d.floor = d.servedFloor = d.age;
        d.floorBefore = std::numeric_limits<double>::infinity();
        for (const auto& x : p.ages) {
            if (x.first >= d.f.ms - static_cast<int64_t>(kFloorWindow * 1000) &&
                x.first < d.f.ms - TimeKeeper::kHandOnMs)
                d.floorBefore = std::min(d.floorBefore, x.second);
            d.servedFloor = std::min(d.servedFloor, x.second);
            if (x.first >= d.f.ms - static_cast<int64_t>(kFloorWindow * 1000))
                d.floor = std::min(d.floor, x.second);
        }
        d.settled = d.f.ms - p.startMs > kSettle * 1000 && d.f.ms - p.changedMs >= kSettle * 1000;
        d.otherLevel = link[1 - me].level;
        d.levelSinceMs = p.levelSinceMs;
        d.rxStarted = link[0].startMs >= 0;
        d.lastRiseMs = p.lastRiseMs;
    }
    // The newest frame of each hand-on (frames of one link in the same host ms), and whether its link
    // brought frames in the floor window before it.
    int64_t lastMs[2] = {-1, -1};
    for (size_t i = 0; i < all.size();) {
        size_t k = i;
        double newest[2] = {1e18, 1e18};
        while (k < all.size() && all[k].f.ms == all[i].f.ms) {
            newest[all[k].rx ? 0 : 1] = std::min(newest[all[k].rx ? 0 : 1], all[k].age);
            ++k;
        }
        bool seen[2] = {false, false};
        for (size_t m = i; m < k; ++m) {
            const int me = all[m].rx ? 0 : 1;
            all[m].newestOfHandOn = newest[me];
            all[m].firstOfHandOn = !seen[me];
            all[m].floorKnown =
                lastMs[me] >= 0 && all[m].f.ms - lastMs[me] <= static_cast<int64_t>(kFloorWindow * 1000);
            seen[me] = true;
        }
        for (size_t m = i; m < k; ++m) lastMs[all[m].rx ? 0 : 1] = all[m].f.ms;
        i = k;
    }

    const bool straight = honest(c);
    const auto fail = [&](Inv inv, const Judged& d) {
        if (c.skip & bit(inv)) return;
        if (out.count[inv]++ == 0) out.first[inv] = describe(d);
    };
    for (const Judged& d : all) {
        // The links' delays differ by less than 9 s, counting each link's jitter and burst packing.
        const double spread = c.rx.jitter + c.rec.jitter + c.rx.burst + c.rec.burst;
        const bool agreeing = d.otherLevel < 0 || std::fabs(d.f.level - d.otherLevel) + spread < 9;
        // Served: a settled link's frames near its delivery floor are current.
        // The floor a keeper can know: a rise of it is followed once every frame of kFloorWindow lay
        // above it, so the floor it judges by may be as old as two windows.
        if (straight && d.settled && agreeing && d.age <= d.servedFloor + lateBound(d.rx) - kLateSlack &&
            !d.current)
            fail(d.rx ? servedEpoch : servedRecord, d);
        // Nothing stale: none current beyond the late bound above the floor, unless a followed delay.
        const bool followedDelay = d.f.ms - d.levelSinceMs >= 6000 && d.f.level <= 10 &&
                                   (d.otherLevel < 0 || std::fabs(d.f.level - d.otherLevel) <= 10);
        if (straight && d.current && d.age > d.floor + lateBound(d.rx) + kLateSlack && !followedDelay)
            fail(d.rx ? staleEpoch : staleRecord, d);
        // Of a hand-on, only the newest frames are current. The first frame of one is exempt: nothing
        // tells a keeper that judges frame by frame that more come in the same instant (it is judged
        // by the floor above).
        // A hand-on with no frame of its link in the floor window before it (the link's first delivery,
        // or the first after a silence longer than the window) shows no floor to judge it by: its frames
        // are judged by the time they set themselves, as the README says of a link's first delivery.
        // "A frame of a hand-on that comes no more than half a second sooner after its time than the
        // link's floor before it is judged as the frames before it": held frames handed on at once when
        // a delay falls begin so (at 5 or 10 Hz a few of them are current).
        const bool asBefore = d.age >= d.floorBefore - TimeKeeper::kCatchUpMargin;
        if (straight && d.current && !d.firstOfHandOn && d.floorKnown && !asBefore &&
            d.age > d.newestOfHandOn + lateBound(d.rx) + kHandOnSlack)
            fail(d.rx ? handOnEpoch : handOnRecord, d);
        if (!d.rx) {
            // No stale time: a record giving time lies within the bound of the receiver's own time now
            // (once the receiver's link has brought an epoch: before, no OSR is made).
            const double rxNow = kT0 + d.f.ms / 1000.0 + [&] {
                const double off = offsetAt(c.rx, d.f.ms / 1000.0, c.length);
                return std::isnan(off) ? 0.0 : off;
            }();
            // The receiver's new time is followed once its epochs agree on it (a few seconds after its
            // restart, its link's latency on top).
            const double settling = 4 + c.rx.latency + c.rx.jitter;
            const double before = offsetAt(c.rx, d.f.ms / 1000.0 - settling, c.length);
            const double now = offsetAt(c.rx, d.f.ms / 1000.0, c.length);
            const bool rxMoving = !(before == now);
            if (d.rxStarted && d.current && !rxMoving &&
                std::fabs(d.f.stamp - rxNow) > TimeKeeper::kWitnessBound + kStaleTimeSlack)
                fail(noStaleTime, d);
            continue;
        }
        if (straight && (d.j.restarted() || d.j.verdict == V::jumped)) fail(noRestart, d);
        // A bursty link's packing is a delay it has: a stall's hand-on that brings a frame sooner than
        // its hand-ons do lowers the floor for a moment, and the floor coming back to the packing is
        // followed.
        const bool packing = c.rx.burst > 0 && d.j.takenBack <= c.rx.burst + kLateSlack;
        if (straight && d.j.takenBack > TimeKeeper::kLateBound && !packing &&
            !(d.lastRiseMs >= 0 && d.f.ms - d.lastRiseMs <= 20000))
            fail(takeBack, d);
    }
    // Lines: a run said as a delay begins at most once a minute on a link with one event or none.
    const auto allowed = static_cast<int>(std::ceil(c.length / 60));
    const Link* links[2] = {&c.rx, &c.rec};
    for (int me = 0; me < 2; ++me) {
        if (occurrences(*links[me], c.length) <= 1 && out.delayedRuns[me] > allowed &&
            !(c.skip & bit(chatter))) {
            ++out.count[chatter];
            if (out.first[chatter].empty())
                out.first[chatter] = std::string(me == 0 ? "receiver" : "records") + ": " +
                                     std::to_string(out.delayedRuns[me]) + " delayed runs in " +
                                     std::to_string(static_cast<int>(c.length)) + " s";
        }
    }
    return out;
}

// ---- the grid ----

std::string num(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

std::string linkName(const Link& l) {
    std::string s = num(l.hz) + "Hz lat " + num(l.latency);
    if (l.jitter > 0) s += " jit " + num(l.jitter);
    if (l.start > 0) s += " from " + num(l.start);
    if (l.burst > 0)
        s += " bursts " + num(l.burst) + "@" + num(l.phase) +
             (l.burstFrom > 0 ? " after " + num(l.burstFrom) : "");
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
    }
    return "?";
}

std::string eventName(const Event& e) {
    std::string s = std::string(kindName(e.kind)) + " " + num(e.amount != 0 ? e.amount : e.len);
    if (e.kind == Kind::rise) s += e.len >= kForGood ? " for good" : " for " + num(e.len);
    if (e.kind == Kind::restart) s += e.len >= kForGood ? " for good" : " back at " + num(e.at + e.len);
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

std::vector<Case> grid() {
    std::vector<Case> cases;
    const double latencies[] = {0, 0.5, 1.5, 2.5, 4, 8};
    const double rates[] = {1, 5, 10};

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

    // Events x link x timing on a few bases (one of them bursty).
    std::vector<Event> events;
    for (const double d : {2.0, 3.0, 5.0, 9.0}) {
        events.push_back({Kind::rise, 60, 15, d, 0});
        events.push_back({Kind::rise, 60, 15, d, 20});
        events.push_back({Kind::rise, 60, kForGood, d, 0});
    }
    for (const double s : {5.0, 15.0}) {
        events.push_back({Kind::stall, 60, s, 0, 0});
        events.push_back({Kind::stall, 60, s, 0, 20});
    }
    for (const double s : {3.0, 20.0, 120.0}) events.push_back({Kind::pause, 60, s, 0, 0});
    events.push_back({Kind::pause, 60, 3, 0, 20});
    for (const double s : {10.0, 120.0}) events.push_back({Kind::outage, 60, s, 0, 0});
    events.push_back({Kind::outage, 60, 10, 0, 40});
    struct Base {
        Link rx, rec;
    };
    std::vector<Base> eventBases = {{linkOf(1, 0), linkOf(1, 0.5)},
                                    {linkOf(1, 0), linkOf(1, 2.5)},
                                    {linkOf(5, 1.5), linkOf(1, 2.5, 0.5)},
                                    {linkOf(10, 0.5), linkOf(1, 0.5)}};
    eventBases.push_back({linkOf(1, 0), linkOf(1, 0.5)});
    eventBases.back().rx.burst = 3;
    eventBases.back().rx.phase = 0.3;
    for (const Base& base : eventBases)
        for (const Event& e : events)
            for (const int who : {0, 1, 2}) {
                Base b = base;
                if (who != 1) b.rx.events.push_back(e);
                if (who != 0) {
                    Event later = e;
                    later.at += who == 2 ? 4 : 0;
                    b.rec.events.push_back(later);
                }
                const double length = e.len >= 100 && e.len < kForGood ? 300 : 200;
                // "Receiver and correction links late together (both 9-36 s behind, agreeing) are
                // served": both links 9 s slower, the records then lie more than 10 s from the
                // receiver's own time.
                const bool together = who == 2 && e.kind == Kind::rise && e.amount >= 9;
                cases.push_back(named("events", b.rx, b.rec, length, 1, together ? bit(noStaleTime) : 0));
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
                    // receiver until one of them moves": records 12 s slow from their first byte, the
                    // receiver's first epoch later.
                    const bool apart = slow > 10 && !onRx && order == 1;
                    // "A link slow from its first byte by less than 10 s is current (its own time is all
                    // the service knows of it); when it heals, what it held comes as a catch-up of its
                    // own floor, and only frames ahead of that floor by more than half a second are
                    // judged by its newest time": of its hand-on at the heal, frames up to about 2.5 s
                    // behind the newest may be current. Slower than 10 s it was held, and of its hand-on
                    // only the newest frames are.
                    unsigned skip = apart ? bit(noStaleTime) : 0;
                    if (slow < 10) skip |= bit(onRx ? handOnEpoch : handOnRecord);
                    cases.push_back(named("slow start", rx, rec, 200, 1, skip));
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
    // time while the other stays on the other time.
    for (const double off : {-300.0, 300.0})
        for (const double hz : {1.0, 10.0})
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

    // Design limits, kept with the verdict they are stated to have.
    {
        // "Receiver and correction links late together (both 9-36 s behind, agreeing) are served":
        // their records lie more than 10 s from the receiver's own time, and give OSRs their time.
        for (const double hz : {1.0, 10.0})
            cases.push_back(named("limits", linkOf(hz, 12), linkOf(1, 12), 150, 1, bit(noStaleTime)));
        // "Two streams that disagree by more than 10 s from the very start hold the receiver until one
        // of them moves": a receiver link 12 s slower than the caster's that never heals is not served.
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
    const std::vector<Case> cases = grid();
    const bool all = std::getenv("CORVANE_SWEEP_ALL") != nullptr;
    struct FamilyTally {
        int cases = 0;
        int delayedRuns = 0;
        std::array<int, kInvs> failing{};
        std::array<std::vector<std::string>, kInvs> examples;
    };
    std::map<std::string, FamilyTally> families;
    std::vector<std::string> order;
    int failingCases = 0;
    for (const Case& c : cases) {
        if (!families.count(c.family)) order.push_back(c.family);
        FamilyTally& t = families[c.family];
        ++t.cases;
        const Outcome o = runCase(c);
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
    EXPECT_EQ(failingCases, 0) << "cases failing an invariant (above)";
}

}  // namespace
