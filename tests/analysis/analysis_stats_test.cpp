// SPDX-License-Identifier: GPL-3.0-or-later
// Statistics, array operations, signal generation and rounding.
#include "analysis_test_util.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

using namespace tarq_test;

// Ten million copies of 0.1 go through Sum1D, Mean and RMS, and then random lengths around 16 and
// 4096 are checked against long double references.
TEST(AnalysisStats, SumsAreCompensatedAndOneBlockSizeFitsAll) {
    // 10 million copies of 0.1: a running double loses ~1e-4; the reference is long double.
    const size_t n = 10'000'000;
    std::vector<double> x(n, 0.1);
    // Both accumulators add the same values in the same order, so the gap between them is only the
    // rounding of a double running sum.
    long double ref = 0;
    double naive = 0;
    for (double v : x) {
        ref += v;
        naive += v;
    }
    double sum, mean, rms;
    ASSERT_EQ(Sum1D(x.data(), n, &sum), TARQ_ANALYSIS_SUCCESS);
    ASSERT_EQ(Mean(x.data(), n, &mean), TARQ_ANALYSIS_SUCCESS);
    ASSERT_EQ(RMS(x.data(), n, &rms), TARQ_ANALYSIS_SUCCESS);
    EXPECT_LT(std::fabs(sum - (double)ref), 1e-7);
    // Requires Sum1D's error to be at least 100 times smaller than the plain loop's; with the
    // plain loop about 1e-4 off, Sum1D must be within about 1e-6.
    EXPECT_LT(std::fabs(sum - (double)ref) * 100,
              std::fabs(naive - (double)ref)); // far better than a plain loop
    EXPECT_NEAR(mean, 0.1, 1e-15);
    EXPECT_NEAR(rms, 0.1, 1e-15);
    // Lengths around the vector and block widths, against long double.
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> u(-3, 5);
    // Each width is bracketed by one on each side, and 12289 is 3 * 4096 + 1.
    for (size_t len : {1u, 2u, 3u, 15u, 16u, 17u, 4095u, 4096u, 4097u, 12289u}) {
        std::vector<double> y(len);
        long double s = 0, s2 = 0;
        for (double &v : y) {
            v = u(rng);
            s += v;
            s2 += (long double)v * v;
        }
        // The reference mean and the two-pass variance are computed in long double; dividing by
        // len, not len - 1, means StdDev is checked as a population deviation.
        const long double m = s / len;
        long double var = 0;
        for (double v : y)
            var += (v - m) * (v - m);
        double got, gm, sd, r;
        ASSERT_EQ(Sum1D(y.data(), len, &got), TARQ_ANALYSIS_SUCCESS);
        ASSERT_EQ(StdDev(y.data(), len, &gm, &sd), TARQ_ANALYSIS_SUCCESS);
        ASSERT_EQ(RMS(y.data(), len, &r), TARQ_ANALYSIS_SUCCESS);
        // The tolerance grows with the length: 1e-12 for one value, about 1.2e-8 for 12289.
        EXPECT_NEAR(got, (double)s, 1e-12 * len) << len;
        EXPECT_NEAR(gm, (double)m, 1e-14) << len;
        EXPECT_NEAR(sd, (double)std::sqrt(var / len), 1e-13) << len;
        // RMS is checked against the square root of the mean of squares; s2 squares each value in
        // long double.
        EXPECT_NEAR(r, (double)std::sqrt(s2 / len), 1e-13) << len;
    }
}

