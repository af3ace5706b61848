// SPDX-License-Identifier: GPL-3.0-or-later
// The measurement engine on synthesised records: keys, units and formats, the rows' edge cases and
// failure rules, the mended formulas, and the per-row statistics.
#include "engine_signals.h"
#include "measure.h"
#include "shell_text.h"
#include "spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace tarq;
using namespace tarq::shell;
using P = MeasureParameter;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One pass over channel 1 (and channel 2 when given) with the rows of channel 1.
struct Pass {
    MeasureEngine engine;
    MeasureSettings settings;
    MeasurePass run(const std::vector<double> &ch1, const std::vector<MeasureRow> &rows,
                    const std::vector<double> &ch2 = {}, const std::vector<MeasureRow> &rows2 = {}) {
        return engine.measure({MeasureChannel{true, ch1}, MeasureChannel{true, ch2}}, {rows, rows2},
                              settings);
    }
};

MeasureRow row(P p, double a1 = 0.0, double a2 = 0.0) {
    return MeasureRow{p, a1, a2};
}

} // namespace

TEST(MeasureKeys, EveryRingItemNamesItsParameterInBothLanguages) {
    for (int language : {0, 1})
        for (int i = 0; i < kMeasureParameterCount; ++i) {
            const auto p = static_cast<P>(i);
            const std::string_view name = parameterName(p, language);
            EXPECT_EQ(parameterOfName(name), p) << name;
            if (p != P::None) {
                EXPECT_NE(name, "-");
                P back = P::None;
                EXPECT_TRUE(parameterOfKey(parameterKey(p), back));
                EXPECT_EQ(back, p);
            }
        }
}

// The English items read as English; the Russian ones are as they always were.
TEST(MeasureKeys, EnglishNames) {
    const struct {
        P p;
        const char *en, *ru;
    } cases[] = {
        {P::Ratio, "Ratio,dB", "Отношение,дБ"},
        {P::Frequency, "Frequency,Hz", "Частота,Гц"},
        {P::BandPower, "Band power,dBm", "Спектр.мощн,дБм"},
        {P::BandDensity, "Power density,dBm/Hz", "Плотность сп.мощн."},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(parameterName(c.p, 1), c.en);
        EXPECT_EQ(parameterName(c.p, 0), c.ru);
    }
}

// Names as earlier versions wrote them, in either language, are still understood.
TEST(MeasureKeys, OldNamesKeyOrderAndUnknownNames) {
    const struct {
        const char *name;
        P p;
    } cases[] = {
        {"X мин.знач,с", P::XMin}, // "Мин.знач" is not in it: the search is case-sensitive
        {"X max value,s", P::XMax},
        {"Max value,V", P::Max},
        {"Мин.знач и Макс.знач", P::Min}, // the first key of the order wins
        {"Спектр.мощн,dBm", P::BandPower},
        {"Плотность сп.мощн.,dBm/Hz", P::BandDensity},
        {"Power density", P::BandDensity},
        {"Power,W", P::Power},
        {"Freaquency,Hz", P::Frequency},
        {"Regard,dB", P::Ratio},
        {"Фаза,рад.", P::PhaseRadians},
        {"Фаза,град.", P::PhaseDegrees},
        {"Phase,deg.", P::PhaseDegrees},
        {"Phase,rad.", P::PhaseRadians},
        {"AC,V", P::Ac},
        {"mean value", P::None},
        {"", P::None},
        {"-", P::None},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parameterOfName(c.name), c.p) << c.name;
    P p = P::Mean;
    EXPECT_FALSE(parameterOfKey("", p));
    EXPECT_FALSE(parameterOfKey("-", p));
    EXPECT_FALSE(parameterOfKey("Mean", p));
}

TEST(MeasureKeys, UnitsDecimalsArgumentsAndTooltip) {
    EXPECT_EQ(parameterDecimals(P::Frequency), 6);
    EXPECT_EQ(parameterDecimals(P::Period), 3);
    EXPECT_EQ(parameterUnit(P::BandDensity, 0), "дБм/Гц");
    EXPECT_EQ(parameterUnit(P::BandDensity, 1), "dBm/Hz");
    EXPECT_EQ(parameterUnit(P::Area, 1), "V*s");
    EXPECT_EQ(parameterArgumentCount(P::Power), 1);
    EXPECT_EQ(parameterArgumentCount(P::Ratio), 1);
    EXPECT_EQ(parameterArgumentCount(P::BandPower), 2);
    EXPECT_EQ(parameterArgumentCount(P::Rms), 0);
    EXPECT_EQ(parameterTooltip(P::Sfdr, 0), "SFDR без 2-й и 3-й гармоник");
    EXPECT_EQ(parameterTooltip(P::Sfdr, 1), "SFDR excluding the 2nd and 3rd harmonics");
    EXPECT_TRUE(parameterTooltip(P::Thd, 1).empty());
}

