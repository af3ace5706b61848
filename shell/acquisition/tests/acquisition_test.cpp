// SPDX-License-Identifier: GPL-3.0-or-later
// The run control, the oscillogram and the acquisition settings on a fully built panel, offscreen, on a
// fresh simulated bench: commands are fired the way the toolkit fires them (the control's own callback
// with its own data), and the panel thread is this thread, so deferred calls run while the test waits.
#include "acquisition.h"
#include "acquisition_math.h"
#include "analysis.h"
#include "nexhost.h"
#include "nexhost_bench.h"
#include "nextarq.h"
#include "panel_instrument.h"
#include "panel_session.h"
#include "session_fixture.h"
#include "tarq.h"
#include "tarq_ui.h"
#include "tarq_ui_test.h"
#include "test_scratch.h"

#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <unistd.h>

using namespace tarq;
using namespace tarq::shell;
using tarq::test::later;
using tarq::test::whenever;
using namespace std::chrono_literals;

namespace {

class Acquisition : public test::SessionPanelTest {
  protected:
    void SetUp() override {
        test::SessionPanelTest::SetUp();
        if (HasFatalFailure()) return;
        void *handle = nullptr;
        ASSERT_EQ(tarq_init(nhvi, 1, 1, 1, &handle), 0);
        r = static_cast<PanelSession *>(handle);
        ASSERT_TRUE(LoadPanels(r));
        r->panelsLoaded = 1;
        settle();
        TakePopupLog();
        bench::setRegisterLog({}, true);
        bench::takeRegisterLog({});
    }
    void TearDown() override {
        if (r) {
            StopRun(r);
            waitIdle();
            EndDisplay(r);
        }
        bench::setRegisterLog({}, false);
        test::SessionPanelTest::TearDown();
    }

    void setToggleItem(int index, int state) {
        const ToolBarItem &it = r->mainToolBar[index];
        SetToolBarItemAttribute(it.toolBar, it.itemIndex, ATTR_TB_STATE, state);
        it.callback(it.itemPanel, it.itemControl, EVENT_COMMIT, r, 0, 0);
    }
    // Sets a control and fires its callback as the toolkit does after the user changed it.
    template <class T> void enter(int panel, const char *name, T value, int event = EVENT_VAL_CHANGED) {
        const int c = GetCtrlId(panel, name);
        ASSERT_GT(c, 0) << name;
        SetCtrlVal(panel, c, value);
        fire(panel, c, event);
    }
    int runShown() { return value<int>(r->armBase->panel, "RUN"); }
    int points(int channel) {
        const int plot = r->views[0].plots[channel][0];
        if (plot <= 0) return 0;
        int n = 0;
        GetPlotAttribute(r->views[0].base->panel, r->views[0].graph, plot, ATTR_NUM_POINTS, &n);
        return n;
    }
};

// The packet buttons and the packet field show the packet they name, read from the module's memory;
// under another operation they change nothing.
TEST_F(Acquisition, ThePacketButtonsShowThePacketTheyName) {
    enableChannels(1, 0);
    r->config.cycleMode = 0;
    enter(r->tmPanel, "PACK", 3, EVENT_COMMIT);
    ASSERT_EQ(r->config.packetCount, 3);
    pressItem(kItemStart);
    ASSERT_TRUE(waitIdle());
    const std::size_t n = r->channelData[0].samples.size();
    ASSERT_GT(n, 0u);
    std::vector<std::vector<double>> stored(4, std::vector<double>(n));
    for (uint16_t p = 1; p <= 3; ++p)
        ASSERT_EQ(nextarq_readData(r->driverSession, p, 1, stored[p].data(), nullptr, NEXTARQ_FORMAT_VOLTS),
                  0);
    ASSERT_NE(stored[1], stored[2]) << "the packets must differ for the test to tell them apart";
    ASSERT_NE(stored[2], stored[3]);
    std::vector<ToolBarItem> &bar = r->views[0].toolBar;
    const auto item = [&](const char *name) -> const ToolBarItem & {
        const auto same = [&](const char *a) { return a && std::string(a) == name; };
        const auto it = std::find_if(bar.begin(), bar.end(), [&](const ToolBarItem &i) {
            return same(i.image) || same(i.controlPanel);
        });
        EXPECT_NE(it, bar.end()) << name;
        return *it;
    };
    const ToolBarItem &field = item("PNPAC");
    const auto fieldShows = [&] {
        int v = 0;
        GetCtrlVal(field.itemPanel, field.itemControl, &v);
        return v;
    };
    const struct {
        const char *button; // or the field, typed
        int typed;
        int shown;
    } steps[] = {{"NEXT", 0, 2}, {"NEXT", 0, 3}, {"NEXT", 0, 3},  {"PREV", 0, 2},  {"FIRST", 0, 1},
                 {"PREV", 0, 1}, {"LAST", 0, 3}, {"PNPAC", 2, 2}, {"PNPAC", 9, 3}, {"PNPAC", -4, 1}};
    for (const auto &s : steps) {
        SCOPED_TRACE(std::string(s.button) + " " + std::to_string(s.typed));
        const ToolBarItem &it = item(s.button);
        if (it.itemType == 7) SetCtrlVal(it.itemPanel, it.itemControl, s.typed);
        it.callback(it.itemPanel, it.itemControl, EVENT_COMMIT, r, 0, 0);
        EXPECT_EQ(r->config.currentPacket, s.shown);
        EXPECT_EQ(fieldShows(), s.shown);
        EXPECT_EQ(r->channelData[0].samples, stored[s.shown]);
        EXPECT_EQ(points(0), static_cast<int>(n)) << "drawn";
    }
    // Under another operation nothing is read and the field keeps the packet shown.
    OperationGate::Token other = r->gate.tryBegin(Operation::Transfer);
    bench::takeRegisterLog({});
    item("NEXT").callback(item("NEXT").itemPanel, item("NEXT").itemControl, EVENT_COMMIT, r, 0, 0);
    EXPECT_EQ(r->config.currentPacket, 1);
    EXPECT_EQ(fieldShows(), 1);
    EXPECT_TRUE(bench::takeRegisterLog({}).empty());
}

// The module's time base asks for a record the system cannot hold (the panel accepts packets of up to
// 2^31 samples): the read is refused with the panel's message before any buffer is made, and the
// panel goes on.
TEST_F(Acquisition, ARecordLargerThanTheMemoryIsRefusedBeforeItIsAllocated) {
    enableChannels(1, 1);
    ASSERT_EQ(nextarq_configTime(r->driverSession, 1, 0x7FFFFC00u, 8), 0);
    TakePopupLog();
    ScriptPopupAnswer(VAL_GENERIC_POPUP_BTN1);
    EXPECT_EQ(ReadAndDraw(r), 0);
    const auto shown = TakePopupLog();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].message, Text(r, "Невозможно нарисовать график для данного объема данных.",
                                     "The graph cannot be drawn for this amount of data."));
    EXPECT_EQ(AcquisitionOf(r).passFailed, 1);
    for (const ChannelData &ch : r->channelData) {
        EXPECT_TRUE(ch.samples.empty());
        EXPECT_EQ(ch.dataValid, 0);
    }
    // A record of the usual size is read again afterwards.
    ASSERT_EQ(nextarq_configTime(r->driverSession, 1, 1024, 8), 0);
    EXPECT_EQ(ReadAndDraw(r), 0);
    EXPECT_EQ(r->channelData[0].samples.size(), 1024u);
}

