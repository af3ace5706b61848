// SPDX-License-Identifier: GPL-3.0-or-later
// The calibration's arithmetic end to end on the bench: a module with gain and offset errors larger
// than its factory block hides and a unity block in its flash, the simulated generator cabled to
// channel 1 and driven through rssmb, the steps of ChannelCalibration acquired through the driver,
// the table stored and read back; then, on a bench started afresh from the same flash state (as a new
// process finds it), a 0 dBm tone at each band's calibration frequency reads the reference.
#include "calibration.h"
#include "calibration_run.h"
#include "driver_fixture.h"
#include "rssmb.h"
#include "tone_measure.h"
#include "visa.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace tarq;
using namespace tarq::shell;

namespace {

constexpr uint32_t kSamples = 8000; // whole periods at 25, 75, 125, 175 and 210 MHz

class CalibrationOnTheBench : public test::DriverTest {
  protected:
    void adjust(bench::BenchDescription &b) override {
        bench::ModuleDescription &m = b.carriers[0].modules[0];
        m.gainError[0] = 0.06;
        m.offsetVolts[0] = 0.014;
        m.gainError[1] = -0.03;
        m.offsetVolts[1] = -0.01;
        m.unityFlash = true;
        bench::GeneratorDescription g;
        g.name = "GEN";
        b.generators.push_back(g);
    }
    void TearDown() override {
        if (gen) rssmb_close(gen);
        DriverTest::TearDown();
    }
    void connectGenerator() {
        ASSERT_TRUE(bench::plug("GEN/RF", "PXI0::1::INSTR/1/КН1"));
        ASSERT_EQ(rssmb_init(bench::generatorResource("GEN").c_str(), 1, 1, &gen), 0);
    }
    // The generator at 0 dBm and `hz`, its output as given; then one record of channel 1 in `band`.
    void measure(int band, double hz, bool output, std::vector<double> &volts) {
        ASSERT_EQ(rssmb_confRFFreq(gen, hz, 0.0, 0, 0.0), 0);
        ASSERT_EQ(rssmb_confRFLevel(gen, 0.0, 0.0, 0.0, 0, 0.0, 0, 1), 0);
        ASSERT_EQ(rssmb_SetOutputState(gen, output ? 1 : 0), 0);
        ASSERT_EQ(nextarq_configSpanF(vi, static_cast<int16_t>(band)), 0);
        test::acquireVolts(vi, kSamples, &volts, nullptr);
    }
    // AC rms of the 0 dBm tone over the reference, and the mean with the output off, per band.
    void bandErrors(double gainRatio[5], double offset[5]) {
        std::vector<double> v;
        for (int b = 0; b < kCalibratedBands; ++b) {
            RecordLevels levels;
            measure(b, calibrationFrequencyHz(b), true, v);
            ASSERT_EQ(measureRecord(v.data(), v.size(), levels), CalibrationProblem::None);
            gainRatio[b] = levels.acRms / kReferenceRmsVolts;
            measure(b, calibrationFrequencyHz(b), false, v);
            ASSERT_EQ(measureRecord(v.data(), v.size(), levels), CalibrationProblem::None);
            offset[b] = levels.mean;
        }
    }
    // A new start: the same flash state, no unity block forced, everything opened again.
    void restartFromFlash() {
        if (gen) {
            ASSERT_EQ(rssmb_close(gen), 0);
        }
        gen = 0;
        ASSERT_EQ(nextarq_close(vi), 0);
        ASSERT_EQ(nexhost_close(nhvi), 0);
        vi = nhvi = 0;
        bench::BenchDescription again = spec;
        again.carriers[0].modules[0].unityFlash = false;
        bench::configure(again);
        ASSERT_EQ(nexhost_init("PXI0::1::INSTR", 1, 1, &nhvi), 0);
        ASSERT_EQ(nextarq_init("PXI0::1::INSTR", 1, 1, &vi), 0);
        ASSERT_EQ(nextarq_connect(vi, nhvi, 1, 1, 1), 0);
        connectGenerator();
    }
    uint32_t gen = 0;
};

} // namespace

