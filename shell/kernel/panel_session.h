// SPDX-License-Identifier: GPL-3.0-or-later
// The panel session record and what the shell's units share: the registry of live records, the record
// lookup every callback uses, the panel bases of the docking layout, the tool-bar item records, the
// driver wrappers, popups and the progress display.
#pragma once

#include "dock_layout.h"
#include "feature_states.h"
#include "graph_tools.h"
#include "operation_gate.h"
#include "panel_config.h"
#include "settings_file.h"
#include "tarq_ui.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::shell {

constexpr int32_t kSignature = 4169;
constexpr uint16_t kModuleType = 73;
constexpr int32_t kStopped = -1; // the shell's own silent "stopped" status

struct PanelSession;
class PanelInstrument;

// One item of a tool bar, with its texts in both languages.
struct ToolBarItem {
    int itemType = 0; // 0 separator, 1 command, 2 toggle, 6 menu button, 7 embedded control, -1 new bar
    int itemWidth = 0;
    int active = 1;
    int itemShown = 1;
    int callbackKind = TOOLBAR_CALLBACK_COMMIT;
    CtrlCallbackPtr callback = nullptr;
    const char *description[2] = {"", ""};
    const char *image = nullptr;        // picture control of the images panel
    const char *controlPanel = nullptr; // small panel holding the embedded control
    const char *menuBar = nullptr;      // pull-down menu
    const char *label[2] = {nullptr, nullptr};
    // Run time.
    int pullDown = 0;
    int backing = 0;
    int itemPanel = 0, itemControl = 0;
    int itemIndex = 0;
    int toolBar = 0;
};

// One node of the docking layout around one panel.
struct PanelBase {
    DockNode node;
    PanelSession *record = nullptr;
    PanelBase *owner = nullptr;
    int panel = 0;
    int toolBarPanel = 0;
    int closeButton = 0;
    PanelCallbackPtr userCallback = nullptr;
    void *userData = nullptr;
    int screenTop = 0, screenLeft = 0;
    std::string titleText;
    // Floating geometry restored on show (from tarq.ini or the last user move).
    int floatTop = 0, floatLeft = 0, floatHeight = 0, floatWidth = 0;
    std::vector<PanelBase *> children;
    std::vector<ToolBarItem> toolBar; // a floating panel's own tool bar, along its top
};

struct ProgressEntry {
    std::atomic<int32_t> total{0};
    std::atomic<int32_t> shown{0};
    std::atomic<int32_t> done{0};
};

// The progress display: the status line's text and bar, updated by a worker thread while the panel
// thread computes, for nested operations (a read inside a run, a spectrum inside a read).
struct ProgressDisplay {
    std::atomic<int32_t> kind{0};
    ProgressEntry entries[10];
    int pool = 0;
    int function = 0;
    std::atomic<int32_t> ended{1};
    std::vector<int> kinds; // the kinds of the nested displays, outermost first
    int statusPanel = 0, statusControl = 0;
};

struct ChannelData {
    const char *name = "";
    int color = 0;
    int panel = 0; // the channel's small panel CH on the tool strip
    std::vector<double> samples;
    int dataValid = 0;
};

constexpr int kPlotSlots = 12;
constexpr int kTriggerCursor = 3;

// The last known place of a measurement cursor (1 or 2); the spectrum's peak mode keeps its bin too.
struct CursorEntry {
    int32_t peakIndex = 0;
    int32_t color = VAL_BLACK;
    double x = 0.0, y = 0.0;
};

// One graph view: 0 the oscillogram, 1 the spectrum.
struct GraphView {
    PanelBase *base = nullptr;
    int graph = 0;
    int scaleText = 0;        // TXT4: the vertical scale per division
    uint32_t sampleCount = 0; // values per channel of the record the view shows
    double sampleInterval = 0.0;
    double recordDuration = 0.0; // sampleCount x sampleInterval
    double preTriggerTime = 0.0;
    double yResetBottom = -1.5, yResetTop = 1.5;
    double xResetLeft = 0.0, xResetRight = 0.0; // xResetLeft: time of the first sample
    double levelEntryScale = 1.0;               // volts per unit of the trigger level entry
    std::string yUnitText;
    int plots[2][kPlotSlots] = {}; // per channel; slot 0 holds its trace
    int labelsMade = 0;            // the four custom labels of the time axis exist
    std::vector<ToolBarItem> toolBar;
    std::vector<ToolBarItem> graphTools;
    // States of the graph tool bar's toggles, and the measurement cursors 1 and 2.
    int zoomX = 0, zoomY = 0, cursorsOn = 0, peakMode = 0;
    CursorEntry cursors[2];
};

