// SPDX-License-Identifier: GPL-3.0-or-later
// Every user command fired while an operation holds the panel: each is refused or harmless, and none
// touches the module under the operation, both while the operation runs and after a Stop while it is
// still unwinding (a Stop is seen at the operation's next step, not at once).
#include "calibration_panel.h"
#include "nexhost_bench.h"
#include "panel_session.h"
#include "selftest_panel.h"
#include "session_fixture.h"
#include "tarq_ui_test.h"
#include "test_scratch.h"
#include "user_commands.h"

#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace tarq;
using namespace tarq::shell;
using tarq::test::fireControl;
using tarq::test::whenever;

namespace {

// A command as the user gives it, with a name for the failure message.
struct Command {
    std::string name;
    std::function<void()> fire;
};

class CommandsDuringOperations : public test::SessionPanelTest {
  protected:
    static constexpr uint16_t kRegMonitor = 0x3E;
    void adjust(bench::BenchDescription &b) override {
        b.carriers[0].modules[0].unityFlash = true;
        bench::GeneratorDescription g;
        g.name = "GEN";
        b.generators.push_back(g);
    }
    void SetUp() override {
        test::SessionPanelTest::SetUp();
        if (HasFatalFailure()) return;
        void *handle = nullptr;
        ASSERT_EQ(tarq_init(nhvi, 1, 1, 1, &handle), 0);
        r = static_cast<PanelSession *>(handle);
        ASSERT_TRUE(LoadPanels(r));
        r->panelsLoaded = 1;
        for (PanelBase *b : {r->clbBase, r->tstBase, r->acpBase, r->msrBase})
            if (b) ShowPanelBase(b);
        settle();
        ASSERT_TRUE(bench::plug("GEN/RF", "PXI0::1::INSTR/1/КН1"));
        const int clb = r->clbBase->panel;
        SetCtrlVal(clb, GetCtrlId(clb, "INSTR_DESC"), bench::generatorResource("GEN").c_str());
        CalibrationOf(r).generatorTimeoutMs = 400;
        enableChannels(1, 1);
        r->config.packetCount = 4;
        r->config.packetSamples = 8192;
        r->config.preTrigger = 0;
        TestPanelOf(r).volumePackets = 2;
        TestPanelOf(r).volumeSamples = 1u << 16;
        ApplySettings(r);
        bench::setRegisterLog({}, true);
        ClearPopupScript();
        TakePopupLog();
    }
    void TearDown() override {
        if (r) EndDisplay(r, false);
        bench::setRegisterLog({}, false);
        ClearPopupScript();
        test::SessionPanelTest::TearDown();
    }

    void pressItem(const ToolBarItem &it) {
        it.callback(it.itemPanel, it.itemControl, EVENT_COMMIT, r, 0, 0);
    }
    void menu(const char *name) {
        const int item = GetMenuItemId(r->menuBar, name);
        ASSERT_GT(item, 0) << name;
        ActivateMenuItem(r->menuBar, item);
    }
    // Every command a user can give from the panels, tool bars and menu, except Stop; the selection is
    // answered "the same module again", which reconnects it.
    std::vector<Command> commands() {
        std::vector<Command> all;
        for (test::UserCommand &c :
             test::userCommands(r, {"OPEN", "SAVE", "SELECT", "RESET", "EXPORT_CODES", "EXPORT_VOLTS",
                                    "EXPORT_CSV", "IMPORT_CODES", "IMPORT_VOLTS"})) {
            if (c.isStop()) continue;
            const bool select = c.kind == test::UserCommand::Kind::MenuItem && c.menuItem == "SELECT";
            all.push_back({c.name, [this, c, select] {
                               if (select) test::answerSelection(true);
                               c.fire(r);
                           }});
        }
        return all;
    }

    // Fires every command once, each answered "yes" with a file in the scratch folder, and records
    // those that wrote to the module.
    void fireAll(const std::string &where) {
        const std::string file = dir + "/command.wfm";
        { std::ofstream(file) << ""; }
        for (const Command &c : commands()) {
            bench::takeRegisterLog({});
            ClearPopupScript();
            ScriptPopupAnswer(VAL_GENERIC_POPUP_BTN1, file.c_str());
            c.fire();
            ClearPopupScript();
            // The temperature display's timer selects the monitor's sensor at any time; it programs
            // nothing the operation uses.
            for (const auto &a : bench::takeRegisterLog({}))
                if (a.write && a.reg != kRegMonitor) {
                    wrote.insert(where + ": " + c.name);
                    break;
                }
        }
    }

    std::set<std::string> wrote;
};

} // namespace

