// SPDX-License-Identifier: GPL-3.0-or-later
// The measurement panel on a fully built panel, offscreen, on a fresh simulated bench: parameters are
// chosen in the rows' drop-downs and arguments typed into the tool bar's fields through the real
// widgets; the texts the panel shows are compared with the engine's on the same buffers. Also the
// oscillogram view's read command. The panel thread is this thread, so deferred calls run while the
// test waits.
#include "measure.h"
#include "measure_panel.h"
#include "nexhost.h"
#include "nexhost_bench.h"
#include "nextarq.h"
#include "panel_session.h"
#include "session_fixture.h"
#include "shell_text.h"
#include "tarq.h"
#include "tarq_ui.h"
#include "tarq_ui_qt.h"
#include "tarq_ui_test.h"

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QTableWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

using namespace tarq;
using namespace tarq::shell;
using tarq::test::whenever;
using namespace std::chrono_literals;

namespace {

using P = MeasureParameter;

constexpr int kColResult = 2, kColArgument1 = 3, kColArgument2 = 4, kColMean = 5, kColMin = 6, kColMax = 7,
              kColStdDev = 8, kColCount = 9;

double number(const std::string &text) {
    return text.empty() || text == "-" ? std::nan("") : std::strtod(text.c_str(), nullptr);
}

class MeasurePanel : public test::SessionPanelTest {
  protected:
    virtual int language() const { return 0; }

    void SetUp() override {
        test::SessionPanelTest::SetUp();
        if (HasFatalFailure()) return;
        void *handle = nullptr;
        ASSERT_EQ(tarq_init(nhvi, 1, 1, 1, &handle), 0);
        r = static_cast<PanelSession *>(handle);
        r->language = language(); // no tarq.ini in the scratch folder: the panels come up in this one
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
            EndDisplay(r, false);
        }
        bench::setRegisterLog({}, false);
        test::SessionPanelTest::TearDown();
    }

    void press(const ToolBarItem &it) {
        ASSERT_TRUE(it.callback);
        it.callback(it.itemPanel, it.itemControl, EVENT_COMMIT, r, 0, 0);
    }
    void start(int cycle) {
        r->config.cycleMode = static_cast<int16_t>(cycle);
        press(r->mainToolBar[kItemStart]);
    }
    void onePass() {
        start(0);
        ASSERT_TRUE(waitIdle());
    }

