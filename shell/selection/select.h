// SPDX-License-Identifier: GPL-3.0-or-later
// What the instrument selection keeps for its record: the caption it made, and a carrier session it
// opened itself (the host's own carrier session is never closed by the panel).
#pragma once

#include "panel_session.h"

#include <cstdint>
#include <string>

namespace tarq::shell {

struct SelectionState {
    std::string resourceTitle;
    uint32_t ownCarrierSession = 0;
};

inline SelectionState &SelectionOf(PanelSession *record) {
    return record->features.of<SelectionState>();
}
inline const SelectionState &SelectionOf(const PanelSession *record) {
    return record->features.of<SelectionState>();
}

} // namespace tarq::shell
