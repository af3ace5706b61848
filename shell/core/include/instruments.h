// SPDX-License-Identifier: GPL-3.0-or-later
// The instruments the VISA resource manager lists and what sits at each mezzanine position, found
// without connecting to any module (connecting resets a module): tarq-cli list and the Python module
// show the same listing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarq::shell {

constexpr int kCarrierPositions = 4;

struct CarrierListing {
    std::string resource;
    int32_t status = 0; // nexhost_init's status; negative: the carrier could not be opened
    uint32_t memoryWords = 0;
    struct Position {
        uint16_t position = 0; // 1 to 4
        bool present = false;
        uint16_t type = 0; // the module type code; NEXHOST_TYPE_TARQ for a TARQ
    };
    std::vector<Position> positions; // the positions that answered, in order
};

// Every carrier of the resource manager ("?*INSTR"), in its search order. False when there is no
// resource manager; true with an empty list when it finds nothing.
bool listCarriers(std::vector<CarrierListing> &carriers);

// The language of the command-line and script hosts: TARQ_LANG, else LANG; English (1) when it starts
// with "en", Russian (0) otherwise.
int languageFromEnvironment();

} // namespace tarq::shell