    int msr() const { return r->msrBase->panel; }
    int table(int k) const { return GetCtrlId(msr(), k == 0 ? "TABLE" : "TABLE_2"); }
    QTableWidget *tableWidget(int k) const {
        return static_cast<QTableWidget *>(GetCtrlWidget(msr(), table(k)));
    }
    // A click on a cell of a table: the table takes the focus and the cell becomes the active one.
    void select(int k, int row, int column = kColResult) {
        SetActiveCtrl(msr(), table(k));
        tableWidget(k)->setCurrentCell(row - 1, column - 1);
        fireTable(k, EVENT_LEFT_CLICK_UP);
    }
    void fireTable(int k, int event, int d1 = 0, int d2 = 0) {
        void *data = nullptr;
        GetCtrlAttribute(msr(), table(k), ATTR_CALLBACK_DATA, &data);
        MSRPCallback(msr(), table(k), event, data, d1, d2);
    }
    // The user picks a parameter in a row's drop-down.
    void choose(int k, int row, P p) {
        SetActiveCtrl(msr(), table(k));
        auto *ring = qobject_cast<QComboBox *>(tableWidget(k)->cellWidget(row - 1, 0));
        ASSERT_NE(ring, nullptr);
        ring->setCurrentIndex(static_cast<int>(p));
        emit ring->activated(static_cast<int>(p));
    }
    // The user types a value into an argument field of the tool bar.
    void enterField(int item, double value) {
        const ToolBarItem &it = r->msrBase->toolBar[static_cast<size_t>(item)];
        auto *field = qobject_cast<QDoubleSpinBox *>(GetCtrlWidget(it.itemPanel, it.itemControl));
        ASSERT_NE(field, nullptr);
        field->setValue(value);
    }
    double field(int item) {
        const ToolBarItem &it = r->msrBase->toolBar[static_cast<size_t>(item)];
        double v = 0.0;
        GetCtrlVal(it.itemPanel, it.itemControl, &v);
        return v;
    }
    bool fieldShown(int item) {
        int visible = 0;
        GetPanelAttribute(r->msrBase->toolBar[static_cast<size_t>(item)].itemPanel, ATTR_VISIBLE, &visible);
        return visible != 0;
    }
    std::string cell(int k, int row, int column) {
        std::string s;
        GetTableCellVal(msr(), table(k), MakePoint(column, row), &s);
        return s;
    }
    double cellNumber(int k, int row, int column) {
        double v = 0.0;
        GetTableCellVal(msr(), table(k), MakePoint(column, row), &v);
        return v;
    }
    std::string tooltip(int k, int row, int column) {
        std::string s;
        GetTableCellAttribute(msr(), table(k), MakePoint(column, row), ATTR_TOOLTIP_TEXT, &s);
        return s;
    }
    int points(int channel) {
        const int plot = r->views[0].plots[channel][0];
        if (plot <= 0) return 0;
        int n = 0;
        GetPlotAttribute(r->views[0].base->panel, r->views[0].graph, plot, ATTR_NUM_POINTS, &n);
        return n;
    }
    // What the engine makes of the buffers the channels hold now.
    MeasurePass engineOnHeldBuffers(const std::array<std::vector<MeasureRow>, 2> &rows) {
        MeasureEngine engine;
        MeasureSettings settings;
        settings.leftTime = r->views[0].xResetLeft;
        settings.spanCode = r->config.spanCode;
        settings.language = r->language;
        std::array<MeasureChannel, 2> channels;
        for (int k = 0; k < 2; ++k)
            channels[k] = MeasureChannel{r->config.channel[k].enabled != 0, r->channelData[k].samples};
        return engine.measure(channels, rows, settings);
    }
    std::string statisticsText(int k, int row) {
        std::string s;
        for (int col = kColMean; col <= kColCount; ++col)
            s += cell(k, row, col) + "|";
        return s;
    }
};

TEST_F(MeasurePanel, ResultsOfBenchSignalsAreTheEnginesOnTheBuffersHeld) {
    ShowPanelBase(r->msrBase);
    enableChannels(1, 1);
    const std::array<std::vector<MeasureRow>, 2> rows = {
        std::vector<MeasureRow>{{P::Mean},
                                {P::Rms},
                                {P::Frequency},
                                {P::Power, 50.0},
                                {P::Sfdr},
                                {P::PhaseDegrees},
                                {P::XMax},
                                {P::BandPower, 5e6, 1e6}},
        std::vector<MeasureRow>{
            {P::Frequency}, {P::Period}, {P::PeakToPeak}, {P::Snr}, {P::Area}, {P::BandDensity, 6e6, 2e6}}};
    for (int k = 0; k < 2; ++k)
        for (size_t i = 0; i < rows[k].size(); ++i) {
            const int row = static_cast<int>(i) + 1;
            choose(k, row, rows[k][i].parameter);
            const auto items =
                rows[k][i].parameter == P::Power ? std::array<int, 2>{kMsrItemResistance, -1}
                : rows[k][i].parameter == P::BandPower || rows[k][i].parameter == P::BandDensity
                    ? std::array<int, 2>{kMsrItemCentre, kMsrItemSpan}
                    : std::array<int, 2>{-1, -1};
            if (items[0] >= 0) enterField(items[0], rows[k][i].argument1);
            if (items[1] >= 0) enterField(items[1], rows[k][i].argument2);
        }
    onePass();
    EXPECT_TRUE(TakePopupLog().empty());
    ASSERT_EQ(r->channelData[0].samples.size(), 1024u);
    // The panel read its rows as chosen: the engine on the same buffers gives the same texts.
    const MeasurePass expected = engineOnHeldBuffers(rows);
    for (int k = 0; k < 2; ++k)
        for (size_t i = 0; i < rows[k].size(); ++i) {
            const int row = static_cast<int>(i) + 1;
            EXPECT_EQ(cell(k, row, kColResult), expected.rows[k][i].text) << k << " " << row;
            EXPECT_NE(cell(k, row, kColResult), "") << k << " " << row;
        }
    for (int row = 7; row <= 8; ++row)
        EXPECT_EQ(cell(1, row, kColResult), "") << "a \"-\" row stays empty";
    // And the numbers are those of the bench's 0 dBm sines of 5 and 6 MHz.
    EXPECT_NEAR(number(cell(0, 2, kColResult)), 0.2236, 0.2236 * 0.05);
    EXPECT_NEAR(number(cell(0, 3, kColResult)), 5e6, 500e6 / 1024);
    EXPECT_NEAR(number(cell(1, 1, kColResult)), 6e6, 500e6 / 1024);
    EXPECT_EQ(cell(0, 6, kColResult), "-") << "5 and 6 MHz: no phase between different frequencies";
    // One pass so far: count 1, no spread yet.
    EXPECT_EQ(cell(0, 2, kColCount), "1");
    EXPECT_EQ(cell(0, 2, kColMean), cell(0, 2, kColResult));
    EXPECT_EQ(cell(0, 2, kColStdDev), "-");
    EXPECT_EQ(cell(0, 6, kColCount), "0") << "\"-\" results are not counted";
}

