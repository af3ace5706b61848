// SPDX-License-Identifier: GPL-3.0-or-later
#include "calibration_run.h"

#include "nextarq.h"
#include "rssmb.h"
#include "visa.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace tarq::shell {
namespace {

constexpr int kCalibrationSteps = 2 * kCalibratedBands;
// The converter's input buffer: its setting for the upper bands (250-500 MHz) is what puts the module
// into span codes 5 to 9; the driver's band call only sets the lower one (0x20).
constexpr uint16_t kAdcInputBuffer = 0x018;
constexpr int16_t kAdcInputBufferUpper = 0x70;

bool failed(int32_t status) {
    return status < 0;
}

// What the run changes on the module, read before it starts and put back at its end, so that neither
// the user's test pattern nor converter mode nor time base survives into the acquisitions after it.
struct ModuleSettings {
    int16_t mode = 0, adcMode = 0, adcInput = 0, band = 0, reference = 0;
    uint16_t packets = 1, source = 0, slope = 0;
    uint32_t samples = 0, presamples = 0;
    double level = 0.0, gain[2] = {0.0, 0.0};
    bool haveMode = false, haveAdc = false, haveBand = false, haveReference = false, haveTime = false,
         haveTrigger = false, haveGain[2] = {false, false};

    void read(uint32_t vi) {
        haveMode = nextarq_configMode_q(vi, &mode) == 0;
        haveAdc = nextarq_configAdcMode_q(vi, &adcMode, &adcInput) == 0;
        haveBand = nextarq_configSpanF_q(vi, &band) == 0;
        haveReference = nextarq_configBaseF_q(vi, &reference) == 0;
        haveTime = nextarq_configTime_q(vi, &packets, &samples, &presamples) == 0;
        haveTrigger = nextarq_configTrigger_q(vi, &source, &slope, &level) == 0;
        for (int16_t c = 0; c < 2; ++c)
            haveGain[c] = nextarq_configGain_q(vi, c, &gain[c]) == 0;
    }
    // Statuses are not checked: the end of a run puts back what it can.
    void restore(uint32_t vi) const {
        if (haveMode) nextarq_configMode(vi, mode);
        if (haveAdc && adcMode != 0) nextarq_configAdcMode(vi, adcMode, adcInput);
        if (haveTrigger) nextarq_configTrigger(vi, source, slope, level);
        if (haveTime) nextarq_configTime(vi, packets, samples, presamples);
        if (haveReference) nextarq_configBaseF(vi, reference);
        if (haveBand) applySpanCode(vi, band);
        for (int16_t c = 0; c < 2; ++c)
            if (haveGain[c]) nextarq_configGain(vi, c, gain[c]);
    }
};

// Normal conversion, a software trigger, one packet of `samples` from the trigger on, the internal
// reference. The gain of a module without gain control (version 0) is not an error.
int32_t prepareModule(uint32_t vi, const ModuleSettings &was, uint32_t samples, int gainChannel,
                      CalibrationHost &host) {
    auto check = [&](const char *function, int32_t status) -> int32_t {
        if (failed(status)) host.driverFailed(function, status);
        return failed(status) ? status : 0;
    };
    if (int32_t s = check("nextarq_configMode", nextarq_configMode(vi, 0))) return s;
    if (was.haveAdc && was.adcMode != 0)
        if (int32_t s = check("nextarq_configAdcMode", nextarq_configAdcMode(vi, 0, was.adcInput))) return s;
    if (int32_t s = check("nextarq_configTrigger", nextarq_configTrigger(vi, 0, 0, 0.0))) return s;
    if (int32_t s = check("nextarq_configTime", nextarq_configTime(vi, 1, samples, 0))) return s;
    if (int32_t s = check("nextarq_configBaseF", nextarq_configBaseF(vi, 0))) return s;
    for (int16_t c = 0; c < 2; ++c) {
        if (gainChannel >= 0 && c != gainChannel) continue;
        const int32_t s = nextarq_configGain(vi, c, 0.0);
        if (s != NEXTARQ_WARN_NOT_SUPPORTED && check("nextarq_configGain", s)) return s;
    }
    return 0;
}

// Why a run cannot start, before anything is touched: a channel that is not 0 or 1 or a length the
// driver does not take (NoChannel), or a record too short for the gain's accuracy (RecordTooShort).
bool refusedAtStart(int channel, uint32_t samples, size_t minimum, RunEnd &end, CalibrationProblem &problem) {
    if (channel < 0 || channel > 1 || samples % 8 != 0) {
        end = RunEnd::NoChannel;
        return true;
    }
    if (samples < minimum) {
        end = RunEnd::RecordRefused;
        problem = CalibrationProblem::RecordTooShort;
        return true;
    }
    return false;
}

} // namespace