class OperationTable : public CommandsDuringOperations {
  protected:
    void calibrationConnected() {
        const int clb = r->clbBase->panel;
        const int c = GetCtrlId(clb, "CONNECT");
        SetCtrlVal(clb, c, 1);
        fireControl(clb, "CONNECT");
        ASSERT_NE(CalibrationOf(r).generator, 0u);
    }
    void clickTest(int index) {
        auto *widget = static_cast<QTreeWidget *>(
            GetCtrlWidget(r->tstBase->panel, GetCtrlId(r->tstBase->panel, "TEST")));
        QTreeWidgetItemIterator it(widget);
        for (int i = 0; *it && i < index; ++i)
            ++it;
        ASSERT_TRUE(*it);
        (*it)->setCheckState(0, Qt::Checked);
    }
    // Starts the operation, fires every command once it is underway (and, with `stop`, after a Stop
    // it has not yet reached), and lets it end.
    void during(const std::string &name, const std::function<void()> &start, bool stop) {
        bool fired = false, seen = false;
        int turns = 0;
        whenever([&] {
            // A step into the operation itself, not the moments before it begins; nothing after it ended.
            if (r->gate.module() == Operation::None) return seen;
            seen = true;
            if (++turns < 2) return false;
            if (stop) RequestStop(r);
            fireAll(name + (stop ? " (stopping)" : " (running)"));
            fired = true;
            if (!stop) RequestStop(r); // then it may end
            return true;
        });
        start();
        EXPECT_TRUE(waitIdle()) << name;
        std::string shown;
        for (const PopupRecord &p : TakePopupLog())
            shown += p.kind + ": " + p.message + "\n";
        EXPECT_TRUE(fired) << name << " ended before the commands were fired; popups:\n" << shown;
        ClearPopupScript();
        TakePopupLog();
    }
};

TEST_F(OperationTable, NoCommandTouchesTheModuleUnderARunningOrUnwindingOperation) {
    calibrationConnected();
    const std::string wfm = dir + "/record.wfm";
    ScriptPopupAnswer(VAL_NEW_FILE_SELECTED, wfm.c_str());
    menu("EXPORT_CODES");
    ASSERT_TRUE(std::filesystem::exists(wfm));
    TakePopupLog();
    const struct {
        const char *name;
        std::function<void()> start;
    } operations[] = {
        {"cycle",
         [&] {
             r->config.cycleMode = 1;
             pressItem(r->mainToolBar[kItemStart]);
             waitIdle(60);
             r->config.cycleMode = 0;
         }},
        {"calibration",
         [&] {
             ScriptPopupAnswer(VAL_GENERIC_POPUP_BTN1);
             const ToolBarItem &it = r->clbBase->toolBar[kClbItemCalibrate];
             it.callback(it.itemPanel, it.itemControl, EVENT_COMMIT, r, 0, 0);
         }},
        {"frequency response",
         [&] {
             ScriptPopupAnswer(VAL_GENERIC_POPUP_BTN1); // the cable is plugged
             const ToolBarItem &it = r->clbBase->toolBar[kClbItemResponse];
             it.callback(it.itemPanel, it.itemControl, EVENT_COMMIT, r, 0, 0);
         }},
        {"test run",
         [&] {
             clickTest(0);
             clickTest(4);
             const ToolBarItem &it = r->tstBase->toolBar[kTstItemRun];
             it.callback(it.itemPanel, it.itemControl, EVENT_COMMIT, r, 0, 0);
         }},
        {"export",
         [&] {
             ScriptPopupAnswer(VAL_NEW_FILE_SELECTED, (dir + "/out.wfm").c_str());
             menu("EXPORT_VOLTS");
         }},
        {"selection",
         [&] {
             test::later([&] {
                 fireAll("selection");
                 test::answerSelection(false);
             });
             menu("SELECT");
         }},
        {"import",
         [&] {
             ScriptPopupAnswer(VAL_EXISTING_FILE_SELECTED, wfm.c_str());
             menu("IMPORT_CODES");
         }},
    };
    for (const auto &op : operations)
        for (bool stop : {false, true}) {
            if (std::string(op.name) == "selection") {
                if (!stop) op.start(); // modal: it has no steps a Stop would end
                RequestStop(r);
                EXPECT_TRUE(waitIdle()) << op.name;
                continue;
            }
            if (!r->clbBase || CalibrationOf(r).generator == 0) calibrationConnected();
            during(op.name, op.start, stop);
            RequestStop(r); // a Start given during the operation may have begun a run afterwards
            EXPECT_TRUE(waitIdle()) << op.name;
        }
    std::string list;
    for (const std::string &w : wrote)
        list += "  " + w + "\n";
    EXPECT_TRUE(wrote.empty()) << "commands that wrote to the module under an operation:\n" << list;
}
