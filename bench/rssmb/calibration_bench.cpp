// SPDX-License-Identifier: GPL-3.0-or-later
// The wall time of one channel's calibration (the shared procedure, through the driver and the
// generator driver against the bench's simulated generator) against its floor measured in the same
// run: ten times the generator's settling wait plus one acquisition pass at the same record length.
// Target: the calibration takes at most 1.25 times that floor.
#include "calibration_run.h"
#include "nexhost.h"
#include "nexhost_bench.h"
#include "nextarq.h"
#include "rssmb.h"
#include "visa.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace tarq;

// Record length of every acquisition, both inside the calibration and in the floor passes.
constexpr uint32_t kSamples = 8192;

// Gives runCalibration its generator and acquisition steps, going through the generator driver and
// the module driver.
class BenchHost : public shell::CalibrationHost {
  public:
    BenchHost(uint32_t vi, uint32_t gen) : vi_(vi), gen_(gen) {}
    // Sets frequency, then level, then output state, and stops at the first negative status, which
    // it returns. Once all three succeed, it waits the settling time and returns 0, even if a
    // status was positive.
    int32_t setGenerator(double hz, double dbm, bool on) override {
        int32_t s = rssmb_confRFFreq(gen_, hz, 0.0, 0, 0.0);
        if (s >= 0) s = rssmb_confRFLevel(gen_, dbm, 0.0, 0.0, 0, 0.0, 0, 1);
        if (s >= 0) s = rssmb_SetOutputState(gen_, on ? 1 : 0);
        if (s < 0) return s;
        std::this_thread::sleep_for(std::chrono::duration<double>(shell::kGeneratorSettleSeconds));
        return 0;
    }
    // No settling wait here; that wait belongs to setGenerator.
    int32_t acquire(int channel, std::vector<double> &volts) override {
        return shell::acquireWithDriver(vi_, channel, volts, nullptr, nullptr);
    }

  private:
    uint32_t vi_, gen_;
};

void BM_CalibrationAgainstSettleAndPasses(benchmark::State &state) {
    bench::BenchDescription b = bench::defaultBench();
    bench::ModuleDescription &m = b.carriers[0].modules[0];
    // The simulated module gets a gain error of 0.06 and an offset of 0.014 on index 0, so
    // calibration has something to measure.
    m.gainError[0] = 0.06;
    m.offsetVolts[0] = 0.014;
    m.unityFlash = true;
    b.stateDirectory = (std::filesystem::temp_directory_path() / "tarq-calibration-bench").string();
    bench::GeneratorDescription g;
    g.name = "GEN";
    b.generators.push_back(g);
    bench::configure(b);
    // Connects the generator's RF output to the module input named by the second string, so
    // calibration acquisitions see the generator's signal.
    bench::plug("GEN/RF", "PXI0::1::INSTR/1/КН1");
    uint32_t nhvi = 0, vi = 0, gen = 0;
    if (nexhost_init("PXI0::1::INSTR", 1, 1, &nhvi) != 0 || nextarq_init("PXI0::1::INSTR", 1, 1, &vi) != 0 ||
        nextarq_connect(vi, nhvi, 1, 1, 1) != 0 ||
        rssmb_init(bench::generatorResource("GEN").c_str(), 1, 0, &gen) != 0) {
        state.SkipWithError("the bench does not answer");
        return;
    }
    BenchHost host(vi, gen);
    int32_t status = 0;
    const shell::WorkingCoefficients start = shell::tableToStartFrom(vi, nullptr, status);
    double tCalibration = 0, tFloor = 0;
    std::vector<double> volts;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        // Timed alone as calibration_s; a run that does not end in Done is reported but not broken
        // off, so the floor is still measured.
        const shell::CalibrationResult r = shell::runCalibration(vi, 0, start, start, 1, kSamples, host);
        const auto t1 = Clock::now();
        if (r.end != shell::RunEnd::Done) state.SkipWithError("the calibration did not finish");
        // The floor repeats the unavoidable waits: for each of 2 * kCalibratedBands passes, one
        // settling sleep and one acquisition of kSamples.
        nextarq_configTime(vi, 1, kSamples, 0);
        nextarq_configTrigger(vi, 0, 0, 0.0);
        for (int i = 0; i < 2 * shell::kCalibratedBands; ++i) {
            std::this_thread::sleep_for(std::chrono::duration<double>(shell::kGeneratorSettleSeconds));
            if (shell::acquireWithDriver(vi, 0, volts, nullptr, nullptr) != 0)
                state.SkipWithError("pass failed");
        }
        const auto t2 = Clock::now();
        tCalibration += std::chrono::duration<double>(t1 - t0).count();
        tFloor += std::chrono::duration<double>(t2 - t1).count();
        // Only the calibration's time is reported as the iteration time; the floor is timed beside
        // it.
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["calibration_s"] = tCalibration / state.iterations();
    state.counters["floor_s"] = tFloor / state.iterations();
    // Calibration over floor: a 4.0 s floor and a 4.8 s calibration give 1.2.
    state.counters["ratio_to_floor"] = tCalibration / tFloor; // target: at most 1.25
    rssmb_close(gen);
    nextarq_close(vi);
    nexhost_close(nhvi);
}
// Three fixed iterations, reported in seconds.
BENCHMARK(BM_CalibrationAgainstSettleAndPasses)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
