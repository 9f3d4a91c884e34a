// The LAMBDA resolver: options, input checks, integer shift, decorrelation, rounding,
// bootstrapping, the integer searches, partial fixing, the ratio test and the back-transformation.
#include "ppprtk/lambda.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iostream>

#include "numeric/factorization.h"
#include "numeric/inverse.h"
#include "numeric/least_squares.h"
#include "numeric/spectral.h"
#include "numeric/structure.h"
#include "ppprtk/ratio_tables.h"
#include "ppprtk/probability_functions.h"

namespace pnt::v2 {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr const char* kNotSymmetric = "Variance-covariance matrix is not symmetric!";
constexpr const char* kNotPositiveDefinite = "Variance-covariance matrix is not positive definite!";
constexpr const char* kNotFinite = "Float ambiguity vector or covariance is not finite!";
constexpr const char* kTooFewCandidates = "Not enough candidates were found!!";
constexpr const char* kOtherDimension = "No kept decomposition for this number of ambiguities!";
constexpr const char* kNodeLimit = "Integer search stopped at its node limit!";
constexpr const char* kNoProgress = "Integer search cannot progress in double precision!";

// Sign of r as an integer step, 1 for zero (and NaN).
int stepSign(double r) {
    if (r > 0) return 1;
    if (r < 0) return -1;
    // The zigzag in ssearch derives each step from the last as -s - sgn(s), which maps 0 to 0.
    // Returning 1 for a centre that is exactly an integer keeps the search moving: z, then z + 1,
    // then z - 1.
    return 1;
}

int sgn(int s) { return (s > 0) - (s < 0); }

double sgn(double r) { return r > 0 ? 1.0 : (r < 0 ? -1.0 : 0.0); }

// The success-rate factor of one conditional variance D: 2 Phi(1 / (2 sqrt(D))) - 1.
double successFactor(double D) { return 2.0 * normcdf(1.0 / (2.0 * std::sqrt(D))) - 1.0; }

void writeLine(const char* text) {
    const std::string line = std::string(text) + "\n";
    std::cerr << line << std::flush;
}

}  // namespace

// The buffer never shrinks and is not cleared, so a caller finds old values in it and must fill
// what it reads. The pointer holds only until the same vector grows again, and each later user of
// that vector overwrites the contents; m_work, m_searchC and m_searchDist each serve several
// methods in this way.
double* Lambda::grow(std::vector<double>& v, std::size_t count) {
    if (v.size() < count) v.resize(count);
    return v.data();
}

// ---------------------------------------------------------------------------- options ----

void Lambda::defaultConfigure() {
    // The method must be set beforehand, because the defaults depend on it. P0 is only written for
    // methods 5 and 6, where it has opposite senses: a success rate to reach for partial fixing,
    // and a tolerated failure rate for the ratio test.
    options_t& o = m_options;
    o.reuse = false;
    switch (o.method) {
        case 1:
        case 2:
            o.ncands = 2;
            o.mu = 1.0;
            break;
        case 3:
        case 4:
            o.ncands = 1;
            o.mu = 1.0;
            break;
        case 5:
            o.ncands = 2;
            o.P0 = 0.995;
            o.mu = 1.0;
            break;
        case 6:
            o.ncands = 2;
            o.P0 = 0.001;
            o.mu = kNaN;
            o.autoMu = true;
            break;
        default:
            o.ncands = 2;
            o.mu = 1.0;
            break;
    }
}

void Lambda::init() { defaultConfigure(); }

void Lambda::checkOptions() {
    options_t& o = m_options;
    GNSS_ASSERT(o.method >= 1 && o.method <= 6, "unknown method");
    GNSS_ASSERT(o.method != 6 || o.P0 == 0.01 || o.P0 == 0.001,
                "Fixed failure rate must be either 0.01 or 0.001.");
    GNSS_ASSERT(o.method != 5 || !(o.P0 > 1), "User-defined success rate P0 cannot be larger than 1");
    // NaN is the request for a computed threshold. It has to be recognised before the range check
    // below, since NaN fails both comparisons there and would be taken for an invalid mu.
    o.autoMu = std::isnan(o.mu);
    GNSS_ASSERT(o.autoMu || o.method != 6 || (o.mu >= 0 && o.mu <= 1), "MU must be between 0 and 1");
    GNSS_ASSERT(o.ncands >= 1, "ncands must be at least 1");
    // Rounding and bootstrapping produce a single vector, while process copies n * ncands values
    // out of the candidates before the back-transformation. A larger ncands would make that copy
    // run past the n values they wrote.
    GNSS_ASSERT((o.method != 3 && o.method != 4) || o.ncands == 1, "methods 3 and 4 need ncands 1");
    // The ratio test divides the smallest squared norm by the second smallest, so two candidates
    // are the minimum.
    GNSS_ASSERT(o.method != 6 || o.ncands >= 2, "method 6 needs ncands of at least 2");
}

void Lambda::configure(options_t& options) {
    // The options are stored first because checkOptions works on the member and also sets autoMu
    // there; the caller's structure stays as it was.
    m_options = options;
    checkOptions();
}

void Lambda::parse(const std::string& key, double value) {
    if (key.empty()) return;
    std::string k = key;
    // The cast to unsigned char matters because toupper is undefined for negative values other
    // than EOF, which a plain char can hold. Keys thus match in either case, and a key outside the
    // four below changes nothing.
    for (char& c : k) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (k == "P0") {
        m_options.P0 = value;
    } else if (k == "MU") {
        m_options.mu = value;
    } else if (k == "NCANDS") {
        // Fractions are cut towards zero, so 2.9 requests 2 candidates.
        m_options.ncands = static_cast<int>(std::trunc(value));
    } else if (k == "REUSE") {
        m_options.reuse = value != 0;
    }
}

