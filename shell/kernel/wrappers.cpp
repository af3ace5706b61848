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

void stopWaiting(PanelSession *r) {
    if (HasModule(r)) nextarq_stop(r->driverSession);
    r->lastStatus = kStopped;
}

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

int32_t StartAcquisition(PanelSession *record) {
    record->acquisitionRunning = 3;
    record->packetsLoaded = 0;
    record->lastStatus = 0;
    if (!HasModule(record)) return 0;
    if (ReportStatus(record, "nextarq_stop", nextarq_stop(record->driverSession))) return record->lastStatus;
    return ReportStatus(record, "nextarq_trigger", nextarq_trigger(record->driverSession));
}

int32_t StopAcquisition(PanelSession *record) {
    if (!HasModule(record)) return 0;
    return ReportStatus(record, "nextarq_stop", nextarq_stop(record->driverSession));
}

int32_t SendEvent(PanelSession *record) {
    if (!HasModule(record) || record->config.triggerSource == 0) return 0;
    ReportStatus(record, "nextarq_event", nextarq_event(record->driverSession));
    return 0;
}

int32_t WaitReady(PanelSession *record) {
    const auto start = std::chrono::steady_clock::now();
    record->lastStatus = 0;
    // Without a module (closed during a selection, or demo mode) there is nothing to wait for.
    if (!HasModule(record)) return 0;
    ProgressBegin(record, 8,
                  static_cast<int32_t>(std::min<uint32_t>(record->views[0].sampleCount, INT32_MAX)));
    record->acquisitionRunning = 1;
    const double limit = record->views[0].recordDuration * record->config.packetCount + 1.0;
    while (record->acquisitionRunning) {
        uint16_t running = 0;
        const int32_t s = nextarq_ready_q(record->driverSession, &running);
        record->acquisitionRunning = running;
        if (ReportStatus(record, "nextarq_ready_q", s)) break;
        if (!record->acquisitionRunning) break;
        // A stop seen at either progress step of a round stops the module and is reported as a stop:
        // ending the wait with success would let the caller read a packet that was never completed.
        if (ProgressStep(record, 0)) {
            stopWaiting(record);
            break;
        }
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (elapsed > limit) {
            // Forced triggers are given as long again as the acquisition may take; a module that still
            // does not finish is stopped rather than polled for ever.
            const bool autoTrigger = record->config.autoTrigger != 0;
            if (record->config.triggerSource == 0 || (autoTrigger && elapsed > 2 * limit)) {
                stopWaiting(record);
                break;
            }
            // A forced trigger event, through the driver and its session lock like every register.
            if (autoTrigger) nextarq_event(record->driverSession);
        }
        // Every turn sleeps: the wait for a trigger must not keep a core busy.
        pause(0.001);
        if (ProgressStep(record, 0)) {
            stopWaiting(record);
            break;
        }
    }
    ProgressEnd(record);
    return record->lastStatus == NEXTARQ_WARN_STOPPED ? 0 : record->lastStatus;
}

int32_t ReadAndDraw(PanelSession *record, RecordUse use) {
    record->lastStatus = 0;
    record->passFailed = 0;
    const auto result = [record] {
        return record->lastStatus == NEXTARQ_WARN_STOPPED ? 0 : record->lastStatus;
    };
    const PanelInstrument *instrument = record->instrument;
    if (!instrument) return 0; // no module and no demo: nothing to read
    if (instrument->waitReady(record) != 0) return result();
    // The read copies as many samples as the instrument says, whatever the panel's settings were changed
    // to meanwhile: the buffers are sized from the module's own time base.
    uint64_t samples = 0;
    if (instrument->recordLength(record, &samples) != 0) return result();
    ProgressBegin(record, 1, static_cast<int32_t>(std::min<uint64_t>(samples, INT32_MAX)));
    struct EndProgress {
        PanelSession *r;
        ~EndProgress() { ProgressEnd(r); }
    } end{record};
    // A record the system cannot hold: no buffers, no pass, and the user told why.
    const auto tooLarge = [record] {
        for (ChannelData &ch : record->channelData) {
            std::vector<double>().swap(ch.samples);
            ch.dataValid = 0;
        }
        record->passFailed = 1;
        ShowMessage(record, Text(record, "Невозможно нарисовать график для данного объема данных.",
                                 "The graph cannot be drawn for this amount of data."));
        return 0;
    };
    // It is refused before anything is allocated (see recordFitsInMemory).
    int enabled = 0;
    for (int c = 0; c < 2; ++c)
        enabled += record->config.channel[c].enabled ? 1 : 0;
    const uint64_t held =
        (record->channelData[0].samples.size() + record->channelData[1].samples.size()) * sizeof(double);
    const uint64_t wanted = samples * sizeof(double) * static_cast<uint64_t>(enabled);
    if (wanted > held && !recordFitsInMemory(wanted - held, availableMemory())) return tooLarge();
    bool any = false;
    for (int c = 0; c < 2; ++c) {
        ChannelData &ch = record->channelData[c];
        if (!record->config.channel[c].enabled) {
            std::vector<double>().swap(ch.samples);
            ch.dataValid = 0;
            continue;
        }
        any = true;
        // Until the read below has filled it, the buffer holds no record: a read that fails, or a
        // resize that leaves zeros, must not be drawn, transformed or measured as one.
        ch.dataValid = 0;
        try {
            if (ch.samples.size() != samples) {
                std::vector<double>().swap(ch.samples); // the old buffer goes before the new one comes
                ch.samples.resize(samples);
            }
        } catch (const std::exception &) {
            return tooLarge();
        }
    }
    if (!any) return 0;
    if (const int32_t got = instrument->read(record); got != 0) return got > 0 ? 0 : result();
    PublishRecord(record, use);
    return result();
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
