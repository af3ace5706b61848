// SPDX-License-Identifier: GPL-3.0-or-later
// The state file of a simulated module's coefficient flash: the text "TARQFLASH1\n", then for every
// sector that is not erased its index (4 bytes, little-endian) and its 64 KiB.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::bench::model {

using FlashSectors = std::map<uint32_t, std::vector<uint8_t>>; // absent: erased (all 0xFF)

constexpr uint32_t kFlashStateSize = 8u << 20;
constexpr uint32_t kFlashStateSector = 64u << 10;
// The largest whole file: the header and every sector. Anything longer is damaged, and is not read
// further than this.
constexpr size_t kFlashStateMaxBytes =
    11 + size_t{kFlashStateSize / kFlashStateSector} * (4 + kFlashStateSector);

// False for anything but a whole file: a wrong or short header, a sector index beyond the part or
// repeated, a sector cut short, or bytes after the last whole sector. `sectors` is only set on success.
bool parseFlashState(std::string_view bytes, FlashSectors &sectors);
// The file for these sectors; erased sectors are left out.
std::string flashStateBytes(const FlashSectors &sectors);

} // namespace tarq::bench::model