// ------------------------------------------------------------------------------ process ----

bool Lambda::giveUp(const char* message) {
    writeLine(message);
    // Only the pointer is kept, so messages must outlive the call, as the string constants above
    // do. The constant false lets a search end with "return giveUp(...)", and searchRefused then
    // picks the text up from m_searchEnd.
    m_searchEnd = message;
    return false;
}

bool Lambda::searchRefused(const ndarray<double>& ahat, int n) {
    // A refused call still hands back a usable vector: the unshifted float input as one column,
    // with nfixed 0 to say that nothing was fixed.
    m_results.nfixed = 0;
    double* c = m_results.candidates.reset(n, 1);
    for (int i = 0; i < n; ++i) c[i] = ahat.m_array[i];
    m_results.candidates.m_transposed = false;
    // A refusal also replaces a valid kept decomposition. Later calls with reuse are then turned
    // down with the same text, until a full call gets through the decorrelation and its checks and
    // sets Kept::Valid again.
    m_kept = Kept::Refused;
    m_keptRefusal = m_searchEnd;
    return false;
}

bool Lambda::refuse(const char* message, const ndarray<double>& ahat, int n) {
    giveUp(message);
    return searchRefused(ahat, n);
}

bool Lambda::process(const ndarray<double>& ahat, const ndarray<double>& Qahat) {
    // clang-format off
    GNSS_ASSERT(Qahat.m_transposed==false && ahat.m_transposed==false, "currently transposed not support");
    GNSS_ASSERT(!Qahat.empty() && !ahat.empty() && Qahat.m_m==Qahat.m_n, "ambiguity covariance must be square and not empty");
    // clang-format on
    const options_t& o = m_options;
    const int n = Qahat.m_m;
    GNSS_ASSERT(ahat.size() == n, "float ambiguity vector must hold n elements");
    GNSS_ASSERT(!o.reuse || m_kept != Kept::None, "reuse needs a previous full call");
    GNSS_ASSERT(o.method >= 1 && o.method <= 6, "LAMBDA::unknown method");

    m_Qahat.reset(Qahat);
    m_ahat.reset(ahat);
    const double* a = ahat.m_array;
    const double* Q = Qahat.m_array;
    const std::size_t nn = static_cast<std::size_t>(n) * n;

    if (o.reuse) {
        if (m_kept == Kept::Refused) return refuse(m_keptRefusal, ahat, n);
        // The kept factors have m_keptN rows, and the loops below index them with the current n,
        // so another size cannot use them.
        if (m_keptN != n) return refuse(kOtherDimension, ahat, n);
    }
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(a[i])) return refuse(kNotFinite, ahat, n);
    // Finiteness is tested before symmetry because a NaN difference compares false with >= 1e-8
    // and would slip through that test. The symmetry tolerance is absolute, not relative: entries
    // of 0.5 and 0.50000002 differ by 2e-8 and are refused. With reuse the covariance is not
    // examined, since the decorrelation is skipped.
    if (!o.reuse) {
        for (std::size_t k = 0; k < nn; ++k)
            if (!std::isfinite(Q[k])) return refuse(kNotFinite, ahat, n);
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j)
                if (std::abs(Q[i * n + j] - Q[j * n + i]) >= 1e-8) return refuse(kNotSymmetric, ahat, n);
        if (!la::isposdef(Q, n, grow(m_work, (static_cast<std::size_t>(n) + 2) * n)))
            return refuse(kNotPositiveDefinite, ahat, n);
    }

    // Integer shift: the float vector keeps its fractional remainder.
    double* incr = grow(m_incr, n);
    // Truncation goes towards zero, so 5.2 splits into 5 and 0.2, and -3.7 into -3 and -0.7; each
    // remainder lies strictly between -1 and 1. Taking out an integer vector does not alter the
    // integer problem, because the transformation is itself integer, and smaller numbers lose
    // fewer digits in the products.
    for (int i = 0; i < n; ++i) {
        incr[i] = std::trunc(a[i]);
        m_ahat.m_array[i] = a[i] - incr[i];
    }

    if (!o.reuse) {
        decorrelation(m_ahat, m_Qahat);
        // The reduction recomputes the pivots, so they are tested again even though the covariance
        // passed isposdef. The searches divide by them and successFactor takes their square root.
        // The decomposition is marked valid only after both loops, so a failed one is never
        // recorded as reusable.
        for (int i = 0; i < n; ++i)
            if (!(std::isfinite(m_D.m_array[i]) && m_D.m_array[i] > 0))
                return refuse(kNotPositiveDefinite, ahat, n);
        for (int i = 0; i < n; ++i)
            if (!std::isfinite(m_zhat.m_array[i])) return refuse(kNotFinite, ahat, n);
        m_kept = Kept::Valid;
        m_keptN = n;
    }

    double Ps = 1.0;
    // The success rate of bootstrapping is the product of one factor per conditional variance. For
    // D = 0.04 the argument is 1 / (2 * 0.2) = 2.5 and the factor about 0.988; two such levels
    // give about 0.975. One minus the product enters the ratio test as the failure rate.
    if (o.method == 6)
        for (int i = 0; i < n; ++i) Ps *= successFactor(m_D.m_array[i]);

    // kk is the number of columns that the candidates hold when the switch ends. It must drop to 1
    // wherever the float vector takes their place, or the back-transformation would read columns
    // that do not exist.
    int kk = o.ncands;
    m_results.nfixed = n;
    switch (o.method) {
        case 1:
            if (!ssearch(m_zhat, m_L, m_D, o.ncands)) return searchRefused(ahat, n);
            break;
        case 2:
            if (!lsearch(m_zhat, m_L, m_D, o.ncands)) return searchRefused(ahat, n);
            break;
        case 3:
            rounding(m_zhat);
            break;
        case 4:
            bootstrap(m_zhat, m_L);
            break;
        case 5:
            if (!parsearch(m_zhat, m_Qzhat, m_Z, m_L, m_D, o.P0, o.ncands)) return searchRefused(ahat, n);
            if (m_results.nfixed == 0) kk = 1;
            break;
        case 6: {
            // (a search without its candidates would leave a ratio of zeros, which passes)
            if (!ssearch(m_zhat, m_L, m_D, o.ncands)) return searchRefused(ahat, n);
            double mu = o.mu;
            // When the failure rate is already within P0, a threshold of 1 accepts the best
            // candidate: the norms are sorted, so their ratio cannot exceed 1. Otherwise the table
            // supplies a stricter limit.
            if (o.autoMu) mu = (1.0 - Ps > o.P0) ? ratioinv(o.P0, 1.0 - Ps, n) : 1.0;
            const double r = m_results.sqnorms.m_array[0] / m_results.sqnorms.m_array[1];
            // Small ratios mean a clear winner. Norms of 1.2 and 4.0 give 0.3, which passes a
            // threshold of 0.35 but not one of 0.25. On rejection the decorrelated float vector
            // becomes the only column, so the steps below turn it back into the float solution.
            if (r > mu) {
                m_results.candidates.reset(m_zhat);
                m_results.nfixed = 0;
                kk = 1;
            }
            m_results.mu = mu;
            break;
        }
        default:
            GNSS_ASSERT(false, "LAMBDA::unknown method");
    }

    // Back-transformation into the input space, with the integer shift added back.
    ndarray<double>& cand = m_results.candidates;
    // The product is written into the candidates' own storage, which is also its input, so the
    // input is moved to the work buffer first. The multiplier is iZt because the decorrelation
    // formed zhat = Z' a, which makes a = iZt zhat.
    double* C = grow(m_work, static_cast<std::size_t>(n) * kk);
    std::copy(cand.m_array, cand.m_array + static_cast<std::size_t>(n) * kk, C);
    double* out = cand.reset(n, kk, true);
    cand.m_transposed = false;
    matmulnn(m_iZt.m_array, n, n, C, n, kk, out);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < kk; ++j) out[i * kk + j] += incr[i];

    // parsearch stores these two itself when it fixes anything, and for a subset they cover only
    // the fixed columns. Copying the full matrices here would break their match with nfixed.
    if (o.method != 5) {
        m_results.Z.reset(m_Z);
        m_results.Qz.reset(m_Qzhat);
    }
    return true;
}

