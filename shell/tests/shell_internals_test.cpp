// SPDX-License-Identifier: GPL-3.0-or-later
// The shell's popups, driver wrappers and progress display on a panel record of their own (no panels
// built), offscreen: what a popup shows, which statuses stay silent, and how a stop stays a stop.
#include "acquisition.h"
#include "measure_panel.h"
#include "nexhost.h"
#include "nexhost_bench.h"
#include "nextarq.h"
#include "panel_fixture.h"
#include "panel_instrument.h"
#include "panel_session.h"
#include "shell_text.h"
#include "tarq_ui.h"
#include "tarq_ui_qt.h"
#include "tarq_ui_test.h"
#include "test_scratch.h"

#include <QApplication>
#include <QRect>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

// The panel resources compiled into the library, taken away and given back: the only way a main
// panel can fail to load once the resources are built in. Outside any namespace, as Qt requires.
static void withdrawPanelResources() {
    // Removing the compiled resources alone is not enough here; ForgetPanelResources is called as
    // well before the display that must fail.
    Q_CLEANUP_RESOURCE(tarq_resources);
    ForgetPanelResources();
}
static void restorePanelResources() {
    // Registers the compiled resources again, so later panels in this process load as usual.
    Q_INIT_RESOURCE(tarq_resources);
}

using namespace tarq;
using namespace tarq::shell;

namespace {

// Takes and clears the popup log. Tests call it before an action to drop older entries and after
// it to get only what the action raised.
std::vector<PopupRecord> popups() {
    return TakePopupLog();
}

TEST(Popups, MessagesAreCutOnACharacterBoundaryAndNeverFormatted) {
    PanelSession r;
    popups();
    std::string longText;
    // 300 copies of a two-byte UTF-8 letter: 300 characters and 600 bytes, past the 255-character
    // limit.
    for (int i = 0; i < 300; ++i)
        longText += "Ж";
    // The format specifiers sit after character 300, so they are cut off along with the excess.
    ShowMessage(&r, longText + "%s%n%x");
    // These specifiers fall within the limit and must appear as literal text, not be formatted.
    ShowMessage(&r, "100% %s %n done");
    auto log = popups();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].title, "TARQ");
    // 255 characters of this letter are 510 bytes. The cut counts characters, so no letter is
    // split in half.
    EXPECT_EQ(countCharacters(log[0].message), 255u);
    EXPECT_EQ(log[0].message, cutToCharacters(longText, 255));
    EXPECT_EQ(log[1].message, "100% %s %n done");
}

TEST(Popups, AskConfirmAnswersZeroOnlyForTheFirstButton) {
    PanelSession r;
    const struct {
        int scripted; // 0: nobody answers (offscreen: the Escape answer)
        int want;
    } cases[] = {{VAL_GENERIC_POPUP_BTN1, 0}, {VAL_GENERIC_POPUP_BTN2, -1}, {0, -1}};
    for (const auto &k : cases) {
        popups();
        if (k.scripted) ScriptPopupAnswer(k.scripted);
        // Each question shows exactly one popup, titled TARQ, whatever the answer.
        EXPECT_EQ(AskConfirm(&r, "Завершить работу?"), k.want) << k.scripted;
        const auto log = popups();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].title, "TARQ");
    }
}

TEST(Wrappers, WhichStatusesRaiseAPopup) {
    PanelSession r;
    const struct {
        int32_t status;
        bool popup;
    } cases[] = {{0, false},
                 {kStopped, false},
                 {NEXTARQ_WARN_STOPPED, false},
                 {NEXTARQ_WARN_NOT_READY, true},
                 {NEXTARQ_ERROR_PARAMETER2, true},
                 {static_cast<int32_t>(0xBFFA0003), true}};
    // Every case runs in both languages, since the expected text is looked up per language.
    for (int language : {0, 1}) {
        r.language = language;
        for (const auto &k : cases) {
            popups();
            // ReportStatus hands back the status it was given and records it in lastStatus, popup
            // or not.
            EXPECT_EQ(ReportStatus(&r, "nextarq_configTime", k.status), k.status);
            EXPECT_EQ(r.lastStatus, k.status);
            const auto log = popups();
            ASSERT_EQ(log.size(), k.popup ? 1u : 0u) << std::hex << k.status;
            // Stopped statuses and success raise no popup and have no text to compare.
            if (!k.popup) continue;
            char text[256] = {};
            // The expected text comes from nextarq's table first, and from nexhost's only when
            // nextarq's leaves the buffer empty. It is prefixed with the function name and ": ".
            nextarq_error_message_lang(k.status, language, text);
            if (!text[0]) nexhost_error_message_lang(k.status, language, text);
            EXPECT_EQ(log[0].message, std::string("nextarq_configTime: ") + text);
        }
    }
}

