// SPDX-License-Identifier: GPL-3.0-or-later
// The graph views' mouse and tool bar: zoom about the mouse (paced while a button is held, one shift
// per wheel event), the measurement cursors with their readouts, and the trigger marker dragged to set
// the pre-trigger time and the level. The arithmetic and the texts are graph_tools.h's; the trigger
// marker goes through the time-base and trigger handlers, as if the user had typed the values.
#include "graph_tools.h"
#include "panel_session.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace tarq::shell {
namespace {

constexpr const char *kReadoutNames[3] = {"TXT1", "TXT2", "TXT3"};
constexpr int kReadoutStripHeight = 46; // three lines of text

bool hasGraph(const PanelSession *r, int view) {
    return view >= 0 && view < 2 && r->views[view].base && r->views[view].graph > 0;
}

int readout(const GraphView &v, int i) {
    return GetCtrlId(v.base->panel, kReadoutNames[i]);
}

struct Ranges {
    double xmin = 0, xmax = 0, ymin = 0, ymax = 0;
    bool contains(double x, double y) const { return x >= xmin && x <= xmax && y >= ymin && y <= ymax; }
};

Ranges ranges(const GraphView &v) {
    Ranges g;
    GetAxisRange(v.base->panel, v.graph, nullptr, &g.xmin, &g.xmax, nullptr, &g.ymin, &g.ymax);
    return g;
}

int viewOfPanel(const PanelSession *r, int panel) {
    for (int k = 0; k < 2; ++k)
        if (r->views[k].base && r->views[k].base->panel == panel) return k;
    return -1;
}

CursorUnits unitsOf(const PanelSession *r, int view) {
    return cursorUnits(view == 1, r->language, r->views[view].yUnitText, r->views[view].sampleInterval);
}

void lockCursors(const GraphView &v) {
    for (int c = 1; c <= kTriggerCursor; ++c)
        SetCursorAttribute(v.base->panel, v.graph, c, ATTR_CURSOR_MODE, VAL_LOCKED);
}

// Where the dragged trigger marker sets the pre-trigger time and the level: only on the oscillogram with
// a hardware trigger, and for each of the two only while the marker could move that way.
struct MarkerDrag {
    bool time = false, level = false;
};
MarkerDrag markerDrag(const PanelSession *r, int view) {
    MarkerDrag d;
    if (view != 0 || r->config.triggerSource == 0) return d;
    const Ranges g = ranges(r->views[0]);
    d.time = 0.0 >= g.xmin && 0.0 <= g.xmax;
    d.level = std::isfinite(r->config.triggerVolts) && r->config.triggerVolts >= g.ymin &&
              r->config.triggerVolts <= g.ymax;
    return d;
}

void enterValue(int panel, const char *name, double value, CtrlCallbackPtr handler, void *data) {
    const int c = panel > 0 ? GetCtrlId(panel, name) : -1;
    if (c <= 0) return;
    SetCtrlVal(panel, c, value);
    if (handler) handler(panel, c, EVENT_COMMIT, data, 0, 0);
}

void dragMarker(PanelSession *r, int view, bool ended) {
    const GraphView &v = r->views[0];
    const MarkerDrag d = markerDrag(r, view);
    if (!d.time && !d.level) return;
    // Both values from the position before either handler runs: the time base's handler resets the
    // axis and brings the marker back to the trigger instant.
    double x = 0.0, y = 0.0;
    GetGraphCursor(v.base->panel, v.graph, kTriggerCursor, &x, &y);
    const double scale = v.levelEntryScale > 0 ? v.levelEntryScale : 1.0;
    if (d.time) enterValue(r->tmPanel, "T0", x + v.preTriggerTime, ended ? TMCallback : nullptr, r);
    if (d.level) enterValue(r->trgPanel, "LEVEL", y / scale, TRGCallback, r);
}

// Ends the zoom loop: the user's Stop or a close since the loop began.
struct StopWatch {
    PanelSession *r;
    bool stopAtStart;
    explicit StopWatch(PanelSession *record) : r(record), stopAtStart(record->gate.stopRequested()) {}
    bool stopped() const { return r->gate.quitRequested() || (!stopAtStart && r->gate.stopRequested()); }
};

} // namespace

