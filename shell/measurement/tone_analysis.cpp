// SPDX-License-Identifier: GPL-3.0-or-later
#include "tone_analysis.h"

#include "analysis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace tarq::shell {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The minimum 7-term Blackman-Harris window: side lobes below -180 dB, far under any converter's
// noise, so neither the fundamental's skirt nor a spur's passes for noise or for another spur; its
// main lobe reaches 7 bins either side. Where the tone lies too near 0 Hz or Nyquist for that lobe,
// the 4-term window (-92 dB, 4 bins) takes its place.
constexpr std::array<double, 7> kBlackmanHarris7 = {0.27105140069342, 0.43329793923448, 0.21812299954311,
                                                    0.06592544638803, 0.01081174209837, 0.00077658482522,
                                                    0.00001388721735};
constexpr std::array<double, 4> kBlackmanHarris4 = {0.35875, 0.48829, 0.14128, 0.01168};

// From this many bins the window pass is shared with a second thread.
constexpr int64_t kParallelBins = 1 << 16;
// Bins either side of a spur's highest bin that hold its power (to 0.005 dB for both windows).
constexpr int64_t kSpurHalfWidth = 3;
// The tone must stand this far above the mean noise bin to be a tone: the highest of millions of
// noise bins lies about ln(bins) times the mean above it, 30 times almost never.
constexpr double kToneOverNoise = 30.0;
// The windows need the tone this far from 0 Hz and Nyquist: the 4-term lobe and its image keep apart.
constexpr double kWindowBins = 4.0;
// A fit needs one and a half cycles in the record (and as far from Nyquist) to tell a tone from the
// offset.
constexpr double kFitEdgeBins = 1.5;
// Fewest noise bins from which the noise is told.
constexpr int64_t kMinNoiseBins = 8;

struct Interval {
    int64_t lo, hi; // inclusive; empty when lo > hi
};

// The bins within `half` bins of the fractional position c, clipped to [1, last].
Interval lobe(double c, double half, int64_t last) {
    return {std::max<int64_t>(1, static_cast<int64_t>(std::ceil(c - half))),
            std::min<int64_t>(last, static_cast<int64_t>(std::floor(c + half)))};
}

// Sum and count of the bins of the union of the intervals.
struct Tally {
    double sum = 0.0;
    int64_t count = 0;
};
Tally tallyUnion(std::vector<Interval> iv, const double *p) {
    std::sort(iv.begin(), iv.end(), [](const Interval &a, const Interval &b) { return a.lo < b.lo; });
    Tally t;
    int64_t from = 0; // first bin not yet counted
    for (const Interval &i : iv) {
        const int64_t lo = std::max(i.lo, from);
        for (int64_t j = lo; j <= i.hi; ++j)
            t.sum += p[j];
        if (i.hi >= lo) t.count += i.hi - lo + 1;
        from = std::max(from, i.hi + 1);
    }
    return t;
}

bool inside(int64_t j, const Interval &i) {
    return j >= i.lo && j <= i.hi;
}

// The highest bin of [lo, hi] outside the intervals (first of equals), -1 when none is left.
int64_t highestOutside(const double *p, int64_t lo, int64_t hi, std::vector<Interval> out) {
    std::sort(out.begin(), out.end(), [](const Interval &a, const Interval &b) { return a.lo < b.lo; });
    int64_t best = -1;
    const auto scan = [&](int64_t from, int64_t to) {
        if (from > to) return;
        double mx = 0.0;
        int64_t i = -1;
        MaxMin1D(p + from, to - from + 1, &mx, &i, nullptr, nullptr);
        if (i >= 0 && (best < 0 || p[from + i] > p[best])) best = from + i;
    };
    int64_t from = lo;
    for (const Interval &i : out) {
        if (i.lo > i.hi) continue;
        scan(from, std::min(hi, i.lo - 1));
        from = std::max(from, i.hi + 1);
    }
    scan(from, hi);
    return best;
}

// Where harmonic h of a tone at bin c lands in a record of n samples, folded into [0, n/2].
double aliasedBin(double c, int h, int64_t n) {
    const double nn = static_cast<double>(n);
    double r = std::fmod(c * h, nn);
    if (r > nn / 2.0) r = nn - r;
    return r;
}