TEST_F(MeasurePanel, TheSfdrRowSaysWhatItLeavesOut) {
    choose(0, 1, P::Sfdr);
    choose(1, 3, P::Sfdr);
    for (const auto &[k, row] : {std::pair{0, 1}, std::pair{1, 3}}) {
        EXPECT_EQ(tooltip(k, row, 1), "SFDR без 2-й и 3-й гармоник");
        EXPECT_EQ(tooltip(k, row, kColResult), "SFDR без 2-й и 3-й гармоник");
    }
    EXPECT_EQ(tooltip(0, 2, 1), "");
    choose(0, 1, P::Snr);
    EXPECT_EQ(tooltip(0, 1, 1), "") << "the tooltip goes with the parameter";
}

// The argument fields follow the selected row: exactly those of its parameter show, with its values.
TEST_F(MeasurePanel, ArgumentFieldsFollowTheSelectedRow) {
    for (int item : {kMsrItemResistance, kMsrItemVoltage, kMsrItemCentre, kMsrItemSpan})
        EXPECT_FALSE(fieldShown(item)) << "built hidden: " << item;
    choose(0, 1, P::Mean);
    choose(0, 2, P::Power);
    choose(0, 3, P::BandDensity);
    choose(1, 1, P::Ratio);
    choose(1, 2, P::BandPower);
    // Chosen rows take the fields' values instead of 0 (which no measurement could use).
    EXPECT_EQ(cellNumber(0, 2, kColArgument1), 50.0);
    EXPECT_EQ(cellNumber(1, 1, kColArgument1), 1.0);
    EXPECT_EQ(cellNumber(0, 3, kColArgument1), 5e6);
    EXPECT_EQ(cellNumber(0, 3, kColArgument2), 1e6);
    SetTableCellVal(msr(), table(0), MakePoint(kColArgument1, 2), 75.0);
    SetTableCellVal(msr(), table(0), MakePoint(kColArgument1, 3), 20e6);
    SetTableCellVal(msr(), table(0), MakePoint(kColArgument2, 3), 3e6);
    const struct Case {
        int k, row;
        std::array<bool, 4> shown; // resistance, voltage, centre, span
        double value1, value2;     // what the shown fields hold
    } cases[] = {
        {0, 1, {false, false, false, false}, 0, 0},    {0, 2, {true, false, false, false}, 75.0, 0},
        {0, 3, {false, false, true, true}, 20e6, 3e6}, {1, 1, {false, true, false, false}, 1.0, 0},
        {0, 4, {false, false, false, false}, 0, 0}, // "-"
        {1, 2, {false, false, true, true}, 5e6, 1e6},
    };
    for (const Case &c : cases) {
        select(c.k, c.row);
        const int items[4] = {kMsrItemResistance, kMsrItemVoltage, kMsrItemCentre, kMsrItemSpan};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(fieldShown(items[i]), c.shown[i]) << c.k << " " << c.row << " item " << items[i];
        const double expected[4] = {c.value1, c.value1, c.value1, c.value2};
        for (int i = 0; i < 4; ++i)
            if (c.shown[i]) {
                EXPECT_EQ(field(items[i]), expected[i]) << c.k << " " << c.row << " item " << items[i];
            }
    }
    // The reference voltage typed while a ratio row of TABLE_2 is active goes into that row only.
    select(1, 1);
    enterField(kMsrItemVoltage, 0.5);
    EXPECT_EQ(cellNumber(1, 1, kColArgument1), 0.5);
    EXPECT_EQ(cellNumber(0, 1, kColArgument1), 0.0);
    EXPECT_EQ(cellNumber(0, 2, kColArgument1), 75.0);
    // A field changed while the active row takes no arguments changes no cell.
    select(0, 1);
    enterField(kMsrItemResistance, 33.0);
    for (int k = 0; k < 2; ++k)
        for (int row = 1; row <= 8; ++row)
            EXPECT_NE(cellNumber(k, row, kColArgument1), 33.0) << k << " " << row;
    // Keyboard moves to another row are followed as clicks are.
    SetActiveCtrl(msr(), table(0));
    tableWidget(0)->setCurrentCell(1, 0);
    EXPECT_TRUE(fieldShown(kMsrItemResistance));
    EXPECT_FALSE(fieldShown(kMsrItemCentre));
}

