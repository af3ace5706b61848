// SPDX-License-Identifier: GPL-3.0-or-later
// Tool bars built from item tables, and the tool-bar commands of the shell. Handlers that belong to
// the acquisition, spectrum, measurement, ADC, calibration and self-test panels live in their own
// units and are wired to their items here.
#include "nextarq.h"
#include "panel_session.h"
#include "shell_text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tarq::shell {
namespace {

int CiklCallback(int panel, int control, int event, void *data, int, int) {
    // Toggle handler for cycle mode. It reads the toggle's state back from the tool bar instead of
    // from the event, stores it in the session as 0 or 1, and copies it to the arm base panel's
    // "CIKL" control so both switches agree.
    if (event != EVENT_COMMIT) return 0;
    PanelSession *r = LookupRecordFromToolBar(data, panel, control);
    // Skips a missing record or a main tool bar that is not yet built; indexing kItemCycle in a
    // shorter vector would run past its end.
    if (!r || r->mainToolBar.size() <= kItemCycle) return 0;
    const ToolBarItem &cycle = r->mainToolBar[kItemCycle];
    int state = 0;
    GetToolBarItemAttribute(cycle.toolBar, cycle.itemIndex, ATTR_TB_STATE, &state);
    // Any nonzero toggle state becomes 1, so cycleMode only ever holds 0 or 1.
    r->config.cycleMode = state ? 1 : 0;
    if (r->armBase) SetCtrlVal(r->armBase->panel, GetCtrlId(r->armBase->panel, "CIKL"), r->config.cycleMode);
    return 0;
}

int ResetCallback(int panel, int control, int event, void *data, int, int) {
    if (event != EVENT_COMMIT) return 0;
    PanelSession *r = LookupRecordFromToolBar(data, panel, control);
    // A refused gate skips the whole reset, driver calls and settings alike.
    const OperationGate::Token op = BeginCommand(r); // never reprogrammed under another operation
    if (!op) return 0;
    // The driver calls run only with a module present, and each status goes to ReportStatus under
    // the call's name. The settings are applied and the reconfigure flag is set even without a
    // module.
    if (HasModule(r)) {
        ReportStatus(r, "nextarq_reset", nextarq_reset(r->driverSession));
        ReportStatus(r, "nextarq_adcAuto", nextarq_adcAuto(r->driverSession));
    }
    ApplySettings(r);
    r->reconfigure = 1;
    return 0;
}

int EventCallback(int panel, int control, int event, void *data, int, int) {
    if (event != EVENT_COMMIT) return 0;
    // Forwards to SendEvent only when a record is found; the initializer keeps r scoped to that
    // call.
    if (PanelSession *r = LookupRecordFromToolBar(data, panel, control)) SendEvent(r);
    return 0;
}

// Packet buttons and field of the oscillogram view: first, previous, number, next, last. The chosen
// packet is read from the module's memory and shown, as "Считать осциллограмму" does.
int TMPCallback(int panel, int control, int event, void *data, int, int) {
    if (event != EVENT_COMMIT) return 0;
    PanelSession *r = LookupRecordFromToolBar(data, panel, control);
    if (!r) return 0;
    // The first view's tool bar is indexed with the oscillogram table's ids, so it must have been
    // built from OscillogramToolBarTable.
    std::vector<ToolBarItem> &items = r->views[0].toolBar;
    // A shorter or unbuilt item vector is ignored, which keeps kOscItemPacket and the button ids
    // below in range.
    if (items.size() < kOscItemCount) return 0;
    const ToolBarItem *field = &items[kOscItemPacket];
    // BuildToolBar fills itemPanel only for a placed item, so a field that never got a panel ends
    // the handler here.
    if (field->itemPanel <= 0) return 0;
    // The read replaces the record the views show: not under another operation, whose record it is.
    const OperationGate::Token op = r->gate.tryBegin(Operation::Read);
    if (!op) {
        // While another operation runs, the field is put back to the packet already shown, undoing
        // whatever the user typed.
        SetCtrlVal(field->itemPanel, field->itemControl, static_cast<int>(r->config.currentPacket));
        return 0;
    }
    // Starts at 1 so a failed GetCtrlVal still yields a valid packet number.
    int value = 1;
    GetCtrlVal(field->itemPanel, field->itemControl, &value);
    // A packet count below 1 counts as 1, so the clamp range [1, packets] is never empty.
    const int packets = std::max<int>(r->config.packetCount, 1);
    // An event from anywhere but the field's own panel came from a button. The pressed item is
    // found by matching tool bar and item index. With no match, find_if gives end, the difference
    // equals items.size(), and the default leaves the typed value.
    if (panel != field->itemPanel) {
        int toolBar = 0, index = 0;
        GetToolBarFromCtrl(panel, control, &toolBar, &index);
        const auto pressed = std::find_if(items.begin(), items.end(), [&](const ToolBarItem &i) {
            return i.toolBar == toolBar && i.itemIndex == index;
        });
        // Example: the field shows 5 and packetCount is 8. Next gives 6 and Last gives 8. Previous
        // from 1 gives 0, which the clamp below turns back into 1.
        switch (pressed - items.begin()) {
        case kOscItemFirst:
            value = 1;
            break;
        case kOscItemPrevious:
            value = value - 1;
            break;
        case kOscItemNext:
            value = value + 1;
            break;
        case kOscItemLast:
            value = packets;
            break;
        default:
            break;
        }
    }
    r->config.currentPacket = static_cast<int16_t>(std::clamp(value, 1, packets));
    // The field is rewritten with the clamped value, so a typed 0 or a number past the last packet
    // shows the packet actually read.
    SetCtrlVal(field->itemPanel, field->itemControl, static_cast<int>(r->config.currentPacket));
    // The time base is applied for the chosen packet before it is read and drawn.
    ApplyTimeBase(r);
    ReadAndDraw(r);
    return 0;
}

// The tool strip's cycle switch mirrors the main tool bar's.
int StripCycleCallback(int panel, int control, int event, void *data, int, int) {
    if (event != EVENT_COMMIT) return 0;
    // The strip's switch is a plain panel control, so the record is found from the panel rather
    // than through a tool bar.
    PanelSession *r = LookupRecord(data, panel);
    if (!r) return 0;
    int on = 0;
    GetCtrlVal(panel, control, &on);
    r->config.cycleMode = on ? 1 : 0;
    // The main tool bar's toggle is updated only once it exists (toolBar > 0); before BuildToolBar
    // the value lives only in the config.
    if (r->mainToolBar.size() > kItemCycle && r->mainToolBar[kItemCycle].toolBar > 0)
        SetToolBarItemAttribute(r->mainToolBar[kItemCycle].toolBar, r->mainToolBar[kItemCycle].itemIndex,
                                ATTR_TB_STATE, r->config.cycleMode);
    return 0;
}

// Builds one table entry. description[0] holds the Russian text and [1] the English, picked by the
// session language in BuildToolBar. active defaults to 1, and fields not set here keep
// ToolBarItem's own defaults.
ToolBarItem item(int type, int width, const char *ru, const char *en, CtrlCallbackPtr cb, const char *image,
                 int active = 1) {
    ToolBarItem i;
    i.itemType = type;
    i.itemWidth = width;
    i.active = active;
    i.callback = cb;
    i.description[0] = ru;
    i.description[1] = en;
    i.image = image;
    return i;
}
// An item carrying an embedded control loaded from the resource named by panel. BuildToolBar
// installs cb on that control instead of on the tool bar item, and TOOLBAR_CALLBACK_ALL is passed
// as the item's callback kind. The label texts are optional.
ToolBarItem control(int width, const char *ru, const char *en, CtrlCallbackPtr cb, const char *panel,
                    const char *labelRu = nullptr, const char *labelEn = nullptr) {
    ToolBarItem i = item(TOOLBAR_CONTROL, width, ru, en, cb, nullptr);
    i.controlPanel = panel;
    i.callbackKind = TOOLBAR_CALLBACK_ALL;
    i.label[0] = labelRu;
    i.label[1] = labelEn;
    return i;
}
// Returns a copy with active 0. BuildToolBar skips such items in mode 2 and does not display an
// inactive control's panel.
ToolBarItem inactive(ToolBarItem i) {
    i.active = 0;
    return i;
}
// Default width 2; the tables use 8 for their trailing gaps.
ToolBarItem separator(int width = 2) {
    return item(TOOLBAR_SEPARATOR, width, "", "", nullptr, nullptr);
}
// A 30-wide command button with a picture and no callback, so pressing it runs nothing.
ToolBarItem title(const char *ru, const char *en, const char *image) {
    return item(TOOLBAR_COMMAND_BUTTON, 30, ru, en, nullptr, image);
}

// Pairs an item with the id it must occupy, so inOrder can check the table against its id
// constants.
struct Entry {
    int id;
    ToolBarItem item;
};

// A table in the order of its ids. An id out of its place is a mistake in this file; it ends the program
// at the panel's first build, so every test that opens the panel finds it.
std::vector<ToolBarItem> inOrder(const std::vector<Entry> &entries, int count) {
    // Example: ids 0, 1, 3 abort at the third entry with "item 3 listed at place 2".
    std::vector<ToolBarItem> out;
    for (const Entry &e : entries) {
        if (e.id != static_cast<int>(out.size())) {
            std::fprintf(stderr, "tool-bar table: item %d listed at place %zu\n", e.id, out.size());
            std::abort();
        }
        out.push_back(e.item);
    }
    // The count check catches a table that stops before its last ids, which the place check alone
    // cannot see.
    if (static_cast<int>(out.size()) != count) {
        std::fprintf(stderr, "tool-bar table: %zu items of %d\n", out.size(), count);
        std::abort();
    }
    return out;
}

} // namespace