TEST_F(Acquisition, OneStartWithoutCycleIsOnePassThenIdle) {
    enableChannels(1, 1);
    r->config.cycleMode = 0;
    pressItem(kItemStart);
    EXPECT_EQ(r->gate.module(), Operation::Run);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(arms(), 1);
    EXPECT_EQ(runShown(), 0);
    EXPECT_TRUE(TakePopupLog().empty());
    // Both traces drawn from the buffers: the whole 1024-sample record, at the channels' colours.
    EXPECT_EQ(points(0), 1024);
    EXPECT_EQ(points(1), 1024);
    EXPECT_EQ(r->channelData[0].samples.size(), 1024u);
    int colour = 0;
    GetPlotAttribute(r->views[0].base->panel, r->views[0].graph, r->views[0].plots[0][0], ATTR_TRACE_COLOR,
                     &colour);
    EXPECT_EQ(colour, 0xE7E809);
    // The 0 dBm sine of the bench: about 0.316 V peak.
    double peak = 0.0;
    for (double v : r->channelData[0].samples)
        peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(peak, 0.316, 0.05);
    test::saveShot(GetPanelHandleFromName("MAIN"), "acquisition.png");
}

TEST_F(Acquisition, StartFromTheStripStopFromTheToolBarAndTheOtherWayAbout) {
    enableChannels(1, 0);
    r->config.cycleMode = 1;
    const int strip = r->armBase->panel;
    int loopsSeen = 0;
    whenever([&] {
        loopsSeen = std::max(loopsSeen, r->gate.running(Operation::Run) ? 1 : 0);
        if (arms() < 3) return false;
        pressItem(kItemStop);
        return true;
    });
    enter(strip, "RUN", 1, EVENT_COMMIT);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(loopsSeen, 1);
    EXPECT_EQ(runShown(), 0);
    const int passes = arms();
    EXPECT_GE(passes, 3);
    EXPECT_LE(passes, 4) << "the stop is seen within the pass it came in";
    settle(20);
    EXPECT_EQ(arms(), passes) << "no pass after the stop";

    whenever([&] {
        if (arms() < passes + 2) return false;
        enter(strip, "RUN", 0, EVENT_COMMIT);
        return true;
    });
    pressItem(kItemStart);
    ASSERT_TRUE(waitIdle());
    EXPECT_GE(arms(), passes + 2);
    EXPECT_TRUE(TakePopupLog().empty());
    EXPECT_EQ(runShown(), 0);
}

