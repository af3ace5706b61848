// SPDX-License-Identifier: GPL-3.0-or-later
// The acquisition settings on the tool strip and the main tool bar: channels and gains, the time base,
// the band and reference source, the trigger. Handlers write `config`, keep paired controls in step and
// mark the module for reprogramming at the next pass; only the band goes to the module at once.
//
// The clamps are the GUI-free ones of acquisition_math.h. Nothing here resizes or frees a channel
// buffer: a run may be filling it in a progress step below this handler, and the next read sizes it.
#include "acquisition_math.h"
#include "nextarq.h"
#include "panel_session.h"
#include "spectrum.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace tarq::shell {
namespace {

// -1 stands for no control when the panel is not open, so comparing it with a control id from an
// event never matches.
int ctrl(int panel, const char *name) {
    return panel > 0 ? GetCtrlId(panel, name) : -1;
}

// Writes to a panel that is not open (handle 0 or below) are dropped.
void setValue(int panel, const char *name, int value) {
    if (panel > 0) SetCtrlVal(panel, GetCtrlId(panel, name), value);
}
void setValue(int panel, const char *name, double value) {
    if (panel > 0) SetCtrlVal(panel, GetCtrlId(panel, name), value);
}

// Null when the main tool bar has no item at this index.
const ToolBarItem *mainItem(const PanelSession *r, int index) {
    return static_cast<int>(r->mainToolBar.size()) > index ? &r->mainToolBar[index] : nullptr;
}

// Moves the trigger marker to the level, keeping its x, colour and style.
void moveMarkerLevel(PanelSession *r) {
    // Only view 0, the oscillogram, carries the trigger marker.
    const GraphView &v = r->views[0];
    if (!v.base || v.graph <= 0) return;
    double x = 0.0, y = 0.0;
    GetGraphCursor(v.base->panel, v.graph, kTriggerCursor, &x, &y);
    // The marker's x is read back and written unchanged, so only its height follows the new level
    // in volts.
    SetGraphCursor(v.base->panel, v.graph, kTriggerCursor, x, r->config.triggerVolts);
}

void setTriggerLevel(PanelSession *r, const TriggerLevel &level) {
    r->config.triggerLevel = level.dbm;
    r->config.triggerVolts = level.volts;
    // LEVEL shows the volts divided by the scale chosen in CLEVEL, and a scale of 0 or below
    // counts as 1. With a scale of 0.001, 0.2236 V shows as 223.6.
    const double scale = r->views[0].levelEntryScale > 0 ? r->views[0].levelEntryScale : 1.0;
    setValue(r->trgPanel, "LEVEL_2", level.dbm);
    setValue(r->trgPanel, "LEVEL", level.volts / scale);
    moveMarkerLevel(r);
    // Only the flag is set: the module gets the level at its next reprogramming.
    r->reconfigure = 1;
}

int entered(int panel, int control) {
    int v = 0;
    GetCtrlVal(panel, control, &v);
    return v;
}
double enteredDouble(int panel, int control) {
    double v = 0.0;
    GetCtrlVal(panel, control, &v);
    return v;
}

} // namespace

