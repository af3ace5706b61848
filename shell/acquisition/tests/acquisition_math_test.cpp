// SPDX-License-Identifier: GPL-3.0-or-later
// The acquisition controls' arithmetic: time-base clamps that never wrap, the time axis, the trigger
// level in the driver's own terms, the span a zoomed graph is handed, and the demo sines.
#include "acquisition_math.h"
#include "analysis.h"
#include "panel_config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace tarq::shell;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(TimeBase, EntriesAreClampedWithoutWrapping) {
    // Packets: within 1 to 8192, and the product with the packet length within what the module takes.
    EXPECT_EQ(packetCountFor(0, 1024), 1);
    EXPECT_EQ(packetCountFor(-5, 1024), 1);
    EXPECT_EQ(packetCountFor(8192, 1024), 8192);
    EXPECT_EQ(packetCountFor(70000, 1024), 8192); // not its low 16 bits
    EXPECT_EQ(packetCountFor(8192, 1048576), 2047);
    EXPECT_EQ(packetCountFor(2, kLargestPacket), 1);

    // Packet length in units of 1024.
    EXPECT_EQ(packetSamplesForUnits(0, 1), 1024u);
    EXPECT_EQ(packetSamplesForUnits(-3, 1), 1024u);
    EXPECT_EQ(packetSamplesForUnits(32767, 1), 33553408u);
    EXPECT_EQ(packetSamplesForUnits(int64_t{1} << 40, 1), kLargestPacket);
    EXPECT_EQ(packetSamplesForUnits(1024, 8192), 262144u - 1024u); // whole units under 0x7FFFFFFF / 8192
    EXPECT_LE(uint64_t{packetSamplesForUnits(1 << 20, 3)} * 3, kMaxTotalSamples);

    // Packet length as a duration.
    EXPECT_EQ(packetSamplesForTime(2.048e-6, 1), 1024u);
    EXPECT_EQ(packetSamplesForTime(0.0, 1), 1024u);
    EXPECT_EQ(packetSamplesForTime(-1.0, 1), 1024u);
    EXPECT_EQ(packetSamplesForTime(kNaN, 1), 1024u);
    EXPECT_EQ(packetSamplesForTime(3.1e-6, 1), 2048u); // 1.51 units round to 2
    // The maximum of the TIME entry is the largest packet, not a wrapped 1024.
    EXPECT_EQ(packetSamplesForTime(4294967295.0 * 2e-9, 1), kLargestPacket);
    EXPECT_EQ(packetSamplesForTime(kInf, 1), kLargestPacket);
    EXPECT_EQ(packetSamplesForTime(8.59, 4), 0x7FFFFFFFu / 4 / 1024 * 1024);

    // Pre-trigger samples.
    EXPECT_EQ(preTriggerForSamples(13, 1024), 8u);
    EXPECT_EQ(preTriggerForSamples(0, 1024), 8u);
    EXPECT_EQ(preTriggerForSamples(-100, 1024), 8u);
    EXPECT_EQ(preTriggerForSamples(600000, 1048576), 600000u); // not its low 16 bits
    EXPECT_EQ(preTriggerForSamples(600000, 1024), 1016u);
    EXPECT_EQ(preTriggerForSamples(int64_t{1} << 40, 4096), 4088u);

    // Pre-trigger time.
    EXPECT_EQ(preTriggerForTime(600000 * 2e-9, 1048576), 600000u);
    EXPECT_EQ(preTriggerForTime(1.0, 1024), 1016u); // beyond the packet
    EXPECT_EQ(preTriggerForTime(-1e-6, 1024), 8u);  // negative: clamped, never cast to unsigned
    EXPECT_EQ(preTriggerForTime(kNaN, 1024), 8u);
    EXPECT_EQ(preTriggerForTime(kInf, 2048), 2040u);
    EXPECT_EQ(preTriggerForTime(1e300, 2048), 2040u);
}