std::vector<ToolBarItem> MainToolBarTable() {
    // The options button carries menu bar "MCFG", which BuildToolBar replaces with the session's
    // shared options menu when one exists. Start and Stop share StartCallback, and Stop begins
    // inactive until SetRunLook swaps them. The status control has no callback; BuildToolBar finds
    // it by its "SLIDE" resource to show progress.
    ToolBarItem options =
        item(TOOLBAR_MENU_BUTTON, 40, "Конфигурация инструмента", "Windows configuration", nullptr, "CONFIG");
    options.menuBar = "MCFG";
    return inOrder({{kItemOptions, options},
                    {kItemGap1, separator()},
                    {kItemStart, item(TOOLBAR_COMMAND_BUTTON, 30, "Пуск", "Run", StartCallback, "RUN")},
                    {kItemStop, item(TOOLBAR_COMMAND_BUTTON, 30, "Стоп", "Stop", StartCallback, "STOP", 0)},
                    {kItemCycle, item(TOOLBAR_TOGGLE_BUTTON, 30, "Цикл", "Cycle", CiklCallback, "CIKL")},
                    {kItemResetPanel,
                     item(TOOLBAR_COMMAND_BUTTON, 30, "Сброс панели", "Reset panel", ResetCallback, "RESET")},
                    {kItemGap2, separator()},
                    {kItemChannel1, item(TOOLBAR_TOGGLE_BUTTON, 30, "Вкл/Выкл канал 1", "On/Off channel 1",
                                         CHCallback, "CH1")},
                    {kItemGain1, control(70, "Усиление,дБ", "Gain, dB", AMPCallback, "AMP")},
                    {kItemChannel2, item(TOOLBAR_TOGGLE_BUTTON, 30, "Вкл/Выкл канал 2", "On/Off channel 2",
                                         CHCallback, "CH2")},
                    {kItemGain2, control(70, "Усиление,дБ", "Gain, dB", AMPCallback, "AMP")},
                    {kItemGap3, separator()},
                    {kItemStatus, control(220, "Индикатор состояния", "Progress Bar", nullptr, "SLIDE")},
                    {kItemGap4, separator(8)}},
                   kMainItemCount);
}