double db(double ratio) {
    return ratio > 0.0 && std::isfinite(ratio) ? 10.0 * std::log10(ratio) : kNaN;
}

template <size_t K> double enbw(const std::array<double, K> &a) {
    double s = a[0] * a[0];
    for (size_t k = 1; k < K; ++k)
        s += a[k] * a[k] / 2.0;
    return s / (a[0] * a[0]);
}

} // namespace

std::complex<double> ToneAnalysis::at(int64_t j) const {
    const int64_t n = n_;
    j %= n;
    if (j < 0) j += n;
    return j <= n / 2 ? x_[static_cast<size_t>(j)] : std::conj(x_[static_cast<size_t>(n - j)]);
}

bool ToneAnalysis::transform(std::span<const double> samples) {
    n_ = 0;
    const auto n = static_cast<int64_t>(samples.size());
    if (n < 2) return false;
    try {
        x_.resize(static_cast<size_t>(n / 2 + 1));
        power_.resize(static_cast<size_t>(n / 2 + 1));
    } catch (const std::bad_alloc &) {
        release();
        return false;
    } catch (const std::length_error &) {
        release();
        return false;
    }
    if (ComplexSpectrum(samples.data(), n, reinterpret_cast<double *>(x_.data())) != TARQ_ANALYSIS_SUCCESS)
        return false;
    samples_ = samples;
    n_ = n;
    return true;
}

void ToneAnalysis::release() {
    samples_ = {};
    x_ = {};
    power_ = {};
    n_ = 0;
}

std::complex<double> ToneAnalysis::hanning(int64_t j) const {
    // 0.5 - 0.5 cos, divided by its coherent gain 0.5. Bin 0 is left out: from bin 2 on it plays no
    // part, and at bin 1 an offset would swamp a tone of a few cycles whose frequency is sought there
    // (the fit then refines it).
    const auto bin = [&](int64_t i) { return i % n_ == 0 ? std::complex<double>{} : at(i); };
    return bin(j) - 0.5 * (bin(j - 1) + bin(j + 1));
}

double ToneAnalysis::flatTopAmplitude(int64_t j) const {
    // The window's convolution weights, once: a band row reads this for every bin of its band.
    static const std::array<double, 5> weights = [] {
        double a[5] = {};
        TarqWindowCoefficients(TARQ_WINDOW_FLAT_TOP, a);
        std::array<double, 5> w{};
        for (int k = 1; k < 5; ++k)
            w[k] = (k % 2 ? -1.0 : 1.0) * a[k] / (2.0 * a[0]);
        return w;
    }();
    std::complex<double> y = at(j);
    for (int k = 1; k < 5; ++k)
        y += weights[k] * (at(j - k) + at(j + k));
    const double scale = (j % n_ == 0 ? 1.0 : std::numbers::sqrt2) / static_cast<double>(n_);
    return std::abs(y) * scale;
}

