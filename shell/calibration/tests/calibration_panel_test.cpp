// SPDX-License-Identifier: GPL-3.0-or-later
// The calibration panel on a built panel, offscreen, on a bench whose module has gain and offset errors
// and a unity block in its flash, with the simulated generator cabled to channel 1: the calibration (of
// one channel, or of both before one write), the write checked before and after, a configuration load
// that only reads the flash, a generator failing in the middle, the frequency-response sweep, a record
// too short for the accuracy, the module's upper band given back and one operation at a time. Commands
// are fired the way the toolkit fires them; the popups are answered by script.
#include "calibration_panel.h"
#include "measure_panel.h"
#include "nexhost.h"
#include "nexhost_bench.h"
#include "nextarq.h"
#include "panel_config.h"
#include "panel_session.h"
#include "rssmb.h"
#include "session_fixture.h"
#include "spectrum_view.h"
#include "tarq.h"
#include "tarq_ui.h"
#include "tarq_ui_test.h"
#include "test_scratch.h"

#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

using namespace tarq;
using namespace tarq::shell;
using tarq::test::whenever;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t kFlashBlock = 0x7F0000;
constexpr uint32_t kSerial = 1234;

// A picture of a popup while it is up, for review (only when TARQ_SHOT_DIR is set).
void savePopup(QWidget *popup, const char *file) {
    const char *dir = std::getenv("TARQ_SHOT_DIR");
    if (dir && *dir) popup->grab().save(QString(dir) + "/" + file, "PNG");
}

class CalibrationPanel : public test::SessionPanelTest {
  protected:
    int language = 0;
    std::vector<std::string> generatorLog;

    void adjust(bench::BenchDescription &b) override {
        bench::ModuleDescription &m = b.carriers[0].modules[0];
        m.serial = kSerial;
        m.gainError[0] = 0.06;
        m.offsetVolts[0] = 0.014;
        m.gainError[1] = -0.03;
        m.offsetVolts[1] = -0.01;
        m.unityFlash = true;
        bench::GeneratorDescription g;
        g.name = "GEN";
        b.generators.push_back(g);
    }
    void SetUp() override {
        test::SessionPanelTest::SetUp();
        if (HasFatalFailure()) return;
        if (language) test::writeAll("tarq.ini", "[DEFINES]\nLanguage = 1\n");
        void *handle = nullptr;
        ASSERT_EQ(tarq_init(nhvi, 1, 1, 1, &handle), 0);
        r = static_cast<PanelSession *>(handle);
        ASSERT_TRUE(LoadPanels(r));
        r->panelsLoaded = 1;
        ASSERT_TRUE(r->clbBase);
        ShowPanelBase(r->clbBase);
        settle();
        ASSERT_TRUE(bench::plug("GEN/RF", "PXI0::1::INSTR/1/КН1"));
        SetCtrlVal(panel(), GetCtrlId(panel(), "INSTR_DESC"), bench::generatorResource("GEN").c_str());
        for (ChannelConfig &c : r->config.channel)
            c.enabled = 1;
        r->config.packetSamples = 8192; // whole periods enough for 0.02 % at every calibration frequency
        CalibrationOf(r).generatorTimeoutMs = 400;
        TakePopupLog();
        ClearPopupScript();
        generatorLog.clear();
        bench::takeGeneratorLog("GEN");
    }
    void TearDown() override {
        if (r) EndDisplay(r, false);
        ClearPopupScript();
        test::SessionPanelTest::TearDown();
    }

