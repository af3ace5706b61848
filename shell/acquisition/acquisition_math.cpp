// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition_math.h"

#include "analysis.h"
#include "panel_config.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace tarq::shell {
namespace {

// The largest packet length, in whole units of 1024, that `packets` packets may have.
uint32_t largestPacketFor(uint16_t packets) {
    // A count of 0 is taken as 1, so the division below never divides by zero.
    const uint32_t p = std::max<uint32_t>(packets, 1);
    // Each packet's share of kMaxTotalSamples is rounded down to a whole multiple of kSampleStep.
    // The floor of kMinPacketSamples wins when the count is so large that the share falls below
    // it.
    return std::max<uint32_t>(kMaxTotalSamples / p / kSampleStep * kSampleStep, kMinPacketSamples);
}

// Keeps a pre-trigger count between 8 and 8 samples before the packet's end. For example, 5000 in
// a 4096-sample packet gives 4088, and 3 gives 8.
uint32_t clampPreTrigger(int64_t samples, uint32_t packetSamples) {
    // The top is held at 8 or more, so std::clamp never gets a top below its bottom, even for a
    // packet shorter than 16 samples.
    const int64_t top =
        std::max<int64_t>(static_cast<int64_t>(packetSamples) - kPreTriggerStep, kPreTriggerStep);
    return static_cast<uint32_t>(std::clamp<int64_t>(samples, kPreTriggerStep, top));
}

} // namespace

uint16_t packetCountFor(int64_t entered, uint32_t packetSamples) {
    // Clamped before the product below, so a huge entry cannot overflow it; an entry of 0 or below
    // gives 1.
    int64_t v = std::clamp<int64_t>(entered, 1, kMaxPackets);
    const int64_t samples = std::max<uint32_t>(packetSamples, 1);
    // A packet length of 0 counts as 1. When count times length passes kMaxTotalSamples, the count
    // drops to as many whole packets as fit, and never below one.
    if (v * samples > kMaxTotalSamples) v = std::max<int64_t>(kMaxTotalSamples / samples, 1);
    return static_cast<uint16_t>(v);
}

uint32_t packetSamplesForUnits(int64_t units, uint16_t packetCount) {
    // Entered units are clamped to between 1 and the largest that fits this count, so an entry of
    // 0 or a negative one gives one unit.
    const int64_t largestUnits = largestPacketFor(packetCount) / kSampleStep;
    return static_cast<uint32_t>(std::clamp<int64_t>(units, 1, largestUnits) * kSampleStep);
}

uint32_t packetSamplesForTime(double seconds, uint16_t packetCount) {
    if (std::isnan(seconds)) return kMinPacketSamples;
    // Seconds become samples at kSampleInterval, then units rounded to the nearest. The clamp
    // below works in double, so an infinite or huge time gives the largest unit count, not a
    // wrapped integer.
    const double units = std::round(seconds / kSampleInterval / kSampleStep);
    const double largestUnits = largestPacketFor(packetCount) / kSampleStep;
    return static_cast<uint32_t>(std::clamp(units, 1.0, largestUnits)) * kSampleStep;
}

uint32_t preTriggerForSamples(int64_t entered, uint32_t packetSamples) {
    if (entered < 0) entered = 0;
    // Integer division rounds down before the clamp: 1003 gives 1000 in a 4096-sample packet, and
    // 0 becomes 8.
    return clampPreTrigger(entered / kPreTriggerStep * kPreTriggerStep, packetSamples);
}

uint32_t preTriggerForTime(double seconds, uint32_t packetSamples) {
    if (std::isnan(seconds) || seconds < 0) return clampPreTrigger(0, packetSamples);
    // For 1e-7 s: 50 samples are 6.25 eights, rounded to 6, so 48 samples.
    const double eights = std::round(seconds / kSampleInterval / kPreTriggerStep);
    // Clamped in double before it becomes an integer: a huge time is the end of the packet.
    const double samples = std::min(eights * kPreTriggerStep, static_cast<double>(packetSamples));
    return clampPreTrigger(static_cast<int64_t>(samples), packetSamples);
}

TimeAxis timeAxisFor(uint32_t packetSamples, uint32_t preTrigger, uint16_t triggerSource) {
    TimeAxis a;
    a.packetSamples = std::max(packetSamples, kMinPacketSamples);
    // packetSamples is already at least kMinPacketSamples, so packetSamples - 8 cannot wrap.
    a.preTrigger = std::min(std::max(preTrigger, kPreTriggerStep), a.packetSamples - kPreTriggerStep);
    a.sampleCount = a.packetSamples;
    const double n = a.sampleCount;
    a.recordDuration = n * kSampleInterval;
    // For example, 1024 samples last 2.048e-6 s. With a pre-trigger of 512 and a nonzero source,
    // the axis runs from -1.024e-6 s to 1.024e-6 s.
    a.preTriggerTime = triggerSource != 0 ? a.preTrigger * kSampleInterval : 0.0;
    a.xResetLeft = -a.preTriggerTime;
    a.xResetRight = a.recordDuration - a.preTriggerTime;
    // T0's lower limit is one step of 8 samples with a trigger source, and 0 with the software
    // trigger.
    a.t0Min = triggerSource != 0 ? kPreTriggerStep * kSampleInterval : 0.0;
    a.t0Max = (n - kPreTriggerStep) * kSampleInterval;
    return a;
}

