// SPDX-License-Identifier: GPL-3.0-or-later
// The menu's waveform file commands: export of the module's packets to a .wfm file (codes or volts) or
// to CSV, and import of a .wfm file into the module memory, shown as the file holds it. The files
// themselves (checks, formats, atomic writing) are the core's; here are the dialogs, the module's
// settings around them, the progress and the popups.
#include "acquisition_math.h"
#include "csv_export.h"
#include "nextarq.h"
#include "panel_session.h"
#include "waveform_file.h"

#include <algorithm>
#include <functional>
#include <string>

namespace tarq::shell {
namespace {

// What a file unit gave back: its status (kWaveform…) and, for a driver failure, the driver's status.
struct Result {
    int status = kWaveformOk;
    int32_t driverStatus = 0;
};

// The command's own failure text, with what went wrong when the status says more than the text.
void reportFailure(PanelSession *r, const char *ru, const char *en, Result result) {
    std::string text = Text(r, ru, en);
    if (result.status == kWaveformDriverFailed && result.driverStatus != 0) {
        char driver[NEXTARQ_TEXT_SIZE] = {};
        nextarq_error_message_lang(result.driverStatus, r->language, driver);
        text += std::string("\n") + driver;
    } else if (result.status != kWaveformOk && result.status != kWaveformNoChannels &&
               result.status != kWaveformBadName && result.status != kWaveformBadCsvName) {
        text += std::string("\n") + waveformStatusText(result.status, r->language);
    }
    ShowMessage(r, text);
}

constexpr const char *kSaveFailedRu = "Ошибка сохранения данных";
constexpr const char *kSaveFailedEn = "Error saving data to the file";
constexpr const char *kLoadFailedRu = "Ошибка загрузки данных из файла";
constexpr const char *kLoadFailedEn = "Error loading data from the file";

// The step of a file operation: the panel breathes after every packet; false once the user stopped.
StepCallback panelStep(PanelSession *r) {
    return [r](uint64_t done, uint64_t) {
        return ProgressStep(r, static_cast<int32_t>(std::min<uint64_t>(done, INT32_MAX))) == 0;
    };
}

struct ProgressScope {
    PanelSession *r;
    ProgressScope(PanelSession *record, int kind, int32_t total) : r(record) {
        ProgressBegin(r, kind, total);
    }
    ~ProgressScope() { ProgressEnd(r); }
    ProgressScope(const ProgressScope &) = delete;
    ProgressScope &operator=(const ProgressScope &) = delete;
};

// The file the user chooses for an export; empty when none. The name's extension is checked by the
// export before anything is opened.
std::string chooseExportFile(PanelSession *r, const char *pattern, const char *ru, const char *en) {
    std::string path;
    if (FileSelectPopup(r->projectDir.c_str(), pattern, pattern, Text(r, ru, en), VAL_SAVE_BUTTON, 1,
                        &path) <= 0)
        return {};
    r->filePath = path;
    return path;
}

// The module's settings for reading its memory: the panel's, except that packets loaded from a file are
// read with the software trigger (a hardware trigger would turn each packet about the trigger position
// of the last acquisition). False when the module refused them.
bool settingsForReading(PanelSession *r) {
    if (ApplySettings(r) != 0) return false;
    if (!PacketsLoaded(r) || !HasModule(r)) return true;
    r->reconfigure = 1; // the next pass programs the configured trigger again
    const PanelConfig &c = r->config;
    return nextarq_configTrigger(r->driverSession, 0, c.triggerSlope, c.triggerLevel) == 0;
}

// Shows the channels' switches (tool strip and tool bar) as the configuration has them.
void showChannelSwitches(PanelSession *r) {
    for (int k = 0; k < 2; ++k) {
        const int on = r->config.channel[k].enabled ? 1 : 0;
        if (const int p = r->channelData[k].panel; p > 0) SetCtrlVal(p, GetCtrlId(p, "ON"), on);
        const std::size_t index = kItemChannelOf[k];
        if (r->mainToolBar.size() > index && r->mainToolBar[index].toolBar > 0)
            SetToolBarItemAttribute(r->mainToolBar[index].toolBar, r->mainToolBar[index].itemIndex,
                                    ATTR_TB_STATE, on);
    }
}

} // namespace

namespace {

// Writes the module's packets to `path`: the file unit's status, the driver's status through the last
// argument.
using ExportWriter = std::function<int(uint32_t vi, const std::string &path, bool channel1, bool channel2,
                                       const StepCallback &step, int32_t *driverStatus)>;

// The course of every export: the file chosen; its name and the channels checked before the module is
// touched; the module given the panel's time base (the export reads it back from the module); the writing
// under a progress display; a failure reported, the user's own stop not.
void runExport(PanelSession *r, const char *pattern, const char *extension, const char *ru, const char *en,
               const ExportWriter &write) {
    // It reprograms the module and reads its memory: it holds the panel from the file dialog on.
    const OperationGate::Token op = r->gate.tryBegin(Operation::Transfer);
    if (!op) return;
    const std::string path = chooseExportFile(r, pattern, ru, en);
    if (path.empty()) return;
    const PanelConfig &c = r->config;
    const bool one = c.channel[0].enabled != 0, two = c.channel[1].enabled != 0;
    if (!hasFileExtension(path, extension) || (!one && !two) || !settingsForReading(r)) {
        ShowMessage(r, Text(r, kSaveFailedRu, kSaveFailedEn));
        return;
    }
    Result result;
    {
        ProgressScope progress(r, 1, c.packetCount);
        result.status =
            write(HasModule(r) ? r->driverSession : 0, path, one, two, panelStep(r), &result.driverStatus);
    }
    if (result.status == kWaveformStopped) return; // no file, nothing to report
    if (result.status != kWaveformOk) reportFailure(r, kSaveFailedRu, kSaveFailedEn, result);
}

} // namespace

void ExportWaveformCommand(PanelSession *r, bool codes) {
    const uint16_t tag = r->config.fileTag;
    runExport(r, "*.wfm", ".wfm", "Экспорт данных в файл", "Export data to the file",
              [codes, tag](uint32_t vi, const std::string &path, bool one, bool two, const StepCallback &step,
                           int32_t *driverStatus) {
                  return exportWaveform(vi, path, WaveformExport{codes, one, two, tag}, step, driverStatus);
              });
}

void ExportCsvCommand(PanelSession *r) {
    CsvExport what;
    what.module = r->title;
    what.language = r->language;
    runExport(r, "*.csv", ".csv", "Экспорт данных в CSV", "Export data to CSV",
              [&what](uint32_t vi, const std::string &path, bool one, bool two, const StepCallback &step,
                      int32_t *driverStatus) {
                  what.channel1 = one;
                  what.channel2 = two;
                  return exportCsv(vi, path, what, step, driverStatus);
              });
}

void ImportWaveformCommand(PanelSession *r) {
    const OperationGate::Token op = r->gate.tryBegin(Operation::Transfer);
    if (!op) return;
    std::string path;
    if (FileSelectPopup(r->projectDir.c_str(), "*.wfm", "*.wfm",
                        Text(r, "Импорт данных из файла", "Import data from the file"), VAL_LOAD_BUTTON, 1,
                        &path) <= 0)
        return;
    r->filePath = path;
    if (!HasModule(r)) {
        reportFailure(r, kLoadFailedRu, kLoadFailedEn, {kWaveformNoModule, 0});
        return;
    }
    // The whole file is checked (name, header, exact length) before the panel or the module changes.
    WaveformFile file;
    if (const int status = openWaveformFile(path, file); status != kWaveformOk) {
        reportFailure(r, kLoadFailedRu, kLoadFailedEn, {status, 0});
        return;
    }
    PanelConfig &c = r->config;
    const int set = file.header().channelSet + 1; // bit 0 channel 1, bit 1 channel 2
    c.channel[0].enabled = (set & 1) ? 1 : 0;
    c.channel[1].enabled = (set & 2) ? 1 : 0;
    c.fileTag = file.header().fileTag;
    c.packetCount = file.header().packetCount;
    c.packetSamples = file.header().packetSamples;
    c.preTrigger = preTriggerForSamples(c.preTrigger, c.packetSamples);
    c.currentPacket = 1;
    showChannelSwitches(r);
    ApplyTimeBase(r);
    const uint32_t vi = r->driverSession;
    const bool wasLoaded = PacketsLoaded(r);
    SetPacketsLoaded(r, true); // from here on the memory is the file's, whole or in part
    if (!settingsForReading(r)) {
        SetPacketsLoaded(r, wasLoaded); // nothing was loaded
        r->reconfigure = 1;
        ShowMessage(r, Text(r, kLoadFailedRu, kLoadFailedEn));
        return;
    }
    Result result;
    {
        ProgressScope progress(r, 2, c.packetCount);
        result.status = loadWaveformBody(vi, file, panelStep(r), &result.driverStatus);
        if (result.status == kWaveformOk) ReadAndDraw(r);
    }
    r->reconfigure = 1;
    if (result.status == kWaveformStopped) return;
    if (result.status != kWaveformOk) reportFailure(r, kLoadFailedRu, kLoadFailedEn, result);
}

} // namespace tarq::shell