TEST(TimeBase, AxisFollowsThePacketAndTheTriggerSource) {
    const struct {
        uint32_t samples, pre;
        uint16_t source;
        uint32_t wantSamples, wantPre;
        double left, right, t0Min;
    } cases[] = {
        {1024, 8, 0, 1024, 8, 0.0, 1024 * 2e-9, 0.0},              // program trigger: no pre-trigger time
        {1024, 512, 1, 1024, 512, -512 * 2e-9, 512 * 2e-9, 16e-9}, // channel trigger
        {1, 5000, 2, 1024, 1016, -1016 * 2e-9, 8 * 2e-9, 16e-9},   // short packet raised, pre-trigger cut
        {2048, 0, 4, 2048, 8, -16e-9, 2040 * 2e-9, 16e-9},
    };
    for (const auto &k : cases) {
        const TimeAxis a = timeAxisFor(k.samples, k.pre, k.source);
        EXPECT_EQ(a.packetSamples, k.wantSamples);
        EXPECT_EQ(a.sampleCount, k.wantSamples);
        EXPECT_EQ(a.preTrigger, k.wantPre);
        EXPECT_DOUBLE_EQ(a.recordDuration, k.wantSamples * 2e-9);
        EXPECT_NEAR(a.xResetLeft, k.left, 1e-18);
        EXPECT_NEAR(a.xResetRight, k.right, 1e-18);
        EXPECT_NEAR(a.t0Min, k.t0Min, 1e-18);
        EXPECT_NEAR(a.t0Max, (k.wantSamples - 8) * 2e-9, 1e-18);
    }
}

TEST(TimeBase, AStoredRecordStartsAtTheTriggerAsTheModuleRecordedIt) {
    // The software trigger starts the packet; a hardware trigger lies after the presamples the module
    // recorded, none included (the panel's clamp to 8 or more is not the module's).
    const struct {
        uint16_t source;
        uint32_t samples, presamples;
        double expected;
    } cases[] = {{0, 4096, 256, 0.0}, {1, 4096, 256, -512e-9}, {3, 4096, 0, 0.0}, {2, 1024, 4096, -2048e-9}};
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(firstSampleTime(c.source, c.samples, c.presamples), c.expected) << c.source;
}

TEST(TriggerLevel, OneConversionTheDriversAndRefusals) {
    // 0 dBm is where the driver sets the threshold: 0.2236 V, not the peak 0.316 V.
    auto zero = triggerLevelFromDbm(0.0);
    ASSERT_TRUE(zero);
    EXPECT_NEAR(zero->volts, 0.2236, 1e-12);
    auto tenth = triggerLevelFromVolts(0.1);
    ASSERT_TRUE(tenth);
    EXPECT_NEAR(tenth->dbm, -6.99, 0.005);
    EXPECT_NEAR(tenth->volts, 0.1, 1e-12);
    // Round trip across the range.
    for (double dbm = -40.0; dbm <= 0.0; dbm += 2.5) {
        auto v = triggerLevelFromDbm(dbm);
        ASSERT_TRUE(v);
        auto back = triggerLevelFromVolts(v->volts);
        ASSERT_TRUE(back);
        EXPECT_NEAR(back->dbm, dbm, 1e-9);
    }
    // Refused: they never reach the configuration.
    for (double volts : {0.0, -0.1, kNaN, kInf, -kInf})
        EXPECT_FALSE(triggerLevelFromVolts(volts)) << volts;
    EXPECT_FALSE(triggerLevelFromDbm(kNaN));
    // Out of the driver's range: kept at its ends, volts follow.
    EXPECT_DOUBLE_EQ(triggerLevelFromVolts(5.0)->dbm, 0.0);
    EXPECT_NEAR(triggerLevelFromVolts(5.0)->volts, 0.2236, 1e-12);
    EXPECT_DOUBLE_EQ(triggerLevelFromVolts(1e-6)->dbm, -40.0);
    EXPECT_DOUBLE_EQ(triggerLevelFromDbm(kInf)->dbm, 0.0);
    EXPECT_DOUBLE_EQ(triggerLevelFromDbm(-kInf)->dbm, -40.0);
}