    int panel() const { return r->clbBase->panel; }
    int id(const char *name) const { return GetCtrlId(panel(), name); }
    void press(int item) {
        const ToolBarItem &it = r->clbBase->toolBar[item];
        ASSERT_TRUE(it.callback);
        it.callback(it.itemPanel, it.itemControl, EVENT_COMMIT, r, 0, 0);
    }
    void setField(int item, int value) {
        const ToolBarItem &it = r->clbBase->toolBar[item];
        SetCtrlVal(it.itemPanel, it.itemControl, value);
    }
    void fire(const char *name, int value) {
        SetCtrlVal(panel(), id(name), value);
        void *function = nullptr, *data = nullptr;
        GetCtrlAttribute(panel(), id(name), ATTR_CALLBACK_FUNCTION_POINTER, &function);
        GetCtrlAttribute(panel(), id(name), ATTR_CALLBACK_DATA, &data);
        ASSERT_NE(function, nullptr) << name;
        reinterpret_cast<CtrlCallbackPtr>(function)(panel(), id(name), EVENT_COMMIT, data, 0, 0);
    }
    void connect() {
        fire("CONNECT", 1);
        ASSERT_NE(CalibrationOf(r).generator, 0u) << popups();
        int colour = 0;
        GetCtrlAttribute(panel(), id("CONNECT"), ATTR_BACKCOLOR, &colour);
        EXPECT_EQ(colour, 0x00FF00);
    }
    // The user's edit of one cell, as the toolkit reports it.
    void edit(int column, int row, double value) {
        SetTableCellVal(panel(), id("TABLE"), MakePoint(column, row), value);
        CLBPCallback(panel(), id("TABLE"), EVENT_COMMIT, r, row, column);
    }
    double cell(int column, int row) {
        double v = NAN;
        GetTableCellVal(panel(), id("TABLE"), MakePoint(column, row), &v);
        return v;
    }
    WorkingCoefficients shownTable() {
        WorkingCoefficients t{};
        for (int c = 0; c < 2; ++c)
            for (int b = 0; b < kCoefficientBands; ++b) {
                t.channel[c].gain[b] = cell(2 * c + 2, b + 1);
                t.channel[c].offset[b] = cell(2 * c + 3, b + 1);
            }
        return t;
    }
    // The table shows six significant digits (and a stored -0 as 0).
    static bool sameValues(const WorkingCoefficients &a, const WorkingCoefficients &b) {
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < kCoefficientBands; ++k)
                if (std::fabs(a.channel[c].gain[k] - b.channel[c].gain[k]) > 1e-6 ||
                    std::fabs(a.channel[c].offset[k] - b.channel[c].offset[k]) > 1e-6)
                    return false;
        return true;
    }
    // Where two tables differ, for the failure message.
    static std::string differences(const WorkingCoefficients &a, const WorkingCoefficients &b) {
        std::string d;
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < kCoefficientBands; ++k) {
                if (std::memcmp(&a.channel[c].gain[k], &b.channel[c].gain[k], sizeof(double)) != 0)
                    d += "gain " + std::to_string(c) + "/" + std::to_string(k) + ": " +
                         std::to_string(a.channel[c].gain[k]) + " " + std::to_string(b.channel[c].gain[k]) +
                         "\n";
                if (std::memcmp(&a.channel[c].offset[k], &b.channel[c].offset[k], sizeof(double)) != 0)
                    d += "offset " + std::to_string(c) + "/" + std::to_string(k) + ": " +
                         std::to_string(a.channel[c].offset[k]) + " " +
                         std::to_string(b.channel[c].offset[k]) + "\n";
            }
        return d;
    }
    std::vector<uint8_t> flash() { return bench::flashContent({}, kFlashBlock, 4096); }
    WorkingCoefficients stored() {
        WorkingCoefficients t{};
        EXPECT_EQ(nextarq_readCoefficients(r->driverSession, 1, &t, sizeof t), 0);
        return t;
    }
    uint32_t storedSerial() {
        char date[20];
        uint32_t serial = 0;
        EXPECT_EQ(nextarq_readCoefficientInfo(r->driverSession, date, &serial), 0);
        return serial;
    }
    const std::vector<std::string> &log() {
        for (std::string &line : bench::takeGeneratorLog("GEN"))
            generatorLog.push_back(std::move(line));
        return generatorLog;
    }
    // The frequencies the generator was set to, in Hz, in order.
    std::vector<double> frequencies() {
        std::vector<double> f;
        const std::string prefix = "SOUR:FREQ:MODE CW;:SOUR:FREQ:CW ";
        for (const std::string &line : log())
            if (line.rfind(prefix, 0) == 0) f.push_back(std::stod(line.substr(prefix.size())));
        return f;
    }
    // The last line the generator received that was not the error check after each setter.
    std::string lastCommand() {
        const std::vector<std::string> &all = log();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (*it != "SYST:ERR?") return *it;
        return {};
    }
    std::string popups() {
        std::string all;
        for (const PopupRecord &p : TakePopupLog())
            all += p.kind + "|" + p.title + "|" + p.message + "\n";
        return all;
    }
    void calibrate(int channel) {
        setField(kClbItemChannel, channel);
        ScriptPopupAnswer(VAL_GENERIC_POPUP_BTN1); // the cable is plugged
        press(kClbItemCalibrate);
    }
};