std::vector<ToolBarItem> OscillogramToolBarTable() {
    // All four packet buttons and the "N" field go to TMPCallback, which tells them apart by the
    // pressed item's place in this table.
    return inOrder(
        {{kOscItemTitle, title("Осциллограммa", "Waveform", "OSC")},
         {kOscItemGap1, separator()},
         {kOscItemRead, item(TOOLBAR_COMMAND_BUTTON, 30, "Считать осциллограмму", "Oscillogram reading",
                             ReadRAMCallback, "READ")},
         {kOscItemGap2, separator()},
         {kOscItemFirst,
          item(TOOLBAR_COMMAND_BUTTON, 30, "Номер пакета данных", "Packet number", TMPCallback, "FIRST")},
         {kOscItemPrevious,
          item(TOOLBAR_COMMAND_BUTTON, 30, "Номер пакета данных", "Packet number", TMPCallback, "PREV")},
         {kOscItemPacket,
          control(80, "Номер пакета данных", "Packet number", TMPCallback, "PNPAC", "N", "N")},
         {kOscItemNext,
          item(TOOLBAR_COMMAND_BUTTON, 30, "Номер пакета данных", "Packet number", TMPCallback, "NEXT")},
         {kOscItemLast,
          item(TOOLBAR_COMMAND_BUTTON, 30, "Номер пакета данных", "Packet number", TMPCallback, "LAST")},
         {kOscItemGap3, separator(8)}},
        kOscItemCount);
}