// ----------------------------------------------------------------------- decorrelation ----

void Lambda::decorrelation(ndarray<double>& a, ndarray<double>& Q) {
    const int n = Q.m_m;
    const std::size_t nn = static_cast<std::size_t>(n) * n;
    double* L = m_L.reset(n, n);
    double* D = m_D.reset(1, n);
    double* iZt = m_iZt.reset(n, n);
    double* Z = m_Z.reset(n, n);
    // The factors satisfy Q = L' D L with a unit lower triangular L. D[i] is therefore the
    // variance of element i once elements i + 1 to n - 1 are known, which is why the searches and
    // the bootstrap all start at the last element and work down.
    la::ldl(Q.m_array, n, L, D, grow(m_work, nn));

    // The reduction works on columns: it runs on the transposes Lt = L', It = iZt' and Zt = Z',
    // whose rows are the columns. Z, the inverse of iZt', is carried along by the inverse column
    // operations, in exact integers.
    double* Lt = grow(m_decorr, 3 * nn);
    double* It = Lt + nn;
    double* Zt = It + nn;
    std::fill(It, It + 2 * nn, 0.0);
    for (int i = 0; i < n; ++i) {
        It[i * n + i] = Zt[i * n + i] = 1.0;
        for (int j = 0; j < n; ++j) Lt[j * n + i] = L[i * n + j];
    }
    auto l = [Lt, n](int r, int c) -> double& { return Lt[c * n + r]; };

    // Columns above i1 are already reduced and need no second pass. A swap at i leaves them so:
    // column i + 1 receives entries of the old column i, which had just been reduced, and only
    // columns up to i can hold large entries again. Hence i1 = i after a swap, and the sweep
    // restarts from the bottom.
    int i1 = n - 2;
    bool sw = true;
    while (sw) {
        int i = n - 1;
        sw = false;
        while (!sw && i > 0) {
            --i;
            if (i <= i1) {
                double* li = Lt + static_cast<std::size_t>(i) * n;
                for (int j = i + 1; j < n; ++j) {
                    // round(L(j,i)) is 0 exactly when |L(j,i)| < 0.5; a NaN counts as non-zero
                    if (std::abs(li[j]) < 0.5) continue;
                    // Subtracting a rounded multiple of column j brings the entry to at most 0.5
                    // in size: L(j,i) = 2.7 gives mu = 3 and leaves -0.3, as the diagonal of L is
                    // 1. Going upwards in j is essential, because column j only touches rows from
                    // j on and so leaves the entries already reduced alone.
                    const double mu = std::round(li[j]);
                    const double* lj = Lt + static_cast<std::size_t>(j) * n;
                    for (int r = j; r < n; ++r) li[r] -= mu * lj[r];
                    double* ii = It + static_cast<std::size_t>(i) * n;
                    double* ij = It + static_cast<std::size_t>(j) * n;
                    double* zi = Zt + static_cast<std::size_t>(i) * n;
                    double* zj = Zt + static_cast<std::size_t>(j) * n;
                    for (int r = 0; r < n; ++r) {
                        // The two updates are inverse to each other: column j of iZt gains mu
                        // times column i, while column i of Z loses mu times column j. Changing
                        // one without the other would break the back-transformation in process.
                        ij[r] += mu * ii[r];
                        zi[r] -= mu * zj[r];
                    }
                }
            }
            const double lv = l(i + 1, i);
            // delta is the variance that element i + 1 would have after trading places with
            // element i. With D[i] = 0.1, D[i + 1] = 1 and lv = 0.4 it is 0.16 + 0.1 = 0.26, so
            // they are swapped. The new pivots are about 0.385 and 0.26, whose product is still
            // 0.1. The comparison is strict, so a swap that gains nothing is not made and cannot
            // repeat forever.
            const double delta = lv * lv * D[i + 1] + D[i];
            if (D[i + 1] > delta) {
                const double lambda = D[i + 1] * lv / delta;
                const double eta = D[i] / delta;
                D[i] = eta * D[i + 1];
                D[i + 1] = delta;
                for (int c = 0; c < i; ++c) {
                    const double a0 = l(i, c);
                    const double a1 = l(i + 1, c);
                    l(i, c) = -lv * a0 + a1;
                    l(i + 1, c) = eta * a0 + lambda * a1;
                }
                // The new entry can exceed 0.5, about 1.54 in the example above, so it needs
                // another integer reduction; that is the reason column i is included in the next
                // sweep.
                l(i + 1, i) = lambda;
                for (int r = i + 2; r < n; ++r) std::swap(l(r, i), l(r, i + 1));
                std::swap_ranges(It + static_cast<std::size_t>(i) * n,
                                 It + static_cast<std::size_t>(i + 1) * n,
                                 It + static_cast<std::size_t>(i + 1) * n);
                std::swap_ranges(Zt + static_cast<std::size_t>(i) * n,
                                 Zt + static_cast<std::size_t>(i + 1) * n,
                                 Zt + static_cast<std::size_t>(i + 1) * n);
                i1 = i;
                sw = true;
            }
        }
    }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            L[i * n + j] = Lt[j * n + i];
            iZt[i * n + j] = It[j * n + i];
            Z[i * n + j] = Zt[j * n + i];
        }

    double* Qz = m_Qzhat.reset(n, n);
    double* zhat = m_zhat.reset(n, 1);
    // The covariance is formed afresh as Z' Q Z from the input, and the float vector as Z' a, so
    // both must wait until Z has its final columns.
    matquad(Z, n, n, Q.m_array, Qz, grow(m_work, nn));
    matmultv(Z, n, n, a.m_array, zhat);
}

