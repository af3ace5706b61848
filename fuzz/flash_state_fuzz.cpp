// SPDX-License-Identifier: GPL-3.0-or-later
// The flash state file of a simulated module. Contract: a file is taken whole or not at all; what is
// taken lies within the part (sector indices below 128, sectors of 64 KiB), and writing it out and
// reading that again gives the same flash (erased sectors are left out of the file).
#include "flash_state.h"
#include "fuzz_check.h"

#include <algorithm>

using namespace tarq::bench::model;

namespace {
bool erased(const std::vector<uint8_t> &s) {
    return std::all_of(s.begin(), s.end(), [](uint8_t b) { return b == 0xFF; });
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t n) {
    const std::string_view bytes(reinterpret_cast<const char *>(input), n);
    FlashSectors sectors, untouched = {{3, std::vector<uint8_t>(kFlashStateSector, 0x5A)}};
    sectors = untouched;
    if (!parseFlashState(bytes, sectors)) {
        FUZZ_CHECK(sectors == untouched); // a refused file changes nothing
        return 0;
    }
    FUZZ_CHECK(n <= kFlashStateMaxBytes);
    for (const auto &[index, data] : sectors) {
        FUZZ_CHECK(index < kFlashStateSize / kFlashStateSector);
        FUZZ_CHECK(data.size() == kFlashStateSector);
    }
    const std::string written = flashStateBytes(sectors);
    FlashSectors again;
    FUZZ_CHECK(parseFlashState(written, again));
    std::erase_if(sectors, [](const auto &s) { return erased(s.second); });
    FUZZ_CHECK(again == sectors);
    FUZZ_CHECK(flashStateBytes(again) == written);
    return 0;
}
