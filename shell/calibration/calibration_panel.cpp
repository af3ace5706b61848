// SPDX-License-Identifier: GPL-3.0-or-later
// The calibration panel: the coefficient table of both channels, the link to the signal generator,
// the calibration of one channel and the frequency-response sweep (both run by the shared procedures
// of calibration_run.h, with every record acquired and drawn by the panel), and the reading, writing
// and resetting of the module's coefficient block.
//
// The module's calibration is precious: a configuration load only reads it; a write is checked before
// (values, serial number, the user's consent) and read back after; a calibration or sweep that ends
// early gives the module back the coefficients it had; none of these operations starts inside another.
#include "calibration_panel.h"

#include "calibration_run.h"
#include "nextarq.h"
#include "rssmb.h"
#include "shell_text.h"
#include "visa.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

namespace tarq::shell {

CalibrationState::~CalibrationState() {
    if (generator) rssmb_close(generator);
}

namespace {

constexpr int kGreen = 0x00FF00, kGrey = 0xA0A0A0;

int clbPanel(const PanelSession *r) {
    return r->clbBase ? r->clbBase->panel : 0;
}

int ctrl(const PanelSession *r, const char *name) {
    return clbPanel(r) > 0 ? GetCtrlId(clbPanel(r), name) : -1;
}

const ToolBarItem *toolItem(const PanelSession *r, int k) {
    return static_cast<int>(ToolBarItems(r->clbBase).size()) > k ? &ToolBarItems(r->clbBase)[k] : nullptr;
}

// The item a tool-bar callback came from: its position in the table, or -1.
int firedItem(const PanelSession *r, int panel, int control) {
    for (int k = 0; k < static_cast<int>(ToolBarItems(r->clbBase).size()); ++k) {
        const ToolBarItem &it = ToolBarItems(r->clbBase)[k];
        if (it.itemPanel == panel && it.itemControl == control) return k;
    }
    int toolBar = 0, index = 0;
    if (GetToolBarFromCtrl(panel, control, &toolBar, &index) < 0) return -1;
    for (int k = 0; k < static_cast<int>(ToolBarItems(r->clbBase).size()); ++k)
        if (ToolBarItems(r->clbBase)[k].toolBar == toolBar && ToolBarItems(r->clbBase)[k].itemIndex == index)
            return k;
    return -1;
}

int fieldValue(const PanelSession *r, int k, int fallback) {
    const ToolBarItem *it = toolItem(r, k);
    int v = fallback;
    if (it && it->itemPanel > 0) GetCtrlVal(it->itemPanel, it->itemControl, &v);
    return v;
}

int selectedChannel(const PanelSession *r) {
    return fieldValue(r, kClbItemChannel, 0) == 1 ? 1 : 0;
}

uint32_t serialField(const PanelSession *r) {
    double v = 0.0;
    if (ctrl(r, "SN") > 0) GetCtrlVal(clbPanel(r), ctrl(r, "SN"), &v);
    return std::isfinite(v) && v >= 0.0 && v <= 4294967295.0 ? static_cast<uint32_t>(v) : 0;
}

void showSerial(PanelSession *r, uint32_t serial) {
    CalibrationOf(r).serialShown = serial;
    if (ctrl(r, "SN") > 0) SetCtrlVal(clbPanel(r), ctrl(r, "SN"), static_cast<double>(serial));
}

// A coefficient as the table shows it: six significant digits, which the columns hold and which is far
// finer than the calibration's accuracy. The working table keeps the exact values; only a cell the user
// changed (one that no longer shows its value) takes the cell's number.
double shown(double value) {
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6);
    double v = value;
    if (ec == std::errc()) std::from_chars(text, end, v);
    return v + 0.0; // no -0 in the table
}

void showChannel(PanelSession *r, const WorkingCoefficients &t, int channel) {
    const int table = ctrl(r, "TABLE");
    if (table <= 0) return;
    for (int code = 0; code < kCoefficientBands; ++code) {
        SetTableCellVal(clbPanel(r), table, MakePoint(2 * channel + 2, code + 1),
                        shown(t.channel[channel].gain[code]));
        SetTableCellVal(clbPanel(r), table, MakePoint(2 * channel + 3, code + 1),
                        shown(t.channel[channel].offset[code]));
    }
}

void showTable(PanelSession *r, const WorkingCoefficients &t) {
    const int table = ctrl(r, "TABLE");
    if (table <= 0) return;
    for (int code = 0; code < kCoefficientBands; ++code)
        SetTableCellVal(clbPanel(r), table, MakePoint(1, code + 1), bandRangeText(code, r->language ? 1 : 0));
    showChannel(r, t, 0);
    showChannel(r, t, 1);
}

void showConnected(PanelSession *r, bool connected) {
    const int button = ctrl(r, "CONNECT");
    if (button <= 0) return;
    SetCtrlVal(clbPanel(r), button, connected ? 1 : 0);
    SetCtrlAttribute(clbPanel(r), button, ATTR_BACKCOLOR, connected ? kGreen : kGrey);
}

void message(PanelSession *r, CalibrationProblem problem, int channel = -1, int band = -1) {
    ShowMessage(r, calibrationMessage(problem, r->language ? 1 : 0, channel, band));
}

// Lets events through while it waits, so that a Stop or a close is seen at the next step.
void settle(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        ProcessSystemEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// One of the panel's operations, as the gate allows it: none starts while another operation holds the
// panel (or unwinds after a Stop), nor while it closes. The progress display makes Stop reach it.
class PanelOperation {
  public:
    PanelOperation(PanelSession *r, int32_t steps) : r_(r), op_(r->gate.tryBegin(Operation::Calibration)) {
        if (op_) ProgressBegin(r, 0, steps);
    }
    ~PanelOperation() {
        if (op_) ProgressEnd(r_);
    }
    PanelOperation(const PanelOperation &) = delete;
    PanelOperation &operator=(const PanelOperation &) = delete;
    explicit operator bool() const { return static_cast<bool>(op_); }

  private:
    PanelSession *r_;
    OperationGate::Token op_;
};

// One of this panel's operations runs (its own handlers leave the table and the generator to it).
bool operating(const PanelSession *r) {
    return r->gate.running(Operation::Calibration);
}

// The generator's failure: the status and the instrument's own error in two popups, the output
// switched off while the generator still answers, then the link closed.
void ReportGeneratorError(PanelSession *r, int32_t status) {
    CalibrationState &st = CalibrationOf(r);
    const int language = r->language ? 1 : 0;
    char text[RSSMB_TEXT_SIZE] = {};
    rssmb_error_message_lang(status, language, text);
    char line[2 * RSSMB_TEXT_SIZE];
    std::snprintf(line, sizeof line, "%s: 0x%08X, %s\n", Text(r, "Основная ошибка", "Primary Error"),
                  static_cast<unsigned>(status), text);
    MessagePopup(Text(r, "Ошибка", "Error"), cutToCharacters(line, kMessageChars).c_str());
    // A peer that is silent, gone or closed has no error queue to read and no output to switch.
    const bool answers =
        status != VI_ERROR_TMO && status != VI_ERROR_CONN_LOST && status != VI_ERROR_INV_OBJECT;
    if (answers && st.generator) {
        int32_t code = 0;
        char queue[RSSMB_TEXT_SIZE] = {};
        if (rssmb_error_query(st.generator, &code, queue) >= 0) {
            std::snprintf(line, sizeof line, "%s: 0x%08X, %s\n", Text(r, "Ошибка прибора", "Secondary Error"),
                          static_cast<unsigned>(code), queue);
            MessagePopup(Text(r, "Ошибка", "Error"), cutToCharacters(line, kMessageChars).c_str());
        }
        rssmb_SetOutputState(st.generator, 0);
    }
    SetWaitCursor(0);
    if (st.generator) rssmb_close(st.generator);
    st.generator = 0;
    showConnected(r, false);
}

int32_t OpenGenerator(PanelSession *r) {
    CalibrationState &st = CalibrationOf(r);
    std::string resource;
    if (ctrl(r, "INSTR_DESC") > 0) GetCtrlVal(clbPanel(r), ctrl(r, "INSTR_DESC"), &resource);
    SetWaitCursor(1);
    uint32_t vi = 0;
    const int32_t status = rssmb_init(resource.c_str(), 1, 0, &vi);
    if (status < 0) {
        SetWaitCursor(0);
        return status;
    }
    viSetAttribute(vi, VI_ATTR_TMO_VALUE, st.generatorTimeoutMs);
    st.generator = vi;
    SetWaitCursor(0);
    return 0;
}

// The panel's side of the shared procedures: the generator through SetGenerator, each record through
// the shell's acquisition (drawn on the main panels), each step through the progress display.
class PanelHost : public CalibrationHost {
  public:
    PanelHost(PanelSession *r, int channel) : r_(r), channel_(channel) {}
    int32_t setGenerator(double hz, double dbm, bool on) override { return SetGenerator(r_, hz, dbm, on); }
    int32_t acquire(int channel, std::vector<double> &volts) override {
        if (StartAcquisition(r_) != 0) return r_->lastStatus;
        if (ProgressStep(r_, 0)) {
            StopAcquisition(r_);
            return kRunStopped;
        }
        const int32_t s = ReadAndDraw(r_, RecordUse::Procedure);
        if (s != 0) return s;
        const ChannelData &data = r_->channelData[channel];
        if (PassFailed(r_) || !data.dataValid) return kRunStopped;
        volts = data.samples;
        return 0;
    }
    bool stepDone(int step, int, const WorkingCoefficients *table) override {
        if (table) showChannel(r_, *table, channel_);
        return ProgressStep(r_, step) != 0;
    }
    void driverFailed(const char *function, int32_t status) override { ReportStatus(r_, function, status); }

  private:
    PanelSession *r_;
    int channel_;
};

// Sends the configuration's settings again, statuses unchecked, and has the next acquisition
// reprogram the module from it.
void restoreFromConfig(PanelSession *r, int onlyGainOf) {
    const PanelConfig &c = r->config;
    const uint32_t vi = r->driverSession;
    if (HasModule(r)) {
        nextarq_configMode(vi, c.mode);
        nextarq_configTrigger(vi, c.triggerSource, c.triggerSlope, c.triggerLevel);
        nextarq_configTime(vi, c.packetCount, c.packetSamples, c.preTrigger);
        nextarq_configBaseF(vi, c.baseFrequency);
        applySpanCode(vi, c.spanCode); // an upper band (5 to 9) too, which nextarq_configSpanF refuses
        for (int16_t k = 0; k < 2; ++k)
            if (onlyGainOf < 0 || onlyGainOf == k) nextarq_configGain(vi, k, c.channel[k].gain);
    }
    r->reconfigure = 1;
}

// The checks before a calibration or a sweep: a record long enough for the accuracy (`minimum`), the
// channel switched on, the cable plugged.
bool readyToMeasure(PanelSession *r, int channel, size_t minimum) {
    if (r->config.packetSamples < minimum) {
        message(r, CalibrationProblem::RecordTooShort);
        return false;
    }
    if (!r->config.channel[channel].enabled) {
        ShowMessage(r, Text(r, "Включите канал ", "Switch on channel ") + std::to_string(channel + 1) + "\n");
        return false;
    }
    const std::string prompt =
        r->language ? "Connect with an N-SMA cable\nthe connector \"КН" + std::to_string(channel + 1) +
                          "\" to the output of the external generator\n"
                    : "Соедините при помощи кабеля N-SMА\nсоединитель \"КН" + std::to_string(channel + 1) +
                          "\" с выходом внешнего генератора\n";
    return AskConfirm(r, prompt) == 0;
}

void readCoefficients(PanelSession *r, bool quietAboutFlash) {
    CalibrationState &st = CalibrationOf(r);
    if (!HasModule(r)) return;
    char date[20] = {};
    uint32_t serial = 0;
    const int32_t info = nextarq_readCoefficientInfo(r->driverSession, date, &serial);
    if (info == 0)
        showSerial(r, serial);
    else
        ReportStatus(r, "nextarq_readCoefficientInfo", info);
    WorkingCoefficients t{};
    const int32_t s = nextarq_readCoefficients(r->driverSession, 3, &t, sizeof t);
    // An erased or damaged block reads as gains 1 and offsets 0, which the driver uses from now on.
    if (s == 0 || s == NEXTARQ_ERROR_FLASH) {
        st.working = t;
        st.workingFilled = true;
        st.unwritten = false;
        showTable(r, st.working);
    }
    if (s != 0 && !(quietAboutFlash && s == NEXTARQ_ERROR_FLASH))
        ReportStatus(r, "nextarq_readCoefficients", s);
    r->reconfigure = 1;
}

void writeCoefficients(PanelSession *r) {
    CalibrationState &st = CalibrationOf(r);
    if (!HasModule(r)) return;
    char date[20] = {};
    uint32_t stored = 0;
    if (nextarq_readCoefficientInfo(r->driverSession, date, &stored) != 0) stored = 0;
    const uint32_t entered = serialField(r);
    WriteResult w = checkWrite(st.working, stored, entered, entered != st.serialShown);
    if (w.check.problem != CalibrationProblem::None) {
        message(r, w.check.problem, w.check.channel, w.check.band);
        return;
    }
    const std::string question =
        Text(r, "Заменить калибровочные коэффициенты в РПЗУ модуля?\nЗав. № ",
             "Replace the calibration coefficients in the module's flash?\nSerial number ") +
        std::to_string(w.serial);
    if (AskConfirm(r, question) != 0) return;
    w = storeAndVerify(r->driverSession, st.working, w.serial);
    if (w.status != 0) ReportStatus(r, w.function, w.status);
    if (w.check.problem != CalibrationProblem::None) message(r, w.check.problem);
    if (w.status == 0 && w.check.problem == CalibrationProblem::None) {
        st.unwritten = false;
        showSerial(r, w.serial);
    }
}

// What a calibration or reset of one channel starts from: the table the panel holds once it has one
// (so the other channel keeps what the user calibrated or typed and has not written yet), else the
// module's stored block (unity when it is not valid); without a module and a table, unity.
bool startingPoint(PanelSession *r, WorkingCoefficients &start) {
    CalibrationState &st = CalibrationOf(r);
    if (!HasModule(r)) {
        start = startingTable(st.working, st.workingFilled);
        return true;
    }
    int32_t status = 0;
    start = tableToStartFrom(r->driverSession, st.workingFilled ? &st.working : nullptr, status);
    if (status != 0 && status != NEXTARQ_ERROR_FLASH) {
        ReportStatus(r, "nextarq_readCoefficients", status);
        return false;
    }
    return true;
}

} // namespace

int32_t SetGenerator(PanelSession *r, double hz, double dbm, bool on) {
    CalibrationState &st = CalibrationOf(r);
    if (!st.generator) return VI_ERROR_INV_OBJECT;
    SetWaitCursor(1);
    int32_t s = rssmb_confRFFreq(st.generator, hz, 0.0, 0, 0.0);
    if (s >= 0) s = rssmb_confRFLevel(st.generator, dbm, 0.0, 0.0, 0, 0.0, 0, 1);
    if (s >= 0) s = rssmb_SetOutputState(st.generator, on ? 1 : 0);
    if (s < 0) {
        ReportGeneratorError(r, s);
        return s;
    }
    SetWaitCursor(0);
    settle(kGeneratorSettleSeconds);
    return 0;
}

void WireCalibrationPanel(PanelSession *r) {
    const int panel = clbPanel(r);
    if (panel <= 0) return;
    // The panel's own callback data stays its base's (the docking layout's); the controls get the record.
    InstallCtrlCallback(panel, ctrl(r, "TABLE"), CLBPCallback, r);
    InstallCtrlCallback(panel, ctrl(r, "CONNECT"), Connect, r);
    InstallCtrlCallback(panel, ctrl(r, "CONNECT_2"), SetRS, r);
    // The table takes the height of its ten rows; the generator's line below it has its labels beside
    // the fields.
    SetCtrlAttribute(panel, ctrl(r, "INSTR_DESC"), ATTR_LABEL_TOP, 379);
    SetCtrlAttribute(panel, ctrl(r, "INSTR_DESC"), ATTR_LABEL_LEFT, 4);
    SetCtrlAttribute(panel, ctrl(r, "SN"), ATTR_LABEL_TOP, 379);
    SetCtrlAttribute(panel, ctrl(r, "SN"), ATTR_LABEL_LEFT, 390);
    const int table = ctrl(r, "TABLE");
    const int widths[5] = {96, 88, 88, 88, 88};
    for (int col = 1; col <= 5; ++col)
        SetTableColumnAttribute(panel, table, col, ATTR_WIDTH, widths[col - 1]);
    for (int code = 1; code <= kCoefficientBands; ++code)
        SetTableCellAttribute(panel, table, MakePoint(1, code), ATTR_CELL_DIMMED, 1);
    CalibrationState &st = CalibrationOf(r);
    showTable(r, st.working);
    showConnected(r, st.generator != 0);
}

void PlaceCalibrationPanelContents(PanelSession *r) {
    const int panel = clbPanel(r);
    const int table = ctrl(r, "TABLE");
    if (panel <= 0 || table <= 0) return;
    // As built: the table from 52, the generator's line of fields 22 high under it, margins of 4; the
    // fields keep their places from the left, the serial number its place from the right.
    constexpr int kTableTop = 52, kLine = 22, kMargin = 4, kLeast = 80, kSerialFromRight = 66;
    constexpr int kSerialAsBuilt = 430, kSerialLabelBefore = 40;
    int height = 0, width = 0;
    GetPanelAttribute(panel, ATTR_HEIGHT, &height);
    GetPanelAttribute(panel, ATTR_WIDTH, &width);
    const int lineTop = std::max(height - kLine - 2, kTableTop + kLeast + 2);
    const int inner = std::max(width - 2 * kMargin, kLeast);
    SetCtrlAttribute(panel, table, ATTR_WIDTH, inner);
    SetCtrlAttribute(panel, table, ATTR_HEIGHT, lineTop - 2 - kTableTop);
    // The band column keeps its width; the four coefficient columns share the rest.
    const int share = std::max((inner - 96 - 40) / 4, 60);
    for (int col = 2; col <= 5; ++col)
        SetTableColumnAttribute(panel, table, col, ATTR_WIDTH, share);
    for (const char *name : {"INSTR_DESC", "CONNECT", "CONNECT_2"})
        SetCtrlAttribute(panel, ctrl(r, name), ATTR_TOP, lineTop);
    const int serialLeft = std::max(width - kSerialFromRight, kSerialAsBuilt);
    SetCtrlAttribute(panel, ctrl(r, "SN"), ATTR_TOP, lineTop);
    SetCtrlAttribute(panel, ctrl(r, "SN"), ATTR_LEFT, serialLeft);
    SetCtrlAttribute(panel, ctrl(r, "INSTR_DESC"), ATTR_LABEL_TOP, lineTop + 3);
    SetCtrlAttribute(panel, ctrl(r, "SN"), ATTR_LABEL_TOP, lineTop + 3);
    SetCtrlAttribute(panel, ctrl(r, "SN"), ATTR_LABEL_LEFT, serialLeft - kSerialLabelBefore);
}

void ReadCoefficientsOnLoad(PanelSession *r) {
    if (operating(r)) return; // the running operation puts the coefficients back itself
    readCoefficients(r, true);
}

void ReadCoefficientsOfNewModule(PanelSession *r) {
    if (!r->features.has<CalibrationState>()) return; // a panel that never showed a table
    CalibrationState &st = CalibrationOf(r);
    if (HasModule(r)) {
        readCoefficients(r, true);
        return;
    }
    // Demo mode has no block: nothing of the previous module's may stay to be written anywhere.
    st.working = WorkingCoefficients{};
    st.workingFilled = false;
    st.unwritten = false;
    showTable(r, st.working);
    showSerial(r, 0);
}

bool ConfirmDiscardCalibration(PanelSession *r) {
    if (!CalibrationOf(r).unwritten) return true;
    return AskConfirm(r, Text(r,
                              "Калибровочные коэффициенты не записаны в РПЗУ и будут заменены "
                              "коэффициентами модуля.\nПродолжить?",
                              "The calibration coefficients have not been written to the flash and will be "
                              "replaced by the module's.\nContinue?")) == 0;
}

int Connect(int panel, int, int event, void *data, int, int) {
    if (event != EVENT_COMMIT) return 0;
    PanelSession *r = LookupRecord(data, panel);
    if (!r) return 0;
    CalibrationState &st = CalibrationOf(r);
    if (operating(r)) { // the running operation keeps its generator
        showConnected(r, st.generator != 0);
        return 0;
    }
    if (st.generator) {
        rssmb_close(st.generator);
        st.generator = 0;
        showConnected(r, false);
        return 0;
    }
    if (OpenGenerator(r) != 0) {
        showConnected(r, false);
        MessagePopup("", Text(r, "Нет связи с внешним генератором сигнала",
                              "No connection with the external signal generator"));
        return 0;
    }
    const int32_t s = rssmb_IdentificationQuery(st.generator, nullptr, nullptr, nullptr, nullptr);
    if (s < 0)
        ReportGeneratorError(r, s);
    else
        showConnected(r, true);
    return 0;
}

int SetRS(int panel, int control, int event, void *data, int, int) {
    if (event != EVENT_COMMIT) return 0;
    PanelSession *r = LookupRecord(data, panel);
    if (!r) return 0;
    CalibrationState &st = CalibrationOf(r);
    SetCtrlVal(panel, control, 0);
    if (operating(r) || !st.generator) return 0;
    const int code = r->config.spanCode;
    SetTableSelection(clbPanel(r), ctrl(r, "TABLE"), MakeRect(code + 1, 1, 1, 5));
    SetGenerator(r, bandCentreFrequencyHz(code), 0.0, true);
    return 0;
}

int CLBPCallback(int panel, int, int event, void *data, int, int column) {
    if (event != EVENT_COMMIT) return 0;
    PanelSession *r = LookupRecord(data, panel);
    if (!r || column < 2 || column > 5) return 0;
    CalibrationState &st = CalibrationOf(r);
    if (operating(r)) return 0; // the running calibration shows its own values
    const int channel = (column - 2) / 2;
    const int table = ctrl(r, "TABLE");
    auto take = [&](int col, int row, double &value) {
        double v = value;
        if (GetTableCellVal(panel, table, MakePoint(col, row), &v) >= 0 && v != shown(value)) value = v;
    };
    for (int code = 0; code < kCoefficientBands; ++code) {
        take(2 * channel + 2, code + 1, st.working.channel[channel].gain[code]);
        take(2 * channel + 3, code + 1, st.working.channel[channel].offset[code]);
    }
    st.workingFilled = true;
    st.unwritten = true;
    return 0;
}

int WRCLBCallback(int panel, int control, int event, void *data, int, int) {
    if (event != EVENT_COMMIT) return 0;
    PanelSession *r = LookupRecordFromToolBar(data, panel, control);
    if (!r) return 0;
    const int item = firedItem(r, panel, control);
    if (item != kClbItemWrite && item != kClbItemRead) return 0; // the channel choice shares the handler
    PanelOperation op(r, 0);
    if (!op) return 0;
    auto look = [&](int active, int pressed) {
        for (int k : {kClbItemCalibrate, kClbItemWrite, kClbItemRead})
            if (const ToolBarItem *it = toolItem(r, k); it && it->toolBar > 0)
                SetToolBarItemAttribute(it->toolBar, it->itemIndex, ATTR_TB_ACTIVE, active);
        const ToolBarItem *it = toolItem(r, item);
        if (it && it->toolBar > 0)
            SetToolBarItemAttribute(it->toolBar, it->itemIndex, ATTR_TB_STATE, pressed);
    };
    look(0, 1);
    r->lastStatus = 0;
    if (item == kClbItemRead)
        readCoefficients(r, false);
    else
        writeCoefficients(r);
    Delay(0.1);
    look(1, 0);
    return 0;
}

int RscCLBCallback(int panel, int control, int event, void *data, int, int) {
    if (event != EVENT_COMMIT) return 0;
    PanelSession *r = LookupRecordFromToolBar(data, panel, control);
    if (!r) return 0;
    PanelOperation op(r, 0);
    if (!op) return 0;
    CalibrationState &st = CalibrationOf(r);
    const int channel = selectedChannel(r);
    WorkingCoefficients table{};
    if (!startingPoint(r, table)) return 0;
    resetChannel(table, channel);
    if (HasModule(r)) {
        const int32_t s =
            nextarq_writeCoefficients(r->driverSession, 2, &table, sizeof table, serialField(r));
        if (ReportStatus(r, "nextarq_writeCoefficients", s) < 0) return 0;
    }
    st.working = table;
    st.workingFilled = true;
    st.unwritten = true;
    showTable(r, st.working);
    return 0;
}

int CLBCallback(int panel, int control, int event, void *data, int, int) {
    if (event != EVENT_COMMIT) return 0;
    PanelSession *r = LookupRecordFromToolBar(data, panel, control);
    if (!r) return 0;
    CalibrationState &st = CalibrationOf(r);
    if (!st.generator || !HasModule(r)) return 0;
    PanelOperation op(r, 2 * kCalibratedBands);
    if (!op) return 0;
    const int channel = selectedChannel(r);
    if (!readyToMeasure(r, channel, kMinCalibrationRecord)) return 0;
    WorkingCoefficients start{};
    if (!startingPoint(r, start)) return 0;
    const WorkingCoefficients previous = st.workingFilled ? st.working : start;
    const int16_t packet = r->config.currentPacket;
    r->config.currentPacket = 1; // the packet the procedure programmed
    PanelHost host(r, channel);
    const CalibrationResult result = runCalibration(r->driverSession, channel, start, previous,
                                                    serialField(r), r->config.packetSamples, host);
    r->config.currentPacket = packet;
    restoreFromConfig(r, -1);
    if (result.end == RunEnd::Done) {
        st.working = result.table;
        st.workingFilled = true;
        st.unwritten = true;
    } else if (result.end == RunEnd::RecordRefused) {
        message(r, result.problem, channel, result.band);
    }
    showTable(r, st.working);
    return 0;
}

int A4HCallback(int panel, int control, int event, void *data, int, int) {
    if (event != EVENT_COMMIT) return 0;
    PanelSession *r = LookupRecordFromToolBar(data, panel, control);
    if (!r || firedItem(r, panel, control) != kClbItemResponse) return 0; // the step field shares the handler
    CalibrationState &st = CalibrationOf(r);
    if (!st.generator || !HasModule(r)) return 0;
    PanelOperation op(r, 0);
    if (!op) return 0;
    const int channel = selectedChannel(r);
    const double step = fieldValue(r, kClbItemStep, 0);
    std::vector<double> frequencies;
    if (sweepFrequenciesMHz(step, frequencies) != CalibrationProblem::None) {
        message(r, CalibrationProblem::StepTooSmall);
        return 0;
    }
    if (!readyToMeasure(r, channel, kMinResponseRecord)) return 0;
    const int16_t packet = r->config.currentPacket;
    r->config.currentPacket = 1;
    PanelHost host(r, channel);
    const SweepResult result = runSweep(r->driverSession, channel, step, r->config.packetSamples, host);
    r->config.currentPacket = packet;
    restoreFromConfig(r, channel);
    if (result.end == RunEnd::RecordRefused) message(r, result.problem, channel);
    if (result.points.empty()) return 0;
    const ResponseSummary summary = summarizeResponse(result.points);
    st.responseDbm = plottedLevels(result.points, summary);
    st.responseMHz.clear();
    for (const ResponsePoint &p : result.points)
        st.responseMHz.push_back(p.frequencyMHz);
    st.responseTitle = responseTitle(summary.flatnessDb, r->language ? 1 : 0);
    XYGraphPopup(st.responseTitle.c_str(), st.responseMHz.data(), st.responseDbm.data(),
                 st.responseMHz.size(), VAL_DOUBLE, VAL_DOUBLE);
    return 0;
}

} // namespace tarq::shell