// ------------------------------------------------------------------ rounding, bootstrap ----

void Lambda::rounding(ndarray<double>& zhat) {
    const int rows = zhat.size(0);
    const int cols = zhat.size(1);
    ndarray<double>& c = m_results.candidates;
    c.reset(rows, cols, true);
    c.m_transposed = false;
    // Each element is rounded alone, without regard to the correlation left in L. Halves go away
    // from zero: 0.5 becomes 1 and -0.5 becomes -1.
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) c.m_array[i * cols + j] = std::round(zhat(i, j));
}

void Lambda::bootstrap(ndarray<double>& zhat, ndarray<double>& L) {
    const int n = std::max(zhat.m_m, zhat.m_n);
    double* cand = m_results.candidates.reset(n, 1);
    m_results.candidates.m_transposed = false;
    double* c = grow(m_searchC, n);
    double* S = grow(m_searchDist, n);
    std::fill(S, S + n, 0.0);
    const double* l = L.m_array;
    c[n - 1] = zhat.m_array[n - 1];
    // Each rounding error is passed on through row i of L before the next element is rounded. For
    // zhat = (0.55, 1.3) and L(1,0) = 0.4, the last element becomes 1, S[0] = (1 - 1.3) * 0.4 =
    // -0.12, and the first centre moves to 0.43 and rounds to 0, where plain rounding would give
    // 1.
    for (int i = n - 1; i >= 0; --i) {
        cand[i] = std::round(c[i]);
        if (i > 0) {
            for (int j = 0; j < i; ++j) S[j] += (cand[i] - c[i]) * l[i * n + j];
            c[i - 1] = zhat.m_array[i - 1] + S[i - 1];
        }
    }
}

// ----------------------------------------------------------------------------- searches ----