std::vector<ToolBarItem> SpectrumToolBarTable() {
    // Ends with five width-8 separators, each with its own id counted in kFftItemCount.
    return inOrder({{kFftItemTitle, title("Спектральный анализ", "Spectrum", "FFT")},
                    {kFftItemGap1, separator()},
                    {kFftItemBuild, item(TOOLBAR_COMMAND_BUTTON, 30, "Построить спектрограмму",
                                         "Spectrum measurement", FFTCallback, "READ")},
                    {kFftItemGap2, separator()},
                    {kFftItemWindow, control(130, "Преобразование входного сигнала",
                                             "Input signal conversion", FFTWCallback, "PFFTW")},
                    {kFftItemGap3, separator(8)},
                    {kFftItemGap4, separator(8)},
                    {kFftItemGap5, separator(8)},
                    {kFftItemGap6, separator(8)},
                    {kFftItemGap7, separator(8)}},
                   kFftItemCount);
}

std::vector<ToolBarItem> GraphToolsTable(bool spectrum) {
    // Zoom X&Y starts inactive. The other four items are always present.
    std::vector<Entry> t = {
        {kToolItemZoomX, item(TOOLBAR_TOGGLE_BUTTON, 27, "Масштабирование по X (Ctrl+LBD или Ctrl+RBD) ",
                              "X-scale zoom (Ctrl+LBD or Ctrl+RBD)", ARMCallback, "ZOOMX")},
        {kToolItemZoomY, item(TOOLBAR_TOGGLE_BUTTON, 27, "Масштабирование по Y (Shift+LBD или Shift+RBD)",
                              "Y-scale zoom (Shift+LBD or Shift+RBD)", ARMCallback, "ZOOMY")},
        {kToolItemZoomXY, item(TOOLBAR_TOGGLE_BUTTON, 27, "Масштабирование по X&Y", "X&Y scale zoom",
                               ARMCallback, "ZOOMXY", 0)},
        {kToolItemUnzoom,
         item(TOOLBAR_COMMAND_BUTTON, 27, "Сброс экрана", "Reset screen", ARMCallback, "UNZOOM")},
        {kToolItemCursor, item(TOOLBAR_TOGGLE_BUTTON, 27, "Измерение курсорами", "Cursor measurements",
                               ARMCallback, "CURSOR")}};
    // The peak toggle is added only for the spectrum view.
    if (spectrum)
        t.push_back({kToolItemPeak,
                     item(TOOLBAR_TOGGLE_BUTTON, 27, "Пиковый режим", "Peak mode", ARMCallback, "PEAK")});
    // Without it the count is kToolItemPeak. Because inOrder demands ids 0 to n-1, peak must be
    // the last id, and its value equals the number of items before it.
    return inOrder(t, spectrum ? kToolItemCount : kToolItemPeak);
}