TEST_F(CalibrationOnTheBench, ACalibratedChannelReadsTheReferenceInEveryBandAfterARestart) {
    connectGenerator();
    double gainRatio[5], offset[5];
    bandErrors(gainRatio, offset);
    int off = 0;
    for (double r : gainRatio)
        off += std::fabs(r - 1.0) > 0.01;
    ASSERT_GE(off, 3) << "before the calibration the errors show";

    WorkingCoefficients read{};
    const bool valid = nextarq_readCoefficients(vi, 1, &read, sizeof read) == 0;
    ASSERT_TRUE(valid);
    const WorkingCoefficients stored = read;
    ChannelCalibration cal(startingTable(read, valid), 0);
    std::vector<double> v;
    while (!cal.done()) {
        const ChannelCalibration::Step s = cal.next();
        if (s.sendTableFirst) {
            ASSERT_EQ(nextarq_writeCoefficients(vi, 2, &cal.table(), sizeof read, 4321), 0);
        }
        measure(s.band, s.frequencyHz, s.output, v);
        ASSERT_EQ(cal.record(v.data(), v.size()), CalibrationProblem::None) << cal.stepIndex();
    }
    ASSERT_EQ(checkTableForWrite(cal.table()).problem, CalibrationProblem::None);
    ASSERT_EQ(nextarq_writeCoefficients(vi, 3, &cal.table(), sizeof read, 4321), 0);
    WorkingCoefficients back{};
    ASSERT_EQ(nextarq_readCoefficients(vi, 1, &back, sizeof back), 0);
    EXPECT_TRUE(sameCoefficients(back, cal.table()));
    EXPECT_EQ(std::memcmp(&back.channel[1], &stored.channel[1], sizeof back.channel[1]), 0)
        << "the other channel's stored values are unchanged";

    restartFromFlash();
    bandErrors(gainRatio, offset);
    for (int b = 0; b < kCalibratedBands; ++b) {
        SCOPED_TRACE(b);
        EXPECT_NEAR(gainRatio[b], 1.0, 0.002);
        EXPECT_NEAR(offset[b], 0.0, 0.5e-3);
    }
    char date[20];
    uint32_t serial = 0;
    ASSERT_EQ(nextarq_readCoefficientInfo(vi, date, &serial), 0);
    EXPECT_EQ(serial, 4321u);
}

namespace {

// The shared procedure's host on the bench: the generator through rssmb, records through the driver;
// every generator setting is kept, and a stop can be asked for after a given step.
class BenchHost : public CalibrationHost {
  public:
    BenchHost(uint32_t vi, uint32_t gen) : vi_(vi), gen_(gen) {}
    int32_t setGenerator(double hz, double dbm, bool on) override {
        settings.push_back({hz, on});
        int32_t s = rssmb_confRFFreq(gen_, hz, 0.0, 0, 0.0);
        if (s >= 0) s = rssmb_confRFLevel(gen_, dbm, 0.0, 0.0, 0, 0.0, 0, 1);
        if (s >= 0) s = rssmb_SetOutputState(gen_, on ? 1 : 0);
        return s < 0 ? s : 0;
    }
    int32_t acquire(int channel, std::vector<double> &volts) override {
        return acquireWithDriver(vi_, channel, volts, nullptr, nullptr);
    }
    bool stepDone(int step, int, const WorkingCoefficients *) override { return step == stopAfter; }
    void driverFailed(const char *function, int32_t) override { failures.push_back(function); }
    struct Setting {
        double hz;
        bool on;
    };
    std::vector<Setting> settings;
    std::vector<std::string> failures;
    int stopAfter = -1;

