// SPDX-License-Identifier: GPL-3.0-or-later
// The graph tools' arithmetic and texts without the toolkit: which axes a turn zooms, the zoom and
// shift steps with their span limits, and the cursor readouts in both languages.
#include "graph_tools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tarq::shell;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

} // namespace

TEST(GraphZoom, ModeFromTheToggleItemsAndTheKeys) {
    const int none = 0, ctrl = kCtrlKey, shift = kShiftKey, both = kCtrlKey | kShiftKey;
    const struct {
        bool zx, zy;
        int keys;
        ZoomMode mode;
    } cases[] = {
        {false, false, none, ZoomMode::None}, {false, false, ctrl, ZoomMode::X},
        {false, false, shift, ZoomMode::Y},   {false, false, both, ZoomMode::XY},
        {true, false, none, ZoomMode::X},     {true, false, ctrl, ZoomMode::X},
        {true, false, shift, ZoomMode::Y},    {true, false, both, ZoomMode::XY},
        {false, true, none, ZoomMode::Y},     {false, true, ctrl, ZoomMode::X},
        {true, true, none, ZoomMode::XY},     {true, true, both, ZoomMode::XY},
        {true, true, ctrl, ZoomMode::X},      {true, true, shift, ZoomMode::Y},
    };
    for (const auto &c : cases)
        EXPECT_EQ(zoomModeFor(c.zx, c.zy, c.keys), c.mode) << c.zx << c.zy << c.keys;
}

TEST(GraphZoom, AClickIsNeverAWheelEvent) {
    // A click's data hold its pixel position: 2 or 3 there is no wheel direction.
    EXPECT_EQ(zoomActionFor(false, 2, false, false), ZoomAction::None);
    EXPECT_EQ(zoomActionFor(false, 3, false, false), ZoomAction::None);
    EXPECT_EQ(zoomActionFor(false, 3, true, false), ZoomAction::In);
    EXPECT_EQ(zoomActionFor(false, 0, false, true), ZoomAction::Out);
    EXPECT_EQ(zoomActionFor(false, 0, true, true), ZoomAction::In);
    EXPECT_EQ(zoomActionFor(true, 2, true, false), ZoomAction::ShiftSmaller) << "a wheel event shifts";
    EXPECT_EQ(zoomActionFor(true, 3, false, false), ZoomAction::ShiftLarger);
    EXPECT_EQ(zoomActionFor(true, 7, false, false), ZoomAction::None);
}

TEST(GraphZoom, ZoomKeepsTheReferencePointAndShiftKeepsTheSpan) {
    const SpanLimits wide{1e-9, 1e9};
    const auto in = zoomAxis({0.0, 12.0}, 3.0, ZoomAction::In, 200, wide);
    ASSERT_TRUE(in);
    EXPECT_DOUBLE_EQ(in->low, 3.0 - 3.0 / 1.2);
    EXPECT_DOUBLE_EQ(in->high, 3.0 + 9.0 / 1.2);
    const auto out = zoomAxis({0.0, 12.0}, 3.0, ZoomAction::Out, 200, wide);
    ASSERT_TRUE(out);
    EXPECT_DOUBLE_EQ(out->low, 3.0 - 3.0 * 1.2);
    EXPECT_DOUBLE_EQ(out->high, 3.0 + 9.0 * 1.2);
    // One wheel event: the range moves by span / divisor, and only once.
    const struct {
        ZoomAction action;
        int divisor;
        double low, high;
    } shifts[] = {{ZoomAction::ShiftSmaller, 200, -0.06, 11.94},
                  {ZoomAction::ShiftLarger, 200, 0.06, 12.06},
                  {ZoomAction::ShiftLarger, 20, 0.6, 12.6}};
    for (const auto &s : shifts) {
        const auto r = zoomAxis({0.0, 12.0}, 99.0, s.action, s.divisor, wide);
        ASSERT_TRUE(r);
        EXPECT_DOUBLE_EQ(r->low, s.low);
        EXPECT_DOUBLE_EQ(r->high, s.high);
        EXPECT_DOUBLE_EQ(r->high - r->low, 12.0);
    }
}

TEST(GraphZoom, SpansStayWithinTheirLimitsWhateverTheTurns) {
    // Oscillogram of 1024 samples: one sample interval up to 1000 times the record.
    const SpanLimits x = xSpanLimits(-16e-9, 2032e-9, 2e-9);
    EXPECT_DOUBLE_EQ(x.minSpan, 2e-9);
    EXPECT_DOUBLE_EQ(x.maxSpan, 2048e-9 * 1000.0);
    const SpanLimits y = ySpanLimits(-1.5, 1.5);
    EXPECT_DOUBLE_EQ(y.minSpan, 3e-6);
    EXPECT_DOUBLE_EQ(y.maxSpan, 3000.0);
    for (const auto &[limits, action] : {std::pair{x, ZoomAction::In}, std::pair{x, ZoomAction::Out},
                                         std::pair{y, ZoomAction::In}, std::pair{y, ZoomAction::Out}}) {
        AxisRange r{limits.maxSpan / 2000.0 * -0.3, limits.maxSpan / 2000.0 * 0.7};
        for (int turn = 0; turn < 2000; ++turn) {
            const auto next = zoomAxis(r, 0.0, action, 200, limits);
            ASSERT_TRUE(next) << turn;
            r = *next;
        }
        const double span = r.high - r.low;
        EXPECT_NEAR(span, action == ZoomAction::In ? limits.minSpan : limits.maxSpan, span * 1e-9);
        EXPECT_TRUE(std::isfinite(r.low) && std::isfinite(r.high));
        // The reference point keeps its place: 30 % from the left edge.
        EXPECT_NEAR(-r.low / span, 0.3, 1e-6);
    }
    // Limits without a usable reset range (nothing acquired yet) are still finite and ordered.
    for (const SpanLimits l : {xSpanLimits(0.0, 0.0, 0.0), xSpanLimits(kInf, 1.0, -1.0),
                               ySpanLimits(NAN, 1.0), xSpanLimits(0.0, 250e6, 0.0)}) {
        EXPECT_TRUE(std::isfinite(l.minSpan) && l.minSpan > 0.0);
        EXPECT_TRUE(std::isfinite(l.maxSpan) && l.maxSpan >= l.minSpan);
    }
    // The spectrum before its first build has no bin width: its smallest span is still positive.
    EXPECT_DOUBLE_EQ(xSpanLimits(0.0, 250e6, 0.0).minSpan, 0.25);
}