bool ZoomStep(PanelSession *r, int view, ZoomMode mode, ZoomAction action, double px, double py) {
    if (!hasGraph(r, view) || mode == ZoomMode::None || action == ZoomAction::None) return false;
    GraphView &v = r->views[view];
    const Ranges g = ranges(v);
    const int divisor = mode == ZoomMode::XY ? kWheelDivisorBothAxes : kWheelDivisorOneAxis;
    bool changed = false;
    if (mode == ZoomMode::X || mode == ZoomMode::XY) {
        const SpanLimits l = xSpanLimits(v.xResetLeft, v.xResetRight, v.sampleInterval);
        if (const auto x = zoomAxis({g.xmin, g.xmax}, px, action, divisor, l)) {
            SetAxisRange(v.base->panel, v.graph, VAL_MANUAL, x->low, x->high, VAL_NO_CHANGE, 0.0, 0.0);
            LabelXAxis(r, view);
            changed = true;
        }
    }
    if (mode == ZoomMode::Y || mode == ZoomMode::XY) {
        const SpanLimits l = ySpanLimits(v.yResetBottom, v.yResetTop);
        if (const auto y = zoomAxis({g.ymin, g.ymax}, py, action, divisor, l)) {
            SetAxisRange(v.base->panel, v.graph, VAL_NO_CHANGE, 0.0, 0.0, VAL_MANUAL, y->low, y->high);
            ShowScale(r, view);
            changed = true;
        }
    }
    return changed;
}

void ZoomWithMouse(PanelSession *r, int view, int event, int x, int y) {
    if (!hasGraph(r, view)) return;
    // One zoom at a time: a click inside the loop's own events zooms nothing more.
    const OperationGate::Token op = r->gate.tryBegin(Operation::Zoom);
    if (!op) return;
    const GraphView &v = r->views[view];
    const int panel = v.base->panel;
    const bool wheel = event == EVENT_MOUSE_WHEEL;
    double px = 0.0, py = 0.0;
    if (!wheel) GetGraphCoordsFromPoint(panel, v.graph, MakePoint(x, y), &px, &py);
    const StopWatch watch(r);
    for (;;) {
        int left = 0, right = 0, modifiers = 0;
        GetRelativeMouseState(panel, v.graph, nullptr, nullptr, &left, &right, &modifiers);
        const ZoomMode mode = zoomModeFor(v.zoomX != 0, v.zoomY != 0, modifiers);
        const ZoomAction action = zoomActionFor(wheel, y, left != 0, right != 0);
        if (mode == ZoomMode::None || action == ZoomAction::None) break;
        ZoomStep(r, view, mode, action, px, py);
        if (wheel) break; // one wheel event, one shift
        // The next turn after a fixed time, with events let through meanwhile (the release among them).
        const double next = Timer() + kZoomTurnSeconds;
        do {
            ProcessSystemEvents();
            if (watch.stopped() || !hasGraph(r, view)) break;
            Delay(0.002);
        } while (Timer() < next);
        if (watch.stopped() || !hasGraph(r, view)) break;
    }
}

void ShowCursorReadout(PanelSession *r, int view, int k) {
    if (!hasGraph(r, view) || k < 0 || k > 1) return;
    const GraphView &v = r->views[view];
    if (!v.cursorsOn) return;
    double x = 0.0, y = 0.0, x2 = 0.0, y2 = 0.0;
    GetGraphCursor(v.base->panel, v.graph, k + 1, &x, &y);
    GetGraphCursor(v.base->panel, v.graph, 2 - k, &x2, &y2);
    const CursorUnits u = unitsOf(r, view);
    const int text = readout(v, k), delta = readout(v, 2);
    if (text > 0) SetCtrlVal(v.base->panel, text, cursorReadout(k + 1, x, y, u).c_str());
    if (delta > 0) SetCtrlVal(v.base->panel, delta, cursorDeltaReadout(x, y, x2, y2, u).c_str());
}

