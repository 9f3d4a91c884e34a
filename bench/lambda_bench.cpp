// The LAMBDA resolver against RTKLIB's lambda() on the same inputs: ambiguity blocks of a simulated
// dual-frequency float filter (n = 6, 12, 20, 30) with floats drawn around integers from their own
// covariance. Method 1 with two candidates against lambda(); the estimator's pair (method 6, then
// method 5 on the kept decomposition). Heap allocations per call after warm-up are counted by
// replacing the global allocation functions of this executable.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "allocation_counter.h"
#include "lambda_cases.h"
#include "numeric/factorization.h"
#include "ppprtk/lambda.h"
#include "rtklib_reference.h"

namespace {

struct Input {
    int n;
    std::vector<double> Q, a, frac;
};

// Ambiguity block of nsat satellites after a few epochs; floats = integers + L e, Q = L L'.
Input makeInput(int n) {
    std::mt19937_64 rng(static_cast<unsigned>(1000 + n));
    Input in{n, lambda_test::filterBlock(n / 2, 6, rng), {}, {}};
    std::vector<double> C(static_cast<std::size_t>(n) * n);
    la::chol(in.Q.data(), n, C.data(), false);
    std::normal_distribution<double> g(0.0, 1.0);
    std::uniform_int_distribution<int> z(-1000000, 1000000);
    std::vector<double> e(n);
    for (auto& v : e) v = g(rng);
    for (int i = 0; i < n; ++i) {
        double s = 0;
        for (int j = 0; j <= i; ++j) s += C[i * n + j] * e[j];
        in.a.push_back(z(rng) + s);
        in.frac.push_back(in.a.back() - std::trunc(in.a.back()));
    }
    return in;
}

void BM_LambdaMethod1(benchmark::State& state) {
    const Input in = makeInput(static_cast<int>(state.range(0)));
    const ndarray<double> a = lambda_test::column(in.a);
    const ndarray<double> Q = lambda_test::square(in.Q, in.n);
    pnt::v2::Lambda l;
    l.m_options.method = 1;
    l.defaultConfigure();
    l.checkOptions();
    l.process(a, Q);  // warm-up: the arrays take their size
    const long before = g_allocations.load();
    long calls = 0;
    for (auto _ : state) {
        l.process(a, Q);
        benchmark::DoNotOptimize(l.m_results.candidates.m_array);
        ++calls;
    }
    state.counters["allocs_per_call"] = static_cast<double>(g_allocations.load() - before) / calls;
}

void BM_RtklibLambda(benchmark::State& state) {
    const Input in = makeInput(static_cast<int>(state.range(0)));
    std::vector<double> F(2 * static_cast<std::size_t>(in.n));
    double s[2];
    for (auto _ : state) {
        // the same work as the resolver's call: the integer shift and its return
        std::vector<double> frac(in.n);
        for (int i = 0; i < in.n; ++i) frac[i] = in.a[i] - std::trunc(in.a[i]);
        rtk_lambda(in.n, 2, frac.data(), in.Q.data(), F.data(), s);
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < in.n; ++i) F[j * in.n + i] += std::trunc(in.a[i]);
        benchmark::DoNotOptimize(F.data());
    }
}

// The estimator's pair: method 6, then method 5 on the kept decomposition.
void BM_LambdaEstimatorPair(benchmark::State& state) {
    const Input in = makeInput(static_cast<int>(state.range(0)));
    const ndarray<double> a = lambda_test::column(in.a);
    const ndarray<double> Q = lambda_test::square(in.Q, in.n);
    pnt::v2::Lambda l;
    auto pair = [&] {
        l.m_options.method = 6;
        l.defaultConfigure();
        l.checkOptions();
        l.process(a, Q);
        l.m_options.method = 5;
        l.defaultConfigure();
        l.parse("REUSE", 1);
        l.checkOptions();
        l.process(a, Q);
    };
    pair();
    const long before = g_allocations.load();
    long calls = 0;
    for (auto _ : state) {
        pair();
        benchmark::DoNotOptimize(l.m_results.candidates.m_array);
        ++calls;
    }
    state.counters["allocs_per_pair"] = static_cast<double>(g_allocations.load() - before) / calls;
    state.counters["nfixed"] = l.m_results.nfixed;
}

}  // namespace

BENCHMARK(BM_LambdaMethod1)->Arg(6)->Arg(12)->Arg(20)->Arg(30);
BENCHMARK(BM_RtklibLambda)->Arg(6)->Arg(12)->Arg(20)->Arg(30);
BENCHMARK(BM_LambdaEstimatorPair)->Arg(6)->Arg(12)->Arg(20)->Arg(30);

BENCHMARK_MAIN();
