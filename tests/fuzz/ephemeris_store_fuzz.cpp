// libFuzzer target of the engine's ephemeris store and its pruning by receiver epochs: the input is a
// sequence of ephemerides (any PRN, IODE, week and toe) and receiver epochs (any week and time of
// week, or a step of a few seconds on along a chain of epochs that odd ones do not disturb), as
// crafted frames could bring them.
// Once a receiver time is confirmed, every stored entry lies within the store's reach of it (no
// further behind than kEphemerisKeep, no further ahead than kEphemerisAhead); one receiver epoch far
// from a real time that the epochs before and after it agree on removes nothing near that time; an
// epoch without a usable time changes nothing; a PRN never holds one IODE twice; an ephemeris never
// removes another PRN's entries; and a flood of refusals says no more lines than a minute of the
// host's clock allows (the clock stands still here).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/ppprtk_base.h"
#include "fuzz_input_file.h"

using corvane_fuzz::check;

namespace {

using pnt::v2::PPPRTKBase;

class Store : public PPPRTKBase {
  public:
    using PPPRTKBase::m_ephemeris;
};

// Reads n bytes from the input (zeros past its end).
class Input {
  public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool done() const { return m_at >= m_size; }
    void take(void* out, size_t n) {
        std::memset(out, 0, n);
        const size_t k = m_at < m_size ? std::min(n, m_size - m_at) : 0;
        if (k > 0) std::memcpy(out, m_data + m_at, k);
        m_at += n;
    }
    template <typename T>
    T get() {
        T v{};
        take(&v, sizeof v);
        return v;
    }

