// SPDX-License-Identifier: GPL-3.0-or-later
// tarq's Module.acquire() against what it cannot avoid, in one process and one run: one packet of 16M
// samples of both channels in volts. The baseline is the same driver sequence in C++ - software
// trigger, wait, nextarq_readData of both channels - into two arrays allocated and touched once; the
// module's call also hands numpy two fresh arrays each time (their pages first touched by the driver)
// and builds its record. Counters: ratio_vs_cpp, the time of a call in a loop (the module reuses the
// arrays a script has dropped) against the baseline of the same run; fresh_peak_over_arrays, how much
// the process's peak resident memory grows during a call that must allocate its arrays, over the size
// of those two arrays (1.0: nothing beside them), and fresh_seconds, that call's time (the pages of new
// arrays are mapped as the driver writes them); for the baseline, peak_added_over_arrays, what its
// nextarq_readData adds beside its arrays.
#include "nexhost.h"
#include "nexhost_bench.h"
#include "nextarq.h"
#include "process_memory.h"

#include <benchmark/benchmark.h>
#include <pybind11/embed.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

constexpr uint32_t kSamples = 16u << 20;
double baselineSeconds = 0.0; // of the C++ sequence, from the same run

struct Bench {
    Bench() {
        const char *dir = std::getenv("TARQ_BENCH_SCRATCH");
        const std::string scratch = dir && *dir ? dir : "/tmp/tarq-bench-scratch";
        if (std::system(("mkdir -p '" + scratch + "/state'").c_str()) != 0) std::exit(1);
        auto spec = tarq::bench::defaultBench();
        spec.stateDirectory = scratch + "/state";
        tarq::bench::configure(spec);
    }
};

// The C++ sequence on its own session (the module's is closed while this runs).
void BM_CppAcquire16M(benchmark::State &state) {
    static Bench bench;
    uint32_t nhvi = 0, vi = 0;
    if (nexhost_init("PXI0::1::INSTR", 1, 1, &nhvi) != 0 || nextarq_init("PXI0::1::INSTR", 1, 1, &vi) != 0 ||
        nextarq_connect(vi, nhvi, 1, 1, 1) != 0 || nextarq_configSpanF(vi, 0) != 0 ||
        nextarq_configTime(vi, 1, kSamples, 0) != 0 || nextarq_configTrigger(vi, 0, 1, 0.0) != 0) {
        state.SkipWithError("bench session failed");
        return;
    }
    std::vector<double> a(kSamples, 1.0), b(kSamples, 1.0);
    double total = 0.0, added = 0.0;
    for (auto _ : state) {
        double rss = 0, hwm = 0, after = 0, peak = 0;
        tarq::benchmem::ResetPeak();
        tarq::benchmem::Memory(&rss, &hwm);
        const auto t0 = std::chrono::steady_clock::now();
        nextarq_stop(vi);
        nextarq_trigger(vi);
        nextarq_event(vi);
        for (uint16_t busy = 1; busy;)
            nextarq_ready_q(vi, &busy);
        if (nextarq_readData(vi, 1, 1, a.data(), b.data(), NEXTARQ_FORMAT_VOLTS) != 0) {
            state.SkipWithError("nextarq_readData failed");
            break;
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        tarq::benchmem::Memory(&after, &peak);
        added = std::max(added, (peak - rss) / (2.0 * kSamples * sizeof(double)));
        benchmark::DoNotOptimize(a.data());
    }
    baselineSeconds = total / static_cast<double>(state.iterations());
    state.counters["peak_added_over_arrays"] = added;
    nextarq_close(vi);
    nexhost_close(nhvi);
}

void BM_PythonAcquire16M(benchmark::State &state) {
    static Bench bench;
    py::gil_scoped_acquire gil;
    py::module_::import("sys").attr("path").attr("insert")(0, TARQ_PYTHON_DIR);
    py::module_ tarq = py::module_::import("tarq");
    py::object m = tarq.attr("open")("PXI0::1::INSTR", 1);
    m.attr("configure")(py::arg("band") = 0, py::arg("packets") = 1, py::arg("samples") = kSamples,
                        py::arg("presamples") = 0, py::arg("trigger") = "software",
                        py::arg("slope") = "rising", py::arg("level_dbm") = 0);
    const double arrays = 2.0 * kSamples * sizeof(double);
    // The first call allocates its arrays: its peak and time.
    double rss = 0, hwm = 0, after = 0, peak = 0;
    tarq::benchmem::ResetPeak();
    tarq::benchmem::Memory(&rss, &hwm);
    auto t0 = std::chrono::steady_clock::now();
    py::object record = m.attr("acquire")();
    const double fresh = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    tarq::benchmem::Memory(&after, &peak);
    state.counters["fresh_peak_over_arrays"] = (peak - rss) / arrays;
    state.counters["fresh_seconds"] = fresh;
    double total = 0.0;
    for (auto _ : state) {
        t0 = std::chrono::steady_clock::now();
        record = m.attr("acquire")(); // the previous pair is dropped as a loop drops it
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    record = py::none();
    m.attr("close")();
    if (baselineSeconds > 0) state.counters["ratio_vs_cpp"] = total / state.iterations() / baselineSeconds;
}

} // namespace

BENCHMARK(BM_CppAcquire16M)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_PythonAcquire16M)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

int main(int argc, char **argv) {
    py::scoped_interpreter python;
    py::gil_scoped_release free; // the module's calls take the GIL as a Python thread would
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
