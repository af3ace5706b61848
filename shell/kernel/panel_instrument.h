// SPDX-License-Identifier: GPL-3.0-or-later
// What the panel acquires from. A module through its driver session and the demo's synthetic sines
// answer the same few questions, so no panel asks which of the two it has: a record is waited for,
// sized and read through the instrument, and only commands that exist for a module alone (its
// registers, converter, flash and tests) ask HasModule.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarq::shell {

struct PanelSession;

// The session the Qt-free procedures (RAM tests, file writers) take for the demo's signal: it reaches
// no module, and they know it.
constexpr uint32_t kDemoProcedureSession = 1;

class PanelInstrument {
  public:
    virtual ~PanelInstrument() = default;
    // Top of the spectrum's level axis when it is reset, dBm: the demo's sines are louder than a
    // module's full scale.
    virtual double spectrumTopDbm() const = 0;
    // Waits until the armed acquisition has completed; 0, or a status already reported (a stop too).
    virtual int32_t waitReady(PanelSession *r) const = 0;
    // Samples per channel of the record the next read delivers: the module's own time base, whatever
    // the panel's settings were changed to meanwhile.
    virtual int32_t recordLength(PanelSession *r, uint64_t *samples) const = 0;
    // Fills the enabled channels' buffers (sized by the caller) and marks them valid: 0 when read, 1
    // when the user stopped it, or a negative status already reported.
    virtual int32_t read(PanelSession *r) const = 0;
    // The session the Qt-free procedures take (the driver session, or kDemoProcedureSession).
    virtual uint32_t procedureSession(const PanelSession *r) const = 0;
    // A synthetic record of a channel for procedures that need a signal without a module; false when
    // the instrument has none (a module's signal is read from the module) or the user stopped.
    virtual bool synthesize(PanelSession *r, int channel, double *values, std::size_t count) const = 0;
    virtual bool synthesizes() const = 0;
};

// The panel acquires from the module of this driver session (already connected), or from the demo.
void UseModule(PanelSession *r, uint32_t driverSession);
void UseDemo(PanelSession *r);
// The instrument's answer, or the module's default when the panel has none.
double SpectrumTopDbm(const PanelSession *r);
uint32_t ProcedureSession(const PanelSession *r);

} // namespace tarq::shell
