// SPDX-License-Identifier: GPL-3.0-or-later
// Module errors that a calibration has to find: per channel gain errors and offsets, seen in volts
// acquired through the driver with unity coefficients, the bench's truth to compare with, and the
// flash block the module starts with.
#include "driver_fixture.h"
#include "tone_measure.h"

#include <cmath>
#include <cstring>

using namespace tarq;

namespace {

// Gives channel 1 of the first module a +5 % gain error and 20 mV offset, and channel 2 −3 % and
// −15 mV. With unity flash the driver applies no correction, so acquired volts should show these
// errors as the bench's truth reports them.
class ModuleErrors : public test::DriverTest {
  protected:
    void adjust(bench::BenchDescription &b) override {
        // Index 0 of gainError and offsetVolts is channel 1 (CH1), index 1 channel 2; the file
        // attributes gain_error_1 and offset_volts_2 map to them the same way.
        auto &m = b.carriers[0].modules[0];
        m.gainError[0] = 0.05;
        m.gainError[1] = -0.03;
        m.offsetVolts[0] = 0.02;
        m.offsetVolts[1] = -0.015;
        m.unityFlash = true;
        // Both channels see a 0 dBm sine at the centre of band 0.
        b.sources[0].frequencyHz = 25e6;
        b.sources[1].frequencyHz = 25e6;
    }
    // Gain seen by a channel: measured rms over the source's rms; offset: the mean of an open input.
    void measure(int channel, double &gain, double &offset) {
        std::vector<double> v[2];
        test::acquireVolts(vi, 1u << 16, &v[0], &v[1]);
        double f = 0.0, dbm = 0.0;
        test::measureTone(v[channel], 2e-9, f, dbm);
        // The source is 0 dBm, so the measured level in dB is the gain itself: a +5 % channel
        // reads 20·log10(1.05) ≈ 0.42 dBm, and 10^(0.42/20) gives back 1.05.
        gain = std::pow(10.0, dbm / 20.0);
        const std::string input = channel == 0 ? "PXI0::1::INSTR/1/CH1" : "PXI0::1::INSTR/1/CH2";
        // With the cable removed the input carries no tone, so the mean of the record is the
        // channel's offset alone.
        bench::unplug(input);
        test::acquireVolts(vi, 1u << 16, &v[0], &v[1]);
        offset = test::mean(v[channel]);
        // Restores the cabling SRC1 to CH1 or SRC2 to CH2, so a later measure or acquisition sees
        // the source again.
        bench::plug(channel == 0 ? "SRC1" : "SRC2", input);
    }
};

} // namespace

TEST_F(ModuleErrors, UnityFlashGivesTheDriverUnityCoefficients) {
    std::vector<double> c(40);
    // 320 bytes is the 40 doubles. Decades alternate: entries 0–9 and 20–29 are gains (1.0),
    // entries 10–19 and 30–39 offsets (0.0).
    ASSERT_EQ(nextarq_readCoefficients(vi, 1, c.data(), 320), 0);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(c[i], (i / 10) % 2 == 0 ? 1.0 : 0.0) << "entry " << i;
    EXPECT_EQ(bench::flashContent(ref, 0x7F0000, 345), bench::unityBlock(1001));
}

TEST_F(ModuleErrors, ErrorsAreSeenInAcquiredVoltsAsTheTruthSays) {
    const double setGain[2] = {0.05, -0.03}, setOffset[2] = {0.02, -0.015};
    for (int channel = 0; channel < 2; ++channel) {
        SCOPED_TRACE(channel);
        bench::ChannelTruth truth;
        // Index 0 here matches coefficient entry 0; trueChannel rejects index 10 and channel 2, as
        // the next test shows.
        ASSERT_TRUE(bench::trueChannel(ref, channel, 0, truth));
        // The gain error sets the level; the module's own response shape adds at most about 1 %.
        EXPECT_NEAR(truth.gain, 1.0 + setGain[channel], 0.013);
        // Compared exactly: the offset has no response shape added to it, unlike the gain.
        EXPECT_EQ(truth.offsetVolts, setOffset[channel]);
        double gain = 0.0, offset = 0.0;
        measure(channel, gain, offset);
        if (HasFatalFailure()) return;
        EXPECT_NEAR(gain, truth.gain, 0.002);
        EXPECT_NEAR(offset, truth.offsetVolts, 50e-6);
    }
}