TEST_F(Acquisition, TheCycleSwitchesShowTheSameStateAndEndTheRunAfterThePass) {
    enableChannels(1, 1);
    setToggleItem(kItemCycle, 1);
    EXPECT_EQ(r->config.cycleMode, 1);
    EXPECT_EQ(value<int>(r->armBase->panel, "CIKL"), 1);
    int toolBarState = 1;
    whenever([&] {
        if (arms() < 2) return false;
        enter(r->armBase->panel, "CIKL", 0, EVENT_COMMIT);
        GetToolBarItemAttribute(r->mainToolBar[kItemCycle].toolBar, r->mainToolBar[kItemCycle].itemIndex,
                                ATTR_TB_STATE, &toolBarState);
        return true;
    });
    pressItem(kItemStart);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(toolBarState, 0);
    EXPECT_LE(arms(), 3);
    EXPECT_EQ(points(0), 1024) << "the last pass is shown";
    EXPECT_EQ(points(1), 1024);
}

TEST_F(Acquisition, ADoubleStartGivesOneLoop) {
    enableChannels(1, 0);
    r->config.cycleMode = 0;
    pressItem(kItemStart);
    pressItem(kItemStart);
    enter(r->armBase->panel, "RUN", 1, EVENT_COMMIT);
    // And again from inside the running pass.
    whenever([&] {
        if (!r->gate.running(Operation::Run)) return false;
        pressItem(kItemStart);
        return true;
    });
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(arms(), 1);
}

TEST_F(Acquisition, SettingsAreSentOnceAndAgainOnlyAfterAChange) {
    enableChannels(1, 0);
    r->config.cycleMode = 1;
    r->reconfigure = 1;
    int writesBeforeChange = -1, stage = 0, armsAtChange = 0;
    whenever([&] {
        if (stage == 0 && arms() >= 4) {
            writesBeforeChange = configWrites;
            // A setting changed during the run goes to the module at the start of a following pass.
            enter(r->trgPanel, "AUTO", 1);
            armsAtChange = arms();
            stage = 1;
        } else if (stage == 1 && arms() >= armsAtChange + 2) {
            pressItem(kItemStop);
            return true;
        }
        return false;
    });
    pressItem(kItemStart);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(writesBeforeChange, 1) << "ApplySettings before the first pass only";
    EXPECT_EQ(configWrites, 2);
    EXPECT_EQ(r->reconfigure, 0);
    EXPECT_EQ(r->config.autoTrigger, 1);
}

// A Stop during another long operation (a calibration, a test run) is seen at its next step; until then
// it still holds the panel, and a Start pressed meanwhile must not run inside it.
TEST_F(Acquisition, AStartAfterAStopWaitsUntilTheStoppedOperationHasEnded) {
    enableChannels(1, 1);
    r->config.cycleMode = 0;
    OperationGate::Token other = r->gate.tryBegin(Operation::Calibration);
    ProgressBegin(r, 0, 10);
    RequestStop(r);
    pressItem(kItemStart);
    settle();
    EXPECT_FALSE(r->gate.running(Operation::Run));
    EXPECT_EQ(arms(), 0);
    ProgressEnd(r);
    other.end();
    pressItem(kItemStart);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(arms(), 1);
}

TEST_F(Acquisition, BothChannelsOffSaysSoAndStartsNothing) {
    enableChannels(0, 0);
    r->reconfigure = 1;
    pressItem(kItemStart);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(arms(), 0);
    EXPECT_EQ(configWrites, 0) << "nothing was sent to the module";
    EXPECT_EQ(runShown(), 0);
    const auto shown = TakePopupLog();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].message, "Оба канала выключены: включите канал 1 или 2.");
}

TEST_F(Acquisition, AStopDuringTheWaitStopsTheModuleSilently) {
    enableChannels(1, 0);
    r->config.triggerSource = 3; // synchronisation input: nothing arrives
    r->config.autoTrigger = 0;
    r->reconfigure = 1;
    auto waitingSince = std::chrono::steady_clock::time_point{};
    whenever([&] {
        if (AcquisitionOf(r).moduleRunning != 1) return false;
        if (waitingSince == std::chrono::steady_clock::time_point{})
            waitingSince = std::chrono::steady_clock::now();
        if (std::chrono::steady_clock::now() - waitingSince < 300ms) return false;
        pressItem(kItemStop);
        return true;
    });
    const auto start = std::chrono::steady_clock::now();
    pressItem(kItemStart);
    ASSERT_TRUE(waitIdle());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(TakePopupLog().empty());
    EXPECT_EQ(arms(), 1);
    EXPECT_EQ(points(0), 0) << "no partial packet drawn";
    uint16_t running = 1;
    ASSERT_EQ(nextarq_ready_q(r->driverSession, &running), 0);
    EXPECT_EQ(running, 0);
}