void Lambda::orderCandidates(int n, int ncands) {
    double* cand = m_results.candidates.m_array;
    double* sq = m_results.sqnorms.m_array;
    if (ncands == 2) {
        if (sq[0] > sq[1]) {
            std::swap(sq[0], sq[1]);
            for (int i = 0; i < n; ++i) std::swap(cand[i * 2], cand[i * 2 + 1]);
        }
        return;
    }
    if (ncands < 2) return;
    // Stable insertion sort of an index list: equal norms keep their storage order.
    if (m_order.size() < static_cast<std::size_t>(ncands)) m_order.resize(ncands);
    int* idx = m_order.data();
    // Sorting indices moves no columns until the order is known: norms of 3, 1 and 2 give the list
    // 1, 2, 0. The candidates are stored row by row with one column each, so the copy below, with
    // the norms as its extra last row, is needed before columns can be overwritten.
    for (int k = 0; k < ncands; ++k) idx[k] = k;
    for (int k = 1; k < ncands; ++k) {
        const int v = idx[k];
        int j = k - 1;
        while (j >= 0 && sq[idx[j]] > sq[v]) {
            idx[j + 1] = idx[j];
            --j;
        }
        idx[j + 1] = v;
    }
    double* copy = m_sorted.reset(n + 1, ncands, true);
    std::copy(cand, cand + static_cast<std::size_t>(n) * ncands, copy);
    std::copy(sq, sq + ncands, copy + static_cast<std::size_t>(n) * ncands);
    for (int k = 0; k < ncands; ++k) {
        sq[k] = copy[static_cast<std::size_t>(n) * ncands + idx[k]];
        for (int i = 0; i < n; ++i) cand[i * ncands + k] = copy[i * ncands + idx[k]];
    }
}

bool Lambda::ssearch(ndarray<double>& zhat, ndarray<double>& L, ndarray<double>& D, int ncands) {
    GNSS_ASSERT(zhat.size(1) == 1 && std::max(zhat.m_m, zhat.m_n) == std::max(D.m_m, D.m_n),
                "Float ambiguity vector must be a column vector with same dimension as D");
    const int n = zhat.size(0);
    double* cand = m_results.candidates.reset(n, ncands);
    m_results.candidates.m_transposed = false;
    double* sq = m_results.sqnorms.reset(1, ncands);
    m_results.sqnorms.m_transposed = false;
    const double* zh = zhat.m_array;
    const double* l = L.m_array;
    const double* d = D.m_array;

    double* S = grow(m_searchS, static_cast<std::size_t>(n) * n);
    std::fill(S, S + static_cast<std::size_t>(n) * n, 0.0);
    double* dist = grow(m_searchDist, n);
    std::fill(dist, dist + n, 0.0);
    double* c = grow(m_searchC, n);
    double* z = grow(m_searchZ, n);
    if (m_searchStep.size() < static_cast<std::size_t>(n)) m_searchStep.resize(n);
    int* s = m_searchStep.data();

    // The starting radius is large enough to let the search run straight down to its first
    // candidates. Pruning sets in once ncands of them are stored and chi2 becomes the largest
    // stored norm.
    double chi2 = 1e18;
    int count = 0;
    int found = 0;  // candidates met, at most ncands
    long long nodes = 0;
    int imax = ncands - 1;
    int k = n - 1;
    c[k] = zh[k];
    z[k] = std::round(c[k]);
    double r = c[k] - z[k];
    s[k] = stepSign(r);
    for (;;) {
        if (++nodes > kMaxSearchNodes) return giveUp(kNodeLimit);
        // dist[k] holds the squared norm contributed by the levels above k, and the new term adds
        // the deviation at this level, weighted by its conditional variance. Terms are not
        // negative, so a partial sum outside the radius rules out everything below that node.
        const double newdist = dist[k] + r * r / d[k];
        if (newdist < chi2) {
            if (k != 0) {
                --k;
                dist[k] = newdist;
                // Row k of S extends row k + 1 by the rounding deviation of level k + 1. Keeping a
                // row per level means that a return to a higher level needs no recomputation; row
                // n - 1 stays zero, as the last level depends on no other.
                for (int j = 0; j <= k; ++j)
                    S[k * n + j] = S[(k + 1) * n + j] + (z[k + 1] - c[k + 1]) * l[(k + 1) * n + j];
                c[k] = zh[k] + S[k * n + k];
                z[k] = std::round(c[k]);
                r = c[k] - z[k];
                s[k] = stepSign(r);
            } else {
                if (found < ncands) ++found;
                if (count < ncands - 1) {
                    // the first ncands - 1 candidates fill the leading columns; the radius stays
                    for (int i = 0; i < n; ++i) cand[i * ncands + count] = z[i];
                    sq[count++] = newdist;
                } else {
                    // from then on each candidate replaces the worst, and the radius shrinks to it
                    for (int i = 0; i < n; ++i) cand[i * ncands + imax] = z[i];
                    sq[imax] = newdist;
                    // The radius is the worst of the stored norms, and imax marks its column. With
                    // norms 0.8 and 1.5 the radius is 1.5; a candidate at 1.1 replaces the second
                    // column and the radius shrinks to 1.1.
                    chi2 = sq[0];
                    imax = 0;
                    for (int j = 1; j < ncands; ++j)
                        if (sq[j] > chi2) {
                            chi2 = sq[j];
                            imax = j;
                        }
                }
                // Integers are visited in order of distance from the centre. For c = 2.3 the walk
                // starts at 2 with a step of 1, then goes to 3 (step -2), 1 (step 3) and 4.
                z[0] += s[0];
                r = c[0] - z[0];
                s[0] = -s[0] - sgn(s[0]);
            }
        } else {
            // Since siblings only get farther from the centre, the first one outside the radius
            // ends its level. At the top level that ends the whole search; elsewhere the level
            // above moves on to its next integer.
            if (k == n - 1) break;
            ++k;
            z[k] += s[k];
            r = c[k] - z[k];
            s[k] = -s[k] - sgn(s[k]);
        }
    }
    if (found < ncands) return giveUp(kTooFewCandidates);
    orderCandidates(n, ncands);
    return true;
}

