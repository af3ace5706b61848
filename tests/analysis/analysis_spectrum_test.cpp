// SPDX-License-Identifier: GPL-3.0-or-later
// Windows, spectra and unit conversion against analytic signals and a straight DFT.
#include "analysis_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

using namespace tarq_test;

namespace {

// One row per window type: the library's type value, a label for the trace, the equivalent noise
// bandwidth and coherent gain rounded to two decimals, the worst scalloping loss in dB, and the
// cosine-sum coefficients that DirectWindow evaluates on its own to check the library's window.
struct WindowCase {
    int32_t type;
    const char *name;
    double enbw2, cg2;         // published to two decimals
    double scallopingDb;       // published worst-case scalloping loss
    std::vector<double> terms; // a0..a4 for the direct formula
};

// A function-local static, so the table is built once and the returned reference stays valid for
// every test; index 6 is the flat top, which OddAndTinyLengthsAndBadArguments picks by position.
const std::vector<WindowCase> &Windows() {
    static const std::vector<WindowCase> w = {
        {TARQ_WINDOW_NONE, "None", 1.00, 1.00, 3.92, {1.0}},
        {TARQ_WINDOW_HANNING, "Hanning", 1.50, 0.50, 1.42, {0.5, 0.5}},
        {TARQ_WINDOW_HAMMING, "Hamming", 1.36, 0.54, 1.78, {0.54, 0.46}},
        {TARQ_WINDOW_BLACKMAN_HARRIS, "BlackHarris", 1.71, 0.42, 1.13, {0.42323, 0.49755, 0.07922}},
        {TARQ_WINDOW_EXACT_BLACKMAN,
         "ExactBlack",
         1.69,
         0.43,
         1.15,
         {7938.0 / 18608, 9240.0 / 18608, 1430.0 / 18608}},
        {TARQ_WINDOW_BLACKMAN, "Blackman", 1.73, 0.42, 1.10, {0.42, 0.5, 0.08}},
        {TARQ_WINDOW_FLAT_TOP,
         "FlatTop",
         3.77,
         0.22,
         0.01,
         {0.215578950, 0.416631580, 0.277263158, 0.083578947, 0.006947368}},
    };
    return w;
}

double DirectWindow(const WindowCase &c, size_t i, size_t n) {
    double w = 0;
    for (size_t k = 0; k < c.terms.size(); ++k)
        w += ((k % 2) ? -1.0 : 1.0) * c.terms[k] * std::cos(2.0 * M_PI * (double)k * (double)i / (double)n);
    return w;
}

// The instrument's amplitude spectrum path: window, amplitude spectrum (phase over the input),
// conversion to Vrms in place; returns the peak in dBm.
double PeakDbm(std::vector<double> x, int32_t window, double dt = 2e-9) {
    const int64_t n = (int64_t)x.size();
    std::vector<double> amp(n / 2);
    WindowConstants wc{};
    double df = 0;
    EXPECT_EQ(ScaledWindow(x.data(), n, window, &wc), TARQ_ANALYSIS_SUCCESS);
    // The third argument 1 asks for unwrapped phase; the phase is written over x, which is no
    // longer needed once the amplitudes are in amp.
    EXPECT_EQ(AmpPhaseSpectrum(x.data(), n, 1, dt, amp.data(), x.data(), &df), TARQ_ANALYSIS_SUCCESS);
    // Type 1 (amplitude input), scaling 0 (linear), unit 0 (Vrms) as in UnitConversionTable,
    // converted in place with no unit text wanted.
    EXPECT_EQ(SpectrumUnitConversion(amp.data(), n / 2, 1, 0, 0, df, wc, amp.data(), nullptr),
              TARQ_ANALYSIS_SUCCESS);
    double mx;
    int64_t imx;
    // The search starts at bin 1 and covers n/2 − 1 bins, so a DC component can never be taken for
    // the tone.
    EXPECT_EQ(MaxMin1D(amp.data() + 1, n / 2 - 1, &mx, &imx, nullptr, nullptr), TARQ_ANALYSIS_SUCCESS);
    // The peak is in Vrms, an amplitude, hence 20·log10 against the Vrms of 0 dBm.
    return 20.0 * std::log10(mx / kDbmRef);
}

} // namespace