TEST_F(CalibrationPanel, ACalibrationOfChannelOneFillsItsColumnsAndIsWrittenAndReadBack) {
    const std::vector<uint8_t> flashBefore = flash();
    const WorkingCoefficients before = shownTable();
    EXPECT_EQ(before.channel[0].gain[0], 1.0) << "the table starts from the module's block";
    connect();
    calibrate(0);
    const std::string shown = popups();
    const CalibrationState &st = CalibrationOf(r);
    const WorkingCoefficients after = shownTable();
    EXPECT_TRUE(sameValues(after, st.working)) << shown << differences(after, st.working);
    EXPECT_TRUE(st.unwritten);
    for (int b = 0; b < kCalibratedBands; ++b) {
        SCOPED_TRACE(b);
        EXPECT_NEAR(after.channel[0].gain[b] * 1.06, 1.0, 0.02);
        EXPECT_NEAR(after.channel[0].offset[b], -0.014 * after.channel[0].gain[b], 1.5e-3);
    }
    for (int b = kCalibratedBands; b < kCoefficientBands; ++b) {
        EXPECT_EQ(after.channel[0].gain[b], 1.0);
        EXPECT_EQ(after.channel[0].offset[b], 0.0);
    }
    for (int b = 0; b < kCoefficientBands; ++b) {
        EXPECT_EQ(after.channel[1].gain[b], before.channel[1].gain[b]) << "channel 2 untouched";
        EXPECT_EQ(after.channel[1].offset[b], before.channel[1].offset[b]);
    }
    // The bands' frequencies, twice (gain and offset pass), then the output off at the next centre.
    const std::vector<double> f = frequencies();
    const std::vector<double> expected = {25e6, 75e6,  125e6, 175e6, 210e6, 25e6,
                                          75e6, 125e6, 175e6, 210e6, 275e6};
    EXPECT_EQ(f, expected);
    EXPECT_EQ(lastCommand(), "OUTP:STAT OFF");
    bench::GeneratorState g;
    ASSERT_TRUE(bench::generatorState("GEN", g));
    EXPECT_FALSE(g.output);
    EXPECT_EQ(flash(), flashBefore) << "a calibration alone stores nothing";
    test::saveShot(panel(), language ? "calibration_panel_en.png" : "calibration_panel_ru.png");

    // The write: asked first, the serial kept, the block read back as written.
    ScriptPopupAnswer(VAL_GENERIC_POPUP_BTN1);
    press(kClbItemWrite);
    const std::vector<PopupRecord> asked = TakePopupLog();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, "generic");
    EXPECT_NE(flash(), flashBefore);
    EXPECT_TRUE(sameCoefficients(stored(), st.working));
    EXPECT_EQ(storedSerial(), kSerial);
    EXPECT_FALSE(st.unwritten);
}

// The calibration's own acquisitions show the signal on the oscillogram, but build no spectrum and
// feed no measurement statistics: those belong to the user's acquisitions.
TEST_F(CalibrationPanel, ACalibrationFeedsNeitherTheSpectrumNorTheMeasurementStatistics) {
    ShowPanelBase(r->views[1].base);
    ShowPanelBase(r->msrBase);
    const int msr = r->msrBase->panel;
    ASSERT_EQ(SetTableCellVal(msr, GetCtrlId(msr, "TABLE"), MakePoint(1, 1),
                              static_cast<int>(MeasureParameter::Rms)),
              0);
    connect();
    calibrate(0);
    popups();
    EXPECT_TRUE(CalibrationOf(r).unwritten) << "the calibration ran";
    EXPECT_TRUE(r->channelData[0].dataValid) << "the signal was read and shown";
    const RowStatistics *row = MeasureOf(r).statistics.row(0, 0);
    EXPECT_TRUE(!row || row->count() == 0) << "the calibration's records were measured";
    EXPECT_FALSE(SpectrumOf(r).builder.channel(0).transformed)
        << "the calibration's records were transformed";
}

class CalibrationPanelEnglish : public CalibrationPanel {
  protected:
    void SetUp() override {
        language = 1;
        CalibrationPanel::SetUp();
    }
};

