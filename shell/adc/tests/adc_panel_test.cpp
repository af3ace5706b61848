// SPDX-License-Identifier: GPL-3.0-or-later
// The ADC setup panel and the menu commands on a fully built panel, offscreen, on a fresh simulated
// bench: controls and tool-bar items are fired the way the toolkit fires them, menu items as if chosen,
// file dialogs answered by script; what reached the converter is read back through the bench.
#include "adc_panel.h"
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

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace tarq;
using namespace tarq::shell;
using namespace std::chrono_literals;

namespace {

// The module's faults with one register fault and nothing else.
bench::ModuleFaults registerFault(const bench::RegisterFault &fault) {
    bench::ModuleFaults faults;
    faults.registers = {fault};
    return faults;
}

constexpr uint16_t kRegAdcAddress = 0x26; // the ADC port's address register: every port access writes it

int adc(uint16_t address) {
    return bench::adcRegister({}, address);
}

// The converter registers the panel programs, as the bench holds them.
std::vector<int> adcState() {
    // The order is the five mode, NSR and VDR registers, then four registers for each DDC, with
    // DDC k's block 0x20 above DDC 0's. That makes 21 values, so comparing two snapshots shows
    // whether any programmed register moved.
    std::vector<int> v;
    for (uint16_t a : {0x200, 0x422, 0x430, 0x434, 0x550})
        v.push_back(adc(a));
    for (int k = 0; k < 4; ++k)
        for (uint16_t a : {0x310, 0x311, 0x314, 0x315})
            v.push_back(adc(static_cast<uint16_t>(a + 0x20 * k)));
    return v;
}

class AdcPanel : public test::SessionPanelTest {
  protected:
    // The register panel's id, taken from the session record once the panels are loaded.
    int wr = 0;
    virtual int language() const { return 0; }

    void SetUp() override {
        test::SessionPanelTest::SetUp();
        if (HasFatalFailure()) return;
        // The ini is written before tarq_init so the session reads it. language() is virtual so
        // that AdcPanelEnglish reuses this SetUp unchanged.
        test::writeAll("tarq.ini", "[DEFINES]\nLanguage = " + std::to_string(language()) + "\nACP = 1\n");
        void *handle = nullptr;
        ASSERT_EQ(tarq_init(nhvi, 1, 1, 1, &handle), 0);
        r = static_cast<PanelSession *>(handle);
        // panelsLoaded is set by hand after LoadPanels succeeds. The callbacks fired later run
        // against this fully built session.
        ASSERT_TRUE(LoadPanels(r));
        r->panelsLoaded = 1;
        settle();
        // Each test fetches controls from these ids, so they must be positive before any test
        // runs.
        wr = AdcPanelOf(r).registerPanel;
        ASSERT_GT(wr, 0);
        for (int k = 0; k < 4; ++k)
            ASSERT_GT(AdcPanelOf(r).ddcPanels[k], 0);
        // The popup log is drained so that messages() in a test sees only what that test caused,
        // not what loading produced.
        ClearPopupScript();
        TakePopupLog();
    }
    void TearDown() override {
        if (r) {
            // The run is stopped and allowed to go idle before EndDisplay, so no acquisition is
            // still using the session when its display ends.
            StopRun(r);
            waitIdle();
            EndDisplay(r, false);
        }
        ClearPopupScript();
        // The print output file and the register log are switched off here because they would
        // otherwise carry into the next test.
        SetPrintOutputFile(nullptr);
        bench::setRegisterLog({}, false);
        test::SessionPanelTest::TearDown();
    }

    // The value is stored and then the control's callback is fired, the way a user's commit would
    // do it. An ASSERT failure returns only from this helper, not from the test.
    template <class T> void enter(int panel, const char *name, T value) {
        const int c = GetCtrlId(panel, name);
        ASSERT_GT(c, 0) << name;
        SetCtrlVal(panel, c, value);
        fire(panel, c);
    }
    void choose(int panel, const char *name, int index) {
        const int c = GetCtrlId(panel, name);
        ASSERT_GT(c, 0) << name;
        SetCtrlIndex(panel, c, index);
        fire(panel, c);
    }
    void press(int item) {
        const ToolBarItem &it = r->acpBase->toolBar.at(item);
        ASSERT_TRUE(it.callback);
        // The tool-bar callback is called directly with EVENT_COMMIT, passing the session record
        // as its callback data.
        it.callback(it.itemPanel, it.itemControl, EVENT_COMMIT, r, 0, 0);
    }
    // An embedded choice of the tool bar, set without its callback (a value the write button reads) or
    // committed.
    void setItem(int item, int index, bool commit) {
        const ToolBarItem &it = r->acpBase->toolBar.at(item);
        SetCtrlIndex(it.itemPanel, it.itemControl, index);
        if (commit) fire(it.itemPanel, it.itemControl);
    }
    int itemIndex(int item) {
        const ToolBarItem &it = r->acpBase->toolBar.at(item);
        int v = -1;
        // Stays -1 if GetCtrlIndex does not fill it in.
        GetCtrlIndex(it.itemPanel, it.itemControl, &v);
        return v;
    }
    void menu(const char *name) {
        const int item = GetMenuItemId(r->menuBar, name);
        ASSERT_GT(item, 0) << name;
        ActivateMenuItem(r->menuBar, item);
    }

    int index(int panel, const char *name) {
        int v = -1;
        GetCtrlIndex(panel, GetCtrlId(panel, name), &v);
        return v;
    }
    int visible(int panel, const char *name) {
        int v = -1;
        GetCtrlAttribute(panel, GetCtrlId(panel, name), ATTR_VISIBLE, &v);
        return v;
    }
    std::vector<std::string> messages() {
        std::vector<std::string> m;
        // TakePopupLog empties the log, so each call returns only the message popups raised since
        // the previous call.
        for (const PopupRecord &p : TakePopupLog())
            if (p.kind == "message") m.push_back(p.message);
        return m;
    }