TEST_F(Acquisition, WaitLimitOfTheProgramTriggerAndTheForcedTrigger) {
    bench::unplug("SRC1");
    bench::unplug("SRC2");
    enableChannels(1, 0);
    r->config.cycleMode = 0;
    // Channel 1 as the source, no signal: the auto trigger forces an event once the limit has passed.
    r->config.triggerSource = 1;
    r->config.autoTrigger = 1;
    r->reconfigure = 1;
    auto start = std::chrono::steady_clock::now();
    pressItem(kItemStart);
    ASSERT_TRUE(waitIdle());
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, 1.0);
    EXPECT_LT(seconds, 5.0);
    EXPECT_EQ(points(0), 1024) << "the forced packet is read and drawn";
    EXPECT_TRUE(TakePopupLog().empty());
}

TEST_F(Acquisition, TimeBaseClampsAndTheirControls) {
    const int tm = r->tmPanel;
    enter(tm, "SMPL", 0);
    EXPECT_EQ(r->config.packetSamples, 1024u);
    EXPECT_EQ(value<int>(tm, "SMPL"), 1);
    enter(tm, "PSMPL", 13);
    EXPECT_EQ(r->config.preTrigger, 8u);
    enter(tm, "SMPL", 1024); // 1,048,576 samples
    enter(tm, "PSMPL", 600000);
    EXPECT_EQ(r->config.preTrigger, 600000u);
    EXPECT_EQ(value<int>(tm, "PSMPL"), 600000);
    enter(tm, "PSMPL", 5000000);
    EXPECT_EQ(r->config.preTrigger, 1048576u - 8);
    double top = 0.0;
    GetCtrlAttribute(tm, GetCtrlId(tm, "TIME"), ATTR_MAX_VALUE, &top);
    enter(tm, "TIME", top);
    EXPECT_EQ(r->config.packetSamples, packetSamplesForTime(top, 1));
    EXPECT_GT(r->config.packetSamples, 1024u * 1024u);
    enter(tm, "TIME", 4294967295.0 * 2e-9);
    EXPECT_EQ(r->config.packetSamples, kLargestPacket);
    EXPECT_EQ(r->views[0].sampleCount, kLargestPacket);
    // The view follows: program trigger, the axis starts at 0.
    EXPECT_EQ(r->config.triggerSource, 0);
    EXPECT_DOUBLE_EQ(r->views[0].xResetLeft, 0.0);
    EXPECT_EQ(r->reconfigure, 1);
    enter(tm, "PACK", 8192);
    EXPECT_EQ(r->config.packetCount, 1) << "the product stays within what the module takes";
}

TEST_F(Acquisition, TriggerLevelEntriesArePairedThroughTheDriversConversion) {
    const int trg = r->trgPanel;
    SetCtrlIndex(trg, GetCtrlId(trg, "SRC"), 1);
    fire(trg, GetCtrlId(trg, "SRC"), EVENT_VAL_CHANGED);
    EXPECT_EQ(r->config.triggerSource, 1);
    enter(trg, "LEVEL_2", 0.0);
    EXPECT_NEAR(value<double>(trg, "LEVEL"), 0.224, 0.0005);
    EXPECT_NEAR(r->config.triggerVolts, 0.2236, 1e-9);
    double x = 0, y = 0;
    GetGraphCursor(r->views[0].base->panel, r->views[0].graph, kTriggerCursor, &x, &y);
    EXPECT_NEAR(y, 0.2236, 1e-9) << "the marker sits where the module triggers";
    enter(trg, "LEVEL", 0.1);
    EXPECT_NEAR(value<double>(trg, "LEVEL_2"), -7.0, 0.05);
    EXPECT_NEAR(r->config.triggerLevel, -6.99, 0.01);
    // Refused: the entries show the level kept, the configuration is unchanged.
    for (double bad : {0.0, -0.5}) {
        enter(trg, "LEVEL", bad);
        EXPECT_NEAR(r->config.triggerLevel, -6.99, 0.01) << bad;
        EXPECT_NEAR(value<double>(trg, "LEVEL"), 0.1, 1e-6) << bad;
    }
    // The marker is magenta with the channel source and the trigger instant in view.
    int colour = 0, style = -1;
    GetCursorAttribute(r->views[0].base->panel, r->views[0].graph, kTriggerCursor, ATTR_CURSOR_COLOR,
                       &colour);
    GetCursorAttribute(r->views[0].base->panel, r->views[0].graph, kTriggerCursor, ATTR_CROSS_HAIR_STYLE,
                       &style);
    EXPECT_EQ(colour, VAL_MAGENTA);
    EXPECT_EQ(style, VAL_LONG_CROSS);
    SetCtrlIndex(trg, GetCtrlId(trg, "SRC"), 0);
    fire(trg, GetCtrlId(trg, "SRC"), EVENT_VAL_CHANGED);
    GetCursorAttribute(r->views[0].base->panel, r->views[0].graph, kTriggerCursor, ATTR_CURSOR_COLOR,
                       &colour);
    int mode = 0;
    GetCursorAttribute(r->views[0].base->panel, r->views[0].graph, kTriggerCursor, ATTR_CURSOR_MODE, &mode);
    EXPECT_EQ(colour, VAL_TRANSPARENT);
    EXPECT_EQ(mode, VAL_LOCKED);
}