double Lambda::chistart(ndarray<double>& L, ndarray<double>& D, ndarray<double>& ahat, int ncands,
                        double factor) {
    const int n = std::max(ahat.m_m, ahat.m_n);
    const double* d = D.m_array;
    // The enumeration below yields exactly n + 1 norms, for instance 4 when n = 3, so it cannot
    // supply the norm of a higher rank and a closed formula is used instead.
    if (ncands > n + 1) {
        constexpr double kPi = 3.141592653589793;
        const double Vn = (2.0 / n) * std::pow(kPi, n / 2.0) / gamma(n / 2.0);
        double prod = 1.0;
        for (int i = 0; i < n; ++i) prod *= d[i];
        return factor * std::pow(ncands / std::sqrt(Vn * prod), 2.0 / n);
    }
    // iQ = L^-1 diag(1/D) L^-T
    const std::size_t nn = static_cast<std::size_t>(n) * n;
    std::vector<double> Di(nn, 0.0), X(nn), iQ(nn);
    for (int i = 0; i < n; ++i) Di[i * n + i] = 1.0 / d[i];
    la::mldivide(L.m_array, n, n, Di.data(), X.data(), n, 'l');
    la::mrdivide("ntt", L.m_array, n, n, X.data(), iQ.data(), n, 'l');

    const double* l = L.m_array;
    const double* ah = ahat.m_array;
    std::vector<double> f(n), a(n), dv(n), norms(n + 1);
    // Pass k = 0 is plain bootstrapping. Every other pass pushes element k - 1 towards its second
    // nearest integer, for example from 2 to 3 when f = 2.3, and the lower elements are
    // conditioned on that choice.
    for (int k = n; k >= 0; --k) {
        std::copy(ah, ah + n, f.begin());
        std::copy(ah, ah + n, a.begin());
        for (int i = n - 1; i >= 0; --i) {
            double w = 0.0;
            for (int j = i; j < n; ++j) w += l[j * n + i] * (f[j] - a[j]);
            f[i] -= w;
            a[i] = std::round(f[i]);
            if (i == k - 1) a[i] += sgn(f[i] - a[i]);
        }
        for (int i = 0; i < n; ++i) dv[i] = ah[i] - a[i];
        norms[n - k] = matmulvtmv(iQ.data(), n, dv.data());
    }
    std::sort(norms.begin(), norms.end());
    // The norm of rank ncands serves as the radius, and the small margin keeps a vector lying
    // exactly on the boundary from being lost to rounding.
    return norms[ncands - 1] + 1e-6;
}

bool Lambda::lsearch(ndarray<double>& zhat, ndarray<double>& L, ndarray<double>& D, int ncands) {
    const double chi2 = chistart(L, D, zhat, ncands, 1.0);
    const int n = std::max(zhat.m_m, zhat.m_n);
    const std::size_t nn = static_cast<std::size_t>(n) * n;
    std::vector<double> Li(nn);
    la::inv(L.m_array, n, Li.data(), 'd');
    // Levels run 1..n (index 0 unused) and n + 1 for the bounds above the last level.
    std::vector<double> Di(n + 2), dq(n + 2), lef(n + 2, 0.0), distl(n + 2, 0.0), endd(n + 2, 0.0),
        right(n + 2, 0.0), left(n + 2, 0.0);
    const double* zh = zhat.m_array - 1;  // 1-based
    auto li = [&](int r, int c) { return Li[static_cast<std::size_t>(r - 1) * n + (c - 1)]; };
    for (int i = 1; i <= n; ++i) Di[i] = 1.0 / D.m_array[i - 1];
    // right[i] is the squared deviation still allowed at level i, in units of that level. dq
    // converts what level i + 1 left over, and dq[n] turns the starting radius chi2 into chi2 * D
    // of the last level.
    for (int i = 1; i < n; ++i) dq[i] = Di[i + 1] / Di[i];
    dq[n] = 1.0 / Di[n];

    double* cand = m_results.candidates.reset(n, ncands);
    m_results.candidates.m_transposed = false;
    double* sq = m_results.sqnorms.reset(1, ncands);
    m_results.sqnorms.m_transposed = false;
    right[n + 1] = chi2;
    int ncan = 0;
    long long nodes = 0;
    int i = n + 1;
    int iold = n + 1;
    bool more = true;
    while (more) {
        if (++nodes > kMaxSearchNodes) return giveUp(kNodeLimit);
        --i;
        // After a backtrack only distl[i + 1] has changed, by exactly one, so the sum needs a
        // single term added. On the way down the level is entered under new values and the sum is
        // rebuilt in full.
        if (iold <= i) {
            lef[i] += li(i + 1, i);
        } else {
            lef[i] = 0.0;
            for (int j = i + 1; j <= n; ++j) lef[i] += li(j, i) * distl[j];
        }
        iold = i;
        right[i] = (right[i + 1] - left[i + 1]) * dq[i];
        const double reach = std::sqrt(right[i]);
        // distl is the distance of an integer from zh, starting at the smallest integer in reach.
        // For zh = 0.3, lef = 0 and reach = 1.5 it starts at -1 - 0.3 = -1.3. endd is then 0.5,
        // one below the upper bound, so that a step taken while distl < endd stays inside: -0.3
        // and 0.7 follow.
        distl[i] = std::ceil(zh[i] - reach - lef[i]) - zh[i];
        bool backtrack = true;
        if (!(distl[i] > reach - lef[i])) {
            endd[i] = reach - lef[i] - 1;
            left[i] = (distl[i] + lef[i]) * (distl[i] + lef[i]);
            if (i == 1) {
                // The norm is what has been used up of chi2. Along level 1 it is updated by the
                // difference of two squares, (x + 1)^2 - x^2 = 2x + 1: from x = -1.3 to -0.3 the
                // change is -1.6, from 1.69 to 0.09.
                double t = chi2 - (right[1] - left[1]) * Di[1];
                endd[1] += 1;
                while (distl[1] <= endd[1]) {
                    if (++nodes > kMaxSearchNodes) return giveUp(kNodeLimit);
                    // past 2^53 a unit step is lost in rounding and the search would stand still
                    if (distl[1] + 1 == distl[1]) return giveUp(kNoProgress);
                    if (ncan < ncands) {
                        for (int r = 1; r <= n; ++r) cand[(r - 1) * ncands + ncan] = distl[r] + zh[r];
                        sq[ncan++] = t;
                    } else {
                        int ipos = 0;
                        double maxnorm = sq[0];
                        for (int j = 1; j < ncands; ++j)
                            if (sq[j] > maxnorm) {
                                maxnorm = sq[j];
                                ipos = j;
                            }
                        if (t < maxnorm) {
                            for (int r = 1; r <= n; ++r) cand[(r - 1) * ncands + ipos] = distl[r] + zh[r];
                            sq[ipos] = t;
                        }
                    }
                    t += (2 * (distl[1] + lef[1]) + 1) * Di[1];
                    distl[1] += 1;
                }
            } else {
                backtrack = false;
            }
        }
        if (backtrack) {
            // The nearest higher level with an integer left is advanced by one and the descent
            // resumes below it. When no level has one, the enumeration is complete.
            int j = i + 1;
            while (j <= n && !(distl[j] < endd[j])) ++j;
            if (j > n) {
                more = false;
            } else {
                if (distl[j] + 1 == distl[j]) return giveUp(kNoProgress);
                distl[j] += 1;
                left[j] = (distl[j] + lef[j]) * (distl[j] + lef[j]);
                i = j;
            }
        }
    }
    orderCandidates(n, ncands);
    // Candidates were stored as distl + zh, which can miss the integer by rounding error, so they
    // are restored to exact integers here.
    for (int k = 0; k < n * ncands; ++k) cand[k] = std::round(cand[k]);
    if (ncan < ncands) return giveUp(kTooFewCandidates);
    return true;
}

