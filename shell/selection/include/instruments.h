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

// The carrier sessions the front panel opens and closes itself, through this unit so that the panel's
// own code needs none of the carrier library's headers. openCarrier closes what a failed open left.
int32_t openCarrier(const std::string &resource, uint32_t *session);
void closeCarrier(uint32_t session);
// Whether a module sits at `position` of the carrier, and its type code; the carrier's status.
int32_t moduleAt(uint32_t carrier, uint16_t position, uint16_t *present, uint16_t *type);
// The carrier's name as its module session reports it; empty when it has none.
std::string carrierNameOf(uint32_t moduleSession);

// The text of a status in the language (0 Russian, 1 English): the driver's, else the carrier
// library's, whose statuses the driver passes on.
std::string statusText(int32_t status, int language);

// The language of the command-line and script hosts: TARQ_LANG, else LANG; English (1) when it starts
// with "en", Russian (0) otherwise.
int languageFromEnvironment();

} // namespace tarq::shell
