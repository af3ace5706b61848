// SPDX-License-Identifier: GPL-3.0-or-later
// What the ADC setup panel keeps for its record: the panels it loads into itself (NSR, VDR and the
// register panel WR, and the four DDC panels).
#pragma once

#include "panel_session.h"

namespace tarq::shell {

struct AdcPanelState {
    int registerPanel = 0; // WR, which also holds NSR and VDR
    int ddcPanels[4] = {};
};

inline AdcPanelState &AdcPanelOf(PanelSession *record) {
    return record->features.of<AdcPanelState>();
}
inline const AdcPanelState &AdcPanelOf(const PanelSession *record) {
    return record->features.of<AdcPanelState>();
}

} // namespace tarq::shell
