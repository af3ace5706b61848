// SPDX-License-Identifier: GPL-3.0-or-later
// The test panel on a fully built front panel, offscreen, on a fresh simulated bench: the tree's check
// marks as the user clicks them, a run of the checked tests with its protocol in LOG, the cable prompts of
// the reference tests, faults carried up the tree, a stop during a run, one operation at a time, and the
// protocol saved and printed. The panel thread is this thread.
#include "nexhost.h"
#include "nexhost_bench.h"
#include "nextarq.h"
#include "panel_instrument.h"
#include "panel_session.h"
#include "selftest_panel.h"
#include "session_fixture.h"
#include "tarq.h"
#include "tarq_ui.h"
#include "tarq_ui_qt.h"
#include "tarq_ui_test.h"
#include "test_scratch.h"
#include "test_tree.h"

#include <QApplication>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

using namespace tarq;
using namespace tarq::shell;
using tarq::test::whenever;

namespace {

// Indexes of the tree's items, in insertion order.
constexpr int kSelf = 0, kRef1 = 1, kRef2 = 2, kRef3 = 3, kVolume = 4, kMemory = 5, kZero = 6, kOne = 7,
              kRead = 10;

// The date and time of a protocol line as one word, so that lines compare whole.
std::string undated(std::string line) {
    // "* MM-DD-YYYY HH:MM:SS *", d for a digit
    const std::string_view shape = "* dd-dd-dddd dd:dd:dd *";
    for (std::size_t i = 0; i + shape.size() <= line.size(); ++i) {
        bool same = true;
        for (std::size_t k = 0; k < shape.size() && same; ++k)
            same = shape[k] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i + k])) != 0
                                   : line[i + k] == shape[k];
        if (same) line.replace(i, shape.size(), "* DATE *");
    }
    return line;
}

class SelfTestPanel : public test::SessionPanelTest {
  protected:
    int panel = 0, tree = 0, log = 0;

    virtual int language() const { return 0; }

    void SetUp() override {
        test::SessionPanelTest::SetUp();
        if (HasFatalFailure()) return;
        if (language()) test::writeAll(dir + "/tarq.ini", "[DEFINES]\nLanguage = 1\n");
        void *handle = nullptr;
        ASSERT_EQ(tarq_init(nhvi, 1, 1, 1, &handle), 0);
        r = static_cast<PanelSession *>(handle);
        ASSERT_TRUE(LoadPanels(r));
        r->panelsLoaded = 1;
        ASSERT_NE(r->tstBase, nullptr);
        panel = r->tstBase->panel;
        tree = GetCtrlId(panel, "TEST");
        log = GetCtrlId(panel, "LOG");
        ASSERT_GT(tree, 0);
        ASSERT_GT(log, 0);
        // A small time base for the pattern tests and a volume test of 3 packets of 2^20 samples.
        r->config.packetCount = 3;
        r->config.packetSamples = 4096;
        r->config.preTrigger = 0;
        TestPanelOf(r).volumePackets = 3;
        TestPanelOf(r).volumeSamples = 1u << 20;
        ProcessSystemEvents();
        ClearPopupScript();
        TakePopupLog();
    }
    void TearDown() override {
        if (r) EndDisplay(r);
        ClearPopupScript();
        test::SessionPanelTest::TearDown();
    }