TEST(GraphZoom, RangesThatAreNotFiniteAreLeftAlone) {
    const SpanLimits wide{1e-9, 1e9};
    EXPECT_FALSE(zoomAxis({0.0, 0.0}, 0.0, ZoomAction::In, 200, wide));
    EXPECT_FALSE(zoomAxis({1.0, 0.0}, 0.0, ZoomAction::Out, 200, wide));
    EXPECT_FALSE(zoomAxis({NAN, 1.0}, 0.0, ZoomAction::In, 200, wide));
    EXPECT_FALSE(zoomAxis({-1e308, 1e308}, 0.0, ZoomAction::In, 200, wide)) << "a span that overflows";
    EXPECT_FALSE(zoomAxis({0.0, 1.0}, 0.5, ZoomAction::None, 200, wide));
    // A reference point that is not a number zooms about the middle.
    const auto r = zoomAxis({0.0, 12.0}, NAN, ZoomAction::In, 200, wide);
    ASSERT_TRUE(r);
    EXPECT_DOUBLE_EQ(r->low + r->high, 12.0);
    // A shift that would leave the doubles is refused, not wrapped into infinity.
    EXPECT_FALSE(zoomAxis({1.7e308, 1.79e308}, 0.0, ZoomAction::ShiftLarger, 1, wide));
}

// x is read to the view's grid: the sample interval of the oscillogram (2 ns), the bin width of the
// spectrum (0.49 MHz at 1,024 samples), with an SI prefix.
TEST(CursorReadout, TextsInBothLanguages) {
    constexpr double kDt = 2e-9, kBin = 488281.25;
    const struct {
        bool spectrum;
        int language;
        double x1, y1, x2, y2;
        const char *one, *delta;
    } cases[] = {
        {false, 0, 1e-6, 0.25, 3e-6, -0.125, "y1 = 0.25 В\nx1 = 1.000 мкс",
         "dy = 0.38 В\ndx = 2.000 мкс\n1/dx = 500.00 кГц"},
        {false, 1, 1e-6, 0.25, 3e-6, -0.125, "y1 = 0.25 V\nx1 = 1.000 µs",
         "dy = 0.38 V\ndx = 2.000 µs\n1/dx = 500.00 kHz"},
        {true, 0, 4882812.5, -0.03, 9765625.0, -60.03, "y1 = -0.03 дБм\nx1 = 4.9 МГц",
         "dy = 60.00 дБ\ndx = 4.9 МГц"},
        {true, 1, 4882812.5, -0.03, 9765625.0, -60.03, "y1 = -0.03 dBm\nx1 = 4.9 MHz",
         "dy = 60.00 dB\ndx = 4.9 MHz"},
        // Levels of two or three digits before the point keep both decimals of their own.
        {true, 1, 4882812.5, -103.27, 9765625.0, -87.456, "y1 = -103.27 dBm\nx1 = 4.9 MHz",
         "dy = 15.81 dB\ndx = 4.9 MHz"},
        // No distance between the cursors: no frequency of it.
        {false, 1, 2e-6, 0.5, 2e-6, 0.5, "y1 = 0.50 V\nx1 = 2.000 µs", "dy = 0 V\ndx = 0 ns\n1/dx = -"},
        // Positions that are not finite show "-", and so does every difference made of them.
        {false, 1, kInf, NAN, 0.0, 0.0, "y1 = -\nx1 = -", "dy = -\ndx = -\n1/dx = -"},
        {true, 0, -kInf, 1.0, 0.0, kInf, "y1 = 1.00 дБм\nx1 = -", "dy = -\ndx = -"},
    };
    for (const auto &c : cases) {
        const CursorUnits u =
            cursorUnits(c.spectrum, c.language, c.language ? "dBm" : "дБм", c.spectrum ? kBin : kDt);
        EXPECT_EQ(cursorReadout(1, c.x1, c.y1, u), c.one);
        EXPECT_EQ(cursorDeltaReadout(c.x1, c.y1, c.x2, c.y2, u), c.delta);
    }
    // Without a grid, three decimals.
    EXPECT_EQ(cursorReadout(2, 0.0, 0.0, cursorUnits(false, 1, "")), "y2 = 0 V\nx2 = 0.000 s");
    // A million-sample record resolves its bins of 477 Hz.
    EXPECT_EQ(cursorReadout(1, 4882812.5, 0.0, cursorUnits(true, 1, "dBm", 500e6 / 1048576)),
              "y1 = 0 dBm\nx1 = 4.8828 MHz");
}

TEST(CursorReadout, DifferencesComeFromTheTruePositions) {
    // Rounded first, 0.126 and 0.114 would read 0.13 and 0.11 (dy 0.02); their true difference is 0.012.
    const CursorUnits u = cursorUnits(false, 1, "", 2e-9);
    EXPECT_EQ(cursorDeltaReadout(1.04e-6, 0.126, 0.06e-6, 0.114, u),
              "dy = 0.01 V\ndx = 980 ns\n1/dx = 1.0204 MHz");
}