// A view of the records the panel reads (the oscillogram, the spectrum, the measurement panel). The
// panel set registers its views when it builds the panels; an acquisition pass hands each record to the
// views its use lets see it (RecordUse), and a run tells them when it begins and when it has ended.
struct RecordView {
    int (*show)(PanelSession *record) = nullptr;
    bool procedures = false; // also shown what a procedure acquires for its own purpose
    void (*runBegins)(PanelSession *record) = nullptr;
    void (*runEnded)(PanelSession *record) = nullptr;
};

struct PanelSession {
    int32_t signature = kSignature;
    int32_t panelsLoaded = 0;
    std::string title;
    int imagesPanel = 0;
    int menuBar = 0;
    int optionsMenu = 0; // menu bar MCFG, the pull-down of the main tool bar's first item
    int aboutPanel = 0;
    int tmPanel = 0, trgPanel = 0, tmpPanel = 0, mdPanel = 0;
    // What holds the panel, and the Stop and close requests (the one answer to "may this start now?").
    OperationGate gate;
    int32_t reconfigure = 0;
    int32_t armExpanded = 1;
    int32_t language = 0;
    // Tool bars and progress.
    std::vector<ToolBarItem> mainToolBar;
    ProgressDisplay progress;
    // Panel bases (owned by `bases`).
    PanelBase *mainBase = nullptr, *armBase = nullptr, *msrBase = nullptr, *tstBase = nullptr,
              *acpBase = nullptr, *clbBase = nullptr, *graphArea = nullptr;
    PanelBase *viewContainer[2] = {nullptr, nullptr};
    std::vector<std::unique_ptr<PanelBase>> bases;
    std::string projectDir;
    std::string filePath;
    int32_t lastStatus = 0;
    uint16_t moduleType = 0;
    uint32_t carrierSession = 0;
    // What the panel acquires from (a module or the demo; none before a selection or after a failed one)
    // and the module's driver session (0 without a module). Set together by UseModule, UseDemo and
    // CloseDriver.
    const PanelInstrument *instrument = nullptr;
    uint32_t driverSession = 0;
    uint16_t mezzanineNumber = 0;
    ChannelData channelData[2];
    GraphView views[2];
    PanelConfig config = defaultConfig();
    // Display loop and deferred calls.
    int displaying = 0;
    std::atomic<int32_t> ending{0};
    std::atomic<int32_t> pendingCalls{0};
    // Each feature's own state (measurement, spectrum, test panel, ADC setup, calibration, selection),
    // in the feature's header and reached through its accessor.
    mutable FeatureStates features; // made on first use, also by a reader
    std::vector<RecordView> recordViews;
};

// A command that programs the module: it holds the gate until it returns (its popups let events
// through), and is refused while another operation holds the panel or unwinds after a Stop.
inline OperationGate::Token BeginCommand(PanelSession *r) {
    return r ? r->gate.tryBegin(Operation::Command) : OperationGate::Token{};
}

// A panel's own tool bar; none while the panel is not built.
inline const std::vector<ToolBarItem> &ToolBarItems(const PanelBase *base) {
    static const std::vector<ToolBarItem> none;
    return base ? base->toolBar : none;
}

// Whether the panel has a module to talk to: a driver session on it. The demo has none, nor has a closed
// panel or a failed selection.
inline bool HasModule(const PanelSession *r) {
    return r && r->driverSession != 0;
}

// ---- registry and lookup (thread-safe) ----
void registerRecord(PanelSession *record);
void unregisterRecord(PanelSession *record);
bool isLiveRecord(const void *data);
// Asks a live record's panel to close (its gate's quit request) under the registry's lock; false for anything
// else.
bool requestQuit(const void *data);
void registerBase(PanelBase *base);
void unregisterBase(PanelBase *base);
// The record behind callback data: the record itself, the record of a panel base, or the panel's own
// callback data (record or base); null when there is none. Never reads through an unknown pointer.
PanelSession *LookupRecord(void *callbackData, int panel);
// The variant for callbacks that tool-bar items also fire.
PanelSession *LookupRecordFromToolBar(void *callbackData, int panel, int control);

