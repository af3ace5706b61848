// SPDX-License-Identifier: GPL-3.0-or-later
// The spectrum and measurement engines against the analysis library's own work alone, timed
// alternately in every iteration of the same run.
//   BM_Spectrum: SpectrumBuilder::build of both channels (amplitude only, as the view shows it)
//     against, per channel, a fresh copy + ScaledWindow + AutoPowerSpectrum + SpectrumUnitConversion
//     to dBm. ratio = build / baseline (the same two channels). extra_peak_MiB is what the first
//     build adds at its peak over the samples; memory_ratio relates samples + that to samples + one
//     N/2 result per channel + the peak of one of the library's transforms measured alone.
//   BM_MeasurePass: one pass of 8 rows per channel (mean, rms, peak-to-peak, frequency, band power,
//     THD, SINAD, SFDR) against the distinct work it needs per channel: one flat-top amplitude
//     spectrum, one Hanning power spectrum with the tone and harmonic analysis, and the statistics
//     (Mean, RMS, MaxMin1D).
#include "analysis.h"
#include "measure.h"
#include "spectrum.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace tarq::shell;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

void Memory(double *rss, double *hwm) {
    *rss = *hwm = 0;
    if (FILE *f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            double kb;
            if (std::sscanf(line, "VmRSS: %lf", &kb) == 1)
                *rss = kb * 1024;
            else if (std::sscanf(line, "VmHWM: %lf", &kb) == 1)
                *hwm = kb * 1024;
        }
        std::fclose(f);
    }
}

