// Construction of the geometry solver and the reset of its per-PRN results.
#include "engine/spp_solver.h"

namespace pnt::v2 {

PNTSPPSolver::results_t::results_t() {
    reset();
    // reset() skips these four arrays, so without these calls they would start indeterminate;
    // init() later sets windupState to zero.
    setAbsent(azimuth);
    setAbsent(windupState);
    setAbsent(windup);
    setAbsent(rcvApv);
}

void PNTSPPSolver::results_t::reset() {
    nsv = 0;
    for (int& p : prn) p = 0;
    setAbsent(range);
    setAbsent(relativisticDelay);
    setAbsent(satclk);
    setAbsent(elevation);
    setAbsent(losRAC);
    setAbsent(los);
    setAbsent(slantZHD);
    setAbsent(mfw);
    setAbsent(iode);
    setAbsent(rcvApc1);
    setAbsent(rcvApc2);
    setAbsent(satApc1);
    setAbsent(satApc2);
    setAbsent(pos);
    setAbsent(llh);
}

// The slot tables start at zero, not NaN; the solution starts absent.
PNTSPPSolver::PNTSPPSolver() : m_extra{} { setAbsent(m_solution); }

void PNTSPPSolver::failSolution(double t) {
    // Leaves m_results.nsv untouched, the count that the pseudorange process() tests to report
    // failure.
    m_satCount = 0;
    setAbsent(m_solution);
    m_satTime = t;
}

}  // namespace pnt::v2