std::vector<ToolBarItem> MeasurementToolBarTable() {
    // The argument fields are built hidden: they show while the selected row's parameter takes them. The
    // measure button is offered (an inactive item is dimmed here, so it could never be pressed): it
    // measures again what the channels hold, e.g. after an argument was changed.
    ToolBarItem firstSeparator = separator();
    // Inactive like the fields, so a mode-2 build skips it.
    firstSeparator.active = 0;
    ToolBarItem resistance = control(120, "Сопротивление резистора, Ом", "Resistance, Ohm", PMSRCallback,
                                     "PMSRR", "R,Ом", "R,Ohm");
    ToolBarItem voltage =
        control(120, "Опорное напряжение, В", "Reference voltage, V", PMSRCallback, "PFFTU", "U,В", "U,V");
    ToolBarItem centre =
        control(150, "Центр частота, Гц", "Centre frequency, Hz", PMSRCallback, "PFC", "Fц,Гц", "Fc,Hz");
    ToolBarItem span =
        control(170, "Полоса частот, Гц", "Span, Hz", PMSRCallback, "PSN", "Полоса,Гц", "Span,Hz");
    // The four argument fields start inactive. Their small panels stay hidden until
    // RefreshToolBarItems runs with active set.
    for (ToolBarItem *field : {&resistance, &voltage, &centre, &span})
        field->active = 0;
    return inOrder(
        {{kMsrItemTitle, title("Измерение", "Measure", "MEASURE")},
         {kMsrItemGap1, firstSeparator},
         {kMsrItemMeasure, item(TOOLBAR_COMMAND_BUTTON, 30, "Измерить", "Measure", MSRCallback, "READ")},
         {kMsrItemGap2, separator()},
         {kMsrItemResistance, resistance},
         {kMsrItemVoltage, voltage},
         {kMsrItemCentre, centre},
         {kMsrItemSpan, span}},
        kMsrItemCount);
}

std::vector<ToolBarItem> TestToolBarTable() {
    return inOrder(
        {{kTstItemTitle, title("Проверка", "Testing", "TEST")},
         {kTstItemGap1, separator()},
         {kTstItemRun, item(TOOLBAR_COMMAND_BUTTON, 30, "Проверить", "Testing", TSTCallback, "RUN")},
         {kTstItemGap2, separator()},
         {kTstItemClear,
          item(TOOLBAR_COMMAND_BUTTON, 30, "Очистить окно", "Reset log", RscLogCallback, "CLEAR")},
         {kTstItemSave,
          item(TOOLBAR_COMMAND_BUTTON, 30, "Сохранить протокол", "Save protocol", SaveLogCallback, "SAVE")},
         {kTstItemPrint,
          item(TOOLBAR_COMMAND_BUTTON, 30, "Печать протокола", "Print protocol", PrintLogCallback, "PRINT")},
         {kTstItemGap3, separator(8)}},
        kTstItemCount);
}

std::vector<ToolBarItem> AdcToolBarTable() {
    // The frequency-range control is built inactive, so its panel is not displayed at build time.
    return inOrder(
        {{kAcpItemTitle, title("Настройка АЦП", "ADC setup", "ADC")},
         {kAcpItemGap1, separator()},
         {kAcpItemWrite, item(TOOLBAR_COMMAND_BUTTON, 30, "Записать настройки АЦП", "Write ADC settings",
                              ACPCallback, "WRITE")},
         {kAcpItemRead, item(TOOLBAR_COMMAND_BUTTON, 30, "Считать настройки АЦП", "Read ADC settings",
                             RACPCallback, "READ")},
         {kAcpItemAuto, item(TOOLBAR_COMMAND_BUTTON, 30, "Авто настройки АЦП", "Automatic ADC settings",
                             AutoACPCallback, "AUTO")},
         {kAcpItemReset, item(TOOLBAR_COMMAND_BUTTON, 30, "Сброс настроек АЦП", "Reset ADC settings",
                              RscACPCallback, "RESET")},
         {kAcpItemGap2, separator()},
         {kAcpItemSignal, control(190, "Входной сигнал", "Signal input", ACPCallback, "CSGNL")},
         {kAcpItemMode, control(180, "Режим конфигурации", "Configuration mode", ACPCallback, "CMODE")},
         {kAcpItemBand, inactive(control(150, "Частотный диапазон", "Frequency range", ACPCallback, "CDF"))},
         {kAcpItemTest, control(150, "Тестовый режим", "Mode tests", ACPCallback, "CDM")}},
        kAcpItemCount);
}