TEST(Measure, TimeDomainRowsAndTheirArguments) {
    // 1 V rms on a -0.25 V offset, the maximum on the first sample.
    const size_t n = 4000;
    std::vector<double> x = test::tone(n, 40, 1.0, 90.0, -0.25);
    Pass pass;
    pass.settings.leftTime = -1e-6;
    const std::vector<MeasureRow> rows = {
        row(P::Mean),        row(P::Max),         row(P::Min),        row(P::XMax),       row(P::XMin),
        row(P::PeakToPeak),  row(P::Area),        row(P::Ac),         row(P::Dc),         row(P::StdDev),
        row(P::Rms),         row(P::Power, 50.0), row(P::Ratio, 1.0), row(P::Power, 0.0), row(P::Ratio, -1.0),
        row(P::Power, kNaN), row(P::Ratio, kInf)};
    const MeasurePass r = pass.run(x, rows);
    const auto &v = r.rows[0];
    double sum = 0.0, sq = 0.0;
    for (double s : x) {
        sum += s;
        sq += s * s;
    }
    const double rms = std::sqrt(sq / n);
    EXPECT_NEAR(v[0].value, -0.25, 1e-12);
    EXPECT_NEAR(v[1].value, std::sqrt(2.0) - 0.25, 1e-12);
    EXPECT_NEAR(v[2].value, -std::sqrt(2.0) - 0.25, 1e-6);
    EXPECT_DOUBLE_EQ(v[3].value, -1e-6) << "the maximum's time is the left limit";
    EXPECT_NEAR(v[4].value, -1e-6 + 50 * 2e-9, 1e-15);
    EXPECT_NEAR(v[5].value, 2 * std::sqrt(2.0), 1e-6);
    EXPECT_NEAR(v[6].value, sum * 2e-9, 1e-18) << "Area is the sum times dt";
    EXPECT_NEAR(v[7].value, 1.0, 1e-3);
    EXPECT_NEAR(v[8].value, -0.25, 1e-6);
    EXPECT_NEAR(v[9].value, 1.0, 1e-9);
    EXPECT_NEAR(v[10].value, rms, 1e-12);
    EXPECT_NEAR(v[11].value, rms * rms / 50.0, 1e-12);
    EXPECT_NEAR(v[12].value, 20.0 * std::log10(rms), 1e-9);
    // R and U must be positive numbers: "-" and one message for the whole pass, naming every such row.
    for (size_t i = 13; i < rows.size(); ++i) {
        EXPECT_TRUE(v[i].measured);
        EXPECT_TRUE(std::isnan(v[i].value)) << i;
        EXPECT_EQ(v[i].text, "-") << i;
    }
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0], measureMessage(MeasureMessage::BadArgument, 0, "Мощность,Вт, Отношение,дБ"));
    // Power of 1 V rms into 50 ohm is 0.02 W; a ratio to the rms value itself is 0 dB.
    const std::vector<double> unit = test::tone(n, 40, 1.0);
    const MeasurePass q = pass.run(unit, {row(P::Power, 50.0), row(P::Ratio, 1.0)});
    EXPECT_EQ(q.rows[0][0].text, "20.000E-3");
    EXPECT_EQ(q.rows[0][1].text, "0");
    EXPECT_TRUE(q.messages.empty());
}

