// SPDX-License-Identifier: GPL-3.0-or-later
// Amplitude spectrum of N samples (scaled window + r2c transform + magnitudes [+ phase]) against
// a bare FFTW r2c execute of the same N with the same plan (same flags and threads: FFTW's
// planner hands back the same plan), timed alternately in every iteration.
//   ratio_amp_phase: ScaledWindow + AmpPhaseSpectrum (phase written over the input, unwrapped)
//                    + SpectrumUnitConversion, the instrument's spectrum path
//   ratio_amplitude: ScaledWindow + AmpPhaseSpectrum without a phase array + SpectrumUnitConversion
//   ratio_power:     ScaledWindow + AutoPowerSpectrum (window + transform + magnitudes, no phase)
// Every side is timed alone: the copies of fresh samples into the work arrays are not. The
// library's background planning is off; both sides run the ESTIMATE plan, or with
// TARQ_BENCH_WISDOM=1 the measured plan from the wisdom file.
//
// BM_WorstLength: the bare transform of lengths with large prime factors (the slowest the spectrum
// accepts) against the nearest 7-smooth length, each with the plan the library would use (ESTIMATE,
// or the measured one with TARQ_BENCH_WISDOM=1). ratio = worst / smooth.
#include "../common/process_memory.h"
#include "analysis.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using tarq::benchmem::Memory;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

template <class T> struct FftwVec {
    T *p;
    explicit FftwVec(size_t n) : p(static_cast<T *>(fftw_malloc(n * sizeof(T)))) {}
    ~FftwVec() { fftw_free(p); }
};

// TARQ_BENCH_WISDOM=1: both sides use the measured plans kept as wisdom (made beforehand by
// analysis_plan_warmup); otherwise both run ESTIMATE plans. No background planning either way.
// Settled once, before the first plan of either benchmark.
bool BenchWisdom() {
    const char *w = std::getenv("TARQ_BENCH_WISDOM");
    const bool on = w && std::strcmp(w, "1") == 0;
    TarqAnalysisConfigure(on ? 1 : 0, 0.0);
    fftw_init_threads();
    return on;
}

