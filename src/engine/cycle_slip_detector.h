// Cycle-slip detection on the L2 minus L1 carrier-phase difference of each GPS PRN: a short ring
// buffer of past differences per PRN predicts the new one, and a jump beyond an age-dependent
// threshold flags a slip.
#pragma once

#include <array>
#include <vector>

#include "gnss/gnssdef.h"
#include "numeric/assertion.h"

namespace pnt::v2 {

// Ring buffer of samples; element 0 is the oldest, element m_size-1 the newest.
template <typename T>
class CircularBuffer {
  public:
    long long m_size = 0;   // samples held
    long long m_head = 0;   // storage index of the oldest sample
    std::vector<T> m_data;  // owned storage of m_size samples

    // Storage for n samples, all set to value, with the oldest at storage index 0.
    void allocate(long long n, T value) {
        m_size = n > 0 ? n : 0;
        m_head = 0;
        m_data.assign(static_cast<size_t>(m_size), value);
    }
    void release() {
        m_data.clear();
        m_data.shrink_to_fit();
        m_size = 0;
        m_head = 0;
    }
    // Element i, 0 the oldest.
    T& operator[](long long i) {
        GNSS_ASSERT(i < m_size, "index<m_size");
        return m_data[static_cast<size_t>(position(i))];
    }
    const T& operator[](long long i) const {
        GNSS_ASSERT(i < m_size, "index<m_size");
        return m_data[static_cast<size_t>(position(i))];
    }

  private:
    long long position(long long i) const {
        long long k = (i + m_head) % m_size;
        if (k < 0) k += m_size;
        return k;
    }
};

class CycleSlipDetector {
  public:
    int m_windowSize = 10;             // samples per ring buffer
    double m_maxGap = 2.0;             // samples, largest age of the last good sample
    double m_a0 = 0.0808748109393051;  // m (or the caller's phase unit), 1.5 (lambda2 - lambda1)
    double m_a1 = 0.0404374054696525;  // same unit, a0 / 2
    double m_tau = 60.0;               // samples, time constant of the threshold
    int m_minSamples = 4;              // fewest good past samples for the quadratic prediction
    std::array<CircularBuffer<double>, MAXGPS> m_buffers;  // one per PRN-1
    std::array<int, MAXGPS> m_flags{};                     // per PRN-1: -1 no data, 0 no slip, 1 slip

    // (Re)allocates the 32 ring buffers of m_windowSize empty samples; every flag -1.
    void init();
    // Empties every ring buffer; every flag -1.
    void reset();
    // Releases the ring buffers; process then finds no data until the next init.
    void dispose();
    // One epoch: l1 and l2 are the L1 and L2 phases by PRN-1 (32 values, NaN where absent).
    // Returns the 32 flags.
    const int* process(const double* l1, const double* l2);
    // The test of one buffer whose newest sample was just written: -1 no sample, 0 no slip,
    // 1 slip (or no usable history).
    int checkCycleSlip(CircularBuffer<double>& buffer);
    // Number of PRNs flagged 1; their PRNs (ascending) into prns when it is not null.
    int check(int* prns) const;

  private:
    std::vector<double> m_x;  // scratch: offsets of the good samples
    std::vector<double> m_y;  // scratch: their values
};

}  // namespace pnt::v2
