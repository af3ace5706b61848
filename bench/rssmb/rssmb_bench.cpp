// SPDX-License-Identifier: GPL-3.0-or-later
// One setter of the generator driver with its error check, against a bare "*OPC?" round trip on a
// VISA session of its own to the same simulated generator, measured alternately in the same run.
// Target: the setter costs at most 3 round trips' worth.
#include "nexhost_bench.h"
#include "rssmb.h"
#include "visa.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

void BM_SetterAgainstOpcRoundTrip(benchmark::State &state) {
    tarq::bench::BenchDescription b; // the generator alone: no module, so no flash state to keep
    tarq::bench::GeneratorDescription g;
    g.name = "GEN";
    b.generators.push_back(g);
    tarq::bench::configure(b);
    const std::string resource = tarq::bench::generatorResource("GEN");
    uint32_t gen = 0;
    ViSession rm = 0, bare = 0;
    if (rssmb_init(resource.c_str(), 1, 1, &gen) != 0 || viOpenDefaultRM(&rm) != VI_SUCCESS ||
        viOpen(rm, resource.c_str(), 0, 0, &bare) != VI_SUCCESS) {
        state.SkipWithError("the bench's generator does not answer");
        return;
    }
    viSetAttribute(bare, VI_ATTR_TERMCHAR_EN, 1);
    double tSetter = 0, tOpc = 0;
    uint16_t on = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (rssmb_SetOutputState(gen, on ^= 1) != 0) state.SkipWithError("setter failed");
        const auto t1 = Clock::now();
        uint32_t n = 0;
        char reply[64];
        viWrite(bare, "*OPC?\n", 6, &n);
        if (viRead(bare, reply, sizeof reply, &n) != VI_SUCCESS_TERM_CHAR)
            state.SkipWithError("*OPC? failed");
        const auto t2 = Clock::now();
        tSetter += std::chrono::duration<double>(t1 - t0).count();
        tOpc += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["setter_us"] = 1e6 * tSetter / state.iterations();
    state.counters["opc_round_trip_us"] = 1e6 * tOpc / state.iterations();
    state.counters["ratio_to_opc"] = tSetter / tOpc; // target: at most 3
    rssmb_close(gen);
    viClose(rm);
}
BENCHMARK(BM_SetterAgainstOpcRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