  private:
    uint32_t vi_, gen_;
};

class SharedProcedure : public CalibrationOnTheBench {
  protected:
    void SetUp() override {
        CalibrationOnTheBench::SetUp();
        if (HasFatalFailure()) return;
        connectGenerator();
        ASSERT_EQ(nextarq_readCoefficients(vi, 1, &start, sizeof start), 0);
        previous = start;
        previous.channel[0].gain[0] = 1.25; // what the driver worked with, not in the flash
        ASSERT_EQ(nextarq_writeCoefficients(vi, 2, &previous, sizeof previous, 1), 0);
        ASSERT_EQ(nextarq_configMode(vi, 2), 0); // a test pattern the user left on
        ASSERT_EQ(nextarq_configTime(vi, 3, 4096, 64), 0);
    }
    // The module's settings are back as they were, whatever the run's end.
    void expectSettingsBack() {
        int16_t mode = -1;
        uint16_t packets = 0;
        uint32_t samples = 0, pre = 0;
        EXPECT_EQ(nextarq_configMode_q(vi, &mode), 0);
        EXPECT_EQ(mode, 2);
        EXPECT_EQ(nextarq_configTime_q(vi, &packets, &samples, &pre), 0);
        EXPECT_EQ(packets, 3);
        EXPECT_EQ(samples, 4096u);
        EXPECT_EQ(pre, 64u);
    }
    WorkingCoefficients start{}, previous{};
};

} // namespace

TEST_F(SharedProcedure, ACompleteRunGivesTheTableAndLeavesTheOutputOffAtTheNextBand) {
    BenchHost host(vi, gen);
    const CalibrationResult r = runCalibration(vi, 0, start, previous, 1, kSamples, host);
    ASSERT_EQ(r.end, RunEnd::Done) << (host.failures.empty() ? "" : host.failures[0]);
    EXPECT_EQ(std::memcmp(&r.table.channel[1], &start.channel[1], sizeof start.channel[1]), 0)
        << "the other channel from the module's block";
    ASSERT_EQ(host.settings.size(), 11u);
    EXPECT_EQ(host.settings.back().hz, 275e6);
    EXPECT_FALSE(host.settings.back().on);
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(host.settings[k].on, k < 5) << "the gain pass with the output on, the offset pass off";
    bench::GeneratorState g;
    ASSERT_TRUE(bench::generatorState("GEN", g));
    EXPECT_FALSE(g.output);
    expectSettingsBack();
}

TEST_F(SharedProcedure, ARunThatEndsEarlyGivesTheDriverBackWhatItHad) {
    struct Case {
        const char *name;
        std::function<void(BenchHost &)> prepare;
        RunEnd end;
        CalibrationProblem problem;
    };
    const Case cases[] = {
        {"stopped after the third step", [](BenchHost &h) { h.stopAfter = 3; }, RunEnd::Stopped,
         CalibrationProblem::None},
        {"no cable: noise alone is no reference", [](BenchHost &) { bench::unplug("GEN/RF"); },
         RunEnd::RecordRefused, CalibrationProblem::GainOutOfRange},
        {"the generator rejects a command",
         [](BenchHost &) {
             bench::GeneratorFaults f;
             f.queuedError = "-222,\"Data out of range\"";
             bench::setGeneratorFaults("GEN", f);
         },
         RunEnd::GeneratorFailed, CalibrationProblem::None},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BenchHost host(vi, gen);
        c.prepare(host);
        const CalibrationResult r = runCalibration(vi, 0, start, previous, 1, kSamples, host);
        EXPECT_EQ(r.end, c.end);
        EXPECT_EQ(r.problem, c.problem);
        EXPECT_TRUE(sameCoefficients(r.table, previous));
        bench::setGeneratorFaults("GEN", {});
        ASSERT_TRUE(bench::plug("GEN/RF", "PXI0::1::INSTR/1/КН1"));
        if (r.end == RunEnd::GeneratorFailed) {
            rssmb_close(gen);
            gen = 0;
            ASSERT_EQ(rssmb_init(bench::generatorResource("GEN").c_str(), 1, 1, &gen), 0);
        }
        // The driver converts with `previous` again: channel 1's band 0 gain of 1.25 shows in its volts.
        std::vector<double> volts;
        RecordLevels withPrevious, withUnity;
        ASSERT_EQ(nextarq_configMode(vi, 0), 0); // the run gave back the test pattern: conversion to measure
        measure(0, 25e6, true, volts);
        ASSERT_EQ(measureRecord(volts.data(), volts.size(), withPrevious), CalibrationProblem::None);
        const WorkingCoefficients unity = unityCoefficients();
        ASSERT_EQ(nextarq_writeCoefficients(vi, 2, &unity, sizeof unity, 1), 0);
        measure(0, 25e6, true, volts);
        ASSERT_EQ(measureRecord(volts.data(), volts.size(), withUnity), CalibrationProblem::None);
        EXPECT_NEAR(withPrevious.acRms / withUnity.acRms, 1.25, 0.01);
        ASSERT_EQ(nextarq_writeCoefficients(vi, 2, &previous, sizeof previous, 1), 0);
        ASSERT_EQ(nextarq_configMode(vi, 2), 0);
        ASSERT_EQ(nextarq_configTime(vi, 3, 4096, 64), 0);
    }
}

