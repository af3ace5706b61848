// SPDX-License-Identifier: GPL-3.0-or-later
// The spectrum without the toolkit: dBm levels and true frequencies for every window, the mirrored
// upper band, bins of 0 V, what is (not) computed, and the three messages.
#include "engine_signals.h"
#include "spectrum.h"

#include <gtest/gtest.h>

#include <memory>
#include <span>

using namespace tarq;
using namespace tarq::shell;

namespace {

// Worst-case scalloping loss of each window (half a bin off the centre), in dB.
constexpr double kScallopingDb[kSpectrumWindowCount] = {3.92, 1.42, 1.78, 1.13, 1.15, 1.10, 0.01};

SpectrumSettings settingsFor(int window, int spanCode = 0) {
    SpectrumSettings s;
    s.window = window;
    s.spanCode = spanCode;
    return s;
}

} // namespace

TEST(Spectrum, ZeroDbmToneOnABinCentreAndOffItForEveryWindow) {
    const size_t n = 4096;
    const int bin = 300;
    SpectrumBuilder b;
    for (int w = 0; w < kSpectrumWindowCount; ++w) {
        SCOPED_TRACE(spectrumWindowName(w));
        const std::vector<double> x = test::tone(n, bin);
        ASSERT_EQ(b.build(x, {}, settingsFor(w)), SpectrumStatus::Ok);
        const ChannelSpectrum &c = b.channel(0);
        ASSERT_TRUE(c.transformed);
        EXPECT_FALSE(b.channel(1).transformed);
        EXPECT_EQ(c.peakBin, bin);
        EXPECT_NEAR(c.peakDbm, 0.0, 0.01);
        EXPECT_DOUBLE_EQ(c.df, 1.0 / (n * test::kDt));
        EXPECT_DOUBLE_EQ(c.peakHz, bin * c.df);
        // Off the centre the level drops by at most the window's scalloping loss, never rises.
        for (double off : {0.1, 0.25, 0.5}) {
            const std::vector<double> y = test::tone(n, bin + off);
            ASSERT_EQ(b.build(y, {}, settingsFor(w)), SpectrumStatus::Ok);
            EXPECT_LE(b.channel(0).peakDbm, 0.01) << off;
            EXPECT_GE(b.channel(0).peakDbm, -kScallopingDb[w] - 0.01) << off;
        }
    }
}

TEST(Spectrum, PhaseOnlyWhenAskedAndBuffersKeptWhileTheLengthStays) {
    const std::vector<double> x = test::tone(2048, 100, test::kZeroDbmVolts, 30.0);
    SpectrumBuilder b;
    SpectrumSettings s = settingsFor(0);
    ASSERT_EQ(b.build(x, x, s), SpectrumStatus::Ok);
    EXPECT_TRUE(b.channel(0).phase.empty());
    const double *levels = b.channel(0).dbm.data();
    s.wantPhase = true;
    ASSERT_EQ(b.build(x, x, s), SpectrumStatus::Ok);
    ASSERT_EQ(b.channel(1).phase.size(), 1024u);
    EXPECT_EQ(b.channel(0).dbm.data(), levels) << "same length, same result array";
    // A sine starting at 30 degrees is a cosine at -60 degrees.
    EXPECT_NEAR(std::remainder(b.channel(1).phase[100] * 180.0 / std::numbers::pi + 60.0, 360.0), 0.0, 1e-6);
    // Amplitude with and without the phase agree.
    SpectrumBuilder plain;
    ASSERT_EQ(plain.build(x, {}, settingsFor(0)), SpectrumStatus::Ok);
    for (size_t j : {0u, 1u, 99u, 100u, 101u, 700u})
        EXPECT_NEAR(plain.channel(0).dbm[j], b.channel(0).dbm[j], 1e-6) << j;
}