TEST(TraceSpan, FirstAndCountStayInsideWhatIsHeld) {
    const double dt = 2e-9;
    const double left = -100 * dt;
    const struct {
        const char *what;
        double xmin, xmax;
        uint64_t held;
        bool draws;
        std::size_t first, count;
    } cases[] = {
        {"whole record", left, left + 1023.5 * dt, 1024, true, 0, 1024},
        {"left edge before the first sample", left - 50 * dt, left + 10.5 * dt, 1024, true, 0, 61},
        {"zoomed in", left + 10.5 * dt, left + 20.7 * dt, 1024, true, 10, 11},
        {"narrower than one step", left + 5.3 * dt, left + 5.5 * dt, 1024, true, 5, 1},
        {"past the end", left + 2000 * dt, left + 3000 * dt, 1024, false, 0, 0},
        {"first reaches the end", left + 1024.5 * dt, left + 1100 * dt, 1024, false, 0, 0},
        {"runs over the end", left + 1000.5 * dt, left + 1100 * dt, 1024, true, 1000, 24},
        {"buffer shorter than the view", left, left + 1023.5 * dt, 512, true, 0, 512},
        {"nothing held", left, left + 10 * dt, 0, false, 0, 0},
        {"reversed", left + 10 * dt, left, 1024, false, 0, 0},
        {"wide range", -1.0, 1.0, 1024, true, 0, 1024},
        {"range whose step count overflows", -1e300, 1e300, 1024, false, 0, 0},
        {"infinite", -kInf, kInf, 1024, false, 0, 0},
        {"not a number", kNaN, 1.0, 1024, false, 0, 0},
    };
    for (const auto &k : cases) {
        const auto s = traceSpan(k.xmin, k.xmax, left, dt, k.held);
        ASSERT_EQ(s.has_value(), k.draws) << k.what;
        if (!s) continue;
        EXPECT_EQ(s->first, k.first) << k.what;
        EXPECT_EQ(s->count, k.count) << k.what;
        EXPECT_LE(s->first + s->count, k.held) << k.what;
        // The first x is the time of the first value handed over, not the left edge of the view.
        EXPECT_DOUBLE_EQ(s->x0, left + static_cast<double>(k.first) * dt) << k.what;
    }
    EXPECT_FALSE(traceSpan(0, 1, 0, 0.0, 10));
    EXPECT_FALSE(traceSpan(0, 1, 0, -1.0, 10));
    EXPECT_FALSE(traceSpan(0, 1, kNaN, 1.0, 10));
    // A huge record in a view that covers it all: count is the record, never a cast of a huge double.
    const auto big = traceSpan(0, 1e9, 0, dt, uint64_t{1} << 33);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->count, std::size_t{1} << 33);
}

TEST(DemoData, ContinuousSinesPerChannelAndAStopBetweenChunks) {
    SetRandomSeed(7);
    const std::size_t n = kDemoChunk + 1000;
    for (int channel : {0, 1}) {
        std::vector<double> v(n, 99.0);
        int steps = 0;
        ASSERT_TRUE(makeDemoSine(v.data(), n, channel, [&] {
            ++steps;
            return false;
        }));
        EXPECT_EQ(steps, 2);
        double peak = 0.0;
        for (double x : v)
            peak = std::max(peak, std::fabs(x));
        EXPECT_LE(peak, 1.001);
        EXPECT_GT(peak, 0.99);
        EXPECT_NEAR(v[0], 0.0, 1e-12); // the phase starts at 0
        // The phase carries over the chunk boundary: no jump larger than one step of the sine.
        const double f = (5e6 + 1e6 * channel) * 2e-10 * 1.001;
        const double maxStep = 2 * M_PI * f * 1.002 + 1e-9;
        EXPECT_LE(std::fabs(v[kDemoChunk] - v[kDemoChunk - 1]), maxStep);
        // Zero crossings per sample match the channel's frequency.
        int crossings = 0;
        for (std::size_t i = 1; i < n; ++i)
            crossings += (v[i - 1] < 0) != (v[i] < 0);
        EXPECT_NEAR(crossings / (2.0 * n), (5e6 + 1e6 * channel) * 2e-10, 2e-6);
    }
    std::vector<double> v(3 * kDemoChunk, 99.0);
    int steps = 0;
    EXPECT_FALSE(makeDemoSine(v.data(), v.size(), 0, [&] { return ++steps == 1; }));
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(v[kDemoChunk], 99.0); // nothing written after the stop
    EXPECT_TRUE(makeDemoSine(nullptr, 0, 0, nullptr));
}

} // namespace

// A record is held only while it takes at most half the memory the system still has; when that is not
// known, it is tried.
TEST(RecordMemory, AtMostHalfOfWhatIsAvailable) {
    const struct {
        uint64_t bytes, available;
        bool fits;
    } cases[] = {
        {8 << 20, 1ull << 30, true},
        {1ull << 29, 1ull << 30, true},
        {(1ull << 29) + 1, 1ull << 30, false},
        {0xFFFFFFF8ull * 8 * 2, 24ull << 30, false}, // the largest packet the registers hold, two channels
        {1ull << 40, 0, true},                       // unknown
    };
    for (const auto &c : cases)
        EXPECT_EQ(recordFitsInMemory(c.bytes, c.available), c.fits) << c.bytes << " of " << c.available;
    EXPECT_GT(availableMemory(), 0u) << "this system says what it has";
}