// The quit sequence and the release of the record (the end of tarq_display), in the panel thread.
void EndDisplay(PanelSession *record, bool saveFiles = true);

// A deferred call for a record: drained or cancelled before the record is freed.
void PostSessionCall(PanelSession *record, void (*function)(PanelSession *));

// ---- texts ----
inline const char *Text(const PanelSession *r, const char *russian, const char *english) {
    return r && r->language ? english : russian;
}
// Where the panel resources and the language files are (compiled into the library).
const char *ResourceDir();
const char *PanelLanguageFile();  // tarq.lwl
const char *DockedLanguageFile(); // tarqc.lwl

// ---- popups and driver wrappers ----
// The text is shown as given (cut to 255 characters on a character boundary), never used as a format.
void ShowMessage(PanelSession *record, std::string_view text);
// 0 when the first button ("Да" / "OK") was chosen, -1 otherwise (Escape, the second button, closing).
int AskConfirm(PanelSession *record, std::string_view question);
// The error-reporting rule of the wrappers: stores the status, and shows "function: text" for anything
// but 0, -1 and the driver's user stop. Returns the status.
int32_t ReportStatus(PanelSession *record, const char *function, int32_t status);
void CloseDriver(PanelSession *record);
int32_t ApplySettings(PanelSession *record);
int32_t StartAcquisition(PanelSession *record);
int32_t StopAcquisition(PanelSession *record);
int32_t SendEvent(PanelSession *record);
int32_t WaitReady(PanelSession *record);
// The module memory holds packets loaded from a file rather than an acquisition (until the next arming).
bool PacketsLoaded(const PanelSession *record);
void SetPacketsLoaded(PanelSession *record, bool loaded);
// The last pass failed without a status (a record too large to hold).
bool PassFailed(const PanelSession *record);
// A Start given while the selection dialog was up, taken (and forgotten) by the one who starts it.
bool TakePendingStart(PanelSession *record);
// Who a record read is for. The user's own acquisitions (a run pass, a packet read back or chosen, an
// imported file) go to every view: oscillogram, spectrum and measurement. A procedure that acquires for
// its own purpose (calibration, frequency response, tests) shows the user the signal on the oscillogram
// but neither builds a spectrum nor feeds the measurement statistics.
enum class RecordUse { Views, Procedure };
// Waits, reads the current packet into the channel buffers (sized from the module's own time base) and
// hands it to the views its use names; -1 and the driver's user stop stay silent.
int32_t ReadAndDraw(PanelSession *record, RecordUse use = RecordUse::Views);
// The record the channels hold, to the views its use lets see it: those that see procedures' records
// first, then (unless the user stopped meanwhile) the others; 1 when stopped.
int PublishRecord(PanelSession *record, RecordUse use);
void TellViewsRunBegins(PanelSession *record);
void TellViewsRunEnded(PanelSession *record);
// The panel's views, in the order a record reaches them.
void RegisterRecordViews(PanelSession *record);

// ---- run control ----
void RunAcquisition(PanelSession *record);
void StartRun(PanelSession *record); // the Start command: one loop at a time, waits for the selection
void StopRun(PanelSession *record);  // the Stop command
int StartCallback(int panel, int control, int event, void *data, int, int);
int TIMERCallback(int panel, int control, int event, void *data, int, int);

// ---- oscillogram ----
void DeletePlot(PanelSession *record, int view, int channel, int slot);
void ClearPlots(PanelSession *record, int view, int channel); // negative: all
void DrawOscillogram(PanelSession *record, int channel);      // negative: both
int ShowOscillogram(PanelSession *record); // both channels, when the view is shown; always 0
void DrawTrace(PanelSession *record, int channel);
void ShowTriggerMarker(PanelSession *record, int view);
void ResetXAxis(PanelSession *record, int view);
void ResetYAxis(PanelSession *record, int view);
void ResetScreen(PanelSession *record, int view);
void LabelXAxis(PanelSession *record, int view);
void ShowScale(PanelSession *record, int view);
// Number of values of channel k the oscillogram may use: the view's count, never more than held.
std::size_t HeldSamples(const PanelSession *record, int channel);

