// SPDX-License-Identifier: GPL-3.0-or-later
// The measurement panel: one table per channel whose rows name the parameters to measure, the argument
// fields of its tool bar that follow the selected row, and MeasureSignals, which measures what the
// channels hold after every read and shows each row's result beside its statistics since Start.
//
// The numbers come from the engine (measure.h); this unit only reads the rows, hands the engine the
// buffers as they are held at that moment and writes the texts. No events are processed between
// taking the buffers and writing the results, so nothing can free or resize them meanwhile.
#include "measure_panel.h"
#include "measure.h"
#include "panel_session.h"
#include "shell_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

namespace tarq::shell {
namespace {

// Columns of both tables (from 1): the parameter, its result, its two arguments, then the statistics.
constexpr int kColParameter = 1, kColResult = 2, kColArgument1 = 3, kColArgument2 = 4, kColMean = 5,
              kColMin = 6, kColMax = 7, kColStdDev = 8, kColCount = 9;
constexpr int kColumnWidths[] = {212, 104, 80, 76, 100, 100, 100, 88, 44};

int msrPanel(const PanelSession *r) {
    return r->msrBase ? r->msrBase->panel : 0;
}

int tableOf(int panel, int channel) {
    return GetCtrlId(panel, channel == 0 ? "TABLE" : "TABLE_2");
}

// 0 or 1 for the tables of the panel, -1 for any other control.
int channelOfTable(int panel, int control) {
    if (control <= 0) return -1;
    for (int k = 0; k < 2; ++k)
        if (control == tableOf(panel, k)) return k;
    return -1;
}

int rowCount(int panel, int table) {
    int rows = 0;
    if (GetNumTableRows(panel, table, &rows) < 0) return 0;
    return rows;
}

double cellNumber(int panel, int table, int row, int column) {
    double v = 0.0;
    if (GetTableCellVal(panel, table, MakePoint(column, row), &v) < 0) return 0.0;
    return v;
}

// The row's parameter: the ring holds the parameters in their order, so its index is the parameter,
// whatever the language and spelling of the item's text.
MeasureParameter rowParameter(const PanelSession *, int panel, int table, int row) {
    int index = 0;
    if (GetTableCellVal(panel, table, MakePoint(kColParameter, row), &index) < 0 || index < 0 ||
        index >= kMeasureParameterCount)
        return MeasureParameter::None;
    return static_cast<MeasureParameter>(index);
}

std::vector<MeasureRow> readRows(const PanelSession *r, int panel, int table) {
    std::vector<MeasureRow> rows(static_cast<size_t>(rowCount(panel, table)));
    for (size_t i = 0; i < rows.size(); ++i) {
        const int row = static_cast<int>(i) + 1;
        rows[i].parameter = rowParameter(r, panel, table, row);
        rows[i].argument1 = cellNumber(panel, table, row, kColArgument1);
        rows[i].argument2 = cellNumber(panel, table, row, kColArgument2);
    }
    return rows;
}

// The tool-bar items holding a parameter's first and second argument (-1: none).
std::array<int, 2> argumentItems(MeasureParameter p) {
    switch (p) {
    case MeasureParameter::Power:
        return {kMsrItemResistance, -1};
    case MeasureParameter::Ratio:
        return {kMsrItemVoltage, -1};
    case MeasureParameter::BandPower:
    case MeasureParameter::BandDensity:
        return {kMsrItemCentre, kMsrItemSpan};
    default:
        return {-1, -1};
    }
}

double fieldValue(const PanelSession *r, int item) {
    const ToolBarItem &it = r->msrBase->toolBar[static_cast<size_t>(item)];
    double v = 0.0;
    if (it.itemPanel > 0) GetCtrlVal(it.itemPanel, it.itemControl, &v);
    return v;
}

void setFieldValue(const PanelSession *r, int item, double value) {
    const ToolBarItem &it = r->msrBase->toolBar[static_cast<size_t>(item)];
    if (it.itemPanel > 0) SetCtrlVal(it.itemPanel, it.itemControl, value);
}

std::string numberText(double value, int decimals) {
    return FormatNumber(kFormatEngineering, value, decimals);
}

void clearStatistics(int panel, int table, int row) {
    for (int col = kColMean; col <= kColCount; ++col)
        SetTableCellVal(panel, table, MakePoint(col, row), "");
}

// Statistics cells of a row: empty while it has nothing to show, "-" for a figure not computable yet.
void showStatistics(int panel, int table, int row, MeasureParameter p, const RowStatistics *s,
                    bool measured) {
    if (p == MeasureParameter::None || !s || (s->count() == 0 && !measured)) {
        clearStatistics(panel, table, row);
        return;
    }
    const int decimals = parameterDecimals(p);
    const double figures[4] = {s->mean(), s->min(), s->max(), s->stdDev()};
    for (int i = 0; i < 4; ++i)
        SetTableCellVal(panel, table, MakePoint(kColMean + i, row), numberText(figures[i], decimals).c_str());
    SetTableCellVal(panel, table, MakePoint(kColCount, row), std::to_string(s->count()).c_str());
}

// The SFDR rows say which harmonics their figure leaves out; every other row has no tooltip.
void showTooltip(const PanelSession *r, int panel, int table, int row, MeasureParameter p) {
    const std::string text(parameterTooltip(p, r->language));
    for (int col : {kColParameter, kColResult})
        SetTableCellAttribute(panel, table, MakePoint(col, row), ATTR_TOOLTIP_TEXT, text.c_str());
}

double &lastArgument(PanelSession *r, int item) {
    return MeasureOf(r).arguments[item - kMsrItemResistance];
}

// A parameter chosen for a row whose arguments were never set takes the values last typed into the
// argument fields (50 ohm, 1 V, 5 MHz in a 1 MHz band as built) rather than 0, which no measurement
// can use.
void seedArguments(PanelSession *r, int panel, int table, int row, MeasureParameter p) {
    const std::array<int, 2> items = argumentItems(p);
    for (int i = 0; i < 2; ++i) {
        if (items[i] < 0) continue;
        const int column = i == 0 ? kColArgument1 : kColArgument2;
        if (cellNumber(panel, table, row, column) > 0.0) continue;
        SetTableCellVal(panel, table, MakePoint(column, row), lastArgument(r, items[i]));
    }
}

// The argument cells of a row hold numbers only where its parameter takes them; elsewhere they stay
// blank rather than show a 0 that means nothing.
void showArgumentCells(int panel, int table, int row, MeasureParameter p) {
    const std::array<int, 2> items = argumentItems(p);
    for (int i = 0; i < 2; ++i) {
        const Point cell = MakePoint(i == 0 ? kColArgument1 : kColArgument2, row);
        const int wanted = items[i] >= 0 ? VAL_CELL_NUMERIC : VAL_CELL_STRING;
        int type = -1;
        GetTableCellAttribute(panel, table, cell, ATTR_CELL_TYPE, &type);
        if (type != wanted) SetTableCellAttribute(panel, table, cell, ATTR_CELL_TYPE, wanted);
    }
}

// A row now measures something else: its last result and its statistics were of the earlier
// measurement and start again.
void restartRow(PanelSession *r, int panel, int table, int channel, int row) {
    SetTableCellVal(panel, table, MakePoint(kColResult, row), "");
    clearStatistics(panel, table, row);
    MeasureOf(r).statistics.resetRow(channel, static_cast<size_t>(row - 1));
}

bool positiveFinite(double v) {
    return std::isfinite(v) && v > 0.0;
}

bool cycling(const PanelSession *r) {
    return r->gate.running(Operation::Run) && r->config.cycleMode;
}

} // namespace

void WireMeasurePanel(PanelSession *r) {
    const int panel = msrPanel(r);
    if (panel <= 0) return;
    for (int k = 0; k < 2; ++k) {
        const int table = tableOf(panel, k);
        if (table <= 0) continue;
        // The ring's items are the parameters in their order (the item's index is the parameter).
        for (int row = 1; row <= rowCount(panel, table); ++row) {
            for (int p = 0; p < kMeasureParameterCount; ++p) {
                const std::string name(parameterName(static_cast<MeasureParameter>(p), r->language));
                InsertTableCellRingItem(panel, table, MakePoint(kColParameter, row), -1, name.c_str());
            }
            showArgumentCells(panel, table, row, rowParameter(r, panel, table, row));
        }
        for (int col = 1; col <= static_cast<int>(std::size(kColumnWidths)); ++col)
            SetTableColumnAttribute(panel, table, col, ATTR_WIDTH, kColumnWidths[col - 1]);
        InstallCtrlCallback(panel, table, MSRPCallback, r);
    }
    if (!r->msrBase || r->msrBase->toolBar.size() <= kMsrItemSpan) return;
    for (int item : {kMsrItemResistance, kMsrItemVoltage, kMsrItemCentre, kMsrItemSpan})
        lastArgument(r, item) = fieldValue(r, item);
}

void ApplyMeasureSettings(PanelSession *r, const Settings &settings) {
    const int panel = msrPanel(r);
    if (panel <= 0 || !r->msrBase || r->msrBase->toolBar.size() <= kMsrItemSpan) return;
    constexpr int items[4] = {kMsrItemResistance, kMsrItemVoltage, kMsrItemCentre, kMsrItemSpan};
    if (settings.measureArguments) {
        // "R:U:Fc:Span"; a value that is not a positive number keeps the field's own.
        std::string_view text = *settings.measureArguments;
        for (int item : items) {
            const std::size_t colon = std::min(text.find(':'), text.size());
            const std::string_view number = text.substr(0, colon);
            text.remove_prefix(std::min(colon + 1, text.size()));
            double v = 0.0;
            const auto res = std::from_chars(number.data(), number.data() + number.size(), v);
            if (res.ec != std::errc() || res.ptr != number.data() + number.size() || !positiveFinite(v))
                continue;
            setFieldValue(r, item, v);
            lastArgument(r, item) = fieldValue(r, item); // as the field holds it, within its range
        }
    }
    for (int k = 0; k < 2; ++k) {
        const int table = tableOf(panel, k);
        for (int row = 1; row <= std::min(rowCount(panel, table), kMeasureTableRows); ++row) {
            const std::optional<std::string> &stored = settings.measureRows[k][static_cast<size_t>(row - 1)];
            if (!stored) continue;
            const MeasureRow m = parseStoredRow(*stored);
            SetTableCellVal(panel, table, MakePoint(kColParameter, row), static_cast<int>(m.parameter));
            showArgumentCells(panel, table, row, m.parameter);
            const double args[2] = {m.argument1, m.argument2};
            for (int i = 0; i < parameterArgumentCount(m.parameter); ++i)
                if (positiveFinite(args[i]))
                    SetTableCellVal(panel, table, MakePoint(i == 0 ? kColArgument1 : kColArgument2, row),
                                    args[i]);
            seedArguments(r, panel, table, row, m.parameter);
            showTooltip(r, panel, table, row, m.parameter);
            restartRow(r, panel, table, k, row);
        }
    }
}

void CollectMeasureSettings(PanelSession *r, Settings &settings) {
    const int panel = msrPanel(r);
    if (panel <= 0 || !r->msrBase || r->msrBase->toolBar.size() <= kMsrItemSpan) return;
    std::string arguments;
    for (int item : {kMsrItemResistance, kMsrItemVoltage, kMsrItemCentre, kMsrItemSpan}) {
        char number[32];
        const auto res = std::to_chars(number, number + sizeof number, lastArgument(r, item));
        if (!arguments.empty()) arguments += ':';
        arguments.append(number, res.ptr);
    }
    settings.measureArguments = arguments;
    for (int k = 0; k < 2; ++k) {
        const int table = tableOf(panel, k);
        const std::vector<MeasureRow> rows = readRows(r, panel, table);
        for (size_t i = 0; i < rows.size() && i < kMeasureTableRows; ++i)
            settings.measureRows[k][i] = formatStoredRow(rows[i]);
    }
}

void PlaceMeasurePanelContents(PanelSession *r) {
    const int panel = msrPanel(r);
    if (panel <= 0) return;
    // As built: each channel's label 18 pixels over its table, the first table at 56, margins of 4.
    constexpr int kFirstTop = 56, kLabel = 18, kMargin = 4, kLeast = 60;
    int height = 0, width = 0;
    GetPanelAttribute(panel, ATTR_HEIGHT, &height);
    GetPanelAttribute(panel, ATTR_WIDTH, &width);
    const int tableHeight = std::max((height - kFirstTop - kLabel - 2 * kMargin) / 2, kLeast);
    const int inner = std::max(width - 2 * kMargin, kLeast);
    const int secondTop = kFirstTop + tableHeight + kLabel + kMargin;
    for (int k = 0; k < 2; ++k) {
        const int table = tableOf(panel, k);
        if (table <= 0) continue;
        SetCtrlAttribute(panel, table, ATTR_TOP, k == 0 ? kFirstTop : secondTop);
        SetCtrlAttribute(panel, table, ATTR_WIDTH, inner);
        SetCtrlAttribute(panel, table, ATTR_HEIGHT, tableHeight);
    }
    const int label = GetCtrlId(panel, "TXT_CH2");
    if (label > 0) SetCtrlAttribute(panel, label, ATTR_TOP, secondTop - kLabel);
}

void ResetMeasureStatistics(PanelSession *r) {
    MeasureOf(r).statistics.reset();
    MeasureOf(r).messages.clear();
    const int panel = msrPanel(r);
    if (panel <= 0) return;
    for (int k = 0; k < 2; ++k) {
        const int table = tableOf(panel, k);
        for (int row = 1; row <= rowCount(panel, table); ++row)
            clearStatistics(panel, table, row);
    }
}

void MeasureRunEnded(PanelSession *r) {
    MeasureOf(r).engine.release();
}

int MeasureSignals(PanelSession *r) {
    const int panel = msrPanel(r);
    if (panel <= 0 || !r->msrBase->node.shown) return 0; // a hidden panel measures nothing
    ProgressBegin(r, 5, 8);
    struct EndProgress {
        PanelSession *r;
        ~EndProgress() { ProgressEnd(r); }
    } end{r};
    const int tables[2] = {tableOf(panel, 0), tableOf(panel, 1)};
    if (ProgressStep(r, 0)) {
        // Stopped before the new record was measured: no result of the earlier one stays beside it.
        for (int table : tables)
            for (int row = 1; row <= rowCount(panel, table); ++row)
                SetTableCellVal(panel, table, MakePoint(kColResult, row), "");
        return 0;
    }
    // The rows and the buffers as they are now; no event is processed until the results are written.
    std::array<std::vector<MeasureRow>, 2> rows;
    std::array<MeasureChannel, 2> channels;
    for (int k = 0; k < 2; ++k) {
        rows[k] = readRows(r, panel, tables[k]);
        const ChannelData &ch = r->channelData[k];
        channels[k].enabled = r->config.channel[k].enabled != 0;
        // A channel switched off offers nothing, not even to the other channel's phase.
        if (channels[k].enabled && ch.dataValid) channels[k].samples = ch.samples;
    }
    MeasureSettings settings;
    if (r->views[0].sampleInterval > 0.0) settings.dt = r->views[0].sampleInterval;
    settings.leftTime = r->views[0].xResetLeft;
    settings.spanCode = r->config.spanCode;
    settings.language = r->language;
    const MeasurePass pass = MeasureOf(r).engine.measure(channels, rows, settings);
    if (!cycling(r)) MeasureOf(r).engine.release(); // kept only for the next pass of a cycle
    MeasureOf(r).statistics.add(rows, pass);
    for (int k = 0; k < 2; ++k)
        for (size_t i = 0; i < rows[k].size(); ++i) {
            const int row = static_cast<int>(i) + 1;
            const RowResult &result = pass.rows[k][i];
            SetTableCellVal(panel, tables[k], MakePoint(kColResult, row), result.text.c_str());
            showStatistics(panel, tables[k], row, rows[k][i].parameter, MeasureOf(r).statistics.row(k, i),
                           result.measured);
            showTooltip(r, panel, tables[k], row, rows[k][i].parameter);
        }
    // Each message once per pass; in a cycle, a message the last pass showed already is not shown again
    // (a popup after every pass would leave the user no moment to reach Stop or the argument).
    std::vector<std::string> shown = std::move(MeasureOf(r).messages);
    const bool repeatQuiet = cycling(r);
    MeasureOf(r).messages = pass.messages;
    for (const std::string &m : pass.messages) {
        if (repeatQuiet && std::find(shown.begin(), shown.end(), m) != shown.end()) continue;
        ShowMessage(r, m);
        if (r->gate.quitRequested()) break;
    }
    return 0;
}

int MSRPCallback(int panel, int control, int event, void *data, int eventData1, int eventData2) {
    if (event != EVENT_VAL_CHANGED && event != EVENT_LEFT_CLICK_UP && event != EVENT_ACTIVE_CELL_CHANGE)
        return 0;
    PanelSession *r = LookupRecord(data, panel);
    if (!r || panel != msrPanel(r) || !r->msrBase || r->msrBase->toolBar.size() <= kMsrItemSpan) return 0;
    const int channel = channelOfTable(panel, control);
    if (channel < 0) return 0;
    if (event == EVENT_VAL_CHANGED && eventData1 >= 1 && eventData1 <= rowCount(panel, control)) {
        const int row = eventData1, column = eventData2;
        if (column == kColParameter || column == kColArgument1 || column == kColArgument2) {
            if (column == kColParameter) {
                const MeasureParameter p = rowParameter(r, panel, control, row);
                showArgumentCells(panel, control, row, p);
                seedArguments(r, panel, control, row, p);
                showTooltip(r, panel, control, row, p);
            }
            restartRow(r, panel, control, channel, row);
        }
    }
    // The argument fields follow the active row: exactly those of its parameter show, with its values.
    Point cell{};
    if (GetActiveTableCell(panel, control, &cell) < 0 || cell.y < 1 || cell.y > rowCount(panel, control))
        return 0;
    for (int item : {kMsrItemResistance, kMsrItemVoltage, kMsrItemCentre, kMsrItemSpan})
        r->msrBase->toolBar[static_cast<size_t>(item)].active = 0;
    const std::array<int, 2> items = argumentItems(rowParameter(r, panel, control, cell.y));
    for (int i = 0; i < 2; ++i) {
        if (items[i] < 0) continue;
        r->msrBase->toolBar[static_cast<size_t>(items[i])].active = 1;
        setFieldValue(r, items[i],
                      cellNumber(panel, control, cell.y, i == 0 ? kColArgument1 : kColArgument2));
    }
    RefreshToolBarItems(r, r->msrBase->toolBar);
    return 0;
}

int PMSRCallback(int panel, int, int event, void *data, int, int) {
    if (event != EVENT_VAL_CHANGED) return 0;
    PanelSession *r = LookupRecord(data, panel);
    if (!r || !r->msrBase || r->msrBase->toolBar.size() <= kMsrItemSpan) return 0;
    const int msr = msrPanel(r);
    if (msr <= 0) return 0;
    // The table the user works in is the measurement panel's active control.
    const int table = GetActiveCtrl(msr);
    const int channel = channelOfTable(msr, table);
    if (channel < 0) return 0;
    Point cell{};
    if (GetActiveTableCell(msr, table, &cell) < 0 || cell.y < 1 || cell.y > rowCount(msr, table)) return 0;
    const std::array<int, 2> items = argumentItems(rowParameter(r, msr, table, cell.y));
    bool changed = false;
    for (int i = 0; i < 2; ++i) {
        if (items[i] < 0) continue;
        const int column = i == 0 ? kColArgument1 : kColArgument2;
        const double value = fieldValue(r, items[i]);
        lastArgument(r, items[i]) = value;
        if (value == cellNumber(msr, table, cell.y, column)) continue;
        SetTableCellVal(msr, table, MakePoint(column, cell.y), value);
        changed = true;
    }
    if (changed) restartRow(r, msr, table, channel, cell.y);
    return 0;
}

int MSRCallback(int panel, int control, int event, void *data, int, int) {
    if (event != EVENT_COMMIT) return 0;
    PanelSession *r = LookupRecordFromToolBar(data, panel, control);
    if (!r || !r->msrBase || r->msrBase->toolBar.size() <= kMsrItemMeasure) return 0;
    const ToolBarItem &item = r->msrBase->toolBar[kMsrItemMeasure];
    if (panel != item.itemPanel || control != item.itemControl) return 0;
    // Not inside another operation: a cycle measures every pass itself, and a calibration's records are
    // not the user's signal.
    if (r->gate.module() != Operation::None) return 0;
    const OperationGate::Token op = r->gate.tryBegin(Operation::Measure);
    if (!op) return 0;
    MeasureSignals(r);
    ProgressEnd(r);
    return 0;
}

} // namespace tarq::shell
