// SPDX-License-Identifier: GPL-3.0-or-later
// The front panel through its four entry points, offscreen, on a fresh simulated bench: sessions
// created and refused, closes from other threads and with stale handles, the files written at the end,
// hostile configuration files, the language chosen before the panels are built, and the docking of the
// floating windows when the main window is minimised.
#include "file_size_limit.h"
#include "nexhost.h"
#include "nexhost_bench.h"
#include "panel_config.h"
#include "panel_fixture.h"
#include "settings_file.h"
#include "tarq.h"
#include "tarq_ui.h"
#include "tarq_ui_qt.h"
#include "tarq_ui_test.h"
#include "test_scratch.h"

#include <QApplication>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <thread>
#include <unistd.h>

using namespace tarq;
using namespace std::chrono_literals;

namespace {

using test::displayWhile;
using test::inPanelThread;
using test::PanelTest;
using test::readAll;
using test::writeAll;

// Adds a second module at position 2 of the first carrier with a type of its own. The test below
// then expects position 2 to be refused as foreign and position 3 as empty.
class ForeignModule : public PanelTest {
    void adjust(bench::BenchDescription &s) override {
        bench::ModuleDescription other;
        other.position = 2;
        other.type = 0x50;
        s.carriers[0].modules.push_back(other);
    }
};

TEST_F(ForeignModule, InitRefusesEmptyPositionsForeignModulesAndNullData) {
    const struct {
        const char *what;
        uint16_t position;
    } cases[] = {{"empty position", 3}, {"foreign module", 2}};
    // Each refused position still gets a status that is not negative from tarq_init, yet the
    // handle comes back null. tarq_display then refuses that null handle with -1, so a host that
    // checks only the status cannot start a display.
    for (const auto &k : cases) {
        void *panel = reinterpret_cast<void *>(0x1234); // whatever it held is overwritten
        EXPECT_GE(tarq_init(nhvi, k.position, 1, 1, &panel), 0) << k.what;
        EXPECT_EQ(panel, nullptr) << k.what;
        EXPECT_EQ(tarq_display(panel), -1) << k.what;
    }
    // With no place to write the handle, init fails outright with -1 rather than creating a
    // session it could not hand back.
    EXPECT_EQ(tarq_init(nhvi, 1, 1, 1, nullptr), -1);
    void *panel = nullptr;
    EXPECT_LT(tarq_init(0xDEAD, 1, 1, 1, &panel), 0) << "a carrier session that does not exist";
    EXPECT_EQ(panel, nullptr);
}

TEST_F(PanelTest, HandlesThatAreNotLiveGetMinusOne) {
    // Three kinds of handle are refused here: a null pointer to the handle, a pointer to a null
    // handle, and a pointer to memory that is not a record.
    void *null = nullptr;
    EXPECT_EQ(tarq_close(nullptr), -1);
    EXPECT_EQ(tarq_close(&null), -1);
    // A plain buffer whose first word is not the signature: close, hide and display each refuse it
    // with -1.
    int32_t foreign[4] = {1234, 0, 0, 0};
    void *notRecord = foreign;
    EXPECT_EQ(tarq_close(&notRecord), -1);
    EXPECT_EQ(tarq_hide(notRecord), -1);
    EXPECT_EQ(tarq_display(notRecord), -1);
    int32_t signature[4] = {4169, 0, 0, 0}; // the signature alone does not make a record
    void *lookalike = signature;
    EXPECT_EQ(tarq_close(&lookalike), -1);

    // The same pointer value is checked twice, once while it is live and once after displayWhile
    // has closed and released it.
    void *panel = open();
    // Hide on a live record before any display succeeds and does nothing, since no window exists
    // yet.
    EXPECT_EQ(tarq_hide(panel), 0) << "before display: nothing to hide";
    // An empty action means the closer thread calls tarq_close as soon as the panel is built, so
    // this is a full display and close cycle.
    EXPECT_EQ(displayWhile(panel, [] {}), 0);
    // Released: every entry point now refuses the handle.
    EXPECT_EQ(tarq_close(&panel), -1);
    EXPECT_EQ(tarq_hide(panel), -1);
    EXPECT_EQ(tarq_display(panel), -1);
}

TEST_F(PanelTest, HideDuringDisplayHidesTheWindowsAndTheLoopGoesOn) {
    // MSR = 1 shows the measurement window at start, so there is a floating window besides the
    // main one to check.
    writeAll("tarq.ini", "[DEFINES]\nMSR = 1\n");
    void *panel = open();
    bool mainShown = false, msrShown = false, mainAfter = true, msrAfter = true;
    int32_t hidden = -99;
    ASSERT_EQ(displayWhile(panel,
                           [&] {
                               QWidget *main = GetPanelWidget(GetPanelHandleFromName("MAIN"));
                               QWidget *msr = GetPanelWidget(GetPanelHandleFromName("MSR"));
                               ASSERT_TRUE(main && msr);
                               // Widget visibility is read through inPanelThread because Qt
                               // widgets may only be touched from the thread that runs the event
                               // loop.
                               inPanelThread([&] {
                                   mainShown = main->isVisible();
                                   msrShown = msr->isVisible();
                               });
                               // tarq_hide is called from the closer thread, not the panel thread,
                               // as a host would call it.
                               hidden = tarq_hide(panel);
                               // Gives the panel thread time to carry out the hide before the
                               // windows are read again.
                               std::this_thread::sleep_for(100ms);
                               inPanelThread([&] {
                                   mainAfter = main->isVisible();
                                   msrAfter = msr->isVisible();
                               });
                           }),
              0);
    EXPECT_TRUE(mainShown && msrShown);
    EXPECT_EQ(hidden, 0);
    EXPECT_FALSE(mainAfter);
    EXPECT_FALSE(msrAfter);
}

// A close from the host while a question waits for the user closes the question as cancelled and
// ends the display: the host is not left waiting on a popup no one may be there to answer.
TEST_F(PanelTest, ACloseFromTheHostClosesAWaitingPopup) {
    using namespace std::chrono_literals;
    void *panel = open();
    std::atomic<bool> shown{false}, closedByTheClose{false};
    // The scripted callback runs while the popup is on screen. It keeps processing events instead
    // of answering, so only the host's close can end the wait.
    ScriptPopupWhileShown(VAL_GENERIC_POPUP_BTN1, [&](QWidget *popup) {
        shown = true;
        // The user does not answer: the popup waits until something else closes it.
        QPointer<QWidget> guard(popup);
        const auto until = std::chrono::steady_clock::now() + 20s;
        // The wait is bounded at 20 s, so a close that never reaches the popup fails the test
        // rather than hanging it.
        while (guard && guard->isVisible() && std::chrono::steady_clock::now() < until)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        closedByTheClose = !guard || !guard->isVisible();
    });
    // The main window's close is queued into the panel thread. The closer then waits up to 20 s
    // (400 × 50 ms) for the question to appear, and only after that does displayWhile call
    // tarq_close.
    const int32_t status = test::displayWhile(panel, [&] {
        // The user closes the main window: the panel asks "Завершить работу?".
        QMetaObject::invokeMethod(
            qApp, [] { GetPanelWidget(GetPanelHandleFromName("MAIN"))->window()->close(); },
            Qt::QueuedConnection);
        for (int i = 0; i < 400 && !shown; ++i)
            std::this_thread::sleep_for(50ms);
    });
    // Removes the scripted callback so it cannot answer popups in later tests.
    ClearPopupScript();
    EXPECT_TRUE(shown);
    EXPECT_TRUE(closedByTheClose);
    EXPECT_EQ(status, 0);
}

TEST_F(PanelTest, CloseBeforeDisplayOnlyMarksTheRecord) {
    void *panel = open();
    void *handle = panel;
    // A close before any display succeeds and leaves the caller's handle pointer as it was, not
    // nulled.
    EXPECT_EQ(tarq_close(&handle), 0);
    EXPECT_EQ(handle, panel);
    // The display clears the mark and runs until the next close.
    bool wasShown = false;
    // The display still builds the main panel and runs until displayWhile's own close, so the
    // early close was not kept.
    EXPECT_EQ(displayWhile(panel, [&] { wasShown = GetPanelHandleFromName("MAIN") > 0; }), 0);
    EXPECT_TRUE(wasShown);
}

TEST_F(PanelTest, ACloseWhileThePanelsAreBuiltIsNotLost) {
    void *panel = open();
    std::atomic<bool> started{false}, returned{false};
    std::thread closer([&] {
        // The closer spins until started is set, just before tarq_display is called, so its 2 ms
        // delay is measured from the start of the display.
        while (!started)
            std::this_thread::yield();
        // One close, a moment after tarq_display began: the panels take far longer than this to build.
        std::this_thread::sleep_for(2ms);
        void *handle = panel;
        EXPECT_EQ(tarq_close(&handle), 0);
    });
    // Same guard as in displayWhile: 1200 × 50 ms = 60 s before the process exits with status 3.
    std::thread watchdog([&] {
        for (int i = 0; i < 1200 && !returned; ++i)
            std::this_thread::sleep_for(50ms);
        if (!returned) {
            std::fprintf(stderr, "tarq_display did not return after tarq_close\n");
            std::_Exit(3);
        }
    });
    started = true;
    // A return of 0 shows the single close made during the build ended the display; had it been
    // lost, the watchdog would fire.
    EXPECT_EQ(tarq_display(panel), 0);
    returned = true;
    closer.join();
    watchdog.join();
}

TEST_F(PanelTest, ClosingWritesBothFilesAndTheyRoundTrip) {
    void *panel = open();
    ASSERT_EQ(displayWhile(panel, [] {}), 0);
    const std::string cfg = readAll("tarq.cfg");
    // The configuration is written in full, a fixed 144 bytes.
    ASSERT_EQ(cfg.size(), 144u);
    const std::string ini = readAll("tarq.ini");
    // Every key, in the order of the table.
    std::size_t at = ini.find("[DEFINES]");
    ASSERT_EQ(at, 0u) << ini;
    for (const char *key : shell::kSettingsKeyNames) {
        const std::size_t next = ini.find(std::string("\n") + key + " = ", at);
        ASSERT_NE(next, std::string::npos) << key << " in\n" << ini;
        at = next + 1;
    }
    // A second session reads them back and writes the same.
    void *again = open();
    ASSERT_EQ(displayWhile(again, [] {}), 0);
    EXPECT_EQ(readAll("tarq.cfg"), cfg);
    EXPECT_EQ(shell::parseSettings(readAll("tarq.ini")).values, shell::parseSettings(ini).values);
}

TEST_F(PanelTest, AHostileConfigurationOpensThePanelAndIsSavedInRange) {
    shell::PanelConfig hostile = shell::defaultConfig();
    // Starts from a valid default encoding, so only the bytes overwritten below are out of range.
    std::string bytes = shell::encodeConfig(hostile);
    const uint32_t huge = 0xFFFFFFFF;
    const uint16_t none = 0;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Writes a zero 16-bit value, two all-ones 32-bit values, two NaNs and an infinity at fixed
    // offsets of the encoded record.
    std::memcpy(bytes.data() + 0, &none, 2);
    std::memcpy(bytes.data() + 4, &huge, 4);
    std::memcpy(bytes.data() + 8, &huge, 4);
    std::memcpy(bytes.data() + 32, &nan, 8);
    std::memcpy(bytes.data() + 40, &inf, 8);
    std::memcpy(bytes.data() + 96, &nan, 8);
    writeAll("tarq.cfg", bytes);
    void *panel = open();
    ASSERT_EQ(displayWhile(panel, [] {}), 0);
    shell::PanelConfig saved;
    // The file saved at close is read back whole (144 bytes) into saved.
    ASSERT_EQ(shell::overlayConfig(readAll("tarq.cfg"), saved), 144u);
    shell::PanelConfig check = saved;
    // Sanitizing a copy leaves saved as it was written; a result of 0 means nothing needed
    // changing.
    EXPECT_EQ(shell::sanitizeConfig(check), 0) << "saved back in range";
    EXPECT_EQ(saved.packetCount, 1);
    // The product is formed in 64 bits, so a 32-bit wrap cannot hide an excess. For example,
    // 0xFFFFFFFF samples × 1 packet would fail this check.
    EXPECT_LE(uint64_t{saved.packetSamples} * saved.packetCount, 0x7FFFFFFFull);
    EXPECT_TRUE(std::isfinite(saved.triggerVolts));
    EXPECT_TRUE(std::isfinite(saved.triggerLevel));
    EXPECT_EQ(saved.channel[0].range, 2.5);
}

TEST_F(PanelTest, LanguageFromTheSettingsFileIsUsedWhenThePanelsAreBuilt) {
    // Language = 1 in the settings file must be applied before the panels are built, so labels and
    // menu names below are read from the built panels.
    writeAll("tarq.ini", "[DEFINES]\nLanguage = 1\n");
    void *panel = open();
    std::string label, menu;
    ASSERT_EQ(displayWhile(panel,
                           [&] {
                               const int tm = GetPanelHandleFromName("TM");
                               GetCtrlAttribute(tm, GetCtrlId(tm, "PACK"), ATTR_LABEL_TEXT, &label);
                               const int main = GetPanelHandleFromName("MAIN");
                               int bar = 0;
                               GetPanelMenuBar(main, &bar);
                               GetMenuBarAttribute(bar, GetMenuItemId(bar, "FILE"), ATTR_ITEM_NAME, &menu);
                           }),
              0);
    EXPECT_EQ(label, "PACKETS");
    EXPECT_EQ(menu, "File");
    // The language setting is written back unchanged at close.
    EXPECT_NE(readAll("tarq.ini").find("Language = 1\n"), std::string::npos);
}

TEST_F(PanelTest, AFailingConfigurationWriteLeavesTheOldFile) {
    shell::PanelConfig old = shell::defaultConfig();
    // Values differ from the defaults, so a file rewritten with defaults would not match bytes.
    old.packetCount = 3;
    old.packetSamples = 2048;
    old.currentPacket = 1;
    old.fftWindow = 5;
    const std::string bytes = shell::encodeConfig(old);
    writeAll("tarq.cfg", bytes);
    void *panel = open();
    {
        // The limit lasts only for the display, so the close's write fails while the reads below
        // are not limited.
        test::FileSizeLimit full(100); // the 144 bytes no longer fit
        ASSERT_EQ(displayWhile(panel, [] {}), 0);
    }
    EXPECT_EQ(readAll("tarq.cfg"), bytes);
    // No entry may start with '.', so no partly written temporary file is left beside the kept
    // one.
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        EXPECT_NE(entry.path().filename().string().front(), '.') << "temporary file left: " << entry.path();
}

TEST_F(PanelTest, MinimisingKeepsTheMainWindowAndRestoresTheFloatingOnes) {
    // TST = 0 keeps the test window hidden from the start, to check that a restore brings back
    // only the windows that were shown.
    writeAll("tarq.ini", "[DEFINES]\nMSR = 1\nTST = 0\n");
    void *panel = open();
    bool msrBefore = false, msrMinimised = true, mainMinimised = false, msrRestored = false,
         tstRestored = true;
    ASSERT_EQ(displayWhile(panel,
                           [&] {
                               QWidget *main = GetPanelWidget(GetPanelHandleFromName("MAIN"));
                               QWidget *msr = GetPanelWidget(GetPanelHandleFromName("MSR"));
                               QWidget *tst = GetPanelWidget(GetPanelHandleFromName("TST"));
                               ASSERT_TRUE(main && msr && tst);
                               inPanelThread([&] { msrBefore = msr->isVisible(); });
                               // The minimise runs in the panel thread; the 200 ms sleep lets the
                               // floating windows react before they are read.
                               inPanelThread([&] { main->showMinimized(); });
                               std::this_thread::sleep_for(200ms);
                               inPanelThread([&] {
                                   msrMinimised = msr->isVisible();
                                   mainMinimised = main->isVisible();
                               });
                               // Restoring the main window must bring back the measurement window
                               // but not the test window, which was never shown.
                               inPanelThread([&] { main->showNormal(); });
                               std::this_thread::sleep_for(200ms);
                               inPanelThread([&] {
                                   msrRestored = msr->isVisible();
                                   tstRestored = tst->isVisible();
                               });
                           }),
              0);
    EXPECT_TRUE(msrBefore);
    EXPECT_FALSE(msrMinimised);
    EXPECT_TRUE(mainMinimised) << "a minimised main window stays (in the task bar), it is not hidden";
    EXPECT_TRUE(msrRestored);
    EXPECT_FALSE(tstRestored) << "only the windows that were shown come back";
}

} // namespace