TEST_F(Acquisition, SlopeAndInputButtonsActAsTogglesAndOnlyTheSlopeReprogramsTheModule) {
    const int trg = r->trgPanel;
    auto visible = [&](const char *name) {
        int v = -1;
        GetCtrlAttribute(trg, GetCtrlId(trg, name), ATTR_VISIBLE, &v);
        return v;
    };
    const struct {
        const char *button, *shown, *hidden;
        uint16_t PanelConfig::*field;
        uint16_t value;
        int reconfigure;
    } cases[] = {
        {"RISE", "FALL", "RISE", &PanelConfig::triggerSlope, 1, 1},
        {"FALL", "RISE", "FALL", &PanelConfig::triggerSlope, 0, 1},
        {"RS1", "RS50", "RS1", &PanelConfig::triggerInput, 1, 0},
        {"RS50", "RS1", "RS50", &PanelConfig::triggerInput, 0, 0},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.button);
        r->reconfigure = 0;
        arms();
        const int writesBefore = configWrites;
        fire(trg, GetCtrlId(trg, k.button), EVENT_COMMIT);
        EXPECT_EQ(r->config.*k.field, k.value);
        EXPECT_EQ(visible(k.shown), 1);
        EXPECT_EQ(visible(k.hidden), 0);
        EXPECT_EQ(r->reconfigure, k.reconfigure);
        arms();
        EXPECT_EQ(configWrites, writesBefore) << "nothing is sent to the module before the next pass";
    }
}

TEST_F(Acquisition, APacketLengthChangedWhileIdleNeverDrawsPastTheBuffer) {
    enableChannels(1, 1);
    enter(r->tmPanel, "SMPL", 4);
    pressItem(kItemStart);
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(r->channelData[0].samples.size(), 4096u);
    // Longer while idle: the buffers keep what was read; the redraw uses no more than that.
    enter(r->tmPanel, "SMPL", 64);
    EXPECT_EQ(r->views[0].sampleCount, 65536u);
    EXPECT_EQ(r->channelData[0].samples.size(), 4096u);
    ResetScreen(r, 0);
    DrawOscillogram(r, -1);
    EXPECT_EQ(points(0), 4096);
    EXPECT_EQ(points(1), 4096);
    // Shorter: the record shown is the view's.
    enter(r->tmPanel, "SMPL", 1);
    ResetScreen(r, 0);
    DrawOscillogram(r, -1);
    EXPECT_EQ(points(0), 1024);
    // The next read sizes the buffers from the module's own time base.
    pressItem(kItemStart);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(r->channelData[0].samples.size(), 1024u);
}

// The spectrum of the packet length in force is planned as soon as the length is set, at the panel's
// start as after every change, with no record read and no spectrum asked for.
TEST_F(Acquisition, ThePacketLengthInForceHasItsMeasuredPlanWithoutASpectrum) {
    TarqAnalysisReleaseMemory();
    ASSERT_EQ(TarqAnalysisConfigure(0, 5.0), TARQ_ANALYSIS_SUCCESS);
    enter(r->tmPanel, "SMPL", 5);
    ASSERT_EQ(r->config.packetSamples, 5120u);
    TarqAnalysisWaitForBackgroundPlanning();
    EXPECT_EQ(TarqAnalysisPlanState(5120), TARQ_PLAN_MEASURED);
    // A configuration applied (as at the start, after tarq.cfg is read) announces its length too.
    r->config.packetSamples = 7168;
    ApplyConfiguration(r);
    TarqAnalysisWaitForBackgroundPlanning();
    EXPECT_EQ(TarqAnalysisPlanState(7168), TARQ_PLAN_MEASURED);
    EXPECT_TRUE(r->channelData[0].samples.empty()) << "nothing was read to get there";
    TarqAnalysisConfigure(0, 0.0);
    TarqAnalysisReleaseMemory();
}