void BM_Spectrum(benchmark::State &state) {
    const int64_t n = state.range(0);
    const int64_t m = n / 2;
    static const bool wisdom = BenchWisdom();
    const unsigned hw = std::thread::hardware_concurrency();
    const int threads = n >= (int64_t{1} << 20) && hw >= 2 ? 2 : 1;

    FftwVec<double> x(n), work(n), work2(n), work3(n);
    FftwVec<fftw_complex> out(m + 1);
    std::vector<double> amp(m), pw(m);
    for (int64_t i = 0; i < n; ++i)
        x.p[i] =
            0.3 * std::sin(0.001 * i) + 1e-3 * std::cos(0.37 * i) + 1e-4 * ((i * 7919) % 1000 - 500) / 500.0;
    for (int64_t i = 0; i < n; ++i)
        work.p[i] = x.p[i];
    WindowConstants wc{};
    double df = 0;
    // The library plans first (and, in wisdom mode, loads the wisdom into FFTW); the baseline's
    // plan then comes from the same planner state.
    AutoPowerSpectrum(x.p, n, 2e-9, pw.data(), &df);
    fftw_plan_with_nthreads(threads);
    fftw_plan plan = nullptr;
    if (wisdom) plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), x.p, out.p, FFTW_MEASURE | FFTW_WISDOM_ONLY);
    state.counters["measured_plan"] = plan != nullptr;
    if (!plan) plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), x.p, out.p, FFTW_ESTIMATE);
    // Warm up: plans made, pages touched, the library's work buffer in place. The first
    // amplitude spectrum also shows the working memory it adds at its peak (outputs already
    // touched): the retained work buffer plus whatever FFTW itself allocates while executing.
    fftw_execute_dft_r2c(plan, x.p, out.p);
    for (int64_t i = 0; i < m; ++i)
        amp[i] = 0;
    TarqAnalysisReleaseMemory();
    double rss0, hwm0, rss1, hwm1;
    Memory(&rss0, &hwm0);
    ScaledWindow(work.p, n, TARQ_WINDOW_BLACKMAN, &wc);
    AmpPhaseSpectrum(work.p, n, 1, 2e-9, amp.data(), work.p, &df);
    Memory(&rss1, &hwm1);
    state.counters["extra_peak_MiB"] = hwm1 > hwm0 ? (hwm1 - rss0) / 1048576.0 : 0.0;
    state.counters["work_buffer_MiB"] = TarqAnalysisHeldBytes() / 1048576.0;
    AutoPowerSpectrum(x.p, n, 2e-9, pw.data(), &df);

    double tFftw = 0, tAmp = 0, tAmpOnly = 0, tPow = 0, tWindow = 0;
    const size_t bytes = static_cast<size_t>(n) * sizeof(double);
    for (auto _ : state) {
        // Fresh samples for each path, copied before its clock starts.
        std::memcpy(work.p, x.p, bytes);
        std::memcpy(work2.p, x.p, bytes);
        std::memcpy(work3.p, x.p, bytes);
        const auto t0 = Clock::now();
        fftw_execute_dft_r2c(plan, x.p, out.p);
        const auto t1 = Clock::now();
        ScaledWindow(work.p, n, TARQ_WINDOW_BLACKMAN, &wc);
        AmpPhaseSpectrum(work.p, n, 1, 2e-9, amp.data(), work.p, &df);
        SpectrumUnitConversion(amp.data(), m, 1, 0, 0, df, wc, amp.data(), nullptr);
        const auto t2 = Clock::now();
        ScaledWindow(work2.p, n, TARQ_WINDOW_BLACKMAN, &wc);
        const auto t2w = Clock::now();
        AutoPowerSpectrum(work2.p, n, 2e-9, pw.data(), &df);
        const auto t3 = Clock::now();
        ScaledWindow(work3.p, n, TARQ_WINDOW_BLACKMAN, &wc);
        AmpPhaseSpectrum(work3.p, n, 0, 2e-9, amp.data(), nullptr, &df);
        SpectrumUnitConversion(amp.data(), m, 1, 0, 0, df, wc, amp.data(), nullptr);
        const auto t4 = Clock::now();
        benchmark::DoNotOptimize(amp.data());
        benchmark::DoNotOptimize(pw.data());
        tFftw += Seconds(t0, t1);
        tAmp += Seconds(t1, t2);
        tPow += Seconds(t2, t3);
        tWindow += Seconds(t2, t2w);
        tAmpOnly += Seconds(t3, t4);
        state.SetIterationTime(Seconds(t1, t2));
    }
    const double it = static_cast<double>(state.iterations());
    state.counters["fftw_ms"] = 1e3 * tFftw / it;
    state.counters["amp_phase_ms"] = 1e3 * tAmp / it;
    state.counters["amplitude_ms"] = 1e3 * tAmpOnly / it;
    state.counters["power_ms"] = 1e3 * tPow / it;
    state.counters["window_ms"] = 1e3 * tWindow / it; // the power path's window pass alone
    state.counters["ratio_amp_phase"] = tAmp / tFftw;
    state.counters["ratio_amplitude"] = tAmpOnly / tFftw;
    state.counters["ratio_power"] = tPow / tFftw;
    state.counters["threads"] = threads;
    fftw_destroy_plan(plan);
}

// The 7-smooth length (2^a 3^b 5^c 7^d) nearest to n, the shorter one of two equally near.
int64_t NearestSmooth(int64_t n) {
    int64_t best = 1;
    for (int64_t a = 1; a <= 2 * n; a *= 2)
        for (int64_t b = a; b <= 2 * n; b *= 3)
            for (int64_t c = b; c <= 2 * n; c *= 5)
                for (int64_t d = c; d <= 2 * n; d *= 7) {
                    const int64_t da = d > n ? d - n : n - d, db = best > n ? best - n : n - best;
                    if (da < db || (da == db && d < best)) best = d;
                }
    return best;
}

