// SPDX-License-Identifier: GPL-3.0-or-later
// The measurement engine on bench signals of known content, acquired through the driver: a 0 dBm
// tone, harmonics, a spur and noise at known levels, and a splitter's known phase between channels.
#include "engine_signals.h"
#include "measure.h"
#include "shell_text.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tarq;
using namespace tarq::shell;
using P = MeasureParameter;

namespace {

class MeasureAccuracy : public test::EngineBench {
  protected:
    MeasureEngine engine;
    MeasureSettings settings;
    MeasurePass measure(const std::vector<double> &ch1, const std::vector<MeasureRow> &rows,
                        const std::vector<double> &ch2 = {}, const std::vector<MeasureRow> &rows2 = {}) {
        return engine.measure({MeasureChannel{true, ch1}, MeasureChannel{true, ch2}}, {rows, rows2},
                              settings);
    }
    static double dbmOfWatts(double w) { return 10.0 * std::log10(w / 1e-3); }
    static double wattsOfDbm(double dbm) { return 1e-3 * std::pow(10.0, dbm / 10.0); }
};

} // namespace

TEST_F(MeasureAccuracy, ZeroDbmToneOnABinCentre) {
    const int bin = 1311;
    bench::SourceDescription s = source1();
    s.frequencyHz = bin * kDf;
    bench::setSource(s);
    std::vector<double> ch1;
    acquire(&ch1, nullptr);
    const MeasurePass r = measure(
        ch1, {MeasureRow{P::Rms}, MeasureRow{P::Power, 50.0}, MeasureRow{P::Frequency}, MeasureRow{P::Period},
              MeasureRow{P::BandPower, s.frequencyHz, 1e6}, MeasureRow{P::BandDensity, s.frequencyHz, 1e6},
              MeasureRow{P::Mean}, MeasureRow{P::Area}, MeasureRow{P::PeakToPeak}});
    const auto &v = r.rows[0];
    EXPECT_NEAR(v[0].value, 0.2236, 0.2236 * 0.005) << "RMS with the factory coefficients";
    EXPECT_NEAR(v[1].value, 1e-3, 1e-5) << "1 mW into 50 ohm";
    // The frequency to a ten-thousandth of a bin, shown to 6 decimals of the true one.
    EXPECT_NEAR(v[2].value, s.frequencyHz, 1e-4 * kDf);
    double f = s.frequencyHz;
    EXPECT_EQ(v[2].text, FormatNumber(kFormatEngineering, f, 6));
    EXPECT_NEAR(v[3].value, 1.0 / s.frequencyHz, 1e-4 * kDf / (f * f));
    EXPECT_NEAR(v[4].value, 0.0, 0.2) << "band power";
    EXPECT_NEAR(v[5].value, -60.0, 0.2) << "density in a 1 MHz band";
    // Mean within the noise of the converter; the area is their sum times dt.
    EXPECT_NEAR(v[6].value, 0.0, 2e-3);
    EXPECT_NEAR(v[7].value, v[6].value * kN * test::kDt, 1e-15);
    EXPECT_NEAR(v[8].value, 2.0 * std::sqrt(2.0) * 0.2236, 0.02);
}

TEST_F(MeasureAccuracy, HarmonicsSpurAndNoiseAtTheInjectedLevels) {
    const double level = -3.0, spurDbm = -63.0, noiseDensity = -130.0;
    bench::SourceDescription s = source1();
    s.frequencyHz = 10.1e6;
    s.levelDbm = level;
    s.harmonicsDbc = {-40.0, -50.0};
    s.spurs = {{41.3e6, spurDbm}};
    s.noiseDbmPerHz = noiseDensity;
    bench::setSource(s);
    std::vector<double> ch1;
    acquire(&ch1, nullptr);
    const MeasurePass r =
        measure(ch1, {MeasureRow{P::Thd}, MeasureRow{P::Sinad}, MeasureRow{P::Snr}, MeasureRow{P::Sfdr}});
    const auto &v = r.rows[0];
    const double signal = wattsOfDbm(level);
    const double harmonics = signal * (1e-4 + 1e-5);
    const double noise = wattsOfDbm(noiseDensity) * 250e6 + wattsOfDbm(spurDbm); // the spur is not a harmonic
    EXPECT_NEAR(v[0].value, 10.0 * std::log10(harmonics / signal), 0.5) << "THD";
    EXPECT_NEAR(v[1].value, 10.0 * std::log10(signal / (harmonics + noise)), 0.5) << "SINAD";
    EXPECT_NEAR(v[2].value, 10.0 * std::log10(signal / noise), 0.5) << "SNR";
    EXPECT_NEAR(v[3].value, level - spurDbm, 0.5) << "SFDR: the spur, not the 2nd or 3rd harmonic";
}

