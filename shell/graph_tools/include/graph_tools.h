// SPDX-License-Identifier: GPL-3.0-or-later
// The arithmetic and texts of the graph tools, without the toolkit: which axes a zoom turn acts on,
// one zoom or shift step of an axis kept finite within its span limits, and the cursor readouts in
// both languages. The graph views' handlers call these and only show the result.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarq::shell {

constexpr double kZoomFactor = 1.2;        // span divided (zoom in) or multiplied (zoom out) per turn
constexpr int kWheelDivisorOneAxis = 200;  // a wheel event shifts one axis by span / 200
constexpr int kWheelDivisorBothAxes = 20;  // and both axes together by span / 20
constexpr double kZoomTurnSeconds = 0.04;  // a held button zooms 25 turns a second, whatever the machine
constexpr double kMaxSpanOfReset = 1000.0; // zooming out stops at 1000 times the reset range
constexpr double kMinYSpanOfReset = 1e-6;  // zooming in on the level axis stops at 1e-6 of it

// Modifier bits as the toolkit's mouse state reports them.
constexpr int kCtrlKey = 1;
constexpr int kShiftKey = 2;

enum class ZoomMode { None, X, Y, XY };
// The tool bar's toggles decide first (with no key, or the key of the same axes); without them the
// keys alone: Ctrl zooms time or frequency, Shift the level, both keys both axes.
ZoomMode zoomModeFor(bool zoomX, bool zoomY, int modifiers);

enum class ZoomAction { None, In, Out, ShiftSmaller, ShiftLarger };
// What a turn does: a held button zooms (left in, right out); a wheel event shifts, in its direction
// (2 towards smaller values, 3 towards larger). A click's position is never read as a wheel direction.
ZoomAction zoomActionFor(bool wheelEvent, int wheelDirection, bool leftDown, bool rightDown);

struct AxisRange {
    double low = 0.0, high = 0.0;
};
struct SpanLimits {
    double minSpan = 0.0, maxSpan = 0.0;
};
// Horizontal axis: from one sample interval (or one bin) up to 1000 times the reset range.
SpanLimits xSpanLimits(double resetLow, double resetHigh, double step);
// Vertical axis: from 1e-6 to 1000 times the reset range.
SpanLimits ySpanLimits(double resetLow, double resetHigh);

// One step of one axis. Zooming keeps the reference point p where it is on the axis (the span is
// divided or multiplied by 1.2, then held within the limits); a shift moves the range by span /
// divisor and keeps the span. None when the range is not a finite, ordered one, or when the step would
// leave it so (the axis then stays as it is).
std::optional<AxisRange> zoomAxis(AxisRange range, double p, ZoomAction action, int divisor,
                                  const SpanLimits &limits);

// ---- cursor readouts ----
struct CursorUnits {
    std::string y, x; // units of the positions: "В"/"V" or the spectrum's level unit; "с"/"s" or "Гц"/"Hz"
    std::string dy;   // unit of the level difference: volts, or "дБ"/"dB" between two levels in dBm
    bool xIsTime = false; // the readout then adds 1/dx in "Гц"/"Hz"
    std::string reciprocal;
    int language = 0;
    double xStep = 0.0; // the view's grid: the sample interval or the bin width; the x digits resolve it
};
// Units of the oscillogram (spectrum false) or of the spectrum (its level unit given) in a language
// (0 Russian).
CursorUnits cursorUnits(bool spectrum, int language, std::string_view spectrumLevelUnit, double xStep = 0.0);
// "y1 = 0.12 V\nx1 = 1.0E-6 s": the level plain with 2 decimals, the position in engineering notation
// with 1 decimal. A value that is not finite shows "-".
std::string cursorReadout(int cursor, double x, double y, const CursorUnits &units);
// "dy = ...\ndx = ..." from the two cursors' true positions (not from rounded ones), and on a time
// axis "\n1/dx = ..."; a difference that is not finite, and 1/dx of a dx of 0, show "-".
std::string cursorDeltaReadout(double x1, double y1, double x2, double y2, const CursorUnits &units);

} // namespace tarq::shell
