// SPDX-License-Identifier: GPL-3.0-or-later
// Records for the spectrum and measurement engines: synthesised tones, and acquisitions of bench
// sources through the driver.
#pragma once

#include "driver_fixture.h"
#include "tone_measure.h"

#include <cmath>
#include <numbers>
#include <vector>

namespace tarq::test {

constexpr double kDt = 2e-9;
constexpr double kZeroDbmVolts = 0.2236; // rms

// n samples of a sine of `rmsVolts` at `cycles` periods per record, starting at `phaseDegrees`.
inline std::vector<double> tone(size_t n, double cycles, double rmsVolts = kZeroDbmVolts,
                                double phaseDegrees = 0.0, double dc = 0.0) {
    std::vector<double> v(n);
    const double a = rmsVolts * std::numbers::sqrt2;
    const double ph = phaseDegrees * std::numbers::pi / 180.0;
    for (size_t i = 0; i < n; ++i)
        v[i] = dc + a * std::sin(2.0 * std::numbers::pi * cycles * static_cast<double>(i) /
                                     static_cast<double>(n) +
                                 ph);
    return v;
}

// A driver session on a fresh bench whose channel 1 source the test sets, in band 0.
class EngineBench : public DriverTest {
  protected:
    static constexpr uint32_t kN = 1u << 16;
    static constexpr double kDf = 1.0 / (kN * kDt);
    void SetUp() override {
        DriverTest::SetUp();
        ASSERT_EQ(nextarq_configSpanF(vi, 0), 0);
    }
    // Channel 1's source with changes.
    bench::SourceDescription source1() const { return spec.sources[0]; }
    void acquire(std::vector<double> *ch1, std::vector<double> *ch2, uint32_t n = kN) {
        acquireVolts(vi, n, ch1, ch2);
    }
};

} // namespace tarq::test
