// SPDX-License-Identifier: GPL-3.0-or-later
// The spectrum and measurement engines against the analysis library's own work alone, timed
// alternately in every iteration of the same run.
//   BM_Spectrum: SpectrumBuilder::build of both channels (amplitude only, as the view shows it)
//     against, per channel, a fresh copy + ScaledWindow + AutoPowerSpectrum + SpectrumUnitConversion
//     to dBm. ratio = build / baseline (the same two channels). extra_peak_MiB is what the first
//     build adds at its peak over the samples; memory_ratio relates samples + that to samples + one
//     N/2 result per channel + the peak of one of the library's transforms measured alone.
//   BM_MeasurePass: one pass of every row of the ring on both channels against one bare real-to-complex
//     transform per channel with the same plan (target: ratio at most 1.5).
//   BM_BuildSpectrumView (with the panels): the spectrum view's BuildSpectrum of both channels on a built
//     panel (the build above, then the N/2 bins of each channel handed to the graph) against, per
//     channel, BM_Spectrum's library work plus PlotWaveform of the same bins by hand (target: ratio at
//     most 1.3). memory_ratio: what the first build adds at its peak over the samples, less what the
//     graph keeps of its two plots (plot_MiB, measured by hand), against one N/2 result per channel and
//     one transform's work (target 1.1). Second argument: 0 alone (the tool bar's command), 1 inside a
//     progress display already open (after a read in a run).
#include "../common/process_memory.h"
#include "analysis.h"
#include "measure.h"
#include "spectrum.h"

#include <benchmark/benchmark.h>

#if TARQ_ENGINE_BENCH_PANEL
#include "nexhost.h"
#include "nexhost_bench.h"
#include "panel_session.h"
#include "spectrum_view.h"
#include "tarq.h"
#include "tarq_ui.h"

#include <QApplication>

#include <filesystem>
#endif

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using tarq::benchmem::Memory;
using tarq::benchmem::ResetPeak;

using Clock = std::chrono::steady_clock;
using namespace tarq::shell;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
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
    const int64_t n = state.range(0);
    TarqAnalysisConfigure(0, 0.0);
    const std::vector<double> x1 = Signal(n, std::floor(n / 97.3), 0.0),
                              x2 = Signal(n, std::floor(n / 51.1), 1.0);
    const double df = 1.0 / (n * 2e-9);
    // Every row of the ring on both channels.
    std::vector<MeasureRow> rows;
    for (int p = 1; p < kMeasureParameterCount; ++p) {
        const auto parameter = static_cast<MeasureParameter>(p);
        MeasureRow row{parameter};
        if (parameter == MeasureParameter::Power) row.argument1 = 50.0;
        if (parameter == MeasureParameter::Ratio) row.argument1 = 1.0;
        if (parameter == MeasureParameter::BandPower || parameter == MeasureParameter::BandDensity)
            row = {parameter, 100 * df + 1e6, 1e6};
        rows.push_back(row);
    }
    const std::array<std::vector<MeasureRow>, 2> tables = {rows, rows};
    const std::array<MeasureChannel, 2> channels = {MeasureChannel{true, x1}, MeasureChannel{true, x2}};
    MeasureEngine engine;
    MeasureSettings settings;
    TarqAnalysisReleaseMemory();
    double rss0, hwm0, rss1, hwm1;
    Memory(&rss0, &hwm0);
    ResetPeak();
    engine.measure(channels, tables, settings);
    Memory(&rss1, &hwm1);
    const double extra = std::max(hwm1, rss1) - rss0;
    state.counters["extra_peak_MiB"] = extra / 1048576.0;
    // Against what the pass must keep: each channel's transform (N/2 + 1 complex values) and one power
    // spectrum (N/2 + 1 values).
    state.counters["memory_ratio"] = extra / ((2.0 * (n + 2) + (n / 2 + 1)) * sizeof(double));

    // The baseline: one bare transform per channel, with the same plan (aligned arrays, as the pass's).
    ComplexBins bins(static_cast<size_t>(n / 2 + 1));
    double tPass = 0, tBase = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const MeasurePass pass = engine.measure(channels, tables, settings);
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(pass.rows[0].data());
        for (const auto *x : {&x1, &x2}) {
            ComplexSpectrum(x->data(), n, reinterpret_cast<double *>(bins.data()));
            benchmark::DoNotOptimize(bins.data());
        }
        const auto t2 = Clock::now();
        tPass += Seconds(t0, t1);
        tBase += Seconds(t1, t2);
        state.SetIterationTime(Seconds(t0, t1));
    }
    const double it = static_cast<double>(state.iterations());
    state.counters["pass_ms"] = 1e3 * tPass / it;
    state.counters["transforms_ms"] = 1e3 * tBase / it;
    // Target: at most 1.5 (the pass's own transforms, the statistics and the tone analysis together).
    state.counters["ratio"] = tPass / tBase;
}