    void press(int index) {
        ASSERT_LT(static_cast<std::size_t>(index), r->tstBase->toolBar.size());
        const ToolBarItem &it = r->tstBase->toolBar[index];
        ASSERT_TRUE(it.callback);
        it.callback(it.itemPanel, it.itemControl, EVENT_COMMIT, r, 0, 0);
    }
    QTreeWidgetItem *treeItem(int index) {
        auto *widget = static_cast<QTreeWidget *>(GetCtrlWidget(panel, tree));
        QTreeWidgetItemIterator it(widget);
        for (int i = 0; *it && i < index; ++i)
            ++it;
        return *it;
    }
    // A click on the item's check box.
    void click(int index, bool on) { treeItem(index)->setCheckState(0, on ? Qt::Checked : Qt::Unchecked); }
    int markShown(int index) {
        int state = -1;
        GetTreeItemAttribute(panel, tree, index, ATTR_MARK_STATE, &state);
        return state;
    }
    std::vector<std::string> lines() {
        int count = 0;
        GetNumTextBoxLines(panel, log, &count);
        std::vector<std::string> out;
        for (int i = 0; i < count; ++i) {
            std::string line;
            GetTextBoxLine(panel, log, i, &line);
            out.push_back(undated(line));
        }
        return out;
    }
    std::vector<std::string> beginLines() {
        std::vector<std::string> out;
        for (const std::string &l : lines())
            if (l.rfind(">> ", 0) == 0) out.push_back(l);
        return out;
    }
    std::string connector(const char *name) { return bench::moduleConnector("PXI0::1::INSTR", 1, name); }
    void setFaults(const std::function<void(bench::ModuleFaults &)> &adjust) {
        bench::ModuleFaults f;
        adjust(f);
        ASSERT_TRUE(bench::setFaults({}, f));
    }
    // A stuck-low bit 5 at word 5 of packet 1: only "бегущая 1" writes a 1 there.
    void breakRunningOne() {
        setFaults([](bench::ModuleFaults &f) { f.memoryStuck.push_back({5, 5, 1u << 5, false}); });
    }
    // A full run with one failure ("бегущая 1"), the operator plugging each reference test's cable as
    // asked.
    void fullRun(const char *shot) {
        for (int i : {kSelf, kRef1, kRef2, kRef3, kVolume, kMemory})
            click(i, true);
        breakRunningOne();
        for (const char *cable : {"СИНХР", "КН1", "КН2"})
            ScriptPopupWhileShown(VAL_GENERIC_POPUP_BTN1, [this, cable](QWidget *) {
                ASSERT_TRUE(bench::plug(connector("ОЧ"), connector(cable)));
            });
        // The operator widens the panel to read the protocol: the tree and the log follow.
        ShowPanelBase(r->tstBase);
        GetPanelWidget(panel)->window()->resize(640, 640);
        ProcessSystemEvents();
        int width = 0, height = 0, top = 0;
        GetCtrlAttribute(panel, log, ATTR_WIDTH, &width);
        GetCtrlAttribute(panel, log, ATTR_HEIGHT, &height);
        GetCtrlAttribute(panel, log, ATTR_TOP, &top);
        EXPECT_EQ(width, 640 - 8);
        EXPECT_EQ(top + height, 640 - 4);
        press(kTstItemRun);
        int fails = 0, passes = 0;
        for (const std::string &l : lines()) {
            if (l.rfind("<< ", 0) != 0) continue;
            const bool fail = l.find(r->language ? "FAIL" : "НЕ НОРМА") != std::string::npos;
            fails += fail;
            passes += !fail;
        }
        EXPECT_EQ(fails, 1);
        EXPECT_EQ(passes, 9);
        EXPECT_EQ(TestPanelOf(r).tree.node(kMemory).result, 1);
        test::saveShot(panel, shot);
    }
};

class SelfTestPanelEnglish : public SelfTestPanel {
    int language() const override { return 1; }
};

TEST_F(SelfTestPanel, SelfTestWithAnEventReadBackFaultIsNotNorm) {
    setFaults([](bench::ModuleFaults &f) { f.eventReadbackXor = 1; });
    click(kSelf, true);
    press(kTstItemRun);
    const std::vector<std::string> want = {
        ">> Самоконтроль * DATE *",
        "Ошибка ввода/вывода регистров ПЛИС.",
        "<< Самоконтроль - НЕ НОРМА * DATE *",
        "",
    };
    EXPECT_EQ(lines(), want);
    EXPECT_EQ(TestPanelOf(r).tree.node(kSelf).result, 1);
    EXPECT_TRUE(TakePopupLog().empty()) << "the test's own failure is no popup";
    EXPECT_TRUE(r->gate.idle());
    EXPECT_EQ(r->reconfigure, 1);

    // Mended: the next run passes, and the protocol goes on below.
    setFaults([](bench::ModuleFaults &) {});
    press(kTstItemRun);
    const auto after = lines();
    ASSERT_EQ(after.size(), 7u);
    EXPECT_EQ(after[5], "<< Самоконтроль - НОРМА * DATE *");
    EXPECT_EQ(TestPanelOf(r).tree.node(kSelf).result, 0);
}

TEST_F(SelfTestPanelEnglish, SelfTestFailureInEnglish) {
    setFaults([](bench::ModuleFaults &f) { f.eventReadbackXor = 1; });
    click(kSelf, true);
    press(kTstItemRun);
    const std::vector<std::string> want = {
        ">> Self-test * DATE *",
        "FPGA register input/output error.",
        "<< Self-test - FAIL * DATE *",
        "",
    };
    EXPECT_EQ(lines(), want);
}

