// SPDX-License-Identifier: GPL-3.0-or-later
// Run control: Start and Stop from the tool strip and the main tool bar, the run loop (a deferred call
// in the panel thread that lets events through at every progress step) and the temperature timer.
//
// A run holds the operation gate from Start until its loop has ended, so nothing else takes the module
// meanwhile; a Start while another operation holds it (or unwinds after a Stop) starts nothing, and a
// Start while the instrument selection dialog is up waits for it and runs once the panel has its new
// session.
#include "acquisition.h"
#include "nextarq.h"
#include "panel_session.h"

#include <chrono>
#include <thread>

namespace tarq::shell {
namespace {

bool anyChannel(const PanelSession *r) {
    return r->config.channel[0].enabled || r->config.channel[1].enabled;
}

// One pass; false ends the loop.
bool runPass(PanelSession *r) {
    if (r->reconfigure && ApplySettings(r) != 0) return false;
    if (!anyChannel(r)) return false;
    if (StartAcquisition(r) != 0) return false;
    if (ProgressStep(r, 0)) {
        StopAcquisition(r); // armed but not waited for: the module is stopped, nothing is drawn
        return false;
    }
    if (ReadAndDraw(r) != 0 || AcquisitionOf(r).passFailed) return false;
    if (ProgressStep(r, 0)) return false;
    return r->config.cycleMode != 0 && !r->gate.stopRequested();
}

} // namespace

void RunAcquisition(PanelSession *r) {
    const OperationGate::Token run = std::move(AcquisitionOf(r).runToken);
    // A Stop or a close that came before the loop was dispatched: nothing is started.
    if (!run || r->gate.stopRequested()) {
        SetRunLook(r, false);
        return;
    }
    ProgressBegin(r, 0, 0);
    ClearPlots(r, -1, -1);
    while (runPass(r)) {
    }
    TellViewsRunEnded(r);
    ProgressEnd(r);
}

void StartRun(PanelSession *r) {
    if (r->gate.running(Operation::Selection)) {
        AcquisitionOf(r).startPending = 1; // the dialog is modal: the run starts once it is done
        return;
    }
    OperationGate::Token run = r->gate.tryBegin(Operation::Run);
    if (!run) {
        // Another operation holds the panel (or is unwinding after a Stop); its look stays as it is.
        if (r->gate.module() != Operation::None && !r->gate.stopRequested()) SetRunLook(r, true);
        return;
    }
    if (!anyChannel(r)) {
        // Nothing would be acquired: the user is told why, rather than a Start that does nothing.
        ShowMessage(r, Text(r, "Оба канала выключены: включите канал 1 или 2.",
                            "Both channels are off: switch on channel 1 or 2."));
        SetRunLook(r, false);
        return;
    }
    AcquisitionOf(r).runToken = std::move(run);
    TellViewsRunBegins(r); // what the views keep of a run (statistics, messages shown) is this run's
    SetRunLook(r, true);
    PostSessionCall(r, RunAcquisition);
}

bool TakePendingStart(PanelSession *r) {
    AcquisitionState &st = AcquisitionOf(r);
    const bool pending = st.startPending != 0;
    st.startPending = 0;
    return pending;
}

void StopRun(PanelSession *r) {
    AcquisitionOf(r).startPending = 0;
    RequestStop(r);
    if (r->gate.module() != Operation::Run && r->progress.kinds.empty()) SetRunLook(r, false);
    // The module is stopped after a second, whether or not a loop runs (it notices at its next step).
    if (HasModule(r)) std::this_thread::sleep_for(std::chrono::seconds(1));
    StopAcquisition(r);
}

int StartCallback(int panel, int control, int event, void *data, int, int) {
    if (event != EVENT_COMMIT) return 0;
    PanelSession *r = LookupRecordFromToolBar(data, panel, control);
    if (!r) return 0;
    bool start = false;
    if (r->armBase && panel == r->armBase->panel) {
        int pressed = 0;
        GetCtrlVal(panel, control, &pressed);
        start = pressed != 0;
    } else {
        int toolBar = 0, index = 0;
        GetToolBarFromCtrl(panel, control, &toolBar, &index);
        const ToolBarItem *item = r->mainToolBar.size() > kItemStart ? &r->mainToolBar[kItemStart] : nullptr;
        start = item && item->toolBar == toolBar && item->itemIndex == index;
    }
    if (start)
        StartRun(r);
    else
        StopRun(r);
    return 0;
}

int TIMERCallback(int panel, int, int event, void *data, int, int) {
    if (event != EVENT_TIMER_TICK) return 0;
    PanelSession *r = LookupRecord(data, panel);
    if (!r || r->tmpPanel <= 0) return 0;
    double controller = 0.0, board = 0.0;
    // Demo mode and a closed session show 0.0; the status is not reported.
    if (HasModule(r) && nextarq_temperature_q(r->driverSession, &controller, &board) < 0)
        controller = board = 0.0;
    SetCtrlVal(r->tmpPanel, GetCtrlId(r->tmpPanel, "TK"), controller);
    SetCtrlVal(r->tmpPanel, GetCtrlId(r->tmpPanel, "TS"), board);
    return 0;
}

} // namespace tarq::shell