void ApplyTimeBase(PanelSession *r) {
    PanelConfig &c = r->config;
    if (r->mdPanel > 0) SetCtrlIndex(r->mdPanel, ctrl(r->mdPanel, "CDF"), c.spanCode % 5);
    setValue(r->tmPanel, "PACK", static_cast<int>(c.packetCount));
    // The configuration goes through timeAxisFor so that the stored packet length and pre-trigger
    // keep its limits. A pre-trigger left from a longer packet is pulled inside the new one.
    const TimeAxis a = timeAxisFor(c.packetSamples, c.preTrigger, c.triggerSource);
    c.packetSamples = a.packetSamples;
    c.preTrigger = a.preTrigger;
    // SMPL shows units of kSampleStep, not samples.
    setValue(r->tmPanel, "SMPL", static_cast<int>(c.packetSamples / kSampleStep));
    // Measured while the user still sets up, rather than after the first spectrum.
    planSpectrumAhead(c.packetSamples);
    // View 0 takes the new axis, so traceSpan and the x reset range match the time base.
    GraphView &v = r->views[0];
    v.sampleInterval = kSampleInterval;
    v.sampleCount = a.sampleCount;
    v.recordDuration = a.recordDuration;
    v.preTriggerTime = a.preTriggerTime;
    v.xResetLeft = a.xResetLeft;
    v.xResetRight = a.xResetRight;
    if (r->tmPanel > 0) {
        setValue(r->tmPanel, "TIME", a.recordDuration);
        const int t0 = ctrl(r->tmPanel, "T0");
        // T0's range follows the source: with the software trigger it starts at 0.
        SetCtrlAttribute(r->tmPanel, t0, ATTR_MIN_VALUE, a.t0Min);
        SetCtrlAttribute(r->tmPanel, t0, ATTR_MAX_VALUE, a.t0Max);
        SetCtrlVal(r->tmPanel, t0, a.preTriggerTime);
        setValue(r->tmPanel, "PSMPL", static_cast<int>(c.preTrigger));
    }
    // Each control item on view 0's tool bar is capped at the new packet count and shows
    // currentPacket.
    for (const ToolBarItem &it : v.toolBar)
        if (it.itemType == TOOLBAR_CONTROL && it.itemPanel > 0) {
            SetCtrlAttribute(it.itemPanel, it.itemControl, ATTR_MAX_VALUE,
                             static_cast<double>(c.packetCount));
            SetCtrlVal(it.itemPanel, it.itemControl, static_cast<int>(c.currentPacket));
        }
    // Resets the x range to the new record and relabels it, which also places the trigger marker
    // again.
    ResetXAxis(r, 0);
    r->reconfigure = 1;
}

// The two input buttons act as one toggle: the one shown is the choice it makes.
static void showTriggerInput(PanelSession *r) {
    const int p = r->trgPanel;
    if (p <= 0) return;
    if (ctrl(p, "RS50") > 0)
        SetCtrlAttribute(p, ctrl(p, "RS50"), ATTR_VISIBLE, r->config.triggerInput == 1 ? 1 : 0);
    if (ctrl(p, "RS1") > 0)
        SetCtrlAttribute(p, ctrl(p, "RS1"), ATTR_VISIBLE, r->config.triggerInput == 1 ? 0 : 1);
}

void ShowGainControl(PanelSession *r) {
    // Hardware version 0 has no gain control: a gain typed there would silently do nothing.
    bool supported = true;
    // Without a module, or when the revision query fails, the gain controls stay enabled.
    if (HasModule(r)) {
        char driver[NEXTARQ_TEXT_SIZE] = {}, instrument[NEXTARQ_TEXT_SIZE] = {};
        supported = !(nextarq_revision_query(r->driverSession, driver, instrument) >= 0 &&
                      std::string(instrument) == "0");
    }
    for (int k = 0; k < 2; ++k) {
        const int p = r->channelData[k].panel;
        // The strip's AMP and the matching main tool bar item are dimmed or enabled together.
        if (p > 0 && ctrl(p, "AMP") > 0) SetCtrlAttribute(p, ctrl(p, "AMP"), ATTR_DIMMED, supported ? 0 : 1);
        if (const ToolBarItem *item = mainItem(r, kItemGainOf[k]); item && item->itemPanel > 0)
            SetCtrlAttribute(item->itemPanel, item->itemControl, ATTR_DIMMED, supported ? 0 : 1);
    }
}

