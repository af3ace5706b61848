// SPDX-License-Identifier: GPL-3.0-or-later
// The spectrum view, the graph zoom, the measurement cursors and the trigger marker on a fully built
// panel, offscreen, on a fresh simulated bench. Commands are fired the way the toolkit fires them (the
// control's or item's own callback with its own data); the panel thread is this thread.
#include "acquisition_math.h"
#include "nexhost_bench.h"
#include "panel_instrument.h"
#include "panel_session.h"
#include "session_fixture.h"
#include "spectrum_view.h"
#include "tarq.h"
#include "tarq_ui.h"
#include "tarq_ui_test.h"

#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <type_traits>

using namespace tarq;
using namespace tarq::shell;
using tarq::test::whenever;
using namespace std::chrono_literals;

namespace {

constexpr double kDf1024 = 1.0 / (1024 * 2e-9); // bin width of the default 1024-sample record

class GraphViews : public test::SessionPanelTest {
  protected:
    virtual int language() const { return 0; }

    void SetUp() override {
        test::SessionPanelTest::SetUp();
        if (HasFatalFailure()) return;
        if (language()) std::ofstream("tarq.ini") << "[DEFINES]\nLanguage = 1\n";
        void *handle = nullptr;
        ASSERT_EQ(tarq_init(nhvi, 1, 1, 1, &handle), 0);
        r = static_cast<PanelSession *>(handle);
        ASSERT_TRUE(LoadPanels(r));
        ASSERT_EQ(r->language, language());
        r->panelsLoaded = 1;
        settle();
        TakePopupLog();
        bench::setRegisterLog({}, true);
        bench::takeRegisterLog({});
    }
    void TearDown() override {
        SimulateMouseState(0, 0, 0, 0);
        if (r) {
            StopRun(r);
            waitIdle();
            EndDisplay(r);
        }
        bench::setRegisterLog({}, false);
        test::SessionPanelTest::TearDown();
    }