    // One DDC panel's controls, committed one after the other as a user would.
    struct Ddc {
        int mix, gain, toReal, filter, inputI, inputQ;
        double mhz;
    };
    void setDdc(int k, const Ddc &d) {
        const int p = AdcPanelOf(r).ddcPanels[k];
        // CTR is committed first so that the filter index goes to the ring shown for that choice.
        // F is last, so the frequency is written after everything else.
        enter(p, "CTR", d.toReal);
        choose(p, d.toReal ? "CTRL_2" : "CTRL", d.filter);
        enter(p, "MIX", d.mix);
        enter(p, "GAIN", d.gain);
        choose(p, "INI", d.inputI);
        choose(p, "INQ", d.inputQ);
        enter(p, "F", d.mhz);
    }
    // The driver session handle used for the direct nextarq_ calls.
    uint32_t vi() const { return r->driverSession; }
};

class AdcPanelEnglish : public AdcPanel {
  protected:
    int language() const override { return 1; }
};

// ---- the ADC setup panel ----

TEST_F(AdcPanel, WriteButtonSendsTheModeAndTheBlocksThatModeUses) {
    // The mode register value for each tool-bar mode. Signal input 1 adds 0x20 on top, as 0x22 for
    // mode 4 in the tool-bar test also shows.
    const uint8_t codes[6] = {0x00, 0x07, 0x08, 0x01, 0x02, 0x03};
    for (int mode = 0; mode <= 5; ++mode) {
        SCOPED_TRACE(mode);
        // Every mode starts from a reset, so a block that the mode leaves out reads 0, not a value
        // from the previous mode.
        ASSERT_EQ(nextarq_adcReset(vi()), 0); // every register the blocks use back to 0
        // The blocks' controls as the user left them, none of them sent yet.
        SetCtrlVal(wr, GetCtrlId(wr, "FC_NSR"), 100.0);
        SetCtrlIndex(wr, GetCtrlId(wr, "MODE_VDR"), 2);
        // The maximum is raised first so that 250 lies within the control's range when it is set.
        SetCtrlAttribute(wr, GetCtrlId(wr, "FC_VDR"), ATTR_MAX_VALUE, 468.75);
        SetCtrlVal(wr, GetCtrlId(wr, "FC_VDR"), 250.0);
        for (int k = 0; k < 4; ++k) {
            const int p = AdcPanelOf(r).ddcPanels[k];
            SetCtrlVal(p, GetCtrlId(p, "MIX"), 1);
            SetCtrlIndex(p, GetCtrlId(p, "CTRL"), 2);
            SetCtrlIndex(p, GetCtrlId(p, "INQ"), 1);
            SetCtrlVal(p, GetCtrlId(p, "F"), 10.0 + 50.0 * k);
        }
        // The items are set without firing their callbacks, and the configuration is set directly,
        // so only the write button sends anything.
        setItem(kAcpItemSignal, 1, false);
        r->config.signalInput = 1;
        setItem(kAcpItemMode, mode, false);
        press(kAcpItemWrite);
        EXPECT_TRUE(messages().empty());
        EXPECT_EQ(r->config.adcMode, mode);
        EXPECT_EQ(adc(0x200), codes[mode] | 0x20);
        // The NSR word is (frequency - 70) / 2.5. The same rule makes 177.5 into 43 in the VDR
        // test.
        EXPECT_EQ(adc(0x422), mode == 1 ? 12 : 0); // (100 - 70) / 2.5
        EXPECT_EQ(adc(0x430), mode == 2 ? 3 : 0);  // VDR mode 2 is written as 3
        EXPECT_EQ(adc(0x434), mode == 2 ? 8 : 0);  // 250 / 31.25
        // Modes 3, 4 and 5 use one, two and four DDCs; the other modes use none.
        const int ddcs = mode == 3 ? 1 : mode == 4 ? 2 : mode == 5 ? 4 : 0;
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(k);
            const uint16_t o = static_cast<uint16_t>(0x20 * k);
            // For example, DDC 1 at 60 MHz is 491.52 words, which rounds to 492 = 0x1EC, so 0x314
            // gets 0xEC and 0x315 gets 0x01.
            const int word = static_cast<int>(std::lround((10 + 50 * k) * 4096.0 / 500.0));
            // Every DDC was given the same MIX, filter and Q input, so each active DDC's first two
            // registers hold the same bytes.
            EXPECT_EQ(adc(0x310 + o), k < ddcs ? 0x82 : 0);
            EXPECT_EQ(adc(0x311 + o), k < ddcs ? 0x04 : 0);
            EXPECT_EQ(adc(0x314 + o), k < ddcs ? (word & 0xFF) : 0);
            EXPECT_EQ(adc(0x315 + o), k < ddcs ? (word >> 8) : 0);
        }
    }
}

TEST_F(AdcPanel, AFailingModeWriteShowsOneMessageAndSendsNoBlock) {
    setItem(kAcpItemMode, 5, false);
    ASSERT_TRUE(bench::setFaults(
        {}, registerFault({kRegAdcAddress, false, true, static_cast<int32_t>(0xBFFA000A), 0, 1})));
    const std::vector<int> before = adcState();
    press(kAcpItemWrite);
    EXPECT_EQ(messages().size(), 1u);
    // After the mode write fails, no NSR, VDR or DDC register changes.
    EXPECT_EQ(adcState(), before);
    EXPECT_NE(r->lastStatus, 0);
}