TEST_F(MeasurePanel, StatisticsOverACycleResetByAnArgumentChangeAndByStart) {
    ShowPanelBase(r->msrBase);
    enableChannels(1, 1);
    choose(0, 1, P::Rms);
    choose(0, 2, P::Power); // 50 ohm
    choose(1, 1, P::Frequency);
    int stage = 0;
    int64_t rmsAtChange = 0;
    std::string statsAtChange;
    whenever([&] {
        const RowStatistics *rms = MeasureOf(r).statistics.row(0, 0);
        const RowStatistics *power = MeasureOf(r).statistics.row(0, 1);
        if (!rms || !power) return false;
        if (stage == 0 && rms->count() >= 3) {
            // The cells beside the result are the statistics of the passes so far.
            EXPECT_EQ(cell(0, 1, kColCount), std::to_string(rms->count()));
            const double mean = number(cell(0, 1, kColMean)), lo = number(cell(0, 1, kColMin)),
                         hi = number(cell(0, 1, kColMax)), sd = number(cell(0, 1, kColStdDev));
            EXPECT_NEAR(mean, rms->mean(), 1e-3);
            EXPECT_LE(lo, mean);
            EXPECT_GE(hi, mean);
            EXPECT_GE(sd, 0.0);
            EXPECT_LT(sd, 0.01);
            EXPECT_EQ(cell(1, 1, kColCount), std::to_string(MeasureOf(r).statistics.row(1, 0)->count()));
            // Another load resistance for the power row: that row starts again, the others go on.
            select(0, 2);
            enterField(kMsrItemResistance, 75.0);
            EXPECT_EQ(cellNumber(0, 2, kColArgument1), 75.0);
            EXPECT_EQ(cell(0, 2, kColResult), "");
            EXPECT_EQ(statisticsText(0, 2), "|||||");
            EXPECT_EQ(power->count(), 0);
            statsAtChange = statisticsText(0, 1);
            rmsAtChange = rms->count();
            stage = 1;
            return false;
        }
        if (stage == 1 && rms->count() >= rmsAtChange + 2) {
            stage = 2;
            press(r->mainToolBar[kItemStop]);
            return true;
        }
        return false;
    });
    start(1);
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(stage, 2) << "the change of the panel did not stop the run";
    const RowStatistics *rms = MeasureOf(r).statistics.row(0, 0);
    const RowStatistics *power = MeasureOf(r).statistics.row(0, 1);
    EXPECT_GE(rms->count(), rmsAtChange + 2);
    EXPECT_GE(power->count(), 2);
    EXPECT_LE(power->count(), rms->count() - rmsAtChange + 1);
    EXPECT_NEAR(power->mean(), rms->mean() * rms->mean() / 75.0, 0.02 * power->mean());
    EXPECT_EQ(cell(0, 2, kColCount), std::to_string(power->count()));
    EXPECT_TRUE(TakePopupLog().empty());

    // Start begins every row's statistics again.
    onePass();
    EXPECT_EQ(cell(0, 1, kColCount), "1");
    EXPECT_EQ(cell(0, 2, kColCount), "1");
    EXPECT_EQ(cell(1, 1, kColCount), "1");
    EXPECT_EQ(cell(0, 1, kColStdDev), "-");
}