namespace {

// One-sided power (V rms squared) of the windowed record at bins 1 .. last: 2 |Y|^2 / n^2, Y the
// transform convolved with the window's cosine terms and divided by its coherent gain, less the DC
// lobe. DC is not a tone: its lobe is the window's own shape scaled by the windowed bin 0, which no
// tone reaches beyond the main lobe, so it is taken out exactly, whatever the offset. (Taking out the
// plain mean instead would take the tone's own share of bin 0 with it, and leave a lobe at DC as
// high as the tone's rectangular leakage there.)
template <size_t K>
void windowedPower(const std::complex<double> *x, int64_t n, int64_t last, const std::array<double, K> &a,
                   double *p) {
    double c[K];
    for (size_t k = 1; k < K; ++k)
        c[k] = (k % 2 ? -1.0 : 1.0) * a[k] / (2.0 * a[0]);
    const double scale = 2.0 / (static_cast<double>(n) * static_cast<double>(n));
    const int64_t half = n / 2;
    constexpr auto kk = static_cast<int64_t>(K) - 1;
    const auto windowed = [&](int64_t j) {
        // Near the ends the transform is extended by its symmetries.
        const auto bin = [&](int64_t i) {
            i %= n;
            if (i < 0) i += n;
            return i <= half ? x[i] : std::conj(x[n - i]);
        };
        std::complex<double> y = bin(j);
        for (int64_t k = 1; k <= kk; ++k)
            y += c[k] * (bin(j - k) + bin(j + k));
        return y;
    };
    const std::complex<double> dc = windowed(0);
    const auto general = [&](int64_t j) {
        std::complex<double> y = windowed(j);
        if (j <= kk) y -= c[j] * dc;
        p[j] = scale * std::norm(y);
    };
    // Bins whose whole stencil lies in [0, n/2] and beyond the DC lobe are read straight from the array.
    const int64_t lo = std::min(kk + 1, last + 1), hi = half - kk;
    for (int64_t j = 1; j < lo; ++j)
        general(j);
    const double *xr = reinterpret_cast<const double *>(x);
    const auto interior = [&](int64_t from, int64_t to) {
        for (int64_t j = from; j < to; ++j) {
            double re = xr[2 * j], im = xr[2 * j + 1];
            for (int64_t k = 1; k <= kk; ++k) {
                re += c[k] * (xr[2 * (j - k)] + xr[2 * (j + k)]);
                im += c[k] * (xr[2 * (j - k) + 1] + xr[2 * (j + k) + 1]);
            }
            p[j] = scale * (re * re + im * im);
        }
    };
    const int64_t end = std::min(hi, last) + 1;
    // Long records take both halves at once: the pass is as long as a good part of the transform.
    if (end - lo >= kParallelBins && std::thread::hardware_concurrency() > 1) {
        const int64_t mid = lo + (end - lo) / 2;
        std::thread second;
        try {
            second = std::thread(interior, mid, end);
        } catch (const std::system_error &) {
            interior(mid, end); // no thread to be had: the same work here
        }
        interior(lo, mid);
        if (second.joinable()) second.join();
    } else {
        interior(lo, end);
    }
    for (int64_t j = std::max(lo, hi + 1); j <= last; ++j)
        general(j);
}

// ---- least squares in the time domain ------------------------------------------------------------

// Where the windows' lobes cannot keep a tone apart from 0 Hz, Nyquist or its own image (a few cycles
// in the record), the tone is fitted instead (IEEE 1057 and 1241): offset, fundamental and harmonics
// as cosines and sines at multiples of one frequency, the frequency found with them by Gauss-Newton.
// A fit has no leakage, so it resolves what no window can; it costs a few passes over the samples,
// which only such tones pay.
constexpr int kFitHarmonics = 5;
constexpr int kMaxColumns = 2 * kFitHarmonics + 2; // offset, 2 per harmonic, the frequency's column
constexpr double kFitApartBins = 1.0;              // closer components are not told apart

struct FitComponents {
    int harmonic[kFitHarmonics] = {}; // harmonics fitted, the fundamental first
    int count = 0;
    HarmonicLeftOut leftOut[6] = {};
};

// Which harmonics a fit can tell apart at fractional bin c: each must keep a bin from 0 Hz, Nyquist,
// the fundamental and every harmonic fitted before it.
FitComponents fitComponents(double c, int64_t n) {
    FitComponents fc;
    double kept[kFitHarmonics] = {};
    for (int h = 1; h <= kFitHarmonics; ++h) {
        const double ch = aliasedBin(c, h, n);
        HarmonicLeftOut why = HarmonicLeftOut::No;
        if (h > 1) {
            if (ch < kFitApartBins)
                why = HarmonicLeftOut::NearDc;
            else if (static_cast<double>(n) / 2.0 - ch < kFitApartBins)
                why = HarmonicLeftOut::NearNyquist;
            for (int i = 0; i < fc.count && why == HarmonicLeftOut::No; ++i)
                if (std::abs(ch - kept[i]) < kFitApartBins) why = HarmonicLeftOut::OverlapsFundamental;
        }
        if (h > 1) fc.leftOut[h] = why;
        if (why == HarmonicLeftOut::No) {
            kept[fc.count] = ch;
            fc.harmonic[fc.count++] = h;
        }
    }
    return fc;
}

// Solves the symmetric system a x = b of size m in place (partial pivoting); false when singular.
bool solve(double a[kMaxColumns][kMaxColumns], double b[kMaxColumns], int m) {
    for (int col = 0; col < m; ++col) {
        int pivot = col;
        for (int r = col + 1; r < m; ++r)
            if (std::abs(a[r][col]) > std::abs(a[pivot][col])) pivot = r;
        if (!(std::abs(a[pivot][col]) > 1e-300)) return false;
        if (pivot != col) {
            for (int k = 0; k < m; ++k)
                std::swap(a[col][k], a[pivot][k]);
            std::swap(b[col], b[pivot]);
        }
        for (int r = col + 1; r < m; ++r) {
            const double f = a[r][col] / a[col][col];
            for (int k = col; k < m; ++k)
                a[r][k] -= f * a[col][k];
            b[r] -= f * b[col];
        }
    }
    for (int col = m - 1; col >= 0; --col) {
        double v = b[col];
        for (int k = col + 1; k < m; ++k)
            v -= a[col][k] * b[k];
        b[col] = v / a[col][col];
    }
    return std::isfinite(b[0]);
}

struct FitResult {
    bool ok = false;
    double c = 0.0;
    double power[kFitHarmonics + 1] = {}; // V rms^2 of each harmonic fitted (index = harmonic)
    double noise = 0.0;                   // mean square of what no component explains
    FitComponents components;
};

// The normal equations of the fit at bin c: columns offset, cos and sin of each harmonic and, with
// `slope`, the derivative of the model by c for the coefficients given. Cosines come from a rotation
// re-anchored at every block start, so that the error stays at a few ulp whatever the length.
void normalEquations(std::span<const double> x, double c, const FitComponents &fc, const double *coef,
                     bool slope, double g[kMaxColumns][kMaxColumns], double r[kMaxColumns], int &m,
                     double &sumSquares) {
    const auto n = static_cast<int64_t>(x.size());
    m = 1 + 2 * fc.count + (slope ? 1 : 0);
    for (int i = 0; i < kMaxColumns; ++i) {
        r[i] = 0.0;
        for (int k = 0; k < kMaxColumns; ++k)
            g[i][k] = 0.0;
    }
    sumSquares = 0.0;
    constexpr int64_t kBlock = 256;
    double col[kMaxColumns];
    for (int64_t b0 = 0; b0 < n; b0 += kBlock) {
        std::complex<double> z[kFitHarmonics], step[kFitHarmonics];
        for (int i = 0; i < fc.count; ++i) {
            const double w = 2.0 * std::numbers::pi * fc.harmonic[i] * c / static_cast<double>(n);
            // The angle of sample b0, reduced exactly in cycles first.
            const double cycles =
                std::fmod(fc.harmonic[i] * c * static_cast<double>(b0) / static_cast<double>(n), 1.0);
            z[i] = std::polar(1.0, 2.0 * std::numbers::pi * cycles);
            step[i] = std::polar(1.0, w);
        }
        const int64_t end = std::min(n, b0 + kBlock);
        for (int64_t t = b0; t < end; ++t) {
            col[0] = 1.0;
            double d = 0.0;
            for (int i = 0; i < fc.count; ++i) {
                col[1 + 2 * i] = z[i].real();
                col[2 + 2 * i] = z[i].imag();
                if (slope)
                    d += (-coef[1 + 2 * i] * z[i].imag() + coef[2 + 2 * i] * z[i].real()) *
                         (2.0 * std::numbers::pi * fc.harmonic[i] * static_cast<double>(t) /
                          static_cast<double>(n));
                z[i] *= step[i];
            }
            if (slope) col[m - 1] = d;
            const double v = x[static_cast<size_t>(t)];
            sumSquares += v * v;
            for (int i = 0; i < m; ++i) {
                r[i] += col[i] * v;
                for (int k = i; k < m; ++k)
                    g[i][k] += col[i] * col[k];
            }
        }
    }
    for (int i = 0; i < m; ++i)
        for (int k = 0; k < i; ++k)
            g[i][k] = g[k][i];
}

// Phase (radians) at the first sample of the fundamental of a fit at bin c, the frequency held.
double fittedPhase(std::span<const double> x, double c) {
    const FitComponents fc = fitComponents(c, static_cast<int64_t>(x.size()));
    double coef[kMaxColumns] = {}, g[kMaxColumns][kMaxColumns], r[kMaxColumns];
    int m = 0;
    double sumSquares = 0.0;
    normalEquations(x, c, fc, coef, false, g, r, m, sumSquares);
    std::copy(r, r + m, coef);
    if (!solve(g, coef, m)) return kNaN;
    // a cos + b sin = R cos(wt + phi) with phi = atan2(-b, a).
    return std::atan2(-coef[2], coef[1]);
}

FitResult fitTone(std::span<const double> x, double c0) {
    FitResult out;
    const auto n = static_cast<int64_t>(x.size());
    double c = c0;
    double coef[kMaxColumns] = {};
    double g[kMaxColumns][kMaxColumns], r[kMaxColumns], rhs[kMaxColumns];
    int m = 0;
    double sumSquares = 0.0;
    FitComponents fc = fitComponents(c, n);
    // The coefficients at the start, then Gauss-Newton steps of the frequency with them.
    normalEquations(x, c, fc, coef, false, g, r, m, sumSquares);
    std::copy(r, r + m, coef);
    if (!solve(g, coef, m)) return out;
    for (int it = 0; it < 30; ++it) {
        normalEquations(x, c, fc, coef, true, g, r, m, sumSquares);
        std::copy(r, r + m, rhs);
        // The step of every parameter from the residual: solve G d = J^T (x - M coef), where
        // J^T x = r and J^T M coef are the first m - 1 columns of G times coef.
        for (int i = 0; i < m; ++i) {
            double fitted = 0.0;
            for (int k = 0; k < m - 1; ++k)
                fitted += g[i][k] * coef[k];
            rhs[i] -= fitted;
        }
        if (!solve(g, rhs, m)) return out;
        const double dc = std::clamp(rhs[m - 1], -0.25, 0.25);
        c += dc;
        if (!(c > 0.0 && c < static_cast<double>(n) / 2.0)) return out;
        const FitComponents next = fitComponents(c, n);
        const bool same =
            next.count == fc.count && std::equal(fc.harmonic, fc.harmonic + fc.count, next.harmonic);
        fc = next;
        normalEquations(x, c, fc, coef, false, g, r, m, sumSquares);
        std::copy(r, r + m, coef);
        if (!solve(g, coef, m)) return out;
        if (same && std::abs(dc) < 1e-11) break;
    }
    // The residual's mean square from the normal equations: |x|^2 - coef . M^T x.
    normalEquations(x, c, fc, coef, false, g, r, m, sumSquares);
    double explained = 0.0;
    for (int i = 0; i < m; ++i)
        explained += coef[i] * r[i];
    out.noise = std::max(0.0, (sumSquares - explained) / static_cast<double>(n));
    for (int i = 0; i < fc.count; ++i)
        out.power[fc.harmonic[i]] =
            (coef[1 + 2 * i] * coef[1 + 2 * i] + coef[2 + 2 * i] * coef[2 + 2 * i]) / 2.0;
    out.c = c;
    out.components = fc;
    out.ok = std::isfinite(c) && out.power[1] > 0.0;
    return out;
}

} // namespace