    // One acquisition with the cycle off.
    void acquireOnce() {
        r->config.cycleMode = 0;
        pressItem(kItemStart);
        ASSERT_TRUE(waitIdle());
    }
    void showSpectrum() {
        ShowPanelBase(r->views[1].base);
        settle();
    }
    // An item of a view's graph tool bar, by its picture: set as the user leaves it, then fired.
    void tool(int view, const char *name, int state = 1) {
        for (const ToolBarItem &it : r->views[view].graphTools)
            if (it.toolBar > 0 && it.image && std::string(it.image) == name) {
                SetToolBarItemAttribute(it.toolBar, it.itemIndex, ATTR_TB_STATE, state);
                it.callback(it.itemPanel, it.itemControl, EVENT_COMMIT, r, 0, 0);
                return;
            }
        ADD_FAILURE() << "no graph tool " << name;
    }
    void chooseWindow(int index) {
        for (const ToolBarItem &it : r->views[1].toolBar)
            if (it.controlPanel && std::string(it.controlPanel) == "PFFTW") {
                SetCtrlIndex(it.itemPanel, it.itemControl, index);
                FFTWCallback(it.itemPanel, it.itemControl, EVENT_VAL_CHANGED, r, 0, 0);
                return;
            }
        ADD_FAILURE() << "no window ring";
    }
    int panelOf(int view) const { return r->views[view].base->panel; }
    int graphOf(int view) const { return r->views[view].graph; }
    int graphEvent(int view, int event, int data1 = 0, int data2 = 0) {
        return grNewCallback(panelOf(view), graphOf(view), event, r, data1, data2);
    }
    std::string text(int view, const char *name) {
        std::string t;
        GetCtrlVal(panelOf(view), GetCtrlId(panelOf(view), name), &t);
        return t;
    }
    struct Range {
        double x0, x1, y0, y1;
    };
    Range range(int view) {
        Range g{};
        GetAxisRange(panelOf(view), graphOf(view), nullptr, &g.x0, &g.x1, nullptr, &g.y0, &g.y1);
        return g;
    }
    void cursorAt(int view, int cursor, double x, double y) {
        SetGraphCursor(panelOf(view), graphOf(view), cursor, x, y);
        SetActiveGraphCursor(panelOf(view), graphOf(view), cursor);
    }
    // The pixel position (as clicks report it: vertical, horizontal) of a graph point.
    Point pixelOf(int view, double x, double y) {
        Point p{};
        GetGraphPointFromCoords(panelOf(view), graphOf(view), x, y, &p);
        return p;
    }
};

class GraphViewsInEnglish : public GraphViews {
  protected:
    int language() const override { return 1; }
};

// ---- spectrum ----

TEST_F(GraphViews, PeakCursorReadsTheZeroDbmToneAtItsFrequencyWithEveryWindow) {
    const int bin = 10;
    bench::SourceDescription s = spec.sources[0];
    s.frequencyHz = bin * kDf1024;
    bench::setSource(s);
    enableChannels(1, 1);
    showSpectrum();
    tool(1, "CURSOR");
    tool(1, "PEAK");
    acquireOnce();
    EXPECT_TRUE(TakePopupLog().empty());
    EXPECT_DOUBLE_EQ(r->views[1].sampleInterval, kDf1024);
    int points = 0;
    GetPlotAttribute(panelOf(1), graphOf(1), r->views[1].plots[0][0], ATTR_NUM_POINTS, &points);
    EXPECT_EQ(points, 512) << "the bins of the whole band";
    const struct {
        int window;
        const char *name;
    } windows[] = {{0, "None"},       {1, "Hanning"},  {2, "Hamming"}, {3, "BlackHarris"},
                   {4, "ExactBlack"}, {5, "Blackman"}, {6, "FlatTop"}};
    for (const auto &w : windows) {
        SCOPED_TRACE(w.name);
        chooseWindow(w.window);
        EXPECT_EQ(r->config.fftWindow, w.window);
        double x = 0.0, y = 0.0;
        GetGraphCursor(panelOf(1), graphOf(1), 1, &x, &y);
        EXPECT_DOUBLE_EQ(x, s.frequencyHz);
        EXPECT_NEAR(y, 0.0, 0.2);
        EXPECT_EQ(r->views[1].cursors[0].peakIndex, bin);
        const std::string readout = text(1, "TXT1");
        EXPECT_EQ(readout.substr(readout.find('\n')), "\nx1 = 4.9 МГц");
        EXPECT_NEAR(std::stod(readout.substr(5)), 0.0, 0.2) << readout;
        EXPECT_NE(readout.find(" дБм\n"), std::string::npos) << readout;
        // Channel 2's 6 MHz source, off the bin centres, is followed by cursor 2.
        GetGraphCursor(panelOf(1), graphOf(1), 2, &x, &y);
        EXPECT_NEAR(x, 6e6, kDf1024);
        EXPECT_NE(text(1, "TXT3").find(" дБ\ndx = "), std::string::npos) << "level difference in dB";
    }
    EXPECT_TRUE(TakePopupLog().empty());
    settle();
    test::saveShot(GetPanelHandleFromName("MAIN"), "spectrum_cursors_ru.png");
}

TEST_F(GraphViewsInEnglish, SpectrumReadoutsInEnglish) {
    enableChannels(1, 1);
    showSpectrum();
    tool(1, "CURSOR");
    tool(1, "PEAK");
    acquireOnce();
    const std::string one = text(1, "TXT1"), two = text(1, "TXT2"), delta = text(1, "TXT3");
    EXPECT_EQ(one.substr(0, 5), "y1 = ");
    EXPECT_NE(one.find(" dBm\nx1 = 4.9 MHz"), std::string::npos) << one;
    EXPECT_NE(two.find(" dBm\nx2 = 5.9 MHz"), std::string::npos) << two;
    EXPECT_NE(delta.find(" dB\ndx = 977 kHz"), std::string::npos) << delta;
    EXPECT_EQ(delta.find("1/dx"), std::string::npos) << "no reciprocal of a frequency";
    // The axes name their units with the prefix their labels are in.
    std::string title;
    GetCtrlAttribute(panelOf(1), r->views[1].graph, ATTR_XNAME, &title);
    EXPECT_EQ(title, "Frequency, MHz");
    GetCtrlAttribute(panelOf(0), r->views[0].graph, ATTR_XNAME, &title);
    EXPECT_EQ(title, "Time, µs");
    settle();
    test::saveShot(GetPanelHandleFromName("MAIN"), "spectrum_cursors_en.png");
}

TEST_F(GraphViews, AHiddenSpectrumViewComputesNothing) {
    enableChannels(1, 1);
    ASSERT_FALSE(r->views[1].base->node.shown);
    acquireOnce();
    EXPECT_EQ(r->views[1].plots[0][0], 0);
    EXPECT_EQ(r->views[1].sampleInterval, 0.0);
    EXPECT_FALSE(SpectrumOf(r).builder.channel(0).transformed);
    const ToolBarItem &build = r->views[1].toolBar[kFftItemBuild];
    build.callback(build.itemPanel, build.itemControl, EVENT_COMMIT, r, 0, 0);
    chooseWindow(2);
    EXPECT_FALSE(SpectrumOf(r).builder.channel(0).transformed);
    EXPECT_EQ(r->views[1].plots[0][0], 0);
    // Shown, the same record is transformed on the tool bar's command.
    showSpectrum();
    build.callback(build.itemPanel, build.itemControl, EVENT_COMMIT, r, 0, 0);
    EXPECT_TRUE(SpectrumOf(r).builder.channel(0).transformed);
    EXPECT_GT(r->views[1].plots[0][0], 0);
    EXPECT_TRUE(r->gate.idle()) << "the command's progress display is ended";
    EXPECT_TRUE(TakePopupLog().empty());
}

TEST_F(GraphViews, OnlyChannelsTransformedInThisPassArePlotted) {
    enableChannels(1, 1);
    showSpectrum();
    acquireOnce();
    ASSERT_GT(r->views[1].plots[1][0], 0);
    // Channel 2 switched off: its spectrum goes, and no later build plots it from an old result.
    CHCallback(r->channelData[1].panel, GetCtrlId(r->channelData[1].panel, "ON"), EVENT_COMMIT, r, 0, 0);
    enableChannels(1, 0);
    CHCallback(r->channelData[1].panel, GetCtrlId(r->channelData[1].panel, "ON"), EVENT_COMMIT, r, 0, 0);
    EXPECT_EQ(r->views[1].plots[1][0], 0);
    chooseWindow(6);
    EXPECT_EQ(r->views[1].plots[1][0], 0);
    EXPECT_GT(r->views[1].plots[0][0], 0);
}

TEST_F(GraphViews, PeakModeWithoutCursorMeasurementMovesNoCursor) {
    enableChannels(1, 0);
    showSpectrum();
    tool(1, "PEAK");
    acquireOnce();
    double x = -1.0, y = -1.0;
    GetGraphCursor(panelOf(1), graphOf(1), 1, &x, &y);
    EXPECT_EQ(x, 0.0);
    EXPECT_EQ(y, 0.0);
    int colour = 0;
    GetCursorAttribute(panelOf(1), graphOf(1), 1, ATTR_CURSOR_COLOR, &colour);
    EXPECT_EQ(colour, VAL_TRANSPARENT);
    int visible = 1;
    GetCtrlAttribute(panelOf(1), GetCtrlId(panelOf(1), "TXT1"), ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 0);
}

TEST_F(GraphViews, AWindowChangedDuringACycleLeavesTheRunGoing) {
    enableChannels(1, 1);
    showSpectrum();
    r->config.cycleMode = 1;
    int changedAt = 0;
    bool stillRunning = false;
    whenever([&] {
        const int a = arms();
        if (!changedAt && a >= 2) {
            chooseWindow(1);
            changedAt = a;
            stillRunning = r->gate.running(Operation::Run) && !r->gate.stopRequested();
        }
        if (!changedAt || a < changedAt + 3) return false;
        pressItem(kItemStop);
        return true;
    });
    pressItem(kItemStart);
    ASSERT_TRUE(waitIdle(60.0));
    EXPECT_TRUE(stillRunning);
    EXPECT_GE(arms(), changedAt + 3) << "passes went on after the window changed";
    EXPECT_EQ(r->config.fftWindow, 1);
    EXPECT_TRUE(TakePopupLog().empty());
}

TEST_F(GraphViews, AWindowChosenWhileTheSpectrumIsBeingBuiltIsTheOneShown) {
    enableChannels(1, 0);
    showSpectrum();
    chooseWindow(0);
    acquireOnce();
    // The ring changes inside the build's own event processing (its progress display).
    using Self = std::remove_pointer_t<decltype(this)>;
    PostDeferredCall([](void *self) { static_cast<Self *>(self)->chooseWindow(6); }, this);
    const ToolBarItem &build = r->views[1].toolBar[kFftItemBuild];
    build.callback(build.itemPanel, build.itemControl, EVENT_COMMIT, r, 0, 0);
    EXPECT_EQ(r->config.fftWindow, 6);
    EXPECT_FALSE(r->gate.running(Operation::Spectrum));
    SpectrumBuilder alone;
    SpectrumSettings s;
    s.window = 6;
    s.floorDbm = r->views[1].yResetBottom;
    ASSERT_EQ(alone.build(r->channelData[0].samples, {}, s), SpectrumStatus::Ok);
    for (int bin : {3, 10, 11, 200}) {
        ASSERT_EQ(SetGraphCursorIndex(panelOf(1), graphOf(1), 1, r->views[1].plots[0][0], bin), 0);
        double x = 0, y = 0;
        GetGraphCursor(panelOf(1), graphOf(1), 1, &x, &y);
        EXPECT_DOUBLE_EQ(y, alone.channel(0).dbm[static_cast<size_t>(bin)]) << bin;
    }
}

TEST_F(GraphViews, ASpectrumTheLibraryRefusesIsReportedAndThePlotsStay) {
    enableChannels(1, 0);
    showSpectrum();
    acquireOnce();
    const int plot = r->views[1].plots[0][0];
    ASSERT_GT(plot, 0);
    TakePopupLog();
    r->config.fftWindow = 9; // no window of the ring: the library refuses it
    const ToolBarItem &build = r->views[1].toolBar[kFftItemBuild];
    build.callback(build.itemPanel, build.itemControl, EVENT_COMMIT, r, 0, 0);
    const auto log = TakePopupLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].title, "TARQ");
    EXPECT_EQ(log[0].message, "Невозможно построить спектр. Ошибка библиотеки анализа!");
    EXPECT_EQ(r->views[1].plots[0][0], plot);
    EXPECT_TRUE(r->gate.idle());
}