TEST_F(Acquisition, SwitchingAChannelOffRemovesItsTrace) {
    enableChannels(1, 1);
    pressItem(kItemStart);
    ASSERT_TRUE(waitIdle());
    ASSERT_GT(points(1), 0);
    enter(r->channelData[1].panel, "ON", 0, EVENT_COMMIT);
    EXPECT_EQ(r->config.channel[1].enabled, 0);
    EXPECT_EQ(r->views[0].plots[1][0], 0);
    int state = 1;
    const ToolBarItem &item = r->mainToolBar[kItemChannel2];
    GetToolBarItemAttribute(item.toolBar, item.itemIndex, ATTR_TB_STATE, &state);
    EXPECT_EQ(state, 0);
    // On again: nothing until the next read.
    setToggleItem(9, 1);
    EXPECT_EQ(r->config.channel[1].enabled, 1);
    EXPECT_EQ(value<int>(r->channelData[1].panel, "ON"), 1);
    EXPECT_EQ(points(1), 0);
}

// A module without gain control (hardware version 0): both gain fields of each channel are dimmed, so a
// gain cannot be typed that would do nothing; a module with it keeps them live.
class AcquisitionWithoutGainControl : public Acquisition {
  protected:
    void adjust(bench::BenchDescription &b) override { b.carriers[0].modules[0].hardwareVersion = 0; }
};

int gainDimmed(PanelSession *r, int k) {
    int strip = -1, bar = -1;
    const int p = r->channelData[k].panel;
    GetCtrlAttribute(p, GetCtrlId(p, "AMP"), ATTR_DIMMED, &strip);
    const ToolBarItem &item = r->mainToolBar[k == 0 ? 8 : 10];
    GetCtrlAttribute(item.itemPanel, item.itemControl, ATTR_DIMMED, &bar);
    return strip == bar ? strip : -1;
}

TEST_F(AcquisitionWithoutGainControl, TheGainFieldsAreDimmed) {
    EXPECT_EQ(gainDimmed(r, 0), 1);
    EXPECT_EQ(gainDimmed(r, 1), 1);
}

TEST_F(Acquisition, TheGainFieldsAreLiveWhereTheModuleHasGainControl) {
    EXPECT_EQ(gainDimmed(r, 0), 0);
    EXPECT_EQ(gainDimmed(r, 1), 0);
}

TEST_F(Acquisition, TemperaturesComeFromTheModuleAndAreZeroInDemoMode) {
    EXPECT_GT(value<double>(r->tmpPanel, "TK"), 10.0) << "shown when the panel is built, before any tick";
    ASSERT_TRUE(bench::setTemperatures({}, 41.5, 36.25));
    fire(r->tmpPanel, GetCtrlId(r->tmpPanel, "TIMER"), EVENT_TIMER_TICK);
    EXPECT_NEAR(value<double>(r->tmpPanel, "TK"), 41.5, 0.5);
    EXPECT_NEAR(value<double>(r->tmpPanel, "TS"), 36.25, 0.5);
    CloseDriver(r);
    UseDemo(r);
    fire(r->tmpPanel, GetCtrlId(r->tmpPanel, "TIMER"), EVENT_TIMER_TICK);
    EXPECT_EQ(value<double>(r->tmpPanel, "TK"), 0.0);
    EXPECT_EQ(value<double>(r->tmpPanel, "TS"), 0.0);
}

TEST_F(Acquisition, DemoModeDrawsSinesWithoutTheModule) {
    CloseDriver(r);
    UseDemo(r);
    enableChannels(1, 1);
    pressItem(kItemStart);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(arms(), 0);
    EXPECT_EQ(points(0), 1024);
    double peak = 0.0;
    for (double v : r->channelData[1].samples)
        peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(peak, 1.0, 0.01);
}

// Answers the selection dialog once it is up: the entry at `index`, or Cancel (-1).
void answerSelection(int index, std::function<void()> meanwhile = {}) {
    later([index, meanwhile] {
        const int panel = GetPanelHandleFromName("SI");
        ASSERT_GT(panel, 0);
        if (meanwhile) meanwhile();
        const int list = GetCtrlId(panel, "LIST");
        int count = 0;
        GetNumListItems(panel, list, &count);
        const int button = GetCtrlId(panel, index < 0 ? "CANCEL" : "OK");
        if (index >= 0) SetCtrlIndex(panel, list, index);
        void *function = nullptr, *data = nullptr;
        GetCtrlAttribute(panel, button, ATTR_CALLBACK_FUNCTION_POINTER, &function);
        GetCtrlAttribute(panel, button, ATTR_CALLBACK_DATA, &data);
        ASSERT_NE(function, nullptr);
        reinterpret_cast<CtrlCallbackPtr>(function)(panel, button, EVENT_COMMIT, data, 0, 0);
    });
}