// The table a calibration starts from is the caller's when it holds one (the panel's, with channel 2
// calibrated and not written yet), and the run changes only its own channel's columns of it; a caller
// holding none gets the module's block, or unity with the flash error when the block is erased.
TEST_F(SharedProcedure, ACalibrationStartsFromTheTableItsCallerHolds) {
    WorkingCoefficients held = start;
    for (int b = 0; b < kCoefficientBands; ++b) {
        held.channel[1].gain[b] = 1.03 + 0.001 * b;
        held.channel[1].offset[b] = 0.01;
    }
    int32_t status = -1;
    EXPECT_TRUE(sameCoefficients(tableToStartFrom(vi, &held, status), held));
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(sameCoefficients(tableToStartFrom(vi, nullptr, status), start));
    EXPECT_EQ(status, 0);

    ASSERT_EQ(nextarq_configMode(vi, 0), 0);
    BenchHost host(vi, gen);
    const CalibrationResult r =
        runCalibration(vi, 0, tableToStartFrom(vi, &held, status), previous, 1, kSamples, host);
    ASSERT_EQ(r.end, RunEnd::Done);
    EXPECT_EQ(std::memcmp(&r.table.channel[1], &held.channel[1], sizeof held.channel[1]), 0)
        << "channel 2 as the caller held it";
    EXPECT_NEAR(r.table.channel[0].gain[0] * 1.06, 1.0, 0.02);

    ASSERT_TRUE(bench::setFlashContent({}, 0x7F0000, std::vector<uint8_t>(4096, 0xFF)));
    EXPECT_TRUE(sameCoefficients(tableToStartFrom(vi, nullptr, status), unityCoefficients()));
    EXPECT_EQ(status, NEXTARQ_ERROR_FLASH);
}

// Each run acquires with its own noise and its own phase of the tone; taken over whole periods of the
// band's frequency, the gain does not depend on where a record starts or how long it is, so runs agree
// within a quarter of the 0.02 % a calibration promises (at the shortest record allowed and at
// tarq-cli's default, neither a multiple of the 20 samples in which 25, 75, 125 and 175 MHz repeat).
TEST_F(SharedProcedure, GainsOfRepeatedRunsAgreeFarWithinTheirAccuracy) {
    ASSERT_EQ(nextarq_configMode(vi, 0), 0);
    for (uint32_t samples : {2048u, 8192u}) {
        SCOPED_TRACE(samples);
        double low[kCalibratedBands], high[kCalibratedBands];
        for (int run = 0; run < 5; ++run) {
            BenchHost host(vi, gen);
            const CalibrationResult r = runCalibration(vi, 0, start, start, 1, samples, host);
            ASSERT_EQ(r.end, RunEnd::Done) << calibrationMessage(r.problem, 1, 0, r.band);
            for (int b = 0; b < kCalibratedBands; ++b) {
                const double g = r.table.channel[0].gain[b];
                low[b] = run == 0 ? g : std::fmin(low[b], g);
                high[b] = run == 0 ? g : std::fmax(high[b], g);
            }
        }
        for (int b = 0; b < kCalibratedBands; ++b)
            EXPECT_LT((high[b] - low[b]) / low[b], kCalibrationAccuracy / 4)
                << "band " << b << ": " << low[b] << " to " << high[b];
    }
}

