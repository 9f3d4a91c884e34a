// Speed of the la toolkit's inverse, Cholesky, least squares and SVD against Eigen 3.4 on the
// same inputs, at the sizes the system uses: 4 x 4 normal matrices, 32 x 4 design matrices,
// 16 x 16 and 70 x 70 covariances. After the usual table a second one lists la / Eigen.
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "numeric/la.h"

namespace {

using Mat = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// The seed fully fixes the contents for a given shape, so an la benchmark and its Eigen twin that
// pass the same seed work on identical numbers.
Mat randomMat(int r, int c, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Mat m(r, c);
    for (int i = 0; i < r; ++i)
        for (int j = 0; j < c; ++j) m(i, j) = u(gen);
    return m;
}

// A well-conditioned symmetric positive-definite matrix, like a normal matrix or covariance.
Mat spd(int n, unsigned seed) {
    // G has twice as many rows as columns (8 x 4 for n = 4). G'G has no negative eigenvalue and
    // adding the identity lifts each to at least about 1, so the Cholesky routes do not meet a
    // vanishing pivot.
    const Mat G = randomMat(2 * n, n, seed);
    return G.transpose() * G + Mat::Identity(n, n);
}

void BM_inv_la(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Mat A = spd(n, 1);
    std::vector<double> X(n * n);
    for (auto _ : state) {
        benchmark::DoNotOptimize(la::inv(A.data(), n, X.data(), 'd'));
        // The result lands in X, not in the return value; the clobber makes the compiler treat
        // those writes as observed.
        benchmark::ClobberMemory();
    }
}

void BM_inv_eigen(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Mat A = spd(n, 1);
    Mat X(n, n);
    for (auto _ : state) {
        // X already has its n x n size, so the assignment itself needs no resize inside the timed
        // loop.
        X = A.inverse();
        benchmark::DoNotOptimize(X.data());
        benchmark::ClobberMemory();
    }
}

void BM_chol_la(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Mat A = spd(n, 2);
    std::vector<double> L(n * n);
    for (auto _ : state) {
        benchmark::DoNotOptimize(la::chol(A.data(), n, L.data(), false));
        benchmark::ClobberMemory();
    }
}

void BM_chol_eigen(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Mat A = spd(n, 2);
    // Constructed with the size so that compute() reuses its storage; copying A into it is still
    // part of each timed iteration.
    Eigen::LLT<Mat> llt(n);
    for (auto _ : state) {
        llt.compute(A);
        benchmark::DoNotOptimize(llt.matrixLLT().data());
        benchmark::ClobberMemory();
    }
}

// Square systems take the 'l' route (Cholesky for a normal matrix), tall ones the 'd' route (QR).
void BM_lstsq_la(benchmark::State& state) {
    const int m = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
    // Seeds 3 and 4 and this square/tall choice must stay the same as in BM_lstsq_eigen, or the
    // ratio would compare different systems.
    const Mat A = m == n ? spd(n, 3) : randomMat(m, n, 3);
    const Mat b = randomMat(m, 1, 4);
    std::vector<double> x(n);
    const char opt = m == n ? 'l' : 'd';
    for (auto _ : state) {
        benchmark::DoNotOptimize(la::lstsq(A.data(), m, n, b.data(), x.data(), 1, opt, 0.0));
        benchmark::ClobberMemory();
    }
}

void BM_lstsq_eigen(benchmark::State& state) {
    const int m = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
    const Mat A = m == n ? spd(n, 3) : randomMat(m, n, 3);
    const Eigen::VectorXd b = randomMat(m, 1, 4);
    Eigen::VectorXd x(n);
    for (auto _ : state) {
        // Mirrors the routes of the la side. The decomposition object is built anew in each
        // iteration, so its allocation is timed too, unlike in BM_chol_eigen.
        if (m == n)
            x = A.llt().solve(b);
        else
            x = A.householderQr().solve(b);
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
}

void BM_svd_la(benchmark::State& state) {
    const int m = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
    const Mat A = randomMat(m, n, 5);
    // Thin factor sizes: for 32 x 4, U holds 128 values, w 4 and V 16.
    std::vector<double> U(m * n), w(n), V(n * n);
    for (auto _ : state) {
        benchmark::DoNotOptimize(la::svd(A.data(), m, n, U.data(), w.data(), V.data()));
        benchmark::ClobberMemory();
    }
}

void BM_svd_eigen(benchmark::State& state) {
    const int m = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
    const Mat A = randomMat(m, n, 5);
    Eigen::JacobiSVD<Mat> svd(m, n, Eigen::ComputeThinU | Eigen::ComputeThinV);
    for (auto _ : state) {
        // The options repeat those of the constructor; with the same shape and options Eigen keeps
        // the storage it already has.
        svd.compute(A, Eigen::ComputeThinU | Eigen::ComputeThinV);
        benchmark::DoNotOptimize(svd.singularValues().data());
        benchmark::ClobberMemory();
    }
}

void squareSizes(benchmark::internal::Benchmark* b) {
    for (int n : {4, 16, 70}) b->Arg(n);
}

// Two arguments per case, since these benchmarks read range(0) as rows and range(1) as columns.
// Each shape has at least as many rows as columns.
void shapes(benchmark::internal::Benchmark* b) {
    b->Args({4, 4})->Args({32, 4})->Args({16, 16})->Args({70, 70});
}

// The reporter pairs results by name: twins must differ only in _la against _eigen and be
// registered with the same sizes, otherwise the pair is missing from the ratio table.
BENCHMARK(BM_inv_la)->Apply(squareSizes);
BENCHMARK(BM_inv_eigen)->Apply(squareSizes);
BENCHMARK(BM_chol_la)->Apply(squareSizes);
BENCHMARK(BM_chol_eigen)->Apply(squareSizes);
BENCHMARK(BM_lstsq_la)->Apply(shapes);
BENCHMARK(BM_lstsq_eigen)->Apply(shapes);
BENCHMARK(BM_svd_la)->Apply(shapes);
BENCHMARK(BM_svd_eigen)->Apply(shapes);

// Console output as usual, then the la / Eigen ratio of each pair.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            // Aggregates such as mean or median and failed runs stay out of the table.
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            // CPU time per iteration, in nanoseconds as no benchmark here sets another unit.
            // Repetitions share a name, so the last one wins.
            m_ns[r.benchmark_name()] = r.GetAdjustedCPUTime();
        }
    }
    // The ratios wait until here because both halves of a pair must have been reported. Rows
    // follow the map's string order, so /16 comes before /4.
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-28s %12s %12s %8s\n", "case", "la", "eigen", "ratio");
        for (const auto& [name, ns] : m_ns) {
            const std::size_t pos = name.find("_la/");
            if (pos == std::string::npos) continue;
            // For "BM_inv_la/16" pos is 6; the text before it, "_eigen/" and the rest from index
            // 10 give "BM_inv_eigen/16".
            const std::string eigen = name.substr(0, pos) + "_eigen/" + name.substr(pos + 4);
            const auto it = m_ns.find(eigen);
            // A benchmark filter can leave out the Eigen twin, and a zero time cannot be a
            // divisor.
            if (it == m_ns.end() || it->second <= 0) continue;
            // A ratio below 1 means la is faster: 50 ns against 100 ns prints 0.50.
            std::printf("%-28s %12.1f %12.1f %8.2f\n", name.c_str(), ns, it->second, ns / it->second);
        }
    }

  private:
    std::map<std::string, double> m_ns;
};

}  // namespace

// A hand-written main is needed to pass in the reporter. Initialize removes the flags it knows
// from argv, so whatever remains is rejected with exit code 1.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