void BM_WorstLength(benchmark::State &state) {
    const int64_t n = state.range(0);
    const int64_t smooth = NearestSmooth(n);
    static const bool wisdom = BenchWisdom();
    struct Side {
        int64_t n;
        FftwVec<double> x;
        FftwVec<fftw_complex> out;
        fftw_plan plan = nullptr;
        double planSeconds = 0;
        bool measured = false;
        explicit Side(int64_t len) : n(len), x(len), out(len / 2 + 1) {}
    } worst(n), near(smooth);
    const unsigned hw = std::thread::hardware_concurrency();
    for (Side *s : {&worst, &near}) {
        for (int64_t i = 0; i < s->n; ++i)
            s->x.p[i] = std::sin(0.001 * i) + 1e-3 * ((i * 7919) % 1000 - 500) / 500.0;
        // The library's own plan first (its planner state, wisdom loaded), then the same one here.
        std::vector<double> pw(static_cast<size_t>(s->n / 2));
        double df = 0;
        AutoPowerSpectrum(s->x.p, s->n, 1.0, pw.data(), &df);
        fftw_plan_with_nthreads(s->n >= (int64_t{1} << 20) && hw >= 2 ? 2 : 1);
        const auto t0 = Clock::now();
        if (wisdom)
            s->plan = fftw_plan_dft_r2c_1d(static_cast<int>(s->n), s->x.p, s->out.p,
                                           FFTW_MEASURE | FFTW_WISDOM_ONLY);
        s->measured = s->plan != nullptr;
        if (!s->plan) s->plan = fftw_plan_dft_r2c_1d(static_cast<int>(s->n), s->x.p, s->out.p, FFTW_ESTIMATE);
        s->planSeconds = Seconds(t0, Clock::now());
        fftw_execute_dft_r2c(s->plan, s->x.p, s->out.p); // pages touched
    }
    double tWorst = 0, tNear = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        fftw_execute_dft_r2c(worst.plan, worst.x.p, worst.out.p);
        const auto t1 = Clock::now();
        fftw_execute_dft_r2c(near.plan, near.x.p, near.out.p);
        const auto t2 = Clock::now();
        tWorst += Seconds(t0, t1);
        tNear += Seconds(t1, t2);
        state.SetIterationTime(Seconds(t0, t1));
    }
    const double it = static_cast<double>(state.iterations());
    state.counters["smooth_n"] = static_cast<double>(smooth);
    state.counters["worst_ms"] = 1e3 * tWorst / it;
    state.counters["smooth_ms"] = 1e3 * tNear / it;
    state.counters["ratio"] = tWorst / tNear;
    state.counters["worst_plan_s"] = worst.planSeconds;
    state.counters["measured_plan"] = worst.measured && near.measured;
    fftw_destroy_plan(worst.plan);
    fftw_destroy_plan(near.plan);
    TarqAnalysisReleaseMemory();
}

} // namespace

BENCHMARK(BM_Spectrum)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Arg(1024)
    ->Arg(104448)
    ->Arg(1 << 20)
    ->Arg(1 << 22);
BENCHMARK(BM_Spectrum)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Arg(1 << 24)
    ->Arg(21473280);
BENCHMARK(BM_Spectrum)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(33554431);

// Lengths with large prime factors: primes (the largest below 2^20 and below 2^25), a large prime
// times a power of two (32,749 and 1,021 are the largest primes below 2^15 and 2^10), and a
// product of two large primes.
BENCHMARK(BM_WorstLength)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Arg(1048573)
    ->Arg(32 * 32749)
    ->Arg(1021 * 1019);
BENCHMARK(BM_WorstLength)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->Arg(33554393)
    ->Arg(1024 * 32749)
    ->Arg(32768 * 1021)
    ->Arg(5791 * 5791);

BENCHMARK_MAIN();
