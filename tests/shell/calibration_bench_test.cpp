// SPDX-License-Identifier: GPL-3.0-or-later
// The calibration's arithmetic end to end on the bench: a module with gain and offset errors larger
// than its factory block hides and a unity block in its flash, the simulated generator cabled to
// channel 1 and driven through rssmb, the steps of ChannelCalibration acquired through the driver,
// the table stored and read back; then, on a bench started afresh from the same flash state (as a new
// process finds it), a 0 dBm tone at each band's calibration frequency reads the reference.
#include "calibration.h"
#include "driver_fixture.h"
#include "rssmb.h"
#include "tone_measure.h"

#include <cmath>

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

    // A new start: the same flash state, no unity block forced, everything opened again.
    ASSERT_EQ(rssmb_close(gen), 0);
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