// Data beyond the double range, against numpy (np.sum, np.mean, np.sqrt(np.mean(x*x)) of the same
// arrays give these): infinities and overflowing sums are +-inf, not NaN; inf - inf is NaN.
TEST(AnalysisStats, InfinitiesAndOverflowGiveInfinities) {
    // 1.5e308 + 1.5e308 = 3e308 is past the largest double (about 1.8e308), so a double sum
    // overflows to +inf.
    const double inf = std::numeric_limits<double>::infinity(), big = 1.5e308;
    struct Case {
        const char *what;
        std::vector<double> x;
        double sum, rms;
    } cases[] = {
        {"one +inf", {1.0, inf, 2.0}, inf, inf},
        {"one -inf", {1.0, -inf, 2.0}, -inf, inf},
        {"+inf and -inf", {inf, 1.0, -inf}, std::numeric_limits<double>::quiet_NaN(), inf},
        {"a sum past the largest double", {big, big}, inf, inf},
        {"a negative sum past it", {-big, -big, 1.0}, -inf, inf},
        // Spread over blocks and vector lanes: the overflow happens between block totals.
        {"overflow across blocks", std::vector<double>(5000, 1e305), inf, inf},
    };
    for (const Case &c : cases) {
        double sum = 0, mean = 0, rms = 0;
        const int64_t n = static_cast<int64_t>(c.x.size());
        ASSERT_EQ(Sum1D(c.x.data(), n, &sum), TARQ_ANALYSIS_SUCCESS);
        ASSERT_EQ(Mean(c.x.data(), n, &mean), TARQ_ANALYSIS_SUCCESS);
        ASSERT_EQ(RMS(c.x.data(), n, &rms), TARQ_ANALYSIS_SUCCESS);
        // NaN never compares equal, so NaN cases are checked with isnan rather than EXPECT_EQ.
        if (std::isnan(c.sum)) {
            EXPECT_TRUE(std::isnan(sum)) << c.what;
            EXPECT_TRUE(std::isnan(mean)) << c.what;
        } else {
            EXPECT_EQ(sum, c.sum) << c.what;
            // Mean must equal the infinite sum exactly, since inf divided by n stays inf.
            EXPECT_EQ(mean, c.sum) << c.what;
        }
        // RMS is +inf in every case, even "+inf and -inf", because every square is non-negative
        // and inf squared is +inf, so no inf - inf arises.
        EXPECT_EQ(rms, c.rms) << c.what;
    }
}

// StdDev and its mean are checked on a unit sine riding on offsets from 1e6 to 1e12, and on a
// single value.
TEST(AnalysisStats, StdDevOfASmallSignalOnALargeOffset) {
    // A one-pass sum-of-squares formula loses every digit here.
    const size_t n = 1 << 20;
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = 1e9 + std::sin(2 * M_PI * 17.0 * i / n);
    double mean, sd;
    ASSERT_EQ(StdDev(x.data(), n, &mean, &sd), TARQ_ANALYSIS_SUCCESS);
    EXPECT_NEAR(sd, std::sqrt(0.5), 1e-6);
    EXPECT_NEAR(mean, 1e9, 1e-6);
    ASSERT_EQ(StdDev(x.data(), n, nullptr, &sd), TARQ_ANALYSIS_SUCCESS); // mean is optional
    // Against the two-pass deviation of the same doubles in long double (numpy's two-pass std of
    // them agrees to ~1e-15): every digit a double can hold, for offsets up to 1e12 sigma. The one-pass
    // combination of block means lost up to 6 digits from |mean| / sigma = 1e6 on.
    for (double offset : {1e6, 1e9, 1e12}) {
        for (size_t i = 0; i < n; ++i)
            x[i] = offset + std::sin(2 * M_PI * 17.0 * i / n);
        long double s = 0;
        for (double v : x)
            s += v;
        const long double m = s / n;
        long double var = 0, r = 0; // r: what the long double mean itself is off by, times n
        for (double v : x) {
            var += (v - m) * (v - m);
            r += v - m;
        }
        // Subtracting r * r / n corrects the two-pass sum for the long double mean being off by r
        // / n, so the reference is not limited by the error of m itself.
        const double ref = static_cast<double>(std::sqrt((var - r * r / n) / n));
        ASSERT_EQ(StdDev(x.data(), n, &mean, &sd), TARQ_ANALYSIS_SUCCESS);
        // A relative tolerance of 1e-13 holds for every offset, including 1e12.
        EXPECT_NEAR(sd, ref, 1e-13 * ref) << offset;
        // The mean's tolerance scales with the offset: 1e-9 at 1e6, 1e-3 at 1e12.
        EXPECT_NEAR(mean, static_cast<double>(m), 1e-15 * offset) << offset;
    }
    // One value has no spread: sd is exactly 0 and the mean is the value itself.
    double one = 4.0;
    ASSERT_EQ(StdDev(&one, 1, &mean, &sd), TARQ_ANALYSIS_SUCCESS);
    EXPECT_EQ(sd, 0.0);
    EXPECT_EQ(mean, 4.0);
}

