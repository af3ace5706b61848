// SPDX-License-Identifier: GPL-3.0-or-later
// The ADC setup panel: the converter mode, input signal and test mode choices of its tool bar, the NSR
// and VDR blocks, the four down-converters and raw register access. Every change goes to the module at
// once; the read-back brings every field in step with what the module holds.
#include "adc_panel.h"
#include "adc_setup.h"
#include "nextarq.h"
#include "panel_session.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace tarq::shell {
namespace {

// The register panel's top edge, in the panel's coordinates as passed to SetPanelPos.
constexpr int kWrTop = 36;   // below the panel's tool bar
constexpr int kDdcTop = 150; // below the NSR, VDR and register panel
// Horizontal step between the four down-converter panels. Panel k sits at left 4 + k * 219, so
// DDC3 starts at 661.
constexpr int kDdcStride = 219;
// BuildAdcPanel writes each title into the TGDDC control of the panel with the same index k.
constexpr const char *kDdcTitles[4] = {"DDC0 REG 310,311,314-315", "DDC1 REG 330,331,334-335",
                                       "DDC2 REG 350,351,354-355", "DDC3 REG 370,371,374-375"};

// The panel's own rule for driver statuses: stored, and anything but 0 shown as the driver's text.
bool failed(PanelSession *r, int32_t status) {
    // The status is stored before the zero test, so a success also replaces an earlier failure
    // code in lastStatus.
    r->lastStatus = status;
    if (status == 0) return false;
    // Zero-initialised, so the buffer is terminated even if the message call writes nothing.
    char text[NEXTARQ_TEXT_SIZE] = {};
    nextarq_error_message_lang(status, r->language, text);
    ShowMessage(r, text);
    return true;
}

int ctrl(int panel, const char *name) {
    return GetCtrlId(panel, name);
}
// Each value helper starts from 0 or an empty string, so a read that writes nothing returns that
// default.
int intOf(int panel, const char *name) {
    int v = 0;
    GetCtrlVal(panel, ctrl(panel, name), &v);
    return v;
}
int indexOf(int panel, const char *name) {
    int v = 0;
    GetCtrlIndex(panel, ctrl(panel, name), &v);
    return v;
}
double doubleOf(int panel, const char *name) {
    double v = 0.0;
    GetCtrlVal(panel, ctrl(panel, name), &v);
    return v;
}
std::string textOf(int panel, const char *name) {
    std::string v;
    GetCtrlVal(panel, ctrl(panel, name), &v);
    return v;
}

// An item counts only if its index lies inside the tool bar and it has a loaded panel (itemPanel >
// 0). Otherwise the result is nullptr, and every caller below treats that as no item.
const ToolBarItem *acpItem(const PanelSession *r, int index) {
    if (!r->acpBase || r->acpBase->toolBar.size() <= static_cast<std::size_t>(index)) return nullptr;
    const ToolBarItem &it = r->acpBase->toolBar[index];
    return it.itemPanel > 0 ? &it : nullptr;
}
// Compares a commit's panel and control with the item at index. ACPCallback uses this to tell
// which tool bar control fired.
bool isItem(const PanelSession *r, int index, int panel, int control) {
    const ToolBarItem *it = acpItem(r, index);
    return it && it->itemPanel == panel && it->itemControl == control;
}
// Returns 0 when the item is absent, so a missing ring reads as its first entry.
int itemIndexValue(const PanelSession *r, int index) {
    int v = 0;
    if (const ToolBarItem *it = acpItem(r, index)) GetCtrlIndex(it->itemPanel, it->itemControl, &v);
    return v;
}
// Does nothing when the item is absent.
void showItemIndex(const PanelSession *r, int index, int value) {
    if (const ToolBarItem *it = acpItem(r, index)) SetCtrlIndex(it->itemPanel, it->itemControl, value);
}

// The converter command in progress, shown while the port works (0 when idle).
void showCommand(PanelSession *r, uint32_t command) {
    if (AdcPanelOf(r).registerPanel > 0)
        SetCtrlVal(AdcPanelOf(r).registerPanel, ctrl(AdcPanelOf(r).registerPanel, "COMM"),
                   std::to_string(command).c_str());
    // Redraws at once, so the code is visible before a following driver call returns.
    ProcessDrawEvents();
}

// The register fields show what the converter port last did: address and data in hex, the command code.
void showRegisterFields(PanelSession *r, uint32_t address, uint32_t data, uint32_t command) {
    const int p = AdcPanelOf(r).registerPanel;
    if (p <= 0) return;
    // The address is passed width 3 and the data width 2. WRCallback formats its fields the same
    // way.
    SetCtrlVal(p, ctrl(p, "ADDR"), formatRegisterValue(address, 3).c_str());
    SetCtrlVal(p, ctrl(p, "DATA"), formatRegisterValue(data, 2).c_str());
    showCommand(r, command);
}

void clearRegisterFields(PanelSession *r) {
    showRegisterFields(r, 0, 0, 0);
}

// The VDR frequency's limits follow its mode; a value the module holds outside them (after a converter
// reset: mode 0 at 0 MHz) is still shown as it is. A write applies the mode's limits first, as the
// driver takes nothing outside them.
void setVdrLimits(PanelSession *r, int mode, double shown) {
    const int p = AdcPanelOf(r).registerPanel;
    // Mode 0 allows 62.5 to 187.5 MHz; any other mode allows 0 to 468.75 MHz.
    double lo = mode ? 0.0 : 62.5, hi = mode ? 468.75 : 187.5;
    // After a reset, mode 0 at 0 MHz gives lo = min(62.5, 0) = 0 and hi = 187.5, so the 0 can
    // still be shown.
    lo = std::min(lo, shown);
    hi = std::max(hi, shown);
    SetCtrlAttribute(p, ctrl(p, "FC_VDR"), ATTR_MIN_VALUE, lo);
    SetCtrlAttribute(p, ctrl(p, "FC_VDR"), ATTR_MAX_VALUE, hi);
}

int ddcIndexOf(const PanelSession *r, int panel) {
    // Unloaded slots hold values of 0 or less and are skipped. A result of -1 tells the caller the
    // panel is not one of the four.
    for (int k = 0; k < 4; ++k)
        if (AdcPanelOf(r).ddcPanels[k] > 0 && AdcPanelOf(r).ddcPanels[k] == panel) return k;
    return -1;
}

// Shows the filter ring that matches complex-to-real and hides the other.
void showFilterRing(int p, bool toReal) {
    // CTRL_2 is the ring for complex-to-real and CTRL is the ring otherwise. Exactly one of them
    // is visible.
    SetCtrlAttribute(p, ctrl(p, "CTRL_2"), ATTR_VISIBLE, toReal ? 1 : 0);
    SetCtrlAttribute(p, ctrl(p, "CTRL"), ATTR_VISIBLE, toReal ? 0 : 1);
}

// Sends one DDC panel's settings; false when the driver refused (the message is shown).
bool sendDdc(PanelSession *r, int k) {
    const int p = AdcPanelOf(r).ddcPanels[k];
    // A missing panel counts as success, so the loop in ACPCallback goes on to the next DDC.
    if (p <= 0) return true;
    const int toReal = intOf(p, "CTR") ? 1 : 0;
    // The filter index comes from the ring that matches CTR, the same choice showFilterRing makes
    // visible.
    const int filter = indexOf(p, toReal ? "CTRL_2" : "CTRL");
    // Without a module the panel is still read, but nothing is sent and the result is true.
    if (!HasModule(r)) return true;
    return !failed(r,
                   nextarq_configDDC(r->driverSession, static_cast<int16_t>(k), intOf(p, "MIX") ? 1 : 0,
                                     intOf(p, "GAIN") ? 1 : 0, static_cast<int16_t>(toReal),
                                     static_cast<uint16_t>(filter), static_cast<int16_t>(indexOf(p, "INI")),
                                     static_cast<int16_t>(indexOf(p, "INQ")), doubleOf(p, "F")));
}

bool sendVdr(PanelSession *r) {
    const int p = AdcPanelOf(r).registerPanel;
    if (p <= 0) return true;
    const int mode = indexOf(p, "MODE_VDR");
    // The limits widen before the value is read, so a frequency valid in the new mode is kept.
    const double before = doubleOf(p, "FC_VDR");
    SetCtrlAttribute(p, ctrl(p, "FC_VDR"), ATTR_MIN_VALUE, mode ? 0.0 : 62.5);
    SetCtrlAttribute(p, ctrl(p, "FC_VDR"), ATTR_MAX_VALUE, mode ? 468.75 : 187.5);
    // Switching from mode 1 at 300 MHz to mode 0 gives clamp(300, 62.5, 187.5) = 187.5, and that
    // value is sent. Going back, 100 MHz stays 100.
    SetCtrlVal(p, ctrl(p, "FC_VDR"), std::clamp(before, mode ? 0.0 : 62.5, mode ? 468.75 : 187.5));
    if (!HasModule(r)) return true;
    // The control is read again here, so the clamped value is the one sent.
    return !failed(r, nextarq_configVDR(r->driverSession, static_cast<int16_t>(mode), doubleOf(p, "FC_VDR")));
}

bool sendNsr(PanelSession *r) {
    const int p = AdcPanelOf(r).registerPanel;
    // Unlike sendVdr, nothing on the panel is touched when there is no module.
    if (p <= 0 || !HasModule(r)) return true;
    return !failed(r, nextarq_configNSR(r->driverSession, doubleOf(p, "FC_NSR")));
}

bool sendAdcMode(PanelSession *r) {
    if (!HasModule(r)) return true;
    // Mode and signal input always go together from the session config, so a change to one resends
    // the stored value of the other.
    return !failed(r, nextarq_configAdcMode(r->driverSession, r->config.adcMode, r->config.signalInput));
}

// After a converter reset or its automatic settings the test pattern and the input buffer are the
// module's again: the panel takes them over, and the next pass programs the module from the panel.
void followModule(PanelSession *r) {
    if (HasModule(r)) {
        int16_t mode = 0, band = 0;
        // A value is taken over only if its query returns 0. A failed query keeps the stored value
        // and shows no message.
        if (nextarq_configMode_q(r->driverSession, &mode) == 0) r->config.mode = mode;
        if (nextarq_configSpanF_q(r->driverSession, &band) == 0) r->config.spanCode = band;
    }
    const PanelConfig &c = r->config;
    // spanCode carries two things: the remainder mod 5 picks the CDF entry, and the quotient picks
    // the view range. For example, 7 shows entry 2 and, with quotient 1, resets view 1 to 250e6 to
    // 500e6.
    if (r->mdPanel > 0) SetCtrlIndex(r->mdPanel, GetCtrlId(r->mdPanel, "CDF"), c.spanCode % 5);
    r->views[1].xResetLeft = c.spanCode / 5 ? 250e6 : 0.0;
    r->views[1].xResetRight = c.spanCode / 5 ? 500e6 : 250e6;
    // Flags the session so the next pass programs the module from the panel.
    r->reconfigure = 1;
}

} // namespace

