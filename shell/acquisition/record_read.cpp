// SPDX-License-Identifier: GPL-3.0-or-later
// The acquisition's module steps: arm, wait for the record (forced triggers, Stop), stop, the software
// trigger, and the read that hands a record to the views. The run loop and the procedures that acquire
// for their own purpose (calibration, tests) go through these.
#include "acquisition.h"
#include "acquisition_math.h"
#include "nextarq.h"
#include "panel_instrument.h"
#include "panel_session.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace tarq::shell {
namespace {

void stopWaiting(PanelSession *r) {
    if (HasModule(r)) nextarq_stop(r->driverSession);
    r->lastStatus = kStopped;
}

} // namespace

int32_t StartAcquisition(PanelSession *record) {
    AcquisitionOf(record).moduleRunning = 3;
    AcquisitionOf(record).packetsLoaded = 0;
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
    AcquisitionOf(record).moduleRunning = 1;
    const double limit = record->views[0].recordDuration * record->config.packetCount + 1.0;
    while (AcquisitionOf(record).moduleRunning) {
        uint16_t running = 0;
        const int32_t s = nextarq_ready_q(record->driverSession, &running);
        AcquisitionOf(record).moduleRunning = running;
        if (ReportStatus(record, "nextarq_ready_q", s)) break;
        if (!AcquisitionOf(record).moduleRunning) break;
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
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
    AcquisitionOf(record).passFailed = 0;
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
        AcquisitionOf(record).passFailed = 1;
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

bool PacketsLoaded(const PanelSession *record) {
    return AcquisitionOf(record).packetsLoaded != 0;
}

void SetPacketsLoaded(PanelSession *record, bool loaded) {
    AcquisitionOf(record).packetsLoaded = loaded ? 1 : 0;
}

bool PassFailed(const PanelSession *record) {
    return AcquisitionOf(record).passFailed != 0;
}

} // namespace tarq::shell