bool Lambda::parsearch(ndarray<double>& zhat, ndarray<double>& Qzhat, ndarray<double>& Z, ndarray<double>& L,
                       ndarray<double>& D, double P0, int ncands) {
    const int n = Qzhat.size(0);
    double* f = grow(m_searchC, n);
    double Ps = 1.0;
    for (int i = 0; i < n; ++i) {
        f[i] = successFactor(D.m_array[i]);
        Ps *= f[i];
    }
    if (Ps > P0) {
        if (!ssearch(zhat, L, D, ncands)) return false;
        m_results.Z.reset(Z);
        m_results.Qz.reset(Qzhat);
        m_results.successRate = Ps;
        return true;
    }
    if (Ps < P0 && n > 1) {
        int k = 2;  // first fixed level, 1-based
        double Psk = 0.0;
        // Leading elements are dropped one at a time until the rest is reliable enough. Factors
        // 0.9, 0.95 and 0.999 with P0 = 0.995 give 0.949 for k = 2 and 0.999 for k = 3, so only
        // the last element is fixed. Leaving the loop at k == n keeps k a valid level.
        for (; k <= n; ++k) {
            Psk = 1.0;
            for (int i = k; i <= n; ++i) Psk *= f[i - 1];
            if (Psk >= P0 || std::isnan(Psk) || k == n) break;
        }
        if (Psk > P0) {
            const int m = n - k + 1;
            const int p = k - 1;  // rows left float
            double* zp = m_subZhat.reset(m, 1);
            double* Lp = m_subL.reset(m, m);
            double* Dp = m_subD.reset(m, 1);
            for (int i = 0; i < m; ++i) {
                zp[i] = zhat.m_array[p + i];
                Dp[i] = D.m_array[p + i];
                // The trailing block can be searched by itself because conditioning runs from the
                // last element down, so these levels do not depend on the ones left float.
                for (int j = 0; j < m; ++j) Lp[i * m + j] = L.m_array[(p + i) * n + p + j];
            }
            if (!ssearch(m_subZhat, m_subL, m_subD, ncands)) return false;
            m_results.nfixed = m;
            m_results.successRate = Psk;
            double* Qz = m_results.Qz.reset(m, m);
            m_results.Qz.m_transposed = false;
            for (int i = 0; i < m; ++i)
                for (int j = 0; j < m; ++j) Qz[i * m + j] = Qzhat.m_array[(p + i) * n + p + j];
            double* Zs = m_results.Z.reset(n, m);
            m_results.Z.m_transposed = false;
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < m; ++j) Zs[i * m + j] = Z.m_array[i * n + p + j];

            // QP = Qzhat(1..k-1, k..n) Qz^-1, by the square route of the right division.
            double* work = grow(m_work, 3 * static_cast<std::size_t>(m) * (p + m) + m);
            double* Bt = work;                                 // m x p: the block, transposed
            double* Y = Bt + static_cast<std::size_t>(m) * p;  // m x p: Qz Y = Bt
            double* Lc = Y + static_cast<std::size_t>(m) * p;  // m x m: Cholesky factor
            double* y = Lc + static_cast<std::size_t>(m) * m;  // m
            // Qz is symmetric, so QP Qz = B is solved as Qz QP' = B', with the block stored
            // transposed. A triangular or definite Qz takes a direct solve; other structures, a
            // failed Cholesky factorization or a zero pivot fall back to mrdivide.
            for (int i = 0; i < p; ++i)
                for (int j = 0; j < m; ++j) Bt[j * p + i] = Qzhat.m_array[i * n + p + j];
            const numeric::detail::Structure st =
                m <= 1 ? numeric::detail::Structure::Lower : numeric::detail::classify(Qz, m);
            bool solved = false;
            if (st == numeric::detail::Structure::Lower || st == numeric::detail::Structure::Upper) {
                la::backsub(Qz, Bt, m, Y, st == numeric::detail::Structure::Upper, p);
                solved = true;
            } else if (st == numeric::detail::Structure::Positive ||
                       st == numeric::detail::Structure::Negative) {
                bool usable = la::chol(Qz, m, Lc, false);
                for (int i = 0; usable && i < m; ++i) usable = Lc[i * m + i] != 0.0;
                if (usable) {
                    la::backsubchol(Lc, Bt, m, Y, p, y);
                    solved = true;
                }
            }
            // m_sorted is also the scratch of orderCandidates, so it may be taken over only now
            // that ssearch has returned.
            double* QP = m_sorted.reset(p, m);  // p x m
            if (solved) {
                for (int i = 0; i < p; ++i)
                    for (int j = 0; j < m; ++j) QP[i * m + j] = Y[j * p + i];
            } else {
                std::vector<double> B(static_cast<std::size_t>(p) * m);
                for (int i = 0; i < p; ++i)
                    for (int j = 0; j < m; ++j) B[i * m + j] = Qzhat.m_array[i * n + p + j];
                la::mrdivide("ntt", Qz, m, m, B.data(), QP, p, 'l');
            }

            // Full candidates: the float rows conditioned on each fixed subset candidate.
            double* sub = m_subCands.reset(m, ncands);
            std::copy(m_results.candidates.m_array,
                      m_results.candidates.m_array + static_cast<std::size_t>(m) * ncands, sub);
            double* cand = m_results.candidates.reset(n, ncands);
            double* dz = grow(m_searchDist, m);
            for (int c = 0; c < ncands; ++c) {
                // Each float element is corrected by how far the fixed ones moved. With QP = 0.4,
                // a fixed element going from 1.3 to 1 shifts a float value of 0.55 to 0.55 - 0.4 *
                // 0.3 = 0.43, which stays unrounded.
                for (int j = 0; j < m; ++j) dz[j] = zhat.m_array[p + j] - sub[j * ncands + c];
                for (int i = 0; i < p; ++i) {
                    double s = 0.0;
                    for (int j = 0; j < m; ++j) s += QP[i * m + j] * dz[j];
                    cand[i * ncands + c] = zhat.m_array[i] - s;
                }
                for (int j = 0; j < m; ++j) cand[(p + j) * ncands + c] = sub[j * ncands + c];
            }
            return true;
        }
    }
    // Without a reliable subset the float vector is returned as the single column, and nfixed 0
    // tells process to set kk to 1.
    m_results.candidates.reset(zhat);
    m_results.nfixed = 0;
    return true;
}