TEST_F(SelfTestPanel, ACarrierFailureIsNotNormWithTheDriversText) {
    // Every read of the event register fails: the procedure ends with the carrier's status.
    setFaults([](bench::ModuleFaults &f) { f.registers.push_back({0x14, true, false}); });
    click(kSelf, true);
    press(kTstItemRun);
    const auto l = lines();
    // The step that was running, then the driver's text.
    ASSERT_EQ(l.size(), 5u);
    EXPECT_EQ(l[1], "Ошибка ввода/вывода регистров ПЛИС.");
    EXPECT_EQ(l[2].rfind("nextarq_self_test: ", 0), 0u) << l[2];
    EXPECT_EQ(l[3], "<< Самоконтроль - НЕ НОРМА * DATE *");
    const auto popups = TakePopupLog();
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0].message.rfind("nextarq_self_test: ", 0), 0u) << popups[0].message;
}

TEST_F(SelfTestPanel, ReferenceTest2WithAndWithoutItsCable) {
    click(kRef2, true);
    const struct {
        const char *what;
        bool cable;
        int answer;
        const char *end;
        bool message;
    } cases[] = {
        {"no cable: channel 1 sees its 5 MHz source", false, VAL_GENERIC_POPUP_BTN1,
         "<< Тест 2 \"ОК отключен\" - НЕ НОРМА * DATE *", true},
        {"the cable from ОЧ to КН1", true, VAL_GENERIC_POPUP_BTN1,
         "<< Тест 2 \"ОК отключен\" - НОРМА * DATE *", false},
        {"declined", true, VAL_GENERIC_POPUP_BTN2,
         "<< Тест 2 \"ОК отключен\" - НЕ ПРОВЕДЕН (отказ оператора) * DATE *", false},
    };
    for (const auto &c : cases) {
        if (c.cable)
            ASSERT_TRUE(bench::plug(connector("ОЧ"), connector("КН1")));
        else
            bench::unplug(connector("ОЧ"));
        press(kTstItemClear);
        ScriptPopupAnswer(c.answer);
        press(kTstItemRun);
        const auto popups = TakePopupLog();
        ASSERT_EQ(popups.size(), 1u) << c.what;
        EXPECT_EQ(popups[0].title, "TARQ");
        EXPECT_EQ(popups[0].message, referencePrompt(2, 0)) << c.what;
        const auto l = lines();
        // The driver's text: the test's number, then the swing and frequency measured.
        ASSERT_EQ(l.size(), c.message ? 6u : 3u) << c.what;
        EXPECT_EQ(l[0], ">> Тест 2 \"ОК отключен\" * DATE *") << c.what;
        if (c.message) {
            EXPECT_EQ(l[1], "Ошибка ТЕСТ 2.");
            EXPECT_EQ(l[3].rfind(" Частота канала 1: ", 0), 0u) << l[3];
            const std::string verdict = " - Не норма";
            EXPECT_TRUE(l[3].ends_with(verdict)) << l[3];
        }
        EXPECT_EQ(l[l.size() - 2], c.end) << c.what;
        EXPECT_EQ(TestPanelOf(r).tree.node(kRef2).result, c.message ? 1 : 0) << c.what;
    }
}

