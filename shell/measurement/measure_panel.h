// SPDX-License-Identifier: GPL-3.0-or-later
// What the measurement panel keeps for its record: the engine's working storage (kept through the
// passes of a cycle), the statistics of its rows since Start, the messages of the last pass, and the
// argument values last typed into its tool bar's four fields.
#pragma once

#include "measure.h"
#include "panel_session.h"

#include <string>
#include <vector>

namespace tarq::shell {

struct MeasureState {
    MeasureEngine engine;
    MeasureStatistics statistics;
    std::vector<std::string> messages; // shown after the last pass of the run
    // A row given a parameter that takes arguments starts from these (at first, the fields as built).
    double arguments[4] = {};
};

inline MeasureState &MeasureOf(PanelSession *record) {
    return record->features.of<MeasureState>();
}
inline const MeasureState &MeasureOf(const PanelSession *record) {
    return record->features.of<MeasureState>();
}

} // namespace tarq::shell
