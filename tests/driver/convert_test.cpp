// SPDX-License-Identifier: GPL-3.0-or-later
#include "sample_convert.h"
#include "volts_reference.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

using nextarq::ChannelScale;

namespace {
uint32_t word(int16_t a, int16_t b) {
    return static_cast<uint32_t>(static_cast<uint16_t>(a)) << 16 | static_cast<uint16_t>(b);
}
} // namespace

TEST(SampleConvert, EveryVariantAndFormatGivesTheReferenceVoltsExactly) {
    // The extreme codes on both channels, then pseudo-random words: a fused multiply-add differs from
    // the reference in the last bit for a good part of them. 4115 words: vector steps and a tail.
    const int16_t extremes[] = {0, 1, -1, 8191, -8192, 32767, -32768, 100, -100, 5,
                                6, 7, -7, 1234, -4321, 0,     42,     -42, 16383};
    std::vector<uint32_t> w;
    for (int16_t c : extremes)
        w.push_back(word(c, static_cast<int16_t>(-c - 1)));
    for (uint32_t i = 0; i < 4096; ++i)
        w.push_back(i * 2654435761u);
    const size_t n = w.size();
    const ChannelScale s1{1.01, 0.003}, s2{0.99, -0.002};

    std::vector<int16_t> codes1(n), codes2(n);
    std::vector<double> volts1(n), volts2(n), pairs(2 * n);
    for (size_t i = 0; i < n; ++i) {
        codes1[i] = static_cast<int16_t>(w[i] >> 16);
        codes2[i] = static_cast<int16_t>(w[i] & 0xFFFF);
        volts1[i] = pairs[2 * i] = tarq::test::referenceVolts(codes1[i], s1.gain, s1.offset);
        volts2[i] = pairs[2 * i + 1] = tarq::test::referenceVolts(codes2[i], s2.gain, s2.offset);
        ASSERT_EQ(std::bit_cast<uint64_t>(s1.volts(codes1[i])), std::bit_cast<uint64_t>(volts1[i])) << i;
        ASSERT_EQ(std::bit_cast<uint64_t>(s2.volts(codes2[i])), std::bit_cast<uint64_t>(volts2[i])) << i;
        // The reference itself is the scale of the coefficients (to rounding, written another way).
        ASSERT_DOUBLE_EQ(volts1[i], 0.003 + codes1[i] * 1.01 * 2.06 / 16383) << i;
        ASSERT_DOUBLE_EQ(volts2[i], -0.002 + codes2[i] * 0.99 * 2.06 / 16383) << i;
    }
    const auto expected1 = tarq::test::bitsOf(volts1), expected2 = tarq::test::bitsOf(volts2),
               expectedPairs = tarq::test::bitsOf(pairs);

    // The functions of the transfers (the variant chosen for this machine), then each variant it runs;
    // and the same words from an odd start, so that the vector steps and the tail cut them elsewhere.
    std::vector<nextarq::ConvertVariant> variants = {
        {"chosen", true, nextarq::wordsToVolts, nextarq::wordsToCodes, nextarq::wordsToVoltPairs}};
    std::string ran;
    for (const auto &v : nextarq::convertVariants()) {
        if (!v.runs) continue;
        variants.push_back(v);
        ran += std::string(ran.empty() ? "" : ", ") + v.name;
    }
    std::printf("conversion variants this machine runs: %s\n", ran.c_str());
    for (const auto &v : variants) {
        for (size_t skip : {0, 3}) {
            SCOPED_TRACE(std::string(v.name) + ", from word " + std::to_string(skip));
            const size_t m = n - skip;
            const auto tail = [skip](const auto &all) {
                return std::vector(all.begin() + long(skip), all.end());
            };
            std::vector<double> v1(m, NAN), v2(m, NAN), p(2 * m, NAN);
            v.wordsToVolts(w.data() + skip, m, v1.data(), v2.data(), s1, s2);
            EXPECT_EQ(tarq::test::bitsOf(v1), tail(expected1));
            EXPECT_EQ(tarq::test::bitsOf(v2), tail(expected2));
            v.wordsToVoltPairs(w.data() + skip, m, p.data(), s1, s2);
            EXPECT_EQ(tarq::test::bitsOf(p),
                      std::vector(expectedPairs.begin() + long(2 * skip), expectedPairs.end()));
            std::vector<int16_t> c1(m, 99), c2(m, 99);
            v.wordsToCodes(w.data() + skip, m, c1.data(), c2.data());
            EXPECT_EQ(c1, tail(codes1));
            EXPECT_EQ(c2, tail(codes2));

            // A null destination skips that channel and leaves the other whole.
            std::vector<double> only2(m, 0.0);
            v.wordsToVolts(w.data() + skip, m, nullptr, only2.data(), s1, s2);
            EXPECT_EQ(tarq::test::bitsOf(only2), tail(expected2));
            std::vector<int16_t> only1(m, 0);
            v.wordsToCodes(w.data() + skip, m, only1.data(), nullptr);
            EXPECT_EQ(only1, tail(codes1));
        }
    }
}

TEST(SampleConvert, VoltsToCodesTruncateAndSaturate) {
    const ChannelScale ideal{1.0, 0.0}, shifted{1.0, 0.5};
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double volts;
        ChannelScale s;
        int16_t code;
    } cases[] = {
        {2.06, ideal, 16383},           {0.5, shifted, 0},
        {-2.06, ideal, -16383},         {1e9, ideal, 32767},
        {-1e9, ideal, -32768},          {inf, ideal, 32767},
        {-inf, ideal, -32768},          {NAN, ideal, 0},
        {2.06 / 16383 * 2.9, ideal, 2}, {-2.06 / 16383 * 2.9, ideal, -2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(nextarq::voltsToCode(c.volts, c.s), c.code) << c.volts;
    EXPECT_EQ(nextarq::voltsToCode(1.0, {0.0, 0.0}), 32767) << "a zero gain saturates";
    EXPECT_EQ(nextarq::voltsToCode(0.0, {0.0, 0.0}), 0);

    // The volts of every code, as the read path computes them, convert back to that code, whatever
    // the scale (truncation alone gave the code below for some of them).
    for (const ChannelScale scale : {ideal, ChannelScale{0.987654, -0.0123}, ChannelScale{1.25, 0.1}}) {
        int wrong = 0;
        for (int code = -32768; code <= 32767; ++code)
            wrong += nextarq::voltsToCode(scale.volts(static_cast<int16_t>(code)), scale) != code;
        EXPECT_EQ(wrong, 0) << scale.gain << " " << scale.offset;
    }

    const int16_t a[] = {100, -5}, b[] = {-1, 7};
    uint32_t words[2];
    nextarq::codesToWords(a, b, 2, words);
    EXPECT_EQ(words[0], 0x0064FFFFu);
    nextarq::codesToWords(nullptr, b, 2, words);
    EXPECT_EQ(words[1], 0x00000007u);
    const double va[] = {100 * 2.06 / 16383 + 1e-9}, vb[] = {-1 * 2.06 / 16383 - 1e-9};
    nextarq::voltsToWords(va, vb, 1, words, ideal, ideal);
    EXPECT_EQ(words[0], 0x0064FFFFu);
    const double pairs[] = {va[0], vb[0]};
    nextarq::voltPairsToWords(pairs, 1, words, ideal, ideal);
    EXPECT_EQ(words[0], 0x0064FFFFu);
}