void BuildAdcPanel(PanelSession *r) {
    if (!r->acpBase) return;
    const int parent = r->acpBase->panel;
    // Returns 0 for a panel that fails to load. The caller stores that 0, and all later code
    // treats a value of 0 or less as absent.
    const auto load = [&](const char *name, int top, int left) {
        const int p = LoadPanel(parent, ResourceDir(), name);
        if (p <= 0) return 0;
        if (r->language) LocalizePanel(p, DockedLanguageFile());
        // The panel's callback data and every installed control callback both carry the session
        // pointer r.
        SetPanelAttribute(p, ATTR_CALLBACK_DATA, static_cast<void *>(r));
        SetPanelPos(p, top, left);
        DisplayPanel(p);
        return p;
    };
    // The register panel holds the raw register fields together with the NSR and VDR controls.
    AdcPanelOf(r).registerPanel = load("WR", kWrTop, 0);
    if (AdcPanelOf(r).registerPanel > 0) {
        const int p = AdcPanelOf(r).registerPanel;
        for (const char *name : {"R", "W"})
            InstallCtrlCallback(p, ctrl(p, name), WRCallback, r);
        for (const char *name : {"MODE_VDR", "FC_VDR"})
            InstallCtrlCallback(p, ctrl(p, name), CVDRCallback, r);
        InstallCtrlCallback(p, ctrl(p, "FC_NSR"), CNSRCallback, r);
    }
    // A DDC panel that fails to load leaves its slot at 0 or less and gets no title or callbacks.
    for (int k = 0; k < 4; ++k) {
        const int p = load("DDC", kDdcTop, 4 + k * kDdcStride);
        AdcPanelOf(r).ddcPanels[k] = p;
        if (p <= 0) continue;
        SetCtrlVal(p, ctrl(p, "TGDDC"), kDdcTitles[k]);
        for (const char *name : {"INI", "INQ", "CTRL_2", "CTRL", "CTR", "GAIN", "MIX", "F"})
            InstallCtrlCallback(p, ctrl(p, name), CDDCCallback, r);
    }
}