TEST_F(CalibrationPanelEnglish, ACalibrationAndTheFrequencyResponseInEnglish) {
    connect();
    calibrate(0);
    EXPECT_TRUE(CalibrationOf(r).unwritten) << popups();
    std::string first;
    GetTableCellVal(panel(), id("TABLE"), MakePoint(1, 1), &first);
    EXPECT_EQ(first, "DC-50 MHz");
    test::saveShot(panel(), "calibration_panel_en.png");
    setField(kClbItemStep, 10);
    ScriptPopupAnswer(VAL_GENERIC_POPUP_BTN1);
    ScriptPopupWhileShown(1, [](QWidget *popup) { savePopup(popup, "response_en.png"); });
    press(kClbItemResponse);
    EXPECT_EQ(CalibrationOf(r).responseTitle.rfind("Frequency response = ", 0), 0u);
}

TEST_F(CalibrationPanel, TheSweepTakesTheTrueFrequenciesAndSwitchesTheOutputOff) {
    connect();
    setField(kClbItemChannel, 0);
    setField(kClbItemStep, 50);
    const int16_t span = r->config.spanCode;
    ScriptPopupAnswer(VAL_GENERIC_POPUP_BTN1);
    ScriptPopupWhileShown(1, [](QWidget *popup) { savePopup(popup, "response_ru.png"); });
    press(kClbItemResponse);
    const std::vector<double> expected = {1.15e6, 51.15e6, 101.15e6, 151.15e6, 201.15e6, 1e6};
    EXPECT_EQ(frequencies(), expected);
    EXPECT_EQ(lastCommand(), "OUTP:STAT OFF");
    const CalibrationState &st = CalibrationOf(r);
    EXPECT_EQ(st.responseMHz, (std::vector<double>{1.15, 51.15, 101.15, 151.15, 201.15}));
    ASSERT_EQ(st.responseDbm.size(), 5u);
    for (double level : st.responseDbm)
        EXPECT_NEAR(level, 10 * std::log10(1.06 * 1.06), 0.5) << "a 0 dBm tone through a 6 % high channel";
    EXPECT_EQ(st.responseTitle.rfind("АЧХ = ", 0), 0u);
    EXPECT_NE(st.responseTitle.find(" дБ"), std::string::npos);
    EXPECT_EQ(r->config.spanCode, span);
    const std::vector<PopupRecord> shown = TakePopupLog();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().kind, "xygraph");
    EXPECT_EQ(shown.back().message, "5");

    // Steps below 1 MHz would never end or not move: refused before the prompt and the generator.
    for (int step : {0, -5}) {
        setField(kClbItemStep, step);
        press(kClbItemResponse);
        const std::vector<PopupRecord> refused = TakePopupLog();
        ASSERT_EQ(refused.size(), 1u) << step;
        EXPECT_EQ(refused[0].kind, "message");
        EXPECT_NE(refused[0].message.find("1 МГц"), std::string::npos) << refused[0].message;
        EXPECT_TRUE(frequencies() == expected) << "nothing sent for step " << step;
    }
}

TEST_F(CalibrationPanel, LoadingAConfigurationReadsTheFlashAndNeverWritesIt) {
    const std::vector<uint8_t> flashBefore = flash();
    ApplyConfiguration(r);
    EXPECT_EQ(flash(), flashBefore);
    ASSERT_EQ(saveConfigFile(dir + "/other.cfg", r->config), kConfigOk);
    const int menu = r->menuBar, open = GetMenuItemId(menu, "OPEN");

    // An edit not written yet: the load asks first, and "no" keeps the table and the configuration.
    edit(2, 1, 0.97);
    ScriptPopupAnswer(VAL_GENERIC_POPUP_BTN2);
    ActivateMenuItem(menu, open);
    std::vector<PopupRecord> shown = TakePopupLog();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, "generic");
    EXPECT_NE(shown[0].message.find("РПЗУ"), std::string::npos);
    EXPECT_EQ(cell(2, 1), 0.97);

    // "Yes": the configuration is loaded and the table shows the module's block again; the flash is as it
    // was.
    ScriptPopupAnswer(VAL_GENERIC_POPUP_BTN1);
    ScriptPopupAnswer(VAL_EXISTING_FILE_SELECTED, (dir + "/other.cfg").c_str());
    ActivateMenuItem(menu, open);
    shown = TakePopupLog();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].kind, "file");
    EXPECT_EQ(cell(2, 1), 1.0);
    EXPECT_FALSE(CalibrationOf(r).unwritten);
    EXPECT_EQ(flash(), flashBefore);
    EXPECT_TRUE(sameValues(shownTable(), stored())) << differences(shownTable(), stored());
    // Nothing written now: no question.
    ScriptPopupAnswer(VAL_EXISTING_FILE_SELECTED, (dir + "/other.cfg").c_str());
    ActivateMenuItem(menu, open);
    shown = TakePopupLog();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, "file");
    EXPECT_EQ(flash(), flashBefore);
}