namespace {

// The offset from the peak bin of a tone seen in a Hanning spectrum: for a Hanning window the ratio a
// of the higher neighbour (hl left, hr right) to the peak hk gives it as (2a - 1) / (a + 1) exactly,
// whatever the amplitude.
double hanningOffset(double hk, double hl, double hr) {
    const double a = std::max(hl, hr) / hk;
    return (hr >= hl ? 1.0 : -1.0) * (2.0 * a - 1.0) / (a + 1.0);
}

// The transform of e^(2 pi i d t / n) over the record at bin 0, seen from a tone d bins away.
std::complex<double> dirichlet(double d, int64_t n) {
    const double nn = static_cast<double>(n);
    const double den = std::sin(std::numbers::pi * d / nn);
    const double mag = std::abs(den) < 1e-300 ? nn : std::sin(std::numbers::pi * d) / den;
    return std::polar(mag, -std::numbers::pi * d * (nn - 1.0) / nn);
}

// The Hanning bin of a unit complex tone d bins away (as hanning() windows the transform).
std::complex<double> hanningKernel(double d, int64_t n) {
    return dirichlet(d, n) - 0.5 * (dirichlet(d - 1.0, n) + dirichlet(d + 1.0, n));
}

// The two-bin ratio is exact for a complex tone; a real tone's negative-frequency image leaks into the
// bins read, by about 1/(2 pi c^3) of the tone: 4e-5 of a bin 10 bins from DC, tens of hertz in a short
// packet. The tone's complex amplitude is read off its peak bin, its image (the conjugate, 2c bins away)
// computed exactly from the window's kernel and taken out, and the ratio read again.
double refineWithoutImage(const ToneAnalysis &t, int64_t k, double c) {
    const int64_t n = t.length();
    if (k < 3 || k > n / 2 - 3) return c; // a tone this near an edge is fitted instead
    for (int it = 0; it < 3; ++it) {
        // The tone dominates its own peak bin: its amplitude there, the image's its conjugate.
        const std::complex<double> kernel = hanningKernel(static_cast<double>(k) - c, n);
        if (!(std::abs(kernel) > 0.0)) return c;
        const std::complex<double> image = std::conj(t.hanning(k) / kernel);
        const auto clean = [&](int64_t j) {
            return std::abs(t.hanning(j) - image * hanningKernel(j + c, n));
        };
        const double hk = clean(k), hl = clean(k - 1), hr = clean(k + 1);
        if (!(hk > 0.0) || hl > hk || hr > hk) return c;
        const double next = static_cast<double>(k) + hanningOffset(hk, hl, hr);
        if (!std::isfinite(next) || std::abs(next - c) > 0.5) return c;
        c = next;
    }
    return c;
}

} // namespace