TEST(AnalysisWindow, ConstantsEqualPublishedValuesAndTheWindowItself) {
    const size_t n = 4096;
    for (const WindowCase &c : Windows()) {
        SCOPED_TRACE(c.name);
        WindowConstants wc{};
        std::vector<double> ones(n, 1.0);
        // Windowing an all-ones record leaves the scaled window itself in ones.
        ASSERT_EQ(ScaledWindow(ones.data(), (int64_t)n, c.type, &wc), TARQ_ANALYSIS_SUCCESS);
        // Rounding to two decimals makes the computed constants comparable with the table's
        // rounded values.
        EXPECT_NEAR(std::round(wc.enbw * 100) / 100, c.enbw2, 1e-12);
        EXPECT_NEAR(std::round(wc.coherentGain * 100) / 100, c.cg2, 1e-12);
        // The constants describe the window actually applied (unscaled = scaled x gain).
        double s = 0, s2 = 0, worst = 0;
        for (size_t i = 0; i < n; ++i) {
            const double w = ones[i] * wc.coherentGain;
            s += w;
            s2 += w * w;
            worst = std::max(worst, std::fabs(w - DirectWindow(c, i, n)));
        }
        // The coherent gain is the window's mean and the ENBW is n·Σw²/(Σw)²; for Hanning the mean
        // is 0.5 and Σw²/n is 0.375, so 0.375 / 0.25 = 1.5.
        EXPECT_NEAR(s / n, wc.coherentGain, 1e-12);
        EXPECT_NEAR(n * s2 / (s * s), wc.enbw, 1e-12);
        EXPECT_LT(worst, 1e-14);
        WindowConstants viaEx{}, direct{};
        // A one-sample record still returns the same constants, so they depend on the window type
        // alone; TarqWindowConstants gives them without any data.
        EXPECT_EQ(ScaledWindowEx(ones.data(), 1, c.type, 0.0, &viaEx), TARQ_ANALYSIS_SUCCESS);
        EXPECT_EQ(TarqWindowConstants(c.type, &direct), TARQ_ANALYSIS_SUCCESS);
        EXPECT_EQ(viaEx.enbw, wc.enbw);
        EXPECT_EQ(direct.coherentGain, wc.coherentGain);
    }
}

TEST(AnalysisWindow, OddAndTinyLengthsAndBadArguments) {
    // Includes length 1, where the only sample is i = 0 and every cosine is 1, so the expected
    // value is a0 − a1 + a2 − a3 + a4 ≈ −0.00042 for the flat top.
    for (size_t n : {1u, 2u, 3u, 5u, 511u, 513u, 1001u, 104447u}) {
        std::vector<double> x(n, 1.0);
        WindowConstants wc{};
        ASSERT_EQ(ScaledWindow(x.data(), (int64_t)n, TARQ_WINDOW_FLAT_TOP, &wc), TARQ_ANALYSIS_SUCCESS);
        double worst = 0;
        for (size_t i = 0; i < n; ++i)
            worst = std::max(worst, std::fabs(x[i] * wc.coherentGain - DirectWindow(Windows()[6], i, n)));
        EXPECT_LT(worst, 1e-14) << n;
    }
    double x[4] = {1, 1, 1, 1};
    WindowConstants wc{};
    // 7 and −1 lie outside the accepted window types.
    EXPECT_EQ(ScaledWindow(x, 4, 7, &wc), TARQ_ANALYSIS_ERR_WINDOW_TYPE);
    EXPECT_EQ(ScaledWindow(x, 4, -1, &wc), TARQ_ANALYSIS_ERR_WINDOW_TYPE);
    // Length 0 is a size error even though x itself is valid.
    EXPECT_EQ(ScaledWindow(x, 0, 1, &wc), TARQ_ANALYSIS_ERR_SIZE);
    EXPECT_EQ(ScaledWindow(nullptr, 4, 1, &wc), TARQ_ANALYSIS_ERR_NULL_POINTER);
    EXPECT_EQ(ScaledWindow(x, 4, 1, nullptr), TARQ_ANALYSIS_ERR_NULL_POINTER);
    EXPECT_EQ(x[0], 1.0); // nothing applied by a failing call
}