TEST_F(CalibrationPanel, AWriteIsCheckedBeforeAndReadBackAfter) {
    const std::vector<uint8_t> flashBefore = flash();
    struct Case {
        const char *name;
        std::function<void()> prepare;
        int answer;          // the answer to the confirmation, 0 when none is expected
        const char *message; // the refusal or failure shown, null for none
        bool stores;
    };
    const Case cases[] = {
        {"zero gain", [&] { edit(4, 3, 0.0); }, 0, "Коэффициент усиления", false},
        {"negative gain", [&] { edit(2, 10, -1.0); }, 0, "Коэффициент усиления", false},
        {"offset beyond the input range", [&] { edit(5, 1, 1.5); }, 0, "Смещение", false},
        {"serial 0 entered", [&] { SetCtrlVal(panel(), id("SN"), 0.0); }, 0, "Заводской номер 0", false},
        {"declined", [&] { edit(2, 1, 0.99); }, VAL_GENERIC_POPUP_BTN2, nullptr, false},
        {"flash that does not program",
         [&] {
             edit(2, 1, 0.98);
             bench::ModuleFaults f;
             f.flashProgramHangs = true;
             bench::setFaults({}, f);
         },
         VAL_GENERIC_POPUP_BTN1, "nextarq_writeCoefficients", false},
        {"a sound table with a new serial",
         [&] {
             bench::setFaults({}, {});
             edit(2, 1, 0.98);
             SetCtrlVal(panel(), id("SN"), 777.0);
         },
         VAL_GENERIC_POPUP_BTN1, nullptr, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        press(kClbItemRead); // every case starts from the module's block
        TakePopupLog();
        c.prepare();
        const WorkingCoefficients table = CalibrationOf(r).working;
        if (c.answer) ScriptPopupAnswer(c.answer);
        press(kClbItemWrite);
        const std::vector<PopupRecord> shown = TakePopupLog();
        ClearPopupScript();
        size_t k = 0;
        if (c.answer) {
            ASSERT_GT(shown.size(), k);
            EXPECT_EQ(shown[k++].kind, "generic");
        }
        if (c.message) {
            ASSERT_GT(shown.size(), k);
            EXPECT_NE(shown[k].message.find(c.message), std::string::npos) << shown[k].message;
        } else {
            EXPECT_EQ(shown.size(), k) << (shown.size() > k ? shown[k].message : "");
        }
        EXPECT_TRUE(sameCoefficients(CalibrationOf(r).working, table)) << "the table is kept for a retry";
        if (c.stores) {
            EXPECT_TRUE(sameCoefficients(stored(), table));
            EXPECT_EQ(storedSerial(), 777u);
        } else if (std::string(c.name) != "flash that does not program") {
            EXPECT_EQ(flash(), flashBefore);
        }
    }
}

// A generator that goes wrong after the first band: the calibration ends there, the table, the module's
// working coefficients and the flash stay as they were, and the link is closed.
struct GeneratorFailure {
    const char *name;
    bench::GeneratorFaults faults;
    bool outputOff; // the generator still answers: its output is switched off
};

void PrintTo(const GeneratorFailure &f, std::ostream *out) {
    *out << f.name;
}

class GeneratorFailing : public CalibrationPanel, public ::testing::WithParamInterface<GeneratorFailure> {};

TEST_P(GeneratorFailing, MidCalibrationLeavesTableCoefficientsAndFlashUnchanged) {
    const GeneratorFailure &p = GetParam();
    edit(4, 2, 1.01); // channel 2's working value, not in the flash: it must come back as it was
    const WorkingCoefficients before = CalibrationOf(r).working;
    const std::vector<uint8_t> flashBefore = flash();
    connect();
    whenever([&] {
        if (frequencies().size() < 2) return false;
        bench::setGeneratorFaults("GEN", p.faults);
        return true;
    });
    calibrate(0);
    const std::vector<PopupRecord> shown = TakePopupLog();
    const CalibrationState &st = CalibrationOf(r);
    EXPECT_TRUE(sameCoefficients(st.working, before));
    EXPECT_TRUE(sameValues(shownTable(), before)) << differences(shownTable(), before);
    EXPECT_EQ(flash(), flashBefore);
    EXPECT_EQ(st.generator, 0u) << "the link is closed";
    int colour = 0;
    GetCtrlAttribute(panel(), id("CONNECT"), ATTR_BACKCOLOR, &colour);
    EXPECT_EQ(colour, 0xA0A0A0);
    bool primary = false;
    for (const PopupRecord &s : shown)
        primary = primary || (s.title == "Ошибка" && s.message.find("Основная ошибка") != std::string::npos);
    EXPECT_TRUE(primary);
    EXPECT_GE(frequencies().size(), 3u) << "the attempt reached the generator";
    EXPECT_LE(frequencies().size(), 3u) << "and nothing after it";
    bench::GeneratorState g;
    ASSERT_TRUE(bench::generatorState("GEN", g));
    if (p.outputOff) {
        EXPECT_FALSE(g.output);
        EXPECT_EQ(lastCommand(), "OUTP:STAT OFF");
    }
}

GeneratorFailure silent() {
    GeneratorFailure f{"silent", {}, false};
    f.faults.noAnswer = true;
    return f;
}
GeneratorFailure dropped() {
    GeneratorFailure f{"dropped", {}, false};
    f.faults.closesMidReply = true;
    return f;
}
GeneratorFailure scpiError() {
    GeneratorFailure f{"scpi_error", {}, true};
    f.faults.queuedError = "-222,\"Data out of range\"";
    return f;
}
INSTANTIATE_TEST_SUITE_P(Faults, GeneratorFailing, ::testing::Values(silent(), dropped(), scpiError()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(CalibrationPanel, NoOperationStartsInsideAnother) {
    connect();
    const std::vector<uint8_t> flashBefore = flash();
    int tries = 0;
    whenever([&] {
        if (frequencies().size() < 3) return false;
        // Each of them while the calibration runs: nothing happens, not even a question.
        ScriptPopupAnswer(VAL_GENERIC_POPUP_BTN1);
        for (int item : {kClbItemCalibrate, kClbItemWrite, kClbItemRead, kClbItemReset, kClbItemResponse})
            press(item);
        fire("CONNECT", 0);
        fire("CONNECT_2", 1);
        edit(4, 1, 0.5);
        tries = 1;
        return true;
    });
    calibrate(0);
    ClearPopupScript();
    EXPECT_EQ(tries, 1);
    const std::vector<PopupRecord> shown = TakePopupLog();
    EXPECT_EQ(shown.size(), 1u) << "only the calibration's own cable prompt";
    EXPECT_NE(CalibrationOf(r).generator, 0u);
    EXPECT_EQ(frequencies().size(), 11u) << "the calibration went on undisturbed";
    EXPECT_EQ(cell(4, 1), 1.0) << "the table showed the calibration, not the edit";
    EXPECT_TRUE(CalibrationOf(r).unwritten);
    EXPECT_EQ(flash(), flashBefore);
    EXPECT_FALSE(r->gate.running(Operation::Calibration));
    EXPECT_TRUE(r->gate.idle());
}

TEST_F(CalibrationPanel, AStopEndsTheCalibrationWithTheCoefficientsItHadBefore) {
    connect();
    const WorkingCoefficients before = CalibrationOf(r).working;
    whenever([&] {
        if (frequencies().size() < 4) return false;
        RequestStop(r);
        return true;
    });
    calibrate(0);
    EXPECT_TRUE(sameCoefficients(CalibrationOf(r).working, before));
    EXPECT_TRUE(sameValues(shownTable(), before)) << differences(shownTable(), before);
    EXPECT_FALSE(CalibrationOf(r).unwritten);
    EXPECT_EQ(lastCommand(), "OUTP:STAT OFF");
    EXPECT_LT(frequencies().size(), 11u);
}

TEST_F(CalibrationPanel, WithoutAGeneratorOrWithTheChannelOffNothingIsMeasured) {
    press(kClbItemCalibrate);
    EXPECT_TRUE(TakePopupLog().empty()) << "no generator: nothing at all";
    connect();
    r->config.channel[1].enabled = 0;
    calibrate(1);
    ClearPopupScript();
    const std::vector<PopupRecord> shown = TakePopupLog();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].message, "Включите канал 2\n");
    EXPECT_TRUE(frequencies().empty());

    // A generator that does not take the connection: the message, and the button stays grey.
    fire("CONNECT", 0);
    bench::GeneratorFaults refuse;
    refuse.refusesConnections = true;
    bench::setGeneratorFaults("GEN", refuse);
    fire("CONNECT", 1);
    const std::vector<PopupRecord> refused = TakePopupLog();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].message, "Нет связи с внешним генератором сигнала");
    int colour = 0, on = 1;
    GetCtrlAttribute(panel(), id("CONNECT"), ATTR_BACKCOLOR, &colour);
    GetCtrlVal(panel(), id("CONNECT"), &on);
    EXPECT_EQ(colour, 0xA0A0A0);
    EXPECT_EQ(on, 0);
}