void UpdateTriggerPanel(PanelSession *r) {
    const int p = r->trgPanel;
    const uint16_t s = r->config.triggerSource;
    if (p > 0) {
        // Level entries are dimmed for sources 0, 3 and 4. The slope buttons are dimmed for
        // sources 0 and 4.
        const int levelDim = s == 0 || s >= 3 ? 1 : 0;
        for (const char *name : {"LEVEL", "LEVEL_2", "CLEVEL", "ELEVEL", "ALEVEL", "BLEVEL"})
            if (ctrl(p, name) > 0) SetCtrlAttribute(p, ctrl(p, name), ATTR_DIMMED, levelDim);
        for (const char *name : {"RISE", "FALL"})
            if (ctrl(p, name) > 0) SetCtrlAttribute(p, ctrl(p, name), ATTR_DIMMED, s == 0 || s == 4 ? 1 : 0);
    }
    // T0 is dimmed only for source 0, where the pre-trigger time is 0.
    if (r->tmPanel > 0) SetCtrlAttribute(r->tmPanel, ctrl(r->tmPanel, "T0"), ATTR_DIMMED, s == 0 ? 1 : 0);
    // Re-deriving the level also rewrites LEVEL with the current entry scale and moves the marker.
    // This is how a new CLEVEL scale reaches the entry.
    if (s == 1 || s == 2) {
        // The stored level in dBm decides; volts are derived from it with the driver's conversion.
        if (auto level = triggerLevelFromDbm(r->config.triggerLevel)) setTriggerLevel(r, *level);
    }
    if (s != 0 && p > 0) {
        setValue(p, "AUTO", static_cast<int>(r->config.autoTrigger));
        if (ctrl(p, "FALL") > 0)
            SetCtrlAttribute(p, ctrl(p, "FALL"), ATTR_VISIBLE, r->config.triggerSlope ? 1 : 0);
        if (ctrl(p, "RISE") > 0)
            SetCtrlAttribute(p, ctrl(p, "RISE"), ATTR_VISIBLE, r->config.triggerSlope ? 0 : 1);
        // T0 gets the preTriggerTime of the last ApplyTimeBase. When the source changes,
        // ApplyTimeBase runs after this call and writes T0 again for the new source.
        setValue(r->tmPanel, "T0", r->views[0].preTriggerTime);
    }
    showTriggerInput(r);
    ShowTriggerMarker(r, 0);
    // The SRC ring is set from the stored source, so it agrees with the configuration even when
    // the call does not come from the ring.
    if (p > 0) SetCtrlIndex(p, ctrl(p, "SRC"), s);
    r->reconfigure = 1;
}

void ShowChannelRange(PanelSession *r, int k) {
    const int p = r->channelData[k].panel;
    if (p > 0 && ctrl(p, "RING") > 0) SetCtrlVal(p, ctrl(p, "RING"), r->config.channel[k].range);
    UpdateTriggerPanel(r);
    // The y reset range is -1.5 to 1.5 whatever range was chosen.
    r->views[0].yResetBottom = -1.5;
    r->views[0].yResetTop = 1.5;
    ResetYAxis(r, 0);
}

int CHCallback(int panel, int control, int event, void *data, int, int) {
    if (event != EVENT_COMMIT) return 0;
    PanelSession *r = LookupRecordFromToolBar(data, panel, control);
    if (!r) return 0;
    // Both channels are synced on every commit. The channel whose strip sent the event reads its
    // ON control and copies it to the tool bar button. Any other channel (both, for a tool bar
    // event) reads the button and copies it to the strip.
    for (int k = 0; k < 2; ++k) {
        const ToolBarItem *item = mainItem(r, kItemChannelOf[k]);
        const int chPanel = r->channelData[k].panel;
        if (panel == chPanel) {
            r->config.channel[k].enabled = entered(panel, control) ? 1 : 0;
            if (item && item->toolBar > 0)
                SetToolBarItemAttribute(item->toolBar, item->itemIndex, ATTR_TB_STATE,
                                        static_cast<int>(r->config.channel[k].enabled));
        } else if (item && item->toolBar > 0) {
            int state = 0;
            GetToolBarItemAttribute(item->toolBar, item->itemIndex, ATTR_TB_STATE, &state);
            r->config.channel[k].enabled = state ? 1 : 0;
            setValue(chPanel, "ON", static_cast<int>(r->config.channel[k].enabled));
        }
        // A channel turned off loses slot 0 of its plot in both views. Its buffer is kept.
        if (!r->config.channel[k].enabled) {
            DeletePlot(r, 0, k, 0);
            DeletePlot(r, 1, k, 0);
        }
    }
    // Refreshes the axis and marks the module for reprogramming with the new channel set.
    ApplyTimeBase(r);
    return 0;
}

int AMPCallback(int panel, int control, int event, void *data, int, int) {
    if (event != EVENT_COMMIT && event != EVENT_VAL_CHANGED) return 0;
    PanelSession *r = LookupRecordFromToolBar(data, panel, control);
    if (!r) return 0;
    for (int k = 0; k < 2; ++k) {
        const ToolBarItem *item = mainItem(r, kItemGainOf[k]);
        const int chPanel = r->channelData[k].panel;
        const bool fromStrip = panel == chPanel;
        const bool fromBar = item && panel == item->itemPanel;
        // Only the channel whose strip or tool bar item sent the event is changed.
        if (!fromStrip && !fromBar) continue;
        double gain = enteredDouble(panel, control);
        // A non-finite entry gives 0 dB. Any other entry is clamped to 0 to kMaxGainDb.
        gain = std::isfinite(gain) ? std::clamp(gain, 0.0, kMaxGainDb) : 0.0;
        r->config.channel[k].gain = gain;
        // The clamped gain is written to the other control of the pair, so both show the same
        // value.
        if (fromStrip && item && item->itemPanel > 0) SetCtrlVal(item->itemPanel, item->itemControl, gain);
        if (fromBar) setValue(chPanel, "AMP", gain);
        r->reconfigure = 1;
    }
    return 0;
}

