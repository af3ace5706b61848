// SPDX-License-Identifier: GPL-3.0-or-later
#include "sample_convert.h"

#include <array>
#include <cmath>
#include <cstring>

namespace nextarq {
namespace {

// GCC vector types: plain x86-64 splits them into SSE2 halves; the variants below run them natively
// on AVX2 and AVX-512 machines.
typedef int32_t i32x8 __attribute__((vector_size(32)));
typedef double f64x8 __attribute__((vector_size(64)));
typedef int16_t i16x8 __attribute__((vector_size(16)));

template <typename V, typename T> inline V loadv(const T *p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <typename V, typename T> inline void storev(T *p, const V &v) {
    std::memcpy(p, &v, sizeof v);
}

// The one expression behind every conversion to volts, scalar or vector: the product rounded, then the
// sum. This unit is compiled with -ffp-contract=off, so no variant fuses the two into one FMA with a
// single rounding: the AVX-512 variant used to fuse some of them and not others, and the volts and the
// volt pairs of the same words differed in the last bit, from each other and from the other variants.
template <typename T> inline T voltsOf(T code, double step, double offset) {
    return offset + step * code;
}

// The loops, inlined into one function per instruction set, so that the same source compiles to the
// vector width of each.
#define TARQ_INLINE inline __attribute__((always_inline))

TARQ_INLINE void toVolts(const uint32_t *words, size_t n, double *ch1, double *ch2, ChannelScale s1,
                         ChannelScale s2) {
    if (!words || (!ch1 && !ch2)) return;
    const double k1 = s1.step(), o1 = s1.offset, k2 = s2.step(), o2 = s2.offset;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        i32x8 w = loadv<i32x8>(words + i);
        i32x8 hi = w >> 16;         // arithmetic shift: the sign of channel 1
        i32x8 lo = (w << 16) >> 16; // sign-extended channel 2
        if (ch1) storev(ch1 + i, voltsOf(__builtin_convertvector(hi, f64x8), k1, o1));
        if (ch2) storev(ch2 + i, voltsOf(__builtin_convertvector(lo, f64x8), k2, o2));
    }
    for (; i < n; ++i) {
        if (ch1) ch1[i] = voltsOf<double>(static_cast<int16_t>(words[i] >> 16), k1, o1);
        if (ch2) ch2[i] = voltsOf<double>(static_cast<int16_t>(words[i] & 0xFFFF), k2, o2);
    }
}

TARQ_INLINE void toCodes(const uint32_t *words, size_t n, int16_t *ch1, int16_t *ch2) {
    if (!words || (!ch1 && !ch2)) return;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        i32x8 w = loadv<i32x8>(words + i);
        if (ch1) storev(ch1 + i, __builtin_convertvector(w >> 16, i16x8));
        if (ch2) storev(ch2 + i, __builtin_convertvector(w, i16x8)); // keeps the low halves
    }
    for (; i < n; ++i) {
        if (ch1) ch1[i] = static_cast<int16_t>(words[i] >> 16);
        if (ch2) ch2[i] = static_cast<int16_t>(words[i] & 0xFFFF);
    }
}

TARQ_INLINE void toPairs(const uint32_t *words, size_t n, double *pairs, ChannelScale s1, ChannelScale s2) {
    if (!words || !pairs) return;
    const double k1 = s1.step(), o1 = s1.offset, k2 = s2.step(), o2 = s2.offset;
    for (size_t i = 0; i < n; ++i) {
        pairs[2 * i] = voltsOf<double>(static_cast<int16_t>(words[i] >> 16), k1, o1);
        pairs[2 * i + 1] = voltsOf<double>(static_cast<int16_t>(words[i] & 0xFFFF), k2, o2);
    }
}

__attribute__((target("avx512f"))) void toVoltsAvx512(const uint32_t *w, size_t n, double *a, double *b,
                                                      ChannelScale s1, ChannelScale s2) {
    toVolts(w, n, a, b, s1, s2);
}
__attribute__((target("avx512f"))) void toCodesAvx512(const uint32_t *w, size_t n, int16_t *a, int16_t *b) {
    toCodes(w, n, a, b);
}
__attribute__((target("avx512f"))) void toPairsAvx512(const uint32_t *w, size_t n, double *p, ChannelScale s1,
                                                      ChannelScale s2) {
    toPairs(w, n, p, s1, s2);
}
__attribute__((target("avx2"))) void toVoltsAvx2(const uint32_t *w, size_t n, double *a, double *b,
                                                 ChannelScale s1, ChannelScale s2) {
    toVolts(w, n, a, b, s1, s2);
}
__attribute__((target("avx2"))) void toCodesAvx2(const uint32_t *w, size_t n, int16_t *a, int16_t *b) {
    toCodes(w, n, a, b);
}
__attribute__((target("avx2"))) void toPairsAvx2(const uint32_t *w, size_t n, double *p, ChannelScale s1,
                                                 ChannelScale s2) {
    toPairs(w, n, p, s1, s2);
}
void toVoltsBaseline(const uint32_t *w, size_t n, double *a, double *b, ChannelScale s1, ChannelScale s2) {
    toVolts(w, n, a, b, s1, s2);
}
void toCodesBaseline(const uint32_t *w, size_t n, int16_t *a, int16_t *b) {
    toCodes(w, n, a, b);
}
void toPairsBaseline(const uint32_t *w, size_t n, double *p, ChannelScale s1, ChannelScale s2) {
    toPairs(w, n, p, s1, s2);
}

const ConvertVariant &chosen() {
    static const ConvertVariant &v = []() -> const ConvertVariant & {
        for (const ConvertVariant &c : convertVariants())
            if (c.runs) return c;
        return convertVariants().back();
    }();
    return v;
}

} // namespace

