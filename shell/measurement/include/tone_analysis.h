// SPDX-License-Identifier: GPL-3.0-or-later
// The tone of one channel's record, from one transform: its frequency, its phase against another
// channel, and the converter figures THD, SNR, SINAD and SFDR in the manner of IEEE 1241. Windows are
// applied to the unwindowed transform in the frequency domain, so that every window costs a pass over
// the bins instead of a transform; the offset's window lobe is taken out before any search, so a DC
// offset of any size changes none of these figures.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <span>
#include <string>
#include <vector>

namespace tarq::shell {

// Memory FFTW may treat as aligned, so that the measurement's transforms share the plans of the
// spectrum's.
template <class T> struct AlignedAllocator {
    using value_type = T;
    static constexpr std::align_val_t kAlign{64};
    AlignedAllocator() = default;
    template <class U> AlignedAllocator(const AlignedAllocator<U> &) {}
    T *allocate(std::size_t n) { return static_cast<T *>(::operator new(n * sizeof(T), kAlign)); }
    void deallocate(T *p, std::size_t) { ::operator delete(p, kAlign); }
    template <class U> bool operator==(const AlignedAllocator<U> &) const { return true; }
};
using ComplexBins = std::vector<std::complex<double>, AlignedAllocator<std::complex<double>>>;

// Why a harmonic does not count in THD and SINAD's distortion.
enum class HarmonicLeftOut {
    No,
    OverlapsFundamental, // its aliased lobe meets the fundamental's
    NearDc,              // its aliased lobe reaches 0 Hz
    NearNyquist,         // its aliased lobe reaches half the sampling rate
};

// Why a figure is "-".
enum class ToneProblem {
    None,
    NoTone,       // nothing stands out of the noise (silence, noise only, samples not numbers)
    NearEdge,     // the tone lies within a few bins of 0 Hz or of half the sampling rate
    NoHarmonic,   // THD: every harmonic was left out
    BelowNoise,   // THD: the harmonics' lobes hold nothing at all (an exact synthetic tone)
    TooFewBins,   // the record is too short to tell the noise from the tone
    TransformFail // the analysis library refused the transform or memory ran out
};

struct ToneFigures {
    ToneProblem problem = ToneProblem::None; // frequency (and so phase and the figures)
    double bin = 0.0;                        // fractional bin of the tone, original (unmirrored) order
    double frequency = std::numeric_limits<double>::quiet_NaN(); // Hz, the true frequency
    // THD, SNR, SINAD, SFDR (Part's: 2nd and 3rd harmonics left out) and SFDR of any spur, in dB.
    ToneProblem qualityProblem = ToneProblem::None;
    ToneProblem thdProblem = ToneProblem::None;
    ToneProblem sfdrProblem = ToneProblem::None; // both SFDR rows
    bool fitted = false; // the tone was fitted in the time domain (a few cycles in the record)
    double thd = std::numeric_limits<double>::quiet_NaN();
    double snr = std::numeric_limits<double>::quiet_NaN();
    double sinad = std::numeric_limits<double>::quiet_NaN();
    double sfdr = std::numeric_limits<double>::quiet_NaN();
    double sfdrAll = std::numeric_limits<double>::quiet_NaN();
    int windowTerms = 0;             // the cosine-sum window the figures used (7 or 4 terms)
    HarmonicLeftOut leftOut[6] = {}; // harmonics 2 .. 5 at indices 2 .. 5
};

// The tone and figures of one record. transform() keeps the record's spectrum; the other calls read
// it. Buffers are kept between records and reused while the length stays the same.
class ToneAnalysis {
  public:
    // false: the transform could not be made (no memory, the library refused); nothing is kept. The
    // samples are read again by analyse() where a tone must be fitted: they must stay until then.
    bool transform(std::span<const double> samples);
    int64_t length() const { return n_; }
    // The tone's frequency, and with `quality` its figures. upperBand: the record is the band from
    // 250 to 500 MHz seen mirrored (frequencies are fs minus the bin's).
    ToneFigures analyse(double dt, bool upperBand, bool quality);
    // Hanning-windowed transform at bin j of the record less its mean (any integer j; the spectrum is
    // extended by its symmetries). From bin 2 on the mean plays no part.
    std::complex<double> hanning(int64_t j) const;
    // Flat-top amplitude (V rms) at bin j, the mean included, as the spectrum's flat-top window gives
    // it in the time domain.
    double flatTopAmplitude(int64_t j) const;
    // Phase (radians) at the first sample of the fundamental fitted at fractional bin c, the tone's
    // harmonics fitted beside it (tones of a few cycles, where no window serves).
    double fittedPhaseAt(double c) const;
    void release();

  private:
    std::complex<double> at(int64_t j) const;
    std::span<const double> samples_; // the record transformed (the caller's)
    ComplexBins x_;                   // bins 0 .. n/2
    std::vector<double> power_;       // one-sided power of the figures' window, bins 0 .. n/2
    int64_t n_ = 0;
};

// Phase in radians of record a against record b, both analysed and of one length, at their common
// frequency: arg(A conj(B)) summed over the bins around it, positive when a leads. NaN when the two
// frequencies do not agree within 0.1 %.
double tonePhase(const ToneAnalysis &a, const ToneFigures &fa, const ToneAnalysis &b, const ToneFigures &fb,
                 bool upperBand);

} // namespace tarq::shell