// In a cycle a refused spectrum is reported once per run, not after every pass.
TEST_F(GraphViews, ARefusedSpectrumIsReportedOncePerRun) {
    enableChannels(1, 0);
    showSpectrum();
    r->config.fftWindow = 9; // no window of the ring: the library refuses it
    r->config.cycleMode = 1;
    for (int run = 0; run < 2; ++run) {
        TakePopupLog();
        int passes = 0;
        whenever([&] {
            for (const auto &a : bench::takeRegisterLog({}))
                passes += a.write && a.reg == kRegControl && a.value == 0x81;
            if (passes < 4) return false;
            StopRun(r);
            return true;
        });
        pressItem(kItemStart);
        ASSERT_TRUE(waitIdle(60));
        EXPECT_GE(passes, 4);
        const auto log = TakePopupLog();
        ASSERT_EQ(log.size(), 1u) << "run " << run;
        EXPECT_EQ(log[0].message, "Невозможно построить спектр. Ошибка библиотеки анализа!");
    }
    r->config.cycleMode = 0;
}

// The driver refuses the upper bands, so the demo mode's record stands in for a mirrored band here.
TEST_F(GraphViews, UpperBandBinsArePlottedAtTheirTrueFrequenciesFromTheFirstVisibleBin) {
    CloseDriver(r);
    UseDemo(r);
    enableChannels(1, 0);
    showSpectrum();
    r->config.spanCode = 7;
    r->views[1].xResetLeft = 250e6;
    r->views[1].xResetRight = 500e6;
    ResetXAxis(r, 1);
    tool(1, "CURSOR");
    tool(1, "PEAK");
    acquireOnce();
    const int plot = r->views[1].plots[0][0];
    ASSERT_GT(plot, 0);
    const auto xOf = [&](int index) {
        double x = 0, y = 0;
        EXPECT_EQ(SetGraphCursorIndex(panelOf(1), graphOf(1), 2, plot, index), 0);
        GetGraphCursor(panelOf(1), graphOf(1), 2, &x, &y);
        return x;
    };
    EXPECT_DOUBLE_EQ(xOf(0), 250e6 + kDf1024) << "one bin above 250 MHz";
    EXPECT_DOUBLE_EQ(xOf(511), 500e6);
    double x = 0, y = 0;
    GetGraphCursor(panelOf(1), graphOf(1), 1, &x, &y);
    EXPECT_DOUBLE_EQ(x, SpectrumOf(r).builder.channel(0).peakHz) << "the peak cursor at the true frequency";
    EXPECT_DOUBLE_EQ(x, binFrequency(SpectrumOf(r).builder.channel(0).peakBin, kDf1024, true));
    // Zoomed to start at 300 MHz: the plot starts at the first bin the axis shows.
    SetAxisRange(panelOf(1), graphOf(1), VAL_MANUAL, 300e6, 500e6, VAL_NO_CHANGE, 0, 0);
    const ToolBarItem &build = r->views[1].toolBar[kFftItemBuild];
    build.callback(build.itemPanel, build.itemControl, EVENT_COMMIT, r, 0, 0);
    const int64_t first = firstVisibleBin(300e6, kDf1024, true, 512);
    int points = 0;
    GetPlotAttribute(panelOf(1), graphOf(1), r->views[1].plots[0][0], ATTR_NUM_POINTS, &points);
    EXPECT_EQ(points, 512 - first);
    const double firstX = [&] {
        double fx = 0, fy = 0;
        SetGraphCursorIndex(panelOf(1), graphOf(1), 2, r->views[1].plots[0][0], 0);
        GetGraphCursor(panelOf(1), graphOf(1), 2, &fx, &fy);
        return fx;
    }();
    EXPECT_DOUBLE_EQ(firstX, binFrequency(first, kDf1024, true));
    EXPECT_LE(firstX, 300e6);
    EXPECT_GT(firstX, 300e6 - kDf1024);
}