TEST_F(AdcPanel, DdcReadBackWrittenAgainLeavesTheConverterAsItWas) {
    // Every whole MHz the driver takes, on each DDC in turn, with every other setting read back too.
    const double frequencies[] = {100.0, 249.0, -250.0, -100.0, 1.0, 0.0, 248.0, 125.0, -1.0};
    // Mode 5 is committed so that pressing Write later sends all four DDCs.
    setItem(kAcpItemMode, 5, true); // all four DDCs, so that the write button sends each of them
    int n = 0;
    for (double mhz : frequencies) {
        // k walks 0 to 3 while n counts up, so the nine frequencies land on DDC 0 three times and
        // on each other DDC twice.
        const int k = n++ % 4;
        SCOPED_TRACE(testing::Message() << mhz << " MHz on DDC" << k);
        // The settings are derived from n so that they vary across passes. For n = 1 (100 MHz on
        // DDC 0): mix 1, gain 0, complex, filter 1, input I 0, input Q 0.
        const Ddc d{n % 2, (n / 2) % 2, n % 3 == 0 ? 1 : 0, n % 4, (n / 3) % 2, n % 2 ? 0 : 1, mhz};
        setDdc(k, d);
        ASSERT_TRUE(messages().empty());
        const std::vector<int> written = adcState();
        // Read back onto controls that were changed meanwhile.
        const int p = AdcPanelOf(r).ddcPanels[k];
        // F and MIX are changed first, so a read that left the controls alone would fail the
        // checks below.
        SetCtrlVal(p, GetCtrlId(p, "F"), 7.0);
        SetCtrlVal(p, GetCtrlId(p, "MIX"), 1 - d.mix);
        press(kAcpItemRead);
        // This is exact equality: 100 MHz comes back as 99.9755859375 and must show as 100, and
        // the -250 and 249 ends must show unchanged.
        EXPECT_EQ(value<double>(p, "F"), mhz);
        EXPECT_EQ(value<int>(p, "MIX"), d.mix);
        EXPECT_EQ(value<int>(p, "GAIN"), d.gain);
        EXPECT_EQ(value<int>(p, "CTR"), d.toReal);
        EXPECT_EQ(visible(p, "CTRL_2"), d.toReal);
        EXPECT_EQ(visible(p, "CTRL"), 1 - d.toReal);
        EXPECT_EQ(index(p, d.toReal ? "CTRL_2" : "CTRL"), d.filter);
        EXPECT_EQ(index(p, "INI"), d.inputI);
        EXPECT_EQ(index(p, "INQ"), d.inputQ);
        // What was read back, written again: by the write button and by the frequency field itself.
        press(kAcpItemWrite);
        // Firing F on its own writes only this DDC's frequency. Both paths must give the same
        // registers as the first write.
        fire(p, GetCtrlId(p, "F"));
        EXPECT_TRUE(messages().empty());
        EXPECT_EQ(adcState(), written);
    }
}

TEST_F(AdcPanel, ComplexToRealSwapsTheFilterRingsAndKeepsTheChoice) {
    const int p = AdcPanelOf(r).ddcPanels[1];
    choose(p, "CTRL", 3);
    EXPECT_EQ(visible(p, "CTRL"), 1);
    EXPECT_EQ(visible(p, "CTRL_2"), 0);
    enter(p, "CTR", 1);
    EXPECT_EQ(visible(p, "CTRL"), 0);
    EXPECT_EQ(visible(p, "CTRL_2"), 1);
    EXPECT_EQ(index(p, "CTRL_2"), 3);
    // DDC 1's block is 0x20 above DDC 0's, so this is its filter register. The real choice adds
    // 0x08 to the kept filter index 3.
    EXPECT_EQ(adc(0x330), 0x08 | 3);
    choose(p, "CTRL_2", 1);
    enter(p, "CTR", 0);
    EXPECT_EQ(index(p, "CTRL"), 1);
    EXPECT_EQ(adc(0x330), 1);
}

TEST_F(AdcPanel, VdrModeSetsTheFrequencyRangeBeforeTheValueIsRead) {
    choose(wr, "MODE_VDR", 0);
    enter(wr, "FC_VDR", 125.0);
    // 125 / 31.25 = 4. The range for mode 0 is checked next, which is why the mode is chosen
    // before the value.
    EXPECT_EQ(adc(0x434), 4);
    double lo = 0, hi = 0;
    GetCtrlAttribute(wr, GetCtrlId(wr, "FC_VDR"), ATTR_MIN_VALUE, &lo);
    GetCtrlAttribute(wr, GetCtrlId(wr, "FC_VDR"), ATTR_MAX_VALUE, &hi);
    EXPECT_EQ(lo, 62.5);
    EXPECT_EQ(hi, 187.5);
    choose(wr, "MODE_VDR", 1);
    GetCtrlAttribute(wr, GetCtrlId(wr, "FC_VDR"), ATTR_MIN_VALUE, &lo);
    GetCtrlAttribute(wr, GetCtrlId(wr, "FC_VDR"), ATTR_MAX_VALUE, &hi);
    EXPECT_EQ(lo, 0.0);
    EXPECT_EQ(hi, 468.75);
    enter(wr, "FC_VDR", 312.5);
    // In mode 1, 312.5 / 31.25 = 10, and the VDR mode register holds 1. Mode 2 would be written as
    // 3.
    EXPECT_EQ(adc(0x430), 1);
    EXPECT_EQ(adc(0x434), 10);
    enter(wr, "FC_NSR", 177.5);
    EXPECT_EQ(adc(0x422), 43);
    EXPECT_TRUE(messages().empty());
}