TEST_F(SelfTestPanel, GroupMarksAndFaultsUpTheTree) {
    // Checking the group checks its five tests.
    click(kMemory, true);
    for (int i = kMemory; i <= kRead; ++i)
        EXPECT_EQ(markShown(i), 1) << i;
    // One unchecked: the group is checked in part, and runs the four others.
    click(kZero, false);
    EXPECT_EQ(markShown(kMemory), VAL_MARK_PARTLY);
    breakRunningOne();
    press(kTstItemRun);
    const std::vector<std::string> begun = {
        ">> Тест \"бегущая 1\" * DATE *", ">> Тест \"инкремент-16\" * DATE *",
        ">> Тест \"инкремент-32\" * DATE *", ">> Чтение данных из ОЗУ * DATE *"};
    EXPECT_EQ(beginLines(), begun);
    const auto l = lines();
    const std::vector<std::string> failure = {
        ">> Тест \"бегущая 1\" * DATE *",
        "Пакет: 1",
        "Адрес ячйки ОЗУ: 0x00000005",
        "Адрес слова модуля: 0x00000005 (5)",
        "Записанные  данные: 0x00000020",
        "Прочитанные данные: 0x00000000",
        "",
        "Тест ОЗУ завершен с ошибкой",
        "",
        "<< Тест \"бегущая 1\" - НЕ НОРМА * DATE *",
        "",
    };
    ASSERT_GE(l.size(), failure.size());
    EXPECT_EQ(std::vector<std::string>(l.begin(), l.begin() + failure.size()), failure);
    EXPECT_EQ(TestPanelOf(r).tree.node(kOne).result, 1);
    EXPECT_EQ(TestPanelOf(r).tree.node(kMemory).result, 1);
    EXPECT_EQ(TestPanelOf(r).tree.node(kSelf).result, 0);

    // Mended: the test passes, the group stays faulty for the session.
    setFaults([](bench::ModuleFaults &) {});
    press(kTstItemRun);
    EXPECT_EQ(TestPanelOf(r).tree.node(kOne).result, 0);
    EXPECT_EQ(TestPanelOf(r).tree.node(kMemory).result, 1);

    // A click on the partly checked group checks it whole; another unchecks it whole.
    treeItem(kMemory)->setCheckState(0, Qt::Checked);
    for (int i = kMemory; i <= kRead; ++i)
        EXPECT_EQ(markShown(i), 1) << i;
    click(kMemory, false);
    for (int i = kMemory; i <= kRead; ++i)
        EXPECT_EQ(markShown(i), 0) << i;

    // Nothing checked: a run writes nothing and only asks for the module to be programmed again.
    press(kTstItemClear);
    r->reconfigure = 0;
    press(kTstItemRun);
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(r->reconfigure, 1);
}

TEST_F(SelfTestPanel, AStopOrACloseEndsTheRunAndRestoresTheModule) {
    // Enough packets that the first pattern test is still running when the stop comes.
    r->config.packetCount = 64;
    r->config.packetSamples = 1u << 17;
    click(kMemory, true);
    click(kSelf, true);
    for (const bool close : {false, true}) {
        press(kTstItemClear);
        whenever([&] {
            if (beginLines().size() < 2) return false; // the self-test has ended, a RAM test runs
            if (close)
                r->gate.requestQuit(); // what tarq_close does from another thread
            else
                RequestStop(r); // what "Стоп" does before it stops the module
            return true;
        });
        press(kTstItemRun);
        const auto l = lines();
        ASSERT_EQ(beginLines().size(), 2u) << "no test begins after the stop";
        ASSERT_GE(l.size(), 3u);
        EXPECT_EQ(l[l.size() - 3], "Проверка остановлена оператором");
        EXPECT_EQ(l[l.size() - 2], "<< Тест \"бегущий 0\" - НЕ НОРМА * DATE *");
        EXPECT_FALSE(TestPanelOf(r).tree.node(kOne).ran);
        EXPECT_TRUE(r->gate.idle());
        EXPECT_FALSE(r->gate.running(Operation::Tests));
        uint16_t packets = 0;
        uint32_t samples = 0, pre = 0;
        ASSERT_EQ(nextarq_configTime_q(r->driverSession, &packets, &samples, &pre), 0);
        EXPECT_EQ(packets, 64);
        EXPECT_EQ(samples, 1u << 17);
    }
}

TEST_F(SelfTestPanel, OneOperationAtATime) {
    click(kSelf, true);
    click(kVolume, true);
    // Another long operation runs: "Проверить" starts nothing.
    OperationGate::Token other = r->gate.tryBegin(Operation::Transfer);
    press(kTstItemRun);
    other.end();
    EXPECT_TRUE(lines().empty());
    // During a run: neither a second run nor an acquisition starts.
    bool tried = false;
    whenever([&] {
        if (beginLines().empty()) return false;
        press(kTstItemRun);
        StartRun(r);
        EXPECT_FALSE(r->gate.running(Operation::Run));
        tried = true;
        return true;
    });
    press(kTstItemRun);
    EXPECT_TRUE(tried);
    EXPECT_EQ(beginLines().size(), 2u);
    EXPECT_FALSE(r->gate.running(Operation::Run));
    EXPECT_TRUE(r->gate.idle());
}

