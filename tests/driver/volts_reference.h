// SPDX-License-Identifier: GPL-3.0-or-later
// The volts the driver must give for a code, in every format and on every CPU, written out here rather
// than taken from the driver: the step per code rounded to a double, the product rounded, then the sum.
// The product goes through a volatile so that the compiler of a test cannot fuse it with the sum either.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

namespace tarq::test {

inline double referenceVolts(int16_t code, double gain, double offset) {
    const volatile double product = gain * 2.06 / 16383.0 * code;
    return offset + product;
}

// Doubles compared as their bit patterns: a difference in the last bit shows in a failure message, and
// -0.0 is not 0.0.
inline std::vector<uint64_t> bitsOf(const std::vector<double> &v) {
    std::vector<uint64_t> out(v.size());
    for (size_t i = 0; i < v.size(); ++i)
        out[i] = std::bit_cast<uint64_t>(v[i]);
    return out;
}

} // namespace tarq::test