std::vector<ToolBarItem> CalibrationToolBarTable() {
    // Write, read and the channel field share WRCLBCallback, and the response button and its step
    // field share A4HCallback, so each handler tells its sources apart itself.
    return inOrder({{kClbItemTitle, title("Калибровка", "Calibration", "CALIB")},
                    {kClbItemGap1, separator()},
                    {kClbItemCalibrate,
                     item(TOOLBAR_COMMAND_BUTTON, 30, "Калибровка", "Calibration", CLBCallback, "RUN")},
                    {kClbItemWrite, item(TOOLBAR_COMMAND_BUTTON, 30, "Записать коэффициенты",
                                         "Write parameters", WRCLBCallback, "WRITE")},
                    {kClbItemRead, item(TOOLBAR_COMMAND_BUTTON, 30, "Считать коэффициенты", "Read parameters",
                                        WRCLBCallback, "READ")},
                    {kClbItemReset, item(TOOLBAR_COMMAND_BUTTON, 30, "Сброс коэффициентов",
                                         "Reset parameters", RscCLBCallback, "RESET")},
                    {kClbItemChannel, control(110, "Выбор канала", "Select channel", WRCLBCallback, "PADD")},
                    {kClbItemGap2, separator()},
                    {kClbItemResponse,
                     item(TOOLBAR_COMMAND_BUTTON, 30, "АЧХ", "Frequency response", A4HCallback, "ACH")},
                    {kClbItemStep, control(160, "Шаг АЧХ,МГц", "Frequency response step, MHz", A4HCallback,
                                           "PNA4", "Шаг АЧХ,МГц", "Step,MHz")}},
                   kClbItemCount);
}