// ------------------------------------------------------------------- ratio-test threshold ----

double Lambda::ratioinv(double Pf, double PfILS, int n) const {
    // Rounding makes the choice of table immune to the binary error of Pf * 1000: 0.01 gives 10
    // and 0.001 gives 1.
    const int kk = static_cast<int>(std::round(Pf * 1000));
    GNSS_ASSERT(kk == 10 || kk == 1, "Incorrect value for Pf");
    GNSS_ASSERT(n >= 1, "n must be larger than 0.");
    const int cols = kk == 10 ? 41 : 64;
    const float* table = kk == 10 ? &table10[0][0] : &table1[0][0];
    auto at = [table, cols](int r, int c) { return table[r * cols + c]; };
    // Column 0 holds the failure rates, and column n the thresholds for n ambiguities. Larger
    // problems share the last column, so n = 50 uses column 40 of the 41-column table.
    const int col = std::min(n, cols - 1);
    const float p = static_cast<float>(PfILS);
    int m = -1;
    for (int r = 0; r < 30; ++r)
        if (at(r, 0) <= p && p < at(r + 1, 0)) {
            m = r;
            break;
        }
    // The last row also takes failure rates just below it whose single-precision value rounds up to
    // it: every rate within the table finds a threshold, never NaN (which the ratio test accepts).
    if (PfILS == static_cast<double>(at(30, 0)) ||
        (PfILS <= static_cast<double>(at(30, 0)) && p == at(30, 0)))
        m = 29;
    if (m < 0) return kNaN;
    const float den = at(m + 1, 0) - at(m, 0);
    // Linear interpolation between the two rows around the rate: for rows at 0.02 and 0.04, a rate
    // of 0.025 gives b = 0.25, so the threshold is three quarters of the first row's and one
    // quarter of the second's.
    const double b = (PfILS - at(m, 0)) / den;
    return (1 - b) * at(m, col) + b * at(m + 1, col);
}

}  // namespace pnt::v2
