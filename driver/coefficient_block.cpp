// SPDX-License-Identifier: GPL-3.0-or-later
#include "coefficient_block.h"

#include "nextarq.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace nextarq {
namespace {

// "MM-DD-YYYY HH:MM:SS" of the local time, zero-padded to 20 bytes (numbers only: no locale involved).
void dateText(std::time_t when, char out[NEXTARQ_COEFFICIENT_DATE_SIZE]) {
    // The zero-initialised std::tm means that a failed localtime_r leaves every field 0 rather
    // than undefined, so the text is still well formed.
    std::tm t{};
    localtime_r(&when, &t);
    char text[64];
    // std::tm counts months from 0 and years from 1900, hence the +1 and +1900 before formatting.
    std::snprintf(text, sizeof text, "%02d-%02d-%04d %02d:%02d:%02d", t.tm_mon + 1, t.tm_mday,
                  t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    std::memset(out, 0, NEXTARQ_COEFFICIENT_DATE_SIZE);
    // At most 19 bytes are copied, so the last of the 20 bytes is always the zero from the memset,
    // even if a wider year lengthens the text.
    std::memcpy(out, text, std::min<size_t>(std::strlen(text), NEXTARQ_COEFFICIENT_DATE_SIZE - 1));
}

} // namespace

uint8_t coefficientChecksum(const uint8_t *bytes, size_t n) {
    // The sum is kept in an unsigned int and cut to its low byte on return, so the checksum is the
    // sum modulo 256: bytes 200 and 100 give 300, stored as 44.
    unsigned sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += bytes[i];
    return static_cast<uint8_t>(sum);
}

bool coefficientBlockValid(const uint8_t *block, uint32_t size) {
    if (!block || size < 1 || size > NEXTARQ_COEFFICIENT_SIZE) return false;
    // The checksum byte follows the size coefficient bytes and the 24 serial and date bytes, and
    // it covers all of them.
    const uint8_t stored = block[size + kCoefficientBlockExtra - 1];
    if (stored == 0 || coefficientChecksum(block, size + kCoefficientBlockExtra - 1) != stored) return false;
    // Per channel NEXTARQ_BANDS gains, then NEXTARQ_BANDS offsets.
    for (uint32_t at = 0; at + sizeof(double) <= size; at += sizeof(double)) {
        double v;
        std::memcpy(&v, block + at, sizeof v);
        // The double's index modulo 20 picks gain or offset: at 88 the index is 11, an offset of
        // channel 1; at 160 the index is 20, which wraps to 0, the first gain of channel 2.
        const bool gain = (at / sizeof(double)) % (2 * NEXTARQ_BANDS) < NEXTARQ_BANDS;
        if (!std::isfinite(v) || (gain && v == 0.0)) return false;
    }
    return true;
}

std::vector<uint8_t> sealCoefficientBlock(const uint8_t *data, uint32_t size, uint32_t serial,
                                          std::time_t now) {
    // Layout: data at 0..size-1, serial at size..size+3 (low byte first), date at size+4..size+23,
    // checksum at size+24.
    std::vector<uint8_t> block(size + kCoefficientBlockExtra);
    std::memcpy(block.data(), data, size);
    for (int i = 0; i < 4; ++i)
        block[size + i] = static_cast<uint8_t>(serial >> (8 * i));
    char date[NEXTARQ_COEFFICIENT_DATE_SIZE];
    // Each step to the next second changes the date text and so the sum; the loop ends at the
    // first stamp whose checksum is not 0.
    for (std::time_t stamp = now;; ++stamp) {
        dateText(stamp, date);
        std::memcpy(block.data() + size + 4, date, NEXTARQ_COEFFICIENT_DATE_SIZE);
        block[size + kCoefficientBlockExtra - 1] =
            coefficientChecksum(block.data(), size + kCoefficientBlockExtra - 1);
        if (block[size + kCoefficientBlockExtra - 1] != 0) break;
    }
    return block;
}

} // namespace nextarq
