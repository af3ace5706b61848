// SPDX-License-Identifier: GPL-3.0-or-later
// Conversions between the module's 32-bit sample words (channel 1 in the high half, channel 2 in the
// low half, signed codes) and the caller's volts or codes. These are the transfers' inner loops, so
// they are vectorised and use the widest vector unit of the machine, chosen at the first call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace nextarq {

// A channel's coefficients for the band in use: volts = offset + code * step, step = gain * 2.06 / 16383.
struct ChannelScale {
    double gain = 1.0;
    double offset = 0.0;
    double step() const { return gain * 2.06 / 16383.0; }
    // The step rounded, the product rounded, the sum rounded: every conversion from words below, in
    // every format and variant, gives exactly this value for a code, to the last bit.
    double volts(int16_t code) const;
};

// Either destination may be null (that channel is skipped).
void wordsToVolts(const uint32_t *words, size_t n, double *ch1, double *ch2, ChannelScale s1,
                  ChannelScale s2);
void wordsToCodes(const uint32_t *words, size_t n, int16_t *ch1, int16_t *ch2);
// Channel 1 and channel 2 volts interleaved as pairs.
void wordsToVoltPairs(const uint32_t *words, size_t n, double *pairs, ChannelScale s1, ChannelScale s2);

// The write direction: code = (volts - offset) * 16383 / (2.06 * gain) truncated towards zero and
// saturated to the 16-bit code range (NaN gives 0); a value within 1e-6 of a whole code is that code,
// so the volts of every code convert back to it. A null source gives code 0 for that channel.
int16_t voltsToCode(double volts, ChannelScale s);
void voltsToWords(const double *ch1, const double *ch2, size_t n, uint32_t *words, ChannelScale s1,
                  ChannelScale s2);
void voltPairsToWords(const double *pairs, size_t n, uint32_t *words, ChannelScale s1, ChannelScale s2);
void codesToWords(const int16_t *ch1, const int16_t *ch2, size_t n, uint32_t *words);

// The instruction-set variants of the conversions from words, widest first. The functions above use the
// first one the machine runs, chosen once; tests and benchmarks may call any variant whose `runs` is set.
// Each takes what the function of its name above takes, null pointers included.
struct ConvertVariant {
    const char *name; // "avx512f", "avx2", "baseline" (plain x86-64)
    bool runs;        // this machine (and its operating system) has the instructions
    void (*wordsToVolts)(const uint32_t *words, size_t n, double *ch1, double *ch2, ChannelScale s1,
                         ChannelScale s2);
    void (*wordsToCodes)(const uint32_t *words, size_t n, int16_t *ch1, int16_t *ch2);
    void (*wordsToVoltPairs)(const uint32_t *words, size_t n, double *pairs, ChannelScale s1,
                             ChannelScale s2);
};
std::span<const ConvertVariant> convertVariants();

} // namespace nextarq