// ---- cursors ----

TEST_F(GraphViews, CursorReadoutsOfTheOscillogramWithTheirDifferenceAndItsFrequency) {
    enableChannels(1, 0);
    acquireOnce();
    tool(0, "CURSOR");
    int visible = 0;
    GetCtrlAttribute(panelOf(0), GetCtrlId(panelOf(0), "TXT3"), ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 1);
    cursorAt(0, 1, 100e-9, 0.25);
    EXPECT_EQ(graphEvent(0, EVENT_COMMIT, 1), -1);
    cursorAt(0, 2, 300e-9, -0.125);
    EXPECT_EQ(graphEvent(0, EVENT_COMMIT, 2), -1);
    EXPECT_EQ(text(0, "TXT1"), "y1 = 0.25 В\nx1 = 100 нс");
    // Halves are rounded toward zero, as every number of the panel is.
    EXPECT_EQ(text(0, "TXT2"), "y2 = -0.12 В\nx2 = 300 нс");
    EXPECT_EQ(text(0, "TXT3"), "dy = 0.38 В\ndx = 200 нс\n1/dx = 5.0000 МГц");
    EXPECT_DOUBLE_EQ(r->views[0].cursors[1].y, -0.125) << "the entry keeps the true position";
    // Cursors on one instant: no frequency of their distance.
    cursorAt(0, 2, 100e-9, 0.25);
    graphEvent(0, EVENT_VAL_CHANGED, 2);
    EXPECT_EQ(text(0, "TXT3"), "dy = 0 В\ndx = 0 нс\n1/dx = -");
    // Switched off: commits are not swallowed and change no readout, but the position is kept.
    tool(0, "CURSOR", 0);
    cursorAt(0, 1, 500e-9, 0.5);
    EXPECT_EQ(graphEvent(0, EVENT_COMMIT, 1), 0);
    EXPECT_EQ(text(0, "TXT1"), "y1 = 0.25 В\nx1 = 100 нс");
    graphEvent(0, EVENT_VAL_CHANGED, 1);
    EXPECT_DOUBLE_EQ(r->views[0].cursors[0].x, 500e-9);
    GetCtrlAttribute(panelOf(0), GetCtrlId(panelOf(0), "TXT1"), ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 0);
}

