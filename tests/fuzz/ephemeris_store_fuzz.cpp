// libFuzzer target of the engine's ephemeris store: the input is a sequence of ephemerides (any PRN,
// IODE, week and toe) and receiver epochs (any week and time of week), as crafted frames could bring
// them. Once a receiver time is known, every stored entry lies no further behind it than the store
// keeps, a PRN never holds one IODE twice, an ephemeris never removes another PRN's entries, and a
// flood of refusals says a bounded number of lines.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <set>
#include <sstream>
#include <string>

#include "engine/ppprtk_base.h"
#include "fuzz_input_file.h"

using corvane_fuzz::check;

namespace {

class Store : public pnt::v2::PPPRTKBase {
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

size_t total(const Store& s) {
    size_t n = 0;
    for (const auto& l : s.m_ephemeris.eph) n += l.size();
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::ostringstream said;
    std::streambuf* err = std::cerr.rdbuf(said.rdbuf());
    std::streambuf* out = std::cout.rdbuf(nullptr);
    Store store;
    Input in(data, size);
    size_t refused = 0;
    size_t epochs = 0;
    while (!in.done()) {
        const uint8_t kind = in.get<uint8_t>();
        if (kind & 0x80) {
            _gps_data epoch;
            epoch.week = (kind & 0x40) ? in.get<int32_t>() : 2000 + in.get<uint8_t>() % 8;
            epoch.tow = timeValue(in, kind);
            store.addObservationData(&epoch);
            ++epochs;
        } else {
            gnss_ephemeris_t e;
            e.PRN = (kind & 0x40) ? in.get<int8_t>() : 1 + in.get<uint8_t>() % 32;
            e.sat = e.PRN - 1;
            e.IODE = in.get<uint8_t>();
            e.week = (kind & 0x20) ? in.get<int32_t>() : 2000 + in.get<uint8_t>() % 8;
            e.toe = timeValue(in, kind >> 1);
            size_t before[MAXGPS];
            for (int k = 0; k < MAXGPS; ++k) before[k] = store.m_ephemeris.eph[k].size();
            const bool stored = store.addEphemeris(&e);
            if (!stored) ++refused;
            for (int k = 0; k < MAXGPS; ++k) {
                const size_t now = store.m_ephemeris.eph[k].size();
                if (k == e.PRN - 1 && stored) {
                    check(now == before[k] || now == before[k] + 1);
                } else {
                    check(now == before[k]);
                }
            }
        }
        const double rx = store.receiverTime();
        for (const auto& list : store.m_ephemeris.eph) {
            std::set<int> iodes;
            for (const auto& e : list) {
                check(iodes.insert(e.IODE).second);
                check(std::isfinite(e.toe));
                if (rx >= 0) check(e.week * 604800.0 + e.toe >= rx - pnt::v2::PPPRTKBase::kEphemerisKeep);
            }
        }
        check(total(store) <= MAXGPS * 256u);
    }
    std::cerr.rdbuf(err);
    std::cout.rdbuf(out);
    // At most the refusal lines of one window per receiver epoch (and one for the first), plus the
    // line of the first receiver time's pruning.
    const std::string text = said.str();
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    check(lines <= refused + 1);
    check(lines <= (epochs + 1) * pnt::v2::PPPRTKBase::kRefusalLines + 1);
    return 0;
}
