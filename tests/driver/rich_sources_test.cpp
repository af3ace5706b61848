// SPDX-License-Identifier: GPL-3.0-or-later
// Richer bench sources seen in spectra of driver acquisitions: harmonics and spurs at their levels,
// added noise at its density, a fixed start phase, and a splitter's known phase between channels.
#include "driver_fixture.h"
#include "tone_measure.h"

#include <cmath>
#include <numbers>

using namespace tarq;

namespace {

// 65536 samples 2 ns apart make a 131 µs record; kDf = 1/(65536·2e-9) ≈ 7629.4 Hz is the spacing
// between spectrum bins.
constexpr uint32_t kN = 1u << 16;
constexpr double kDt = 2e-9;
constexpr double kDf = 1.0 / (kN * kDt);

class RichSources : public test::DriverTest {
  protected:
    void SetUp() override {
        test::DriverTest::SetUp();
        // A fatal failure here skips the test body, so no test runs in another band.
        ASSERT_EQ(nextarq_configSpanF(vi, 0), 0); // every component lies in band 0
    }
    void source(const bench::SourceDescription &s) { bench::setSource(s); }
    // Power (dBm) of the tone nearest `hz` in a flat-top spectrum.
    static double toneDbm(const std::vector<double> &record, double hz) {
        // Copied because ScaledWindow windows the samples in place; each call must start from the
        // raw record.
        std::vector<double> v = record;
        WindowConstants wc{};
        ScaledWindow(v.data(), kN, 6, &wc);
        std::vector<double> power(kN / 2);
        double df = 0.0, f = 0.0, watts = 0.0;
        AutoPowerSpectrum(v.data(), kN, kDt, power.data(), &df);
        PowerFrequencyEstimate(power.data(), kN / 2, hz, wc, df, 12, &f, &watts);
        // Mean-square volts into 50 Ω, in milliwatts: a 0 dBm tone has 0.05 V², 0.05/50 = 1 mW,
        // giving 0 dBm.
        return 10.0 * std::log10(watts / 50.0 / 1e-3);
    }
    // Phase in degrees of a tone on bin `bin`, as the phase of a sine at the record's first sample.
    static double sinePhase(const std::vector<double> &record, int bin) {
        std::vector<double> amplitude(kN / 2), phase(kN / 2);
        double df = 0.0;
        AmpPhaseSpectrum(record.data(), kN, 0, kDt, amplitude.data(), phase.data(), &df);
        // The +90° turns the spectrum's phase into the phase of a sine. std::remainder with 360
        // folds the result into −180 to 180.
        return std::remainder(phase[bin] * 180.0 / std::numbers::pi + 90.0, 360.0);
    }
};

} // namespace

TEST_F(RichSources, HarmonicsAndSpursAtTheirLevels) {
    bench::SourceDescription s = spec.sources[0];
    s.frequencyHz = 10e6;
    s.levelDbm = -3.0;
    // Harmonic levels are relative to the fundamental, at 20, 30 and 40 MHz; spur levels are
    // absolute dBm.
    s.harmonicsDbc = {-30.0, -45.0, -60.0};
    s.spurs = {{37e6, -50.0}, {61.5e6, -70.0}};
    source(s);
    std::vector<double> ch1;
    test::acquireVolts(vi, kN, &ch1, nullptr);
    const double fundamental = toneDbm(ch1, 10e6);
    EXPECT_NEAR(fundamental, -3.0, 0.1);
    for (int h = 0; h < 3; ++h)
        EXPECT_NEAR(toneDbm(ch1, 10e6 * (h + 2)) - fundamental, s.harmonicsDbc[h], 0.1)
            << "harmonic " << h + 2;
    EXPECT_NEAR(toneDbm(ch1, 37e6), -50.0, 0.1);
    EXPECT_NEAR(toneDbm(ch1, 61.5e6), -70.0, 0.1);
    // 50 MHz would be the fifth harmonic; with three harmonic levels given it must stay near the
    // noise floor.
    EXPECT_LT(toneDbm(ch1, 50e6), -95.0) << "no 5th harmonic was asked for";
}

TEST_F(RichSources, NoiseDensityReadsBack) {
    for (double density : {-120.0, -135.0}) {
        SCOPED_TRACE(density);
        bench::SourceDescription s = spec.sources[0];
        s.noiseDbmPerHz = density;
        source(s);
        std::vector<double> ch1;
        test::acquireVolts(vi, kN, &ch1, nullptr);
        WindowConstants wc{};
        ScaledWindow(ch1.data(), kN, 1 /* Hanning */, &wc);
        std::vector<double> power(kN / 2);
        double df = 0.0;
        AutoPowerSpectrum(ch1.data(), kN, kDt, power.data(), &df);
        // Mean bin power away from DC and the 5 MHz tone, per hertz of the window's noise bandwidth.
        const int tone = static_cast<int>(std::lround(5e6 / df));
        double sum = 0.0;
        int bins = 0;
        for (int k = 200; k < static_cast<int>(kN / 2); ++k)
            if (std::abs(k - tone) > 200) {
                sum += power[k];
                ++bins;
            }
        // Dividing by the noise bandwidth turns mean bin power into power per hertz. Hanning's
        // ENBW of about 1.5 bins is about 11.4 kHz here.
        const double perHz = sum / bins / (wc.enbw * df);
        // The same 50 Ω conversion to dBm as in toneDbm.
        EXPECT_NEAR(10.0 * std::log10(perHz / 50.0 / 1e-3), density, 0.5);
    }
}