// A record too short to measure a gain to 0.02 % is refused before the module or the generator is
// touched, with a message that names the shortest record and says why; the sweep likewise.
TEST_F(SharedProcedure, ARecordTooShortForTheAccuracyIsRefusedWithItsMinimum) {
    // A calibration needs 1024 samples (the band centres repeat within 100), the sweep 2048.
    const struct {
        uint32_t samples;
        bool calibrationRefused;
    } cases[] = {{64, true}, {1016, true}, {1024, false}, {2040, false}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.samples);
        BenchHost host(vi, gen);
        const SweepResult s = runSweep(vi, 0, 10.0, k.samples, host);
        EXPECT_EQ(s.end, RunEnd::RecordRefused);
        EXPECT_EQ(s.problem, CalibrationProblem::RecordTooShort);
        EXPECT_TRUE(host.settings.empty()) << "the generator untouched";
        expectSettingsBack();
        if (k.calibrationRefused) {
            const CalibrationResult c = runCalibration(vi, 0, start, previous, 1, k.samples, host);
            EXPECT_EQ(c.end, RunEnd::RecordRefused);
            EXPECT_EQ(c.problem, CalibrationProblem::RecordTooShort);
            EXPECT_TRUE(host.settings.empty()) << "the generator untouched";
            expectSettingsBack();
        }
        const std::string ru = calibrationMessage(s.problem, 0), en = calibrationMessage(s.problem, 1);
        EXPECT_NE(en.find("1024 samples for a calibration and 2048 for the frequency response"),
                  std::string::npos)
            << en;
        EXPECT_NE(en.find("0.02 %"), std::string::npos) << en;
        EXPECT_NE(en.find("whole periods"), std::string::npos) << en;
        EXPECT_NE(ru.find("1024 отсчётов для калибровки и 2048 для АЧХ"), std::string::npos) << ru;
        EXPECT_NE(ru.find("0,02 %"), std::string::npos) << ru;
    }
    BenchHost host(vi, gen);
    EXPECT_EQ(runCalibration(vi, 0, start, previous, 1, 1024, host).end, RunEnd::Done);
    EXPECT_EQ(runSweep(vi, 0, 10.0, 2048, host).end, RunEnd::Done);
}

// Every span code the panel keeps reaches the module: 0 to 4 through the driver's band call, 5 to 9
// as the converter's input buffer for the upper bands, which the driver's query then names 5.
TEST_F(SharedProcedure, EverySpanCodeReachesTheModule) {
    for (int code = 0; code < kCoefficientBands; ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(applySpanCode(vi, code), 0);
        EXPECT_EQ(bench::adcRegister({}, 0x018), code < 5 ? 0x20 : 0x70);
        int16_t band = -1;
        EXPECT_EQ(nextarq_configSpanF_q(vi, &band), 0);
        EXPECT_EQ(band, code < 5 ? code : 5);
    }
    ASSERT_EQ(applySpanCode(vi, 3), 0);
    for (int code : {-1, 10}) {
        EXPECT_EQ(applySpanCode(vi, code), NEXTARQ_ERROR_PARAMETER2) << code;
        EXPECT_EQ(bench::adcRegister({}, 0x018), 0x20) << "nothing sent for " << code;
    }
}

