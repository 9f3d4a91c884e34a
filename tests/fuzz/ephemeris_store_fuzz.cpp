// libFuzzer target of the engine's ephemeris store beside the receiver's time: the input is a
// sequence of ephemerides (any PRN, IODE, week and toe) and receiver epochs (any week and time of
// week, or a step of a few seconds on along a chain of epochs), as crafted frames could bring them;
// the receiver's time keeper judges the epochs by the frames alone or (first byte's bit 3) by a host
// step clock that the epochs drive.
// No receiver epoch removes or changes an entry, whatever it does to the receiver's time; an
// ephemeris stored after a receiver time is confirmed lies within the store's reach of it (no further
// behind than kEphemerisKeep, no further ahead than kEphemerisAhead); a PRN never holds one IODE
// twice nor more than kMaxEphemeridesPerPrn entries; an ephemeris never touches another PRN's entries,
// a refused one touches none, and a stored one is there; and a flood of refusals says no more lines
// than a minute of the host's clock allows (the clock of the lines stands still here).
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr double kKeep = PPPRTKBase::kEphemerisKeep;
    constexpr double kAhead = PPPRTKBase::kEphemerisAhead;
    std::ostringstream said;
    std::streambuf* err = std::cerr.rdbuf(said.rdbuf());
    std::streambuf* out = std::cout.rdbuf(nullptr);
    platform::ManualClock host(0);   // the clock of the refusal lines: standing still
    platform::ManualClock steps(0);  // the step clock of the receiver's time, when given
    Store store;
    store.setClock(host);
    if (size > 0 && (data[0] & 0x08) != 0) store.setStepClock(&steps);
    Input in(data, size);
    size_t refused = 0;
    _gps_data chain;  // the last epoch of the chain of steps
    chain.week = 2000;
    chain.tow = 0;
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
            steps.advance(((kind >> 2) & 3) * 500);  // 0 to 1.5 s of the host between epochs
            const std::multiset<Entry> held = entries(store);
            store.addObservationData(&epoch);
            if (kind & 0x30) chain = epoch;  // a step, or an epoch that starts a new chain
            // No receiver epoch changes the store.
            check(entries(store) == held);
        } else {
            gnss_ephemeris_t e;
            e.PRN = (kind & 0x40) ? in.get<int8_t>() : 1 + in.get<uint8_t>() % 32;
            e.sat = e.PRN - 1;
            e.IODE = in.get<uint8_t>();
            e.week = (kind & 0x20) ? in.get<int32_t>() : 2000 + in.get<uint8_t>() % 8;
            e.toe = timeValue(in, kind >> 1);
            const double rx = store.receiverTime();
            const std::multiset<Entry> held = entries(store);
            size_t sizes[MAXGPS];
            for (int k = 0; k < MAXGPS; ++k) sizes[k] = store.m_ephemeris.eph[k].size();
            const bool stored = store.addEphemeris(&e);
            if (!stored) {
                ++refused;
                check(entries(store) == held);
            } else {
                const double t = e.week * 604800.0 + e.toe;
                check(entries(store).count(Entry{e.PRN, e.IODE, t}) == 1);
                if (rx >= 0) check(t >= rx - kKeep && t <= rx + kAhead);
            }
            for (int k = 0; k < MAXGPS; ++k) {
                const size_t now = store.m_ephemeris.eph[k].size();
                if (k == e.PRN - 1 && stored) {
                    check(now == sizes[k] || now == sizes[k] + 1);
                } else {
                    check(now == sizes[k]);
                }
            }
        }
        for (const auto& list : store.m_ephemeris.eph) {
            check(list.size() <= PPPRTKBase::kMaxEphemeridesPerPrn);
            std::set<int> iodes;
            for (const auto& e : list) {
                check(iodes.insert(e.IODE).second);
                check(std::isfinite(e.toe));
            }
        }
    }
    std::cerr.rdbuf(err);
    std::cout.rdbuf(out);
    // The host's clock of the lines stood still: one window of refusal lines, whatever the receiver's
    // time did; nothing else is said.
    const std::string text = said.str();
    const size_t refusalLines = count(text, "PPPRTKBase::addEphemeris::");
    check(refusalLines <= refused);
    check(refusalLines <= static_cast<size_t>(PPPRTKBase::kRefusalLines));
    check(count(text, "\n") == refusalLines);
    return 0;
}