class Selection : public Acquisition {
  protected:
    void adjust(bench::BenchDescription &b) override {
        bench::CarrierDescription refusing;
        refusing.resource = "PXI0::5::INSTR";
        refusing.refusesOpen = true;
        bench::CarrierDescription second;
        second.resource = "PXI0::2::INSTR";
        second.name = "NEXHOST-2";
        bench::ModuleDescription foreign;
        foreign.position = 2;
        foreign.type = 0x50;
        bench::ModuleDescription tarq3;
        tarq3.position = 3;
        tarq3.serial = 33;
        bench::ModuleDescription tarq4 = tarq3;
        tarq4.position = 4;
        tarq4.serial = 44;
        second.modules = {foreign, tarq3, tarq4};
        b.carriers.insert(b.carriers.begin() + 1, refusing);
        b.carriers.push_back(second);
    }
    void chooseFromMenu() { ActivateMenuItem(r->menuBar, GetMenuItemId(r->menuBar, "SELECT")); }
};

TEST_F(Selection, EveryCarrierIsSearchedAndTheSessionMovesToTheChosenModule) {
    const auto found = SearchInstruments(kModuleType);
    // The refusing carrier is skipped; both TARQs of the second carrier are offered.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].resource, "PXI0::1::INSTR");
    EXPECT_EQ(found[0].position, 1);
    EXPECT_EQ(found[1].resource, "PXI0::2::INSTR");
    EXPECT_EQ(found[1].position, 3);
    EXPECT_EQ(found[2].resource, "PXI0::2::INSTR");
    EXPECT_EQ(found[2].position, 4);

    const uint32_t host = r->carrierSession;
    answerSelection(1);
    chooseFromMenu();
    EXPECT_FALSE(r->gate.running(Operation::Selection));
    EXPECT_EQ(r->mezzanineNumber, 3);
    EXPECT_TRUE(HasModule(r));
    EXPECT_EQ(r->title, "TARQ PXI0::2::INSTR");
    std::string caption;
    GetPanelAttribute(r->mainBase->panel, ATTR_TITLE, &caption);
    EXPECT_EQ(caption, r->title);
    EXPECT_TRUE(TakePopupLog().empty());
    // The host's carrier session is left open for the host.
    uint16_t present = 0, type = 0;
    EXPECT_GE(nexhost_m_type_q(host, 1, &present, &type), 0);

    // The next acquisition arms the chosen module, not the first one.
    const bench::ModuleRef chosen{"PXI0::2::INSTR", 3};
    bench::setRegisterLog(chosen, true);
    bench::takeRegisterLog(chosen);
    enableChannels(1, 0);
    pressItem(kItemStart);
    ASSERT_TRUE(waitIdle());
    int armsThere = 0;
    for (const auto &a : bench::takeRegisterLog(chosen))
        armsThere += a.write && a.reg == kRegControl && a.value == 0x81;
    bench::setRegisterLog(chosen, false);
    EXPECT_EQ(armsThere, 1);
    EXPECT_EQ(arms(), 0);
    EXPECT_EQ(points(0), 1024);

    // The second TARQ of that carrier is offered and reachable as well.
    const bench::ModuleRef fourth{"PXI0::2::INSTR", 4};
    answerSelection(2);
    chooseFromMenu();
    EXPECT_EQ(r->mezzanineNumber, 4);
    bench::setRegisterLog(fourth, true);
    bench::takeRegisterLog(fourth);
    pressItem(kItemStart);
    ASSERT_TRUE(waitIdle());
    int armsFourth = 0;
    for (const auto &a : bench::takeRegisterLog(fourth))
        armsFourth += a.write && a.reg == kRegControl && a.value == 0x81;
    bench::setRegisterLog(fourth, false);
    EXPECT_EQ(armsFourth, 1);
}

TEST_F(Selection, CancelKeepsTheSessionAndStartWaitsForTheDialog) {
    const uint32_t before = r->driverSession;
    enableChannels(1, 0);
    answerSelection(-1, [this] {
        // Commands during the dialog: Start waits for it, nothing runs meanwhile.
        pressItem(kItemStart);
        EXPECT_FALSE(r->gate.running(Operation::Run));
        EXPECT_EQ(AcquisitionOf(r).startPending, 1);
    });
    chooseFromMenu();
    EXPECT_EQ(r->driverSession, before);
    EXPECT_EQ(r->mezzanineNumber, 1);
    EXPECT_TRUE(TakePopupLog().empty()) << "no demo question after Cancel";
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(arms(), 1) << "the waiting Start ran once the dialog was done";
}