int TMCallback(int panel, int control, int event, void *data, int, int) {
    if (event != EVENT_COMMIT && event != EVENT_VAL_CHANGED) return 0;
    PanelSession *r = LookupRecord(data, panel);
    if (!r) return 0;
    PanelConfig &c = r->config;
    if (panel == r->tmPanel) {
        // Each entry is converted against the other current settings. A larger PACK may be lowered
        // so that the packets still fit, but the packet length stays as it is.
        if (control == ctrl(panel, "PACK")) {
            c.packetCount = packetCountFor(entered(panel, control), c.packetSamples);
            // currentPacket is pulled into 1 to packetCount, so it never points past the new last
            // packet.
            c.currentPacket = static_cast<int16_t>(std::clamp<int>(c.currentPacket, 1, c.packetCount));
        } else if (control == ctrl(panel, "SMPL")) {
            c.packetSamples = packetSamplesForUnits(entered(panel, control), c.packetCount);
        } else if (control == ctrl(panel, "PSMPL")) {
            c.preTrigger = preTriggerForSamples(entered(panel, control), c.packetSamples);
        } else if (control == ctrl(panel, "TIME")) {
            c.packetSamples = packetSamplesForTime(enteredDouble(panel, control), c.packetCount);
        } else if (control == ctrl(panel, "T0")) {
            c.preTrigger = preTriggerForTime(enteredDouble(panel, control), c.packetSamples);
        }
        ApplyTimeBase(r); // shows every clamped value
    } else if (panel == r->mdPanel) {
        if (control == ctrl(panel, "CDF")) {
            int index = 0;
            GetCtrlIndex(panel, control, &index);
            // The ring index is kept within 0 to 9.
            c.spanCode = static_cast<int16_t>(std::clamp(index, 0, 9));
            // At once when the module is free; under an operation the next pass applies it (below).
            if (HasModule(r))
                if (const OperationGate::Token op = BeginCommand(r))
                    nextarq_configSpanF(r->driverSession, c.spanCode);
            // Span codes 5 to 9 reset the spectrum's x range to 250–500 MHz. Codes 0 to 4 reset it
            // to 0–250 MHz.
            const bool upper = c.spanCode / 5 != 0;
            r->views[1].xResetLeft = upper ? 250e6 : 0.0;
            r->views[1].xResetRight = upper ? 500e6 : 250e6;
            ResetXAxis(r, 1);
        } else if (control == ctrl(panel, "SO4")) {
            int index = 0;
            GetCtrlIndex(panel, control, &index);
            // Kept within 0 to 2 and only stored; the reconfigure flag below takes it to the
            // module.
            c.baseFrequency = static_cast<int16_t>(std::clamp(index, 0, 2));
        }
    }
    // Set for every event on these panels, even one from a control that matched no branch.
    r->reconfigure = 1;
    return 0;
}