// Resets the peak resident size to the current one, so that a later peak is the operation's own.
void ResetPeak() {
    if (FILE *f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

// What one transform of the library adds at its peak (its work buffer and FFTW's own), with input
// and output already in memory: "the transform's work buffer" of the memory targets.
double TransformPeakBytes(const std::vector<double> &x) {
    const int64_t n = static_cast<int64_t>(x.size());
    std::vector<double> in = x, out(static_cast<size_t>(n / 2), 1.0);
    double df = 0.0, rss0, hwm0, rss1, hwm1;
    TarqAnalysisReleaseMemory();
    Memory(&rss0, &hwm0);
    ResetPeak();
    AutoPowerSpectrum(in.data(), n, 2e-9, out.data(), &df);
    Memory(&rss1, &hwm1);
    TarqAnalysisReleaseMemory();
    return std::max(hwm1, rss1) - rss0;
}

std::vector<double> Signal(int64_t n, double cycles, double phase) {
    std::vector<double> x(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i)
        x[static_cast<size_t>(i)] = 0.3 * std::sin(2 * M_PI * cycles * static_cast<double>(i) / n + phase) +
                                    3e-3 * std::sin(2 * M_PI * 2 * cycles * static_cast<double>(i) / n) +
                                    1e-4 * ((i * 7919) % 1000 - 500) / 500.0;
    return x;
}

void BM_Spectrum(benchmark::State &state) {
    const int64_t n = state.range(0), m = n / 2;
    TarqAnalysisConfigure(0, 0.0);
    const std::vector<double> x1 = Signal(n, n / 97.3, 0.0), x2 = Signal(n, n / 51.1, 1.0);
    std::vector<double> work(static_cast<size_t>(n)), out(static_cast<size_t>(m));
    SpectrumBuilder builder;
    SpectrumSettings settings;
    settings.window = TARQ_WINDOW_BLACKMAN;
    const double transform = TransformPeakBytes(x1);
    // The first build allocates its buffers: that is the memory it adds over the samples.
    TarqAnalysisReleaseMemory();
    double rss0, hwm0, rss1, hwm1;
    Memory(&rss0, &hwm0);
    ResetPeak();
    builder.build(x1, x2, settings);
    Memory(&rss1, &hwm1);
    const double extra = std::max(hwm1, rss1) - rss0, input = 2.0 * n * sizeof(double);
    state.counters["extra_peak_MiB"] = extra / 1048576.0;
    // The target: input + one N/2 result per channel + the transform's work.
    state.counters["transform_peak_MiB"] = transform / 1048576.0;
    state.counters["memory_ratio"] = (input + extra) / (input + 2.0 * m * sizeof(double) + transform);
    // The baseline's own buffers in place (not timed).
    WindowConstants wc{};
    double df = 0.0;
    std::memcpy(work.data(), x1.data(), n * sizeof(double));
    AutoPowerSpectrum(work.data(), n, 2e-9, out.data(), &df);

    double tBuild = 0, tBase = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        builder.build(x1, x2, settings);
        const auto t1 = Clock::now();
        for (const auto *x : {&x1, &x2}) {
            std::memcpy(work.data(), x->data(), n * sizeof(double));
            ScaledWindow(work.data(), n, TARQ_WINDOW_BLACKMAN, &wc);
            AutoPowerSpectrum(work.data(), n, 2e-9, out.data(), &df);
            SpectrumUnitConversion(out.data(), m, TARQ_SPECTRUM_POWER, TARQ_SCALING_DBM, TARQ_UNIT_VRMS, df,
                                   wc, out.data(), nullptr);
        }
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(out.data());
        tBuild += Seconds(t0, t1);
        tBase += Seconds(t1, t2);
        state.SetIterationTime(Seconds(t0, t1));
    }
    const double it = static_cast<double>(state.iterations());
    state.counters["build_ms"] = 1e3 * tBuild / it;
    state.counters["library_ms"] = 1e3 * tBase / it;
    state.counters["ratio"] = tBuild / tBase;
}

void BM_MeasurePass(benchmark::State &state) {
    const int64_t n = state.range(0), m = n / 2;
    TarqAnalysisConfigure(0, 0.0);
    const std::vector<double> x1 = Signal(n, std::floor(n / 97.3), 0.0),
                              x2 = Signal(n, std::floor(n / 51.1), 1.0);
    const double df = 1.0 / (n * 2e-9);
    const std::vector<MeasureRow> rows = {{MeasureParameter::Mean},
                                          {MeasureParameter::Rms},
                                          {MeasureParameter::PeakToPeak},
                                          {MeasureParameter::Frequency},
                                          {MeasureParameter::BandPower, 100 * df + 1e6, 1e6},
                                          {MeasureParameter::Thd},
                                          {MeasureParameter::Sinad},
                                          {MeasureParameter::Sfdr}};
    const std::array<std::vector<MeasureRow>, 2> tables = {rows, rows};
    const std::array<MeasureChannel, 2> channels = {MeasureChannel{true, x1}, MeasureChannel{true, x2}};
    MeasureEngine engine;
    MeasureSettings settings;
    const double transform = TransformPeakBytes(x1);
    TarqAnalysisReleaseMemory();
    double rss0, hwm0, rss1, hwm1;
    Memory(&rss0, &hwm0);
    ResetPeak();
    engine.measure(channels, tables, settings);
    Memory(&rss1, &hwm1);
    const double extra = std::max(hwm1, rss1) - rss0;
    state.counters["extra_peak_MiB"] = extra / 1048576.0;
    // The target: the channel buffers + 2.1 N doubles, meant as a windowed copy (N) and the transform's
    // work (N + 2 for the buffer alone; FFTW's own scratch comes on top of it for some lengths).
    state.counters["transform_peak_MiB"] = transform / 1048576.0;
    state.counters["memory_ratio"] = extra / (2.1 * n * sizeof(double));
    state.counters["memory_ratio_measured_transform"] = extra / (1.1 * n * sizeof(double) + transform);

    std::vector<double> work(static_cast<size_t>(n)), spectrum(static_cast<size_t>(m));
    double tPass = 0, tBase = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const MeasurePass pass = engine.measure(channels, tables, settings);
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(pass.rows[0].data());
        for (const auto *x : {&x1, &x2}) {
            WindowConstants wc{};
            double d = 0.0, f = 0.0, p = 0.0, t = 0.0, tn = 0.0, v = 0.0, mx = 0.0, mn = 0.0;
            int64_t imx = 0, imn = 0;
            double amplitudes[5], frequencies[5];
            std::memcpy(work.data(), x->data(), n * sizeof(double));
            ScaledWindow(work.data(), n, TARQ_WINDOW_FLAT_TOP, &wc);
            AmpPhaseSpectrum(work.data(), n, 0, 2e-9, spectrum.data(), work.data(), &d);
            std::memcpy(work.data(), x->data(), n * sizeof(double));
            ScaledWindowEx(work.data(), n, TARQ_WINDOW_HANNING, 0.0, &wc);
            AutoPowerSpectrum(work.data(), n, 2e-9, spectrum.data(), &d);
            PowerFrequencyEstimate(spectrum.data(), m, -1.0, wc, d, 10, &f, &p);
            HarmonicAnalyzer(spectrum.data(), m, n, 5, TARQ_WINDOW_HANNING, 5e8, f, amplitudes, frequencies,
                             &t, &tn);
            Mean(x->data(), n, &v);
            RMS(x->data(), n, &v);
            MaxMin1D(x->data(), n, &mx, &imx, &mn, &imn);
            benchmark::DoNotOptimize(v);
        }
        const auto t2 = Clock::now();
        tPass += Seconds(t0, t1);
        tBase += Seconds(t1, t2);
        state.SetIterationTime(Seconds(t0, t1));
    }
    const double it = static_cast<double>(state.iterations());
    state.counters["pass_ms"] = 1e3 * tPass / it;
    state.counters["library_ms"] = 1e3 * tBase / it;
    state.counters["ratio"] = tPass / tBase;
}

} // namespace

BENCHMARK(BM_Spectrum)->UseManualTime()->Unit(benchmark::kMillisecond)->Arg(1 << 20);
BENCHMARK(BM_Spectrum)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(1 << 24);
BENCHMARK(BM_Spectrum)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2)->Arg(33553408);
BENCHMARK(BM_MeasurePass)->UseManualTime()->Unit(benchmark::kMillisecond)->Arg(1 << 20);
BENCHMARK(BM_MeasurePass)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2)->Arg(33553408);

BENCHMARK_MAIN();