TEST_F(GraphViewsInEnglish, CursorReadoutsOfTheOscillogramInEnglish) {
    enableChannels(1, 0);
    acquireOnce();
    tool(0, "CURSOR");
    cursorAt(0, 1, 1e-6, 0.1);
    graphEvent(0, EVENT_COMMIT, 1);
    cursorAt(0, 2, 1.5e-6, -0.1);
    graphEvent(0, EVENT_COMMIT, 2);
    EXPECT_EQ(text(0, "TXT1"), "y1 = 0.10 V\nx1 = 1.000 µs");
    EXPECT_EQ(text(0, "TXT3"), "dy = 0.20 V\ndx = 500 ns\n1/dx = 2.0000 MHz");
    settle();
    test::saveShot(GetPanelHandleFromName("MAIN"), "oscillogram_cursors_en.png");
}

TEST_F(GraphViews, ACursorOutsideTheRangesIsHiddenAndComesBack) {
    enableChannels(1, 0);
    acquireOnce();
    tool(0, "CURSOR");
    cursorAt(0, 1, 1e-6, 0.5);
    graphEvent(0, EVENT_COMMIT, 1);
    SetAxisRange(panelOf(0), graphOf(0), VAL_MANUAL, 1.5e-6, 2e-6, VAL_NO_CHANGE, 0, 0);
    ShowCursors(r, 0);
    int colour = 0, mode = 0;
    GetCursorAttribute(panelOf(0), graphOf(0), 1, ATTR_CURSOR_COLOR, &colour);
    GetCursorAttribute(panelOf(0), graphOf(0), 1, ATTR_CURSOR_MODE, &mode);
    EXPECT_EQ(colour, VAL_TRANSPARENT);
    EXPECT_EQ(mode, VAL_LOCKED);
    tool(0, "UNZOOM");
    GetCursorAttribute(panelOf(0), graphOf(0), 1, ATTR_CURSOR_COLOR, &colour);
    EXPECT_EQ(colour, VAL_BLACK);
    double x = 0, y = 0;
    GetGraphCursor(panelOf(0), graphOf(0), 1, &x, &y);
    EXPECT_DOUBLE_EQ(x, 1e-6);
    EXPECT_DOUBLE_EQ(y, 0.5);
}

