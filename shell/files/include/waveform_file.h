// SPDX-License-Identifier: GPL-3.0-or-later
// Waveform data files (*.wfm): recorded packets of the module memory with a 16-byte header.
//
//   offset 0   4 bytes  0E 76 00 42
//          4   u8       channel set: 0 channel 1 only, 1 channel 2 only, 2 both
//          5   2 bytes  reserved, 0
//          7   u8       unit of the body: 1 codes, 0 volts
//          8   u16      fileTag of the panel configuration
//         10   u16      packetCount P
//         12   u32      packetSamples S, samples per packet, as they are (no scaling)
//         16   body     P x S samples, packet after packet: codes as one 32-bit sample word each
//                       (channel 1 high, channel 2 low), volts as (channel 1, channel 2) f64 pairs
// All little-endian. The body is what the driver writes and reads in its file formats 5 and 6, so a
// file exported here imports back into the same module memory, in codes exactly, and in volts to the
// same codes under the same coefficients.
//
// A file is untrusted: openWaveformFile() checks the whole header and the file's exact length before
// anything is handed back, so the caller changes its configuration and the module only for a file
// whose body is all there and fits what the panel applies. Writing goes through a temporary file and a
// rename: a failed or stopped export leaves whatever file was there before.
#pragma once

#include "progress_step.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace tarq::shell {

constexpr std::size_t kWaveformHeaderSize = 16;
constexpr unsigned char kWaveformMagic[4] = {0x0E, 0x76, 0x00, 0x42};
constexpr uint8_t kChannelSetFirst = 0;  // channel 1 only
constexpr uint8_t kChannelSetSecond = 1; // channel 2 only
constexpr uint8_t kChannelSetBoth = 2;
constexpr uint32_t kWaveformMinSamples = 1024; // the panel raises anything shorter
constexpr uint32_t kWaveformSampleStep = 1024; // the panel applies whole units of 1024 samples

struct WaveformHeader {
    uint8_t channelSet = kChannelSetBoth;
    bool codes = true; // false: volts
    uint16_t fileTag = 0;
    uint16_t packetCount = 1;
    uint32_t packetSamples = kWaveformMinSamples;
};

// Statuses. Negative: refused or failed; nothing was changed that the status does not name.
enum WaveformStatus : int {
    kWaveformOk = 0,
    kWaveformBadName = -1,           // not a *.wfm name: nothing was opened
    kWaveformNoFile = -2,            // missing, unreadable or not a regular file
    kWaveformShortHeader = -3,       // fewer than 16 bytes
    kWaveformBadMagic = -4,          // not a waveform file
    kWaveformBadChannelSet = -5,     // channel set not 0, 1 or 2
    kWaveformBadReserved = -6,       // reserved bytes not 0
    kWaveformBadUnit = -7,           // unit byte not 0 or 1
    kWaveformBadPacketCount = -8,    // not 1 to 8192
    kWaveformBadPacketSamples = -9,  // below 1024, or not a whole number of 1024-sample units
    kWaveformTooLarge = -10,         // packets x samples above 2,147,483,647
    kWaveformBadLength = -11,        // the file is not exactly 16 bytes + the body the header claims
    kWaveformNoChannels = -12,       // export with no channel enabled: no file written
    kWaveformNoModule = -13,         // no module attached (demo mode): nothing to export or load into
    kWaveformDriverFailed = -14,     // a driver call failed: its status is in `driverStatus`
    kWaveformWriteFailed = -15,      // the file could not be written: the old one, if any, is unchanged
    kWaveformStopped = -16,          // the user stopped it: no file written, or the load left unfinished
    kWaveformTimeBaseMismatch = -17, // the module's time base is not the file's: nothing was loaded
    kWaveformBadCsvName = -18,       // not a *.csv name: nothing was opened
};

// Text of a status in Russian (language 0) or English.
const char *waveformStatusText(int status, int language);

// A name that ends in `extension` (".wfm", any case) with something before it; at most 4095 bytes, no
// NUL. Waveform files are written to and opened from such names only.
bool hasFileExtension(std::string_view path, std::string_view extension);
inline bool isWaveformFileName(std::string_view path) {
    return hasFileExtension(path, ".wfm");
}

// The 16 header bytes.
std::string encodeWaveformHeader(const WaveformHeader &header);
// Body bytes the header claims: P x S x (4 for codes, 16 for volts), in 64 bits.
uint64_t waveformBodyBytes(const WaveformHeader &header);
// Checks the 16 header bytes (magic, channel set, reserved, unit, P, S, P x S) into `header`, which is
// left unchanged on failure.
int decodeWaveformHeader(std::string_view bytes, WaveformHeader &header);
// The header checks, then that `fileSize` is exactly 16 + the body.
int checkWaveformFile(std::string_view headerBytes, uint64_t fileSize, WaveformHeader &header);

// An opened and checked waveform file, positioned at its body.
class WaveformFile {
  public:
    const WaveformHeader &header() const { return header_; }
    FILE *body() const { return file_.get(); }

  private:
    friend int openWaveformFile(const std::string &path, WaveformFile &out);
    struct Closer {
        void operator()(FILE *f) const { std::fclose(f); }
    };
    WaveformHeader header_;
    std::unique_ptr<FILE, Closer> file_;
};

// Opens and checks a waveform file (name, header, exact length). On failure `out` is unchanged.
int openWaveformFile(const std::string &path, WaveformFile &out);

// Loads the body into the module memory from packet 1 on, packet by packet, with a step after each
// (false stops). The module's time base (nextarq_configTime_q) must be the file's P and S already,
// as the panel applies it from the header; otherwise nothing is loaded. A failed nextarq_writeData
// ends the load with kWaveformDriverFailed and its status in *driverStatus.
int loadWaveformBody(uint32_t vi, WaveformFile &file, const StepCallback &step = {},
                     int32_t *driverStatus = nullptr);

// What an export writes besides the packets.
struct WaveformExport {
    bool codes = true;
    bool channel1 = true; // the enabled channels make the channel set
    bool channel2 = true;
    uint16_t fileTag = 0;
};

// Exports the module's packets 1 to P (its own time base, nextarq_configTime_q, so header and body
// agree) into a waveform file: the name is checked first; no channel enabled, no module (vi 0 or 1),
// a time base the import would refuse, a failed read, a failed write or a stop leave no new file (an
// existing one stays as it was). A step after each packet.
int exportWaveform(uint32_t vi, const std::string &path, const WaveformExport &what,
                   const StepCallback &step = {}, int32_t *driverStatus = nullptr);

} // namespace tarq::shell