TEST(AnalysisStats, AcDcEstimatorOnAFractionalNumberOfPeriods) {
    const size_t n = 100000;
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = 0.3 + std::sin(2 * M_PI * 10.37 * i / n + 0.4);
    double ac, dc, mean;
    ASSERT_EQ(ACDCEstimator(x.data(), n, &ac, &dc), TARQ_ANALYSIS_SUCCESS);
    ASSERT_EQ(Mean(x.data(), n, &mean), TARQ_ANALYSIS_SUCCESS);
    EXPECT_NEAR(dc, 0.3, 5e-4);                                // Hanning leakage of a sine 10 bins away
    // Requires the plain mean's error to exceed the estimator's DC error five times over, so dc is
    // not simply the average.
    EXPECT_GT(std::fabs(mean - 0.3), 5 * std::fabs(dc - 0.3)); // the window is what helps
    // The AC level of a unit-amplitude sine is its RMS, sqrt(0.5), about 0.7071.
    EXPECT_NEAR(ac, std::sqrt(0.5), 2e-3);
    double c = 2.5;
    ASSERT_EQ(ACDCEstimator(&c, 1, &ac, &dc), TARQ_ANALYSIS_SUCCESS);
    EXPECT_EQ(dc, 2.5);
    EXPECT_EQ(ac, 0.0);
    // An empty record is a size error, not a zero result.
    EXPECT_EQ(ACDCEstimator(x.data(), 0, &ac, &dc), TARQ_ANALYSIS_ERR_SIZE);
}

// Infinities gave a NaN DC (weight 0 times inf, inf - inf about the shift); the levels are now those
// the header documents. Finite records too large for their sums keep their true levels: the same
// record scaled down by 2^900 (exact) gives the reference.
TEST(AnalysisStats, AcDcEstimatorBeyondTheDoubleRange) {
    const double inf = std::numeric_limits<double>::infinity(),
                 nan = std::numeric_limits<double>::quiet_NaN();
    // The base record is 7.3 cycles of a unit sine on a 0.5 offset, and each case overwrites some
    // of its samples.
    std::vector<double> sine(4096);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = 0.5 + std::sin(2 * M_PI * 7.3 * i / sine.size());
    // Copies the base sine and overwrites the given indices, so each case differs from it only at
    // those samples.
    auto with = [&](std::vector<std::pair<size_t, double>> values) {
        std::vector<double> x = sine;
        for (auto [i, v] : values)
            x[i] = v;
        return x;
    };
    struct Case {
        const char *what;
        std::vector<double> x;
        double dc, ac; // NaN: expected NaN
    } cases[] = {
        {"+inf inside", with({{100, inf}}), inf, inf},
        {"-inf inside", with({{100, -inf}}), -inf, inf},
        {"+inf first (weight 0)", with({{0, inf}}), inf, inf},
        {"-inf last", with({{4095, -inf}}), -inf, inf},
        {"both signs", with({{5, inf}, {9, -inf}}), nan, inf},
        {"NaN and inf", with({{5, nan}, {9, inf}}), nan, nan},
        {"NaN alone", with({{0, nan}}), nan, nan},
        {"one value +inf", {inf}, inf, inf},
        {"two values, one -inf", {1.0, -inf}, -inf, inf},
    };
    for (const Case &c : cases) {
        double ac = 0, dc = 0;
        ASSERT_EQ(ACDCEstimator(c.x.data(), static_cast<int64_t>(c.x.size()), &ac, &dc),
                  TARQ_ANALYSIS_SUCCESS)
            << c.what;
        if (std::isnan(c.dc))
            EXPECT_TRUE(std::isnan(dc)) << c.what;
        else
            EXPECT_EQ(dc, c.dc) << c.what;
        if (std::isnan(c.ac))
            EXPECT_TRUE(std::isnan(ac)) << c.what;
        else
            EXPECT_EQ(ac, c.ac) << c.what;
    }
    // A 4096-sample sine, a two-value record and a single value are each scaled up by 2^900 and
    // compared with the unscaled result.
    for (const std::vector<double> &base : {sine, std::vector<double>{1.0, -1.0}, std::vector<double>{3.0}}) {
        double refAc = 0, refDc = 0, ac = 0, dc = 0;
        std::vector<double> huge(base.size());
        for (size_t i = 0; i < base.size(); ++i)
            huge[i] = std::ldexp(base[i], 900); // about 8.5e270: its squares overflow
        const int64_t n = static_cast<int64_t>(base.size());
        ASSERT_EQ(ACDCEstimator(base.data(), n, &refAc, &refDc), TARQ_ANALYSIS_SUCCESS);
        ASSERT_EQ(ACDCEstimator(huge.data(), n, &ac, &dc), TARQ_ANALYSIS_SUCCESS);
        // Both levels must stay finite even though the squares overflow; only then are they scaled
        // back.
        ASSERT_TRUE(std::isfinite(ac) && std::isfinite(dc)) << n;
        // Scaling by 2^-900 only shifts the exponent, so it adds no rounding; the tolerance is
        // 1e-12 relative, with 1 added so a DC near 0 still has a margin.
        EXPECT_NEAR(std::ldexp(dc, -900), refDc, 1e-12 * (1 + std::fabs(refDc))) << n;
        EXPECT_NEAR(std::ldexp(ac, -900), refAc, 1e-12 * (1 + refAc)) << n;
    }
}