// ---- spectrum view ----
// Windows, transforms and converts to dBm the records the channels hold and plots the bins visible on
// the frequency axis at their true frequencies; computes nothing while the view is hidden. Always 0.
int BuildSpectrum(PanelSession *record);
void SpectrumRunBegins(PanelSession *record);
// The level axis's reset range: 130 dB below the instrument's top.
void SetSpectrumLevelRange(PanelSession *record);                         // a run shows each refusal once
int FFTCallback(int panel, int control, int event, void *data, int, int); // "Построить спектрограмму"
int FFTWCallback(int panel, int control, int event, void *data, int, int); // the window ring FFTW

// ---- graph zoom and cursors ----
int grNewCallback(int panel, int control, int event, void *data, int eventData1, int eventData2);
int ARMCallback(int panel, int control, int event, void *data, int, int); // the graph tool bars
// The zoom loop of a click (x, y: its pixel position) or of a wheel event (y: its direction).
void ZoomWithMouse(PanelSession *record, int view, int event, int x, int y);
// One zoom turn of the view's axes about the graph point (px, py), relabelled and redrawn from the
// plots' summaries (never from the samples); false when no axis changed.
bool ZoomStep(PanelSession *record, int view, ZoomMode mode, ZoomAction action, double px, double py);
void ShowCursors(PanelSession *record, int view);
void ShowCursorReadout(PanelSession *record, int view, int k); // k 0 or 1
void LayoutCursorReadouts(PanelSession *record, int view);

// ---- instrument selection ----
struct InstrumentEntry {
    std::string resource; // the carrier's resource name, whole
    int position = 0;     // 1 to 4
};
// Every module of `type` on every carrier, in the resource manager's order and then by position.
std::vector<InstrumentEntry> SearchInstruments(uint16_t type);
// The modal dialog "Выбор инструмента TARQ"; the index chosen, or -1 (Cancel, nothing listed, a close).
int ChooseInstrument(PanelSession *record, const std::vector<InstrumentEntry> &entries);
// 0: the panel has a session afterwards (the one chosen, the one it had after Cancel, or demo mode);
// 1: the user declined demo mode or the panel is closing.
int SelectInstrument(PanelSession *record, uint16_t type);
void SelectInstrumentCommand(PanelSession *record); // the menu item "Выбор инструмента"
// Closes the carrier session the selection opened itself, if any (at the end of the display).
void ReleaseCarrierSession(PanelSession *record);

// ---- channel, trigger and time-base controls ----
void ApplyTimeBase(PanelSession *record);
void UpdateTriggerPanel(PanelSession *record);
// The gain fields dimmed on a module without gain control, live otherwise (demo mode included).
void ShowGainControl(PanelSession *record);
void ShowChannelRange(PanelSession *record, int channel);
int CHCallback(int panel, int control, int event, void *data, int, int);
int AMPCallback(int panel, int control, int event, void *data, int, int);
int TMCallback(int panel, int control, int event, void *data, int, int);
int TRGCallback(int panel, int control, int event, void *data, int, int);
void WireControlPanels(PanelSession *record);

// ---- ADC setup panel ----
// Loads the NSR, VDR and register panel and the four DDC panels into the ADC setup panel.
void BuildAdcPanel(PanelSession *record);
// Brings every field of the panel in step with the module (no module: the configuration and defaults).
void ReadAdcSettings(PanelSession *record);
int ACPCallback(int panel, int control, int event, void *data, int, int);
int RACPCallback(int panel, int control, int event, void *data, int, int);
int AutoACPCallback(int panel, int control, int event, void *data, int, int);
int RscACPCallback(int panel, int control, int event, void *data, int, int);
int CDDCCallback(int panel, int control, int event, void *data, int, int);
int CVDRCallback(int panel, int control, int event, void *data, int, int);
int CNSRCallback(int panel, int control, int event, void *data, int, int);
int WRCallback(int panel, int control, int event, void *data, int, int);

