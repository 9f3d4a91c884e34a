// Cycle-slip detection on the per-PRN L2 minus L1 phase difference.
#include "engine/cycle_slip_detector.h"

#include <cmath>

#include "numeric/polynomial.h"

namespace pnt::v2 {

// Each PRN's ring buffer holds recent L2 minus L1 differences; process appends one per call, tests
// it against the earlier ones and leaves a flag for check. Unallocated buffers are skipped, so
// init comes first.
void CycleSlipDetector::init() {
    dispose();
    for (auto& b : m_buffers) b.allocate(m_windowSize, kAbsent);
    m_flags.fill(-1);
}

void CycleSlipDetector::reset() {
    for (auto& b : m_buffers) {
        b.m_head = 0;
        for (auto& v : b.m_data) v = kAbsent;
    }
    m_flags.fill(-1);
}

void CycleSlipDetector::dispose() {
    for (auto& b : m_buffers) b.release();
    m_flags.fill(-1);
}

const int* CycleSlipDetector::process(const double* l1, const double* l2) {
    m_flags.fill(-1);
    for (int i = 0; i < MAXGPS; ++i) {
        CircularBuffer<double>& b = m_buffers[i];
        if (b.m_size <= 0) continue;  // released: no data
        // Advancing the head makes the oldest slot index m_size-1, which the next line overwrites;
        // NaN is stored too, so offsets count calls.
        b.m_head = (b.m_head + 1) % b.m_size;
        b[b.m_size - 1] = l2[i] - l1[i];
        m_flags[i] = checkCycleSlip(b);
        if (m_flags[i] == 1) {
            // Only the sample after the jump stays, so the next call compares with the new level
            // alone.
            for (long long k = 0; k < b.m_size - 1; ++k) b[k] = kAbsent;
        }
    }
    return m_flags.data();
}

int CycleSlipDetector::checkCycleSlip(CircularBuffer<double>& buffer) {
    const long long m = buffer.m_size;
    if (m <= 0) return -1;
    const double d = buffer[m - 1];
    if (std::isnan(d)) return -1;

    // Good older samples, oldest first, at offsets -(m-1)..-1 from the newest.
    m_x.resize(static_cast<size_t>(m));
    m_y.resize(static_cast<size_t>(m));
    double* xs = m_x.data();
    double* ys = m_y.data();
    int g = 0;
    for (long long k = 0; k < m - 1; ++k) {
        const double v = buffer[k];
        if (std::isnan(v)) continue;
        xs[g] = static_cast<double>(k - (m - 1));
        ys[g] = v;
        ++g;
    }
    if (g == 0) return 1;  // no history

    const double xLast = xs[g - 1];
    const double yLast = ys[g - 1];
    if (-xLast > m_maxGap) return 1;

    // The limit grows with the last good sample's age: with the defaults, about 0.0411 at offset
    // -1 and 0.0418 at -2.
    const double threshold = m_a0 - m_a1 * std::exp(xLast / m_tau);
    if (g < m_minSamples) return threshold > std::fabs(d - yLast) ? 0 : 1;

    for (int k = 0; k < g; ++k) ys[k] *= 1000.0;
    double c[3];
    la::polyfit(xs, ys, g, 2, c, 's');
    // Offset 0 is the newest sample, and 0.001 undoes the scaling of ys.
    const double prediction = la::polyval(c, 3, 0.0) * 0.001;
    // A NaN prediction fails this comparison and yields 1.
    return threshold > std::fabs(d - prediction) ? 0 : 1;
}

int CycleSlipDetector::check(int* prns) const {
    int n = 0;
    for (int i = 0; i < MAXGPS; ++i) {
        if (m_flags[i] != 1) continue;
        // A non-null prns needs room for up to MAXGPS entries.
        if (prns) prns[n] = i + 1;
        ++n;
    }
    return n;
}

}  // namespace pnt::v2
