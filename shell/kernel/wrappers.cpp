// SPDX-License-Identifier: GPL-3.0-or-later
// Popups and the driver wrappers: the driver is called only with a module's session, every
// unexpected status becomes a popup "function: text" in the panel's language.
#include "acquisition_math.h"
#include "calibration_run.h"
#include "instruments.h"
#include "nextarq.h"
#include "panel_instrument.h"
#include "panel_session.h"
#include "shell_text.h"

#include <chrono>
#include <thread>

namespace tarq::shell {
namespace {

void pause(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

} // namespace

void ShowMessage(PanelSession *record, std::string_view text) {
    if (record && record->gate.quitRequested()) return; // the host closes the panel: no one to read it
    const std::string message = cutToCharacters(text, kMessageChars);
    MessagePopup("TARQ", message.c_str());
}

int AskConfirm(PanelSession *record, std::string_view question) {
    if (record && record->gate.quitRequested()) return -1; // closing: every question is cancelled
    const std::string message = cutToCharacters(question, kMessageChars);
    const int answer =
        GenericMessagePopup("TARQ", message.c_str(), Text(record, "Да", "OK"), Text(record, "Нет", "Cancel"),
                            nullptr, VAL_GENERIC_POPUP_BTN1, VAL_GENERIC_POPUP_BTN2);
    return answer == VAL_GENERIC_POPUP_BTN1 ? 0 : -1;
}

int32_t ReportStatus(PanelSession *record, const char *function, int32_t status) {
    record->lastStatus = status;
    if (status == 0 || status == kStopped || status == NEXTARQ_WARN_STOPPED) return status;
    std::string message = function;
    message += ": ";
    message += statusText(status, record->language);
    ShowMessage(record, message);
    return status;
}

void CloseDriver(PanelSession *record) {
    if (HasModule(record)) nextarq_close(record->driverSession);
    record->driverSession = 0;
    record->instrument = nullptr;
}

int32_t ApplySettings(PanelSession *record) {
    record->lastStatus = 0;
    if (HasModule(record)) {
        const PanelConfig &c = record->config;
        const uint32_t vi = record->driverSession;
        if (ReportStatus(record, "nextarq_configMode", nextarq_configMode(vi, c.mode)))
            return record->lastStatus;
        // An upper band (5 to 9) as the converter is put into it: nextarq_configSpanF takes 0 to 4 only.
        if (ReportStatus(record, "nextarq_configSpanF", applySpanCode(vi, c.spanCode)))
            return record->lastStatus;
        if (ReportStatus(record, "nextarq_configTime",
                         nextarq_configTime(vi, c.packetCount, c.packetSamples, c.preTrigger)))
            return record->lastStatus;
        if (ReportStatus(record, "nextarq_configTrigger",
                         nextarq_configTrigger(vi, c.triggerSource, c.triggerSlope, c.triggerLevel)))
            return record->lastStatus;
        if (ReportStatus(record, "nextarq_configBaseF", nextarq_configBaseF(vi, c.baseFrequency)))
            return record->lastStatus;
        // A gain the module refuses is reported for either channel; a module without gains is not an error.
        int32_t gainStatus = 0;
        for (int16_t ch = 0; ch < 2; ++ch) {
            const int32_t s = nextarq_configGain(vi, ch, c.channel[ch].gain);
            if (s != NEXTARQ_WARN_NOT_SUPPORTED && s != 0)
                gainStatus = ReportStatus(record, "nextarq_configGain", s);
        }
        record->lastStatus = gainStatus;
    }
    pause(0.2);
    // A gain the module refused is not in it: the next pass programs the settings again.
    if (record->lastStatus == 0) record->reconfigure = 0;
    return record->lastStatus;
}

int PublishRecord(PanelSession *record, RecordUse use) {
    // Views take the same buffers in their own units. Between the oscillogram and the rest the user may
    // stop: a stopped pass is not transformed or measured.
    for (const RecordView &v : record->recordViews)
        if (v.procedures) v.show(record);
    if (ProgressStep(record, 0)) return 1;
    if (use == RecordUse::Procedure) return 0;
    for (const RecordView &v : record->recordViews)
        if (!v.procedures) v.show(record);
    return 0;
}

void TellViewsRunBegins(PanelSession *record) {
    for (const RecordView &v : record->recordViews)
        if (v.runBegins) v.runBegins(record);
}

void TellViewsRunEnded(PanelSession *record) {
    for (const RecordView &v : record->recordViews)
        if (v.runEnded) v.runEnded(record);
}

} // namespace tarq::shell