TEST(AnalysisSpectrum, ZeroDbmSineReadsZeroDbmWithinEachWindowsScallopingLoss) {
    // 0 dBm = 0.2236 Vrms; a record length that is not a power of two, as the self-test uses.
    const size_t n = 104448;
    // A sine of peak kDbmRef·√2 has an RMS of kDbmRef, i.e. exactly 0 dBm.
    const double amp = kDbmRef * std::sqrt(2.0);
    for (const WindowCase &c : Windows()) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(PeakDbm(Tone(n, 2000.0, amp), c.type), 0.0, 1e-6); // on a bin centre
        double worst = 0, highest = 0;
        // Ten offsets from 0.05 to 0.5 bin; the bound 0.5001 keeps the last step although repeated
        // additions of 0.05 leave off slightly off 0.5.
        for (double off = 0.05; off <= 0.5001; off += 0.05) {
            const double dbm = PeakDbm(Tone(n, 2000.0 + off, amp), c.type);
            worst = std::min(worst, dbm);
            highest = std::max(highest, dbm);
        }
        if (c.type == TARQ_WINDOW_FLAT_TOP) {
            // The flat top is checked in both directions, since its response may read slightly
            // above the tone as well as below.
            EXPECT_LT(std::max(-worst, highest), 0.01); // flat to within 0.01 dB anywhere
        } else {
            // The other windows never read above the true level; any loss stays within 0.005 dB of
            // the table's value on the lenient side and 0.05 dB on the other.
            EXPECT_LE(highest, 1e-6);
            // Half a bin off is the worst case; it stays within the published loss (Harris
            // rounds Hamming's 1.75 dB up to 1.78) and really is that loss, not less.
            EXPECT_GE(worst, -c.scallopingDb - 0.005);
            EXPECT_LE(worst, -c.scallopingDb + 0.05);
        }
    }
}

TEST(AnalysisSpectrum, AmplitudePhaseAndPowerMatchAStraightDft) {
    std::mt19937_64 rng(7);
    // A mean of 0.1 gives the DC bin a nonzero value to check.
    std::normal_distribution<double> g(0.1, 1.0);
    for (size_t n : {2u, 3u, 4u, 5u, 7u, 8u, 17u, 64u, 99u, 1000u, 1001u}) {
        SCOPED_TRACE(n);
        std::vector<double> x(n);
        for (double &v : x)
            v = g(rng);
        const auto X = NaiveDft(x);
        const size_t m = n / 2;
        // One extra element preset to −7 on each output catches any write beyond n/2 bins.
        std::vector<double> amp(m + 1, -7.0), ph(m + 1, -7.0), pw(m + 1, -7.0);
        double df = 0, df2 = 0;
        // Flag 0 asks for wrapped phase, comparable with std::arg.
        ASSERT_EQ(AmpPhaseSpectrum(x.data(), (int64_t)n, 0, 1e-3, amp.data(), ph.data(), &df),
                  TARQ_ANALYSIS_SUCCESS);
        ASSERT_EQ(AutoPowerSpectrum(x.data(), (int64_t)n, 1e-3, pw.data(), &df2), TARQ_ANALYSIS_SUCCESS);
        // df is 1/(n·dt); with dt = 1e-3 that is 1000/n Hz.
        EXPECT_DOUBLE_EQ(df, 1000.0 / n);
        EXPECT_DOUBLE_EQ(df2, df);
        for (size_t k = 0; k < m; ++k) {
            // Single-sided scaling: DC is |X0|/n, every other bin √2·|Xk|/n, e.g. a unit cosine on
            // bin k has |Xk| = n/2 and reads 0.707 Vrms.
            const long double mag = std::abs(X[k]) / n * (k == 0 ? 1.0L : std::sqrt(2.0L));
            EXPECT_NEAR(amp[k], (double)mag, 1e-13) << k;
            EXPECT_NEAR(pw[k], (double)(mag * mag), 1e-13) << k;
            const double ref = (double)std::arg(X[k]);
            // std::remainder folds the difference into [−π, π], so phases near ±π that land on
            // opposite sides of the wrap still compare equal.
            double d = std::remainder(ph[k] - ref, 2 * M_PI);
            EXPECT_NEAR(d, 0.0, 1e-12) << k;
        }
        EXPECT_EQ(amp[m], -7.0); // exactly n/2 values written
        EXPECT_EQ(ph[m], -7.0);
        EXPECT_EQ(pw[m], -7.0);
    }
}

