// SPDX-License-Identifier: GPL-3.0-or-later
// Tones in records of volts, measured as the front panel measures them: a flat-top window and the
// power and frequency around the peak of the power spectrum.
#pragma once

#include "analysis.h"
#include "nextarq.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace tarq::test {

// Frequency (Hz) and power (dBm into 50 ohm) of the strongest tone of a record in volts.
inline void measureTone(std::vector<double> v, double dt, double &frequency, double &dbm) {
    WindowConstants wc{};
    ASSERT_EQ(ScaledWindow(v.data(), static_cast<int64_t>(v.size()), 6 /* flat top */, &wc), 0);
    std::vector<double> power(v.size() / 2);
    double df = 0.0;
    ASSERT_EQ(AutoPowerSpectrum(v.data(), static_cast<int64_t>(v.size()), dt, power.data(), &df), 0);
    double watts = 0.0;
    ASSERT_EQ(PowerFrequencyEstimate(power.data(), static_cast<int64_t>(power.size()), -1.0, wc, df, 12,
                                     &frequency, &watts),
              0);
    dbm = 10.0 * std::log10(watts / 50.0 / 1e-3);
}

// One packet of n samples, software-triggered through the driver, into ch1 and ch2 (either may be
// null) in volts.
inline void acquireVolts(uint32_t vi, uint32_t n, std::vector<double> *ch1, std::vector<double> *ch2) {
    ASSERT_EQ(nextarq_configTime(vi, 1, n, 0), 0);
    ASSERT_EQ(nextarq_configTrigger(vi, 0, 1, 0.0), 0);
    ASSERT_EQ(nextarq_trigger(vi), 0);
    ASSERT_EQ(nextarq_event(vi), 0);
    uint16_t busy = 1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (busy && std::chrono::steady_clock::now() < end)
        ASSERT_EQ(nextarq_ready_q(vi, &busy), 0);
    ASSERT_EQ(busy, 0);
    if (ch1) ch1->assign(n, 0.0);
    if (ch2) ch2->assign(n, 0.0);
    ASSERT_EQ(nextarq_readData(vi, 1, 1, ch1 ? ch1->data() : nullptr, ch2 ? ch2->data() : nullptr,
                               NEXTARQ_FORMAT_VOLTS),
              0);
}

inline double mean(const std::vector<double> &v) {
    double sum = 0.0;
    for (double x : v)
        sum += x;
    return v.empty() ? 0.0 : sum / static_cast<double>(v.size());
}

} // namespace tarq::test