CalibrationResult runCalibration(uint32_t vi, int channel, const WorkingCoefficients &start,
                                 const WorkingCoefficients &previous, uint32_t serial, uint32_t samples,
                                 CalibrationHost &host) {
    CalibrationResult result;
    result.table = previous;
    if (refusedAtStart(channel, samples, kMinCalibrationRecord, result.end, result.problem)) return result;
    ModuleSettings was;
    was.read(vi);
    ChannelCalibration cal(start, channel);
    bool generatorLost = false;
    int bandReached = 0;
    auto driverFailure = [&](const char *function, int32_t status) {
        host.driverFailed(function, status);
        result.end = RunEnd::DriverFailed;
        result.status = status;
    };
    const int32_t adc = nextarq_adcAuto(vi);
    if (failed(adc)) {
        driverFailure("nextarq_adcAuto", adc);
    } else if (int32_t s = prepareModule(vi, was, samples, -1, host)) {
        result.end = RunEnd::DriverFailed;
        result.status = s;
    } else {
        std::vector<double> volts;
        while (!cal.done()) {
            const ChannelCalibration::Step step = cal.next();
            bandReached = step.band;
            result.band = step.band;
            result.gainPass = step.gainPass;
            if (step.sendTableFirst) {
                const int32_t s = nextarq_writeCoefficients(vi, 2, &cal.table(), sizeof cal.table(), serial);
                if (failed(s)) {
                    driverFailure("nextarq_writeCoefficients", s);
                    break;
                }
            }
            if (int32_t s = nextarq_configSpanF(vi, static_cast<int16_t>(step.band)); failed(s)) {
                driverFailure("nextarq_configSpanF", s);
                break;
            }
            if (int32_t s = host.setGenerator(step.frequencyHz, 0.0, step.output); s != 0) {
                result.end = RunEnd::GeneratorFailed;
                result.status = s;
                generatorLost = true;
                break;
            }
            if (int32_t s = host.acquire(channel, volts); s != 0) {
                result.end = s == kRunStopped ? RunEnd::Stopped : RunEnd::DriverFailed;
                result.status = s;
                break;
            }
            if (CalibrationProblem p = cal.record(volts.data(), volts.size());
                p != CalibrationProblem::None) {
                result.end = RunEnd::RecordRefused;
                result.problem = p;
                break;
            }
            if (host.stepDone(cal.stepIndex(), kCalibrationSteps, &cal.table()) && !cal.done()) {
                result.end = RunEnd::Stopped;
                result.status = kRunStopped;
                break;
            }
        }
        if (cal.done()) {
            bandReached = kCalibratedBands; // the band counter past the last band: the next one's centre
            const int32_t s = nextarq_writeCoefficients(vi, 2, &cal.table(), sizeof cal.table(), serial);
            if (failed(s)) driverFailure("nextarq_writeCoefficients", s);
        }
    }
    // The output goes off whatever happened, unless the generator is gone already.
    if (!generatorLost) host.setGenerator(bandCentreFrequencyHz(bandReached), 0.0, false);
    if (cal.done() && result.end == RunEnd::Done) {
        result.table = cal.table();
        result.band = -1;
    } else {
        // Nothing half calibrated stays in use: the module gets back what it had.
        nextarq_writeCoefficients(vi, 2, &previous, sizeof previous, serial);
        result.table = previous;
    }
    was.restore(vi);
    return result;
}