TEST_F(MeasurePanel, RowsThatCannotBeMeasuredShowADashAndOneMessagePerPass) {
    ShowPanelBase(r->msrBase);
    enableChannels(1, 1);
    choose(0, 1, P::Power);
    select(0, 1);
    enterField(kMsrItemResistance, 0.0);
    choose(0, 2, P::Mean);
    choose(1, 1, P::Ratio);
    select(1, 1);
    enterField(kMsrItemVoltage, 0.0);
    choose(1, 2, P::BandPower);
    select(1, 2);
    enterField(kMsrItemCentre, 245e6); // reaches past 250 MHz
    enterField(kMsrItemSpan, 20e6);
    onePass();
    auto log = TakePopupLog();
    ASSERT_EQ(log.size(), 1u) << "one message for the pass, not one per row";
    // It names every row whose arguments are refused.
    EXPECT_EQ(log[0].message, measureMessage(MeasureMessage::BadArgument, 0,
                                             std::string(parameterName(P::Power, 0)) + ", " +
                                                 std::string(parameterName(P::Ratio, 0)) + ", " +
                                                 std::string(parameterName(P::BandPower, 0))));
    EXPECT_EQ(cell(0, 1, kColResult), "-");
    EXPECT_EQ(cell(1, 1, kColResult), "-");
    EXPECT_EQ(cell(1, 2, kColResult), "-");
    EXPECT_FALSE(std::isnan(number(cell(0, 2, kColResult))));
    EXPECT_EQ(cell(0, 3, kColResult), "");

    // A channel switched off leaves its rows empty.
    enableChannels(1, 0);
    onePass();
    EXPECT_EQ(TakePopupLog().size(), 1u);
    EXPECT_EQ(cell(1, 1, kColResult), "");
    EXPECT_EQ(cell(1, 2, kColResult), "");
    EXPECT_EQ(cell(0, 1, kColResult), "-");

    // In a cycle the same message is not shown again after every pass (Stop could never be reached).
    int passes = 0;
    whenever([&] {
        const RowStatistics *mean = MeasureOf(r).statistics.row(0, 1);
        if (!mean || mean->count() < 4) return false;
        passes = static_cast<int>(mean->count());
        press(r->mainToolBar[kItemStop]);
        return true;
    });
    start(1);
    ASSERT_TRUE(waitIdle());
    EXPECT_GE(passes, 4);
    EXPECT_EQ(TakePopupLog().size(), 1u);
}

// A read that fails leaves no record: the buffers are never measured again as if they held one.
TEST_F(MeasurePanel, ARecordWhoseReadFailedIsNeverMeasured) {
    ShowPanelBase(r->msrBase);
    enableChannels(1, 1);
    choose(0, 1, P::Rms);
    choose(1, 1, P::Frequency);
    onePass();
    ASSERT_FALSE(std::isnan(number(cell(0, 1, kColResult))));
    bench::ModuleFaults broken;
    broken.readStreamStatus = static_cast<int32_t>(0xBFFA000A);
    ASSERT_TRUE(bench::setFaults({}, broken));
    onePass();
    EXPECT_FALSE(TakePopupLog().empty()) << "the failed read is reported";
    ASSERT_TRUE(bench::setFaults({}, {}));
    press(r->msrBase->toolBar[kMsrItemMeasure]); // measures what the channels hold: nothing
    EXPECT_EQ(r->channelData[0].dataValid, 0);
    EXPECT_EQ(r->channelData[1].dataValid, 0);
    EXPECT_TRUE(std::isnan(number(cell(0, 1, kColResult)))) << cell(0, 1, kColResult);
    EXPECT_TRUE(std::isnan(number(cell(1, 1, kColResult)))) << cell(1, 1, kColResult);
}

TEST_F(MeasurePanel, AHiddenPanelMeasuresNothing) {
    ASSERT_FALSE(r->msrBase->node.shown);
    enableChannels(1, 1);
    choose(0, 1, P::Rms);
    choose(1, 1, P::Power);
    select(1, 1);
    enterField(kMsrItemResistance, 0.0); // would bring a message if measured
    onePass();
    EXPECT_EQ(cell(0, 1, kColResult), "");
    EXPECT_EQ(cell(1, 1, kColResult), "");
    EXPECT_EQ(MeasureOf(r).statistics.row(0, 0), nullptr);
    EXPECT_TRUE(TakePopupLog().empty());
    // The measure command while hidden only ends the progress display.
    press(r->msrBase->toolBar[kMsrItemMeasure]);
    EXPECT_EQ(cell(0, 1, kColResult), "");
    EXPECT_TRUE(r->gate.idle());
    EXPECT_TRUE(r->progress.kinds.empty());
}