// Copies the table into items, the session's live copy that records where each item landed. It
// loads a "TOOL" backing panel under parentPanel and creates bars. It then inserts the items with
// their pictures, embedded panels and menus, and displays the backing panel. It returns the
// backing handle, or 0 if that panel failed to load.
int BuildToolBar(PanelSession *r, std::vector<ToolBarItem> &items, const std::vector<ToolBarItem> &table,
                 int parentPanel, int top, int left, int height, int width, int mode, int buttonSize) {
    // Assigned first, so even after an early return the caller holds the table, with the bar
    // handles left as the table gave them.
    items = table;
    const int backing = LoadPanel(parentPanel, ResourceDir(), "TOOL");
    if (backing <= 0) return 0;
    if (r->language) LocalizePanel(backing, PanelLanguageFile());
    SetPanelAttribute(backing, ATTR_CALLBACK_DATA, static_cast<void *>(r));
    // Sized before its bars are made, so that a bar fitted to it spans the whole width given (not only the
    // resource's own width, which cut off the last items of a wider bar).
    if (height > 0 && width > 0) {
        SetPanelPos(backing, top, left);
        SetPanelSize(backing, height, width);
    }
    // 0 selects the Russian texts, 1 the English ones.
    const int language = r->language ? 1 : 0;
    int toolBar = 0;
    int placed = 0;
    for (ToolBarItem &it : items) {
        if (mode == 2 && !it.active) continue;
        // Mode 0 puts every item on one bar, opening a new bar only at the start or at an item of
        // type -1. Any other mode gives each item its own bar. In mode 2 the bars stack buttonSize
        // apart: with buttonSize 30, the third placed item's bar sits at top 62.
        if (mode != 0 || !toolBar || it.itemType == -1) {
            const int barTop = mode == 2 ? 2 + placed * buttonSize : 2;
            toolBar =
                NewToolBar(backing, barTop, 0, mode == 2 ? buttonSize : 0, mode == 2 ? width : 0, buttonSize);
            // A failed bar returns the backing panel undisplayed, and the later items keep no
            // handles.
            if (toolBar < 0) return backing;
            SetToolBarItemAttribute(toolBar, 0, ATTR_TB_CALLBACK_DATA, static_cast<void *>(r));
        }
        // Type -1 only starts a new bar and is never inserted itself.
        if (it.itemType == -1) continue;
        const int index = InsertToolBarItem(toolBar, -1, it.itemType, it.active, it.description[language],
                                            it.callbackKind, it.controlPanel ? nullptr : it.callback, r);
        // A failed insert is skipped and not counted in placed, so in mode 2 the next bar takes
        // its slot.
        if (index < 0) continue;
        ++placed;
        it.toolBar = toolBar;
        it.itemIndex = index;
        it.backing = backing;
        // Points at the tool bar's own control for now; embedded controls replace this with their
        // small panel below.
        GetToolBarItemCtrl(toolBar, index, &it.itemPanel, &it.itemControl);
        if (!it.itemShown) SetToolBarItemAttribute(toolBar, index, ATTR_TB_VISIBLE, 0);
        if (it.itemWidth > 0) SetToolBarItemAttribute(toolBar, index, ATTR_TB_WIDTH, it.itemWidth);
        if (it.image && r->imagesPanel > 0) {
            // A picture that holds words has an English twin named with "_EN".
            const int english =
                language == 1 ? GetCtrlId(r->imagesPanel, (std::string(it.image) + "_EN").c_str()) : 0;
            const int picture = english > 0 ? english : GetCtrlId(r->imagesPanel, it.image);
            int bitmap = 0;
            if (picture > 0 && GetCtrlBitmap(r->imagesPanel, picture, &bitmap) >= 0) {
                SetToolBarItemAttribute(toolBar, index, ATTR_TB_IMAGE, bitmap);
                // The bitmap handle from GetCtrlBitmap is discarded once set on the item.
                DiscardBitmap(bitmap);
            }
        }
        if (it.controlPanel) {
            // The embedded control lives in its own small panel over the item's slot.
            int slotPanel = 0, slot = 0;
            GetToolBarItemCtrl(toolBar, index, &slotPanel, &slot);
            int sTop = 0, sLeft = 0, sHeight = 0, sWidth = 0;
            GetCtrlAttribute(slotPanel, slot, ATTR_TOP, &sTop);
            GetCtrlAttribute(slotPanel, slot, ATTR_LEFT, &sLeft);
            GetCtrlAttribute(slotPanel, slot, ATTR_HEIGHT, &sHeight);
            GetCtrlAttribute(slotPanel, slot, ATTR_WIDTH, &sWidth);
            const int small = LoadPanel(slotPanel, ResourceDir(), it.controlPanel);
            if (small > 0) {
                if (r->language) LocalizePanel(small, PanelLanguageFile());
                SetPanelAttribute(small, ATTR_CALLBACK_DATA, static_cast<void *>(r));
                SetPanelPos(small, sTop + 2, sLeft + 2);
                SetPanelSize(small, std::max(sHeight - 4, 1), std::max(sWidth - 4, 1));
                it.itemPanel = small;
                // From here on, itemPanel and itemControl name control 2 of the small panel, which
                // is where TMPCallback reads and writes the packet field.
                it.itemControl = 2;
                SetCtrlAttribute(small, 2, ATTR_WIDTH, std::max(sWidth - 8, 1));
                if (it.callback) InstallCtrlCallback(small, 2, it.callback, r);
                SetCtrlAttribute(small, 2, ATTR_TOOLTIP_TEXT, it.description[language]);
                if (const char *label = it.label[language]) {
                    // A tool bar has no room above its fields: the label stands left of the value, in the
                    // width its characters take.
                    const int labelWidth = 8 * static_cast<int>(countCharacters(label)) + 4;
                    SetCtrlAttribute(small, 2, ATTR_LABEL_TEXT, label);
                    SetCtrlAttribute(small, 2, ATTR_LABEL_TOP, 5);
                    SetCtrlAttribute(small, 2, ATTR_LABEL_LEFT, 2);
                    SetCtrlAttribute(small, 2, ATTR_LEFT, 2 + labelWidth);
                    SetCtrlAttribute(small, 2, ATTR_WIDTH, std::max(sWidth - labelWidth - 10, 40));
                }
                // Inactive controls are loaded but not shown; RefreshToolBarItems displays them
                // once active.
                if (it.active) DisplayPanel(small);
                // A hidden field with no label is also dimmed.
                if (!it.itemShown && !it.label[language]) SetCtrlAttribute(small, 2, ATTR_DIMMED, 1);
            }
        }
        if (it.menuBar) {
            it.pullDown = LoadMenuBar(0, ResourceDir(), it.menuBar);
            if (it.pullDown > 0) {
                if (r->language) LocalizeMenuBar(it.pullDown, PanelLanguageFile());
                // The freshly loaded "MCFG" menu is dropped in favour of the session's existing
                // options menu, so every options button opens that same menu.
                if (r->optionsMenu > 0 && std::string(it.menuBar) == "MCFG") {
                    DiscardMenuBar(it.pullDown);
                    it.pullDown = r->optionsMenu; // the options menu is one object, kept in step
                }
                SetToolBarItemAttribute(toolBar, index, ATTR_TB_MENU_BAR, it.pullDown);
            }
        }
    }
    // Shown only after all bars and items are in place.
    DisplayPanel(backing);
    // The status indicator of the main tool bar shows the progress texts.
    for (ToolBarItem &it : items)
        if (it.controlPanel && std::string(it.controlPanel) == "SLIDE" && it.itemPanel > 0) {
            r->progress.statusPanel = it.itemPanel;
            r->progress.statusControl = it.itemControl;
        }
    return backing;
}

