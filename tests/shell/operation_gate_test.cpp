// SPDX-License-Identifier: GPL-3.0-or-later
// Every user command fired while an operation holds the panel: each is refused or harmless, and none
// touches the module under the operation, both while the operation runs and after a Stop while it is
// still unwinding (a Stop is seen at the operation's next step, not at once).
#include "calibration_panel.h"
#include "nexhost_bench.h"
#include "panel_session.h"
#include "session_fixture.h"
#include "tarq_ui_test.h"
#include "test_scratch.h"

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
using tarq::test::whenever;

namespace {

// A command as the user gives it, with a name for the failure message.
struct Command {
    std::string name;
    std::function<void()> fire;
};

// The object names of the widgets a panel file declares (the panels' constant names).
std::vector<std::string> controlNames(const std::string &file) {
    std::ifstream in(std::string(TARQ_RESOURCE_SOURCE_DIR) + "/" + file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> names;
    const std::string tag = "<widget class=\"", name = "name=\"";
    for (std::size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1)) {
        const std::size_t from = text.find(name, at);
        const std::size_t end = from == std::string::npos ? from : text.find('"', from + name.size());
        if (end != std::string::npos)
            names.push_back(text.substr(from + name.size(), end - from - name.size()));
    }
    return names;
}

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
        r->volumeTestPackets = 2;
        r->volumeTestSamples = 1u << 16;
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
    void fireControl(int panel, const std::string &name) {
        const int c = GetCtrlId(panel, name.c_str());
        if (c <= 0) return;
        void *function = nullptr, *data = nullptr;
        GetCtrlAttribute(panel, c, ATTR_CALLBACK_FUNCTION_POINTER, &function);
        GetCtrlAttribute(panel, c, ATTR_CALLBACK_DATA, &data);
        if (function) reinterpret_cast<CtrlCallbackPtr>(function)(panel, c, EVENT_COMMIT, data, 0, 0);
    }

    // The instrument selection dialog's answer, given from inside its wait (nothing when it is not up).
    static void answerSelection(bool choose) {
        test::later([choose] {
            const int panel = GetPanelHandleFromName("SI");
            if (panel <= 0) return;
            const int button = GetCtrlId(panel, choose ? "OK" : "CANCEL");
            void *function = nullptr, *data = nullptr;
            GetCtrlAttribute(panel, button, ATTR_CALLBACK_FUNCTION_POINTER, &function);
            GetCtrlAttribute(panel, button, ATTR_CALLBACK_DATA, &data);
            if (function)
                reinterpret_cast<CtrlCallbackPtr>(function)(panel, button, EVENT_COMMIT, data, 0, 0);
        });
    }

    // Every command a user can give from the panels, tool bars and menu, except Stop.
    std::vector<Command> commands() {
        std::vector<Command> all;
        const auto bar = [&](const char *barName, std::vector<ToolBarItem> &items) {
            for (std::size_t i = 0; i < items.size(); ++i) {
                const ToolBarItem &it = items[i];
                if (!it.callback || (it.image && std::string(it.image) == "STOP")) continue;
                const std::string name =
                    std::string(barName) + "/" + (it.image ? it.image : "") + "#" + std::to_string(i);
                all.push_back({name, [this, &items, i] {
                                   const ToolBarItem &item = items[i];
                                   item.callback(item.itemPanel, item.itemControl, EVENT_COMMIT, r, 0, 0);
                               }});
            }
        };
        bar("main", r->mainToolBar);
        bar("oscillogram", r->views[0].toolBar);
        bar("spectrum", r->views[1].toolBar);
        bar("oscillogram tools", r->views[0].graphTools);
        bar("spectrum tools", r->views[1].graphTools);
        bar("measurement", r->msrToolBar);
        bar("tests", r->tstToolBar);
        bar("adc", r->acpToolBar);
        bar("calibration", r->clbToolBar);
        for (const char *item : {"OPEN", "SAVE", "SELECT", "RESET", "EXPORT_CODES", "EXPORT_VOLTS",
                                 "EXPORT_CSV", "IMPORT_CODES", "IMPORT_VOLTS"})
            all.push_back({std::string("menu/") + item, [this, item] {
                               // The selection answered "the same module again", which reconnects it.
                               if (std::string(item) == "SELECT") answerSelection(true);
                               menu(item);
                           }});
        const struct {
            const char *file;
            int panel;
        } panels[] = {{"TM.ui", r->tmPanel},
                      {"TRG.ui", r->trgPanel},
                      {"TMP.ui", r->tmpPanel},
                      {"MD.ui", r->mdPanel},
                      {"WR.ui", r->wrPanel},
                      {"DDC.ui", r->ddcPanels[0]},
                      {"DDC.ui", r->ddcPanels[3]},
                      {"CH.ui", r->channelData[0].panel},
                      {"CH.ui", r->channelData[1].panel},
                      {"CLB.ui", r->clbBase->panel},
                      {"MSR.ui", r->msrBase->panel},
                      {"TST.ui", r->tstBase->panel},
                      {"ACP.ui", r->acpBase->panel}};
        for (const auto &p : panels) {
            if (p.panel <= 0) continue;
            for (const std::string &name : controlNames(p.file)) {
                // The calibration panel's link buttons connect and disconnect the generator the
                // operation uses: their refusal is checked like every other command's.
                const int panel = p.panel;
                all.push_back(
                    {std::string(p.file) + "/" + name, [this, panel, name] { fireControl(panel, name); }});
            }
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
             const ToolBarItem &it = r->clbToolBar[kClbItemCalibrate];
             it.callback(it.itemPanel, it.itemControl, EVENT_COMMIT, r, 0, 0);
         }},
        {"frequency response",
         [&] {
             ScriptPopupAnswer(VAL_GENERIC_POPUP_BTN1); // the cable is plugged
             const ToolBarItem &it = r->clbToolBar[kClbItemResponse];
             it.callback(it.itemPanel, it.itemControl, EVENT_COMMIT, r, 0, 0);
         }},
        {"test run",
         [&] {
             clickTest(0);
             clickTest(4);
             const ToolBarItem &it = r->tstToolBar[kTstItemRun];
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
                 answerSelection(false);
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