// A Stop that arrives as the measurement begins (inside a running operation): the pass ends there, and no
// result of the earlier record stays beside the new one.
TEST_F(MeasurePanel, AStopBeforeMeasuringLeavesTheResultsEmpty) {
    ShowPanelBase(r->msrBase);
    enableChannels(1, 1);
    choose(0, 1, P::Rms);
    choose(1, 1, P::Frequency);
    onePass();
    ASSERT_NE(cell(0, 1, kColResult), "");
    // As within a run, whose Stop stays until the next operation the user starts.
    OperationGate::Token run = r->gate.tryBegin(Operation::Run);
    RequestStop(r);
    MeasureSignals(r);
    EXPECT_EQ(cell(0, 1, kColResult), "");
    EXPECT_EQ(cell(1, 1, kColResult), "");
    EXPECT_EQ(cell(0, 1, kColCount), "1") << "nothing was counted";
    EXPECT_EQ(MeasureOf(r).statistics.row(0, 0)->count(), 1);
    EXPECT_TRUE(r->progress.kinds.empty());
    EXPECT_TRUE(r->gate.running(Operation::Run)) << "the measurement left the run to end itself";
    run.end();
}

TEST_F(MeasurePanel, TheMeasureCommandMeasuresWhatTheChannelsHold) {
    ShowPanelBase(r->msrBase);
    enableChannels(1, 1);
    choose(0, 1, P::Rms);
    choose(0, 2, P::Power);
    onePass();
    const double rms = number(cell(0, 1, kColResult));
    select(0, 2);
    enterField(kMsrItemResistance, 10.0);
    EXPECT_EQ(cell(0, 2, kColResult), "") << "the result was of another load";
    const int armsBefore = arms();
    // Only the item's own control acts.
    r->msrBase->toolBar[kMsrItemMeasure].callback(msr(), table(0), EVENT_COMMIT, r, 0, 0);
    EXPECT_EQ(cell(0, 2, kColResult), "");
    press(r->msrBase->toolBar[kMsrItemMeasure]);
    EXPECT_NEAR(number(cell(0, 2, kColResult)), rms * rms / 10.0, 1e-3 * rms * rms / 10.0);
    EXPECT_EQ(cell(0, 1, kColCount), "2");
    EXPECT_EQ(cell(0, 2, kColCount), "1");
    EXPECT_EQ(arms(), armsBefore) << "no new acquisition";
    EXPECT_TRUE(r->gate.idle());
    EXPECT_TRUE(r->progress.kinds.empty());

    // During a cycle the command leaves the run alone (the run measures every pass itself).
    bool pressed = false;
    whenever([&] {
        if (!r->gate.running(Operation::Run) || arms() < armsBefore + 2) return false;
        press(r->msrBase->toolBar[kMsrItemMeasure]);
        pressed = true;
        return true;
    });
    whenever([&] {
        if (!pressed || arms() < armsBefore + 4) return false;
        press(r->mainToolBar[kItemStop]);
        return true;
    });
    start(1);
    ASSERT_TRUE(waitIdle());
    EXPECT_GE(arms(), armsBefore + 4) << "the run went on after the command";
    EXPECT_TRUE(TakePopupLog().empty());
}

