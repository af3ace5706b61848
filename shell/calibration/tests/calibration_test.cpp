// SPDX-License-Identifier: GPL-3.0-or-later
// The calibration's arithmetic on records made here: a channel with known gain and offset errors per
// band, a 0 dBm reference, and the records a faulty bench gives (no signal, the wrong level, garbage).
#include "calibration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

using namespace tarq::shell;

namespace {

// Two nanoseconds per sample is 500 million samples a second, so one period at 25 MHz is exactly
// 20 samples.
constexpr double kSampleSeconds = 2e-9;
// At 25, 75 and 175 MHz the tone repeats after 20 samples, at 125 MHz after 4, and at 210 MHz
// after 50 (21 periods). 4000 divides by each of these, so a record holds a whole number of
// repeats.
constexpr size_t kRecord = 4000; // whole periods at every calibration frequency

// A sine of `rms` volts at `hz`, plus `offset`, as the channel's raw volts.
std::vector<double> sine(double hz, double rms, double offset, size_t n = kRecord, double phase = 0.3) {
    // The amplitude is rms times the square root of two, so the AC rms of the record equals `rms`
    // exactly over whole periods. The default phase of 0.3 keeps the record from starting on a
    // zero crossing.
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = offset +
               rms * std::numbers::sqrt2 * std::sin(2 * std::numbers::pi * hz * kSampleSeconds * i + phase);
    return x;
}

// A channel whose band b multiplies by gainError[b] and adds offsetError[b]; read through a table.
struct Channel {
    // There are only five entries, one per calibrated band, so `band` must be 0 to 4 when reading.
    double gainError[5] = {1.06, 0.95, 1.021, 0.97, 1.04};
    double offsetError[5] = {0.014, -0.009, 0.003, 0.0, -0.02};
    // The channel's own error is applied first and the table's gain and offset second: out =
    // t.gain·(g·s + o) + t.offset. A table holding gain 1/g and offset −o/g gives back the bare
    // sine. For band 0 that is 1/1.06 and −0.014/1.06.
    std::vector<double> read(const WorkingCoefficients &t, int ch, int band, double hz, double rms) const {
        std::vector<double> x = sine(hz, rms * gainError[band], offsetError[band]);
        for (double &v : x)
            v = t.channel[ch].gain[band] * v + t.channel[ch].offset[band];
        return x;
    }
};

// This is the DC level of a record, used to check that the offset is cancelled. It divides by the
// size, so it is only called on non-empty records.
double mean(const std::vector<double> &x) {
    double s = 0;
    for (double v : x)
        s += v;
    return s / x.size();
}

// This rms includes the DC part, so any offset inflates it. The gain test uses it to show the
// error that an AC rms avoids.
double plainRms(const std::vector<double> &x) {
    double s = 0;
    for (double v : x)
        s += v * v;
    return std::sqrt(s / x.size());
}

} // namespace

// The offsets assume each channel is ten 8-byte gains followed by ten 8-byte offsets, with no
// padding. Channel 0's offsets start at 80 and channel 1 at 160. Channel 1's last offset is at 160
// + 80 + 9·8 = 312.
TEST(CalibrationTable, LayoutIsTheDriversBlockAndStartsFromTheModule) {
    WorkingCoefficients t{};
    const auto *bytes = reinterpret_cast<const unsigned char *>(&t);
    EXPECT_EQ(reinterpret_cast<const unsigned char *>(&t.channel[0].offset[0]) - bytes, 80);
    EXPECT_EQ(reinterpret_cast<const unsigned char *>(&t.channel[1].gain[0]) - bytes, 160);
    EXPECT_EQ(reinterpret_cast<const unsigned char *>(&t.channel[1].offset[9]) - bytes, 312);

    // The block is changed from unity so that returning it unchanged can be told apart from
    // returning a fresh unity table.
    WorkingCoefficients read = unityCoefficients();
    read.channel[0].gain[3] = 1.01;
    read.channel[1].offset[2] = -0.004;
    // A valid block is the start; an invalid one gives 1 and 0, never the zeros of an empty table.
    EXPECT_TRUE(sameCoefficients(startingTable(read, true), read));
    // With the valid flag false, the block passed in is ignored and the result is unity, even
    // though the block itself is all zeros.
    const WorkingCoefficients fallback = startingTable(WorkingCoefficients{}, false);
    EXPECT_TRUE(sameCoefficients(fallback, unityCoefficients()));
    for (int c = 0; c < 2; ++c)
        for (int b = 0; b < kCoefficientBands; ++b)
            EXPECT_EQ(fallback.channel[c].gain[b], 1.0);

    // Resetting channel 1 puts its gains back to 1 and its offsets to 0, and leaves channel 0 as
    // it was.
    resetChannel(read, 1);
    EXPECT_EQ(read.channel[1].offset[2], 0.0);
    EXPECT_EQ(read.channel[0].gain[3], 1.01) << "the other channel is left alone";
    WorkingCoefficients copy = read;
    // Channel index 2 is out of range, so the table comes back unchanged.
    resetChannel(copy, 2);
    EXPECT_TRUE(sameCoefficients(copy, read)) << "no third channel";
    // −0.0 == 0.0 holds, but sameCoefficients compares bits, so this change must count as a
    // difference.
    copy.channel[0].offset[9] = -0.0;
    EXPECT_FALSE(sameCoefficients(copy, read)) << "bitwise: -0 is not what was written";
}