TEST(Wrappers, WithoutAModuleTheyTouchNothingAndSucceed) {
    // Runs both with a plain record and with demo mode; in neither case is a module attached.
    for (bool demo : {false, true}) {
        PanelSession r;
        if (demo) UseDemo(&r);
        r.reconfigure = 1;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ApplySettings(&r), 0);
        // Even without a module, ApplySettings must take at least 190 ms.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
        // The pending reconfigure flag is cleared as though the settings had been applied.
        EXPECT_EQ(r.reconfigure, 0);
        EXPECT_EQ(StartAcquisition(&r), 0);
        EXPECT_EQ(AcquisitionOf(&r).moduleRunning, 3);
        EXPECT_EQ(StopAcquisition(&r), 0);
        EXPECT_EQ(SendEvent(&r), 0);
    }
}

class WrappersOnAModule : public ::testing::Test {
  protected:
    // Sessions for the carrier (nhvi) and the module (vi); the module is connected through the
    // carrier and then attached to the record.
    uint32_t nhvi = 0, vi = 0;
    PanelSession r;
    void SetUp() override {
        bench::BenchDescription spec = bench::defaultBench();
        spec.stateDirectory = test::scratchDir(test::testName());
        bench::configure(spec);
        ASSERT_EQ(nexhost_init("PXI0::1::INSTR", 1, 1, &nhvi), 0);
        ASSERT_EQ(nextarq_init("PXI0::1::INSTR", 1, 1, &vi), 0);
        ASSERT_EQ(nextarq_connect(vi, nhvi, 1, 1, 1), 0);
        UseModule(&r, vi);
        // 1024 samples at 2 ns give a view duration of 2.048 µs.
        r.config.packetSamples = 1024;
        r.views[0].sampleCount = 1024;
        r.views[0].recordDuration = 1024 * 2e-9;
        popups();
    }
    // CloseDriver must clear both the driver session and the instrument. The carrier session is
    // closed after it, the reverse of the order used in SetUp.
    void TearDown() override {
        CloseDriver(&r);
        EXPECT_EQ(r.driverSession, 0u);
        EXPECT_EQ(r.instrument, nullptr);
        nexhost_close(nhvi);
    }
};

TEST_F(WrappersOnAModule, AGainTheModuleRefusesIsReportedForEitherChannel) {
    const struct {
        double gain0, gain1;
        std::size_t popups;
    } cases[] = {{0.0, 0.0, 0}, {30.0, 0.0, 1}, {0.0, 30.0, 1}, {30.0, -5.0, 2}};
    for (const auto &k : cases) {
        r.config.channel[0].gain = k.gain0;
        r.config.channel[1].gain = k.gain1;
        const int32_t status = ApplySettings(&r);
        const auto log = popups();
        ASSERT_EQ(log.size(), k.popups) << k.gain0 << " " << k.gain1;
        for (const auto &p : log)
            EXPECT_EQ(p.message.rfind("nextarq_configGain: ", 0), 0u) << p.message;
        // A nonzero status comes back exactly when a refusal was reported.
        EXPECT_EQ(status != 0, k.popups != 0);
        // The reconfigure flag is cleared even when a gain was refused.
        EXPECT_EQ(r.reconfigure, 0);
    }
}

// A plain bench fixture for the tests below that build and display whole panels.
class PanelOnTheBench : public test::PanelTest {};