void WireToolStrip(PanelSession *r, int strip) {
    // Each named strip control gets its handler with the session as data. The strip's "CONFIG"
    // control runs the reset, not the options menu.
    InstallCtrlCallback(strip, GetCtrlId(strip, "RUN"), StartCallback, r);
    InstallCtrlCallback(strip, GetCtrlId(strip, "CIKL"), StripCycleCallback, r);
    InstallCtrlCallback(strip, GetCtrlId(strip, "EVENT"), EventCallback, r);
    InstallCtrlCallback(strip, GetCtrlId(strip, "CONFIG"), ResetCallback, r);
}

// Pushes each built item's current itemShown and active flags to the toolkit, so call it after
// changing those fields in the live copy. Unbuilt items (toolBar <= 0) are skipped, and embedded
// panels are shown or hidden by active.
void RefreshToolBarItems(PanelSession *, std::vector<ToolBarItem> &items) {
    for (ToolBarItem &it : items) {
        if (it.toolBar <= 0) continue;
        SetToolBarItemAttribute(it.toolBar, it.itemIndex, ATTR_TB_VISIBLE, it.itemShown);
        SetToolBarItemAttribute(it.toolBar, it.itemIndex, ATTR_TB_ACTIVE, it.active);
        if (it.controlPanel && it.itemPanel > 0) {
            if (it.active)
                DisplayPanel(it.itemPanel);
            else
                HidePanel(it.itemPanel);
        }
    }
}

void SetRunLook(PanelSession *r, bool running) {
    // The size check on kItemStop also covers kItemStart, which inOrder fixes as an earlier place.
    // Exactly one of the two buttons is left active.
    if (r->mainToolBar.size() > kItemStop) {
        ToolBarItem &start = r->mainToolBar[kItemStart];
        ToolBarItem &stop = r->mainToolBar[kItemStop];
        start.active = running ? 0 : 1;
        stop.active = running ? 1 : 0;
        if (start.toolBar > 0)
            SetToolBarItemAttribute(start.toolBar, start.itemIndex, ATTR_TB_ACTIVE, start.active);
        if (stop.toolBar > 0)
            SetToolBarItemAttribute(stop.toolBar, stop.itemIndex, ATTR_TB_ACTIVE, stop.active);
    }
    // The strip's "RUN" control on the arm base panel is set to 1 while running and 0 otherwise.
    if (r->armBase) SetCtrlVal(r->armBase->panel, GetCtrlId(r->armBase->panel, "RUN"), running ? 1 : 0);
}

} // namespace tarq::shell
