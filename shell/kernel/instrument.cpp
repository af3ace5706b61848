// SPDX-License-Identifier: GPL-3.0-or-later
// The two instruments the panel acquires from: a module through the driver, and the demo's sines.
#include "acquisition_math.h"
#include "nextarq.h"
#include "panel_instrument.h"
#include "panel_session.h"

namespace tarq::shell {
namespace {

// Reads the module through the record's driver session and passes each driver status through
// ReportStatus with the name of the driver function.
class ModuleInstrument final : public PanelInstrument {
  public:
    double spectrumTopDbm() const override { return 10.0; }
    int32_t waitReady(PanelSession *r) const override { return WaitReady(r); }
    // Only the packet length from the driver's time configuration is used; the packet count and
    // pre-trigger are read and dropped, and *samples is written only when the status is 0.
    int32_t recordLength(PanelSession *r, uint64_t *samples) const override {
        uint16_t packets = 0;
        uint32_t length = 0, pre = 0;
        const int32_t status = ReportStatus(r, "nextarq_configTime_q",
                                            nextarq_configTime_q(r->driverSession, &packets, &length, &pre));
        if (status == 0) *samples = length;
        return status;
    }
    int32_t read(PanelSession *r) const override {
        // A disabled channel gets a null buffer, so only enabled channels are filled. One packet
        // is read, the record's current packet, in volts.
        double *a = r->config.channel[0].enabled ? r->channelData[0].samples.data() : nullptr;
        double *b = r->config.channel[1].enabled ? r->channelData[1].samples.data() : nullptr;
        const int32_t status = ReportStatus(
            r, "nextarq_readData",
            nextarq_readData(r->driverSession, r->config.currentPacket, 1, a, b, NEXTARQ_FORMAT_VOLTS));
        if (status != 0) return status;
        // The dataValid flags are set only after a read that returned 0, so a failed read leaves
        // the earlier flags as they were.
        for (int c = 0; c < 2; ++c)
            r->channelData[c].dataValid = r->config.channel[c].enabled ? 1 : 0;
        return 0;
    }
    uint32_t procedureSession(const PanelSession *r) const override { return r->driverSession; }
    bool synthesize(PanelSession *, int, double *, std::size_t) const override { return false; }
    bool synthesizes() const override { return false; }
};

// Generates sines in place of a module and needs no driver session.
class DemoInstrument final : public PanelInstrument {
  public:
    double spectrumTopDbm() const override { return 20.0; }
    int32_t waitReady(PanelSession *) const override { return 0; } // the sines are always there
    int32_t recordLength(PanelSession *r, uint64_t *samples) const override {
        *samples = r->views[0].sampleCount;
        return 0;
    }
    int32_t read(PanelSession *r) const override {
        for (int c = 0; c < 2; ++c) {
            if (!r->config.channel[c].enabled) continue;
            std::vector<double> &buffer = r->channelData[c].samples;
            // The buffer is only ever resized by the read itself, so it stays put across the nested steps.
            const bool done = makeDemoSine(buffer.data(), buffer.size(), c, [&] {
                r->channelData[c].dataValid = 1;
                return ProgressStep(r, 0) != 0;
            });
            // When generation ends early, the function returns 1 and no later channel is filled.
            if (!done) return 1;
        }
        return 0;
    }
    uint32_t procedureSession(const PanelSession *) const override { return kDemoProcedureSession; }
    bool synthesize(PanelSession *r, int channel, double *values, std::size_t count) const override {
        return makeDemoSine(values, count, channel, [r] { return ProgressStep(r, 0) != 0; });
    }
    bool synthesizes() const override { return true; }
};

// These instances hold no state and are shared by every record; UseModule and UseDemo point a
// record at one of them.
const ModuleInstrument kModule;
const DemoInstrument kDemo;

} // namespace

void UseModule(PanelSession *r, uint32_t driverSession) {
    r->driverSession = driverSession;
    // A zero session leaves the record with no instrument.
    r->instrument = driverSession ? &kModule : nullptr;
}

void UseDemo(PanelSession *r) {
    r->driverSession = 0;
    r->instrument = &kDemo;
}

double SpectrumTopDbm(const PanelSession *r) {
    // Without a record or an instrument, the module's top of 10 dBm is used.
    return (r && r->instrument ? r->instrument : &kModule)->spectrumTopDbm();
}

uint32_t ProcedureSession(const PanelSession *r) {
    return r && r->instrument ? r->instrument->procedureSession(r) : 0;
}

} // namespace tarq::shell