void ShowCursors(PanelSession *r, int view) {
    if (!hasGraph(r, view)) return;
    const GraphView &v = r->views[view];
    const Ranges g = ranges(v);
    for (int k = 0; k < 2; ++k) {
        const CursorEntry &e = v.cursors[k];
        const int c = k + 1;
        if (v.cursorsOn && g.contains(e.x, e.y)) {
            SetCursorAttribute(v.base->panel, v.graph, c, ATTR_CURSOR_COLOR, e.color);
            SetCursorAttribute(v.base->panel, v.graph, c, ATTR_CURSOR_MODE, VAL_FREE_FORM);
            SetGraphCursor(v.base->panel, v.graph, c, e.x, e.y);
            ShowCursorReadout(r, view, k);
        } else {
            SetCursorAttribute(v.base->panel, v.graph, c, ATTR_CURSOR_COLOR, VAL_TRANSPARENT);
            SetCursorAttribute(v.base->panel, v.graph, c, ATTR_CURSOR_MODE, VAL_LOCKED);
        }
    }
}

void LayoutCursorReadouts(PanelSession *r, int view) {
    if (!hasGraph(r, view)) return;
    GraphView &v = r->views[view];
    const int panel = v.base->panel;
    int height = 0, width = 0, graphTop = 0, graphLeft = 0;
    GetPanelAttribute(panel, ATTR_HEIGHT, &height);
    GetPanelAttribute(panel, ATTR_WIDTH, &width);
    GetCtrlAttribute(panel, v.graph, ATTR_TOP, &graphTop);
    GetCtrlAttribute(panel, v.graph, ATTR_LEFT, &graphLeft);
    // The readouts get a strip of their own under the graph, three columns from the graph's left edge:
    // over the graph they would cover its axis labels, and at a sixth of the width apart they would
    // cover each other on a panel of the usual size.
    const int strip = v.cursorsOn ? kReadoutStripHeight : 0;
    SetCtrlAttribute(panel, v.graph, ATTR_HEIGHT, std::max(height - graphTop - 2 - strip, 1));
    const int top = height - kReadoutStripHeight;
    const int column = std::max((width - graphLeft) / 3, 1);
    for (int i = 0; i < 3; ++i) {
        const int text = readout(v, i);
        if (text <= 0) continue;
        SetCtrlAttribute(panel, text, ATTR_VISIBLE, v.cursorsOn);
        SetCtrlAttribute(panel, text, ATTR_TOP, top);
        SetCtrlAttribute(panel, text, ATTR_LEFT, graphLeft + i * column);
        SetCtrlAttribute(panel, text, ATTR_WIDTH, std::max(column - 4, 1));
        SetCtrlAttribute(panel, text, ATTR_HEIGHT, kReadoutStripHeight);
    }
    for (int k = 0; k < 2; ++k) {
        const int c = k + 1;
        CursorEntry &e = v.cursors[k];
        SetCursorAttribute(panel, v.graph, c, ATTR_CURSOR_COLOR, v.cursorsOn ? e.color : VAL_TRANSPARENT);
        SetCursorAttribute(panel, v.graph, c, ATTR_CURSOR_MODE, v.cursorsOn ? VAL_FREE_FORM : VAL_LOCKED);
        ShowCursorReadout(r, view, k);
        const int text = readout(v, k);
        if (text > 0) SetCtrlAttribute(panel, text, ATTR_TEXT_COLOR, e.color);
        if (v.cursorsOn) {
            GetGraphCursor(panel, v.graph, c, &e.x, &e.y);
            ShowCursors(r, view);
        }
    }
}