TEST(Measure, FrequencyPeriodAndTheUpperBand) {
    const size_t n = 4096;
    const int bin = 321;
    const double df = 1.0 / (n * test::kDt);
    const std::vector<double> x = test::tone(n, bin);
    Pass pass;
    const std::vector<MeasureRow> rows = {row(P::Frequency), row(P::Period)};
    MeasurePass r = pass.run(x, rows);
    EXPECT_DOUBLE_EQ(r.rows[0][0].value, bin * df);
    EXPECT_DOUBLE_EQ(r.rows[0][1].value, 1.0 / (bin * df));
    EXPECT_EQ(r.rows[0][0].text, "39.184570E+6") << "frequency with 6 decimals";
    EXPECT_EQ(r.rows[0][1].text, "25.520E-9");
    // The upper band sees the tone mirrored: its true frequency, and the period of that frequency.
    for (int code : {5, 9}) {
        pass.settings.spanCode = code;
        r = pass.run(x, rows);
        const double f = binFrequency(static_cast<int64_t>(n / 2 - 1 - bin), df, true);
        EXPECT_DOUBLE_EQ(f, 500e6 - bin * df);
        EXPECT_DOUBLE_EQ(r.rows[0][0].value, f);
        EXPECT_DOUBLE_EQ(r.rows[0][1].value, 1.0 / f);
    }
}

TEST(Measure, BandPowerAndDensity) {
    const size_t n = 1u << 16;
    const double df = 1.0 / (n * test::kDt);
    const int bin = 1311;
    const double f = bin * df;
    const std::vector<double> x = test::tone(n, bin);
    Pass pass;
    const struct {
        double fc, span;
        bool valid;
    } bands[] = {
        {f, 1e6, true},
        {f, 10 * df, true},
        {df, 5 * df, false},          // starts below 0 Hz
        {f, 0.5 * df, false},         // narrower than one bin
        {250e6 - df, 10 * df, false}, // runs past the last bin
        {f, 0.0, false},
        {f, -1e6, false},
        {kNaN, 1e6, false},
        {f, kInf, false},
    };
    for (const auto &b : bands) {
        SCOPED_TRACE(b.fc);
        SCOPED_TRACE(b.span);
        const MeasurePass r =
            pass.run(x, {row(P::BandPower, b.fc, b.span), row(P::BandDensity, b.fc, b.span)});
        if (b.valid) {
            EXPECT_NEAR(r.rows[0][0].value, 0.0, 0.01);
            const double count = std::trunc(b.span / df);
            EXPECT_NEAR(r.rows[0][1].value, -10.0 * std::log10(count * df), 0.01) << "dBm per hertz";
            EXPECT_TRUE(r.messages.empty());
        } else {
            EXPECT_EQ(r.rows[0][0].text, "-");
            EXPECT_EQ(r.rows[0][1].text, "-");
            ASSERT_EQ(r.messages.size(), 1u) << "one message for the pass";
        }
    }
    // A band that holds only 0 V is not 0 dBm.
    const std::vector<double> silent(n, 0.0);
    const MeasurePass r = pass.run(silent, {row(P::BandPower, 50e6, 1e6)});
    EXPECT_EQ(r.rows[0][0].text, "-");
    EXPECT_TRUE(r.messages.empty());
    // In the upper band the centre is a true frequency: the tone is at 500 MHz - f.
    pass.settings.spanCode = 7;
    const MeasurePass u = pass.run(x, {row(P::BandPower, 500e6 - f, 1e6), row(P::BandPower, f + 250e6, 1e6)});
    EXPECT_NEAR(u.rows[0][0].value, 0.0, 0.01);
    EXPECT_LT(u.rows[0][1].value, -100.0);
}