TEST(Spectrum, UpperBandIsMirroredAtItsTrueFrequencies) {
    const size_t n = 8192;
    const int64_t m = n / 2;
    const int bin = 1000; // an input at 1000 df is seen in the upper band at 500 MHz - 1000 df
    const std::vector<double> x = test::tone(n, bin);
    SpectrumBuilder lower, upper;
    ASSERT_EQ(lower.build(x, {}, settingsFor(6, 0)), SpectrumStatus::Ok);
    for (int code : {5, 9}) {
        SCOPED_TRACE(code);
        SpectrumSettings s = settingsFor(6, code);
        s.wantPhase = true;
        ASSERT_EQ(upper.build(x, {}, s), SpectrumStatus::Ok);
        const ChannelSpectrum &u = upper.channel(0);
        const double df = u.df;
        EXPECT_EQ(u.peakBin, m - 1 - bin);
        EXPECT_DOUBLE_EQ(u.peakHz, 500e6 - bin * df);
        EXPECT_NEAR(u.peakDbm, 0.0, 0.01);
        for (int64_t j : {int64_t{0}, int64_t{1}, m / 3, m - 1})
            EXPECT_EQ(u.dbm[static_cast<size_t>(j)], lower.channel(0).dbm[static_cast<size_t>(m - 1 - j)])
                << j;
        // The first bin shown lies one bin above 250 MHz and the last at 500 MHz.
        EXPECT_DOUBLE_EQ(binFrequency(0, df, true), 250e6 + df);
        EXPECT_DOUBLE_EQ(binFrequency(m - 1, df, true), 500e6);
    }
    EXPECT_FALSE(isUpperBand(4));
    EXPECT_TRUE(isUpperBand(5));
}

TEST(Spectrum, BinToFrequencyAndBack) {
    const double df = 488'281.25; // 1024 samples
    EXPECT_DOUBLE_EQ(binFrequency(0, df, false), 0.0);
    EXPECT_DOUBLE_EQ(binFrequency(511, df, false), 511 * df);
    for (bool upper : {false, true})
        for (int64_t j : {int64_t{0}, int64_t{7}, int64_t{511}})
            EXPECT_EQ(frequencyBin(binFrequency(j, df, upper) + df / 4, df, upper), j) << upper;
    EXPECT_EQ(frequencyBin(std::nan(""), df, false), -1);
    EXPECT_EQ(frequencyBin(1e6, 0.0, false), -1);
    EXPECT_LT(frequencyBin(-1e300, df, false), 0);
    EXPECT_GT(frequencyBin(1e300, df, false), 1 << 30);
}