void ReadAdcSettings(PanelSession *r) {
    clearRegisterFields(r);
    const bool module = HasModule(r);
    const uint32_t vi = r->driverSession;
    PanelConfig &c = r->config;
    // Without a module the stored config is shown as it is, and the defaults below fill the
    // register panel.
    if (module) {
        int16_t mode = 0, signal = 0;
        // Any failed query ends the read-back at once, so the fields after it keep their previous
        // values.
        if (failed(r, nextarq_configAdcMode_q(vi, &mode, &signal))) return;
        c.adcMode = mode;
        c.signalInput = signal;
    }
    showItemIndex(r, kAcpItemSignal, c.signalInput);
    showItemIndex(r, kAcpItemMode, c.adcMode);
    // The test item shows c.mode, which followModule may just have refreshed from the module.
    showItemIndex(r, kAcpItemTest, c.mode);
    const int p = AdcPanelOf(r).registerPanel;
    if (p <= 0) return;
    // 70 is the NSR value shown when there is no module.
    double nsr = 70.0;
    if (module && failed(r, nextarq_configNSR_q(vi, &nsr))) return;
    SetCtrlVal(p, ctrl(p, "FC_NSR"), nsr);
    int16_t vdrMode = 0;
    // Without a module, VDR shows the NSR value (70) in mode 0, which lies inside 62.5 to 187.5.
    double vdr = nsr;
    if (module && failed(r, nextarq_configVDR_q(vi, &vdrMode, &vdr))) return;
    SetCtrlIndex(p, ctrl(p, "MODE_VDR"), vdrMode);
    // The limits are set before the value and widened to include it, so a read-back value outside
    // the mode's range is not refused by the control.
    setVdrLimits(r, vdrMode, vdr);
    SetCtrlVal(p, ctrl(p, "FC_VDR"), vdr);
    for (int k = 0; k < 4; ++k) {
        const int d = AdcPanelOf(r).ddcPanels[k];
        if (d <= 0) continue;
        int16_t mix = 0, gain = 0, toReal = 0, inputI = 0, inputQ = 0;
        uint16_t filter = 0;
        double frequency = 0.0;
        if (module && failed(r, nextarq_configDDC_q(vi, static_cast<int16_t>(k), &mix, &gain, &toReal,
                                                    &filter, &inputI, &inputQ, &frequency)))
            return;
        SetCtrlVal(d, ctrl(d, "MIX"), static_cast<int>(mix));
        SetCtrlVal(d, ctrl(d, "GAIN"), static_cast<int>(gain));
        SetCtrlVal(d, ctrl(d, "CTR"), static_cast<int>(toReal));
        // The ring is switched before its index is set, so the filter lands in the ring that
        // sendDdc will read.
        showFilterRing(d, toReal != 0);
        SetCtrlIndex(d, ctrl(d, toReal ? "CTRL_2" : "CTRL"), filter);
        SetCtrlIndex(d, ctrl(d, "INI"), inputI);
        SetCtrlIndex(d, ctrl(d, "INQ"), inputQ);
        // At the resolution the user enters, so that writing the read-back leaves the converter as it is.
        SetCtrlVal(d, ctrl(d, "F"), ddcShownMhz(frequency));
    }
}

