// SPDX-License-Identifier: GPL-3.0-or-later
// The amplitude spectrum of the channels in dBm, without the toolkit: windowing, transform, band
// ordering, conversion to dBm and the peak search. The spectrum view plots what this returns; the
// measurement engine reads frequencies through the same bin-to-frequency function.
#pragma once

#include "acquisition_math.h" // kDbmReferenceVolts: one reference for the trigger level and the spectrum

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tarq::shell {

constexpr int64_t kMaxSpectrumSamples = 33'554'431; // longest record transformed (2^25 - 1)

// For a program that lives long (the panel, a script session, the SCPI server): records of this many
// samples will be transformed, so the transform's plan is measured in the background from now on
// (minutes for millions of samples), not after the first spectrum has run on an estimated one.
// Lengths no spectrum takes are left alone: measuring them would only take scratch arrays of their size.
void planSpectrumAhead(int64_t samples);
constexpr double kUpperBandStartHz = 250e6;         // the upper band lies from here to 500 MHz
constexpr double kSampleIntervalSeconds = 2e-9;     // 500 million samples per second
constexpr int kSpectrumWindowCount = 7;             // None ... FlatTop, the window ring's order
constexpr double kDefaultSpectrumFloorDbm = -120.0; // level axis bottom after a configuration

// Band codes 5 to 9 are the bands from 250 to 500 MHz, seen mirrored by the converter.
inline bool isUpperBand(int spanCode) {
    return spanCode / 5 != 0;
}

// The true frequency of display bin j of a spectrum of bin width df. In the lower band bin j lies at
// j df. In the upper band the bins are shown reversed (the converter mirrors that band), so bin j is
// original bin M-1-j, which an alias of fs - (M-1-j) df = 250 MHz + (j+1) df (M df is 250 MHz at
// 2 ns per sample). Every frequency read from a spectrum goes through here.
inline double binFrequency(int64_t bin, double df, bool upperBand) {
    return upperBand ? kUpperBandStartHz + static_cast<double>(bin + 1) * df : static_cast<double>(bin) * df;
}

// The display bin of a true frequency: the inverse of binFrequency, truncated toward zero as a bin
// index (may lie outside the spectrum; the caller checks).
int64_t frequencyBin(double hz, double df, bool upperBand);

// The first bin to plot when the frequency axis starts at axisLeftHz (bins left of it are off the
// graph; the graph clips the right side itself): 0 when the axis starts below the spectrum, -1 when
// the whole spectrum lies left of the axis.
int64_t firstVisibleBin(double axisLeftHz, double df, bool upperBand, int64_t bins);

// The windows of the window ring, in its order, and their names (the same in both languages).
const char *spectrumWindowName(int window);

enum class SpectrumStatus {
    Ok,
    NothingToDo,  // the view is hidden or no channel has samples: nothing computed, plots stay
    TooLarge,     // the record is longer than kMaxSpectrumSamples
    OutOfMemory,  // a working or result array could not be had
    AnalysisError // the analysis library refused the transform
};
// The message of a status in Russian (language 0) or English; empty for Ok and NothingToDo.
std::string spectrumMessage(SpectrumStatus status, int language);

struct SpectrumSettings {
    int window = 5;   // index of the window ring (0 None ... 6 FlatTop)
    int spanCode = 0; // frequency band code; 5 to 9 reverse the bins
    double dt = kSampleIntervalSeconds;
    bool viewShown = true;  // a hidden spectrum view computes nothing
    bool wantPhase = false; // the phase is computed only when it is shown
    // Level shown for a bin of exactly 0 V (its dBm is minus infinity): the level axis floor.
    double floorDbm = kDefaultSpectrumFloorDbm;
};

struct ChannelSpectrum {
    bool transformed = false;    // false: no plot from this channel in this pass
    std::span<const double> dbm; // N/2 values, display order (reversed in the upper band); valid
                                 // until the next build or release of the builder
    std::vector<double> phase;   // N/2 values in radians when the phase was asked for, else empty
    double df = 0.0;
    int64_t peakBin = -1; // display bin of the highest level over the bins (first of equals)
    double peakDbm = 0.0;
    double peakHz = 0.0; // binFrequency(peakBin)
};

// Builds the spectra of up to two channels. Both results and the windowed copy share one block of
// N/2 + N values, kept between builds and reused while the record length stays the same, so a run of
// acquisitions allocates once and a build needs no more than that block and the transform's own work.
class SpectrumBuilder {
  public:
    // samples[k]: the samples channel k actually holds (empty: channel off or without data). Both
    // channels must be the same length when both are given; a channel of another length than the
    // first is not transformed. Results of channels not transformed in this build are marked so.
    SpectrumStatus build(std::span<const double> channel1, std::span<const double> channel2,
                         const SpectrumSettings &settings);
    const ChannelSpectrum &channel(int k) const { return results_[static_cast<size_t>(k)]; }
    // Releases the kept buffers (e.g. when the record shrinks for good).
    void release();

  private:
    SpectrumStatus transform(std::span<const double> samples, const SpectrumSettings &settings,
                             ChannelSpectrum &out, double *area);
    std::vector<double> block_;
    std::array<ChannelSpectrum, 2> results_;
};

} // namespace tarq::shell
