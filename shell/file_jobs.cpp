// SPDX-License-Identifier: GPL-3.0-or-later
#include "file_jobs.h"

#include "csv_export.h"
#include "waveform_file.h"

namespace tarq::shell::jobs {

// The wrappers below hand the file unit's status back unchanged, so the panel's constants must
// equal the waveform statuses; any drift stops the build here instead of showing the wrong
// message.
static_assert(kOk == kWaveformOk && kBadName == kWaveformBadName && kNoChannels == kWaveformNoChannels &&
              kNoModule == kWaveformNoModule && kDriverFailed == kWaveformDriverFailed &&
              kStopped == kWaveformStopped && kBadCsvName == kWaveformBadCsvName);

bool hasExtension(const std::string &path, const char *extension) {
    return hasFileExtension(path, extension);
}

const char *statusText(int status, int language) {
    return waveformStatusText(status, language);
}

// The flags become a WaveformExport for the file unit; driverStatus stays 0 unless the unit writes
// a driver failure into it.
Result exportWaveform(uint32_t vi, const std::string &path, bool codes, bool channel1, bool channel2,
                      uint16_t fileTag, const Step &step) {
    Result r;
    r.status = shell::exportWaveform(vi, path, WaveformExport{codes, channel1, channel2, fileTag}, step,
                                     &r.driverStatus);
    return r;
}

Result exportCsv(uint32_t vi, const std::string &path, bool channel1, bool channel2,
                 const std::string &module, int language, const Step &step) {
    // The module name is copied into the request so that the caller's string need not outlive the
    // call.
    CsvExport what;
    what.channel1 = channel1;
    what.channel2 = channel2;
    what.module = module;
    what.language = language;
    Result r;
    r.status = shell::exportCsv(vi, path, what, step, &r.driverStatus);
    return r;
}

// WaveformFile is held here so that file_jobs.h need not include waveform_file.h and its step
// type.
struct WaveformImport::File {
    WaveformFile file;
};

WaveformImport::WaveformImport() : file_(std::make_unique<File>()) {}
// Defaulted here, where File is complete, because unique_ptr must see the full type to delete it.
WaveformImport::~WaveformImport() = default;

// openWaveformFile leaves the file unchanged on failure, so until a successful open the accessors
// return WaveformHeader's defaults.
int WaveformImport::open(const std::string &path) {
    return openWaveformFile(path, file_->file);
}
uint8_t WaveformImport::channelSet() const {
    return file_->file.header().channelSet;
}
uint16_t WaveformImport::fileTag() const {
    return file_->file.header().fileTag;
}
uint16_t WaveformImport::packetCount() const {
    return file_->file.header().packetCount;
}
uint32_t WaveformImport::packetSamples() const {
    return file_->file.header().packetSamples;
}

// The body is read from the position where open left the stream, so call this once, after a
// successful open.
Result WaveformImport::load(uint32_t vi, const Step &step) {
    Result r;
    r.status = loadWaveformBody(vi, file_->file, step, &r.driverStatus);
    return r;
}

} // namespace tarq::shell::jobs