int ACPCallback(int panel, int control, int event, void *data, int, int) {
    if (event != EVENT_COMMIT) return 0;
    PanelSession *r = LookupRecordFromToolBar(data, panel, control);
    // With no token the event is ignored. The token is held until the callback returns.
    const OperationGate::Token op = BeginCommand(r);
    if (!op) return 0;
    clearRegisterFields(r);
    PanelConfig &c = r->config;
    if (isItem(r, kAcpItemTest, panel, control)) {
        c.mode = static_cast<int16_t>(itemIndexValue(r, kAcpItemTest));
        // The test mode is stored even if the driver refuses it; the refusal is only shown.
        if (HasModule(r)) failed(r, nextarq_configMode(r->driverSession, c.mode));
    } else if (isItem(r, kAcpItemMode, panel, control)) {
        c.adcMode = static_cast<int16_t>(itemIndexValue(r, kAcpItemMode));
        sendAdcMode(r);
    } else if (isItem(r, kAcpItemSignal, panel, control)) {
        c.signalInput = static_cast<int16_t>(itemIndexValue(r, kAcpItemSignal));
        sendAdcMode(r);
    } else if (isItem(r, kAcpItemBand, panel, control)) {
        // The band item sends nothing from this callback.
        return 0;
    } else {
        // The write button: the converter mode, then the blocks that mode uses.
        c.adcMode = static_cast<int16_t>(itemIndexValue(r, kAcpItemMode));
        // A refused converter mode stops the write, so no block is sent for a mode the module did
        // not take.
        if (!sendAdcMode(r)) return 0;
        switch (c.adcMode) {
        case 1:
            sendNsr(r);
            break;
        case 2:
            sendVdr(r);
            break;
        case 3:
        case 4:
        case 5: {
            // Mode 3 uses DDC0, mode 4 uses DDC0 and DDC1, and mode 5 uses all four. For example,
            // mode 4 gives count 2.
            const int count = c.adcMode == 3 ? 1 : c.adcMode == 4 ? 2 : 4;
            for (int k = 0; k < count; ++k)
                if (!sendDdc(r, k)) break;
            break;
        }
        // Any other mode sends only the converter mode and signal input.
        default:
            break;
        }
    }
    return 0;
}