TEST_F(AdcPanel, ChoicesOfTheToolBarGoToTheModuleAndTheConfiguration) {
    setItem(kAcpItemTest, 2, true);
    EXPECT_EQ(r->config.mode, 2);
    int16_t pattern = 0;
    ASSERT_EQ(nextarq_configMode_q(vi(), &pattern), 0);
    EXPECT_EQ(pattern, 2);
    setItem(kAcpItemMode, 4, true);
    setItem(kAcpItemSignal, 1, true);
    EXPECT_EQ(r->config.adcMode, 4);
    EXPECT_EQ(r->config.signalInput, 1);
    EXPECT_EQ(adc(0x200), 0x22);
    // Every choice lies within its tool bar, which spans the panel's width.
    int barWidth = 0;
    // The write item's panel is the tool bar itself, and its width is the bar's width.
    GetPanelAttribute(r->acpBase->toolBar.at(kAcpItemWrite).itemPanel, ATTR_WIDTH, &barWidth);
    EXPECT_GE(barWidth, 800);
    for (int item : {kAcpItemSignal, kAcpItemMode, kAcpItemTest}) {
        int left = 0, width = 0, shown = 0;
        const int p = r->acpBase->toolBar.at(item).itemPanel;
        GetPanelAttribute(p, ATTR_LEFT, &left);
        GetPanelAttribute(p, ATTR_WIDTH, &width);
        GetPanelAttribute(p, ATTR_VISIBLE, &shown);
        EXPECT_LE(left + width, barWidth) << item;
        EXPECT_EQ(shown, 1) << item;
    }
    // The frequency range choice is built inactive: not shown, and it does nothing.
    const ToolBarItem &band = r->acpBase->toolBar.at(kAcpItemBand);
    EXPECT_EQ(band.active, 0);
    const std::vector<int> before = adcState();
    // Committing the inactive band choice changes no register and raises no message.
    setItem(kAcpItemBand, 3, true);
    EXPECT_EQ(adcState(), before);
    EXPECT_TRUE(messages().empty());
}

TEST_F(AdcPanel, AutomaticSettingsAndResetAreReadBackAndTheModuleIsReprogrammedNext) {
    // A test pattern in the module and the panel, and the upper band's buffer (only a raw register write
    // sets it), which the panel takes as the upper band.
    r->config.mode = 3;
    r->config.spanCode = 2;
    ASSERT_EQ(ApplySettings(r), 0);
    ASSERT_EQ(nextarq_adcWrite(vi(), 0x18, 0x70), 0);
    // The configuration's band is changed after ApplySettings, so the 2 expected after Auto can
    // only come from reading it back.
    r->config.spanCode = 5;
    setItem(kAcpItemMode, 5, true);
    enter(wr, "FC_NSR", 150.0);
    setDdc(2, {1, 1, 1, 2, 1, 1, 50.0});
    // Cleared here so that the check after Auto proves Auto set it.
    r->reconfigure = 0;

    press(kAcpItemAuto);
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(value<std::string>(wr, "COMM"), "0");
    // The module's automatic settings: full band, NSR and VDR in the middle of their ranges, the lower
    // band's buffer; the test pattern is left alone.
    EXPECT_EQ(itemIndex(kAcpItemMode), 0);
    EXPECT_EQ(r->config.adcMode, 0);
    // The middle of the NSR range is 70 + 21 * 2.5 = 122.5, from word 21.
    EXPECT_EQ(value<double>(wr, "FC_NSR"), 70.0 + 21 * 2.5);
    EXPECT_EQ(index(wr, "MODE_VDR"), 1);
    EXPECT_EQ(value<double>(wr, "FC_VDR"), 125.0);
    // Auto leaves the DDC frequencies alone, so DDC 2 still shows 50 MHz.
    EXPECT_EQ(value<double>(AdcPanelOf(r).ddcPanels[2], "F"), 50.0);
    // The lower band's buffer again: the band the driver holds for it, shown by the band ring.
    EXPECT_EQ(r->config.spanCode, 2);
    EXPECT_EQ(index(r->mdPanel, "CDF"), 2);
    EXPECT_EQ(r->views[1].xResetRight, 250e6);
    EXPECT_EQ(r->config.mode, 3);
    EXPECT_EQ(itemIndex(kAcpItemTest), 3);
    EXPECT_EQ(r->reconfigure, 1);

    r->reconfigure = 0;
    press(kAcpItemReset);
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(r->config.mode, 0); // the converter's pattern is off after its reset
    EXPECT_EQ(itemIndex(kAcpItemTest), 0);
    EXPECT_EQ(value<double>(wr, "FC_NSR"), 70.0);
    EXPECT_EQ(index(wr, "MODE_VDR"), 0);
    EXPECT_EQ(value<double>(wr, "FC_VDR"), 0.0); // what the module holds, even outside mode 0's range
    for (int k = 0; k < 4; ++k) {
        const int p = AdcPanelOf(r).ddcPanels[k];
        EXPECT_EQ(value<double>(p, "F"), 0.0);
        EXPECT_EQ(value<int>(p, "MIX"), 0);
        EXPECT_EQ(value<int>(p, "CTR"), 0);
        EXPECT_EQ(visible(p, "CTRL"), 1);
    }
    EXPECT_EQ(r->reconfigure, 1);
    // The next pass sends the panel's settings again.
    ASSERT_EQ(ApplySettings(r), 0);
    int16_t pattern = -1;
    ASSERT_EQ(nextarq_configMode_q(vi(), &pattern), 0);
    EXPECT_EQ(pattern, 0);
}