TEST_F(SelfTestPanel, DemoModeVerdictsAndTheVolumeTestsBuffers) {
    // A record on screen before the volume test.
    for (ChannelData &ch : r->channelData) {
        ch.samples.assign(4096, 0.5);
        ch.dataValid = 1;
    }
    click(kVolume, true);
    press(kTstItemRun);
    EXPECT_EQ(lines()[1], "<< Тест объема ОЗУ - НОРМА * DATE *");
    // The panel's record went before the test, and nothing claims data that is not there.
    for (const ChannelData &ch : r->channelData) {
        EXPECT_EQ(ch.samples.capacity(), 0u);
        EXPECT_EQ(ch.dataValid, 0);
    }

    // Demo mode: the module's tests are not run and ask nothing; the volume test runs on the synthetic
    // sines, which are not its 30.5 kHz ramp.
    CloseDriver(r);
    UseDemo(r);
    press(kTstItemClear);
    click(kVolume, false);
    for (int i : {kSelf, kRef1, kRef2, kRef3, kVolume, kMemory})
        click(i, true);
    TestPanelOf(r).volumePackets = 1;
    TestPanelOf(r).volumeSamples = 1u << 16;
    press(kTstItemRun);
    EXPECT_TRUE(TakePopupLog().empty()) << "no prompt without a module";
    std::vector<std::string> ends;
    for (const std::string &l : lines())
        if (l.rfind("<< ", 0) == 0) ends.push_back(l);
    const std::string notRun = " - НЕ ПРОВЕДЕН (деморежим) * DATE *";
    const std::vector<std::string> want = {
        "<< Самоконтроль" + notRun,
        "<< Тест 1 \"ОК отключен\"" + notRun,
        "<< Тест 2 \"ОК отключен\"" + notRun,
        "<< Тест 3 \"ОК отключен\"" + notRun,
        "<< Тест объема ОЗУ - НЕ НОРМА * DATE *",
        "<< Тест \"бегущий 0\"" + notRun,
        "<< Тест \"бегущая 1\"" + notRun,
        "<< Тест \"инкремент-16\"" + notRun,
        "<< Тест \"инкремент-32\"" + notRun,
        "<< Чтение данных из ОЗУ" + notRun,
    };
    EXPECT_EQ(ends, want);
    bool channelLine = false;
    for (const std::string &l : lines())
        channelLine = channelLine || l.rfind("Канал 1 пакет 1", 0) == 0;
    EXPECT_TRUE(channelLine);
}

TEST_F(SelfTestPanel, TheProtocolIsSavedWholeAndPrinted) {
    setFaults([](bench::ModuleFaults &f) { f.eventReadbackXor = 1; });
    click(kSelf, true);
    press(kTstItemRun);
    std::vector<std::string> shown;
    for (int i = 0;; ++i) {
        std::string line;
        if (GetTextBoxLine(panel, log, i, &line) < 0) break;
        shown.push_back(line);
    }
    ASSERT_EQ(shown.size(), 4u);
    const std::string path = dir + "/protocol.txt";
    test::writeAll(path, "old");
    ScriptPopupAnswer(VAL_EXISTING_FILE_SELECTED, path.c_str());
    press(kTstItemSave);
    EXPECT_EQ(test::readAll(path), shown[0] + "\n" + shown[1] + "\n" + shown[2] + "\n\n");
    EXPECT_TRUE(TakePopupLog().size() == 1u) << "the file dialog only";

    // A folder that cannot be written: the message, and nothing left behind.
    ScriptPopupAnswer(VAL_NEW_FILE_SELECTED, "/proc/tarq-no-such-folder/protocol.txt");
    press(kTstItemSave);
    auto popups = TakePopupLog();
    ASSERT_EQ(popups.size(), 2u);
    EXPECT_EQ(popups[1].message, "Ошибка сохранения протокола: /proc/tarq-no-such-folder/protocol.txt");
    // A cancelled dialog writes nothing.
    test::writeAll(path, "kept");
    ScriptPopupAnswer(VAL_NO_FILE_SELECTED);
    press(kTstItemSave);
    EXPECT_EQ(test::readAll(path), "kept");

    const std::string pdf = dir + "/protocol.pdf";
    SetPrintOutputFile(pdf.c_str());
    press(kTstItemPrint);
    SetPrintOutputFile(nullptr);
    EXPECT_GT(std::filesystem::file_size(pdf), 0u);

    // "Очистить окно" empties the log and leaves the tree and its results.
    press(kTstItemClear);
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(TestPanelOf(r).tree.node(kSelf).result, 1);
    EXPECT_EQ(markShown(kSelf), 1);
}

TEST_F(SelfTestPanel, AFullRunWithOneFailure) {
    fullRun("selftest-full-run-ru.png");
}

TEST_F(SelfTestPanelEnglish, AFullRunWithOneFailure) {
    fullRun("selftest-full-run-en.png");
}

} // namespace