int RACPCallback(int panel, int control, int event, void *data, int, int) {
    if (event != EVENT_COMMIT) return 0;
    PanelSession *r = LookupRecordFromToolBar(data, panel, control);
    const OperationGate::Token op = BeginCommand(r);
    if (!op) return 0;
    ReadAdcSettings(r);
    return 0;
}

int AutoACPCallback(int panel, int control, int event, void *data, int, int) {
    if (event != EVENT_COMMIT) return 0;
    PanelSession *r = LookupRecordFromToolBar(data, panel, control);
    const OperationGate::Token op = BeginCommand(r);
    if (!op) return 0;
    // The command code stays shown while the automatic run is in progress and is reset to 0
    // afterwards.
    showCommand(r, 4);
    // Without a module this counts as success, so the panel still follows the stored config.
    const bool ok = !HasModule(r) || !failed(r, nextarq_adcAuto(r->driverSession));
    showCommand(r, 0);
    if (!ok) return 0;
    // followModule runs before the read-back, so the test item and span shown come from the
    // module.
    followModule(r);
    ReadAdcSettings(r);
    return 0;
}

int RscACPCallback(int panel, int control, int event, void *data, int, int) {
    if (event != EVENT_COMMIT) return 0;
    PanelSession *r = LookupRecordFromToolBar(data, panel, control);
    const OperationGate::Token op = BeginCommand(r);
    if (!op) return 0;
    showCommand(r, 2);
    // A failed reset stops here: the panel neither follows the module nor reads it back.
    const bool ok = !HasModule(r) || !failed(r, nextarq_adcReset(r->driverSession));
    showCommand(r, 0);
    if (!ok) return 0;
    followModule(r);
    ReadAdcSettings(r);
    return 0;
}

int CDDCCallback(int panel, int control, int event, void *data, int, int) {
    if (event != EVENT_COMMIT) return 0;
    PanelSession *r = LookupRecord(data, panel);
    const OperationGate::Token op = BeginCommand(r);
    if (!op) return 0;
    const int k = ddcIndexOf(r, panel);
    if (k < 0) return 0;
    // Only the CTR switch moves the filter choice; any other control just resends the panel.
    if (control == ctrl(panel, "CTR")) {
        // The filter choice moves to the ring that becomes visible.
        const bool toReal = intOf(panel, "CTR") != 0;
        // Reads the ring that was visible before the toggle, since that one holds the user's
        // choice.
        const int filter = indexOf(panel, toReal ? "CTRL" : "CTRL_2");
        showFilterRing(panel, toReal);
        SetCtrlIndex(panel, ctrl(panel, toReal ? "CTRL_2" : "CTRL"), filter);
    }
    sendDdc(r, k);
    return 0;
}