#if TARQ_ENGINE_BENCH_PANEL
// A built panel on the default bench, its spectrum view shown, in a scratch directory of its own.
struct SpectrumPanel {
    uint32_t nhvi = 0;
    PanelSession *r = nullptr;
    std::filesystem::path previous;
    SpectrumPanel() {
        const auto dir = std::filesystem::temp_directory_path() / "tarq-bench-spectrum-view";
        std::filesystem::create_directories(dir);
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        std::filesystem::remove(dir / "tarq.cfg");
        tarq::bench::BenchDescription spec = tarq::bench::defaultBench();
        spec.stateDirectory = (dir / "state").string();
        tarq::bench::configure(spec);
        nexhost_init("PXI0::1::INSTR", 0, 0, &nhvi);
        void *handle = nullptr;
        tarq_init(nhvi, 1, 0, 0, &handle);
        r = static_cast<PanelSession *>(handle);
        if (!r || !LoadPanels(r)) return;
        r->panelsLoaded = 1;
        ShowPanelBase(r->views[1].base);
    }
    ~SpectrumPanel() {
        if (r) EndDisplay(r);
        if (nhvi) nexhost_close(nhvi);
        std::filesystem::current_path(previous);
    }
    void hold(int k, const std::vector<double> &x) {
        r->config.channel[k].enabled = 1;
        r->channelData[k].samples = x;
        r->channelData[k].dataValid = 1;
    }
};