TEST(Measure, PhaseBetweenChannels) {
    const size_t n = 8192;
    const int bin = 700;
    Pass pass;
    const std::vector<double> a = test::tone(n, bin, 0.2, 10.0);
    for (double shift : {0.0, 45.0, -60.0, 120.0, -150.0, 179.0, 180.0}) {
        SCOPED_TRACE(shift);
        const std::vector<double> b = test::tone(n, bin, 0.1, 10.0 + shift);
        const MeasurePass r =
            pass.run(a, {row(P::PhaseDegrees), row(P::PhaseRadians)}, b, {row(P::PhaseDegrees)});
        // Channel 2 leads by the shift: positive there, negative on channel 1, in (-180, 180].
        EXPECT_NEAR(std::remainder(r.rows[1][0].value - shift, 360.0), 0.0, 1e-6);
        EXPECT_NEAR(std::remainder(r.rows[0][0].value + shift, 360.0), 0.0, 1e-6);
        EXPECT_NEAR(r.rows[0][1].value, r.rows[0][0].value * std::numbers::pi / 180.0, 1e-9);
        EXPECT_GT(r.rows[0][0].value, -180.0);
        EXPECT_LE(r.rows[0][0].value, 180.0);
    }
    // The upper band mirrors the spectrum and with it the sign of every phase.
    pass.settings.spanCode = 5;
    const MeasurePass u = pass.run(a, {}, test::tone(n, bin, 0.1, 70.0), {row(P::PhaseDegrees)});
    EXPECT_NEAR(u.rows[1][0].value, -60.0, 1e-6);
    pass.settings.spanCode = 0;
    // Another frequency on the other channel, or no other channel in this pass: "-", not 0.
    const MeasurePass other = pass.run(a, {row(P::PhaseDegrees)}, test::tone(n, bin + 3, 0.1));
    EXPECT_EQ(other.rows[0][0].text, "-");
    const MeasurePass alone = pass.run(a, {row(P::PhaseDegrees)});
    EXPECT_EQ(alone.rows[0][0].text, "-");
    // A switched-off channel's samples still count as held for the other's phase; its rows stay empty.
    const std::vector<double> b = test::tone(n, bin, 0.1, 40.0);
    const MeasurePass off =
        pass.engine.measure({MeasureChannel{true, a}, MeasureChannel{false, b}},
                            {std::vector{row(P::PhaseDegrees)}, std::vector{row(P::Rms)}}, pass.settings);
    EXPECT_NEAR(off.rows[0][0].value, -30.0, 1e-6);
    EXPECT_FALSE(off.rows[1][0].measured);
    EXPECT_EQ(off.rows[1][0].text, "");
}

TEST(Measure, QualityRowsOfASyntheticToneWithHarmonics) {
    const size_t n = 1u << 15;
    const int bin = 501;
    // -40 and -50 dBc harmonics.
    std::vector<double> x = test::tone(n, bin, 0.2);
    const std::vector<double> h2 = test::tone(n, 2 * bin, 0.2 * 1e-2),
                              h3 = test::tone(n, 3 * bin, 0.2 * std::pow(10, -2.5));
    const std::vector<double> spur = test::tone(n, 4321.5, 0.2 * 1e-3); // -60 dBc
    for (size_t i = 0; i < n; ++i)
        x[i] += h2[i] + h3[i] + spur[i];
    Pass pass;
    const MeasurePass r = pass.run(x, {row(P::Thd), row(P::Sinad), row(P::Snr), row(P::Sfdr)});
    const double thd = 10.0 * std::log10(1e-4 + 1e-5);
    EXPECT_NEAR(r.rows[0][0].value, thd, 0.05);
    EXPECT_NEAR(r.rows[0][3].value, 60.0, 0.2) << "SFDR leaves out the 2nd and 3rd harmonics";
    EXPECT_NEAR(r.rows[0][1].value, -10.0 * std::log10(1e-4 + 1e-5 + 1e-6), 0.2);
    EXPECT_GT(r.rows[0][2].value, 59.0);
}

TEST(Measure, NoHarmonicBelowNyquistAndASignalBelowTheNoise) {
    const size_t n = 1u << 14;
    Pass pass;
    // A pure tone above 125 MHz: its harmonics, folded back below Nyquist, hold nothing but the
    // arithmetic's noise, so THD lies at that floor and SNR equals SINAD.
    std::vector<double> x = test::tone(n, 0.6 * n / 2);
    std::vector<double> noise = test::tone(n, 3000.5, 0.2236e-3);
    for (size_t i = 0; i < n; ++i)
        x[i] += noise[i];
    MeasurePass r = pass.run(x, {row(P::Thd), row(P::Sinad), row(P::Snr)});
    EXPECT_LT(r.rows[0][0].value, -150.0);
    EXPECT_TRUE(std::isfinite(r.rows[0][1].value));
    EXPECT_NEAR(r.rows[0][2].value, r.rows[0][1].value, 1e-9);
    // A tone below the noise but standing out of it in its bins: SINAD negative, not its absolute
    // value.
    std::vector<double> y = test::tone(n, 1000, 5e-3);
    uint64_t state = 12345;
    for (double &v : y) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        v += 0.05 * (static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5);
    }
    r = pass.run(y, {row(P::Sinad)});
    EXPECT_LT(r.rows[0][0].value, 0.0);
}

