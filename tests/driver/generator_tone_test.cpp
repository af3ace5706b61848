// SPDX-License-Identifier: GPL-3.0-or-later
// A tone of the simulated generator, set over SCPI and cabled to channel 1, acquired through the
// driver and measured in a spectrum at the generator's frequency and level.
#include "driver_fixture.h"
#include "scpi_client.h"
#include "tone_measure.h"

#include <cmath>
#include <cstdio>

using namespace tarq;

namespace {

class GeneratorTone : public test::DriverTest {
  protected:
    void adjust(bench::BenchDescription &b) override {
        bench::GeneratorDescription g;
        g.name = "GEN";
        b.generators.push_back(g);
    }
};

} // namespace

TEST_F(GeneratorTone, CabledToChannelOneItIsMeasuredAtItsLevelAndFrequency) {
    struct Case {
        double hz, dbm;
    };
    const Case cases[] = {{25e6, -6.0}, {75e6, -20.0}, {125e6, 3.0}};
    ASSERT_TRUE(bench::plug("GEN/RF", "PXI0::1::INSTR/1/КН1"));
    test::ScpiClient gen(bench::generatorResource("GEN"));
    ASSERT_EQ(gen.openStatus, VI_SUCCESS);
    const uint32_t n = 1u << 16;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.hz);
        char line[128];
        std::snprintf(line, sizeof line, "SOUR:FREQ:MODE CW;:SOUR:FREQ:CW %.0f", k.hz);
        ASSERT_EQ(gen.write(line), VI_SUCCESS);
        std::snprintf(line, sizeof line, "SOUR:POW:LEV:IMM:AMPL %.1f", k.dbm);
        ASSERT_EQ(gen.write(line), VI_SUCCESS);
        ASSERT_EQ(gen.write("OUTP:STAT ON"), VI_SUCCESS);
        ASSERT_EQ(gen.query("SYST:ERR?"), "0,\"No error\"");
        ASSERT_EQ(nextarq_configSpanF(vi, static_cast<int16_t>(k.hz / 50e6)), 0);
        std::vector<double> v;
        test::acquireVolts(vi, n, &v, nullptr);
        if (HasFatalFailure()) return;
        double f = 0.0, p = 0.0;
        test::measureTone(v, 2e-9, f, p);
        // The factory block corrects the module's response at the band centres.
        EXPECT_NEAR(f, k.hz, 2e3);
        EXPECT_NEAR(p, k.dbm, 0.1);
    }
}
