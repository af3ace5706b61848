// SPDX-License-Identifier: GPL-3.0-or-later
// Statistics over 16M samples against a vectorised read-only sum over the same data (the
// memory-bound limit), and array operations against memcpy of the same bytes; each pair is
// timed alternately in every iteration and reported as a ratio.
#include "analysis.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// 2^24 = 16,777,216 doubles, 128 MiB per array, larger than common CPU caches, so every pass below
// has to stream its data from memory.
constexpr int64_t kN = int64_t{1} << 24;

// Wall time from a to b in seconds, from the steady clock.
double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// GCC vector extension holding four doubles in 32 bytes; arithmetic on it works lane by lane.
typedef double v4 __attribute__((vector_size(32)));

// The baseline: 16 lanes of independent sums, as fast as memory delivers.
__attribute__((target_clones("arch=x86-64-v3", "default"))) double VectorSum(const double *x, int64_t n) {
    // Four accumulators of four lanes each make 16 independent addition chains, so no add waits on
    // the one before it. target_clones builds an x86-64-v3 body and a default one, and the CPU
    // picks between them when the program loads.
    v4 a = {0, 0, 0, 0}, b = a, c = a, d = a;
    int64_t i = 0;
    // Only whole blocks of 16 go through the vector loop. With n = 20, one block covers 0..15 and
    // the scalar tail adds 16..19; with kN there is no tail.
    for (; i + 16 <= n; i += 16) {
        v4 p, q, r, s;
        // memcpy into the vector gives a load that does not need x + i to be 32-byte aligned.
        std::memcpy(&p, x + i, 32);
        std::memcpy(&q, x + i + 4, 32);
        std::memcpy(&r, x + i + 8, 32);
        std::memcpy(&s, x + i + 12, 32);
        a += p;
        b += q;
        c += r;
        d += s;
    }
    // The lanes are added pairwise, not in index order, so the sum can differ in its last bits
    // from a plain loop; the baseline only needs to read every element.
    v4 t = (a + b) + (c + d);
    double sum = t[0] + t[1] + t[2] + t[3];
    for (; i < n; ++i)
        sum += x[i];
    return sum;
}

// Filled once on the first call and shared by every benchmark, so neither the allocation nor the
// fill lands in any timing.
const std::vector<double> &Data() {
    static const std::vector<double> x = [] {
        std::vector<double> v(kN);
        for (int64_t i = 0; i < kN; ++i)
            v[i] = 0.5 + std::sin(0.0007 * i) + 1e-3 * ((i * 7919) % 1000);
        return v;
    }();
    return x;
}

// Runs op and the baseline once untimed, then times both in turn over the same data in every
// iteration. Only op's time is reported as the iteration time; the ratio is total op time over
// total baseline time.
template <class Op> void AgainstSum(benchmark::State &state, Op op) {
    const std::vector<double> &x = Data();
    double tBase = 0, tOp = 0;
    op(x.data(), kN);
    benchmark::DoNotOptimize(VectorSum(x.data(), kN));
    for (auto _ : state) {
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(VectorSum(x.data(), kN));
        auto t1 = Clock::now();
        op(x.data(), kN);
        auto t2 = Clock::now();
        tBase += Seconds(t0, t1);
        tOp += Seconds(t1, t2);
        state.SetIterationTime(Seconds(t1, t2));
    }
    state.counters["ratio_to_sum"] = tOp / tBase;
    // Bytes the baseline read per second: 2^24 × 8 = 134,217,728 bytes per iteration.
    state.counters["sum_GBps"] = static_cast<double>(kN) * 8 * state.iterations() / tBase / 1e9;
}

// Same scheme as AgainstSum, except the baseline copies the 128 MiB that op writes into its own
// output.
template <class Op> void AgainstMemcpy(benchmark::State &state, Op op) {
    const std::vector<double> &x = Data();
    std::vector<double> out(kN), copy(kN);
    double tBase = 0, tOp = 0;
    // These untimed first calls write out and copy, so page faults on first touch stay out of the
    // figures.
    op(x.data(), out.data());
    std::memcpy(copy.data(), x.data(), kN * sizeof(double));
    for (auto _ : state) {
        auto t0 = Clock::now();
        std::memcpy(copy.data(), x.data(), kN * sizeof(double));
        auto t1 = Clock::now();
        op(x.data(), out.data());
        auto t2 = Clock::now();
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(copy.data());
        tBase += Seconds(t0, t1);
        tOp += Seconds(t1, t2);
        state.SetIterationTime(Seconds(t1, t2));
    }
    state.counters["ratio_to_memcpy"] = tOp / tBase;
}

void BM_Sum1D(benchmark::State &s) {
    // Each lambda makes one library call and hands a result to DoNotOptimize, so the call cannot
    // be removed as unused.
    AgainstSum(s, [](const double *x, int64_t n) {
        double v;
        Sum1D(x, n, &v);
        benchmark::DoNotOptimize(v);
    });
}
void BM_Mean(benchmark::State &s) {
    AgainstSum(s, [](const double *x, int64_t n) {
        double v;
        Mean(x, n, &v);
        benchmark::DoNotOptimize(v);
    });
}
void BM_RMS(benchmark::State &s) {
    AgainstSum(s, [](const double *x, int64_t n) {
        double v;
        RMS(x, n, &v);
        benchmark::DoNotOptimize(v);
    });
}
void BM_StdDev(benchmark::State &s) {
    AgainstSum(s, [](const double *x, int64_t n) {
        double m, v;
        StdDev(x, n, &m, &v);
        benchmark::DoNotOptimize(v);
    });
}
void BM_MaxMin1D(benchmark::State &s) {
    AgainstSum(s, [](const double *x, int64_t n) {
        double mx, mn;
        int64_t imx, imn;
        MaxMin1D(x, n, &mx, &imx, &mn, &imn);
        benchmark::DoNotOptimize(imx);
    });
}
void BM_ACDCEstimator(benchmark::State &s) {
    AgainstSum(s, [](const double *x, int64_t n) {
        double ac, dc;
        ACDCEstimator(x, n, &ac, &dc);
        benchmark::DoNotOptimize(ac);
    });
}

void BM_Reverse(benchmark::State &s) {
    // op receives only the two pointers, so the length is taken from kN directly.
    AgainstMemcpy(s, [](const double *x, double *o) { Reverse(x, kN, o); });
}
void BM_Abs1D(benchmark::State &s) {
    AgainstMemcpy(s, [](const double *x, double *o) { Abs1D(x, kN, o); });
}
void BM_LinEv1D(benchmark::State &s) {
    AgainstMemcpy(s, [](const double *x, double *o) { LinEv1D(x, kN, 1.0, -0.5, o); });
}
void BM_Mul1D(benchmark::State &s) {
    // x is passed as both operands.
    AgainstMemcpy(s, [](const double *x, double *o) { Mul1D(x, x, kN, o); });
}

} // namespace

BENCHMARK(BM_Sum1D)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mean)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RMS)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdDev)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaxMin1D)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ACDCEstimator)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reverse)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Abs1D)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinEv1D)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mul1D)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