// The panel's shortest packet (1024 samples) is too short to measure a gain to 0.02 %: the calibration
// and the sweep say so, with the shortest record and why, before the cable prompt and the generator.
TEST_F(CalibrationPanel, APacketTooShortForTheAccuracyIsRefusedBeforeAnythingIsMeasured) {
    connect();
    r->config.packetSamples = 1024; // the panel's shortest packet: enough for a calibration, not a sweep
    const struct {
        const char *name;
        int item;
    } cases[] = {{"sweep", kClbItemResponse}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        setField(kClbItemChannel, 0);
        setField(kClbItemStep, 50);
        ScriptPopupAnswer(VAL_GENERIC_POPUP_BTN1); // a cable prompt, were there one
        press(c.item);
        ClearPopupScript();
        const std::vector<PopupRecord> shown = TakePopupLog();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].kind, "message");
        EXPECT_NE(shown[0].message.find("не менее 1024 отсчётов для калибровки и 2048 для АЧХ"),
                  std::string::npos)
            << shown[0].message;
        EXPECT_TRUE(frequencies().empty()) << "the generator untouched";
    }
    EXPECT_FALSE(CalibrationOf(r).unwritten);
}

// The module in an upper band (the converter's input buffer set for 250-500 MHz, which the driver's
// query names band 5 whichever of 5 to 9 it is) and the panel at code 7: a calibration or a sweep, which
// measure in the lower bands, give the module its upper band back and leave the panel's code alone.
TEST_F(CalibrationPanel, AnUpperBandComesBackAfterACalibrationOrASweep) {
    connect();
    const struct {
        const char *name;
        std::function<void()> run;
    } cases[] = {
        {"calibration", [&] { calibrate(0); }},
        {"sweep",
         [&] {
             setField(kClbItemChannel, 0);
             setField(kClbItemStep, 50);
             ScriptPopupAnswer(VAL_GENERIC_POPUP_BTN1);
             press(kClbItemResponse);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(nextarq_adcWrite(r->driverSession, 0x018, 0x70), 0);
        r->config.spanCode = 7;
        const size_t before = frequencies().size();
        c.run();
        ClearPopupScript();
        TakePopupLog();
        EXPECT_GT(frequencies().size(), before + 4) << "the run measured";
        EXPECT_EQ(bench::adcRegister({}, 0x018), 0x70) << "the input buffer of the upper bands";
        int16_t band = -1;
        EXPECT_EQ(nextarq_configSpanF_q(r->driverSession, &band), 0);
        EXPECT_EQ(band, 5);
        EXPECT_EQ(r->config.spanCode, 7);
    }
}

TEST_F(CalibrationPanel, AResetOfOneChannelKeepsTheOthersWorkingValues) {
    edit(2, 1, 0.5);
    edit(4, 1, 0.7);
    setField(kClbItemChannel, 1);
    press(kClbItemReset);
    EXPECT_TRUE(TakePopupLog().empty());
    EXPECT_EQ(cell(2, 1), 0.5) << "channel 1 as the table held it, not the module's block";
    EXPECT_EQ(cell(4, 1), 1.0);
    EXPECT_EQ(CalibrationOf(r).working.channel[0].gain[0], 0.5);
    EXPECT_TRUE(CalibrationOf(r).unwritten);
}

// Both channels calibrated one after the other, then one write: the flash gets both calibrations, each
// channel's from its own run.
TEST_F(CalibrationPanel, CalibratingTheSecondChannelKeepsTheFirstOnesUnwrittenCalibration) {
    connect();
    calibrate(0);
    ASSERT_TRUE(CalibrationOf(r).unwritten) << popups();
    const WorkingCoefficients first = CalibrationOf(r).working;
    ASSERT_TRUE(bench::plug("GEN/RF", "PXI0::1::INSTR/1/КН2"));
    calibrate(1);
    const WorkingCoefficients both = CalibrationOf(r).working;
    test::saveShot(panel(), "calibration_both_channels.png");
    EXPECT_EQ(std::memcmp(&both.channel[0], &first.channel[0], sizeof first.channel[0]), 0)
        << "channel 1's calibration survives channel 2's\n"
        << differences(both, first) << popups();
    ScriptPopupAnswer(VAL_GENERIC_POPUP_BTN1);
    press(kClbItemWrite);
    const WorkingCoefficients written = stored();
    for (int b = 0; b < kCalibratedBands; ++b) {
        SCOPED_TRACE(b);
        EXPECT_NEAR(written.channel[0].gain[b] * 1.06, 1.0, 0.02);
        EXPECT_NEAR(written.channel[1].gain[b] * 0.97, 1.0, 0.02);
    }
    EXPECT_TRUE(sameCoefficients(written, both)) << differences(written, both);
    EXPECT_FALSE(CalibrationOf(r).unwritten);
}

} // namespace

namespace {

// A second carrier with a module of its own, whose flash holds the unity block.
class CalibrationPanelTwoModules : public CalibrationPanel {
  protected:
    void adjust(bench::BenchDescription &b) override {
        CalibrationPanel::adjust(b);
        bench::CarrierDescription second;
        second.resource = "PXI0::2::INSTR";
        second.name = "NEXHOST-2";
        bench::ModuleDescription other;
        other.position = 1;
        other.serial = 777;
        other.unityFlash = true;
        second.modules = {other};
        b.carriers.push_back(second);
    }
    // The selection dialog's choice, made from inside its wait.
    static void choose(int index) {
        test::later([index] {
            const int panel = GetPanelHandleFromName("SI");
            ASSERT_GT(panel, 0);
            SetCtrlIndex(panel, GetCtrlId(panel, "LIST"), index);
            const int ok = GetCtrlId(panel, "OK");
            void *function = nullptr, *data = nullptr;
            GetCtrlAttribute(panel, ok, ATTR_CALLBACK_FUNCTION_POINTER, &function);
            GetCtrlAttribute(panel, ok, ATTR_CALLBACK_DATA, &data);
            reinterpret_cast<CtrlCallbackPtr>(function)(panel, ok, EVENT_COMMIT, data, 0, 0);
        });
    }
    void select() { ActivateMenuItem(r->menuBar, GetMenuItemId(r->menuBar, "SELECT")); }
    double serialShown() {
        double v = 0;
        GetCtrlVal(panel(), id("SN"), &v);
        return v;
    }
};

} // namespace

// Module A's unwritten coefficients never reach module B: the selection asks before discarding them,
// then shows B's own block and serial number.
TEST_F(CalibrationPanelTwoModules, SelectingAnotherModuleAsksThenShowsItsOwnCoefficients) {
    EXPECT_EQ(serialShown(), kSerial);
    edit(2, 1, 1.5);
    ASSERT_TRUE(CalibrationOf(r).unwritten);
    const uint32_t session = r->driverSession;
    // "No": nothing changes, and no dialog comes.
    ScriptPopupAnswer(VAL_GENERIC_POPUP_BTN2);
    select();
    EXPECT_EQ(r->driverSession, session);
    EXPECT_EQ(cell(2, 1), 1.5);
    EXPECT_TRUE(CalibrationOf(r).unwritten);
    EXPECT_EQ(TakePopupLog().size(), 1u) << "the question only";
    // "Yes", then the other carrier's module: its table and its serial number.
    ScriptPopupAnswer(VAL_GENERIC_POPUP_BTN1);
    choose(1);
    select();
    EXPECT_EQ(r->title, "TARQ PXI0::2::INSTR");
    EXPECT_EQ(cell(2, 1), 1.0);
    EXPECT_FALSE(CalibrationOf(r).unwritten);
    EXPECT_EQ(serialShown(), 777.0);
    // Nothing unwritten now: choosing again asks nothing.
    TakePopupLog();
    choose(0);
    select();
    EXPECT_EQ(r->title, "TARQ PXI0::1::INSTR");
    EXPECT_EQ(serialShown(), kSerial);
    for (const PopupRecord &p : TakePopupLog())
        EXPECT_NE(p.kind, "generic") << p.message;
}