SweepResult runSweep(uint32_t vi, int channel, double stepMHz, uint32_t samples, CalibrationHost &host) {
    SweepResult result;
    std::vector<double> frequencies;
    if (CalibrationProblem p = sweepFrequenciesMHz(stepMHz, frequencies); p != CalibrationProblem::None) {
        result.end = RunEnd::RecordRefused;
        result.problem = p;
        return result;
    }
    if (refusedAtStart(channel, samples, kMinResponseRecord, result.end, result.problem)) return result;
    ModuleSettings was;
    was.read(vi);
    bool generatorLost = false;
    if (int32_t s = prepareModule(vi, was, samples, channel, host)) {
        result.end = RunEnd::DriverFailed;
        result.status = s;
    } else {
        std::vector<double> volts;
        const int steps = static_cast<int>(frequencies.size());
        for (int i = 0; i < steps; ++i) {
            const double f = frequencies[i];
            if (int32_t s = nextarq_configSpanF(vi, static_cast<int16_t>(sweepBand(f))); failed(s)) {
                host.driverFailed("nextarq_configSpanF", s);
                result.end = RunEnd::DriverFailed;
                result.status = s;
                break;
            }
            // Whole hertz: 1.15 MHz is sent as 1150000, not as the nearest double's digits.
            if (int32_t s = host.setGenerator(std::round(f * 1e6), 0.0, true); s != 0) {
                result.end = RunEnd::GeneratorFailed;
                result.status = s;
                generatorLost = true;
                break;
            }
            if (int32_t s = host.acquire(channel, volts); s != 0) {
                result.end = s == kRunStopped ? RunEnd::Stopped : RunEnd::DriverFailed;
                result.status = s;
                break;
            }
            ResponsePoint point;
            if (CalibrationProblem p = responsePoint(f, volts.data(), volts.size(), point);
                p != CalibrationProblem::None) {
                result.end = RunEnd::RecordRefused;
                result.problem = p;
                break;
            }
            result.points.push_back(point);
            if (host.stepDone(i + 1, steps, nullptr) && i + 1 < steps) {
                result.end = RunEnd::Stopped;
                result.status = kRunStopped;
                break;
            }
        }
    }
    if (!generatorLost) host.setGenerator(1e6, 0.0, false);
    was.restore(vi);
    return result;
}

int32_t applySpanCode(uint32_t vi, int code) {
    if (code < 0 || code >= kCoefficientBands) return NEXTARQ_ERROR_PARAMETER2;
    if (code < kCalibratedBands) return nextarq_configSpanF(vi, static_cast<int16_t>(code));
    if (int32_t s = nextarq_adcWrite(vi, kAdcInputBuffer, kAdcInputBufferUpper); failed(s)) return s;
    int16_t band = 0;
    const int32_t s = nextarq_configSpanF_q(vi, &band);
    return failed(s) ? s : 0;
}

WorkingCoefficients tableToStartFrom(uint32_t vi, const WorkingCoefficients *held, int32_t &status) {
    status = 0;
    // The flash is only what was last written: a table held with another channel's unwritten
    // calibration would lose it to the block's older values, and a write would store that loss.
    if (held) return *held;
    WorkingCoefficients read{};
    status = nextarq_readCoefficients(vi, 1, &read, sizeof read);
    return startingTable(read, status == 0);
}

WriteResult checkWrite(const WorkingCoefficients &table, uint32_t stored, uint32_t entered, bool changed) {
    WriteResult w;
    w.check = checkTableForWrite(table);
    if (w.check.problem != CalibrationProblem::None) return w;
    w.check.problem = serialToWrite(stored, entered, changed, w.serial);
    return w;
}

