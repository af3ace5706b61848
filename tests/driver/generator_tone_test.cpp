// SPDX-License-Identifier: GPL-3.0-or-later
// A tone of the simulated generator, set over SCPI and cabled to channel 1, acquired through the
// driver and measured in a spectrum at the generator's frequency and level.
#include "analysis.h"
#include "driver_fixture.h"
#include "scpi_client.h"

#include <chrono>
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

// Frequency (Hz) and power (dBm into 50 ohm) of the strongest tone of a record in volts.
void measureTone(std::vector<double> v, double dt, double &frequency, double &dbm) {
    WindowConstants wc{};
    ASSERT_EQ(ScaledWindow(v.data(), static_cast<int64_t>(v.size()), 6 /* flat top */, &wc), 0);
    std::vector<double> power(v.size() / 2);
    double df = 0.0;
    ASSERT_EQ(AutoPowerSpectrum(v.data(), static_cast<int64_t>(v.size()), dt, power.data(), &df), 0);
    double watts = 0.0;
    ASSERT_EQ(PowerFrequencyEstimate(power.data(), static_cast<int64_t>(power.size()), -1.0, wc, df, 12,
                                     &frequency, &watts),
              0);
    dbm = 10.0 * std::log10(watts / 50.0 / 1e-3);
}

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
        ASSERT_EQ(nextarq_configTime(vi, 1, n, 0), 0);
        ASSERT_EQ(nextarq_configTrigger(vi, 0, 1, 0.0), 0);
        ASSERT_EQ(nextarq_trigger(vi), 0);
        ASSERT_EQ(nextarq_event(vi), 0);
        uint16_t busy = 1;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (busy && std::chrono::steady_clock::now() < end)
            ASSERT_EQ(nextarq_ready_q(vi, &busy), 0);
        ASSERT_EQ(busy, 0);
        std::vector<double> v(n);
        ASSERT_EQ(nextarq_readData(vi, 1, 1, v.data(), nullptr, NEXTARQ_FORMAT_VOLTS), 0);
        double f = 0.0, p = 0.0;
        measureTone(v, 2e-9, f, p);
        // The factory block corrects the module's response at the band centres.
        EXPECT_NEAR(f, k.hz, 2e3);
        EXPECT_NEAR(p, k.dbm, 0.1);
    }
}