TEST(CalibrationTable, BandFrequencies) {
    // These are the calibration frequencies. The top band is calibrated at 210 MHz, while its
    // centre checked below is 225 MHz.
    const double calibration[] = {25e6, 75e6, 125e6, 175e6, 210e6};
    for (int b = 0; b < 5; ++b)
        EXPECT_EQ(calibrationFrequencyHz(b), calibration[b]);
    EXPECT_EQ(bandCentreFrequencyHz(4), 225e6);
    EXPECT_EQ(bandCentreFrequencyHz(0), 25e6);
}

TEST(CalibrationRecords, GainUsesTheAcRmsSoAnOffsetDoesNotBiasIt) {
    // 5 % too much gain and a 14 mV offset: the plain rms would be 0.2 % off.
    const std::vector<double> x = sine(25e6, kReferenceRmsVolts * 1.05, 0.014);
    // The gain is the reference rms divided by the record's AC rms. A tone 1.05 times the
    // reference gives 1/1.05.
    double gain = 0;
    ASSERT_EQ(gainFromRecord(x.data(), x.size(), 25e6, gain), CalibrationProblem::None);
    EXPECT_NEAR(gain, 1 / 1.05, 1e-6);
    // The plain rms is sqrt(ac² + 0.014²), which is off by about half of (0.014/ac)². The check
    // requires that error to stay above 0.15 %.
    EXPECT_GT(std::fabs(kReferenceRmsVolts / plainRms(x) - 1 / 1.05), 1.5e-3) << "the fault it avoids";

    // The offset starts at 1 so that a write can be seen. The quiet tone's tiny AC leaves only the
    // 14 mV DC, which comes back negated.
    double offset = 1;
    const std::vector<double> quiet = sine(25e6, 1e-4, 0.014);
    ASSERT_EQ(offsetFromRecord(quiet.data(), quiet.size(), offset), CalibrationProblem::None);
    EXPECT_NEAR(offset, -0.014, 1e-9);
    const std::vector<double> zero(kRecord, 0.0);
    // Negating the mean of an all-zero record would give −0. The table must hold +0, because the
    // bitwise comparison treats −0 as a different value.
    ASSERT_EQ(offsetFromRecord(zero.data(), zero.size(), offset), CalibrationProblem::None);
    EXPECT_FALSE(std::signbit(offset)) << "no -0 in the table";
}