TEST_F(AdcPanel, WithoutAModuleTheReadBackShowsTheConfigurationAndDefaults) {
    // With the driver closed and demo mode in use, Read takes the tool-bar choices from the
    // configuration and shows defaults for the converter's blocks, even though 150 MHz was entered
    // just before.
    CloseDriver(r);
    UseDemo(r);
    r->config.adcMode = 3;
    r->config.signalInput = 1;
    r->config.mode = 2;
    enter(wr, "FC_NSR", 150.0);
    setDdc(0, {1, 1, 1, 2, 1, 1, 50.0});
    press(kAcpItemRead);
    EXPECT_EQ(itemIndex(kAcpItemMode), 3);
    EXPECT_EQ(itemIndex(kAcpItemSignal), 1);
    EXPECT_EQ(itemIndex(kAcpItemTest), 2);
    EXPECT_EQ(value<double>(wr, "FC_NSR"), 70.0);
    EXPECT_EQ(value<double>(wr, "FC_VDR"), 70.0);
    EXPECT_EQ(index(wr, "MODE_VDR"), 0);
    EXPECT_EQ(value<double>(AdcPanelOf(r).ddcPanels[0], "F"), 0.0);
    EXPECT_EQ(value<int>(AdcPanelOf(r).ddcPanels[0], "MIX"), 0);
    // A register read shows 0 and leaves the command at 0; nothing is reported.
    SetCtrlVal(wr, GetCtrlId(wr, "ADDR"), "0x200");
    // Register reads also go through the field checks, even without a module.
    fire(wr, GetCtrlId(wr, "R"));
    EXPECT_EQ(value<std::string>(wr, "DATA"), "0x00");
    EXPECT_EQ(value<std::string>(wr, "COMM"), "0");
    EXPECT_TRUE(messages().empty());
}

TEST_F(AdcPanel, RawRegistersInHexAndDecimal) {
    const auto write = [&](const char *address, const char *data, const char *command) {
        SetCtrlVal(wr, GetCtrlId(wr, "ADDR"), address);
        SetCtrlVal(wr, GetCtrlId(wr, "DATA"), data);
        SetCtrlVal(wr, GetCtrlId(wr, "COMM"), command);
        fire(wr, GetCtrlId(wr, "W"));
    };
    const auto read = [&](const char *address) {
        SetCtrlVal(wr, GetCtrlId(wr, "ADDR"), address);
        SetCtrlVal(wr, GetCtrlId(wr, "DATA"), "0");
        fire(wr, GetCtrlId(wr, "R"));
        return value<std::string>(wr, "DATA");
    };
    write("0x200", "0x22", "0");
    EXPECT_EQ(adc(0x200), 0x22);
    EXPECT_EQ(value<std::string>(wr, "COMM"), "0");
    // 1058 is 0x422, so decimal and hexadecimal reach the same register.
    write("1058", "21", "0"); // 0x422 in decimal
    EXPECT_EQ(adc(0x422), 21);
    write(" 0xFFF ", "255", "0");
    EXPECT_EQ(adc(0xFFF), 255);
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(read("0x200"), "0x22");
    // The read shows 21 as "0x15" and rewrites the address field in hex with three digits.
    EXPECT_EQ(read("1058"), "0x15");
    EXPECT_EQ(value<std::string>(wr, "ADDR"), "0x422");
    // The user's command follows the write: 2 resets the converter.
    write("0x422", "0x30", "2");
    // Command 2 runs after the data write, so the register ends at 0, not 0x30.
    EXPECT_EQ(adc(0x422), 0);
    EXPECT_TRUE(messages().empty());

    // Bad fields: a message naming the field, and the port is not touched.
    struct Bad {
        // "-1" and "1.5" count as bad numbers rather than out of range, because no sign or
        // fraction is accepted. Each row breaks one field, and the fields before it are valid.
        const char *address, *data, *command, *message;
    } bad[] = {
        {"0x1000", "0", "0", "Адрес: вне диапазона от 0 до 0xFFF"},
        {"4096", "0", "0", "Адрес: вне диапазона от 0 до 0xFFF"},
        {"abc", "0", "0", "Адрес: не число (десятичное или шестнадцатеричное с 0x)"},
        {"-1", "0", "0", "Адрес: не число (десятичное или шестнадцатеричное с 0x)"},
        {"", "0", "0", "Адрес: введите число"},
        {"0x200", "0x100", "0", "Данные: вне диапазона от 0 до 0xFF"},
        {"0x200", "1.5", "0", "Данные: не число (десятичное или шестнадцатеричное с 0x)"},
        {"0x200", "1", "65536", "Команда: вне диапазона от 0 до 0xFFFF"},
    };
    // The log is switched on and drained so that the check after the loop sees only accesses made
    // by the bad entries.
    bench::setRegisterLog({}, true);
    bench::takeRegisterLog({});
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.message);
        write(b.address, b.data, b.command);
        EXPECT_EQ(messages(), std::vector<std::string>{b.message});
    }
    SetCtrlVal(wr, GetCtrlId(wr, "ADDR"), "0x1000");
    fire(wr, GetCtrlId(wr, "R"));
    EXPECT_EQ(messages(), std::vector<std::string>{"Адрес: вне диапазона от 0 до 0xFFF"});
    EXPECT_TRUE(bench::takeRegisterLog({}).empty());
    // 0x200 was cleared by the command 2 reset, and no bad entry wrote it.
    EXPECT_EQ(adc(0x200), 0);

    // An error of the port itself is shown with the driver's text.
    ASSERT_TRUE(bench::setFaults(
        {}, registerFault({kRegAdcAddress, false, true, static_cast<int32_t>(0xBFFA000A), 0, 1})));
    // With the port failing, the field values are valid and the driver's own error text is shown
    // instead of a field message.
    write("0x200", "0x01", "0");
    const std::vector<std::string> shown = messages();
    ASSERT_EQ(shown.size(), 1u);
    char text[NEXTARQ_TEXT_SIZE] = {};
    // Language 0 matches this fixture's Russian.
    nextarq_error_message_lang(static_cast<int32_t>(0xBFFA000A), 0, text);
    EXPECT_EQ(shown[0], text);
    EXPECT_EQ(adc(0x200), 0);
    EXPECT_EQ(value<std::string>(wr, "COMM"), "0");
}