// ---- zoom ----

TEST_F(GraphViews, CtrlAndTheLeftButtonZoomTimeAboutTheClickUntilReleased) {
    enableChannels(1, 0);
    acquireOnce();
    const Range before = range(0);
    const int plot = r->views[0].plots[0][0];
    const double px = 1e-6, py = 0.5;
    const Point at = pixelOf(0, px, py);
    double clickX = 0, clickY = 0;
    GetGraphCoordsFromPoint(panelOf(0), graphOf(0), at, &clickX, &clickY);
    SimulateMouseState(1, 1, 0, kCtrlKey);
    int turns = 0;
    auto start = std::chrono::steady_clock::now();
    whenever([&] {
        if (std::chrono::steady_clock::now() - start < 400ms) return false;
        SimulateMouseState(1, 0, 0, kCtrlKey); // released, Ctrl still held
        return true;
    });
    EXPECT_EQ(graphEvent(0, EVENT_LEFT_CLICK, at.y, at.x), -1);
    const double heldFor = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const Range after = range(0);
    const double factor = (before.x1 - before.x0) / (after.x1 - after.x0);
    turns = static_cast<int>(std::lround(std::log(factor) / std::log(1.2)));
    // Paced: one turn at the click, then one per 40 ms while held, never faster whatever the machine.
    EXPECT_GE(turns, 3);
    EXPECT_LE(turns, 1 + static_cast<int>(heldFor / kZoomTurnSeconds) + 1) << heldFor;
    EXPECT_NEAR(factor, std::pow(1.2, turns), 1e-6);
    EXPECT_NEAR((clickX - after.x0) / (after.x1 - after.x0), (clickX - before.x0) / (before.x1 - before.x0),
                1e-9);
    EXPECT_EQ(after.y0, before.y0);
    EXPECT_EQ(after.y1, before.y1);
    // Redrawn from the graph's own summary: the trace is the one plotted by the read.
    EXPECT_EQ(r->views[0].plots[0][0], plot);
    int points = 0;
    GetPlotAttribute(panelOf(0), graphOf(0), plot, ATTR_NUM_POINTS, &points);
    EXPECT_EQ(points, 1024);
    // Ctrl let go while the button stays down: the loop ends at its next turn.
    SimulateMouseState(1, 1, 0, kCtrlKey);
    whenever([&] {
        SimulateMouseState(1, 1, 0, 0);
        return true;
    });
    const auto held = std::chrono::steady_clock::now();
    graphEvent(0, EVENT_LEFT_CLICK, at.y, at.x);
    EXPECT_LT(std::chrono::steady_clock::now() - held, 1s);
    const Range last = range(0);
    EXPECT_LT(last.x1 - last.x0, after.x1 - after.x0);
}

