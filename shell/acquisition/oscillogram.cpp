// SPDX-License-Identifier: GPL-3.0-or-later
// The graph views' drawing: the oscillogram's traces (only the visible span of each channel buffer is
// handed to the graph, which keeps its own min/max summary), the reset ranges, the custom labels of the
// time axis, the scale text and the trigger marker.
#include "acquisition_math.h"
#include "panel_session.h"
#include "shell_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tarq::shell {
namespace {

// Only views 0 and 1 exist, and a view can be drawn only with a base panel and a graph handle.
bool hasGraph(const PanelSession *r, int view) {
    return view >= 0 && view < 2 && r->views[view].base && r->views[view].graph > 0;
}

struct Ranges {
    double xmin = 0, xmax = 0, ymin = 0, ymax = 0;
};

// Reads the range the graph shows now, after any zoom, not the reset range.
Ranges ranges(const PanelSession *r, int view) {
    Ranges g;
    int xMode = 0, yMode = 0;
    GetAxisRange(r->views[view].base->panel, r->views[view].graph, &xMode, &g.xmin, &g.xmax, &yMode, &g.ymin,
                 &g.ymax);
    return g;
}

} // namespace

std::size_t HeldSamples(const PanelSession *r, int channel) {
    // The smaller of the time base's sample count and the buffer's size. A buffer left from
    // another time base is never read past its end, and samples beyond the time base are not
    // drawn.
    return std::min<std::size_t>(r->views[0].sampleCount, r->channelData[channel].samples.size());
}

void DeletePlot(PanelSession *r, int view, int channel, int slot) {
    // Taken by reference and zeroed even when the graph is gone, so a stale handle is never
    // deleted later.
    int &handle = r->views[view].plots[channel][slot];
    if (handle > 0 && hasGraph(r, view))
        DeleteGraphPlot(r->views[view].base->panel, r->views[view].graph, handle, VAL_IMMEDIATE_DRAW);
    handle = 0;
}

// A negative view or channel means all of them. ClearPlots(r, -1, 1) deletes every slot of channel
// 1 in both views.
void ClearPlots(PanelSession *r, int view, int channel) {
    for (int v = 0; v < 2; ++v) {
        if (view >= 0 && v != view) continue;
        for (int c = 0; c < 2; ++c) {
            if (channel >= 0 && c != channel) continue;
            for (int slot = 0; slot < kPlotSlots; ++slot)
                DeletePlot(r, v, c, slot);
        }
    }
}

void DrawTrace(PanelSession *r, int k) {
    if (k < 0 || k > 1 || !hasGraph(r, 0)) return;
    GraphView &v = r->views[0];
    const int panel = v.base->panel;
    // A disabled channel or an empty buffer returns before any plot is touched.
    if (!r->config.channel[k].enabled || r->channelData[k].samples.empty()) return;
    const Ranges g = ranges(r, 0);
    // The previous trace goes first; the graph then keeps one trace per channel (and reuses its values'
    // storage when the new trace has as many).
    for (int slot = 0; slot < kPlotSlots; ++slot) {
        int &handle = v.plots[k][slot];
        // VAL_NO_DRAW avoids a redraw between removing the old trace and plotting the new one.
        if (handle > 0) DeleteGraphPlot(panel, v.graph, handle, VAL_NO_DRAW);
        handle = 0;
    }
    const auto span = traceSpan(g.xmin, g.xmax, v.xResetLeft, v.sampleInterval, HeldSamples(r, k));
    // With nothing to draw, the old trace is already deleted, and the refresh shows the graph
    // without it.
    if (!span) {
        RefreshGraph(panel, v.graph);
        return;
    }
    // Only span->count values from span->first are handed over, starting at x0 with step
    // sampleInterval. A zoom into a long record passes only what it shows.
    const int handle = PlotWaveform(panel, v.graph, r->channelData[k].samples.data() + span->first,
                                    span->count, VAL_DOUBLE, 1.0, 0.0, span->x0, v.sampleInterval,
                                    VAL_THIN_LINE, VAL_NO_POINT, VAL_SOLID, 1, r->channelData[k].color);
    // A failed plot leaves slot 0 at 0.
    v.plots[k][0] = handle > 0 ? handle : 0;
    ShowCursors(r, 0);
}

int ShowOscillogram(PanelSession *r) {
    // Draws nothing while the oscillogram's base node is not shown.
    if (r->views[0].base && r->views[0].base->node.shown) DrawOscillogram(r, -1);
    return 0;
}

void DrawOscillogram(PanelSession *r, int channel) {
    // A channel of -1 draws both enabled channels.
    for (int k = 0; k < 2; ++k)
        if ((channel < 0 || channel == k) && r->config.channel[k].enabled) DrawTrace(r, k);
}