TEST_F(AdcPanel, ScreenshotRussian) {
    press(kAcpItemAuto);
    setDdc(1, {1, 0, 1, 1, 0, 1, 100.0});
    ShowPanelBase(r->acpBase);
    SetPanelSize(r->acpBase->panel, 360, 880); // as built, whatever the offscreen screen's size
    settle();
    test::saveShot(r->acpBase->panel, "adc_panel_ru.png");
    EXPECT_TRUE(messages().empty());
}

TEST_F(AdcPanelEnglish, ScreenshotEnglishAndTexts) {
    press(kAcpItemAuto);
    setDdc(1, {1, 0, 1, 1, 0, 1, 100.0});
    ShowPanelBase(r->acpBase);
    SetPanelSize(r->acpBase->panel, 360, 880); // as built, whatever the offscreen screen's size
    settle();
    test::saveShot(r->acpBase->panel, "adc_panel_en.png");
    std::string item;
    GetLabelFromIndex(AdcPanelOf(r).ddcPanels[0], GetCtrlId(AdcPanelOf(r).ddcPanels[0], "CTRL_2"), 3, &item);
    // Checked after Auto has filled the panel, so these are the labels the screenshot shows.
    EXPECT_EQ(item, "Real 62.5 MHz");
    GetLabelFromIndex(wr, GetCtrlId(wr, "MODE_VDR"), 2, &item);
    EXPECT_EQ(item, "Quadrature, filter 43%");
    const ToolBarItem &mode = r->acpBase->toolBar.at(kAcpItemMode);
    GetLabelFromIndex(mode.itemPanel, mode.itemControl, 0, &item);
    EXPECT_EQ(item, "Full band");
    // A bad register field is reported in English.
    SetCtrlVal(wr, GetCtrlId(wr, "ADDR"), "0x1000");
    fire(wr, GetCtrlId(wr, "R"));
    EXPECT_EQ(messages(), std::vector<std::string>{"Address: out of range 0 to 0xFFF"});
}

// ---- menu commands ----

TEST_F(AdcPanel, AboutBoxShowsTheVersions) {
    menu("VRS");
    settle();
    const int about = r->aboutPanel;
    // The program version is the same in both languages.
    EXPECT_EQ(value<std::string>(about, "SOFT_VERSION"), "1.00");
    EXPECT_EQ(value<std::string>(about, "DRVR_VERSION"), NEXTARQ_DRIVER_REVISION);
    char driver[NEXTARQ_TEXT_SIZE] = {}, instrument[NEXTARQ_TEXT_SIZE] = {};
    ASSERT_EQ(nextarq_revision_query(vi(), driver, instrument), 0);
    EXPECT_EQ(value<std::string>(about, "HARD_VERSION"), instrument);
    std::string label;
    GetCtrlVal(about, GetCtrlId(about, "L1"), &label);
    EXPECT_EQ(label, "Версия  программы");
    GetPanelAttribute(about, ATTR_TITLE, &label);
    EXPECT_EQ(label, "О программе...");
    test::saveShot(about, "about_ru.png");
    // The About box is a popup, removed here so that TearDown does not find it still open.
    RemovePopup(0);
}

TEST_F(AdcPanelEnglish, AboutBoxShowsTheVersionsInEnglish) {
    menu("VRS");
    settle();
    const int about = r->aboutPanel;
    EXPECT_EQ(value<std::string>(about, "SOFT_VERSION"), "1.00");
    const char *labels[3][2] = {
        {"L1", "Program version"}, {"L2", "Driver version"}, {"L3", "Instrument version"}};
    for (const auto &l : labels) {
        std::string text;
        GetCtrlVal(about, GetCtrlId(about, l[0]), &text);
        EXPECT_EQ(text, l[1]);
    }
    std::string title;
    GetPanelAttribute(about, ATTR_TITLE, &title);
    EXPECT_EQ(title, "About...");
    test::saveShot(about, "about_en.png");
    RemovePopup(0);
}

TEST_F(AdcPanel, EachViewPrintsToAPdfFile) {
    for (const char *item : {"PRINT_OSC", "PRINT_FFT", "PRINT_MSR"}) {
        SCOPED_TRACE(item);
        // `dir` is the fixture's scratch directory, so each view writes its own PDF there.
        const std::string pdf = dir + "/" + item + ".pdf";
        ASSERT_EQ(SetPrintOutputFile(pdf.c_str()), 0);
        menu(item);
        settle();
        ASSERT_TRUE(std::filesystem::exists(pdf));
        EXPECT_GT(std::filesystem::file_size(pdf), 100u);
        EXPECT_EQ(test::readAll(pdf).substr(0, 5), "%PDF-");
    }
    EXPECT_TRUE(messages().empty());
    // A print that fails says so, once.
    for (const char *item : {"PRINT_OSC", "PRINT_FFT", "PRINT_MSR"}) {
        SCOPED_TRACE(item);
        // The folder does not exist, so each print fails and must raise exactly one message.
        ASSERT_EQ(SetPrintOutputFile((dir + "/no such folder/view.pdf").c_str()), 0);
        menu(item);
        EXPECT_EQ(messages(), std::vector<std::string>{"Ошибка печати панели"});
    }
    SetPrintOutputFile("");
}