TEST(AnalysisSpectrum, ComplexSpectrumIsTheDftAndAWindowAppliedToItIsTheWindowedSpectrum) {
    std::mt19937_64 rng(11);
    std::normal_distribution<double> g(0.3, 1.0);
    for (size_t n : {2u, 3u, 16u, 99u, 1000u, 1001u}) {
        SCOPED_TRACE(n);
        std::vector<double> x(n);
        for (double &v : x)
            v = g(rng);
        const std::vector<double> kept = x;
        const auto X = NaiveDft(x);
        const size_t m = n / 2;
        // Interleaved real and imaginary parts for bins 0..n/2, plus one −7 sentinel after them.
        std::vector<double> c(2 * (m + 1) + 1, -7.0);
        ASSERT_EQ(ComplexSpectrum(x.data(), (int64_t)n, c.data()), TARQ_ANALYSIS_SUCCESS);
        EXPECT_EQ(x, kept) << "the input is not changed";
        for (size_t k = 0; k <= m; ++k) {
            // The tolerance grows with n because the DFT sums, and their rounding, grow with the
            // record.
            EXPECT_NEAR(c[2 * k], (double)X[k].real(), 1e-11 * n) << k;
            EXPECT_NEAR(c[2 * k + 1], (double)X[k].imag(), 1e-11 * n) << k;
        }
        EXPECT_EQ(c[2 * (m + 1)], -7.0) << "exactly n/2 + 1 bins written";
        // Every window type convolved with the transform through its coefficients gives the spectrum
        // of the record windowed in time: a0 X_k + sum (-1)^j a_j / 2 (X_{k-j} + X_{k+j}), over a0.
        const auto bin = [&](long k) {
            // Any index is folded into 0..n−1; bins above n/2 come from real-input symmetry,
            // X(n−k) = conj(X(k)), e.g. for n = 16, k = −1 becomes 15 and reads the conjugate of
            // bin 1.
            k = ((k % (long)n) + (long)n) % (long)n;
            return k <= (long)m ? std::complex<double>(c[2 * k], c[2 * k + 1])
                                : std::conj(std::complex<double>(c[2 * (n - k)], c[2 * (n - k) + 1]));
        };
        for (const WindowCase &w : Windows()) {
            if (n <= 8) break; // the cosine sums describe the window from n > 2K on
            // The sum below uses all five entries, so the preset −1 would show in the result
            // unless TarqWindowCoefficients fills every one.
            double a[5] = {-1, -1, -1, -1, -1};
            ASSERT_EQ(TarqWindowCoefficients(w.type, a), TARQ_ANALYSIS_SUCCESS);
            std::vector<double> y = kept, amp(m), ph(m);
            WindowConstants wc{};
            ASSERT_EQ(ScaledWindow(y.data(), (int64_t)n, w.type, &wc), TARQ_ANALYSIS_SUCCESS);
            double df = 0;
            ASSERT_EQ(AmpPhaseSpectrum(y.data(), (int64_t)n, 0, 1.0, amp.data(), ph.data(), &df),
                      TARQ_ANALYSIS_SUCCESS);
            for (size_t k = 0; k < m; ++k) {
                std::complex<double> v = a[0] * bin((long)k);
                for (int j = 1; j < 5; ++j)
                    v += (j % 2 ? -1.0 : 1.0) * a[j] / 2 * (bin((long)k - j) + bin((long)k + j));
                // ScaledWindow divides by the coherent gain, which for a periodic cosine sum
                // equals its mean a0, hence the division by a[0] before the usual single-sided
                // scaling.
                const double mag = std::abs(v) / a[0] / n * (k == 0 ? 1.0 : std::sqrt(2.0));
                EXPECT_NEAR(amp[k], mag, 1e-12) << w.name << " bin " << k;
            }
        }
    }
    double a[5];
    EXPECT_EQ(TarqWindowCoefficients(7, a), TARQ_ANALYSIS_ERR_WINDOW_TYPE);
    EXPECT_EQ(TarqWindowCoefficients(TARQ_WINDOW_HANNING, nullptr), TARQ_ANALYSIS_ERR_NULL_POINTER);
    double x[2] = {1, 2}, out[4];
    // ComplexSpectrum rejects length 1, which AmpPhaseSpectrum accepts below.
    EXPECT_EQ(ComplexSpectrum(x, 1, out), TARQ_ANALYSIS_ERR_SIZE);
    EXPECT_EQ(ComplexSpectrum(nullptr, 2, out), TARQ_ANALYSIS_ERR_NULL_POINTER);
    EXPECT_EQ(ComplexSpectrum(x, 2, nullptr), TARQ_ANALYSIS_ERR_NULL_POINTER);
}