double ToneAnalysis::fittedPhaseAt(double c) const {
    return n_ > 0 ? fittedPhase(samples_, c) : kNaN;
}

ToneFigures ToneAnalysis::analyse(double dt, bool upperBand, bool quality) {
    ToneFigures f;
    const int64_t n = n_;
    const int64_t last = (n - 1) / 2; // the last bin wholly inside the band (not Nyquist's)
    if (n == 0) {
        f.problem = f.qualityProblem = ToneProblem::TransformFail;
        return f;
    }
    if (last < 16) {
        f.problem = f.qualityProblem = ToneProblem::TooFewBins;
        return f;
    }
    double *p = power_.data();
    windowedPower(x_.data(), n, last, kBlackmanHarris7, p);
    // The tone: the highest bin (first of equals); bins that are not numbers are skipped.
    double peak = 0.0;
    int64_t pk = -1;
    MaxMin1D(p + 1, last, &peak, &pk, nullptr, nullptr);
    if (pk < 0 || !(peak > 0.0) || !std::isfinite(peak)) {
        f.problem = f.qualityProblem = ToneProblem::NoTone;
        return f;
    }
    pk += 1;
    double total = 0.0;
    Sum1D(p + 1, last, &total);
    // Its fractional bin from the two highest Hanning bins.
    int64_t k = pk;
    for (int64_t j = std::max<int64_t>(1, pk - 1); j <= std::min(last, pk + 1); ++j)
        if (std::abs(hanning(j)) > std::abs(hanning(k))) k = j;
    const double hk = std::abs(hanning(k)), hl = std::abs(hanning(k - 1)), hr = std::abs(hanning(k + 1));
    const double delta = hk > 0.0 ? hanningOffset(hk, hl, hr) : 0.0;
    const double c = refineWithoutImage(*this, k, static_cast<double>(k) + std::clamp(delta, -0.5, 0.5));
    const double nn = static_cast<double>(n);
    // Does it stand out of the noise around it?
    {
        std::vector<Interval> out = {lobe(c, 7.0, last), {1, 7}};
        const Tally t = tallyUnion(out, p);
        const int64_t bins = last - t.count;
        const double noise = bins > 0 ? std::max(0.0, total - t.sum) / static_cast<double>(bins) : 0.0;
        if (bins < kMinNoiseBins) {
            f.problem = f.qualityProblem = ToneProblem::TooFewBins;
            return f;
        }
        if (!(peak >= kToneOverNoise * noise)) {
            f.problem = f.qualityProblem = ToneProblem::NoTone;
            return f;
        }
    }
    const double df = 1.0 / (nn * dt);
    // Within the windows' reach of 0 Hz or Nyquist the tone is fitted in the time domain; below one
    // and a half cycles in the record (or as near Nyquist) not even a fit tells it from the offset.
    if (c < kWindowBins || c > nn / 2.0 - kWindowBins) {
        const FitResult fit =
            c >= kFitEdgeBins && c <= nn / 2.0 - kFitEdgeBins ? fitTone(samples_, c) : FitResult{};
        if (!fit.ok || fit.c < kFitEdgeBins || fit.c > nn / 2.0 - kFitEdgeBins) {
            f.problem = f.qualityProblem = f.sfdrProblem = ToneProblem::NearEdge;
            return f;
        }
        f.bin = fit.c;
        f.frequency = upperBand ? 1.0 / dt - fit.c * df : fit.c * df;
        f.fitted = true;
        // No window keeps a spur apart from the tone's skirt here.
        f.sfdrProblem = ToneProblem::NearEdge;
        if (!quality) return f;
        double distortion = 0.0;
        for (int h = 2; h <= kFitHarmonics; ++h) {
            f.leftOut[h] = fit.components.leftOut[h];
            distortion += fit.power[h];
        }
        if (fit.components.count < 2)
            f.thdProblem = ToneProblem::NoHarmonic;
        else if (!(distortion > 0.0))
            f.thdProblem = ToneProblem::BelowNoise;
        else
            f.thd = db(distortion / fit.power[1]);
        f.snr = db(fit.power[1] / fit.noise);
        f.sinad = db(fit.power[1] / (fit.noise + distortion));
        return f;
    }
    f.bin = c;
    f.frequency = upperBand ? 1.0 / dt - c * df : c * df;
    if (!quality) return f;

    // The figures' window: of the 7-term and the 4-term windows whose main lobe fits the fundamental
    // between 0 Hz and Nyquist, the one that keeps more harmonics apart from it (in a short record the
    // 7-term lobes of a low tone and its 2nd harmonic meet); the 7-term on a tie.
    const auto rule = [&](double half, int h) {
        const double ch = aliasedBin(c, h, n);
        if (std::abs(ch - c) <= 2.0 * half) return HarmonicLeftOut::OverlapsFundamental;
        if (ch <= half) return HarmonicLeftOut::NearDc;
        if (ch >= nn / 2.0 - half) return HarmonicLeftOut::NearNyquist;
        return HarmonicLeftOut::No;
    };
    const auto keeps = [&](double half) {
        int count = 0;
        for (int h = 2; h <= 5; ++h)
            count += rule(half, h) == HarmonicLeftOut::No;
        return count;
    };
    const auto fits = [&](double half) { return c >= half && c <= nn / 2.0 - half; };
    double half = 0.0, bandwidth = 0.0;
    if (fits(7.0) && (!fits(4.0) || keeps(7.0) >= keeps(4.0))) {
        half = 7.0;
        bandwidth = enbw(kBlackmanHarris7);
        f.windowTerms = 7;
    } else if (fits(4.0)) {
        half = 4.0;
        bandwidth = enbw(kBlackmanHarris4);
        f.windowTerms = 4;
        windowedPower(x_.data(), n, last, kBlackmanHarris4, p);
        Sum1D(p + 1, last, &total);
    } else {
        f.qualityProblem = f.sfdrProblem = ToneProblem::NearEdge;
        return f;
    }
    const Interval fundamental = lobe(c, half, last);
    // The bins of the DC lobe hold what is left of the offset: neither noise nor a harmonic.
    std::vector<Interval> excluded = {fundamental, {1, static_cast<int64_t>(half)}};
    std::vector<Interval> counted;
    Interval h2{1, 0}, h3{1, 0};
    for (int h = 2; h <= 5; ++h) {
        const Interval iv = lobe(aliasedBin(c, h, n), half, last);
        if (h == 2) h2 = iv;
        if (h == 3) h3 = iv;
        if (iv.lo <= iv.hi) excluded.push_back(iv);
        f.leftOut[h] = rule(half, h);
        if (f.leftOut[h] == HarmonicLeftOut::No) counted.push_back(iv);
    }
    const Tally out = tallyUnion(excluded, p);
    const int64_t noiseBins = last - out.count;
    if (noiseBins < kMinNoiseBins) {
        f.qualityProblem = ToneProblem::TooFewBins;
        return f;
    }
    // Noise per bin from the bins that hold neither tone nor harmonic; under the lobes taken out it is
    // assumed the same (IEEE 1241: the noise of the whole band, scaled for the bins not seen).
    const double nu = std::max(0.0, total - out.sum) / static_cast<double>(noiseBins);
    const Tally fun = tallyUnion({fundamental}, p);
    const double p1 = (fun.sum - static_cast<double>(fun.count) * nu) / bandwidth;
    if (!(p1 > 0.0)) {
        f.qualityProblem = ToneProblem::NoTone;
        return f;
    }
    const double noise = nu * (nn / 2.0) / bandwidth;
    // THD takes the harmonics' lobes as they are, noise included, as the converter's data sheets do:
    // a clean tone's THD is bounded by the noise under its harmonics, never "-". SINAD counts only
    // what stands above that noise, which the noise term holds already.
    double distortion = 0.0;
    if (counted.empty()) {
        f.thdProblem = ToneProblem::NoHarmonic;
    } else {
        const Tally h = tallyUnion(counted, p);
        distortion = std::max(0.0, (h.sum - static_cast<double>(h.count) * nu) / bandwidth);
        if (h.sum > 0.0)
            f.thd = db(h.sum / bandwidth / p1);
        else
            f.thdProblem = ToneProblem::BelowNoise; // not a single harmonic bin holds anything
    }
    f.snr = db(p1 / noise);
    f.sinad = db(p1 / (noise + distortion));

    // Spurs: the highest bin outside the DC lobe and the fundamental's (and, for the table's SFDR,
    // outside the 2nd and 3rd harmonics' lobes), its power the bins around it.
    const int64_t first = static_cast<int64_t>(half) + 1;
    const int64_t spurAll = highestOutside(p, first, last, {fundamental});
    const int64_t spurPart = highestOutside(p, first, last, {fundamental, h2, h3});
    const auto spurPower = [&](int64_t s, bool partRow) {
        double sum = 0.0;
        for (int64_t j = std::max<int64_t>(1, s - kSpurHalfWidth); j <= std::min(last, s + kSpurHalfWidth);
             ++j)
            if (!inside(j, fundamental) && !(partRow && (inside(j, h2) || inside(j, h3)))) sum += p[j];
        return sum / bandwidth;
    };
    if (spurAll >= 0) f.sfdrAll = db(p1 / spurPower(spurAll, false));
    if (spurPart >= 0) f.sfdr = db(p1 / spurPower(spurPart, true));
    return f;
}

