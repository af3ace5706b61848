// SPDX-License-Identifier: GPL-3.0-or-later
#include "spectrum.h"

#include "analysis.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

namespace tarq::shell {

void planSpectrumAhead(int64_t samples) {
    if (samples >= 2 && samples <= kMaxSpectrumSamples) TarqAnalysisPlanAhead(samples);
}

int64_t frequencyBin(double hz, double df, bool upperBand) {
    if (!std::isfinite(hz) || !(df > 0.0)) return -1;
    const double bins = upperBand ? (hz - kUpperBandStartHz) / df - 1.0 : hz / df;
    if (!(std::fabs(bins) < 9e15)) return bins < 0 ? INT64_MIN / 2 : INT64_MAX / 2;
    return static_cast<int64_t>(bins); // toward zero, like the record's bin arithmetic
}

int64_t firstVisibleBin(double axisLeftHz, double df, bool upperBand, int64_t bins) {
    if (std::isnan(axisLeftHz) || !(df > 0.0) || bins <= 0) return -1;
    if (std::isinf(axisLeftHz)) return axisLeftHz < 0 ? 0 : -1;
    const int64_t first = std::max<int64_t>(frequencyBin(axisLeftHz, df, upperBand), 0);
    return first < bins ? first : -1;
}

const char *spectrumWindowName(int window) {
    static const char *const kNames[kSpectrumWindowCount] = {
        "None", "Hanning", "Hamming", "BlackHarris", "ExactBlack", "Blackman", "FlatTop"};
    return window >= 0 && window < kSpectrumWindowCount ? kNames[window] : "?";
}

std::string spectrumMessage(SpectrumStatus status, int language) {
    const bool ru = language == 0;
    switch (status) {
    case SpectrumStatus::TooLarge:
        return ru ? "Невозможно построить спектр для данного объема данных."
                  : "The spectrum cannot be built for a record of this size.";
    case SpectrumStatus::OutOfMemory:
        return ru ? "Невозможно построить спектр. Ошибка выделения памяти!"
                  : "The spectrum cannot be built: out of memory.";
    case SpectrumStatus::AnalysisError:
        return ru ? "Невозможно построить спектр. Ошибка библиотеки анализа!"
                  : "The spectrum cannot be built: analysis library error.";
    case SpectrumStatus::Ok:
    case SpectrumStatus::NothingToDo:
        break;
    }
    return {};
}

void SpectrumBuilder::release() {
    block_ = {};
    for (auto &r : results_)
        r = {};
}

SpectrumStatus SpectrumBuilder::build(std::span<const double> channel1, std::span<const double> channel2,
                                      const SpectrumSettings &settings) {
    // Nothing from an earlier build may be plotted as if it were this one's.
    for (auto &r : results_)
        r.transformed = false;
    if (!settings.viewShown) return SpectrumStatus::NothingToDo;
    const std::span<const double> channels[2] = {channel1, channel2};
    const size_t n = !channel1.empty() ? channel1.size() : channel2.size();
    if (n == 0) return SpectrumStatus::NothingToDo;
    if (n > static_cast<size_t>(kMaxSpectrumSamples)) return SpectrumStatus::TooLarge;
    if (n < 2) return SpectrumStatus::NothingToDo; // no bin to show
    const size_t m = n / 2;
    // One block of N/2 + N values holds both results and, in turn, each channel's windowed copy:
    // channel 1 is windowed in [0, N) and its spectrum written over the start of it; channel 2 is
    // windowed in [N/2, N/2 + N), after channel 1's result, and its spectrum follows that result.
    try {
        block_.resize(m + n); // keeps the capacity: equal lengths reuse the block
    } catch (const std::bad_alloc &) {
        release();
        return SpectrumStatus::OutOfMemory;
    } catch (const std::length_error &) {
        release();
        return SpectrumStatus::OutOfMemory;
    }
    bool any = false;
    for (size_t k = 0; k < 2; ++k) {
        if (channels[k].size() != n) continue;
        const SpectrumStatus st = transform(channels[k], settings, results_[k], block_.data() + k * m);
        if (st != SpectrumStatus::Ok) {
            for (auto &r : results_)
                r.transformed = false;
            if (st == SpectrumStatus::OutOfMemory) release();
            return st;
        }
        any = true;
    }
    return any ? SpectrumStatus::Ok : SpectrumStatus::NothingToDo;
}

SpectrumStatus SpectrumBuilder::transform(std::span<const double> samples, const SpectrumSettings &settings,
                                          ChannelSpectrum &out, double *area) {
    const int64_t n = static_cast<int64_t>(samples.size());
    const int64_t m = n / 2;
    try {
        if (settings.wantPhase)
            out.phase.resize(static_cast<size_t>(m));
        else
            out.phase.clear();
    } catch (const std::bad_alloc &) {
        return SpectrumStatus::OutOfMemory;
    } catch (const std::length_error &) {
        return SpectrumStatus::OutOfMemory;
    }
    std::copy(samples.begin(), samples.end(), area);
    out.dbm = {};
    WindowConstants wc{};
    if (ScaledWindow(area, n, settings.window, &wc) != TARQ_ANALYSIS_SUCCESS)
        return SpectrumStatus::AnalysisError;
    double df = 0.0;
    double *level = area; // the spectrum is written over the start of the windowed copy
    const bool upper = isUpperBand(settings.spanCode);
    // Where a bin holds exactly 0 V its level has no logarithm: it is shown at the axis floor.
    const double floor = std::isfinite(settings.floorDbm) ? settings.floorDbm : kDefaultSpectrumFloorDbm;
    if (settings.wantPhase) {
        if (AmpPhaseSpectrum(area, n, 1, settings.dt, level, out.phase.data(), &df) != TARQ_ANALYSIS_SUCCESS)
            return SpectrumStatus::AnalysisError;
        if (upper) Reverse(out.phase.data(), m, out.phase.data());
        // Amplitudes in Vrms corrected by the window's coherent gain (the scaled window did that);
        // the library's conversion to Vrms keeps them as they are.
        if (SpectrumUnitConversion(level, m, TARQ_SPECTRUM_AMPLITUDE, TARQ_SCALING_LINEAR, TARQ_UNIT_VRMS, df,
                                   wc, level, nullptr) != TARQ_ANALYSIS_SUCCESS)
            return SpectrumStatus::AnalysisError;
        for (int64_t i = 0; i < m; ++i)
            level[i] = level[i] == 0.0 ? floor : 20.0 * std::log10(level[i] / kDbmReferenceVolts);
    } else {
        // Amplitude only: the power spectrum is the squared amplitude without the phase's arc tangent.
        if (AutoPowerSpectrum(area, n, settings.dt, level, &df) != TARQ_ANALYSIS_SUCCESS)
            return SpectrumStatus::AnalysisError;
        constexpr double kReferencePower = kDbmReferenceVolts * kDbmReferenceVolts;
        for (int64_t i = 0; i < m; ++i)
            level[i] = level[i] == 0.0 ? floor : 10.0 * std::log10(level[i] / kReferencePower);
    }
    if (upper) Reverse(level, m, level);
    out.dbm = std::span<const double>(level, static_cast<size_t>(m));
    out.df = df;
    out.peakBin = -1;
    out.peakDbm = 0.0;
    out.peakHz = 0.0;
    if (m > 0) {
        double max = 0.0;
        int64_t imax = -1;
        MaxMin1D(level, m, &max, &imax, nullptr, nullptr);
        out.peakBin = imax;
        out.peakDbm = max;
        out.peakHz = imax >= 0 ? binFrequency(imax, df, upper) : 0.0;
    }
    out.transformed = true;
    return SpectrumStatus::Ok;
}

} // namespace tarq::shell