// The level of a tone is taken over whole periods: at every calibration frequency the window is the
// longest multiple of the period's repeat (20 samples, 50 at 210 MHz) that the record holds, so the gain
// comes out the same whatever the tone's phase and the record's length.
TEST(CalibrationRecords, TheGainIsTakenOverWholePeriodsWhateverThePhaseAndLength) {
    // Each row gives a sample count, a tone frequency, and the window expected from them. For
    // example, at 25 MHz, 8192 samples hold 409 whole 20-sample repeats, which is 8180 samples. At
    // 175 MHz, 2050 samples become 2040. At 210 MHz, with its 50-sample repeat, 8192 becomes 8150
    // and 2048 becomes 2000. The 0 Hz and 250 MHz rows keep all 3000 samples.
    const struct {
        double hz;
        size_t count, window;
    } windows[] = {
        {25e6, 8192, 8180},  {75e6, 8192, 8180},  {125e6, 2048, 2048}, {175e6, 2050, 2040},
        {210e6, 8192, 8150}, {210e6, 2048, 2000}, {0.0, 3000, 3000},   {250e6, 3000, 3000},
    };
    for (const auto &w : windows)
        EXPECT_EQ(periodWindow(w.count, w.hz), w.window) << w.hz << " Hz, " << w.count;
    // Every calibrated band is tried with three record lengths and four phases. Each gain must
    // equal 1/1.05 to within 1e-9.
    for (int b = 0; b < kCalibratedBands; ++b)
        for (size_t n : {size_t{2048}, size_t{3000}, size_t{8192}})
            for (double phase : {0.0, 0.7, 1.9, 4.4}) {
                SCOPED_TRACE(testing::Message() << "band " << b << ", " << n << " samples, phase " << phase);
                const std::vector<double> x =
                    sine(calibrationFrequencyHz(b), kReferenceRmsVolts * 1.05, 0.014, n, phase);
                double gain = 0;
                ASSERT_EQ(gainFromRecord(x.data(), x.size(), calibrationFrequencyHz(b), gain),
                          CalibrationProblem::None);
                EXPECT_NEAR(gain * 1.05, 1.0, 1e-9);
            }
}

// Where the period does not fit the samples within the record (every sweep frequency repeats only
// after 10000 samples) the window ends a fraction of a sample off whole periods: at the shortest record
// allowed that leaves at most 0.01 % at any frequency of the sweep and any phase, half the accuracy.
TEST(CalibrationRecords, AtTheShortestRecordEveryFrequencyReadsWithinHalfTheAccuracy) {
    // Every band centre at a calibration's shortest record: an exact window, whatever the phase.
    for (double mhz : {25.0, 75.0, 125.0, 175.0, 210.0})
        for (double phase : {0.0, 0.7, 1.9}) {
            // The band centres fit whole repeats even at the shortest calibration record, so these
            // readings must be exact.
            const std::vector<double> x =
                sine(mhz * 1e6, kReferenceRmsVolts, 0.0, kMinCalibrationRecord, phase);
            RecordLevels levels;
            ASSERT_EQ(measureRecord(x.data(), x.size(), levels, mhz * 1e6), CalibrationProblem::None);
            EXPECT_NEAR(levels.acRms / kReferenceRmsVolts, 1.0, 1e-9) << mhz << " MHz";
        }
    double worst = 0.0, worstMHz = 0.0;
    // These are 249 one-megahertz steps from the sweep start, the same points a sweep with step 1
    // produces. Each is tried at eight phases, and the worst error is kept along with its
    // frequency.
    for (int k = 0; k < 249; ++k) {
        const double mhz = kSweepStartMHz + k;
        for (double phase : {0.0, 0.4, 0.8, 1.2, 1.6, 2.0, 2.4, 2.8}) {
            // The sweep uses the shortest response record, so the error left by the fractional
            // window is at its largest here.
            const std::vector<double> x = sine(mhz * 1e6, kReferenceRmsVolts, 0.0, kMinResponseRecord, phase);
            RecordLevels levels;
            ASSERT_EQ(measureRecord(x.data(), x.size(), levels, mhz * 1e6), CalibrationProblem::None);
            const double error = std::fabs(levels.acRms / kReferenceRmsVolts - 1.0);
            if (error > worst) {
                worst = error;
                worstMHz = mhz;
            }
        }
    }
    // Half of the calibration accuracy is the bound the comment above this test describes.
    EXPECT_LE(worst, kCalibrationAccuracy / 2) << "at " << worstMHz << " MHz";
    // The whole record instead reads up to several per cent off near 250 MHz: the fault it avoids.
    const std::vector<double> x = sine(249.15e6, kReferenceRmsVolts, 0.0, kMinResponseRecord, 0.0);
    RecordLevels whole;
    // With no frequency given, the whole record is used. Near 250 MHz the partial period left at
    // its end puts the reading more than ten times the accuracy off.
    ASSERT_EQ(measureRecord(x.data(), x.size(), whole), CalibrationProblem::None);
    EXPECT_GT(std::fabs(whole.acRms / kReferenceRmsVolts - 1.0), 10 * kCalibrationAccuracy);
}