TEST(AnalysisSpectrum, EdgeLengthsAndBadArguments) {
    double x[3] = {2.0, 1.0, 0.5}, a[2] = {-1, -1}, p[2] = {-1, -1}, df = 0;
    // With n = 1 there are n/2 = 0 bins, yet df = 1/(1·0.5) = 2 is still reported.
    ASSERT_EQ(AmpPhaseSpectrum(x, 1, 1, 0.5, a, p, &df), TARQ_ANALYSIS_SUCCESS); // no bins, df only
    EXPECT_EQ(df, 2.0);
    EXPECT_EQ(a[0], -1.0);
    // df = 1/(1·0.25) = 4.
    ASSERT_EQ(AutoPowerSpectrum(x, 1, 0.25, a, &df), TARQ_ANALYSIS_SUCCESS);
    EXPECT_EQ(df, 4.0);
    EXPECT_EQ(a[0], -1.0);
    ASSERT_EQ(AmpPhaseSpectrum(x, 2, 1, 1.0, a, p, &df), TARQ_ANALYSIS_SUCCESS);
    EXPECT_DOUBLE_EQ(a[0], 1.5); // DC of {2, 1}
    EXPECT_EQ(a[1], -1.0);
    EXPECT_EQ(AmpPhaseSpectrum(x, 0, 1, 1.0, a, p, &df), TARQ_ANALYSIS_ERR_SIZE);
    EXPECT_EQ(AmpPhaseSpectrum(x, -5, 1, 1.0, a, p, &df), TARQ_ANALYSIS_ERR_SIZE);
    EXPECT_EQ(AutoPowerSpectrum(x, int64_t{1} << 33, 1.0, a, &df),
              TARQ_ANALYSIS_ERR_SIZE); // beyond FFTW's int
    // A zero or NaN dt would make df infinite or NaN, so both are argument errors.
    EXPECT_EQ(AmpPhaseSpectrum(x, 3, 1, 0.0, a, p, &df), TARQ_ANALYSIS_ERR_ARGUMENT);
    EXPECT_EQ(AmpPhaseSpectrum(x, 3, 1, NAN, a, p, &df), TARQ_ANALYSIS_ERR_ARGUMENT);
    EXPECT_EQ(AmpPhaseSpectrum(x, 3, 1, 1.0, nullptr, p, &df), TARQ_ANALYSIS_ERR_NULL_POINTER);
    // The phase array may be null (next test) but the df output may not.
    EXPECT_EQ(AmpPhaseSpectrum(x, 3, 1, 1.0, a, p, nullptr), TARQ_ANALYSIS_ERR_NULL_POINTER);
    EXPECT_EQ(AmpPhaseSpectrum(nullptr, 3, 1, 1.0, a, p, &df), TARQ_ANALYSIS_ERR_NULL_POINTER);
    EXPECT_EQ(AutoPowerSpectrum(nullptr, 3, 1.0, a, &df), TARQ_ANALYSIS_ERR_NULL_POINTER);
    EXPECT_EQ(AutoPowerSpectrum(x, 3, 1.0, a, nullptr), TARQ_ANALYSIS_ERR_NULL_POINTER);
}