int CVDRCallback(int panel, int control, int event, void *data, int, int) {
    if (event != EVENT_COMMIT) return 0;
    PanelSession *r = LookupRecord(data, panel);
    const OperationGate::Token op = BeginCommand(r);
    // Events from any panel other than the register panel are ignored.
    if (!op || panel != AdcPanelOf(r).registerPanel) return 0;
    (void)control;
    sendVdr(r);
    return 0;
}

int CNSRCallback(int panel, int, int event, void *data, int, int) {
    if (event != EVENT_COMMIT) return 0;
    PanelSession *r = LookupRecord(data, panel);
    const OperationGate::Token op = BeginCommand(r);
    if (!op || panel != AdcPanelOf(r).registerPanel) return 0;
    sendNsr(r);
    return 0;
}

int WRCallback(int panel, int control, int event, void *data, int, int) {
    if (event != EVENT_COMMIT) return 0;
    PanelSession *r = LookupRecord(data, panel);
    const OperationGate::Token op = BeginCommand(r);
    if (!op || panel != AdcPanelOf(r).registerPanel) return 0;
    const bool read = control == ctrl(panel, "R");
    // Any control other than R and W is ignored.
    if (!read && control != ctrl(panel, "W")) return 0;
    // Every field is checked before the port is touched.
    uint32_t address = 0, value = 0, command = 0;
    struct Field {
        const char *name, *ru, *en;
        uint32_t maximum;
        uint32_t *out;
    };
    // Each field has its own maximum. Text picks the label in the session language for the error
    // message.
    const Field fields[3] = {{"ADDR", "Адрес", "Address", kAdcAddressMax, &address},
                             {"DATA", "Данные", "Data", kAdcDataMax, &value},
                             {"COMM", "Команда", "Command", kAdcCommandMax, &command}};
    // A read checks only the address; a write checks address, data and command.
    for (int i = 0; i < (read ? 1 : 3); ++i) {
        const Field &f = fields[i];
        // parseRegisterEntry fills *f.out. Any status other than kEntryOk stops the callback
        // before the port is used.
        const int status = parseRegisterEntry(textOf(panel, f.name), f.maximum, *f.out);
        if (status != kEntryOk) {
            ShowMessage(r, registerEntryMessage(status, Text(r, f.ru, f.en), f.maximum, r->language));
            return 0;
        }
    }
    if (read) {
        showCommand(r, 8);
        uint16_t result = 0;
        // Without a module the read counts as succeeded, and result stays 0.
        const bool ok = !HasModule(r) || !failed(r, nextarq_adcRead(r->driverSession,
                                                                    static_cast<uint16_t>(address), &result));
        // The entered address is written back in the panel's register format.
        SetCtrlVal(panel, ctrl(panel, "ADDR"), formatRegisterValue(address, 3).c_str());
        // Only the low 8 bits of the result are shown. On failure the DATA field keeps what was
        // entered.
        if (ok) SetCtrlVal(panel, ctrl(panel, "DATA"), formatRegisterValue(result & 0xFFu, 2).c_str());
        showCommand(r, 0);
        return 0;
    }
    // A write sends address and data first and then the command. If the write is refused, the
    // command is skipped.
    showCommand(r, 1);
    if (HasModule(r) && failed(r, nextarq_adcWrite(r->driverSession, static_cast<uint16_t>(address),
                                                   static_cast<int16_t>(value)))) {
        showCommand(r, 0);
        return 0;
    }
    // The entered command code is shown while it is sent.
    showCommand(r, command);
    // A refused command is only reported, and the command field returns to 0 either way.
    if (HasModule(r)) failed(r, nextarq_adcCommand(r->driverSession, static_cast<uint16_t>(command)));
    showCommand(r, 0);
    return 0;
}

} // namespace tarq::shell