// A module another program holds is listed as in use, with the holder named; the panel's own module
// is not. The other program's lock is taken here on a file description of its own, as another
// process's would be.
TEST_F(Selection, AModuleAnotherProgramHoldsIsListedAsInUse) {
    const std::string folder = std::getenv("TARQ_LOCK_DIR");
    std::filesystem::create_directories(folder);
    const int fd =
        ::open((folder + "/pxi0%3a%3a2%3a%3ainstr-3.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
    const std::string holder = "4242 other-program\n";
    ASSERT_EQ(::write(fd, holder.data(), holder.size()), static_cast<ssize_t>(holder.size()));
    std::vector<std::string> labels;
    answerSelection(-1, [&labels] {
        const int panel = GetPanelHandleFromName("SI");
        test::saveShot(panel, "selection_two_tarqs.png");
        const int list = GetCtrlId(panel, "LIST");
        int count = 0;
        GetNumListItems(panel, list, &count);
        for (int i = 0; i < count; ++i) {
            std::string label;
            GetLabelFromIndex(panel, list, i, &label);
            labels.push_back(label);
        }
    });
    chooseFromMenu();
    ::close(fd);
    const std::string position = Text(r, ", позиция ", ", position ");
    ASSERT_EQ(labels.size(), 3u);
    EXPECT_EQ(labels[0], "PXI0::1::INSTR" + position + "1");
    EXPECT_EQ(labels[1], "PXI0::2::INSTR" + position + "3" + Text(r, " (занят: ", " (in use by ") +
                             "other-program, pid 4242)");
    EXPECT_EQ(labels[2], "PXI0::2::INSTR" + position + "4");
}

TEST_F(Acquisition, DemoModeIsReachedThroughTheMenuOnABenchWithoutATarq) {
    bench::BenchDescription empty = bench::defaultBench();
    empty.stateDirectory = spec.stateDirectory;
    empty.carriers[0].modules[0].type = 0x50; // another module type: no TARQ anywhere
    bench::configure(empty);
    TakePopupLog();
    ScriptPopupAnswer(VAL_GENERIC_POPUP_BTN1);
    ActivateMenuItem(r->menuBar, GetMenuItemId(r->menuBar, "SELECT"));
    const auto asked = TakePopupLog();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].message, "Инструмент не найден.\nЗагрузить панель в деморежиме?");
    EXPECT_TRUE(r->instrument && !HasModule(r)); // the demo
    EXPECT_EQ(r->driverSession, 0u);
    EXPECT_EQ(r->title, "TARQ");
    EXPECT_FALSE(r->gate.quitRequested());
    EXPECT_DOUBLE_EQ(r->views[1].yResetTop, 20.0);
    enableChannels(1, 1);
    pressItem(kItemStart);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(points(0), 1024);
    EXPECT_EQ(points(1), 1024);
    EXPECT_TRUE(TakePopupLog().empty());
    fire(r->tmpPanel, GetCtrlId(r->tmpPanel, "TIMER"), EVENT_TIMER_TICK);
    EXPECT_EQ(value<double>(r->tmpPanel, "TK"), 0.0);

    // Declining demo mode ends the panel.
    ScriptPopupAnswer(VAL_GENERIC_POPUP_BTN2);
    ActivateMenuItem(r->menuBar, GetMenuItemId(r->menuBar, "SELECT"));
    EXPECT_TRUE(r->gate.quitRequested());
}

class LongResourceName : public Acquisition {
  protected:
    std::string longName = "PXI0::" + std::string(150, '7') + "::INSTR";
    void adjust(bench::BenchDescription &b) override {
        bench::CarrierDescription carrier;
        carrier.resource = longName;
        bench::ModuleDescription tarq;
        tarq.position = 2;
        tarq.serial = 22;
        carrier.modules = {tarq};
        b.carriers.push_back(carrier);
    }
};

TEST_F(LongResourceName, NamesLongerThan127CharactersAreListedAndOpenedWhole) {
    const auto found = SearchInstruments(kModuleType);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1].resource, longName);
    answerSelection(1);
    ActivateMenuItem(r->menuBar, GetMenuItemId(r->menuBar, "SELECT"));
    EXPECT_EQ(r->mezzanineNumber, 2);
    EXPECT_EQ(r->title, "TARQ " + longName);
    EXPECT_TRUE(TakePopupLog().empty());
}

} // namespace

// A gain the module refused is not in the module: the panel keeps it to be programmed again at the next
// Start instead of running on with the module's old gain.
TEST_F(Acquisition, AGainTheModuleRefusedIsProgrammedAgainAtTheNextStart) {
    enableChannels(1, 0);
    r->config.cycleMode = 0;
    pressItem(kItemStart);
    ASSERT_TRUE(waitIdle());
    bench::ModuleFaults faults;
    bench::RegisterFault refused;
    refused.reg = 0x38; // the gain register
    refused.onRead = false;
    refused.count = 1;
    faults.registers.push_back(refused);
    bench::setFaults({}, faults);
    enter(r->channelData[0].panel, "AMP", 10.0, EVENT_COMMIT);
    ScriptPopupAnswer(VAL_GENERIC_POPUP_BTN1);
    pressItem(kItemStart);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(r->reconfigure, 1) << "the module still has the old gain";
    pressItem(kItemStart);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(r->reconfigure, 0);
    EXPECT_EQ(bench::moduleRegister({}, 0x38) >> 8, 40) << "10 dB below +20 dB in quarter decibels";
}