TEST_F(WrappersOnAModule, AnAutoTriggerIsForcedOnceTheLimitHasPassed) {
    // With automatic triggering on, the wait must force a trigger itself once its limit passes.
    r.config.triggerSource = 3; // the synchronisation input, where nothing arrives
    r.config.autoTrigger = 1;
    ASSERT_EQ(ApplySettings(&r), 0);
    ASSERT_EQ(StartAcquisition(&r), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitReady(&r), 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // With 1024 samples the packets take microseconds, so nearly all of the wait is the extra
    // second; 5 s is the upper bound.
    EXPECT_GE(seconds, 1.0) << "forced only after packet duration x packets + 1 s";
    EXPECT_LT(seconds, 5.0);
    EXPECT_TRUE(popups().empty());
    ProgressEnd(&r);
}

TEST_F(WrappersOnAModule, AStopDuringTheWaitEndsItSilently) {
    r.config.triggerSource = 3;
    r.config.autoTrigger = 0;
    ASSERT_EQ(ApplySettings(&r), 0);
    ASSERT_EQ(StartAcquisition(&r), 0);
    // Another thread sets the stop after 300 ms, while WaitReady is still waiting for a trigger
    // that never arrives.
    std::thread user([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        r.gate.requestStop(); // what the Stop command does, seen at the next progress step
    });
    // The stop status comes back without a popup, as a stop is not an error.
    EXPECT_EQ(WaitReady(&r), kStopped);
    user.join();
    EXPECT_TRUE(popups().empty());
    uint16_t busy = 1;
    // After the stop the module reports itself no longer busy.
    ASSERT_EQ(nextarq_ready_q(vi, &busy), 0);
    EXPECT_EQ(busy, 0) << "the module was stopped";
    ProgressEnd(&r);
}

TEST(Progress, AStopStaysAStopUntilTheNextOperationStarts) {
    PanelSession r;
    // The token holds the gate for a Transfer operation until end() is called on it.
    OperationGate::Token first = r.gate.tryBegin(Operation::Transfer);
    ProgressBegin(&r, 1, 1000);
    // A step before any stop returns 0; the same step after RequestStop returns 1.
    EXPECT_EQ(ProgressStep(&r, 10), 0);
    RequestStop(&r);
    EXPECT_EQ(ProgressStep(&r, 20), 1);
    // An operation nested in the stopped one (a redraw inside a run) does not clear the stop ...
    ProgressBegin(&r, 7, 1000);
    EXPECT_EQ(ProgressStep(&r, 1), 1);
    ProgressEnd(&r);
    // ... and its end leaves the outer operation to end itself.
    EXPECT_EQ(ProgressStep(&r, 30), 1);
    ProgressEnd(&r);
    // Both displays have ended, so the stack of progress kinds is empty again.
    EXPECT_TRUE(r.progress.kinds.empty());
    EXPECT_TRUE(r.gate.unwinding()) << "the stopped operation holds the panel until it has ended";
    // A token that converts to false: no new command may begin while the stopped operation still
    // holds the gate.
    EXPECT_FALSE(r.gate.tryBegin(Operation::Command));
    first.end();
    // The next operation the user starts runs again.
    OperationGate::Token next = r.gate.tryBegin(Operation::Transfer);
    ASSERT_TRUE(next);
    ProgressBegin(&r, 1, 1000);
    EXPECT_EQ(ProgressStep(&r, 1), 0);
    ProgressEnd(&r);
}

// A display nested in another (a spectrum built inside a large read) gives the outer one back its
// kind and its text when it ends.
TEST(Progress, TheEndOfANestedDisplayShowsTheOuterOneAgain) {
    PanelSession r;
    // A panel and string control of its own serve as the status line that progress writes to.
    const int panel = NewPanel(0, "status", 0, 0, 60, 300);
    const int text = NewCtrl(panel, CTRL_STRING, "", 5, 5);
    r.progress.statusPanel = panel;
    r.progress.statusControl = text;
    // The animating worker may still land one dot on the text it read before the display changed, so
    // each check gives the display a few of its steps.
    const auto shows = [&](const std::string &prefix) {
        std::string s;
        for (int i = 0; i < 100; ++i) {
            GetCtrlVal(panel, text, &s);
            if (prefix.empty() ? s.empty() : s.rfind(prefix, 0) == 0) return true;
            ProgressStep(&r, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "shows \"" << s << "\", not \"" << prefix << "\"";
        return false;
    };
    // 40000 units is enough for a display to show its name; 1000 units shows none, as a later test
    // checks.
    ProgressBegin(&r, 1, 40000); // "Чтение данных"
    ProgressBegin(&r, 4, 40000); // "Построение спектра"
    EXPECT_TRUE(shows("Построение спектра"));
    ProgressEnd(&r);
    // Ending the nested display restores the outer kind, 1, as well as its text.
    EXPECT_EQ(r.progress.kind.load(), 1);
    EXPECT_TRUE(shows("Чтение данных"));
    ProgressEnd(&r);
    // An outer display too small for a text shows none again after a nested one that had one.
    ProgressBegin(&r, 0, 10);
    ProgressBegin(&r, 9, 40000);
    EXPECT_TRUE(shows("Проверка ОЗУ"));
    ProgressEnd(&r);
    EXPECT_EQ(r.progress.kind.load(), 0);
    EXPECT_TRUE(shows(""));
    ProgressEnd(&r);
    DiscardPanel(panel);
}

TEST(Progress, AQuitRequestStopsEveryOperationFromThenOn) {
    PanelSession r;
    // The quit is requested before any progress display exists.
    r.gate.requestQuit();
    ProgressBegin(&r, 1, 1000);
    EXPECT_EQ(ProgressStep(&r, 1), 1);
    ProgressEnd(&r);
    ProgressBegin(&r, 9, 1000);
    // Unlike a stop, a pending quit is not cleared by ProgressBegin, so every later step returns
    // 1.
    EXPECT_EQ(ProgressStep(&r, 1), 1) << "a new operation does not clear a pending close";
    ProgressEnd(&r);
}

TEST(Progress, TheDotsStartAgainPast30Characters) {
    PanelSession r;
    const int panel = NewPanel(0, "status", 0, 0, 60, 300);
    const int text = NewCtrl(panel, CTRL_STRING, "", 5, 5);
    r.progress.statusPanel = panel;
    r.progress.statusControl = text;
    ProgressBegin(&r, 9, 40000); // "Проверка ОЗУ": 12 characters, 22 bytes
    std::size_t longest = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
    // 2.5 s at a dot every 100 ms would give about 25 dots, 37 characters in all, so the dots must
    // start again. If the cut counted 30 bytes, the 22-byte name would leave room for only 8 dots
    // (20 characters), which fails the check below.
    while (std::chrono::steady_clock::now() < until) {
        ProgressStep(&r, 5);
        std::string shown;
        GetCtrlVal(panel, text, &shown);
        longest = std::max(longest, countCharacters(shown));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ProgressEnd(&r);
    EXPECT_GT(longest, 25u) << "cut by characters, not by bytes";
    EXPECT_LE(longest, 31u);
    DiscardPanel(panel);
}

TEST(Progress, LargeOperationsShowTheirNameWithGrowingDots) {
    PanelSession r;
    const int panel = NewPanel(0, "status", 0, 0, 60, 300);
    const int text = NewCtrl(panel, CTRL_STRING, "", 5, 5);
    r.progress.statusPanel = panel;
    r.progress.statusControl = text;
    ProgressBegin(&r, 1, 1000);
    std::string shown;
    GetCtrlVal(panel, text, &shown);
    // 1000 units is too small a display to show its name.
    EXPECT_EQ(shown, "") << "1000 units show no text";
    ProgressEnd(&r);
    ProgressBegin(&r, 1, 40000);
    GetCtrlVal(panel, text, &shown);
    EXPECT_EQ(shown.rfind("Чтение данных", 0), 0u) << shown; // the worker may have added its first dot
    // 450 ms at one dot per 100 ms gives at least three dots.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(450);
    while (std::chrono::steady_clock::now() < until) {
        ProgressStep(&r, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    GetCtrlVal(panel, text, &shown);
    EXPECT_EQ(shown.rfind("Чтение данных...", 0), 0u) << "a dot every 100 ms: " << shown;
    ProgressEnd(&r);
    // Ending the display clears the text and returns the pool to 0.
    GetCtrlVal(panel, text, &shown);
    EXPECT_EQ(shown, "");
    EXPECT_EQ(r.progress.pool, 0);
    DiscardPanel(panel);
}

// Closing a floating window with its window's close box hides it and unchecks its item in the options
// menu, so that the menu and the settings written at the end say what is shown.
TEST_F(PanelOnTheBench, ClosingAFloatingWindowUnchecksItsMenuItem) {
    // All four floating windows start shown and checked in the options menu.
    test::writeAll("tarq.ini", "[DEFINES]\nMSR = 1\nACP = 1\nCLB = 1\nTST = 1\n");
    void *panel = open();
    auto *record = static_cast<PanelSession *>(panel);
    struct Seen {
        int checkedBefore = -1, checkedAfter = -1;
        bool visibleBefore = false, visibleAfter = true;
    };
    const char *names[] = {"MSR", "ACP", "CLB", "TST"};
    Seen seen[4];
    ASSERT_EQ(
        test::displayWhile(panel,
                           [&] {
                               test::inPanelThread([&] {
                                   const int menu = record->optionsMenu;
                                   ASSERT_GT(menu, 0);
                                   for (int k = 0; k < 4; ++k) {
                                       QWidget *w = GetPanelWidget(GetPanelHandleFromName(names[k]));
                                       ASSERT_NE(w, nullptr) << names[k];
                                       const int item = GetMenuItemId(menu, names[k]);
                                       GetMenuBarAttribute(menu, item, ATTR_CHECKED, &seen[k].checkedBefore);
                                       seen[k].visibleBefore = w->isVisible();
                                       w->close(); // as the window's close box does
                                       // Lets the close event be handled before the menu check and
                                       // the visibility are read again.
                                       ProcessSystemEvents();
                                       GetMenuBarAttribute(menu, item, ATTR_CHECKED, &seen[k].checkedAfter);
                                       seen[k].visibleAfter = w->isVisible();
                                   }
                               });
                           }),
        0);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(seen[k].checkedBefore, 1) << names[k];
        EXPECT_TRUE(seen[k].visibleBefore) << names[k];
        EXPECT_EQ(seen[k].checkedAfter, 0) << names[k];
        EXPECT_FALSE(seen[k].visibleAfter) << names[k];
    }
    // The settings file is written when the display ends, after every window was closed, so each
    // window's show key must be 0.
    const std::optional<Settings> saved = loadSettingsFile("tarq.ini");
    ASSERT_TRUE(saved);
    for (SettingsKey key : {kShowMsr, kShowAcp, kShowClb, kShowTst})
        EXPECT_EQ((*saved)[key], 0) << kSettingsKeyNames[key];
}

// A floating window minimised by itself goes alone; the main window minimised takes the floating
// windows along and brings them back when it is restored.
TEST_F(PanelOnTheBench, AFloatingWindowMinimisedAloneLeavesTheOthers) {
    test::writeAll("tarq.ini", "[DEFINES]\nMSR = 1\nCLB = 1\n");
    void *panel = open();
    bool msrMinimised = false, clbShown = false, clbAfterMain = true, clbRestored = false;
    ASSERT_EQ(test::displayWhile(panel,
                                 [&] {
                                     test::inPanelThread([&] {
                                         QWidget *msr = GetPanelWidget(GetPanelHandleFromName("MSR"));
                                         QWidget *clb = GetPanelWidget(GetPanelHandleFromName("CLB"));
                                         QWidget *main = GetPanelWidget(GetPanelHandleFromName("MAIN"));
                                         ASSERT_TRUE(msr && clb && main);
                                         // Only the measurement window is minimised; the
                                         // calibration window must stay visible.
                                         msr->showMinimized();
                                         ProcessSystemEvents();
                                         msrMinimised = msr->isMinimized();
                                         clbShown = clb->isVisible();
                                         // The measurement window is restored first, so the main
                                         // window's minimise starts from every window shown.
                                         msr->showNormal();
                                         main->showMinimized();
                                         ProcessSystemEvents();
                                         clbAfterMain = clb->isVisible();
                                         main->showNormal();
                                         ProcessSystemEvents();
                                         clbRestored = clb->isVisible();
                                     });
                                 }),
              0);
    EXPECT_TRUE(msrMinimised);
    EXPECT_TRUE(clbShown) << "another floating window went with the one minimised";
    EXPECT_FALSE(clbAfterMain);
    EXPECT_TRUE(clbRestored);
}

// The split between the oscillogram and the spectrum is dragged by a view's edge and comes back in the
// next session, as do the measurement tables' rows with their arguments and the argument fields.
TEST_F(PanelOnTheBench, TheGraphSplitAndTheMeasurementRowsAreKeptBetweenSessions) {
    test::writeAll("tarq.ini", "[DEFINES]\nOSC = 1\nFFT = 1\nMSR = 1\n");
    void *panel = open();
    auto *r = static_cast<PanelSession *>(panel);
    int before = 0, dragged = 0, other = 0;
    ASSERT_EQ(test::displayWhile(panel,
                                 [&] {
                                     test::inPanelThread([&] {
                                         // The height of the first view's container before the
                                         // drag.
                                         before = r->viewContainer[0]->node.height;
                                         QWidget *view = GetPanelWidget(r->views[0].base->panel);
                                         ASSERT_NE(view, nullptr);
                                         // The bottom edge, 60 pixels down, as the mouse does it.
                                         const QPoint at(view->width() / 2, view->height() - 2);
                                         QTest::mousePress(view, Qt::LeftButton, {}, at);
                                         QTest::mouseMove(view, at + QPoint(0, 60));
                                         QTest::mouseRelease(view, Qt::LeftButton, {}, at + QPoint(0, 60));
                                         ProcessSystemEvents();
                                         dragged = r->viewContainer[0]->node.height;
                                         other = r->viewContainer[1]->node.height;
                                         // Row 2 of channel 2: the band power at 7 MHz in 2 MHz, chosen as
                                         // the user does.
                                         const int msr = r->msrBase->panel, table = GetCtrlId(msr, "TABLE_2");
                                         SetTableCellVal(msr, table, MakePoint(1, 2),
                                                         static_cast<int>(MeasureParameter::BandPower));
                                         // Calling the table callback with row 2 and column 1
                                         // applies the parameter chosen in that cell, as a user's
                                         // change would.
                                         MSRPCallback(msr, table, EVENT_VAL_CHANGED, r, 2, 1);
                                         SetTableCellVal(msr, table, MakePoint(3, 2), 7e6);
                                         SetTableCellVal(msr, table, MakePoint(4, 2), 2e6);
                                         SetTableCellVal(msr, GetCtrlId(msr, "TABLE"), MakePoint(1, 1),
                                                         static_cast<int>(MeasureParameter::Frequency));
                                         MeasureOf(r).arguments[0] = 75.0; // the resistance field
                                     });
                                 }),
              0);
    EXPECT_NEAR(dragged, before + 60, 3);
    const std::optional<Settings> saved = loadSettingsFile("tarq.ini");
    ASSERT_TRUE(saved);
    ASSERT_TRUE((*saved)[kSplit]);
    // The split is stored as the first view's share of the two heights in thousandths; for
    // example, heights 300 and 200 give 600.
    EXPECT_NEAR(*(*saved)[kSplit], 1000.0 * dragged / (dragged + other), 2.0);
    // The zero-based index [1][1] is channel 2, row 2.
    ASSERT_TRUE(saved->measureRows[1][1]);
    EXPECT_EQ(parseStoredRow(*saved->measureRows[1][1]), (MeasureRow{MeasureParameter::BandPower, 7e6, 2e6}));
    // The first row of channel 1 is stored as "freq"; its untouched second row is stored as "-".
    EXPECT_EQ(saved->measureRows[0][0], "freq");
    EXPECT_EQ(saved->measureRows[0][1], "-");

    // A second session in the same directory reads the settings written by the first.
    panel = open();
    r = static_cast<PanelSession *>(panel);
    int again = 0, parameter = -1, frequency = -1;
    double centre = 0.0, span = 0.0, resistance = 0.0;
    ASSERT_EQ(test::displayWhile(panel,
                                 [&] {
                                     test::inPanelThread([&] {
                                         again = r->viewContainer[0]->node.height;
                                         const int msr = r->msrBase->panel, table = GetCtrlId(msr, "TABLE_2");
                                         GetTableCellVal(msr, table, MakePoint(1, 2), &parameter);
                                         GetTableCellVal(msr, table, MakePoint(3, 2), &centre);
                                         GetTableCellVal(msr, table, MakePoint(4, 2), &span);
                                         GetTableCellVal(msr, GetCtrlId(msr, "TABLE"), MakePoint(1, 1),
                                                         &frequency);
                                         resistance = MeasureOf(r).arguments[0];
                                     });
                                 }),
              0);
    EXPECT_NEAR(again, dragged, 2);
    EXPECT_EQ(parameter, static_cast<int>(MeasureParameter::BandPower));
    EXPECT_EQ(centre, 7e6);
    EXPECT_EQ(span, 2e6);
    EXPECT_EQ(frequency, static_cast<int>(MeasureParameter::Frequency));
    EXPECT_EQ(resistance, 75.0);
}

// Rows of an earlier version's settings (names, in either language, old spellings) and rows that name
// nothing: the names are understood, the rest left empty, nothing refused.
TEST_F(PanelOnTheBench, OldRowNamesInTheSettingsAreUnderstood) {
    // Rows in Russian, a quoted misspelt English name, an old name for the ratio, a row naming
    // nothing, and a power row with a negative argument. The argument line holds a field that is
    // not a number and a NaN.
    test::writeAll("tarq.ini", "[DEFINES]\nMSR = 1\nLanguage = 1\n[MEASURE]\nCH1_1 = Частота,Гц\n"
                               "CH1_2 = \"Freaquency,Hz\"\nCH1_3 = Regard,dB\nCH1_4 = nonsense:1:2\n"
                               "CH1_5 = power:-5\nArguments = x:2:nan:1e6\n");
    void *panel = open();
    auto *r = static_cast<PanelSession *>(panel);
    int rows[5] = {-1, -1, -1, -1, -1};
    double voltage = 0.0, resistance = 0.0, seeded = 0.0;
    ASSERT_EQ(test::displayWhile(panel,
                                 [&] {
                                     test::inPanelThread([&] {
                                         const int msr = r->msrBase->panel, table = GetCtrlId(msr, "TABLE");
                                         for (int i = 0; i < 5; ++i)
                                             GetTableCellVal(msr, table, MakePoint(1, i + 1), &rows[i]);
                                         voltage = MeasureOf(r).arguments[1];
                                         resistance = MeasureOf(r).arguments[0];
                                         GetTableCellVal(msr, table, MakePoint(3, 5), &seeded);
                                     });
                                 }),
              0);
    using P = MeasureParameter;
    // Both spellings of frequency are read as Frequency; "Regard" becomes Ratio and "nonsense"
    // becomes None.
    EXPECT_EQ(rows[0], static_cast<int>(P::Frequency));
    EXPECT_EQ(rows[1], static_cast<int>(P::Frequency));
    EXPECT_EQ(rows[2], static_cast<int>(P::Ratio));
    EXPECT_EQ(rows[3], static_cast<int>(P::None));
    EXPECT_EQ(rows[4], static_cast<int>(P::Power));
    // The second argument field takes the 2 from the stored line.
    EXPECT_EQ(voltage, 2.0);
    EXPECT_GT(resistance, 0.0) << "a field that was not a number keeps its own value";
    EXPECT_EQ(seeded, resistance) << "a resistance that is not positive takes the field's";
}

// The measurement and calibration windows sized by the user: their tables take the room, and the
// calibration panel's generator line stays under its table.
TEST_F(PanelOnTheBench, MeasurementAndCalibrationContentsFollowTheWindowSize) {
    test::writeAll("tarq.ini", "[DEFINES]\nMSR = 1\nCLB = 1\n");
    void *panel = open();
    struct Geometry {
        int top = 0, height = 0, width = 0;
    };
    Geometry msr1, msr2, clbTable, connect;
    ASSERT_EQ(test::displayWhile(panel,
                                 [&] {
                                     test::inPanelThread([&] {
                                         const int msr = GetPanelHandleFromName("MSR");
                                         const int clb = GetPanelHandleFromName("CLB");
                                         // Resizes the windows directly, as dragging the frame
                                         // would; the contents follow on the next event
                                         // processing.
                                         GetPanelWidget(msr)->resize(1100, 700); // as the window frame does
                                         GetPanelWidget(clb)->resize(700, 500);
                                         ProcessSystemEvents();
                                         const auto get = [](int p, const char *name, Geometry &g) {
                                             const int c = GetCtrlId(p, name);
                                             GetCtrlAttribute(p, c, ATTR_TOP, &g.top);
                                             GetCtrlAttribute(p, c, ATTR_HEIGHT, &g.height);
                                             GetCtrlAttribute(p, c, ATTR_WIDTH, &g.width);
                                         };
                                         get(msr, "TABLE", msr1);
                                         get(msr, "TABLE_2", msr2);
                                         get(clb, "TABLE", clbTable);
                                         get(clb, "CONNECT", connect);
                                     });
                                 }),
              0);
    // Both tables take the full width less 8 pixels, and share the height equally within the
    // 700-pixel window.
    EXPECT_EQ(msr1.width, 1092);
    EXPECT_EQ(msr2.width, 1092);
    EXPECT_EQ(msr1.height, msr2.height);
    EXPECT_GT(msr1.height, 268) << "the tables are taller than as built";
    EXPECT_LE(msr2.top + msr2.height, 700);
    EXPECT_EQ(clbTable.width, 692);
    // For a 500-pixel window the generator line's top must be 476, and the calibration table must
    // end 2 pixels above it.
    EXPECT_EQ(connect.top, 500 - 22 - 2);
    EXPECT_EQ(clbTable.top + clbTable.height + 2, connect.top);
}

// "Сброс панелей" puts every window wholly on the primary screen, however small (the places as built
// are for a wide one).
TEST_F(PanelOnTheBench, ResetPanelsPutsEveryWindowOnTheScreen) {
    test::writeAll("tarq.ini", "[DEFINES]\nMSR = 1\nACP = 1\nCLB = 1\nTST = 1\n");
    void *panel = open();
    auto *r = static_cast<PanelSession *>(panel);
    struct Place {
        std::string name;
        QRect frame;
    };
    std::vector<Place> places;
    QRect screen;
    ASSERT_EQ(test::displayWhile(panel,
                                 [&] {
                                     test::inPanelThread([&] {
                                         // Activates the reset item in the panel thread and lets
                                         // it take effect before the places are read.
                                         ActivateMenuItem(r->menuBar, GetMenuItemId(r->menuBar, "RESET"));
                                         ProcessSystemEvents();
                                         int top = 0, left = 0, height = 0, width = 0;
                                         // Screen 0 is the primary screen; all windows must fit on
                                         // it.
                                         GetScreenArea(0, &top, &left, &height, &width);
                                         screen = QRect(left, top, width, height);
                                         for (const char *name : {"MAIN", "MSR", "ACP", "CLB", "TST"}) {
                                             const int p = GetPanelHandleFromName(name);
                                             int v[4] = {};
                                             GetPanelAttribute(p, ATTR_TOP, &v[0]);
                                             GetPanelAttribute(p, ATTR_LEFT, &v[1]);
                                             GetPanelAttribute(p, ATTR_HEIGHT, &v[2]);
                                             GetPanelAttribute(p, ATTR_WIDTH, &v[3]);
                                             // QRect takes left, top, width and height, so the
                                             // values read as top, left, height and width are
                                             // reordered here.
                                             places.push_back({name, QRect(v[1], v[0], v[3], v[2])});
                                         }
                                     });
                                 }),
              0);
    ASSERT_TRUE(screen.isValid());
    ASSERT_EQ(places.size(), 5u);
    // Positions are the frames', sizes the client areas': a window as large as the screen reaches beyond
    // it by its frame, a few pixels, not by hundreds.
    for (const Place &p : places)
        EXPECT_TRUE(screen.adjusted(-8, -8, 8, 8).contains(p.frame))
            << p.name << " at " << p.frame.left() << "," << p.frame.top() << " " << p.frame.width() << "x"
            << p.frame.height() << " on " << screen.width() << "x" << screen.height();
}

// A main panel that cannot be loaded: a clear message, an error from tarq_display instead of a loop
// with no window, the record released, nothing left open, and the user's files as they were (a
// display that never read them must not write defaults over them).
TEST_F(PanelOnTheBench, AMainPanelThatCannotBeLoadedEndsWithAMessageAndAnError) {
    // Non-default values in both files, so any defaults written over them would show in the final
    // comparison.
    const std::string cfg = encodeConfig([] {
        PanelConfig c = defaultConfig();
        c.packetCount = 16;
        c.packetSamples = 8192;
        return c;
    }());
    const std::string ini = "[DEFINES]\nLanguage = 1\nMSR = 1\nWmain = 1000\n";
    test::writeAll("tarq.cfg", cfg);
    test::writeAll("tarq.ini", ini);
    void *panel = open();
    popups();
    // The resources are missing only for this one display call; they are restored at once
    // afterwards.
    withdrawPanelResources();
    const int32_t status = tarq_display(panel);
    restorePanelResources();
    EXPECT_LT(status, 0);
    const auto log = popups();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].kind, "message");
    // The message is in English, so tarq.ini's language was read before the failed load.
    EXPECT_EQ(log[0].message, "The TARQ panels could not be loaded: the panel resources are missing")
        << "in the language of tarq.ini";
    // Released on failure: the same handle is then refused by display and close.
    EXPECT_EQ(tarq_display(panel), -1) << "the record is released";
    void *stale = panel;
    EXPECT_EQ(tarq_close(&stale), -1);
    EXPECT_LE(GetPanelHandleFromName("MAIN"), 0);
    // No module session may be left open on the bench after the failure.
    for (const bench::OpenSession &s : bench::openSessions())
        EXPECT_NE(s.kind, bench::OpenSession::Kind::Module) << "the driver session was closed";
    EXPECT_EQ(test::readAll("tarq.cfg"), cfg);
    EXPECT_EQ(test::readAll("tarq.ini"), ini);

    // With the resources back, the same files open the panel.
    ForgetPanelResources();
    void *again = open();
    EXPECT_EQ(test::displayWhile(again, [] {}), 0);
}

} // namespace