TEST_F(MeasurePanel, ReadRamReadsTheCurrentPacketAgainAndDrawsIt) {
    enableChannels(1, 1);
    onePass();
    const std::vector<double> first = r->channelData[0].samples;
    ASSERT_EQ(first.size(), 1024u);
    ShowPanelBase(r->msrBase);
    choose(0, 1, P::Rms);
    ClearPlots(r, -1, -1);
    for (ChannelData &ch : r->channelData) {
        ch.samples.clear();
        ch.dataValid = 0;
    }
    const int armsBefore = arms();
    const ToolBarItem &read = r->views[0].toolBar[kOscItemRead];
    press(read);
    EXPECT_EQ(arms(), armsBefore) << "read, not acquired";
    EXPECT_EQ(r->channelData[0].samples, first) << "the same packet";
    EXPECT_EQ(r->channelData[1].samples.size(), 1024u);
    EXPECT_EQ(points(0), 1024);
    EXPECT_EQ(points(1), 1024);
    EXPECT_NEAR(number(cell(0, 1, kColResult)), 0.2236, 0.2236 * 0.05) << "and measured";
    EXPECT_TRUE(r->gate.idle());
    EXPECT_TRUE(TakePopupLog().empty());

    // Pressed during a cycle, the command neither reads under the run nor stops it.
    int armsAtPress = 0;
    whenever([&] {
        if (!r->gate.running(Operation::Run) || arms() < armsBefore + 2) return false;
        armsAtPress = arms();
        press(read);
        return true;
    });
    whenever([&] {
        if (!armsAtPress || arms() < armsAtPress + 2) return false;
        press(r->mainToolBar[kItemStop]);
        return true;
    });
    start(1);
    ASSERT_TRUE(waitIdle());
    EXPECT_GE(arms(), armsAtPress + 2);
}

// The panel during a cycle in both languages, for review (TARQ_SHOT_DIR).
class MeasurePanelLanguage : public MeasurePanel, public ::testing::WithParamInterface<int> {
  protected:
    int language() const override { return GetParam(); }
};

TEST_P(MeasurePanelLanguage, ResultsAndStatisticsDuringACycle) {
    ShowPanelBase(r->msrBase);
    SetPanelSize(msr(), 614, 940); // as built: the offscreen screen is smaller than a lab's
    enableChannels(1, 1);
    const P first[] = {P::Mean, P::Rms, P::PeakToPeak, P::Frequency, P::Period, P::Power, P::Sfdr, P::Snr};
    const P second[] = {P::Frequency, P::Rms, P::Thd, P::Sinad, P::BandPower, P::BandDensity, P::XMax};
    for (int i = 0; i < 8; ++i)
        choose(0, i + 1, first[i]);
    for (int i = 0; i < 7; ++i)
        choose(1, i + 1, second[i]);
    select(0, 6); // the power row: its resistance field shows
    const std::string sfdrTip =
        GetParam() ? "SFDR excluding the 2nd and 3rd harmonics" : "SFDR без 2-й и 3-й гармоник";
    EXPECT_EQ(tooltip(0, 7, 1), sfdrTip);
    int64_t seen = 0;
    whenever([&] {
        const RowStatistics *s = MeasureOf(r).statistics.row(0, 0);
        if (!s || s->count() < 5) return false;
        seen = s->count();
        test::saveShot(msr(), GetParam() ? "measure-cycle-en.png" : "measure-cycle-ru.png");
        press(r->mainToolBar[kItemStop]);
        return true;
    });
    start(1);
    ASSERT_TRUE(waitIdle());
    EXPECT_GE(seen, 5);
    EXPECT_TRUE(TakePopupLog().empty());
    for (int i = 0; i < 8; ++i)
        EXPECT_NE(cell(0, i + 1, kColResult), "") << i;
    // Every text of both tables fits its column, the parameter names in their drop-downs included.
    for (int k = 0; k < 2; ++k) {
        QTableWidget *t = tableWidget(k);
        const QFontMetrics metrics(t->font());
        for (int row = 0; row < t->rowCount(); ++row) {
            if (auto *ring = qobject_cast<QComboBox *>(t->cellWidget(row, 0))) {
                EXPECT_LE(metrics.horizontalAdvance(ring->currentText()) + 28, t->columnWidth(0))
                    << k << " " << row << " " << ring->currentText().toStdString();
            }
            for (int col = 1; col < t->columnCount(); ++col)
                if (QTableWidgetItem *it = t->item(row, col)) {
                    EXPECT_LE(metrics.horizontalAdvance(it->text()) + 6, t->columnWidth(col))
                        << k << " " << row << "," << col << " " << it->text().toStdString();
                }
        }
        // And the columns fit the table.
        int width = t->verticalHeader()->width() + 2 * t->frameWidth();
        for (int col = 0; col < t->columnCount(); ++col)
            width += t->columnWidth(col);
        EXPECT_LE(width, t->width()) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, MeasurePanelLanguage, ::testing::Values(0, 1));

} // namespace
