// The LAMBDA integer ambiguity resolver: integer shift, Z-transformation, six resolution methods
// (searches, rounding, bootstrapping, partial fixing, ratio test at a fixed failure rate) and the
// back-transformation of the candidates.
#pragma once

#include <limits>
#include <string>
#include <vector>

#include "numeric/ndarray.h"

namespace pnt::v2 {

class Lambda {
  public:
    struct options_t {
        int method = 6;                                        // 1..6, see the class description
        int ncands = 2;                                        // candidates requested
        double P0 = 0.001;                                     // method 5: success rate; 6: failure rate
        double mu = std::numeric_limits<double>::quiet_NaN();  // method 6 threshold; NaN = from the tables
        bool autoMu = true;                                    // set by checkOptions when mu is NaN
        bool reuse = false;                                    // take the previous call's decomposition
    };

    struct results_t {
        ndarray<double> candidates;  // n x k integer candidates in the input space, best first (cycles)
        ndarray<double> sqnorms;     // 1 x ncands squared norms of the searches, ascending
        double successRate = std::numeric_limits<double>::quiet_NaN();  // bootstrapped, of the fixed set
        ndarray<double> Qz;  // decorrelated covariance (method 5: of the fixed subset)
        ndarray<double> Z;   // Z-transformation (method 5: its columns of the fixed subset)
        int nfixed = 0;      // number of fixed ambiguities; 0 = nothing fixed
        double mu = std::numeric_limits<double>::quiet_NaN();  // threshold of the last method-6 call
    };

    options_t m_options;
    results_t m_results;

    // Work arrays, kept between calls (the option reuse depends on them).
    ndarray<double> m_Qahat;  // n x n copy of the input covariance
    ndarray<double> m_ahat;   // copy of the input float vector, reduced to its fractional remainder
    ndarray<double> m_Qzhat;  // n x n decorrelated covariance Z'QZ
    ndarray<double> m_Z;      // n x n Z-transformation
    ndarray<double> m_L;      // n x n unit lower-triangular factor of the decorrelated covariance
    ndarray<double> m_D;      // 1 x n diagonal of the decorrelated factorisation
    ndarray<double> m_zhat;   // n x 1 decorrelated float vector Z'a
    ndarray<double> m_iZt;    // n x n inverse of Z', maps decorrelated vectors back

    void defaultConfigure();
    void init();
    void checkOptions();
    void configure(options_t& options);
    void parse(const std::string& key, double value);

    // Resolves the ambiguities; false when the input was refused (then nfixed is 0 and candidates
    // holds the input float vector).
    bool process(const ndarray<double>& ahat, const ndarray<double>& Qahat);

    void decorrelation(ndarray<double>& a, ndarray<double>& Q);
    void rounding(ndarray<double>& zhat);
    void bootstrap(ndarray<double>& zhat, ndarray<double>& L);

    // Every search visits at most this many nodes (levels entered and candidates at the last
    // level); past it the call is refused. A filter's search takes well under a thousand; random
    // covariances of 29 ambiguities with conditions up to 1e6 took up to about 200 thousand.
    static constexpr long long kMaxSearchNodes = 10'000'000;

    // The searches write one line and return false when they give up: fewer than ncands candidates
    // ("Not enough candidates were found!!"), the node limit reached, or (lsearch) a step that no
    // longer moves in double precision.
    bool ssearch(ndarray<double>& zhat, ndarray<double>& L, ndarray<double>& D, int ncands);
    bool lsearch(ndarray<double>& zhat, ndarray<double>& L, ndarray<double>& D, int ncands);
    double chistart(ndarray<double>& L, ndarray<double>& D, ndarray<double>& ahat, int ncands, double factor);
    // False when its search gave up.
    bool parsearch(ndarray<double>& zhat, ndarray<double>& Qzhat, ndarray<double>& Z, ndarray<double>& L,
                   ndarray<double>& D, double P0, int ncands);

    // Ratio-test threshold for the fixed failure rate Pf (0.01 or 0.001), the integer least-squares
    // failure rate PfILS and n ambiguities.
    double ratioinv(double Pf, double PfILS, int n) const;

  private:
    enum class Kept { None, Valid, Refused };

    bool refuse(const char* message, const ndarray<double>& ahat, int n);
    // The refusal of a search that gave up (its line already written).
    bool searchRefused(const ndarray<double>& ahat, int n);
    bool giveUp(const char* message);
    void orderCandidates(int n, int ncands);
    double* grow(std::vector<double>& v, std::size_t count);

    Kept m_kept = Kept::None;        // state of the decomposition kept for reuse
    int m_keptN = 0;                 // its number of ambiguities
    const char* m_keptRefusal = "";  // the refusal that invalidated it
    const char* m_searchEnd = "";    // why the last search gave up
    // Scratch of the decomposition, the searches and the partial fixing (grow-only).
    std::vector<double> m_work;
    std::vector<double> m_decorr;  // transposed L, iZt and Z of the reduction
    std::vector<double> m_searchS, m_searchDist, m_searchC, m_searchZ, m_incr;
    std::vector<int> m_searchStep, m_order;
    ndarray<double> m_subZhat, m_subL, m_subD, m_subCands, m_sorted;
};

}  // namespace pnt::v2