TEST(AnalysisSpectrum, WithoutAPhaseArrayTheAmplitudesAloneAreWritten) {
    // The amplitudes with the phase come from the phase's vector kernels, which may round the
    // magnitude's last bit otherwise (a fused multiply-add): equal within a few ulp.
    const auto same = [](const std::vector<double> &a, const double *b) {
        // Written as !(≤) so a NaN also counts as a difference.
        size_t differ = 0;
        for (size_t k = 0; k < a.size(); ++k)
            differ += !(std::fabs(a[k] - b[k]) <= 1e-15 * std::fabs(a[k]));
        return differ;
    };
    // Short, odd, and long enough for the magnitudes to be split between two threads.
    for (size_t n : {size_t{2}, size_t{3001}, (size_t{1} << 20) + 6}) {
        SCOPED_TRACE(n);
        std::vector<double> x = Tone(n, 37.3, 1.0);
        for (size_t i = 0; i < n; ++i)
            x[i] += 0.01 * std::cos(0.77 * (double)i) - 0.2;
        std::vector<double> refA(n / 2), refP(n / 2), amp(n / 2, -1.0);
        double refDf = 0, df = 0;
        ASSERT_EQ(AmpPhaseSpectrum(x.data(), n, 1, 1e-3, refA.data(), refP.data(), &refDf),
                  TARQ_ANALYSIS_SUCCESS);
        ASSERT_EQ(AmpPhaseSpectrum(x.data(), n, 1, 1e-3, amp.data(), nullptr, &df), TARQ_ANALYSIS_SUCCESS);
        EXPECT_EQ(df, refDf);
        EXPECT_EQ(same(refA, amp.data()), 0u);
        // Written over the input as well.
        std::vector<double> over = x;
        // Flag 0 only affects the phase, which is not requested here.
        ASSERT_EQ(AmpPhaseSpectrum(over.data(), n, 0, 1e-3, over.data(), nullptr, &df),
                  TARQ_ANALYSIS_SUCCESS);
        EXPECT_EQ(same(refA, over.data()), 0u);
    }
    double one[1] = {4.0}, df = 0;
    // A single sample writes no bins, so the aliased output is untouched; only df = 1/0.5 is
    // reported.
    EXPECT_EQ(AmpPhaseSpectrum(one, 1, 1, 0.5, one, nullptr, &df), TARQ_ANALYSIS_SUCCESS);
    EXPECT_EQ(df, 2.0);
}