  private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// A time value: raw bits (NaN, infinities, huge values) or a plausible seconds count.
double timeValue(Input& in, uint8_t how) {
    if (how & 1) return in.get<double>();
    return static_cast<double>(in.get<uint32_t>() % 700000u) + (in.get<uint8_t>() & 3) * 0.25;
}

// s, the continuous GPS time of an epoch with a week and a time of week; negative otherwise.
double epochTime(const _gps_data& e) {
    if (e.week <= 0 || !(e.tow >= 0 && e.tow < 604800)) return -1;
    return e.week * 604800.0 + e.tow;
}

// One stored entry: PRN, IODE and toe time (s).
struct Entry {
    int prn, iode;
    double t;
    bool operator==(const Entry&) const = default;
    bool operator<(const Entry& o) const {
        if (prn != o.prn) return prn < o.prn;
        if (iode != o.iode) return iode < o.iode;
        return t < o.t;
    }
};

std::multiset<Entry> entries(const Store& s) {
    std::multiset<Entry> out;
    for (const auto& list : s.m_ephemeris.eph) {
        for (const auto& e : list) out.insert(Entry{e.PRN, e.IODE, e.week * 604800.0 + e.toe});
    }
    return out;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// What the run remembers of the last two receiver epochs.
struct EpochSeen {
    bool seen = false;
    double time = -1;            // s, epochTime of the epoch
    double confirmed = -1;       // s, the confirmed receiver time after it
    bool moved = false;          // it moved the receiver's time
    std::vector<Entry> removed;  // entries the epoch removed from the store
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr double kKeep = PPPRTKBase::kEphemerisKeep;
    constexpr double kAhead = PPPRTKBase::kEphemerisAhead;
    std::ostringstream said;
    std::streambuf* err = std::cerr.rdbuf(said.rdbuf());
    std::streambuf* out = std::cout.rdbuf(nullptr);
    platform::ManualClock host(0);
    Store store;
    store.setClock(host);
    Input in(data, size);
    size_t refused = 0;
    size_t epochs = 0;
    _gps_data chain;  // the last epoch of the chain of steps
    chain.week = 2000;
    chain.tow = 0;
    EpochSeen before, previous;  // the epoch before the previous one, and the previous one
    while (!in.done()) {
        const uint8_t kind = in.get<uint8_t>();
        if (kind & 0x80) {
            _gps_data epoch;
            if (kind & 0x20) {
                // A step of up to 7 s along the chain, into the next week at its end.
                epoch.week = chain.week;
                epoch.tow = chain.tow + in.get<uint8_t>() % 8;
                if (epoch.tow >= 604800 && epoch.tow < 604808) {
                    epoch.tow -= 604800;
                    epoch.week += 1;
                }
            } else {
                epoch.week = (kind & 0x40) ? in.get<int32_t>() : 2000 + in.get<uint8_t>() % 8;
                epoch.tow = timeValue(in, kind);
            }
            const std::multiset<Entry> held = entries(store);
            const bool moved = store.addObservationData(&epoch).moved();
            const std::multiset<Entry> kept = entries(store);
            ++epochs;
            if (kind & 0x30) chain = epoch;  // a step, or an epoch that starts a new chain

            EpochSeen now;
            now.seen = true;
            now.time = epochTime(epoch);
            now.confirmed = store.receiverTime();
            now.moved = moved;
            for (const Entry& e : held) {
                if (kept.count(e) < held.count(e)) now.removed.push_back(e);
            }
            // An epoch without a usable time of week changes nothing.
            if (!(epoch.tow >= 0 && epoch.tow < 604800)) check(kept == held);

            // The previous epoch was one epoch far from the real time that the epoch before it moved
            // on to (as the confirmed time) and this one goes on from: it removed nothing near that
            // time.
            if (before.seen && previous.seen && before.moved && before.time >= 0 &&
                before.confirmed == before.time && previous.time >= 0 &&
                std::fabs(previous.time - before.time) > 1000 && now.time > before.time &&
                now.time - before.time <= 10) {
                for (const Entry& e : previous.removed) {
                    check(!(e.t > before.time - kKeep + 10 && e.t < before.time + kAhead - 10));
                }
            }
            before = previous;
            previous = now;
        } else {
            gnss_ephemeris_t e;
            e.PRN = (kind & 0x40) ? in.get<int8_t>() : 1 + in.get<uint8_t>() % 32;
            e.sat = e.PRN - 1;
            e.IODE = in.get<uint8_t>();
            e.week = (kind & 0x20) ? in.get<int32_t>() : 2000 + in.get<uint8_t>() % 8;
            e.toe = timeValue(in, kind >> 1);
            size_t sizes[MAXGPS];
            for (int k = 0; k < MAXGPS; ++k) sizes[k] = store.m_ephemeris.eph[k].size();
            const bool stored = store.addEphemeris(&e);
            if (!stored) ++refused;
            for (int k = 0; k < MAXGPS; ++k) {
                const size_t now = store.m_ephemeris.eph[k].size();
                if (k == e.PRN - 1 && stored) {
                    check(now == sizes[k] || now == sizes[k] + 1);
                } else {
                    check(now == sizes[k]);
                }
            }
        }
        // Every entry within the store's reach of the confirmed receiver time.
        const double rx = store.receiverTime();
        for (const auto& list : store.m_ephemeris.eph) {
            std::set<int> iodes;
            for (const auto& e : list) {
                check(iodes.insert(e.IODE).second);
                check(std::isfinite(e.toe));
                const double t = e.week * 604800.0 + e.toe;
                if (rx >= 0) check(t >= rx - kKeep && t <= rx + kAhead);
            }
        }
    }
    std::cerr.rdbuf(err);
    std::cout.rdbuf(out);
    // The host's clock stood still: one window of refusal lines, whatever the receiver's time did;
    // the store's pruning lines come at most once for each confirmed receiver time (the first, then
    // each jump that three epochs agreed on).
    const std::string text = said.str();
    const size_t refusalLines = count(text, "PPPRTKBase::addEphemeris::");
    check(refusalLines <= refused);
    check(refusalLines <= static_cast<size_t>(PPPRTKBase::kRefusalLines));
    check(count(text, "PPPRTKBase::addObservationData::") <= epochs / TimeKeeper::kAgreeingFrames + 1);
    check(count(text, "\n") == refusalLines + count(text, "PPPRTKBase::addObservationData::"));
    return 0;
}