TEST_F(GraphViews, TheZoomLoopEndsOnStopAndOnClose) {
    enableChannels(1, 0);
    acquireOnce();
    tool(0, "ZOOMX"); // zoom X from the tool bar: a plain button zooms
    const Point at = pixelOf(0, 1e-6, 0.0);
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "close" : "stop");
        SimulateMouseState(1, 1, 0, 0); // held for good
        int turns = 0;
        whenever([&] {
            if (++turns < 5) return false;
            if (close)
                r->gate.requestQuit();
            else
                RequestStop(r);
            return true;
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(graphEvent(0, EVENT_LEFT_CLICK, at.y, at.x), -1);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
        EXPECT_FALSE(r->gate.running(Operation::Zoom));
    }
    r->gate.clearQuit();
    SimulateMouseState(1, 0, 0, 0);
}

TEST_F(GraphViews, OneWheelEventShiftsOnceAndAClickNeverShifts) {
    enableChannels(1, 0);
    acquireOnce();
    const Range before = range(0);
    const double span = before.x1 - before.x0;
    SimulateMouseState(1, 0, 0, kCtrlKey); // Ctrl stays held after the event
    EXPECT_EQ(graphEvent(0, EVENT_MOUSE_WHEEL, MOUSE_WHEEL_LARGER, 100), -1);
    Range after = range(0);
    EXPECT_NEAR(after.x0, before.x0 + span / 200, span * 1e-12);
    EXPECT_NEAR(after.x1 - after.x0, span, span * 1e-12);
    EXPECT_EQ(graphEvent(0, EVENT_MOUSE_WHEEL, MOUSE_WHEEL_SMALLER, 100), -1);
    after = range(0);
    EXPECT_NEAR(after.x0, before.x0, span * 1e-12);
    // Both axes with both keys: a twentieth of each span.
    SimulateMouseState(1, 0, 0, kCtrlKey | kShiftKey);
    graphEvent(0, EVENT_MOUSE_WHEEL, MOUSE_WHEEL_LARGER, 100);
    after = range(0);
    EXPECT_NEAR(after.y0, before.y0 + (before.y1 - before.y0) / 20, 1e-12);
    // A click released at once, at a vertical pixel of 2 or 3, is not a wheel event: nothing moves.
    const Range still = range(0);
    SimulateMouseState(1, 0, 0, kCtrlKey);
    for (int y : {2, 3})
        graphEvent(0, EVENT_LEFT_CLICK, y, 200);
    after = range(0);
    EXPECT_EQ(after.x0, still.x0);
    EXPECT_EQ(after.x1, still.x1);
    // Without a key and a toggle the wheel is the graph's own business.
    SimulateMouseState(1, 0, 0, 0);
    EXPECT_EQ(graphEvent(0, EVENT_MOUSE_WHEEL, MOUSE_WHEEL_LARGER, 100), 0);
}