TEST(AnalysisSpectrum, PhaseAndAmplitudeMayBeWrittenOverTheInput) {
    const size_t n = 3001;
    std::vector<double> x = Tone(n, 37.3, 1.0);
    for (size_t i = 0; i < n; ++i)
        x[i] += 0.01 * std::cos(0.77 * (double)i);
    std::vector<double> refA(n / 2), refP(n / 2);
    double df;
    ASSERT_EQ(AmpPhaseSpectrum(x.data(), n, 1, 1.0, refA.data(), refP.data(), &df), TARQ_ANALYSIS_SUCCESS);
    std::vector<double> over = x, amp(n / 2);
    ASSERT_EQ(AmpPhaseSpectrum(over.data(), n, 1, 1.0, amp.data(), over.data(), &df), TARQ_ANALYSIS_SUCCESS);
    // std::equal demands exact equality: writing over the input must not change a single bit of
    // either output.
    EXPECT_TRUE(std::equal(refA.begin(), refA.end(), amp.begin()));
    EXPECT_TRUE(std::equal(refP.begin(), refP.end(), over.begin()));
    std::vector<double> over2 = x, ph(n / 2);
    ASSERT_EQ(AmpPhaseSpectrum(over2.data(), n, 1, 1.0, over2.data(), ph.data(), &df), TARQ_ANALYSIS_SUCCESS);
    EXPECT_TRUE(std::equal(refA.begin(), refA.end(), over2.begin()));
    // Both outputs inside the input: the amplitude in its first half, the phase in its second.
    std::vector<double> halves = x;
    // For n = 3001, n/2 = 1500, so the amplitude fills elements 0..1499 and the phase 1500..2999,
    // both within the 3001-element input.
    ASSERT_EQ(AmpPhaseSpectrum(halves.data(), n, 1, 1.0, halves.data(), halves.data() + n / 2, &df),
              TARQ_ANALYSIS_SUCCESS);
    EXPECT_TRUE(std::equal(refA.begin(), refA.end(), halves.begin()));
    EXPECT_TRUE(std::equal(refP.begin(), refP.end(), halves.begin() + n / 2));
    std::vector<double> pw = x;
    std::vector<double> refPw(n / 2);
    ASSERT_EQ(AutoPowerSpectrum(x.data(), n, 1.0, refPw.data(), &df), TARQ_ANALYSIS_SUCCESS);
    // The power spectrum may also be written over its own input.
    ASSERT_EQ(AutoPowerSpectrum(pw.data(), n, 1.0, pw.data(), &df), TARQ_ANALYSIS_SUCCESS);
    EXPECT_TRUE(std::equal(refPw.begin(), refPw.end(), pw.begin()));
}

TEST(AnalysisSpectrum, UnwrappedPhaseOfADelayIsAStraightLine) {
    // An impulse delayed by d samples has phase -2 pi k d / n: wrapped it jumps, unwrapped it
    // must be the straight line itself. 2^23 samples are split between two threads, whose
    // unwrapping must join up.
    for (size_t n : {size_t{1000}, size_t{1} << 23}) {
        SCOPED_TRACE(n);
        const size_t d = 7;
        std::vector<double> x(n, 0.0), a(n / 2), p(n / 2), w(n / 2);
        x[d] = 1.0;
        double df;
        ASSERT_EQ(AmpPhaseSpectrum(x.data(), n, 1, 1.0, a.data(), p.data(), &df), TARQ_ANALYSIS_SUCCESS);
        ASSERT_EQ(AmpPhaseSpectrum(x.data(), n, 0, 1.0, a.data(), w.data(), &df), TARQ_ANALYSIS_SUCCESS);
        // An impulse has |Xk| = 1 in every bin, so DC reads 1/n and every other bin √2/n.
        EXPECT_DOUBLE_EQ(a[0], 1.0 / n);
        int jumps = 0, bad = 0;
        for (size_t k = 1; k < n / 2; ++k) {
            // Unwrapped, the phase must stay on −2πkd/n, e.g. −4.4 rad at k = 100 for n = 1000,
            // well beyond −π.
            bad += std::fabs(p[k] + 2.0 * M_PI * (double)(k * d) / n) > 1e-9;
            bad += std::fabs(a[k] - std::sqrt(2.0) / n) > 1e-15;
            bad += w[k] > M_PI || w[k] < -M_PI;
            // A step of more than π between neighbours shows that the wrapped output really did
            // wrap; for n = 1000 the line falls by about 22 rad over 500 bins.
            jumps += std::fabs(w[k] - w[k - 1]) > M_PI;
        }
        EXPECT_EQ(bad, 0);
        EXPECT_GT(jumps, 0);
    }
}

