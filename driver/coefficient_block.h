// SPDX-License-Identifier: GPL-3.0-or-later
// The coefficient block as it lies in the flash at NEXTARQ_COEFFICIENT_ADDRESS: `size` bytes of
// coefficients (little-endian doubles, channel 1 first, gains before offsets), the serial number (4
// bytes, little-endian), the date text (20 bytes) and a checksum byte, the low byte of the sum of all
// bytes before it. A checksum of 0 marks the block as invalid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <vector>

namespace nextarq {

constexpr uint32_t kCoefficientBlockExtra = 25; // serial (4), date text (20), checksum (1)

uint8_t coefficientChecksum(const uint8_t *bytes, size_t n);

// Whether a block of `size` coefficient bytes (1 to NEXTARQ_COEFFICIENT_SIZE) plus the extra bytes can
// become the working coefficients: its checksum holds and is not 0, and every gain and offset that
// lies wholly within `size` is finite, every such gain non-zero. A block that fails is treated as
// damaged: a NaN or zero gain would otherwise turn every volt and the trigger level code into 0 or
// NaN without a word.
bool coefficientBlockValid(const uint8_t *block, uint32_t size);

// The block the driver writes for `size` coefficient bytes: serial, the local time `now` as
// "MM-DD-YYYY HH:MM:SS", and the checksum. A block that sums to 0 would read back as invalid: its time
// stamp moves on by a second until the sum is not 0.
std::vector<uint8_t> sealCoefficientBlock(const uint8_t *data, uint32_t size, uint32_t serial,
                                          std::time_t now);

} // namespace nextarq