TEST_F(GraphViews, ShiftAndTheRightButtonZoomTheLevelOutAboutTheClickWithinItsLimit) {
    enableChannels(1, 0);
    acquireOnce();
    const Range before = range(0);
    const Point at = pixelOf(0, 0.0, 0.5);
    double clickY = 0;
    GetGraphCoordsFromPoint(panelOf(0), graphOf(0), at, nullptr, &clickY);
    // Held for long: the span grows by 1.2 a turn up to 1000 times the reset range and no further.
    SimulateMouseState(1, 0, 1, kShiftKey);
    // Released once the span has stood at the limit for a few turns more (or after a long while).
    const auto start = std::chrono::steady_clock::now();
    int atLimit = 0;
    whenever([&] {
        const Range now = range(0);
        if (now.y1 - now.y0 > 2999.0) ++atLimit;
        if (atLimit < 50 && std::chrono::steady_clock::now() - start < 20s) return false;
        SimulateMouseState(1, 0, 0, kShiftKey);
        return true;
    });
    graphEvent(0, EVENT_RIGHT_CLICK, at.y, at.x);
    EXPECT_GE(atLimit, 50);
    const Range after = range(0);
    EXPECT_NEAR(after.y1 - after.y0, 3000.0, 1e-6) << "3 V reset range times 1000";
    EXPECT_NEAR((clickY - after.y0) / (after.y1 - after.y0), (clickY - before.y0) / (before.y1 - before.y0),
                1e-6);
    EXPECT_EQ(after.x0, before.x0);
    EXPECT_EQ(after.x1, before.x1);
}

// ---- trigger marker ----

TEST_F(GraphViews, DraggingTheTriggerMarkerSetsThePreTriggerTimeAndTheLevel) {
    enableChannels(1, 0);
    r->config.triggerSource = 1;
    UpdateTriggerPanel(r);
    ApplyTimeBase(r);
    r->config.cycleMode = 0;
    const double t0 = r->views[0].preTriggerTime;
    const uint32_t pre = r->config.preTrigger;
    // While dragged: the pre-trigger time is only shown, the level follows at once.
    cursorAt(0, kTriggerCursor, 160e-9, 0.1);
    EXPECT_EQ(graphEvent(0, EVENT_VAL_CHANGED, kTriggerCursor), 0);
    double shown = 0;
    GetCtrlVal(r->tmPanel, GetCtrlId(r->tmPanel, "T0"), &shown);
    EXPECT_NEAR(shown, t0 + 160e-9, 1e-12);
    EXPECT_EQ(r->config.preTrigger, pre);
    EXPECT_NEAR(r->config.triggerVolts, 0.1, 1e-9);
    EXPECT_NEAR(r->config.triggerLevel, 20 * std::log10(0.1 / 0.2236), 1e-9);
    // Released: the time-base handler takes the time (80 more samples) and resets the axis.
    cursorAt(0, kTriggerCursor, 160e-9, 0.05);
    EXPECT_EQ(graphEvent(0, EVENT_COMMIT, kTriggerCursor), -1);
    EXPECT_EQ(r->config.preTrigger, pre + 80);
    EXPECT_NEAR(r->views[0].preTriggerTime, t0 + 160e-9, 1e-12);
    EXPECT_NEAR(r->config.triggerVolts, 0.05, 1e-9);
    double x = 1, y = 0;
    GetGraphCursor(panelOf(0), graphOf(0), kTriggerCursor, &x, &y);
    EXPECT_EQ(x, 0.0) << "the marker is back at the trigger instant";
    EXPECT_NEAR(y, 0.05, 1e-9);
    // A level of 0 V or below is refused: the marker goes back to the level kept.
    cursorAt(0, kTriggerCursor, 0.0, -0.2);
    graphEvent(0, EVENT_COMMIT, kTriggerCursor);
    EXPECT_NEAR(r->config.triggerVolts, 0.05, 1e-9);
    GetGraphCursor(panelOf(0), graphOf(0), kTriggerCursor, &x, &y);
    EXPECT_NEAR(y, 0.05, 1e-9);
    // With the program trigger the marker sets nothing.
    r->config.triggerSource = 0;
    const PanelConfig kept = r->config;
    cursorAt(0, kTriggerCursor, 300e-9, 0.2);
    graphEvent(0, EVENT_COMMIT, kTriggerCursor);
    EXPECT_EQ(r->config.preTrigger, kept.preTrigger);
    EXPECT_EQ(r->config.triggerVolts, kept.triggerVolts);
}

} // namespace