double tonePhase(const ToneAnalysis &a, const ToneFigures &fa, const ToneAnalysis &b, const ToneFigures &fb,
                 bool upperBand) {
    if (fa.problem != ToneProblem::None || fb.problem != ToneProblem::None || a.length() != b.length() ||
        a.length() == 0)
        return kNaN;
    if (!(std::abs(fa.frequency - fb.frequency) <=
          1e-3 * std::max(std::abs(fa.frequency), std::abs(fb.frequency))))
        return kNaN;
    double d = 0.0;
    if (fa.fitted || fb.fitted) {
        // Tones of a few cycles: both fitted at the common frequency.
        const double c = (fa.bin + fb.bin) / 2.0;
        d = std::remainder(a.fittedPhaseAt(c) - b.fittedPhaseAt(c), 2.0 * std::numbers::pi);
        if (!std::isfinite(d)) return kNaN;
    } else {
        // Both records seen through the same window at the same frequency: the window's own phase
        // there is the same for both and cancels in A conj(B), whichever bins the peaks fell in.
        const auto k0 = static_cast<int64_t>(std::llround((fa.bin + fb.bin) / 2.0));
        std::complex<double> z = 0.0;
        for (int64_t j = k0 - 1; j <= k0 + 1; ++j)
            z += a.hanning(j) * std::conj(b.hanning(j));
        d = std::arg(z);
    }
    // The upper band is seen mirrored, which conjugates every component.
    if (upperBand) d = -d;
    if (d <= -std::numbers::pi) d += 2.0 * std::numbers::pi;
    return d;
}

} // namespace tarq::shell
