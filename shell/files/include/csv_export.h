// SPDX-License-Identifier: GPL-3.0-or-later
// Export of the module's packets as CSV text, for a spreadsheet or numpy:
//
//   # TARQ: <module>; time base: <P> x <S> samples, pretrigger <N>, step 2e-09 s; band <b> (<range>)
//   time_s,ch1_V,ch2_V
//   -5.12e-07,0.0123456789,-0.101234567
//   ...
//
// The first line is a comment (numpy.loadtxt and pandas skip it with comments '#'); its words are in
// the chosen language. Then the column names, the enabled channels only, and one line per sample of
// every packet, packet 1 first: the time of the sample from its packet's trigger ((i - pretrigger) x
// 2 ns, so each packet starts again) and the volts of each enabled channel, every number with 9
// significant digits in the C locale, whatever the process's locale.
//
// The packets are converted by the driver (format 6, the same volts as everywhere) straight into the
// formatter, a driver chunk at a time, so memory stays flat whatever the record length; the text goes
// to a temporary file renamed over the target at the end, so a failure or a stop leaves the old file.
#pragma once

#include "progress_step.h"
#include "waveform_file.h"

#include <cstdint>
#include <string>

namespace tarq::shell {

struct CsvExport {
    bool channel1 = true;
    bool channel2 = true;
    std::string module; // named in the first line, e.g. "PXI0::1::INSTR 1"
    int language = 0;   // of the first line: 0 Russian
};

// The first two lines (with their line feeds) for a time base and band.
std::string csvHeader(const CsvExport &what, uint16_t packets, uint32_t samples, uint32_t presamples,
                      int band);

// Statuses are those of waveform files (waveformStatusText): kWaveformBadCsvName, kWaveformNoChannels,
// kWaveformNoModule, kWaveformDriverFailed (status in *driverStatus), kWaveformWriteFailed,
// kWaveformStopped. A step after each packet.
int exportCsv(uint32_t vi, const std::string &path, const CsvExport &what, const StepCallback &step = {},
              int32_t *driverStatus = nullptr);

} // namespace tarq::shell
