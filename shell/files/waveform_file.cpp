// SPDX-License-Identifier: GPL-3.0-or-later
// Export and import of waveform files against the module: the header and its checks are in
// waveform_format.cpp.
#include "waveform_file.h"

#include "atomic_file.h"
#include "nextarq.h"

#include <cstdio>

namespace tarq::shell {
namespace {

// Writes the status only when the caller asked for one.
void setDriverStatus(int32_t *out, int32_t status) {
    if (out) *out = status;
}

} // namespace

int loadWaveformBody(uint32_t vi, WaveformFile &file, const StepCallback &step, int32_t *driverStatus) {
    // Cleared first, so every return except a driver failure leaves 0.
    setDriverStatus(driverStatus, 0);
    // Handles 0 and 1 are not modules; the status text calls this demo mode.
    if (vi <= 1) return kWaveformNoModule;
    if (!file.body()) return kWaveformNoFile;
    const WaveformHeader &h = file.header();
    uint16_t packets = 0;
    uint32_t samples = 0, presamples = 0;
    int32_t status = nextarq_configTime_q(vi, &packets, &samples, &presamples);
    if (status < 0) {
        setDriverStatus(driverStatus, status);
        return kWaveformDriverFailed;
    }
    // Presamples are not compared, since the header records only packets and samples.
    if (packets != h.packetCount || samples != h.packetSamples) return kWaveformTimeBaseMismatch;
    const int16_t format = h.codes ? NEXTARQ_FORMAT_WORDS_FILE : NEXTARQ_FORMAT_VOLT_PAIRS_FILE;
    // Each call passes the same stream, so it takes the next packet's bytes from where the last
    // one stopped; packets already written stay in the module if a later write fails or the
    // callback stops the load.
    for (uint32_t p = 1; p <= h.packetCount; ++p) {
        status = nextarq_writeData(vi, static_cast<int16_t>(p), 1, file.body(), nullptr, format);
        if (status != 0) {
            setDriverStatus(driverStatus, status);
            return kWaveformDriverFailed;
        }
        if (!keepGoing(step, p, h.packetCount)) return kWaveformStopped;
    }
    return kWaveformOk;
}

int exportWaveform(uint32_t vi, const std::string &path, const WaveformExport &what, const StepCallback &step,
                   int32_t *driverStatus) {
    setDriverStatus(driverStatus, 0);
    // These checks come before the driver query and touch no file.
    if (!isWaveformFileName(path)) return kWaveformBadName;
    if (!what.channel1 && !what.channel2) return kWaveformNoChannels;
    if (vi <= 1) return kWaveformNoModule;
    uint16_t packets = 0;
    uint32_t samples = 0, presamples = 0;
    int32_t status = nextarq_configTime_q(vi, &packets, &samples, &presamples);
    if (status < 0) {
        setDriverStatus(driverStatus, status);
        return kWaveformDriverFailed;
    }
    WaveformHeader h;
    // The last branch is channel 2 alone, since both off was refused above.
    h.channelSet = what.channel1 && what.channel2 ? kChannelSetBoth
                   : what.channel1                ? kChannelSetFirst
                                                  : kChannelSetSecond;
    h.codes = what.codes;
    h.fileTag = what.fileTag;
    h.packetCount = packets;
    h.packetSamples = samples;
    // Never write a file that the import would refuse.
    const std::string header = encodeWaveformHeader(h);
    WaveformHeader check;
    const int valid = decodeWaveformHeader(header, check);
    // A module set to 1000-sample packets fails here with the decoder's status, before any file is
    // opened.
    if (valid != kWaveformOk) return valid;

    fileio::AtomicFile out;
    // Every return below that comes before commit() leaves the target's old content, as the tests
    // check.
    if (!out.open(path)) return kWaveformWriteFailed;
    std::fwrite(header.data(), 1, header.size(), out.file());
    const int16_t format = h.codes ? NEXTARQ_FORMAT_WORDS_FILE : NEXTARQ_FORMAT_VOLT_PAIRS_FILE;
    for (uint32_t p = 1; p <= packets; ++p) {
        status = nextarq_readData(vi, static_cast<int16_t>(p), 1, out.file(), nullptr, format);
        // A file write failure inside the driver is reported as a write failure, not a driver
        // failure, and leaves the driver status at 0.
        if (status == NEXTARQ_ERROR_FILE_WRITE) return kWaveformWriteFailed;
        if (status != 0) {
            setDriverStatus(driverStatus, status);
            return kWaveformDriverFailed;
        }
        if (!keepGoing(step, p, packets)) return kWaveformStopped;
    }
    // Only a successful commit counts as success.
    return out.commit() ? kWaveformOk : kWaveformWriteFailed;
}

} // namespace tarq::shell