TEST(AnalysisStats, MaxMinFirstIndexNanAndInfinities) {
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::vector<double> x;
        double mx;
        int64_t imx;
        double mn;
        int64_t imn;
    };
    // Nine thousand ones with -1 at 4500 and 8000 and 2 at the end: the minimum must report the
    // first of the two equal minima, 4500.
    std::vector<double> longTail(9000, 1.0);
    longTail[8999] = 2.0;
    longTail[4500] = -1.0;
    longTail[8000] = -1.0;
    // With only NaN there is no value to choose: both results are NaN and both indices are -1.
    std::vector<double> allNan(5000, nan);
    // The NaN samples are skipped, so the single -inf at 4700 is both the maximum and the minimum.
    std::vector<double> nanThenInf(5000, nan);
    nanThenInf[4700] = -inf;
    // In {3, 1, 3, 1} the ties go to the first occurrence (0 and 1); in {nan, 2, nan, -1} the NaNs
    // are passed over.
    const Case cases[] = {
        {{3, 1, 3, 1}, 3, 0, 1, 1}, {{nan, 2, nan, -1}, 2, 1, -1, 3},     {longTail, 2, 8999, -1, 4500},
        {allNan, nan, -1, nan, -1}, {nanThenInf, -inf, 4700, -inf, 4700}, {{inf, -inf}, inf, 0, -inf, 1},
    };
    for (const Case &c : cases) {
        double mx, mn;
        int64_t imx, imn;
        ASSERT_EQ(MaxMin1D(c.x.data(), c.x.size(), &mx, &imx, &mn, &imn), TARQ_ANALYSIS_SUCCESS);
        if (std::isnan(c.mx))
            EXPECT_TRUE(std::isnan(mx));
        else
            EXPECT_EQ(mx, c.mx);
        if (std::isnan(c.mn))
            EXPECT_TRUE(std::isnan(mn));
        else
            EXPECT_EQ(mn, c.mn);
        EXPECT_EQ(imx, c.imx);
        EXPECT_EQ(imn, c.imn);
    }
    double v = 1;
    // A zero length is a size error even with every output null.
    EXPECT_EQ(MaxMin1D(&v, 0, nullptr, nullptr, nullptr, nullptr), TARQ_ANALYSIS_ERR_SIZE);
    // Null data with a non-zero length is a null-pointer error.
    EXPECT_EQ(MaxMin1D(nullptr, 1, nullptr, nullptr, nullptr, nullptr), TARQ_ANALYSIS_ERR_NULL_POINTER);
    EXPECT_EQ(Mean(&v, 0, &v), TARQ_ANALYSIS_ERR_SIZE);
    EXPECT_EQ(RMS(&v, 1, nullptr), TARQ_ANALYSIS_ERR_NULL_POINTER);
}