TEST(AnalysisSpectrum, UnitConversionTable) {
    // ENBW 1.5 and coherent gain 0.5, so the noise bandwidth is nbw = 1.5 · 10 Hz = 15 Hz for the
    // density units.
    const WindowConstants wc{1.5, 0.5};
    const double df = 10.0, a = 0.5, p = a * a, nbw = 1.5 * 10.0;
    struct Case {
        int32_t type, scaling, unit;
        double in, expect;
        const char *text;
    };
    const Case cases[] = {
        {1, 0, 0, a, a, "Vrms"},
        {1, 0, 1, a, a * std::sqrt(2.0), "Vpk"},
        {1, 0, 2, a, p, "Vrms^2"},
        {1, 0, 3, a, 2 * p, "Vpk^2"},
        {1, 0, 4, a, std::sqrt(p / nbw), "Vrms/rtHz"},
        {1, 0, 5, a, std::sqrt(2 * p / nbw), "Vpk/rtHz"},
        {1, 0, 6, a, p / nbw, "Vrms^2/Hz"},
        {1, 0, 7, a, 2 * p / nbw, "Vpk^2/Hz"},
        {0, 0, 0, p, a, "Vrms"},
        {0, 0, 2, p, p, "Vrms^2"},
        {1, 1, 0, a, 20 * std::log10(a), "dBVrms"},
        {1, 1, 1, a, 20 * std::log10(a * std::sqrt(2.0)), "dBVpk"},
        {0, 1, 2, p, 10 * std::log10(p), "dBVrms^2"},
        {0, 1, 6, p, 10 * std::log10(p / nbw), "dBVrms^2/Hz"},
        {1, 2, 0, kDbmRef, 0.0, "dBm"},
        {1, 2, 1, kDbmRef, 0.0, "dBm"},
        {0, 2, 2, 0.05, 0.0, "dBm"},
        {1, 2, 6, a, 10 * std::log10(p / 0.05 / nbw), "dBm/Hz"},
        {2, 0, 0, 0.1, 0.1, ""},
        {2, 1, 5, 0.1, -20.0, "dB"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.scaling) + "/" + std::to_string(c.unit));
        // Two equal inputs: out[1] is checked against the expected value and, after the in-place
        // call, v[0] against out[0].
        double v[2] = {c.in, c.in}, out[2];
        char text[TARQ_UNIT_TEXT_SIZE];
        ASSERT_EQ(SpectrumUnitConversion(v, 2, c.type, c.scaling, c.unit, df, wc, out, text),
                  TARQ_ANALYSIS_SUCCESS);
        EXPECT_NEAR(out[1], c.expect, 1e-12);
        EXPECT_STREQ(text, c.text);
        ASSERT_EQ(SpectrumUnitConversion(v, 2, c.type, c.scaling, c.unit, df, wc, v, nullptr),
                  TARQ_ANALYSIS_SUCCESS);
        EXPECT_EQ(v[0], out[0]); // in place gives the same
    }
    double z = 0.0, out;
    ASSERT_EQ(SpectrumUnitConversion(&z, 1, 1, 1, 0, df, wc, &out, nullptr), TARQ_ANALYSIS_SUCCESS);
    // The logarithm of zero gives −∞ rather than an error.
    EXPECT_TRUE(std::isinf(out) && out < 0);
    EXPECT_EQ(SpectrumUnitConversion(&z, 1, 3, 0, 0, df, wc, &out, nullptr), TARQ_ANALYSIS_ERR_SPECTRUM_TYPE);
    EXPECT_EQ(SpectrumUnitConversion(&z, 1, 1, 3, 0, df, wc, &out, nullptr), TARQ_ANALYSIS_ERR_SCALING);
    // Type 2 accepts no dBm scaling.
    EXPECT_EQ(SpectrumUnitConversion(&z, 1, 2, 2, 0, df, wc, &out, nullptr), TARQ_ANALYSIS_ERR_SCALING);
    EXPECT_EQ(SpectrumUnitConversion(&z, 1, 1, 0, 8, df, wc, &out, nullptr), TARQ_ANALYSIS_ERR_DISPLAY_UNIT);
    // A density unit with df = 0 would divide by a zero noise bandwidth, so it is rejected.
    EXPECT_EQ(SpectrumUnitConversion(&z, 1, 1, 0, 4, 0.0, wc, &out, nullptr), TARQ_ANALYSIS_ERR_ARGUMENT);
    EXPECT_EQ(SpectrumUnitConversion(&z, 0, 1, 0, 0, df, wc, &out, nullptr), TARQ_ANALYSIS_ERR_SIZE);
    EXPECT_EQ(SpectrumUnitConversion(&z, 1, 1, 0, 0, df, wc, nullptr, nullptr),
              TARQ_ANALYSIS_ERR_NULL_POINTER);
}
