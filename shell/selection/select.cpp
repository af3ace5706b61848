// SPDX-License-Identifier: GPL-3.0-or-later
// Instrument selection and demo mode: every carrier the resource manager lists is searched for a module
// of the wanted type, the user picks one in a modal dialog, and the panel moves to a new driver session
// on it; with nothing chosen the panel may go on in demo mode (driver session 1: no module access).
//
// The selection is one operation: while the dialog is up, Start waits for it and the commands that
// reprogram or close the module are refused. Cancel keeps the session the panel had. The host's carrier
// session is never closed here; a carrier the selection opened itself is closed when it is replaced and
// when the panel ends.
#include "select.h"
#include "instruments.h"
#include "nextarq.h"
#include "panel_instrument.h"
#include "panel_session.h"

#include <chrono>
#include <string>
#include <thread>

namespace tarq::shell {
namespace {

constexpr std::size_t kMaxInstruments = 256;

struct Dialog {
    PanelSession *record = nullptr;
    int panel = 0, list = 0, ok = 0, cancel = 0;
    int chosen = -1;
    bool done = false;
};

void take(Dialog *d) {
    int count = 0;
    GetNumListItems(d->panel, d->list, &count);
    if (count <= 0) return;
    int index = -1, value = -1;
    if (GetCtrlIndex(d->panel, d->list, &index) < 0 || index < 0) return;
    if (GetValueFromIndex(d->panel, d->list, index, &value) < 0 || value < 0) return;
    d->chosen = value;
    d->done = true;
}

int dialogCallback(int, int control, int event, void *data, int, int) {
    auto *d = static_cast<Dialog *>(data);
    if (control == d->cancel && event == EVENT_COMMIT) {
        d->chosen = -1;
        d->done = true;
    } else if ((control == d->ok || control == d->list) &&
               (event == EVENT_COMMIT || (control == d->list && event == EVENT_LEFT_DOUBLE_CLICK))) {
        take(d);
    }
    return 0;
}

} // namespace

std::vector<InstrumentEntry> SearchInstruments(uint16_t type) {
    std::vector<InstrumentEntry> found;
    std::vector<CarrierListing> carriers;
    listCarriers(carriers);
    for (const CarrierListing &c : carriers) {
        // A carrier that opens only with a warning is not offered: the selection opens it again and
        // would refuse it there.
        if (c.status != 0) continue;
        for (const CarrierListing::Position &p : c.positions)
            if (p.present && p.type == type && found.size() < kMaxInstruments)
                found.push_back({c.resource, p.position});
    }
    return found;
}

int ChooseInstrument(PanelSession *r, const std::vector<InstrumentEntry> &entries) {
    if (entries.empty()) return -1;
    Dialog d;
    d.record = r;
    d.panel = LoadPanel(0, ResourceDir(), "SI");
    if (d.panel <= 0) return -1;
    d.list = GetCtrlId(d.panel, "LIST");
    d.ok = GetCtrlId(d.panel, "OK");
    d.cancel = GetCtrlId(d.panel, "CANCEL");
    SetPanelAttribute(d.panel, ATTR_TITLE, Text(r, "Выбор инструмента TARQ", "TARQ instrument selection"));
    SetPanelAttribute(d.panel, ATTR_BACKCOLOR, 0xC0C0C0);
    SetCtrlAttribute(d.panel, d.ok, ATTR_LABEL_TEXT, Text(r, "Выбрать", "Select"));
    SetCtrlAttribute(d.panel, d.cancel, ATTR_LABEL_TEXT, Text(r, "Отмена", "Cancel"));
    SetPanelAttribute(d.panel, ATTR_CLOSE_CTRL, d.cancel);
    for (std::size_t i = 0; i < entries.size(); ++i) { // names are listed whole, however long
        // A module another program holds is listed as in use: choosing it would be refused.
        // Several modules of one carrier are told apart by their positions.
        std::string label =
            entries[i].resource + Text(r, ", позиция ", ", position ") + std::to_string(entries[i].position);
        int32_t pid = 0;
        char program[NEXTARQ_TEXT_SIZE] = {};
        if (nextarq_moduleHolder_q(entries[i].resource.c_str(), entries[i].position, &pid, program) == 0 &&
            pid != 0)
            label += pid > 0 ? std::string(Text(r, " (занят: ", " (in use by ")) + program + ", pid " +
                                   std::to_string(pid) + ")"
                             : std::string(Text(r, " (занят)", " (in use)"));
        InsertListItem(d.panel, d.list, -1, label.c_str(), static_cast<int>(i));
    }
    SetCtrlIndex(d.panel, d.list, 0);
    for (int c : {d.list, d.ok, d.cancel})
        InstallCtrlCallback(d.panel, c, dialogCallback, &d);
    InstallPopup(d.panel);
    // Modal: the panel's own commands wait (the selection holds the operation gate), a close of the
    // whole panel ends it.
    while (!d.done && !r->gate.quitRequested()) {
        ProcessSystemEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    RemovePopup(d.panel);
    DiscardPanel(d.panel);
    return d.done && d.chosen >= 0 && static_cast<std::size_t>(d.chosen) < entries.size() ? d.chosen : -1;
}

int SelectInstrument(PanelSession *r, uint16_t type) {
    const std::vector<InstrumentEntry> entries = SearchInstruments(type);
    int chosen = -1;
    if (!entries.empty()) {
        chosen = ChooseInstrument(r, entries);
        if (r->gate.quitRequested()) return 1;
        // Cancel keeps the session the panel had, real or demo.
        if (chosen < 0 && r->instrument) return 0;
    }
    if (chosen >= 0) {
        const InstrumentEntry &e = entries[static_cast<std::size_t>(chosen)];
        uint32_t carrier = 0, vi = 0;
        int32_t status = openCarrier(e.resource, &carrier);
        r->lastStatus = status;
        if (carrier) {
            status = nextarq_init(e.resource.c_str(), 1, 1, &vi);
            r->lastStatus = status;
            if (status != 0) ReportStatus(r, "nextarq_init", status);
            if (status < 0) {
                if (vi) nextarq_close(vi);
                vi = 0;
            }
        }
        if (vi) {
            status = nextarq_connect(vi, carrier, static_cast<uint16_t>(e.position), 1, 1);
            r->lastStatus = status;
            if (status != 0) ReportStatus(r, "nextarq_connect", status);
            if (status < 0) {
                nextarq_close(vi);
                vi = 0;
            }
        }
        if (vi) {
            // The new session is up: only now does the old one go.
            CloseDriver(r);
            closeCarrier(SelectionOf(r).ownCarrierSession);
            SelectionOf(r).ownCarrierSession = carrier;
            r->carrierSession = carrier;
            UseModule(r, vi);
            r->mezzanineNumber = static_cast<uint16_t>(e.position);
            r->moduleType = type;
            SelectionOf(r).resourceTitle = "TARQ " + e.resource;
            r->title = SelectionOf(r).resourceTitle;
            return 0;
        }
        closeCarrier(carrier);
    }
    // Nothing to move to: the old session is of no use any more.
    CloseDriver(r);
    if (AskConfirm(r, Text(r, "Инструмент не найден.\nЗагрузить панель в деморежиме?",
                           "Instrument not found.\nLoad the panel in demo mode?")) != 0)
        return 1;
    UseDemo(r);
    r->moduleType = type;
    SelectionOf(r).resourceTitle = "TARQ";
    r->title = SelectionOf(r).resourceTitle;
    return 0;
}

namespace {

// The dialog, then the panel set up for the session it leaves (or the panel closed).
void selectAndApply(PanelSession *r) {
    // Another module gets its own coefficients: unwritten ones are lost only with the user's consent.
    if (!ConfirmDiscardCalibration(r)) return;
    const uint32_t before = r->driverSession;
    if (SelectInstrument(r, kModuleType) != 0) {
        r->gate.requestQuit();
        return;
    }
    if (r->mainBase) SetPanelAttribute(r->mainBase->panel, ATTR_TITLE, r->title.c_str());
    SetSpectrumLevelRange(r);
    ResetYAxis(r, 1);
    ApplySettings(r);
    ShowGainControl(r);
    // A Cancel keeps the session, and with it the table as it was.
    if (r->driverSession != before) {
        ReadCoefficientsOfNewModule(r);
        if (r->acpBase) ReadAdcSettings(r);
    }
    r->reconfigure = 1;
}

} // namespace

void SelectInstrumentCommand(PanelSession *r) {
    {
        // The selection closes the module an operation uses: not while one holds the panel.
        OperationGate::Token op = r->gate.tryBegin(Operation::Selection);
        if (!op) return;
        selectAndApply(r);
    }
    // A Start given while the dialog was up runs now, on the session the panel has.
    const bool start = TakePendingStart(r) && !r->gate.quitRequested();
    if (start) StartRun(r);
}

void ReleaseCarrierSession(PanelSession *r) {
    SelectionState &st = SelectionOf(r);
    closeCarrier(st.ownCarrierSession);
    st.ownCarrierSession = 0;
}

} // namespace tarq::shell