TEST(Spectrum, FirstVisibleBinOfAZoomedAxis) {
    const double df = 488'281.25;
    const struct {
        double left;
        bool upper;
        int64_t first;
    } cases[] = {
        {-1e6, false, 0},       {0.0, false, 0},       {10 * df + 1.0, false, 10}, {511 * df, false, 511},
        {512 * df, false, -1},  {250e6, true, 0},      {250e6 + 3 * df, true, 2},  {500e6, true, 511},
        {500e6 + df, true, -1}, {-INFINITY, false, 0}, {INFINITY, true, -1},       {std::nan(""), false, -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(firstVisibleBin(c.left, df, c.upper, 512), c.first) << c.left;
    EXPECT_EQ(firstVisibleBin(0.0, 0.0, false, 512), -1);
}

TEST(Spectrum, ZeroVoltBinsLieAtTheAxisFloor) {
    const std::vector<double> silent(1024, 0.0), x = test::tone(1024, 50);
    for (bool phase : {false, true}) {
        SpectrumBuilder b;
        SpectrumSettings s = settingsFor(1);
        s.wantPhase = phase;
        s.floorDbm = -125.0;
        ASSERT_EQ(b.build(silent, x, s), SpectrumStatus::Ok);
        for (double v : b.channel(0).dbm)
            ASSERT_EQ(v, -125.0);
        EXPECT_NEAR(b.channel(1).peakDbm, 0.0, 0.01) << "the other channel is unaffected";
        s.floorDbm = std::nan("");
        ASSERT_EQ(b.build(silent, {}, s), SpectrumStatus::Ok);
        EXPECT_EQ(b.channel(0).dbm[3], kDefaultSpectrumFloorDbm);
    }
}

TEST(Spectrum, NothingComputedOrPlottedWithoutCause) {
    const std::vector<double> x = test::tone(1024, 50), shorter = test::tone(512, 50);
    SpectrumBuilder b;
    ASSERT_EQ(b.build(x, x, settingsFor(5)), SpectrumStatus::Ok);
    SpectrumSettings hidden = settingsFor(5);
    hidden.viewShown = false;
    EXPECT_EQ(b.build(x, x, hidden), SpectrumStatus::NothingToDo);
    EXPECT_FALSE(b.channel(0).transformed);
    EXPECT_FALSE(b.channel(1).transformed) << "no plot from an earlier build";
    EXPECT_EQ(b.build({}, {}, settingsFor(5)), SpectrumStatus::NothingToDo);
    EXPECT_EQ(b.build(std::span<const double>(x.data(), 1), {}, settingsFor(5)), SpectrumStatus::NothingToDo);
    // A channel that does not hold a record of the same length is not transformed.
    ASSERT_EQ(b.build(x, shorter, settingsFor(5)), SpectrumStatus::Ok);
    EXPECT_TRUE(b.channel(0).transformed);
    EXPECT_FALSE(b.channel(1).transformed);
    ASSERT_EQ(b.build({}, shorter, settingsFor(5)), SpectrumStatus::Ok);
    EXPECT_EQ(b.channel(1).dbm.size(), 256u);
    // A window index from a damaged configuration is the library's error, nothing plotted.
    EXPECT_EQ(b.build(x, x, settingsFor(7)), SpectrumStatus::AnalysisError);
    EXPECT_FALSE(b.channel(0).transformed);
    EXPECT_FALSE(b.channel(1).transformed);
}

TEST(Spectrum, RecordsTooLongAreRefusedBeforeAnyWork) {
    // Never read: the length alone is refused, so the pages are never touched.
    const size_t n = static_cast<size_t>(kMaxSpectrumSamples) + 1;
    std::unique_ptr<double[]> big(new double[n]);
    SpectrumBuilder b;
    EXPECT_EQ(b.build(std::span<const double>(big.get(), n), {}, settingsFor(5)), SpectrumStatus::TooLarge);
    EXPECT_FALSE(b.channel(0).transformed);
}

TEST(Spectrum, MessagesInBothLanguages) {
    const struct {
        SpectrumStatus status;
        const char *ru, *en;
    } cases[] = {
        {SpectrumStatus::TooLarge, "Невозможно построить спектр для данного объема данных.",
         "The spectrum cannot be built for a record of this size."},
        {SpectrumStatus::OutOfMemory, "Невозможно построить спектр. Ошибка выделения памяти!",
         "The spectrum cannot be built: out of memory."},
        {SpectrumStatus::AnalysisError, "Невозможно построить спектр. Ошибка библиотеки анализа!",
         "The spectrum cannot be built: analysis library error."},
        {SpectrumStatus::Ok, "", ""},
        {SpectrumStatus::NothingToDo, "", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(spectrumMessage(c.status, 0), c.ru);
        EXPECT_EQ(spectrumMessage(c.status, 1), c.en);
    }
}

using SpectrumBench = test::EngineBench;

// A 0 dBm tone of the bench on a bin centre, acquired through the driver, read with every window.
TEST_F(SpectrumBench, ZeroDbmToneReadsZeroDbmAtItsFrequency) {
    const int bin = 1311;
    bench::SourceDescription s = source1();
    s.frequencyHz = bin * kDf;
    bench::setSource(s);
    std::vector<double> ch1, ch2;
    acquire(&ch1, &ch2);
    SpectrumBuilder b;
    for (int w = 0; w < kSpectrumWindowCount; ++w) {
        SCOPED_TRACE(spectrumWindowName(w));
        ASSERT_EQ(b.build(ch1, ch2, settingsFor(w)), SpectrumStatus::Ok);
        EXPECT_EQ(b.channel(0).peakBin, bin);
        EXPECT_DOUBLE_EQ(b.channel(0).peakHz, s.frequencyHz);
        EXPECT_NEAR(b.channel(0).peakDbm, 0.0, 0.2);
        // Channel 2's 6 MHz source lies off the bin centres: within the window's scalloping.
        EXPECT_NEAR(b.channel(1).peakHz, 6e6, kDf);
        EXPECT_LE(b.channel(1).peakDbm, 0.2);
        EXPECT_GE(b.channel(1).peakDbm, -kScallopingDb[w] - 0.2);
    }
}