TEST(CalibrationRecords, RecordsThatCannotMakeACoefficientAreRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char *name;
        std::vector<double> record;
        CalibrationProblem gain, offset;
    };
    // A single bad sample anywhere is enough for both gain and offset to refuse the record.
    std::vector<double> withNan = sine(25e6, 0.22, 0);
    withNan[100] = nan;
    std::vector<double> withInf = sine(25e6, 0.22, 0);
    withInf[7] = std::numeric_limits<double>::infinity();
    // The gain depends on the AC level, and the offset only on the mean. So a flat, silent or
    // out-of-level record still gives an offset, and an offset beyond the input range still gives
    // a gain.
    const Case cases[] = {
        {"all zero: no signal", std::vector<double>(kRecord, 0.0), CalibrationProblem::NoSignal,
         CalibrationProblem::None},
        {"constant: an offset, no signal", std::vector<double>(kRecord, 0.1), CalibrationProblem::NoSignal,
         CalibrationProblem::None},
        {"noise of a microvolt: a huge gain", sine(25e6, 1e-6, 0), CalibrationProblem::GainOutOfRange,
         CalibrationProblem::None},
        {"a tenth of the reference", sine(25e6, 0.0224, 0), CalibrationProblem::GainOutOfRange,
         CalibrationProblem::None},
        {"three times the reference", sine(25e6, 0.67, 0), CalibrationProblem::GainOutOfRange,
         CalibrationProblem::None},
        {"offset beyond the input range", sine(25e6, 0.22, 1.2), CalibrationProblem::None,
         CalibrationProblem::OffsetOutOfRange},
        {"not a number", withNan, CalibrationProblem::BadRecord, CalibrationProblem::BadRecord},
        {"infinite", withInf, CalibrationProblem::BadRecord, CalibrationProblem::BadRecord},
        {"too short", sine(25e6, 0.22, 0, kMinCalibrationRecord - 1), CalibrationProblem::BadRecord,
         CalibrationProblem::BadRecord},
        {"empty", {}, CalibrationProblem::BadRecord, CalibrationProblem::BadRecord},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Seven is a marker value: a refusal must leave it in place rather than write a partial
        // result.
        double gain = 7, offset = 7;
        EXPECT_EQ(gainFromRecord(k.record.data(), k.record.size(), 25e6, gain), k.gain);
        EXPECT_EQ(offsetFromRecord(k.record.data(), k.record.size(), offset), k.offset);
        if (k.gain != CalibrationProblem::None) {
            EXPECT_EQ(gain, 7) << "a refused gain is not written";
        }
        if (k.offset != CalibrationProblem::None) {
            EXPECT_EQ(offset, 7);
        }
    }
    double gain = 7;
    // A null pointer with a non-zero count is refused as a bad record.
    EXPECT_EQ(gainFromRecord(nullptr, kRecord, 25e6, gain), CalibrationProblem::BadRecord);
}