void ShowTriggerMarker(PanelSession *r, int view) {
    if (view != 0 || !hasGraph(r, 0)) return;
    const int panel = r->views[0].base->panel, graph = r->views[0].graph;
    const Ranges g = ranges(r, 0);
    const bool source = r->config.triggerSource != 0;
    const double level = r->config.triggerVolts;
    // tIn means the trigger time 0 lies in the shown x range. lIn means the stored level in volts
    // lies in the y range. Both are false for the software trigger.
    const bool tIn = source && 0.0 >= g.xmin && 0.0 <= g.xmax;
    const bool lIn = source && std::isfinite(level) && level >= g.ymin && level <= g.ymax;
    // Zoomed right of 0 with the level in range, the marker is a horizontal line at the level with
    // x parked at xmin. With neither in range, it is transparent and locked.
    SetCursorAttribute(panel, graph, kTriggerCursor, ATTR_CURSOR_COLOR,
                       tIn || lIn ? VAL_MAGENTA : VAL_TRANSPARENT);
    SetCursorAttribute(panel, graph, kTriggerCursor, ATTR_CROSS_HAIR_STYLE,
                       tIn && lIn ? VAL_LONG_CROSS
                       : tIn      ? VAL_VERTICAL_LINE
                                  : VAL_HORIZONTAL_LINE);
    if (tIn || lIn) SetGraphCursor(panel, graph, kTriggerCursor, tIn ? 0.0 : g.xmin, lIn ? level : g.ymin);
    SetCursorAttribute(panel, graph, kTriggerCursor, ATTR_CURSOR_MODE,
                       tIn || lIn ? VAL_FREE_FORM : VAL_LOCKED);
}

void LabelXAxis(PanelSession *r, int view) {
    if (!hasGraph(r, view)) return;
    GraphView &v = r->views[view];
    const Ranges g = ranges(r, view);
    // Four labels: the left edge, the trigger time 0, the middle and the right edge.
    const double at[4] = {g.xmin, 0.0, g.xmin + (g.xmax - g.xmin) / 2.0, g.xmax};
    // One SI prefix for the axis, named in its title ("Время, мкс"), and the digits that tell a
    // thousandth of the span shown.
    const SiPrefix prefix = siPrefix(std::max(std::fabs(g.xmin), std::fabs(g.xmax)), r->language);
    // Enough decimals to tell a thousandth of the span, counted in units of the prefix.
    const int decimals = decimalsForStep((g.xmax - g.xmin) / 1000.0, prefix.scale);
    for (int i = 0; i < 4; ++i) {
        char number[64];
        std::snprintf(number, sizeof number, "%.*f", decimals, at[i] / prefix.scale);
        std::string text = number;
        // A negative zero such as "-0.00" loses its sign.
        if (text.front() == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
        // The first call appends four items. Later calls replace items 0 to 3 in place, so labels
        // never pile up.
        if (v.labelsMade)
            ReplaceAxisItem(v.base->panel, v.graph, VAL_XAXIS, i, text.c_str(), at[i]);
        else
            InsertAxisItem(v.base->panel, v.graph, VAL_XAXIS, -1, text.c_str(), at[i]);
    }
    v.labelsMade = 1;
    const std::string title =
        std::string(view == 0 ? Text(r, "Время, ", "Time, ") : Text(r, "Частота, ", "Frequency, ")) +
        prefix.symbol + (view == 0 ? Text(r, "с", "s") : Text(r, "Гц", "Hz"));
    SetCtrlAttribute(v.base->panel, v.graph, ATTR_XNAME, title.c_str());
    if (view == 0) ShowTriggerMarker(r, 0);
    ShowCursors(r, view); // a cursor comes and goes with the ranges that hold it
}

void ShowScale(PanelSession *r, int view) {
    if (!hasGraph(r, view)) return;
    GraphView &v = r->views[view];
    if (v.scaleText > 0) {
        int width = 0;
        GetPanelAttribute(v.base->panel, ATTR_WIDTH, &width);
        // The scale text is pinned 50 from the top and 120 left of the panel's right edge, never
        // past its left edge.
        SetCtrlAttribute(v.base->panel, v.scaleText, ATTR_TOP, 50);
        SetCtrlAttribute(v.base->panel, v.scaleText, ATTR_LEFT, std::max(width - 120, 0));
        const Ranges g = ranges(r, view);
        // The oscillogram has 6 divisions and the spectrum 13. A y range of -1.5 to 1.5 gives 0.50
        // per division.
        const double perDivision = (g.ymax - g.ymin) / (view == 0 ? 6.0 : 13.0);
        char text[128];
        std::snprintf(text, sizeof text, "%.2f %s%s", perDivision, v.yUnitText.c_str(),
                      Text(r, "/дел ", "/div"));
        SetCtrlVal(v.base->panel, v.scaleText, text);
    }
    if (view == 0) ShowTriggerMarker(r, 0);
    ShowCursors(r, view);
}

void ResetXAxis(PanelSession *r, int view) {
    if (!hasGraph(r, view)) return;
    const GraphView &v = r->views[view];
    // A range the graph cannot show (nothing acquired yet on the spectrum) leaves the axis as it is.
    if (std::isfinite(v.xResetLeft) && std::isfinite(v.xResetRight) && v.xResetLeft < v.xResetRight)
        SetAxisRange(v.base->panel, v.graph, VAL_MANUAL, v.xResetLeft, v.xResetRight, VAL_NO_CHANGE, 0.0,
                     0.0);
    // Relabels even when the range was left as it was.
    LabelXAxis(r, view);
}

void ResetYAxis(PanelSession *r, int view) {
    if (!hasGraph(r, view)) return;
    const GraphView &v = r->views[view];
    // A reset range that is not finite or not increasing leaves the y axis as it is.
    if (std::isfinite(v.yResetBottom) && std::isfinite(v.yResetTop) && v.yResetBottom < v.yResetTop)
        SetAxisRange(v.base->panel, v.graph, VAL_NO_CHANGE, 0.0, 0.0, VAL_MANUAL, v.yResetBottom,
                     v.yResetTop);
    ShowScale(r, view);
}

void ResetScreen(PanelSession *r, int view) {
    // x first, then y: the trigger marker placed by ShowScale at the end then sees both final
    // ranges.
    ResetXAxis(r, view);
    ResetYAxis(r, view);
}

} // namespace tarq::shell