TEST_F(ModuleErrors, ChangedErrorsApplyFromTheNextAcquisition) {
    // Channel 0 gets gain error −0.2 and offset 0.1 V, so its truth gain is about 1 − 0.2 = 0.8.
    ASSERT_TRUE(bench::setModuleErrors(ref, 0, -0.2, 0.1));
    bench::ChannelTruth truth;
    ASSERT_TRUE(bench::trueChannel(ref, 0, 0, truth));
    EXPECT_NEAR(truth.gain, 0.8, 0.013);
    double gain = 0.0, offset = 0.0;
    // Nothing is reconfigured between the change and this acquisition, so passing shows the new
    // errors apply from the very next acquisition.
    measure(0, gain, offset);
    EXPECT_NEAR(gain, truth.gain, 0.002);
    EXPECT_NEAR(offset, 0.1, 50e-6);

    struct Bad {
        int channel;
        double gain, offset;
    };
    // Gain errors of exactly ±0.5 are rejected, and so are non-finite values, offsets beyond ±1 V
    // (down to −1.0001) and channels outside 0 and 1.
    const Bad bad[] = {{2, 0, 0},   {-1, 0, 0},  {0, 0.5, 0},      {0, -0.5, 0},
                       {0, 0, 1.5}, {0, NAN, 0}, {0, 0, INFINITY}, {1, 0, -1.0001}};
    for (const Bad &k : bad)
        EXPECT_FALSE(bench::setModuleErrors(ref, k.channel, k.gain, k.offset))
            << k.channel << " " << k.gain << " " << k.offset;
    EXPECT_FALSE(bench::setModuleErrors({"PXI0::9::INSTR", 1}, 0, 0, 0));
    EXPECT_FALSE(bench::trueChannel(ref, 0, 10, truth));
    EXPECT_FALSE(bench::trueChannel(ref, 2, 0, truth));
}

TEST_F(ModuleErrors, TheFactoryBlockOfAModuleCorrectsItsOwnErrors) {
    // The same module with its factory block: corrected volts read the sources' true levels.
    bench::BenchDescription b = spec;
    b.carriers[0].modules[0].unityFlash = false;
    b.stateDirectory = test::scratchDir(test::testName() + "-factory");
    // Both sessions are closed before bench::configure and reopened after it. The host session is
    // opened first, because nextarq_connect takes its handle.
    nextarq_close(vi);
    nexhost_close(nhvi);
    vi = nhvi = 0;
    bench::configure(b);
    ASSERT_EQ(nexhost_init("PXI0::1::INSTR", 1, 1, &nhvi), 0);
    ASSERT_EQ(nextarq_init("PXI0::1::INSTR", 1, 1, &vi), 0);
    ASSERT_EQ(nextarq_connect(vi, nhvi, 1, 1, 1), 0);
    std::vector<double> c(40);
    ASSERT_EQ(nextarq_readCoefficients(vi, 1, c.data(), 320), 0);
    bench::ChannelTruth truth;
    ASSERT_TRUE(bench::trueChannel(ref, 0, 3, truth));
    // Corrected volts are c[3]·raw + c[13]. With raw = g·x + o this gives back x. For g = 1.05 and
    // o = 0.02 that means c[3] ≈ 0.952 and c[13] ≈ −0.019.
    EXPECT_DOUBLE_EQ(c[3], 1.0 / truth.gain);
    EXPECT_DOUBLE_EQ(c[13], -truth.offsetVolts / truth.gain);
    ASSERT_EQ(nextarq_configSpanF(vi, 0), 0); // the sources sit at the centre of band 0
    double gain = 0.0, offset = 0.0;
    measure(0, gain, offset);
    EXPECT_NEAR(gain, 1.0, 0.002);
    EXPECT_NEAR(offset, 0.0, 50e-6);
}

TEST(ModuleErrorsFile, AttributesAndTheirMistakes) {
    bench::BenchDescription b;
    std::string error;
    // Attributes that are not given, here gain_error_2 and offset_volts_1, parse as NaN.
    ASSERT_TRUE(bench::parseBenchText("[carrier PXI0::1::INSTR]\nmodule 1 = tarq serial=7 gain_error_1=0.05 "
                                      "offset_volts_2=-0.01 flash=unity\n",
                                      "t.bench", b, error))
        << error;
    const auto &m = b.carriers[0].modules[0];
    EXPECT_EQ(m.gainError[0], 0.05);
    EXPECT_TRUE(std::isnan(m.gainError[1]));
    EXPECT_TRUE(std::isnan(m.offsetVolts[0]));
    EXPECT_EQ(m.offsetVolts[1], -0.01);
    EXPECT_TRUE(m.unityFlash);
    struct Bad {
        const char *attribute, *en;
    };
    const Bad bad[] = {
        {"gain_error_1=0.5", "gain_error_1 must be above -0.5 and below 0.5"},
        {"gain_error_2=nan", "gain_error_2 must be above -0.5 and below 0.5"},
        {"offset_volts_1=2", "offset_volts_1 must be -1 to 1"},
        {"offset_volts_2=x", "offset_volts_2 must be -1 to 1"},
        {"flash=blank", "flash must be factory, unity or unity-once"},
        {"gain_error_3=0", "unknown module attribute 'gain_error_3'"},
    };
    for (const Bad &k : bad) {
        SCOPED_TRACE(k.attribute);
        const std::string text =
            std::string("[carrier PXI0::1::INSTR]\nmodule 1 = tarq ") + k.attribute + "\n";
        EXPECT_FALSE(bench::parseBenchText(text, "t.bench", b, error, 1));
        EXPECT_EQ(error, std::string("t.bench:2: ") + k.en);
    }
}