TEST(CalibrationProcedure, AChannelWithKnownErrorsReadsTheReferenceAfterwards) {
    const Channel channel;
    WorkingCoefficients start = unityCoefficients();
    start.channel[0].gain[2] = 1.003; // the other channel's stored values
    start.channel[0].offset[7] = 0.001;
    start.channel[1].gain[8] = 0.5;
    // The constructor takes channel 1 to 1 and 0, as the check of gain[8] shows, and leaves
    // channel 0 as given.
    ChannelCalibration cal(start, 1);
    EXPECT_EQ(cal.table().channel[1].gain[8], 1.0) << "the calibrated channel starts from 1 and 0";

    std::vector<ChannelCalibration::Step> steps;
    // Each step from next() is measured through the current table and then handed to record(). The
    // loop runs until done() reports that every step has been recorded.
    while (!cal.done()) {
        const ChannelCalibration::Step s = cal.next();
        steps.push_back(s);
        // The panel sends the table when asked, then measures through it.
        const std::vector<double> x =
            channel.read(cal.table(), 1, s.band, s.frequencyHz, s.output ? kReferenceRmsVolts : 0.0);
        ASSERT_EQ(cal.record(x.data(), x.size()), CalibrationProblem::None) << cal.stepIndex();
    }
    // There are ten steps: a gain pass over bands 0 to 4 with output on, then an offset pass over
    // the same bands with output off. The table is sent before the first step of each pass, so the
    // offsets are measured through the new gains.
    ASSERT_EQ(steps.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(steps[i].gainPass, i < 5);
        EXPECT_EQ(steps[i].band, i % 5);
        EXPECT_EQ(steps[i].frequencyHz, calibrationFrequencyHz(i % 5));
        EXPECT_EQ(steps[i].output, i < 5);
        EXPECT_EQ(steps[i].sendTableFirst, i == 0 || i == 5);
    }
    // Through the new table every band reads the reference and no offset.
    for (int b = 0; b < 5; ++b) {
        SCOPED_TRACE(b);
        const std::vector<double> x =
            channel.read(cal.table(), 1, b, calibrationFrequencyHz(b), kReferenceRmsVolts);
        const double m = mean(x);
        double ac = 0;
        for (double v : x)
            ac += (v - m) * (v - m);
        ac = std::sqrt(ac / x.size());
        EXPECT_NEAR(ac / kReferenceRmsVolts, 1.0, 1e-6);
        EXPECT_NEAR(m, 0.0, 1e-9);
    }
    // Only the five calibrated bands get new coefficients. Bands 5 to 9 keep the 1 and 0 the
    // constructor set.
    for (int b = 5; b < 10; ++b) {
        EXPECT_EQ(cal.table().channel[1].gain[b], 1.0);
        EXPECT_EQ(cal.table().channel[1].offset[b], 0.0);
    }
    // memcmp checks channel 0 byte for byte, which also catches a changed sign of zero.
    EXPECT_EQ(std::memcmp(&cal.table().channel[0], &start.channel[0], sizeof start.channel[0]), 0)
        << "the other channel is unchanged";
    // before() is the table as it was passed in, including channel 1's 0.5, not the reset one.
    EXPECT_TRUE(sameCoefficients(cal.before(), start));
    EXPECT_EQ(checkTableForWrite(cal.table()).problem, CalibrationProblem::None);
}

TEST(CalibrationProcedure, ARefusedRecordStopsItWhereItIs) {
    const Channel channel;
    ChannelCalibration cal(unityCoefficients(), 0);
    // Three gain steps are recorded before the failure.
    for (int i = 0; i < 3; ++i) {
        const auto s = cal.next();
        const auto x = channel.read(cal.table(), 0, s.band, s.frequencyHz, kReferenceRmsVolts);
        ASSERT_EQ(cal.record(x.data(), x.size()), CalibrationProblem::None);
    }
    const WorkingCoefficients partial = cal.table();
    const std::vector<double> silent(kRecord, 0.0); // the generator stopped answering, output off
    // After the refusal, the step index stays at 3, the table keeps the three gains already taken,
    // and done() stays false.
    EXPECT_EQ(cal.record(silent.data(), silent.size()), CalibrationProblem::NoSignal);
    EXPECT_EQ(cal.stepIndex(), 3);
    EXPECT_TRUE(sameCoefficients(cal.table(), partial));
    EXPECT_TRUE(sameCoefficients(cal.before(), unityCoefficients())) << "what the panel puts back";
    EXPECT_FALSE(cal.done());
}