WriteResult storeAndVerify(uint32_t vi, const WorkingCoefficients &table, uint32_t serial) {
    WriteResult w;
    w.serial = serial;
    w.function = "nextarq_writeCoefficients";
    w.status = nextarq_writeCoefficients(vi, 3, &table, sizeof table, serial);
    // Whether or not the write said it failed, the flash is read back: a write that died after the
    // erase leaves no block, and one that reported success must still hold what was sent.
    WorkingCoefficients back{};
    const int32_t read = nextarq_readCoefficients(vi, 1, &back, sizeof back);
    uint32_t serialBack = 0;
    char date[20] = {};
    const bool serialOk = nextarq_readCoefficientInfo(vi, date, &serialBack) == 0 && serialBack == serial;
    if (w.status == 0 && (read != 0 || !sameCoefficients(back, table) || !serialOk)) {
        w.check.problem = CalibrationProblem::ReadBackMismatch;
        w.function = "nextarq_readCoefficients";
        w.status = read;
    } else if (w.status != 0 && read != 0) {
        w.check.problem = CalibrationProblem::ReadBackMismatch;
    }
    return w;
}

int32_t armModule(uint32_t vi, bool softwareTrigger) {
    if (int32_t s = nextarq_stop(vi); failed(s)) return s;
    if (int32_t s = nextarq_trigger(vi); failed(s)) return s;
    if (softwareTrigger) nextarq_event(vi);
    return 0;
}

int32_t armAndWait(uint32_t vi, bool softwareTrigger, bool (*stop)(void *), void *stopData,
                   double timeoutSeconds) {
    if (int32_t s = armModule(vi, softwareTrigger); s != 0) return s;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        uint16_t busy = 0;
        if (int32_t s = nextarq_ready_q(vi, &busy); failed(s)) return s;
        if (!busy) return 0;
        if (stop && stop(stopData)) {
            nextarq_stop(vi);
            return kRunStopped;
        }
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >
            timeoutSeconds) {
            nextarq_stop(vi);
            return NEXTARQ_ERROR_TIMEOUT;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

int32_t acquireWithDriver(uint32_t vi, int channel, std::vector<double> &volts, bool (*stop)(void *),
                          void *stopData, double timeoutSeconds) {
    if (channel < 0 || channel > 1) return NEXTARQ_ERROR_PARAMETER2;
    uint16_t packets = 0;
    uint32_t samples = 0, presamples = 0;
    if (int32_t s = nextarq_configTime_q(vi, &packets, &samples, &presamples); failed(s)) return s;
    // The software trigger, for a module that waits for one.
    if (int32_t s = armAndWait(vi, true, stop, stopData, timeoutSeconds); s != 0) return s;
    volts.assign(samples, 0.0);
    double *a = channel == 0 ? volts.data() : nullptr;
    double *b = channel == 1 ? volts.data() : nullptr;
    const int32_t s = nextarq_readData(vi, 1, 1, a, b, NEXTARQ_FORMAT_VOLTS);
    if (failed(s)) volts.clear();
    return failed(s) ? s : 0;
}

int32_t tuneGenerator(uint32_t &generator, double hz, double dbm, bool on, GeneratorFailure &failure) {
    int32_t s = rssmb_confRFFreq(generator, hz, 0.0, 0, 0.0);
    if (s >= 0) s = rssmb_confRFLevel(generator, dbm, 0.0, 0.0, 0, 0.0, 0, 1);
    if (s >= 0) s = rssmb_SetOutputState(generator, on ? 1 : 0);
    if (s >= 0) return 0;
    failure = GeneratorFailure{};
    failure.status = s;
    if (s != VI_ERROR_TMO && s != VI_ERROR_CONN_LOST && s != VI_ERROR_INV_OBJECT) {
        char text[RSSMB_TEXT_SIZE] = {};
        if (rssmb_error_query(generator, &failure.code, text) >= 0) {
            failure.queried = true;
            failure.text = text;
        }
        rssmb_SetOutputState(generator, 0);
    }
    rssmb_close(generator);
    generator = 0;
    return s;
}

} // namespace tarq::shell