double ChannelScale::volts(int16_t code) const {
    return voltsOf<double>(code, step(), offset);
}

std::span<const ConvertVariant> convertVariants() {
    static const std::array<ConvertVariant, 3> variants = [] {
        __builtin_cpu_init();
        return std::to_array<ConvertVariant>({
            {"avx512f", __builtin_cpu_supports("avx512f") != 0, toVoltsAvx512, toCodesAvx512, toPairsAvx512},
            {"avx2", __builtin_cpu_supports("avx2") != 0, toVoltsAvx2, toCodesAvx2, toPairsAvx2},
            {"baseline", true, toVoltsBaseline, toCodesBaseline, toPairsBaseline},
        });
    }();
    return variants;
}

void wordsToVolts(const uint32_t *words, size_t n, double *ch1, double *ch2, ChannelScale s1,
                  ChannelScale s2) {
    chosen().wordsToVolts(words, n, ch1, ch2, s1, s2);
}

void wordsToCodes(const uint32_t *words, size_t n, int16_t *ch1, int16_t *ch2) {
    chosen().wordsToCodes(words, n, ch1, ch2);
}

void wordsToVoltPairs(const uint32_t *words, size_t n, double *pairs, ChannelScale s1, ChannelScale s2) {
    chosen().wordsToVoltPairs(words, n, pairs, s1, s2);
}

int16_t voltsToCode(double volts, ChannelScale s) {
    double exact = (volts - s.offset) * 16383.0 / (2.06 * s.gain);
    // The volts of a code, converted back, land a few rounding errors beside the code and, below it,
    // would truncate to the code under it: a value that close to a whole code is that code, so that
    // volts read from the module load back as the same codes.
    const double nearest = std::nearbyint(exact);
    if (std::fabs(exact - nearest) < 1e-6) exact = nearest;
    const double code = std::trunc(exact);
    if (std::isnan(code)) return 0;
    if (code >= 32767.0) return 32767;
    if (code <= -32768.0) return -32768;
    return static_cast<int16_t>(code);
}

void voltsToWords(const double *ch1, const double *ch2, size_t n, uint32_t *words, ChannelScale s1,
                  ChannelScale s2) {
    for (size_t i = 0; i < n; ++i) {
        const uint32_t hi = static_cast<uint16_t>(ch1 ? voltsToCode(ch1[i], s1) : 0);
        const uint32_t lo = static_cast<uint16_t>(ch2 ? voltsToCode(ch2[i], s2) : 0);
        words[i] = hi << 16 | lo;
    }
}

void voltPairsToWords(const double *pairs, size_t n, uint32_t *words, ChannelScale s1, ChannelScale s2) {
    for (size_t i = 0; i < n; ++i) {
        const uint32_t hi = static_cast<uint16_t>(voltsToCode(pairs[2 * i], s1));
        const uint32_t lo = static_cast<uint16_t>(voltsToCode(pairs[2 * i + 1], s2));
        words[i] = hi << 16 | lo;
    }
}

void codesToWords(const int16_t *ch1, const int16_t *ch2, size_t n, uint32_t *words) {
    for (size_t i = 0; i < n; ++i) {
        const uint32_t hi = static_cast<uint16_t>(ch1 ? ch1[i] : 0);
        const uint32_t lo = static_cast<uint16_t>(ch2 ? ch2[i] : 0);
        words[i] = hi << 16 | lo;
    }
}

} // namespace nextarq