double firstSampleTime(uint16_t triggerSource, uint32_t samples, uint32_t presamples) {
    if (triggerSource == 0) return 0.0;
    // Presamples above the record length are capped at it: 512 presamples put the first sample at
    // -1.024e-6 s.
    return -static_cast<double>(std::min(presamples, samples)) * kSampleInterval;
}

std::optional<TriggerLevel> triggerLevelFromDbm(double dbm) {
    if (std::isnan(dbm)) return std::nullopt;
    TriggerLevel l;
    l.dbm = std::clamp(dbm, kMinTriggerLevelDbm, kMaxTriggerLevelDbm);
    // 0 dBm gives 0.2236 V, and -20 dBm gives 0.02236 V.
    l.volts = kDbmReferenceVolts * std::pow(10.0, l.dbm / 20.0);
    return l;
}

std::optional<TriggerLevel> triggerLevelFromVolts(double volts) {
    if (!std::isfinite(volts) || volts <= 0.0) return std::nullopt;
    // An entry of 1 V is about 13 dBm, so it is clamped to 0 dBm, which is 0.2236 V. The volts
    // returned always come from the clamped dBm.
    return triggerLevelFromDbm(20.0 * std::log10(volts / kDbmReferenceVolts));
}

std::optional<TraceSpan> traceSpan(double xmin, double xmax, double xResetLeft, double dt, uint64_t held) {
    if (held == 0 || !std::isfinite(xmin) || !std::isfinite(xmax) || !std::isfinite(xResetLeft) ||
        !std::isfinite(dt) || dt <= 0.0 || xmax < xmin)
        return std::nullopt;
    // Example: with xResetLeft 0, dt 1, xmin 10.5 and xmax 20, firstD is 10 and countD is
    // trunc(10.5) = 10, so x0 is 10.
    const double firstD = std::trunc((xmin - xResetLeft) / dt);
    const double countD = std::trunc((xmax - xmin) / dt + 1.0);
    if (!std::isfinite(firstD) || !std::isfinite(countD)) return std::nullopt;
    const double heldD = static_cast<double>(held);
    if (firstD >= heldD) return std::nullopt;
    TraceSpan s;
    // A view that starts before the record (firstD negative) starts at the record's first value.
    s.first = firstD > 0.0 ? static_cast<std::size_t>(firstD) : 0;
    const double room = heldD - static_cast<double>(s.first);
    // At least one value even when zoomed within one step, and never more than the values left
    // after first.
    s.count = static_cast<std::size_t>(std::clamp(countD, 1.0, room));
    s.x0 = xResetLeft + static_cast<double>(s.first) * dt;
    return s;
}

bool makeDemoSine(double *out, std::size_t count, int channel, const std::function<bool()> &step) {
    double phase = 0.0;
    // The normalised frequency is 1e-3 for channel 0 and 1.2e-3 for channel 1.
    const double base = (5000000.0 + 1000000.0 * channel) * 2e-10;
    for (std::size_t done = 0; done < count;) {
        const std::size_t n = std::min(kDemoChunk, count - done);
        const double amplitude = Random(0.999, 1.001) * 1.0;
        const double frequency = Random(0.999, 1.001) * base;
        SineWave(static_cast<int64_t>(n), amplitude, frequency, &phase, out + done);
        done += n;
        // step is asked after every chunk, the last one included, so stopping at the end still
        // returns false.
        if (step && step()) return false;
    }
    return true;
}

uint64_t availableMemory() {
    // The "e" mode opens the file close-on-exec. Without the file, the result is 0, which means
    // unknown.
    std::FILE *f = std::fopen("/proc/meminfo", "re");
    if (!f) return 0;
    char line[256];
    uint64_t kib = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "MemAvailable:", 13) == 0) {
            unsigned long long v = 0;
            // MemAvailable is given in KiB, so it is multiplied by 1024 below.
            if (std::sscanf(line + 13, "%llu", &v) == 1) kib = v;
            break;
        }
    std::fclose(f);
    // A KiB count too large to multiply saturates at UINT64_MAX instead of wrapping.
    return kib > UINT64_MAX / 1024 ? UINT64_MAX : kib * 1024;
}

bool recordFitsInMemory(uint64_t bytes, uint64_t available) {
    // For example, 8 GiB available allows a record of up to 4 GiB.
    return available == 0 || bytes <= available / 2;
}

} // namespace tarq::shell
