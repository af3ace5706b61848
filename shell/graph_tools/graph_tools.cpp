// SPDX-License-Identifier: GPL-3.0-or-later
#include "graph_tools.h"

#include "shell_text.h"

#include <algorithm>
#include <cmath>

namespace tarq::shell {
namespace {

// A range is usable only if both ends are finite, low is strictly below high, and the span itself
// does not overflow. For example, -1e308 and 1e308 fail because their difference is infinite.
bool validRange(double low, double high) {
    return std::isfinite(low) && std::isfinite(high) && low < high && std::isfinite(high - low);
}

// Without a usable reset range (nothing acquired yet) the limits still keep the span finite.
constexpr double kFallbackMinSpan = 1e-12;
constexpr double kFallbackMaxSpan = 1e12;

// Raising maxSpan to at least minSpan keeps std::clamp in zoomAxis well defined, since clamp
// requires its lower bound not to exceed its upper bound.
SpanLimits ordered(SpanLimits l) {
    if (l.maxSpan < l.minSpan) l.maxSpan = l.minSpan;
    return l;
}

std::string formatted(int mode, double value, int decimals, std::string_view unit) {
    return FormatNumber(mode, value, decimals, unit); // works on a copy: positions stay true
}

} // namespace

// A pressed key for the other axis overrides a toggle. For example, with only zoomX on and Shift
// held, the X and Y checks both fail and the result is Y.
ZoomMode zoomModeFor(bool zoomX, bool zoomY, int modifiers) {
    const bool ctrl = (modifiers & kCtrlKey) != 0, shift = (modifiers & kShiftKey) != 0;
    const bool none = !ctrl && !shift, both = ctrl && shift;
    if (zoomX && zoomY && (none || both)) return ZoomMode::XY;
    if (zoomX && (none || (ctrl && !shift))) return ZoomMode::X;
    if (zoomY && (none || (shift && !ctrl))) return ZoomMode::Y;
    if (both) return ZoomMode::XY;
    if (ctrl) return ZoomMode::X;
    if (shift) return ZoomMode::Y;
    return ZoomMode::None;
}

// Any wheel direction other than 2 or 3 gives None, so the zoom loop ends at once.
ZoomAction zoomActionFor(bool wheelEvent, int wheelDirection, bool leftDown, bool rightDown) {
    if (wheelEvent) {
        if (wheelDirection == 2) return ZoomAction::ShiftSmaller;
        if (wheelDirection == 3) return ZoomAction::ShiftLarger;
        return ZoomAction::None;
    }
    if (leftDown) return ZoomAction::In;
    if (rightDown) return ZoomAction::Out;
    return ZoomAction::None;
}

// With reset 0..0.01 and step 1e-6, the limits are 1e-6..10. A step that is not positive falls
// back to a billionth of the reset span.
SpanLimits xSpanLimits(double resetLow, double resetHigh, double step) {
    const bool stepOk = std::isfinite(step) && step > 0.0;
    if (!validRange(resetLow, resetHigh))
        return ordered({stepOk ? step : kFallbackMinSpan, kFallbackMaxSpan});
    const double reset = resetHigh - resetLow;
    // If 1000 times the reset span overflows, the reset span itself becomes the ceiling.
    const double maxSpan = std::isfinite(reset * kMaxSpanOfReset) ? reset * kMaxSpanOfReset : reset;
    return ordered({stepOk ? step : reset * 1e-9, maxSpan});
}

SpanLimits ySpanLimits(double resetLow, double resetHigh) {
    // The fallback pair is already ordered, so it skips ordered().
    if (!validRange(resetLow, resetHigh)) return {kFallbackMinSpan, kFallbackMaxSpan};
    const double reset = resetHigh - resetLow;
    const double maxSpan = std::isfinite(reset * kMaxSpanOfReset) ? reset * kMaxSpanOfReset : reset;
    // With reset 0..10, the limits are 1e-5..1e4.
    return ordered({reset * kMinYSpanOfReset, maxSpan});
}

std::optional<AxisRange> zoomAxis(AxisRange range, double p, ZoomAction action, int divisor,
                                  const SpanLimits &limits) {
    if (!validRange(range.low, range.high)) return std::nullopt;
    const double span = range.high - range.low;
    AxisRange out = range;
    switch (action) {
    case ZoomAction::None:
        return std::nullopt;
    case ZoomAction::In:
    case ZoomAction::Out: {
        // For range 0..10, p = 2 and In: next is about 8.333 and at = 0.2, giving low 0.333 and
        // high 8.667. p stays at a fifth of the way along.
        double next = action == ZoomAction::In ? span / kZoomFactor : span * kZoomFactor;
        next = std::clamp(next, limits.minSpan, limits.maxSpan);
        // Where the reference point lies within the range stays where it lies (outside it too).
        double at = (p - range.low) / span;
        // A non-finite reference point, or a non-finite ratio, zooms about the centre instead.
        if (!std::isfinite(p) || !std::isfinite(at)) {
            at = 0.5;
            p = range.low + span / 2.0;
        }
        out.low = p - at * next;
        out.high = out.low + next;
        break;
    }
    case ZoomAction::ShiftSmaller:
    case ZoomAction::ShiftLarger: {
        // A divisor below 1 counts as 1. For example, span 10 with divisor 200 and ShiftSmaller
        // moves the range by -0.05.
        const double by = span / std::max(divisor, 1) * (action == ZoomAction::ShiftSmaller ? -1.0 : 1.0);
        out.low = range.low + by;
        out.high = range.high + by;
        break;
    }
    }
    // The result is checked again because a shift or an extreme span can push the ends past finite
    // values.
    if (!validRange(out.low, out.high)) return std::nullopt;
    return out;
}

CursorUnits cursorUnits(bool spectrum, int language, std::string_view spectrumLevelUnit, double xStep) {
    // Only 0 selects Russian texts; any other value selects English.
    const bool en = language != 0;
    CursorUnits u;
    u.language = language;
    u.xStep = xStep;
    u.reciprocal = en ? "Hz" : "Гц";
    if (spectrum) {
        u.y = std::string(spectrumLevelUnit);
        u.dy = en ? "dB" : "дБ";
        u.x = u.reciprocal;
        u.xIsTime = false;
    } else {
        u.y = en ? "V" : "В";
        u.dy = u.y;
        u.x = en ? "s" : "с";
        u.xIsTime = true;
    }
    return u;
}

std::string cursorReadout(int cursor, double x, double y, const CursorUnits &units) {
    const std::string n = std::to_string(cursor);
    return "y" + n + " = " + formatted(kFormatPlain, y, 2, units.y) + "\nx" + n + " = " +
           formatPrefixed(x, units.xStep, units.x, units.language);
}

std::string cursorDeltaReadout(double x1, double y1, double x2, double y2, const CursorUnits &units) {
    const double dy = std::fabs(y1 - y2), dx = std::fabs(x1 - x2);
    std::string text = "dy = " + formatted(kFormatPlain, dy, 2, units.dy) +
                       "\ndx = " + formatPrefixed(dx, units.xStep, units.x, units.language);
    if (units.xIsTime) {
        // Only a positive finite dx has a reciprocal; 0 or a non-finite dx passes NaN on. For
        // example, dx = 1e-3 gives f = 1000, formatted with step 0.1.
        const double f = std::isfinite(dx) && dx > 0.0 ? 1.0 / dx : std::nan("");
        // Five significant digits: dx is itself only as exact as the grid.
        text += "\n1/dx = " +
                formatPrefixed(f, std::isfinite(f) ? f * 1e-4 : 0.0, units.reciprocal, units.language);
    }
    return text;
}

} // namespace tarq::shell
