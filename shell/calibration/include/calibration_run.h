// SPDX-License-Identifier: GPL-3.0-or-later
// The calibration and the frequency-response sweep as procedures on a driver session, shared by the
// front panel and tarq-cli: the module is prepared, each step tunes the generator, takes one record
// and turns it into a coefficient or a point; the end always switches the generator's output off
// where it can and puts the module back as it was. The host gives the generator and the acquisition
// (the panel draws every record and lets events through; the command line just reads), and sees
// each step through `stepDone`.
//
// A run that does not finish (a stop, a driver or generator failure, a record without signal) gives
// the module back the working coefficients it had before, so nothing half-calibrated is ever used.
#pragma once

#include "calibration.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarq::shell {

constexpr int32_t kRunStopped = -1;             // what a host's acquire answers for the user's stop
constexpr double kGeneratorSettleSeconds = 0.2; // after each generator setting, before a record

class CalibrationHost {
  public:
    virtual ~CalibrationHost() = default;
    // The generator at `hz` and `dbm`, output on or off: 0, or its failing status (the host has
    // reported it and closed the link by then).
    virtual int32_t setGenerator(double hz, double dbm, bool on) = 0;
    // One record of `channel` (0 or 1) in volts, packet 1 of the time base the run set: 0, a driver
    // status (the host has reported it), or kRunStopped.
    virtual int32_t acquire(int channel, std::vector<double> &volts) = 0;
    // After each step, with the calibration's table so far (null for a sweep); true stops the run.
    virtual bool stepDone(int /*step*/, int /*steps*/, const WorkingCoefficients * /*table*/) {
        return false;
    }
    // A driver failure outside the acquisition; the host reports it.
    virtual void driverFailed(const char * /*function*/, int32_t /*status*/) {}
};

enum class RunEnd {
    Done,
    Stopped,         // the user's stop
    DriverFailed,    // a driver call (in the host's acquire or the run's own)
    GeneratorFailed, // the generator did not do what it was told
    RecordRefused,   // a record the calibration cannot use (problem, band), or too short for it
    NoChannel,       // channel not 0 or 1, or a length not a multiple of 8
};

struct CalibrationResult {
    RunEnd end = RunEnd::Done;
    int32_t status = 0;
    CalibrationProblem problem = CalibrationProblem::None;
    int band = -1;
    bool gainPass = true;
    // Done: the calibrated table (the module's working coefficients now). Otherwise `previous`, which
    // the module has again.
    WorkingCoefficients table{};
};

// Calibrates `channel` from `start` (tableToStartFrom): gain pass then offset pass over span codes 0 to
// 4, `samples` per record (a multiple of 8, at least kMinCalibrationRecord: a shorter one is refused
// before anything is touched, problem RecordTooShort). Only the channel's own columns change. `serial`
// goes with the working coefficients the driver is given (flags 2); nothing is stored in the flash.
// `previous` is what the driver worked with before: a run that does not finish gives it back.
CalibrationResult runCalibration(uint32_t vi, int channel, const WorkingCoefficients &start,
                                 const WorkingCoefficients &previous, uint32_t serial, uint32_t samples,
                                 CalibrationHost &host);

struct SweepResult {
    RunEnd end = RunEnd::Done;
    int32_t status = 0;
    CalibrationProblem problem = CalibrationProblem::None;
    std::vector<ResponsePoint> points; // those measured before the end
};
// The frequency response of `channel`: 1.15 MHz, then every `stepMHz` up to 250 MHz, each at 0 dBm in
// its band. A step below 1 MHz (problem StepTooSmall) or a record shorter than kMinCalibrationRecord
// (RecordTooShort) is refused before anything is touched.
SweepResult runSweep(uint32_t vi, int channel, double stepMHz, uint32_t samples, CalibrationHost &host);

// The table a calibration or a reset of one channel starts from, and whose other channel it keeps: the
// one the caller holds (`held`: the panel's working table once it has one, with calibrations and edits
// that are not in the flash yet), or, when it holds none (null), the module's stored block (unity when
// the block is not valid, so the other channel never gets zero gains). `status` is 0 for a held table,
// else the driver's status of the read (NEXTARQ_ERROR_FLASH with the unity table).
WorkingCoefficients tableToStartFrom(uint32_t vi, const WorkingCoefficients *held, int32_t &status);

// The module into span code `code` (0 to 9) as the panel's band means it: 0 to 4 through
// nextarq_configSpanF; 5 to 9, which that call refuses, the way the module is put into an upper band: the
// converter's input buffer set for 250-500 MHz (ADC register 0x018 = 0x70), then the band queried so the
// driver converts with the upper half of the coefficient table (its query names every upper band 5).
// 0, or the first failing driver status; another code is NEXTARQ_ERROR_PARAMETER2.
int32_t applySpanCode(uint32_t vi, int code);

// A write checked before and after: the table's values and the serial are checked first (problem and
// where), then the block is stored with flags 3 and read back; a read-back that differs or fails is
// ReadBackMismatch. `status` is the driver's status of the write or the read.
struct WriteResult {
    TableCheck check;
    int32_t status = 0;
    const char *function = "";
    uint32_t serial = 0;
};
// `stored` is the serial number the block has now, `entered` the one the user sees, `changed` whether
// the user changed it. Nothing is written when a check fails.
WriteResult checkWrite(const WorkingCoefficients &table, uint32_t stored, uint32_t entered, bool changed);
WriteResult storeAndVerify(uint32_t vi, const WorkingCoefficients &table, uint32_t serial);

// Arms the module without waiting: stopped first, armed, given the software trigger when
// `softwareTrigger`. 0 or the failing status of the stop or the arming. For hosts that poll
// nextarq_ready_q themselves (tarq-scpi); armAndWait below waits as well.
int32_t armModule(uint32_t vi, bool softwareTrigger);

// Arms the module and waits until its packets are in, for hosts without a panel: the module stopped
// first, armed, given the software trigger when `softwareTrigger`, then polled; `stop` (when given) is
// asked between polls. 0; kRunStopped when `stop` said so; NEXTARQ_ERROR_TIMEOUT after
// `timeoutSeconds` (infinite: no limit); or the failing driver status. The module is stopped again
// after a stop or a time-out, so that it keeps its settings and records nothing more.
int32_t armAndWait(uint32_t vi, bool softwareTrigger, bool (*stop)(void *), void *stopData,
                   double timeoutSeconds);

// The generator of a calibration through its driver (rssmb), for the hosts of the procedures:
// frequency, level at `dbm`, then the output, on the open link `generator` (not 0). 0, or the failing
// status; after a failure `failure` holds that status and, when the instrument still answers (not a
// time-out, a lost connection or a closed link), its own queued error, its output has been switched off,
// and the link is closed (`generator` is 0).
struct GeneratorFailure {
    int32_t status = 0;
    bool queried = false; // the instrument answered the error query: code and text are its own
    int32_t code = 0;
    std::string text;
};
int32_t tuneGenerator(uint32_t &generator, double hz, double dbm, bool on, GeneratorFailure &failure);

// One record of `channel` through the driver alone: arm, wait (a software trigger; `stop` asked while
// waiting, at most `timeoutSeconds`), read packet 1 in volts. For hosts without a panel.
int32_t acquireWithDriver(uint32_t vi, int channel, std::vector<double> &volts, bool (*stop)(void *),
                          void *stopData, double timeoutSeconds = 10.0);

} // namespace tarq::shell