TEST(CalibrationWrite, TablesAndSerialsAreCheckedBeforeTheyAreStored) {
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char *name;
        int channel, band;
        bool gain;
        double value;
        CalibrationProblem problem;
    };
    // A failing value is reported together with its channel and band. An offset of exactly
    // −kInputRangeVolts is accepted, so that limit is inclusive. A very small positive gain is
    // also accepted.
    const Case cases[] = {
        {"gain 0", 0, 0, true, 0.0, CalibrationProblem::GainNotUsable},
        {"gain -1", 1, 9, true, -1.0, CalibrationProblem::GainNotUsable},
        {"gain nan", 1, 3, true, nan, CalibrationProblem::GainNotUsable},
        {"gain inf", 0, 4, true, inf, CalibrationProblem::GainNotUsable},
        {"offset nan", 0, 1, false, nan, CalibrationProblem::OffsetNotUsable},
        {"offset -inf", 1, 0, false, -inf, CalibrationProblem::OffsetNotUsable},
        {"offset 1.1 V", 1, 5, false, 1.1, CalibrationProblem::OffsetNotUsable},
        {"offset at the edge", 0, 2, false, -kInputRangeVolts, CalibrationProblem::None},
        {"gain tiny but positive", 0, 2, true, 1e-3, CalibrationProblem::None},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        WorkingCoefficients t = unityCoefficients();
        (k.gain ? t.channel[k.channel].gain : t.channel[k.channel].offset)[k.band] = k.value;
        const TableCheck check = checkTableForWrite(t);
        EXPECT_EQ(check.problem, k.problem);
        if (k.problem != CalibrationProblem::None) {
            EXPECT_EQ(check.channel, k.channel);
            EXPECT_EQ(check.band, k.band);
        }
    }
    // Starting from 99 lets the test see whether serialToWrite wrote its output.
    uint32_t serial = 99;
    // If the field was not edited, the stored 1234 is written and the entered 0 is ignored.
    EXPECT_EQ(serialToWrite(1234, 0, false, serial), CalibrationProblem::None);
    EXPECT_EQ(serial, 1234u) << "an untouched field keeps the stored number";
    EXPECT_EQ(serialToWrite(1234, 77, true, serial), CalibrationProblem::None);
    EXPECT_EQ(serial, 77u);
    serial = 99;
    // A stored zero with no edit is refused, and so is an edit to zero. Neither writes the output,
    // which stays 99.
    EXPECT_EQ(serialToWrite(0, 0, false, serial), CalibrationProblem::SerialZero);
    EXPECT_EQ(serialToWrite(1234, 0, true, serial), CalibrationProblem::SerialZero);
    EXPECT_EQ(serial, 99u);
}