// The module in an upper band (the converter's input buffer for 250-500 MHz, which the driver's query
// names band 5): the runs measure in the lower bands and give it back.
TEST_F(SharedProcedure, AnUpperBandComesBackAfterACalibrationOrASweep) {
    ASSERT_EQ(nextarq_configMode(vi, 0), 0);
    const struct {
        const char *name;
        std::function<bool(BenchHost &)> run;
    } cases[] = {
        {"calibration",
         [&](BenchHost &h) {
             return runCalibration(vi, 0, start, start, 1, kSamples, h).end == RunEnd::Done;
         }},
        {"sweep", [&](BenchHost &h) { return runSweep(vi, 0, 50.0, kSamples, h).end == RunEnd::Done; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(nextarq_adcWrite(vi, 0x018, 0x70), 0);
        int16_t band = -1;
        ASSERT_EQ(nextarq_configSpanF_q(vi, &band), 0);
        ASSERT_EQ(band, 5);
        BenchHost host(vi, gen);
        EXPECT_TRUE(c.run(host));
        EXPECT_EQ(bench::adcRegister({}, 0x018), 0x70);
        EXPECT_EQ(nextarq_configSpanF_q(vi, &band), 0);
        EXPECT_EQ(band, 5);
    }
}

TEST_F(SharedProcedure, TheSweepRefusesStepsBelowOneMegahertzBeforeTouchingAnything) {
    for (double step : {0.0, 0.5, -1.0, std::nan(""), 1e300 * 1e300}) {
        BenchHost host(vi, gen);
        const SweepResult r = runSweep(vi, 0, step, kSamples, host);
        EXPECT_EQ(r.problem, CalibrationProblem::StepTooSmall) << step;
        EXPECT_TRUE(host.settings.empty());
    }
    BenchHost host(vi, gen);
    const SweepResult r = runSweep(vi, 0, 50.0, kSamples, host);
    ASSERT_EQ(r.end, RunEnd::Done);
    ASSERT_EQ(r.points.size(), 5u);
    const double expected[] = {1150000, 51150000, 101150000, 151150000, 201150000, 1000000};
    ASSERT_EQ(host.settings.size(), 6u);
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(host.settings[k].hz, expected[k]);
    EXPECT_FALSE(host.settings.back().on);
    expectSettingsBack();
}

TEST_F(SharedProcedure, AStoredBlockIsReadBackAndAFailedProgramIsReported) {
    WorkingCoefficients t = start;
    t.channel[0].gain[2] = 0.97;
    WriteResult w = checkWrite(t, 0, 0, false);
    EXPECT_EQ(w.check.problem, CalibrationProblem::SerialZero);
    w = checkWrite(t, 55, 0, false);
    ASSERT_EQ(w.check.problem, CalibrationProblem::None);
    EXPECT_EQ(w.serial, 55u) << "the stored serial is kept";
    t.channel[1].offset[7] = std::nan("");
    EXPECT_EQ(checkWrite(t, 55, 0, false).check.problem, CalibrationProblem::OffsetNotUsable);
    t.channel[1].offset[7] = 0.0;

    w = storeAndVerify(vi, t, 55);
    EXPECT_EQ(w.status, 0);
    EXPECT_EQ(w.check.problem, CalibrationProblem::None);
    bench::ModuleFaults f;
    f.flashProgramHangs = true;
    ASSERT_TRUE(bench::setFaults({}, f));
    t.channel[0].gain[2] = 0.96;
    w = storeAndVerify(vi, t, 55);
    EXPECT_NE(w.status, 0);
    EXPECT_EQ(w.check.problem, CalibrationProblem::ReadBackMismatch) << "the sector was left erased";
}

// The same end to end through the procedure the panel and tarq-cli run, and its checked write.
TEST_F(SharedProcedure, ItsCalibrationStoredReadsTheReferenceInEveryBandAfterARestart) {
    ASSERT_EQ(nextarq_configMode(vi, 0), 0);
    double gainRatio[5], offset[5];
    bandErrors(gainRatio, offset);
    int off = 0;
    for (double r : gainRatio)
        off += std::fabs(r - 1.0) > 0.01;
    ASSERT_GE(off, 3) << "before the calibration the errors show";
    BenchHost host(vi, gen);
    const CalibrationResult r = runCalibration(vi, 0, start, start, 4321, kSamples, host);
    ASSERT_EQ(r.end, RunEnd::Done);
    const WriteResult check = checkWrite(r.table, 0, 4321, true);
    ASSERT_EQ(check.check.problem, CalibrationProblem::None);
    const WriteResult w = storeAndVerify(vi, r.table, check.serial);
    ASSERT_EQ(w.status, 0);
    ASSERT_EQ(w.check.problem, CalibrationProblem::None);
    restartFromFlash();
    bandErrors(gainRatio, offset);
    for (int b = 0; b < kCalibratedBands; ++b) {
        SCOPED_TRACE(b);
        EXPECT_NEAR(gainRatio[b], 1.0, 0.002);
        EXPECT_NEAR(offset[b], 0.0, 0.5e-3);
    }
    WorkingCoefficients back{};
    ASSERT_EQ(nextarq_readCoefficients(vi, 1, &back, sizeof back), 0);
    EXPECT_EQ(std::memcmp(&back.channel[1], &start.channel[1], sizeof back.channel[1]), 0)
        << "the other channel's stored values are unchanged";
}

namespace {

class ArmAndWait : public test::DriverTest {};

bool stopAtOnce(void *asked) {
    ++*static_cast<int *>(asked);
    return true;
}

} // namespace

// The wait of the hosts without a panel: the software trigger ends it with the data in, a trigger
// that never comes ends at the time-out or at the host's stop, and either leaves the module stopped
// with its settings, ready for the next acquisition.
TEST_F(ArmAndWait, EndsWithTheDataAtTheTimeOutOrAtTheHostsStop) {
    ASSERT_EQ(nextarq_configTime(vi, 1, 1024, 0), 0);
    ASSERT_EQ(nextarq_configTrigger(vi, 0, 1, 0.0), 0);
    EXPECT_EQ(armAndWait(vi, true, nullptr, nullptr, 10.0), 0);
    uint16_t busy = 1;
    ASSERT_EQ(nextarq_ready_q(vi, &busy), 0);
    EXPECT_EQ(busy, 0);

    ASSERT_EQ(nextarq_configTrigger(vi, 3, 1, 0.0), 0); // the synchronisation input: nothing comes
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(armAndWait(vi, false, nullptr, nullptr, 0.2), NEXTARQ_ERROR_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
    int asked = 0;
    EXPECT_EQ(armAndWait(vi, false, &stopAtOnce, &asked, std::numeric_limits<double>::infinity()),
              kRunStopped);
    EXPECT_EQ(asked, 1);
    uint16_t source = 0, slope = 0;
    double level = 0.0;
    ASSERT_EQ(nextarq_configTrigger_q(vi, &source, &slope, &level), 0);
    EXPECT_EQ(source, 3);
    std::vector<double> volts;
    EXPECT_EQ(acquireWithDriver(vi, 0, volts, nullptr, nullptr), 0) << "the software trigger";
    EXPECT_EQ(volts.size(), 1024u);
}

// The generator of the hosts without a panel: a setting the instrument refuses gives its own error,
// its output off and the link closed; one it never answers is not queried, and the link is closed.
TEST_F(CalibrationOnTheBench, ARefusedGeneratorSettingGivesTheInstrumentsErrorWithTheOutputOff) {
    connectGenerator();
    GeneratorFailure failure;
    ASSERT_EQ(tuneGenerator(gen, 25e6, 0.0, true, failure), 0);
    bench::GeneratorState state;
    ASSERT_TRUE(bench::generatorState("GEN", state));
    EXPECT_TRUE(state.output);

    bench::GeneratorFaults faults;
    faults.queuedError = "-241,\"Hardware missing\"";
    ASSERT_TRUE(bench::setGeneratorFaults("GEN", faults));
    const int32_t s = tuneGenerator(gen, 75e6, 0.0, true, failure);
    EXPECT_LT(s, 0);
    EXPECT_EQ(failure.status, s);
    EXPECT_TRUE(failure.queried);
    EXPECT_NE(failure.text.find("Hardware missing"), std::string::npos) << failure.text;
    EXPECT_EQ(gen, 0u) << "the link is closed";
    ASSERT_TRUE(bench::generatorState("GEN", state));
    EXPECT_FALSE(state.output);

    connectGenerator();
    faults = {};
    faults.noAnswer = true;
    ASSERT_TRUE(bench::setGeneratorFaults("GEN", faults));
    viSetAttribute(gen, VI_ATTR_TMO_VALUE, 200);
    EXPECT_LT(tuneGenerator(gen, 75e6, 0.0, true, failure), 0);
    EXPECT_FALSE(failure.queried);
    EXPECT_EQ(gen, 0u);
}