TEST_F(AdcPanel, SavingOverAFileThatIsNoConfigurationIsRefused) {
    const std::string notes = dir + "/notes.txt";
    test::writeAll(notes, "lab notes, keep\n");
    // The scripted answer names an existing file that holds no configuration, so SAVE must refuse
    // to write over it.
    ScriptPopupAnswer(VAL_EXISTING_FILE_SELECTED, notes.c_str());
    menu("SAVE");
    EXPECT_EQ(messages(), std::vector<std::string>{"Ошибка сохранения конфигурации панели"});
    EXPECT_EQ(test::readAll(notes), "lab notes, keep\n");
    // Nor does an export write over it.
    for (const char *item : {"EXPORT_CODES", "EXPORT_CSV"}) {
        ScriptPopupAnswer(VAL_EXISTING_FILE_SELECTED, notes.c_str());
        menu(item);
        EXPECT_EQ(messages(), std::vector<std::string>{"Ошибка сохранения данных"});
        EXPECT_EQ(test::readAll(notes), "lab notes, keep\n");
    }
}

TEST_F(AdcPanel, AnEmptyConfigurationFileChangesNothing) {
    const std::string empty = dir + "/empty.cfg";
    test::writeAll(empty, "");
    // Values that applying a configuration would reset (gains to 0 dB, sent to the module; current
    // packet 1; the Blackman window), so that an empty file applied shows.
    r->config.packetCount = 3;
    r->config.currentPacket = 2;
    r->config.fftWindow = 1;
    r->config.channel[1].enabled = 1;
    const double gains[2] = {6.0, 12.5};
    for (int16_t k = 0; k < 2; ++k) {
        r->config.channel[k].gain = gains[k];
        // The gains are also sent to the module, so the check below can tell whether the module
        // was reset too.
        ASSERT_EQ(nextarq_configGain(r->driverSession, k, gains[k]), 0);
    }
    const PanelConfig before = r->config;
    const std::vector<int> adcBefore = adcState();
    ScriptPopupAnswer(VAL_EXISTING_FILE_SELECTED, empty.c_str());
    menu("OPEN");
    // The whole configuration is compared byte by byte, so a change to any field fails.
    EXPECT_EQ(std::memcmp(&before, &r->config, sizeof before), 0)
        << "gains " << r->config.channel[0].gain << " " << r->config.channel[1].gain << ", packet "
        << r->config.currentPacket << ", window " << r->config.fftWindow;
    for (int16_t k = 0; k < 2; ++k) {
        double gain = -1.0;
        EXPECT_EQ(nextarq_configGain_q(r->driverSession, k, &gain), 0);
        EXPECT_EQ(gain, gains[k]) << "the module's gain of channel " << k + 1;
    }
    EXPECT_EQ(adcState(), adcBefore);
    EXPECT_TRUE(messages().empty());
}

TEST_F(AdcPanel, ExportWithNoChannelIsRefusedAndLeavesTheOldFile) {
    r->config.channel[0].enabled = 0;
    r->config.channel[1].enabled = 0;
    const std::string old = dir + "/old.wfm", none = dir + "/none.wfm", csv = dir + "/none.csv";
    test::writeAll(old, "previous export");
    const struct {
        const char *item;
        std::string path;
    } cases[] = {{"EXPORT_CODES", old}, {"EXPORT_VOLTS", none}, {"EXPORT_CSV", csv}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.item);
        ScriptPopupAnswer(VAL_NEW_FILE_SELECTED, c.path.c_str());
        menu(c.item);
        EXPECT_EQ(messages(), std::vector<std::string>{"Ошибка сохранения данных"});
    }
    EXPECT_EQ(test::readAll(old), "previous export");
    EXPECT_FALSE(std::filesystem::exists(none));
    EXPECT_FALSE(std::filesystem::exists(csv));
}

// A record acquired with a hardware trigger (a ring turned into time order when it is read), exported
// through the menu, the module memory overwritten, then imported: the panel shows the exported record
// exactly, and exporting again gives the same bytes.
TEST_F(AdcPanel, MenuExportImportRoundTripInBothUnits) {
    PanelConfig &c = r->config;
    c.channel[0].enabled = 1;
    c.channel[1].enabled = 1;
    c.packetCount = 2;
    c.packetSamples = 2048;
    // With a hardware trigger and 600 samples before it, the record is stored as a ring that must
    // be put into time order when read.
    c.preTrigger = 600;
    c.triggerSource = 1;
    c.triggerLevel = -20.0;
    c.cycleMode = 0;
    ApplyTimeBase(r);
    const ToolBarItem &start = r->mainToolBar[kItemStart];
    start.callback(start.itemPanel, start.itemControl, EVENT_COMMIT, r, 0, 0);
    ASSERT_TRUE(waitIdle());
    ASSERT_TRUE(messages().empty());
    // Copies of the shown samples taken before any export, used to check the import.
    const std::vector<double> shown[2] = {r->channelData[0].samples, r->channelData[1].samples};
    ASSERT_EQ(shown[0].size(), 2048u);

    for (const char *unit : {"CODES", "VOLTS"}) {
        SCOPED_TRACE(unit);
        const std::string file = dir + "/record_" + unit + ".wfm", again = dir + "/again_" + unit + ".wfm";
        ScriptPopupAnswer(VAL_NEW_FILE_SELECTED, file.c_str());
        menu((std::string("EXPORT_") + unit).c_str());
        ASSERT_TRUE(messages().empty());
        ASSERT_TRUE(std::filesystem::exists(file));
        // Another memory content and another configuration before the import.
        std::vector<uint32_t> zeros(2 * 2048, 0x00010001u);
        ASSERT_EQ(nextarq_writeData(vi(), 1, 2, zeros.data(), nullptr, NEXTARQ_FORMAT_WORDS), 0);
        c.channel[1].enabled = 0;
        c.packetCount = 1;
        c.packetSamples = 1024;
        c.fileTag = 0;
        ScriptPopupAnswer(VAL_EXISTING_FILE_SELECTED, file.c_str());
        // The opposite import item is chosen on purpose. It must still restore the record, because
        // the file's unit decides.
        menu(std::string(unit) == "CODES" ? "IMPORT_VOLTS" : "IMPORT_CODES"); // the file's unit decides
        EXPECT_TRUE(messages().empty());
        EXPECT_EQ(c.packetCount, 2);
        EXPECT_EQ(c.packetSamples, 2048u);
        EXPECT_EQ(c.channel[1].enabled, 1);
        EXPECT_EQ(c.triggerSource, 1); // the configuration keeps its trigger for the next pass
        EXPECT_EQ(r->reconfigure, 1);
        for (int k = 0; k < 2; ++k)
            EXPECT_EQ(r->channelData[k].samples, shown[k]) << "channel " << k + 1;
        ScriptPopupAnswer(VAL_NEW_FILE_SELECTED, again.c_str());
        menu((std::string("EXPORT_") + unit).c_str());
        EXPECT_TRUE(messages().empty());
        EXPECT_EQ(test::readAll(again), test::readAll(file));
    }
    // And the CSV of the same record.
    const std::string csv = dir + "/record.csv";
    ScriptPopupAnswer(VAL_NEW_FILE_SELECTED, csv.c_str());
    menu("EXPORT_CSV");
    EXPECT_TRUE(messages().empty());
    const std::string text = test::readAll(csv);
    EXPECT_NE(text.find("\ntime_s,ch1_V,ch2_V\n"), std::string::npos);
    // A newline after each of two header lines and after each of 2 * 2048 rows.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 + 2 * 2048);
}