// ---- menu commands: waveform files ----
// Export of the module's packets to a .wfm file (codes or volts) or a CSV file, and import of a .wfm
// file; each with its file dialog, progress and failure popup.
void ExportWaveformCommand(PanelSession *record, bool codes);
void ExportCsvCommand(PanelSession *record);
void ImportWaveformCommand(PanelSession *record);
// ---- measurement panel ----
// Measures the rows of both tables on what the channels hold, when the panel is shown; always 0.
int MeasureSignals(PanelSession *record);
void WireMeasurePanel(PanelSession *record);       // fills the tables' parameter rings, installs callbacks
void ResetMeasureStatistics(PanelSession *record); // Start: every row's statistics begin again
void MeasureRunEnded(PanelSession *record);        // the engine's working storage served that run only
// The tables' rows and the argument fields, from and into the settings file.
void ApplyMeasureSettings(PanelSession *record, const Settings &settings);
void CollectMeasureSettings(PanelSession *record, Settings &settings);
int MSRCallback(int panel, int control, int event, void *data, int, int);
int MSRPCallback(int panel, int control, int event, void *data, int, int);
int PMSRCallback(int panel, int control, int event, void *data, int, int);
// The oscillogram view's "Считать осциллограмму": reads the module's current packet again.
int ReadRAMCallback(int panel, int control, int event, void *data, int, int);

// ---- progress ----
void ProgressBegin(PanelSession *record, int kind, int32_t total, int32_t spare = 0);
int ProgressStep(PanelSession *record, int32_t done); // 1: stop
void ProgressEnd(PanelSession *record);
// The user's Stop: the running operation ends at its next step, and so does any operation nested in it.
void RequestStop(PanelSession *record);
const char *ProgressText(const PanelSession *record, int kind); // null for kinds without text

// ---- test panel ----
void BuildTestPanel(PanelSession *record);            // the tree TEST of the panel TST, with its marks
void PlaceTestPanelContents(PanelSession *record);    // the tree and the log follow the panel's size
void PlaceMeasurePanelContents(PanelSession *record); // the two tables share the panel's size
void PlaceCalibrationPanelContents(
    PanelSession *record); // the table grows, the generator line stays under it
// Appends a protocol line (line feeds in it make more lines) to LOG, scrolls it into view and lets
// events through.
void WriteProtocolLine(PanelSession *record, std::string_view text);
// "Проверить": the checked tests in tree order; one operation at a time.
void RunCheckedTests(PanelSession *record);
int TSTCallback(int panel, int control, int event, void *data, int, int);
int RscLogCallback(int panel, int control, int event, void *data, int, int);
int TESTCallback(int panel, int control, int event, void *data, int, int);
int SaveLogCallback(int panel, int control, int event, void *data, int, int);
int PrintLogCallback(int panel, int control, int event, void *data, int, int);
// ---- calibration panel ----
int CLBCallback(int panel, int control, int event, void *data, int, int);
int WRCLBCallback(int panel, int control, int event, void *data, int, int);
int RscCLBCallback(int panel, int control, int event, void *data, int, int);
int A4HCallback(int panel, int control, int event, void *data, int, int);
int CLBPCallback(int panel, int control, int event, void *data, int, int);
int Connect(int panel, int control, int event, void *data, int, int);
int SetRS(int panel, int control, int event, void *data, int, int);
void WireCalibrationPanel(PanelSession *record);
// The read branch of the coefficient handler, as a configuration load runs it: the stored block into the
// table and the driver's working coefficients, never a write.
void ReadCoefficientsOnLoad(PanelSession *record);
// After the instrument selection: the chosen module's block, serial number and coefficients in the
// table (demo mode: an empty table), so that nothing of the previous module is written to this one.
void ReadCoefficientsOfNewModule(PanelSession *record);
// True when nothing unwritten would be lost, or the user agreed to lose it.
bool ConfirmDiscardCalibration(PanelSession *record);