TEST(Measure, RowsLeftEmptyTooLongRecordsAndShortOnes) {
    const std::vector<double> x = test::tone(1024, 10);
    Pass pass;
    pass.settings.language = 1;
    // "-" rows and rows of a channel without samples stay empty; a table without rows is fine.
    MeasurePass r = pass.run(x, {row(P::None), row(P::Mean)}, {}, {row(P::Mean)});
    EXPECT_FALSE(r.rows[0][0].measured);
    EXPECT_EQ(r.rows[0][0].text, "");
    EXPECT_TRUE(r.rows[0][1].measured);
    EXPECT_FALSE(r.rows[1][0].measured);
    r = pass.run(x, {});
    EXPECT_TRUE(r.rows[0].empty());
    // Too short for a spectrum: "-" for the spectral rows, the others computed.
    const std::vector<double> tiny = {0.1, -0.1, 0.1};
    r = pass.run(tiny,
                 {row(P::Frequency), row(P::Snr), row(P::Sfdr), row(P::BandPower, 1e6, 1e6), row(P::Max)});
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(r.rows[0][i].text, "-") << i;
    EXPECT_EQ(r.rows[0][4].text, "100.000E-3");
    // Silence and samples that are not numbers: "-" wherever there is nothing to find.
    std::vector<double> broken = test::tone(1024, 10);
    broken[500] = kNaN;
    std::vector<double> silent(1024, 0.0);
    for (const std::vector<double> *record : {&broken, &silent}) {
        r = pass.run(*record,
                     {row(P::Frequency), row(P::Thd), row(P::Snr), row(P::Sinad), row(P::Sfdr),
                      row(P::BandPower, 10e6, 1e6), row(P::PhaseDegrees)},
                     *record);
        for (const RowResult &v : r.rows[0])
            EXPECT_EQ(v.text, "-");
    }
    // A record beyond the largest measured: every row "-", one message naming the first row.
    const size_t n = static_cast<size_t>(kMaxSpectrumSamples) + 1;
    std::unique_ptr<double[]> big(new double[n]); // never read
    r = pass.engine.measure({MeasureChannel{true, std::span<const double>(big.get(), n)}, MeasureChannel{}},
                            {std::vector{row(P::Rms), row(P::Frequency)}, std::vector<MeasureRow>{}},
                            pass.settings);
    EXPECT_EQ(r.rows[0][0].text, "-");
    EXPECT_EQ(r.rows[0][1].text, "-");
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0], "It is impossible to execute RMS,V measurement for this data size.");
}

TEST(Measure, MessagesInBothLanguages) {
    EXPECT_EQ(measureMessage(MeasureMessage::RecordTooLong, 0, "Частота,Гц"),
              "Невозможно измерить Частота,Гц для данного объема данных.");
    EXPECT_EQ(measureMessage(MeasureMessage::DataError, 0), "Невозможно измерить параметры. Ошибка данных!");
    EXPECT_EQ(measureMessage(MeasureMessage::DataError, 1),
              "It is impossible to measure parameters. Data error!");
    for (int language : {0, 1}) {
        const std::string m = measureMessage(MeasureMessage::BadArgument, language, std::string(400, 'x'));
        EXPECT_LE(countCharacters(m), kMessageChars) << "what a message popup holds";
    }
    EXPECT_NE(measureMessage(MeasureMessage::BadArgument, 0, "R"),
              measureMessage(MeasureMessage::BadArgument, 1, "R"));
}

TEST(MeasureStatistics, OverThePassesOfARun) {
    RowStatistics s;
    EXPECT_EQ(s.count(), 0);
    EXPECT_TRUE(std::isnan(s.mean()));
    for (double v : {2.0, 4.0, kNaN, 4.0, 5.0, kInf, 5.0, 7.0, 9.0})
        s.add(v);
    EXPECT_EQ(s.count(), 7) << "results that are not numbers are not counted";
    EXPECT_EQ(s.last(), 9.0);
    EXPECT_DOUBLE_EQ(s.mean(), 36.0 / 7.0);
    EXPECT_EQ(s.min(), 2.0);
    EXPECT_EQ(s.max(), 9.0);
    EXPECT_NEAR(s.stdDev(), std::sqrt((216.0 - 36.0 * 36.0 / 7) / 6), 1e-12);
    s.add(kNaN);
    EXPECT_TRUE(std::isnan(s.last())) << "the last result shows as it was";
    EXPECT_EQ(s.count(), 7);
    // Large, close values keep their spread.
    RowStatistics big;
    for (double v : {1e9 + 1, 1e9 + 2, 1e9 + 3})
        big.add(v);
    EXPECT_NEAR(big.stdDev(), 1.0, 1e-6);
    RowStatistics one;
    one.add(3.0);
    EXPECT_TRUE(std::isnan(one.stdDev()));
}

