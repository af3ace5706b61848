// SPDX-License-Identifier: GPL-3.0-or-later
// The arithmetic of the acquisition controls and of the oscillogram, without the toolkit: the clamps of
// the time-base entries (computed in 64 bits or in double, never wrapped), the time axis they give, the
// one conversion between the trigger level in dBm and in volts, the span of a record that a zoomed
// graph shows, and the synthetic sines of the demo mode. The panel and tarq-cli share them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace tarq::shell {

constexpr double kSampleInterval = 2e-9; // 500 million samples per second, fixed
constexpr uint32_t kPreTriggerStep = 8;  // the module counts pre-trigger samples in eights
constexpr uint32_t kMinPacketSamples = 1024;
// The largest packet the module takes that the panel can show in units of 1024 samples.
constexpr uint32_t kLargestPacket = 0x7FFFFFFFu / 1024u * 1024u;

// ---- time base ----
// Packets per acquisition entered: 1 to 8192, and lowered so that packets x packet length stays within
// what the module takes.
uint16_t packetCountFor(int64_t entered, uint32_t packetSamples);
// Packet length entered in units of 1024 samples: at least one unit, lowered (in whole units) so that
// packets x packet length stays within what the module takes. Returns samples.
uint32_t packetSamplesForUnits(int64_t units, uint16_t packetCount);
// Packet length entered as a duration in seconds: rounded to whole units of 1024 samples, at least one;
// a duration too long for the module gives the largest packet it takes with this packet count (never a
// wrapped small one). A duration that is not a number gives one unit.
uint32_t packetSamplesForTime(double seconds, uint16_t packetCount);
// Pre-trigger samples entered: rounded down to a multiple of 8, then kept within 8 and packetSamples - 8.
// The whole value counts (600,000 stays 600,000); a negative one gives 8.
uint32_t preTriggerForSamples(int64_t entered, uint32_t packetSamples);
// Pre-trigger entered as a time in seconds: rounded to the nearest multiple of 8 samples, then limited
// as above. A negative or non-numeric time gives 8 samples.
uint32_t preTriggerForTime(double seconds, uint32_t packetSamples);

// The oscillogram's time axis for a time base.
struct TimeAxis {
    uint32_t packetSamples = kMinPacketSamples; // at least 1024
    uint32_t preTrigger = kPreTriggerStep;      // within packetSamples - 8
    uint32_t sampleCount = 0;
    double recordDuration = 0.0;
    double preTriggerTime = 0.0; // 0 with the program trigger (source 0)
    double xResetLeft = 0.0;     // time of the first sample relative to the trigger
    double xResetRight = 0.0;
    double t0Min = 0.0, t0Max = 0.0; // limits of the pre-trigger time entry
};
TimeAxis timeAxisFor(uint32_t packetSamples, uint32_t preTrigger, uint16_t triggerSource);
// The time of a record's first sample from the panel's origin as the module recorded it: the trigger,
// so that the pre-trigger samples lie before 0; with the software trigger (source 0) the packet starts
// where it was triggered and its first sample is 0. The module's own pre-trigger count is used rather
// than the panel's clamp to 8 or more: a script may program none, and the module then records none.
double firstSampleTime(uint16_t triggerSource, uint32_t samples, uint32_t presamples);

// ---- trigger level ----
// The module triggers where the channel's voltage crosses 0.2236 x 10^(dBm / 20) V: the driver's own
// conversion, used for the level entries, the stored volts and the marker alike.
constexpr double kDbmReferenceVolts = 0.2236;
constexpr double kMinTriggerLevelDbm = -40.0;
constexpr double kMaxTriggerLevelDbm = 0.0;
struct TriggerLevel {
    double dbm = 0.0;
    double volts = kDbmReferenceVolts;
};
// A level in dBm, kept within -40 to 0 dBm; not a number: none.
std::optional<TriggerLevel> triggerLevelFromDbm(double dbm);
// A level in volts; 0 V or less, or not a number: none. Kept within -40 to 0 dBm (volts follow).
std::optional<TriggerLevel> triggerLevelFromVolts(double volts);

// ---- drawing ----
// The values of a record that a graph showing [xmin, xmax] is handed: from `first`, `count` values,
// the first at x0 = xResetLeft + first * dt. `held` is the number of values the buffer really has.
// None when nothing is to be drawn: no values, a range that is empty, reversed or not finite, a step
// that is not positive, or a view that lies past the end of the record. Zoomed into less than one step,
// one value is drawn.
struct TraceSpan {
    std::size_t first = 0;
    std::size_t count = 0;
    double x0 = 0.0;
};
std::optional<TraceSpan> traceSpan(double xmin, double xmax, double xResetLeft, double dt, uint64_t held);

// Memory the system can still give without swapping, in bytes (Linux's MemAvailable); 0 when unknown.
uint64_t availableMemory();
// Whether a record of `bytes` may be held when `available` bytes are free (0: unknown, then yes): at most
// half of them, since the views take copies of their own. On Linux a too large allocation does not fail;
// filling it runs the system out of memory, so the size is checked before, not the allocation after.
bool recordFitsInMemory(uint64_t bytes, uint64_t available);

// ---- demo data ----
constexpr std::size_t kDemoChunk = 1048576;
// Fills count values of channel 0 or 1 with a sine of amplitude about 1 and normalised frequency about
// (5 + channel) x 1e6 x 2e-10 cycles per sample, in chunks of kDemoChunk; amplitude and frequency vary
// by up to 0.1 % from chunk to chunk, the phase carries over. After each chunk `step` is asked whether
// to stop; returns false when it said so.
bool makeDemoSine(double *out, std::size_t count, int channel, const std::function<bool()> &step);

} // namespace tarq::shell