int grNewCallback(int panel, int control, int event, void *data, int eventData1, int eventData2) {
    PanelSession *r = LookupRecord(data, panel);
    if (!r) return 0;
    const int view = viewOfPanel(r, panel);
    if (view < 0 || !hasGraph(r, view) || control != r->views[view].graph) return 0;
    if (event == EVENT_GOT_FOCUS || event == EVENT_DISCARD || GetWaitCursorState()) return 0;
    int visible = 0;
    GetPanelAttribute(panel, ATTR_VISIBLE, &visible);
    if (!visible) return 0;
    GraphView &v = r->views[view];
    int modifiers = 0;
    GetRelativeMouseState(panel, control, nullptr, nullptr, nullptr, nullptr, &modifiers);
    const bool zoom = (modifiers & (kCtrlKey | kShiftKey)) != 0 || v.zoomX || v.zoomY;
    if (zoom) {
        switch (event) {
        case EVENT_LEFT_CLICK:
        case EVENT_RIGHT_CLICK:
        case EVENT_MOUSE_WHEEL:
            lockCursors(v);
            // Clicks carry (vertical, horizontal) pixel positions; a wheel event its direction and x.
            ZoomWithMouse(r, view, event, eventData2, eventData1);
            if (!hasGraph(r, view)) return -1;
            ShowTriggerMarker(r, view);
            ShowCursors(r, view);
            return -1;
        case EVENT_ZOOM:
            LabelXAxis(r, view);
            ShowScale(r, view);
            return -1;
        default:
            return 0;
        }
    }
    int active = 0;
    // The release itself always reaches the graph, which ends its drag with it (and then commits).
    const int taken = event == EVENT_COMMIT ? -1 : 0;
    switch (event) {
    case EVENT_COMMIT:
    case EVENT_LEFT_CLICK_UP:
        GetActiveGraphCursor(panel, control, &active);
        if (active == 1 || active == 2) {
            if (!v.cursorsOn) return 0;
            CursorEntry &e = v.cursors[active - 1];
            GetGraphCursor(panel, control, active, &e.x, &e.y);
            ShowCursorReadout(r, view, active - 1);
            return taken;
        }
        if (active == kTriggerCursor) {
            dragMarker(r, view, true);
            return taken;
        }
        return 0;
    case EVENT_VAL_CHANGED:
        GetActiveGraphCursor(panel, control, &active);
        if (active == 1 || active == 2) {
            CursorEntry &e = v.cursors[active - 1];
            GetGraphCursor(panel, control, active, &e.x, &e.y);
            ShowCursorReadout(r, view, active - 1);
        } else if (active == kTriggerCursor) {
            dragMarker(r, view, false);
        }
        return 0;
    case EVENT_LEFT_CLICK:
        ShowTriggerMarker(r, view);
        ShowCursors(r, view);
        return 0;
    default:
        return 0;
    }
}

int ARMCallback(int panel, int control, int event, void *data, int, int) {
    if (event != EVENT_COMMIT) return 0;
    PanelSession *r = LookupRecordFromToolBar(data, panel, control);
    if (!r) return 0;
    int toolBar = 0, index = 0;
    if (GetToolBarFromCtrl(panel, control, &toolBar, &index) < 0) return 0;
    for (int k = 0; k < 2; ++k) {
        GraphView &v = r->views[k];
        for (std::size_t id = 0; id < v.graphTools.size(); ++id) {
            const ToolBarItem &it = v.graphTools[id];
            if (it.toolBar != toolBar || it.itemIndex != index || !hasGraph(r, k)) continue;
            int state = 0;
            GetToolBarItemAttribute(toolBar, index, ATTR_TB_STATE, &state);
            state = state ? 1 : 0;
            switch (static_cast<int>(id)) {
            case kToolItemZoomX:
                v.zoomX = state;
                SetCtrlAttribute(v.base->panel, v.graph, ATTR_ZOOM_X, state);
                break;
            case kToolItemZoomY:
                v.zoomY = state;
                SetCtrlAttribute(v.base->panel, v.graph, ATTR_ZOOM_Y, state);
                break;
            case kToolItemUnzoom:
                ResetScreen(r, k);
                ShowCursors(r, k);
                break;
            case kToolItemCursor:
                v.cursorsOn = state;
                LayoutCursorReadouts(r, k);
                break;
            case kToolItemPeak:
                v.peakMode = state;
                LayoutCursorReadouts(r, k);
                break;
            default:
                break;
            }
            return 0;
        }
    }
    return 0;
}

} // namespace tarq::shell
