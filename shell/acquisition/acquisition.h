// SPDX-License-Identifier: GPL-3.0-or-later
// What the acquisition keeps between its steps: the run's hold on the gate, a Start that waits for the
// selection dialog, and what the module and the last pass said.
#pragma once

#include "operation_gate.h"
#include "panel_session.h"

#include <cstdint>

namespace tarq::shell {

struct AcquisitionState {
    // The run's hold on the gate between Start and the loop's dispatch.
    OperationGate::Token runToken;
    // A Start given while the selection dialog is up, started when it closes.
    int32_t startPending = 0;
    // The module's last answer to "still acquiring?" while a pass waits (3 right after it was armed).
    uint16_t moduleRunning = 0;
    // A pass that failed without a status (a record too large to hold).
    int32_t passFailed = 0;
    // The module memory holds packets loaded from a file (in time order), not an acquisition: they are
    // read back with the software trigger until the next acquisition arms the module.
    int32_t packetsLoaded = 0;
};

inline AcquisitionState &AcquisitionOf(PanelSession *record) {
    return record->features.of<AcquisitionState>();
}
inline const AcquisitionState &AcquisitionOf(const PanelSession *record) {
    return record->features.of<AcquisitionState>();
}

} // namespace tarq::shell