TEST(AnalysisArrays, InPlaceAndOverlappingArrays) {
    for (size_t n : {1u, 2u, 5u, 6u}) {
        std::vector<double> x(n), ref(n);
        for (size_t i = 0; i < n; ++i)
            x[i] = ref[n - 1 - i] = (double)i;
        ASSERT_EQ(Reverse(x.data(), n, x.data()), TARQ_ANALYSIS_SUCCESS); // the spectrum's upper band
        EXPECT_EQ(x, ref);
    }
    std::vector<double> buf = {0, 1, 2, 3, 4, 5, 6, 7};
    // Six values from buf[0] are written reversed into buf[2..7]; the result equals reversing a
    // copy, 5 4 3 2 1 0, with buf[0..1] left as 0, 1.
    ASSERT_EQ(Reverse(buf.data(), 6, buf.data() + 2), TARQ_ANALYSIS_SUCCESS); // partial overlap
    EXPECT_EQ(buf, (std::vector<double>{0, 1, 5, 4, 3, 2, 1, 0}));

    // Shifted element-wise operations in both directions.
    std::vector<double> a = {1, -2, 3, -4, 5, 0};
    // The output starts one ahead of the input, so a plain forward loop would read values it has
    // already written; the expected result holds the absolute values of the original a[0..4].
    ASSERT_EQ(Abs1D(a.data(), 5, a.data() + 1), TARQ_ANALYSIS_SUCCESS);
    EXPECT_EQ(a, (std::vector<double>{1, 1, 2, 3, 4, 5}));
    std::vector<double> b = {0, 1, 2, 3, 4};
    // The output is one behind the input: out[i] = 2 * b[i + 1] - 1 gives 1, 3, 5, 7, and b[4]
    // stays 4.
    ASSERT_EQ(LinEv1D(b.data() + 1, 4, 2.0, -1.0, b.data()), TARQ_ANALYSIS_SUCCESS);
    EXPECT_EQ(b, (std::vector<double>{1, 3, 5, 7, 4}));
    std::vector<double> c = {1, 2, 3, 4};
    ASSERT_EQ(Mul1D(c.data(), c.data(), 4, c.data()), TARQ_ANALYSIS_SUCCESS);
    EXPECT_EQ(c, (std::vector<double>{1, 4, 9, 16}));
    std::vector<double> d = {1, 2, 3, 4, 5};
    // out[i] = d[i] * d[i + 1] goes into d + 1, where d[i + 1] is still needed as the next x: 1*2,
    // 2*3, 3*4, 4*5 give 2, 6, 12, 20.
    ASSERT_EQ(Mul1D(d.data(), d.data() + 1, 4, d.data() + 1), TARQ_ANALYSIS_SUCCESS); // out = y, x behind
    EXPECT_EQ(d, (std::vector<double>{1, 2, 6, 12, 20}));
    std::vector<double> e = {1, 2, 3, 4, 5, 6};
    // x = e[2..4] (3, 4, 5) lies ahead of the output e[1..3] and y = e[0..2] (1, 2, 3) behind it,
    // so neither loop direction alone is right; the products are 3, 8, 15.
    ASSERT_EQ(Mul1D(e.data() + 2, e.data(), 3, e.data() + 1),
              TARQ_ANALYSIS_SUCCESS); // conflicting directions
    EXPECT_EQ(e, (std::vector<double>{1, 3, 8, 15, 5, 6}));
    EXPECT_EQ(Reverse(d.data(), 0, d.data()), TARQ_ANALYSIS_ERR_SIZE);
    EXPECT_EQ(Mul1D(d.data(), nullptr, 2, d.data()), TARQ_ANALYSIS_ERR_NULL_POINTER);
}