TEST_F(AdcPanel, MalformedFilesAreRefusedByTheMenuWithNothingChanged) {
    r->config.channel[0].enabled = 1;
    ApplySettings(r);
    const std::string good = dir + "/good.wfm";
    ScriptPopupAnswer(VAL_NEW_FILE_SELECTED, good.c_str());
    menu("EXPORT_CODES");
    ASSERT_TRUE(messages().empty());
    const std::string valid = test::readAll(good);
    // A 16-byte header followed by 1024 four-byte words for the single enabled channel.
    ASSERT_EQ(valid.size(), 16u + 4 * 1024);
    const auto withByte = [&](size_t at, char v) {
        std::string s = valid;
        s[at] = v;
        return s;
    };
    const struct {
        const char *name;
        std::string bytes;
    } files[] = {
        {"magic", withByte(0, 0x0F)},
        {"channel set 3", withByte(4, 3)},
        {"one byte short", valid.substr(0, valid.size() - 1)},
        {"S not a multiple of 8", withByte(12, 0x04)},
        {"S below 1024", withByte(13, 0x00)},
        {"P x S over 2^31 - 1", withByte(10, 0x10).substr(0, 15) + '\x10' + valid.substr(16)},
        {"empty", ""},
    };
    // The first 1024 words of module memory are copied so that each refused import can be shown to
    // have left them alone.
    std::vector<uint32_t> memory(1024), after(1024);
    ASSERT_TRUE(bench::readMemory({}, 0, 1024, memory.data()));
    const PanelConfig before = r->config;
    for (const auto &f : files) {
        SCOPED_TRACE(f.name);
        const std::string path = dir + "/bad.wfm";
        test::writeAll(path, f.bytes);
        ScriptPopupAnswer(VAL_EXISTING_FILE_SELECTED, path.c_str());
        menu("IMPORT_CODES");
        const std::vector<std::string> shown = messages();
        ASSERT_EQ(shown.size(), 1u);
        // rfind at position 0 checks only that the message starts with this text.
        EXPECT_EQ(shown[0].rfind("Ошибка загрузки данных из файла", 0), 0u);
        EXPECT_EQ(std::memcmp(&before, &r->config, sizeof before), 0);
        ASSERT_TRUE(bench::readMemory({}, 0, 1024, after.data()));
        EXPECT_EQ(after, memory);
    }
    // A name that is not *.wfm is not opened at all.
    const std::string notes = dir + "/notes.txt";
    test::writeAll(notes, valid);
    ScriptPopupAnswer(VAL_EXISTING_FILE_SELECTED, notes.c_str());
    menu("IMPORT_CODES");
    EXPECT_EQ(messages().size(), 1u);
    EXPECT_EQ(std::memcmp(&before, &r->config, sizeof before), 0);
}

TEST_F(AdcPanel, AFailedModuleWriteDuringAnImportIsReported) {
    r->config.channel[0].enabled = 1;
    ApplySettings(r);
    const std::string file = dir + "/record.wfm";
    ScriptPopupAnswer(VAL_NEW_FILE_SELECTED, file.c_str());
    menu("EXPORT_CODES");
    ASSERT_TRUE(messages().empty());
    // The memory address register refuses its writes: the load fails at its first packet.
    constexpr int32_t kFailure = static_cast<int32_t>(0xBFFA000A);
    // Here the fault is on the memory address register and not the port's, and the last field
    // differs from the one given to the mode-write fault.
    ASSERT_TRUE(bench::setFaults({}, registerFault({0x1C, false, true, kFailure, 0, -1})));
    ScriptPopupAnswer(VAL_EXISTING_FILE_SELECTED, file.c_str());
    menu("IMPORT_CODES");
    char text[NEXTARQ_TEXT_SIZE] = {};
    nextarq_error_message_lang(kFailure, 0, text);
    // One message, the failure with the driver's reason; no later read hides it.
    EXPECT_EQ(messages(), std::vector<std::string>{std::string("Ошибка загрузки данных из файла\n") + text});
}

} // namespace