TEST_F(MeasureAccuracy, SnrOfACleanToneFollowsTheNoiseFloor) {
    // The converter's own noise is the same at every level: SNR falls dB for dB with the level.
    double first = 0.0;
    for (double level : {0.0, -10.0, -20.0}) {
        SCOPED_TRACE(level);
        bench::SourceDescription s = source1();
        s.frequencyHz = 7.3e6;
        s.levelDbm = level;
        bench::setSource(s);
        std::vector<double> ch1;
        acquire(&ch1, nullptr);
        const double snr = measure(ch1, {MeasureRow{P::Snr}}).rows[0][0].value;
        ASSERT_TRUE(std::isfinite(snr));
        if (level == 0.0)
            first = snr;
        else
            EXPECT_NEAR(snr, first + level, 0.5);
    }
}

TEST_F(MeasureAccuracy, PhaseOfASplitterPair) {
    ASSERT_TRUE(bench::plug("SRC1/SPLIT1", "PXI0::1::INSTR/1/CH1"));
    ASSERT_TRUE(bench::plug("SRC1/SPLIT2", "PXI0::1::INSTR/1/CH2"));
    for (double shift : {0.0, 60.0, -60.0, 120.0, -120.0, 180.0}) {
        SCOPED_TRACE(shift);
        bench::SourceDescription s = source1();
        s.frequencyHz = 12.34e6; // off the bin centres, far from DC and the band edge
        s.splitPhaseDegrees = shift;
        bench::setSource(s);
        std::vector<double> ch1, ch2;
        acquire(&ch1, &ch2);
        const MeasurePass r = measure(ch1, {MeasureRow{P::PhaseDegrees}}, ch2, {MeasureRow{P::PhaseDegrees}});
        // The second output leads the first by the shift.
        EXPECT_NEAR(std::remainder(r.rows[1][0].value - shift, 360.0), 0.0, 1.0);
        EXPECT_NEAR(std::remainder(r.rows[0][0].value + shift, 360.0), 0.0, 1.0);
        EXPECT_GT(r.rows[0][0].value, -180.0);
        EXPECT_LE(r.rows[0][0].value, 180.0);
    }
}

// Records far longer than the golden ones, against what the bench injected: harmonics, added noise
// and the splitter's phase. At these lengths the statistics of the estimates are far below the
// tolerances, which leave room for the module's small frequency response.
TEST_F(MeasureAccuracy, LongRecordsAgreeWithTheInjectedTruth) {
    ASSERT_TRUE(bench::plug("SRC1/SPLIT1", "PXI0::1::INSTR/1/CH1"));
    ASSERT_TRUE(bench::plug("SRC1/SPLIT2", "PXI0::1::INSTR/1/CH2"));
    const double level = -3.0, noiseDensity = -130.0, split = 37.0;
    for (const uint32_t n : {1u << 18, 1u << 20}) {
        SCOPED_TRACE(n);
        bench::SourceDescription s = source1();
        s.frequencyHz = 10.1e6 + 0.37 / (n * test::kDt); // off the bin centres
        s.levelDbm = level;
        s.harmonicsDbc = {-40.0, -50.0};
        s.noiseDbmPerHz = noiseDensity;
        s.splitPhaseDegrees = split;
        bench::setSource(s);
        std::vector<double> ch1, ch2;
        acquire(&ch1, &ch2, n);
        const MeasurePass r = measure(ch1,
                                      {MeasureRow{P::Frequency}, MeasureRow{P::Thd}, MeasureRow{P::Snr},
                                       MeasureRow{P::SfdrAll}, MeasureRow{P::PhaseDegrees}},
                                      ch2, {MeasureRow{P::PhaseDegrees}});
        const auto &v = r.rows[0];
        const double df = 1.0 / (n * test::kDt);
        EXPECT_NEAR(v[0].value, s.frequencyHz, 0.01 * df) << "frequency";
        EXPECT_NEAR(v[1].value, 10.0 * std::log10(1e-4 + 1e-5), 0.3) << "THD";
        // The added noise over the band, the converter's own about 20 dB below it.
        const double noise = wattsOfDbm(noiseDensity) * 250e6;
        EXPECT_NEAR(v[2].value, 10.0 * std::log10(wattsOfDbm(level) / noise), 0.3) << "SNR";
        EXPECT_NEAR(v[3].value, 40.0, 0.3) << "SFDR of any spur: the 2nd harmonic";
        EXPECT_NEAR(v[4].value, -split, 0.2) << "channel 1 lags the splitter's second output";
        EXPECT_NEAR(r.rows[1][0].value, split, 0.2);
    }
}