TEST(AnalysisGeneration, SineWaveInChunksContinuesOneSine) {
    // A million and three samples are generated at once and in chunks of 65543 whose last chunk is
    // shorter, and both are compared with a long double sine.
    const size_t n = 1'000'003;
    const double f = 1.001e-3, amp = 0.999;
    std::vector<double> whole(n), chunks(n);
    double phase = 30.0;
    // Phase is read as the starting phase and updated to where the next call should start.
    ASSERT_EQ(SineWave(n, amp, f, &phase, whole.data()), TARQ_ANALYSIS_SUCCESS);
    const double endPhase = phase;
    phase = 30.0;
    for (size_t at = 0; at < n;) {
        const size_t len = std::min<size_t>(n - at, 65536 + 7);
        ASSERT_EQ(SineWave(len, amp, f, &phase, chunks.data() + at), TARQ_ANALYSIS_SUCCESS);
        at += len;
    }
    EXPECT_NEAR(phase, endPhase, 1e-7);
    double worst = 0, worstChunk = 0;
    for (size_t i = 0; i < n; i += 97) {
        const long double ref =
            amp * std::sin(2.0L * 3.14159265358979323846L * (f * (long double)i + 30.0L / 360.0L));
        worst = std::max(worst, std::fabs(whole[i] - (double)ref));
        worstChunk = std::max(worstChunk, std::fabs(chunks[i] - (double)ref));
    }
    EXPECT_LT(worst, 1e-12);
    // The chunked run may drift more than the single run, 1e-10 against 1e-12, since each chunk
    // restarts from the returned phase.
    EXPECT_LT(worstChunk, 1e-10);
    // f * n = 1001.003003 cycles, so the end phase is 30 + 360 * 1001.003003 mod 360, about 31.081
    // degrees.
    EXPECT_NEAR(endPhase, std::fmod(30.0 + 360.0 * f * n, 360.0), 1e-7);
    double p = 45.0;
    // A zero length with a null output succeeds and leaves the phase unchanged.
    ASSERT_EQ(SineWave(0, 1.0, 0.1, &p, nullptr), TARQ_ANALYSIS_SUCCESS);
    EXPECT_EQ(p, 45.0);
    EXPECT_EQ(SineWave(-1, 1.0, 0.1, &p, whole.data()), TARQ_ANALYSIS_ERR_SIZE);
    EXPECT_EQ(SineWave(4, 1.0, NAN, &p, whole.data()), TARQ_ANALYSIS_ERR_ARGUMENT);
    EXPECT_EQ(SineWave(4, 1.0, 0.1, nullptr, whole.data()), TARQ_ANALYSIS_ERR_NULL_POINTER);
}

TEST(AnalysisGeneration, RandomRangeSeedAndRounding) {
    SetRandomSeed(1234);
    std::vector<double> first;
    for (int i = 0; i < 1000; ++i) {
        // Values fall in the half-open range [0.999, 1.001).
        const double r = Random(0.999, 1.001);
        EXPECT_GE(r, 0.999);
        EXPECT_LT(r, 1.001);
        first.push_back(r);
    }
    // Re-seeding with the same value must reproduce the same 1000 values.
    SetRandomSeed(1234);
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(Random(0.999, 1.001), first[i]);
    SetRandomSeed(0);

    struct Case {
        double x;
        int64_t r;
    };
    // Exact halves go to the even neighbour (2.5 to 2, -3.5 to -4), values beyond the int64 range
    // saturate, NaN gives 0, and 104448 / 4 is exactly 26112.
    const Case cases[] = {
        {2.5, 2},  {3.5, 4},           {-2.5, -2},          {-3.5, -4}, {1.4999999, 1},       {1.5000001, 2},
        {-0.4, 0}, {1e300, INT64_MAX}, {-1e300, INT64_MIN}, {NAN, 0},   {104448.0 / 4, 26112}};
    for (const Case &c : cases)
        EXPECT_EQ(RoundRealToNearestInteger(c.x), c.r) << c.x;
}

TEST(AnalysisStatus, EveryCodeHasBothTexts) {
    const int32_t codes[] = {
        TARQ_ANALYSIS_SUCCESS,           TARQ_ANALYSIS_ERR_OUT_OF_MEMORY, TARQ_ANALYSIS_ERR_NULL_POINTER,
        TARQ_ANALYSIS_ERR_SIZE,          TARQ_ANALYSIS_ERR_WINDOW_TYPE,   TARQ_ANALYSIS_ERR_ARGUMENT,
        TARQ_ANALYSIS_ERR_SPECTRUM_TYPE, TARQ_ANALYSIS_ERR_SCALING,       TARQ_ANALYSIS_ERR_DISPLAY_UNIT,
        TARQ_ANALYSIS_ERR_TRANSFORM,     TARQ_ANALYSIS_ERR_HARMONICS,     TARQ_ANALYSIS_ERR_SPAN};
    // The text for an unused code serves as the text every known code must differ from.
    const std::string unknown = TarqAnalysisStatusText(12345, 1);
    for (int32_t code : codes) {
        // The same code must give different texts for the two selector values, 0 and 1.
        EXPECT_STRNE(TarqAnalysisStatusText(code, 0), TarqAnalysisStatusText(code, 1)) << code;
        EXPECT_NE(TarqAnalysisStatusText(code, 1), unknown) << code;
    }
}