int TRGCallback(int panel, int control, int event, void *data, int, int) {
    if (event != EVENT_COMMIT && event != EVENT_VAL_CHANGED) return 0;
    PanelSession *r = LookupRecord(data, panel);
    // Events from any other panel are ignored, even when a record was found.
    if (!r || panel != r->trgPanel) return 0;
    PanelConfig &c = r->config;
    if (control == ctrl(panel, "LEVEL_2")) {
        // An entry that is not a number changes nothing.
        if (auto level = triggerLevelFromDbm(enteredDouble(panel, control))) setTriggerLevel(r, *level);
    } else if (control == ctrl(panel, "LEVEL")) {
        const double scale = r->views[0].levelEntryScale > 0 ? r->views[0].levelEntryScale : 1.0;
        // A level of 0 V or below, or not a number, is refused: the entries show the level kept.
        const auto level = triggerLevelFromVolts(enteredDouble(panel, control) * scale);
        // On a refused entry the stored level is applied again, so both entries are rewritten to
        // it.
        setTriggerLevel(r, level ? *level : TriggerLevel{c.triggerLevel, c.triggerVolts});
    } else if (control == ctrl(panel, "SRC")) {
        int index = 0;
        GetCtrlIndex(panel, control, &index);
        // Kept within 0 to 4, the indices of the SRC ring.
        c.triggerSource = static_cast<uint16_t>(std::clamp(index, 0, 4));
        // The panel is updated first. ApplyTimeBase then computes the pre-trigger time for the new
        // source and rewrites T0.
        UpdateTriggerPanel(r);
        ApplyTimeBase(r);
        r->reconfigure = 1;
    } else if (control == ctrl(panel, "CLEVEL")) {
        double scale = 1.0;
        GetCtrlVal(panel, control, &scale);
        // The CLEVEL value is the divisor for the LEVEL entry. A value that is not finite or not
        // positive gives 1.
        r->views[0].levelEntryScale = std::isfinite(scale) && scale > 0 ? scale : 1.0;
        int index = 0;
        GetCtrlIndex(panel, control, &index);
        std::string label;
        GetLabelFromIndex(panel, control, index, &label);
        // The chosen item's label is shown in ELEVEL.
        if (ctrl(panel, "ELEVEL") > 0) SetCtrlVal(panel, ctrl(panel, "ELEVEL"), label.c_str());
        // Rewrites LEVEL in the new scale, for sources 1 and 2 only.
        UpdateTriggerPanel(r);
    } else if (control == ctrl(panel, "RISE") || control == ctrl(panel, "FALL")) {
        // Clicking RISE stores slope 1 and shows FALL in its place: the button shown is the choice
        // it makes.
        c.triggerSlope = control == ctrl(panel, "RISE") ? 1 : 0;
        SetCtrlAttribute(panel, ctrl(panel, "FALL"), ATTR_VISIBLE, c.triggerSlope ? 1 : 0);
        SetCtrlAttribute(panel, ctrl(panel, "RISE"), ATTR_VISIBLE, c.triggerSlope ? 0 : 1);
        r->reconfigure = 1;
    } else if (control == ctrl(panel, "RS1") || control == ctrl(panel, "RS50")) {
        // Kept in the configuration only: the module has no setting for it, so nothing is reprogrammed.
        c.triggerInput = control == ctrl(panel, "RS1") ? 1 : 0;
        showTriggerInput(r);
    } else if (control == ctrl(panel, "AUTO")) {
        // AUTO is stored as 0 or 1.
        c.autoTrigger = entered(panel, control) ? 1 : 0;
        r->reconfigure = 1;
    }
    return 0;
}

void WireControlPanels(PanelSession *r) {
    // Each row holds up to six control names, and a nullptr ends a shorter row. The trigger panel
    // therefore takes two rows.
    const struct {
        int panel;
        const char *names[6];
        CtrlCallbackPtr callback;
    } wiring[] = {
        {r->tmPanel, {"PACK", "SMPL", "PSMPL", "TIME", "T0", nullptr}, TMCallback},
        {r->mdPanel, {"CDF", "SO4", nullptr}, TMCallback},
        {r->trgPanel, {"SRC", "LEVEL_2", "LEVEL", "CLEVEL", "RISE", "FALL"}, TRGCallback},
        {r->trgPanel, {"AUTO", "RS1", "RS50", nullptr}, TRGCallback},
        {r->tmpPanel, {"TIMER", nullptr}, TIMERCallback},
    };
    for (const auto &w : wiring) {
        // Panels that are not open are skipped, and so is any name the panel does not have.
        if (w.panel <= 0) continue;
        for (const char *name : w.names)
            if (name && GetCtrlId(w.panel, name) > 0)
                InstallCtrlCallback(w.panel, GetCtrlId(w.panel, name), w.callback, r);
    }
    for (int k = 0; k < 2; ++k) {
        const int p = r->channelData[k].panel;
        if (p <= 0) continue;
        // Each open channel strip gets the ON and AMP handlers, with the record as callback data.
        InstallCtrlCallback(p, GetCtrlId(p, "ON"), CHCallback, r);
        InstallCtrlCallback(p, GetCtrlId(p, "AMP"), AMPCallback, r);
    }
}

} // namespace tarq::shell
