// SPDX-License-Identifier: GPL-3.0-or-later
// The waveform and CSV file work of the menu commands, seen from the panels: the core's file units
// behind an interface that does not bring their step type into the panels' namespace, where the progress
// display's own ProgressStep function lives.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tarq::shell::jobs {

// After each packet, with what is done out of the total; false stops.
using Step = std::function<bool(uint64_t done, uint64_t total)>;

// The statuses of waveform files (waveform_file.h) the panel tells apart.
constexpr int kOk = 0;
constexpr int kBadName = -1;
constexpr int kNoChannels = -12;
constexpr int kNoModule = -13;
constexpr int kDriverFailed = -14;
constexpr int kStopped = -16;
constexpr int kBadCsvName = -18;

struct Result {
    int status = kOk;
    int32_t driverStatus = 0; // with kDriverFailed
};

bool hasExtension(const std::string &path, const char *extension);
const char *statusText(int status, int language);

Result exportWaveform(uint32_t vi, const std::string &path, bool codes, bool channel1, bool channel2,
                      uint16_t fileTag, const Step &step);
Result exportCsv(uint32_t vi, const std::string &path, bool channel1, bool channel2,
                 const std::string &module, int language, const Step &step);

// A waveform file opened and checked whole (name, header, exact length) before anything changes, then
// loaded into the module once the panel has applied its time base.
class WaveformImport {
  public:
    WaveformImport();
    ~WaveformImport();
    int open(const std::string &path);
    uint8_t channelSet() const;
    uint16_t fileTag() const;
    uint16_t packetCount() const;
    uint32_t packetSamples() const;
    Result load(uint32_t vi, const Step &step);

  private:
    struct File;
    std::unique_ptr<File> file_;
};

} // namespace tarq::shell::jobs