// ---- panels ----
// Builds the whole panel set (language read from tarq.ini first); false when a panel cannot be loaded.
bool LoadPanels(PanelSession *record);
void ApplyConfiguration(PanelSession *record);
void ApplySettingsFile(PanelSession *record, const Settings &settings);
Settings CollectSettings(PanelSession *record);
void DiscardPanels(PanelSession *record);
void HidePanels(PanelSession *record);
void ShowPanelBase(PanelBase *base);
void HidePanelBase(PanelBase *base);
void LayoutPanelBase(PanelBase *base);
void UpdateOptionsMenu(PanelSession *record);

// ---- tool bars ----
int BuildToolBar(PanelSession *record, std::vector<ToolBarItem> &items, const std::vector<ToolBarItem> &table,
                 int parentPanel, int top, int left, int height, int width, int mode, int buttonSize);
void RefreshToolBarItems(PanelSession *record, std::vector<ToolBarItem> &items);
// The items of each tool bar by name: a table lists its items with these ids in this order (the table's
// builder checks it), and code and tests reach an item only through its id.
enum MainItem : int {
    kItemOptions,
    kItemGap1,
    kItemStart,
    kItemStop,
    kItemCycle,
    kItemResetPanel,
    kItemGap2,
    kItemChannel1,
    kItemGain1,
    kItemChannel2,
    kItemGain2,
    kItemGap3,
    kItemStatus,
    kItemGap4,
    kMainItemCount
};
constexpr int kItemChannelOf[2] = {kItemChannel1, kItemChannel2};
constexpr int kItemGainOf[2] = {kItemGain1, kItemGain2};
enum OscillogramItem : int {
    kOscItemTitle,
    kOscItemGap1,
    kOscItemRead,
    kOscItemGap2,
    kOscItemFirst,
    kOscItemPrevious,
    kOscItemPacket,
    kOscItemNext,
    kOscItemLast,
    kOscItemGap3,
    kOscItemCount
};
enum SpectrumItem : int {
    kFftItemTitle,
    kFftItemGap1,
    kFftItemBuild,
    kFftItemGap2,
    kFftItemWindow,
    kFftItemGap3,
    kFftItemGap4,
    kFftItemGap5,
    kFftItemGap6,
    kFftItemGap7,
    kFftItemCount
};
enum GraphToolItem : int { // the peak mode only on the spectrum
    kToolItemZoomX,
    kToolItemZoomY,
    kToolItemZoomXY,
    kToolItemUnzoom,
    kToolItemCursor,
    kToolItemPeak,
    kToolItemCount
};
enum MeasurementItem : int {
    kMsrItemTitle,
    kMsrItemGap1,
    kMsrItemMeasure,
    kMsrItemGap2,
    kMsrItemResistance,
    kMsrItemVoltage,
    kMsrItemCentre,
    kMsrItemSpan,
    kMsrItemCount
};
enum TestItem : int {
    kTstItemTitle,
    kTstItemGap1,
    kTstItemRun,
    kTstItemGap2,
    kTstItemClear,
    kTstItemSave,
    kTstItemPrint,
    kTstItemGap3,
    kTstItemCount
};
enum AdcItem : int {
    kAcpItemTitle,
    kAcpItemGap1,
    kAcpItemWrite,
    kAcpItemRead,
    kAcpItemAuto,
    kAcpItemReset,
    kAcpItemGap2,
    kAcpItemSignal,
    kAcpItemMode,
    kAcpItemBand,
    kAcpItemTest,
    kAcpItemCount
};
enum CalibrationItem : int {
    kClbItemTitle,
    kClbItemGap1,
    kClbItemCalibrate,
    kClbItemWrite,
    kClbItemRead,
    kClbItemReset,
    kClbItemChannel,
    kClbItemGap2,
    kClbItemResponse,
    kClbItemStep,
    kClbItemCount
};
std::vector<ToolBarItem> MainToolBarTable();
std::vector<ToolBarItem> OscillogramToolBarTable();
std::vector<ToolBarItem> SpectrumToolBarTable();
std::vector<ToolBarItem> GraphToolsTable(bool spectrum);
std::vector<ToolBarItem> MeasurementToolBarTable();
std::vector<ToolBarItem> TestToolBarTable();
std::vector<ToolBarItem> AdcToolBarTable();
std::vector<ToolBarItem> CalibrationToolBarTable();
void SetRunLook(PanelSession *record, bool running);
void WireToolStrip(PanelSession *record, int strip);

} // namespace tarq::shell