TEST_F(RichSources, FixedStartPhaseHoldsInEveryAcquisition) {
    // 1311·kDf ≈ 10.0021 MHz lies exactly on a bin, so the tone does not leak into its neighbours
    // and its bin's phase is exact without a window.
    const int bin = 1311;
    bench::SourceDescription s = spec.sources[0];
    s.frequencyHz = bin * kDf;
    s.phaseDegrees = 60.0;
    source(s);
    for (int i = 0; i < 3; ++i) {
        std::vector<double> ch1;
        test::acquireVolts(vi, kN, &ch1, nullptr);
        // Every record starts at 60°, so the source's phase is tied to each acquisition's first
        // sample, not to a running clock.
        EXPECT_NEAR(sinePhase(ch1, bin), 60.0, 0.2) << "acquisition " << i;
    }
}

TEST_F(RichSources, SplitterGivesBothChannelsOneSourceWithAKnownPhase) {
    const int bin = 1311;
    const double f = bin * kDf;
    struct Case {
        double phase, delay, expected; // channel 2 minus channel 1, degrees
    };
    const Case cases[] = {
        {30.0, 0.0, 30.0}, {-45.0, 0.0, -45.0}, {0.0, 1e-9, -360.0 * f * 1e-9}, {0.0, 0.0, 0.0}};
    ASSERT_TRUE(bench::plug("SRC1/SPLIT1", "PXI0::1::INSTR/1/CH1"));
    // plug accepts the splitter output named in lower case.
    ASSERT_TRUE(bench::plug("SRC1/split2", "PXI0::1::INSTR/1/CH2"));
    for (const Case &k : cases) {
        SCOPED_TRACE(k.expected);
        bench::SourceDescription s = spec.sources[0];
        s.frequencyHz = f;
        s.splitPhaseDegrees = k.phase;
        s.splitDelaySeconds = k.delay;
        source(s);
        std::vector<double> ch1, ch2;
        test::acquireVolts(vi, kN, &ch1, &ch2);
        // The difference is folded again because each phase lies in −180 to 180, so the raw
        // difference can exceed 180.
        EXPECT_NEAR(std::remainder(sinePhase(ch2, bin) - sinePhase(ch1, bin), 360.0), k.expected, 0.2);
        EXPECT_NEAR(toneDbm(ch2, f), 0.0, 0.1) << "each output carries the source's level";
    }
}

TEST(RichSourcesFile, KeysAndTheirMistakes) {
    bench::BenchDescription b;
    std::string error;
    ASSERT_TRUE(
        bench::parseBenchText("[carrier PXI0::1::INSTR]\nmodule 1 = tarq\n[source S]\nfrequency_hz = 1e6\n"
                              "harmonics_dbc = -30, -40.5\nspurs = 3e6:-60, 4.5e6 : -70\n"
                              "noise_dbm_per_hz = -140\nphase_degrees = 45\nsplit_phase_degrees = 90\n"
                              "split_delay_s = 1e-9\n[cables]\nS/SPLIT1 = PXI0::1::INSTR/1/CH1\n"
                              "S/split2 = PXI0::1::INSTR/1/CH2\n",
                              "t.bench", b, error))
        << error;
    const auto &s = b.sources[0];
    EXPECT_EQ(s.harmonicsDbc, (std::vector<double>{-30.0, -40.5}));
    ASSERT_EQ(s.spurs.size(), 2u);
    EXPECT_EQ(s.spurs[1].frequencyHz, 4.5e6);
    EXPECT_EQ(s.spurs[1].levelDbm, -70.0);
    EXPECT_EQ(s.noiseDbmPerHz, -140.0);
    EXPECT_EQ(s.phaseDegrees, 45.0);
    EXPECT_EQ(s.splitPhaseDegrees, 90.0);
    EXPECT_EQ(s.splitDelaySeconds, 1e-9);
    // The cable written as S/split2 is stored with its connector in upper case.
    EXPECT_EQ(b.cables[1].first, "S/SPLIT2");
    struct Bad {
        const char *line, *en;
    };
    const Bad bad[] = {
        {"harmonics_dbc = -30, x", "harmonics_dbc: up to 8 levels"},
        {"harmonics_dbc = 1,2", "harmonics_dbc: up to 8 levels"},
        {"harmonics_dbc = -1,-2,-3,-4,-5,-6,-7,-8,-9", "harmonics_dbc: up to 8 levels"},
        {"spurs = 3e6", "spurs: up to 16 pairs"},
        {"spurs = 3e6:-60,", "spurs: up to 16 pairs"},
        {"spurs = 7e9:-60", "spurs: up to 16 pairs"},
        {"noise_dbm_per_hz = -50", "noise_dbm_per_hz must be -200 to -60"},
        {"noise_dbm_per_hz = nan", "noise_dbm_per_hz must be -200 to -60"},
        {"phase_degrees = 400", "phase_degrees must be -360 to 360"},
        {"split_delay_s = 1", "split_delay_s must be -1e-3 to 1e-3"},
    };
    for (const Bad &k : bad) {
        SCOPED_TRACE(k.line);
        const std::string text = std::string("[source S]\n") + k.line + "\n";
        EXPECT_FALSE(bench::parseBenchText(text, "t.bench", b, error, 1));
        // rfind at position 0 tests for a prefix, so the parser may add detail after the expected
        // message.
        EXPECT_EQ(error.rfind(std::string("t.bench:2: ") + k.en, 0), 0u) << error;
    }
}