TEST(MeasureStatistics, ResetOnStartAndOnAChangedRow) {
    const std::vector<double> x = test::tone(1024, 10, 1.0);
    Pass pass;
    MeasureStatistics stats;
    std::array<std::vector<MeasureRow>, 2> rows = {std::vector{row(P::Rms), row(P::Power, 50.0)},
                                                   std::vector{row(P::Power, kNaN)}};
    for (int i = 0; i < 3; ++i)
        stats.add(rows, pass.engine.measure({MeasureChannel{true, x}, MeasureChannel{true, x}}, rows,
                                            pass.settings));
    EXPECT_EQ(stats.row(0, 0)->count(), 3);
    EXPECT_EQ(stats.row(0, 1)->count(), 3);
    EXPECT_EQ(stats.row(1, 0)->count(), 0) << "\"-\" results";
    rows[0][1].argument1 = 75.0; // another load: the earlier powers were of another measurement
    stats.add(rows,
              pass.engine.measure({MeasureChannel{true, x}, MeasureChannel{true, x}}, rows, pass.settings));
    EXPECT_EQ(stats.row(0, 0)->count(), 4);
    EXPECT_EQ(stats.row(0, 1)->count(), 1);
    EXPECT_NEAR(stats.row(0, 1)->mean(), 1.0 / 75.0, 1e-9);
    // An argument changed and changed back before the next pass: the row starts again all the same.
    stats.resetRow(0, 1);
    stats.resetRow(0, 9); // no such row
    stats.resetRow(2, 0); // no such channel
    EXPECT_EQ(stats.row(0, 1)->count(), 0);
    EXPECT_EQ(stats.row(0, 0)->count(), 4) << "the other rows go on";
    stats.add(rows,
              pass.engine.measure({MeasureChannel{true, x}, MeasureChannel{true, x}}, rows, pass.settings));
    EXPECT_EQ(stats.row(0, 1)->count(), 1);
    stats.reset(); // Start
    EXPECT_EQ(stats.row(0, 0), nullptr);
    EXPECT_EQ(stats.row(2, 0), nullptr);
}

TEST(MeasureRowsText, ParsedRefusedAndWrittenBack) {
    std::vector<MeasureRow> rows;
    std::string error;
    ASSERT_TRUE(parseMeasureRows("rms,power:50,band:10e6:1e6,phase-rad,ratio:-0.5", rows, error, 1));
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[1], row(P::Power, 50.0));
    EXPECT_EQ(rows[2], row(P::BandPower, 10e6, 1e6));
    EXPECT_EQ(rows[3], row(P::PhaseRadians));
    EXPECT_EQ(rows[4], row(P::Ratio, -0.5)) << "values are the engine's to judge";
    EXPECT_EQ(formatMeasureRows(rows), "rms,power:50,band:1e+07:1e+06,phase-rad,ratio:-0.5");
    const std::vector<MeasureRow> kept = rows;
    const char *bad[] = {"",          "rms,",      ",rms",        "RMS",      "power",
                         "power:",    "rms:1",     "power:50:1",  "band:1e6", "band:1e6:x",
                         "ratio:nan", "ratio:inf", "ratio:1e999", "power:+5", "power:5 ",
                         "mean;max",  "-"};
    for (const char *text : bad) {
        error.clear();
        EXPECT_FALSE(parseMeasureRows(text, rows, error, 0)) << text;
        EXPECT_EQ(rows, kept) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
    std::string many = "rms";
    for (size_t i = 1; i < kMaxScriptRows; ++i)
        many += ",rms";
    EXPECT_TRUE(parseMeasureRows(many, rows, error, 1));
    EXPECT_FALSE(parseMeasureRows(many + ",rms", rows, error, 1));
    EXPECT_EQ(error.rfind("Too many measurements", 0), 0u);
}