void BM_BuildSpectrumView(benchmark::State &state) {
    const int64_t n = state.range(0), m = n / 2;
    TarqAnalysisConfigure(0, 0.0);
    SpectrumPanel p;
    if (!p.r || !p.r->views[1].base) {
        state.SkipWithError("no panel");
        return;
    }
    p.hold(0, Signal(n, n / 97.3, 0.0));
    p.hold(1, Signal(n, n / 51.1, 1.0));
    const std::vector<double> &x1 = p.r->channelData[0].samples, &x2 = p.r->channelData[1].samples;
    const int window = p.r->config.fftWindow; // Blackman, as every configuration leaves it
    // The baseline's plots go to the oscillogram's graph, as wide as the spectrum's.
    const int panel = p.r->views[0].base->panel, graph = p.r->views[0].graph;
    ShowPanelBase(p.r->views[0].base);
    std::vector<double> work(static_cast<size_t>(n)),
        out[2] = {std::vector<double>(static_cast<size_t>(m)), std::vector<double>(static_cast<size_t>(m))};
    const double transform = TransformPeakBytes(x1);
    // What the graph keeps of two plots of N/2 values (values and their min/max summary).
    double rss0, hwm0, rss1, hwm1;
    Memory(&rss0, &hwm0);
    int byHand[2] = {PlotWaveform(panel, graph, out[0].data(), m, VAL_DOUBLE, 1.0, 0.0, 0.0, 1.0,
                                  VAL_THIN_LINE, VAL_NO_POINT, VAL_SOLID, 1, VAL_YELLOW),
                     PlotWaveform(panel, graph, out[1].data(), m, VAL_DOUBLE, 1.0, 0.0, 0.0, 1.0,
                                  VAL_THIN_LINE, VAL_NO_POINT, VAL_SOLID, 1, VAL_GREEN)};
    Memory(&rss1, &hwm1);
    const double plots = rss1 - rss0;
    // The first build allocates the builder's block and the plots: the memory it adds over the samples.
    TarqAnalysisReleaseMemory();
    Memory(&rss0, &hwm0);
    ResetPeak();
    BuildSpectrum(p.r);
    Memory(&rss1, &hwm1);
    const double extra = std::max(hwm1, rss1) - rss0, input = 2.0 * n * sizeof(double);
    state.counters["extra_peak_MiB"] = extra / 1048576.0;
    state.counters["plot_MiB"] = plots / 1048576.0;
    state.counters["memory_ratio"] = (input + extra - plots) / (input + 2.0 * m * sizeof(double) + transform);
    if (!SpectrumOf(p.r).builder.channel(0).transformed || p.r->views[1].plots[1][0] <= 0) {
        state.SkipWithError("the spectrum was not built");
        return;
    }

    // Second argument 1: inside a progress display already open, as after a read in a run (the build's
    // own display is then nested and starts no worker); 0: alone, as the tool bar's command.
    const bool nested = state.range(1) != 0;
    if (nested) ProgressBegin(p.r, 1, 0);
    double tView = 0, tBase = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        BuildSpectrum(p.r);
        const auto t1 = Clock::now();
        for (int k = 0; k < 2; ++k) {
            const std::vector<double> &x = k == 0 ? x1 : x2;
            WindowConstants wc{};
            double df = 0.0;
            std::memcpy(work.data(), x.data(), n * sizeof(double));
            ScaledWindow(work.data(), n, window, &wc);
            AutoPowerSpectrum(work.data(), n, 2e-9, out[k].data(), &df);
            SpectrumUnitConversion(out[k].data(), m, TARQ_SPECTRUM_POWER, TARQ_SCALING_DBM, TARQ_UNIT_VRMS,
                                   df, wc, out[k].data(), nullptr);
            if (byHand[k] > 0) DeleteGraphPlot(panel, graph, byHand[k], VAL_NO_DRAW);
            byHand[k] =
                PlotWaveform(panel, graph, out[k].data(), m, VAL_DOUBLE, 1.0, 0.0, 0.0, df, VAL_THIN_LINE,
                             VAL_NO_POINT, VAL_SOLID, 1, k == 0 ? VAL_YELLOW : VAL_GREEN);
        }
        RefreshGraph(panel, graph);
        const auto t2 = Clock::now();
        tView += Seconds(t0, t1);
        tBase += Seconds(t1, t2);
        state.SetIterationTime(Seconds(t0, t1));
    }
    if (nested) ProgressEnd(p.r);
    const double it = static_cast<double>(state.iterations());
    state.counters["view_ms"] = 1e3 * tView / it;
    state.counters["library_and_plot_ms"] = 1e3 * tBase / it;
    state.counters["ratio"] = tView / tBase;
}
#endif

} // namespace

BENCHMARK(BM_Spectrum)->UseManualTime()->Unit(benchmark::kMillisecond)->Arg(1 << 20);
BENCHMARK(BM_Spectrum)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(1 << 24);
BENCHMARK(BM_Spectrum)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2)->Arg(33553408);
BENCHMARK(BM_MeasurePass)->UseManualTime()->Unit(benchmark::kMillisecond)->Arg(1 << 20);
BENCHMARK(BM_MeasurePass)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(1 << 24);

#if TARQ_ENGINE_BENCH_PANEL
BENCHMARK(BM_BuildSpectrumView)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Args({1 << 20, 0})
    ->Args({1 << 20, 1});
BENCHMARK(BM_BuildSpectrumView)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Args({1 << 24, 0})
    ->Args({1 << 24, 1});
BENCHMARK(BM_BuildSpectrumView)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->Args({33553408, 1});

int main(int argc, char **argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
#else
BENCHMARK_MAIN();
#endif
