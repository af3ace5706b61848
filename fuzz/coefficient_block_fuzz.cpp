// SPDX-License-Identifier: GPL-3.0-or-later
// The coefficient block as the driver reads it from the flash. Input: two bytes choosing how many
// coefficient bytes are read (1 to 320), then the block (missing bytes read as 0, as bytes that do not
// arrive from the flash do). Contract: a block is taken only when its checksum holds and is not 0 and
// its values are usable (finite, gains not 0); the block the driver writes for any data is taken back
// exactly when the data is usable, and carries the data and the serial unchanged.
#include "coefficient_block.h"
#include "fuzz_check.h"
#include "nextarq.h"

#include <cmath>
#include <cstring>
#include <vector>

using namespace nextarq;

namespace {

bool usable(const uint8_t *data, uint32_t size) {
    for (uint32_t i = 0; (i + 1) * 8 <= size; ++i) {
        double v;
        std::memcpy(&v, data + 8 * i, 8);
        if (!std::isfinite(v) || (i % 20 < 10 && v == 0.0)) return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t n) {
    if (n < 2) return 0;
    const uint32_t size = 1 + (input[0] | input[1] << 8) % NEXTARQ_COEFFICIENT_SIZE;
    std::vector<uint8_t> block(size + kCoefficientBlockExtra, 0);
    std::memcpy(block.data(), input + 2, std::min(n - 2, block.size()));

    const bool valid = coefficientBlockValid(block.data(), size);
    const uint8_t stored = block.back();
    uint8_t sum = 0;
    for (size_t i = 0; i + 1 < block.size(); ++i)
        sum = static_cast<uint8_t>(sum + block[i]);
    FUZZ_CHECK(valid == (stored != 0 && stored == sum && usable(block.data(), size)));

    uint32_t serial = 0;
    std::memcpy(&serial, block.data() + size, 4);
    const std::vector<uint8_t> sealed = sealCoefficientBlock(block.data(), size, serial, 1700000000);
    FUZZ_CHECK(sealed.size() == block.size());
    FUZZ_CHECK(std::memcmp(sealed.data(), block.data(), size + 4) == 0);
    FUZZ_CHECK(sealed.back() != 0);
    FUZZ_CHECK(coefficientBlockValid(sealed.data(), size) == usable(block.data(), size));
    return 0;
}