TEST(CalibrationSweep, FrequenciesBandsAndRefusedSteps) {
    std::vector<double> f;
    // A 50 MHz step gives five points from 1.15 MHz, one in each band 0 to 4.
    ASSERT_EQ(sweepFrequenciesMHz(50, f), CalibrationProblem::None);
    const std::vector<double> want = {1.15, 51.15, 101.15, 151.15, 201.15};
    ASSERT_EQ(f.size(), want.size());
    for (size_t i = 0; i < f.size(); ++i) {
        EXPECT_NEAR(f[i], want[i], 1e-12);
        EXPECT_EQ(sweepBand(f[i]), static_cast<int>(i));
    }
    // A 1 MHz step gives 249 points ending at 249.15 MHz. That point and 250 MHz both fall in band
    // 4.
    ASSERT_EQ(sweepFrequenciesMHz(1, f), CalibrationProblem::None);
    ASSERT_EQ(f.size(), 249u);
    EXPECT_NEAR(f.back(), 249.15, 1e-9);
    EXPECT_EQ(sweepBand(249.15), 4);
    EXPECT_EQ(sweepBand(250.0), 4);
    // A step wider than the whole span still gives the single first point.
    ASSERT_EQ(sweepFrequenciesMHz(300, f), CalibrationProblem::None);
    EXPECT_EQ(f.size(), 1u);
    // Steps below 1 MHz, negative, NaN and infinite steps are all refused. The list is pre-filled
    // so the test can see that it is cleared.
    for (double step : {0.0, 0.99, -50.0, std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(step);
        f = {1.0};
        EXPECT_EQ(sweepFrequenciesMHz(step, f), CalibrationProblem::StepTooSmall);
        EXPECT_TRUE(f.empty());
    }
}

TEST(CalibrationSweep, LevelsFlatnessAndTheFloorOfAPointWithoutSignal) {
    std::vector<ResponsePoint> points;
    // The four points are the reference, 0.5 dB below it, silence, and 3 dB below it.
    const double rms[] = {kReferenceRmsVolts, kReferenceRmsVolts * std::pow(10, -0.5 / 20), 0.0,
                          kReferenceRmsVolts * std::pow(10, -3.0 / 20)};
    const double freq[] = {1.15, 51.15, 101.15, 151.15};
    for (int i = 0; i < 4; ++i) {
        const std::vector<double> x = sine(freq[i] * 1e6 + 0.35e6, rms[i], 0.01, 20000);
        ResponsePoint p;
        ASSERT_EQ(responsePoint(freq[i], x.data(), x.size(), p), CalibrationProblem::None);
        // The point keeps the frequency passed in, even though the tone is generated 0.35 MHz
        // above it.
        EXPECT_EQ(p.frequencyMHz, freq[i]) << "the true frequency, not its whole part";
        points.push_back(p);
    }
    EXPECT_NEAR(points[0].levelDbm, 0.0, 0.01);
    EXPECT_NEAR(points[1].levelDbm, -0.5, 0.01);
    EXPECT_TRUE(points[2].noSignal) << "a 0 mW point is no level at all";
    EXPECT_NEAR(points[3].levelDbm, -3.0, 0.01);
    // The flatness is the span of the measured levels, 0 down to −3 dB, so it is 3 dB. The silent
    // point is counted separately and left out of the span.
    const ResponseSummary s = summarizeResponse(points);
    EXPECT_EQ(s.measured, 3);
    EXPECT_EQ(s.noSignal, 1);
    EXPECT_NEAR(s.flatnessDb, 3.0, 0.02);
    EXPECT_EQ(s.floorDbm, -20.0);
    // The silent point is plotted at the floor, and measured points are plotted at their own
    // levels.
    const std::vector<double> plotted = plottedLevels(points, s);
    EXPECT_EQ(plotted[2], -20.0) << "drawn at the axis floor, not at 0 dBm";
    EXPECT_EQ(plotted[0], points[0].levelDbm);

    // The fields are frequency, level and the no-signal flag. With nothing measured, the flatness
    // is 0 and the floor is −100.
    const ResponseSummary none = summarizeResponse({ResponsePoint{1.15, 0.0, true}});
    EXPECT_EQ(none.measured, 0);
    EXPECT_EQ(none.flatnessDb, 0.0);
    EXPECT_EQ(none.floorDbm, -100.0);

    // Language 0 gives the Russian title and 1 the English one. 0.123456789 shows as 0.123457, six
    // significant digits.
    EXPECT_EQ(responseTitle(2.5, 0), "АЧХ = 2.5 дБ");
    EXPECT_EQ(responseTitle(0.123456789, 1), "Frequency response = 0.123457 dB");
}

TEST(CalibrationMessages, EveryProblemHasARussianAndAnEnglishText) {
    const CalibrationProblem problems[] = {
        CalibrationProblem::BadRecord,      CalibrationProblem::NoSignal,
        CalibrationProblem::GainOutOfRange, CalibrationProblem::OffsetOutOfRange,
        CalibrationProblem::GainNotUsable,  CalibrationProblem::OffsetNotUsable,
        CalibrationProblem::SerialZero,     CalibrationProblem::ReadBackMismatch,
        CalibrationProblem::StepTooSmall,   CalibrationProblem::RecordTooShort,
    };
    for (CalibrationProblem p : problems) {
        // Index 0 gives the Russian text and 1 the English. The two must be non-empty and
        // different for every problem listed.
        const std::string ru = calibrationMessage(p, 0), en = calibrationMessage(p, 1);
        EXPECT_FALSE(ru.empty());
        EXPECT_FALSE(en.empty());
        EXPECT_NE(ru, en);
    }
    EXPECT_EQ(calibrationMessage(CalibrationProblem::None, 1), "");
    // The channel is passed zero-based and printed one-based, while the band is printed as given.
    // Channel 1, band 3 reads as channel 2, band 3.
    EXPECT_EQ(calibrationMessage(CalibrationProblem::GainNotUsable, 1, 1, 3),
              "A gain is not a positive number (channel 2, band 3)");
    EXPECT_EQ(calibrationMessage(CalibrationProblem::NoSignal, 0, 0),
              "Нет сигнала: проверьте кабель и выход генератора (канал 1)");
}
