// SPDX-License-Identifier: GPL-3.0-or-later
// What the calibration panel keeps for its record: the coefficient table it works on, the link to the
// generator, and the one operation (calibration, sweep, read, write, reset) that may run at a time.
#pragma once

#include "calibration.h"
#include "panel_session.h"

#include <cstdint>
#include <vector>

namespace tarq::shell {

struct CalibrationState {
    WorkingCoefficients working{}; // zeros until the first read, reset or calibration
    bool workingFilled = false;
    uint32_t generator = 0; // the generator's VISA session; 0 while not connected
    uint32_t generatorTimeoutMs = 10000;
    uint32_t serialShown = 0; // the serial number last read from the module or written to it
    bool unwritten = false;   // the table holds coefficients the flash does not
    // The last frequency response, as plotted: true frequencies (MHz) and levels (dBm).
    std::vector<double> responseMHz, responseDbm;
    std::string responseTitle;

    CalibrationState() = default;
    CalibrationState(const CalibrationState &) = delete;
    CalibrationState &operator=(const CalibrationState &) = delete;
    ~CalibrationState();
};

inline CalibrationState &CalibrationOf(PanelSession *record) {
    return record->features.of<CalibrationState>();
}
inline const CalibrationState &CalibrationOf(const PanelSession *record) {
    return record->features.of<CalibrationState>();
}
// The generator at `hz` and `dbm`, output on or off, then the settling wait: 0, or the first failing
// status, which has been reported (and the link closed) by then.
int32_t SetGenerator(PanelSession *record, double hz, double dbm, bool on);

} // namespace tarq::shell
