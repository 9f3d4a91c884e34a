#include <benchmark/benchmark.h>

#include <cmath>

// Placeholder until the toolkit lands: measures a 4x4 product written out by hand.
static void BM_Product4x4(benchmark::State& state) {
    double a[16], b[16], c[16];
    for (int i = 0; i < 16; ++i) a[i] = b[i] = std::sin(i);
    for (auto _ : state) {
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                double s = 0;
                for (int k = 0; k < 4; ++k) s += a[i * 4 + k] * b[k * 4 + j];
                c[i * 4 + j] = s;
            }
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(BM_Product4x4);
