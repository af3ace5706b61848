// SPDX-License-Identifier: GPL-3.0-or-later
// "Считать осциллограмму" of the oscillogram view: the module's current packet is read and drawn again
// (and measured, when the measurement panel is shown) without a new acquisition.
#include "panel_session.h"

namespace tarq::shell {

int ReadRAMCallback(int panel, int control, int event, void *data, int, int) {
    if (event != EVENT_COMMIT) return 0;
    PanelSession *r = LookupRecordFromToolBar(data, panel, control);
    if (!r) return 0;
    // The read resizes the channel buffers: never under a running operation, during the instrument
    // selection, or while the panel closes.
    const OperationGate::Token op = r->gate.tryBegin(Operation::Read);
    if (!op) return 0;
    ApplyTimeBase(r);
    ReadAndDraw(r);
    ProgressEnd(r);
    return 0;
}

} // namespace tarq::shell
