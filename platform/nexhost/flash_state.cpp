// SPDX-License-Identifier: GPL-3.0-or-later
#include "flash_state.h"

#include <algorithm>

namespace tarq::bench::model {
namespace {
constexpr std::string_view kMagic = "TARQFLASH1\n";
}

bool parseFlashState(std::string_view bytes, FlashSectors &sectors) {
    if (bytes.substr(0, kMagic.size()) != kMagic) return false;
    bytes.remove_prefix(kMagic.size());
    FlashSectors loaded;
    while (!bytes.empty()) {
        // A record is whole or the file is damaged: 1 to 3 stray bytes are not an empty flash.
        if (bytes.size() < 4 + kFlashStateSector) return false;
        const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])); };
        const uint32_t sector = b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
        // Beyond the part, or a sector twice: not a file this bench wrote.
        if (sector >= kFlashStateSize / kFlashStateSector || loaded.count(sector)) return false;
        const auto *data = reinterpret_cast<const uint8_t *>(bytes.data() + 4);
        loaded[sector].assign(data, data + kFlashStateSector);
        bytes.remove_prefix(4 + kFlashStateSector);
    }
    sectors = std::move(loaded);
    return true;
}

std::string flashStateBytes(const FlashSectors &sectors) {
    std::string bytes(kMagic);
    for (const auto &[index, data] : sectors) {
        if (std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0xFF; })) continue;
        const char idx[4] = {static_cast<char>(index), static_cast<char>(index >> 8),
                             static_cast<char>(index >> 16), static_cast<char>(index >> 24)};
        bytes.append(idx, 4);
        bytes.append(reinterpret_cast<const char *>(data.data()), data.size());
    }
    return bytes;
}

} // namespace tarq::bench::model
