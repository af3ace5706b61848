// SPDX-License-Identifier: GPL-3.0-or-later
// The panel configuration `config`: the acquisition settings of the front panel, kept in the panel
// session record and saved raw as tarq.cfg or any *.cfg file (144 bytes, little-endian, no header).
//
// A configuration file is untrusted input: loadConfigFile() takes at most the first 144 bytes over the
// current configuration (a shorter file leaves the rest as it was) and then sanitizeConfig() brings
// every field into the range the panel's controls can show, so that nothing later indexes, allocates or
// loops on a raw file value. Files are written whole or not at all, and only under a name ending in
// ".cfg", checked before anything is opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarq::shell {

struct ChannelConfig {
    int16_t enabled = 0; // channel switched on (0 or 1)
    uint8_t reserved0[6] = {};
    double range = 2.5; // value of the channel's range control, volts
    double gain = 0.0;  // dB, 0 to 20; never restored from a file (see loadConfigFile)
};
static_assert(sizeof(ChannelConfig) == 24);
static_assert(offsetof(ChannelConfig, range) == 8 && offsetof(ChannelConfig, gain) == 16);

struct PanelConfig {
    uint16_t packetCount = 1; // packets per acquisition, 1 to 8192
    uint16_t reserved0 = 0;
    uint32_t packetSamples = 1; // samples per packet; applied as a multiple of 1024, at least 1024
    uint32_t preTrigger = 0;    // at most packetSamples - 8
    uint16_t fileTag = 0;       // copied into and out of waveform files
    int16_t baseFrequency = 0;  // reference source 0 to 2
    int16_t currentPacket = 0;  // 1 to packetCount once applied
    uint16_t triggerSource = 0; // 0 software, 1 and 2 channels, 3 synchronisation input, 4 carrier
    int16_t mode = 0;           // ADC test pattern 0 to 3
    uint16_t triggerSlope = 0;  // 0 or 1
    uint16_t triggerInput = 0;  // index of the trigger panel's input ring, 0 to 4
    uint16_t reserved1 = 0;
    uint16_t autoTrigger = 0; // 0 or 1
    uint16_t reserved2 = 0;
    double triggerVolts = 0.0; // trigger marker, volts
    double triggerLevel = 0.0; // dBm, -40 to 0
    uint8_t reserved3[8] = {};
    uint16_t fftWindow = 0; // window type 0 to 6
    uint8_t reserved4[4] = {};
    int16_t adcMode = 0;     // converter mode 0 to 5
    int16_t spanCode = 0;    // band 0 to 9 (5 to 9: the upper band)
    int16_t signalInput = 0; // 0 or 1
    uint8_t reserved5[12] = {};
    int32_t cycleMode = 0; // 0 or 1
    uint8_t reserved6[4] = {};
    ChannelConfig channel[2];
    uint8_t reserved7[8] = {};
};

static_assert(sizeof(PanelConfig) == 144, "tarq.cfg holds exactly the 144 bytes of config");
static_assert(offsetof(PanelConfig, packetSamples) == 4 && offsetof(PanelConfig, preTrigger) == 8);
static_assert(offsetof(PanelConfig, fileTag) == 12 && offsetof(PanelConfig, currentPacket) == 16);
static_assert(offsetof(PanelConfig, triggerSource) == 18 && offsetof(PanelConfig, triggerInput) == 24);
static_assert(offsetof(PanelConfig, autoTrigger) == 28 && offsetof(PanelConfig, triggerVolts) == 32);
static_assert(offsetof(PanelConfig, triggerLevel) == 40 && offsetof(PanelConfig, fftWindow) == 56);
static_assert(offsetof(PanelConfig, adcMode) == 62 && offsetof(PanelConfig, spanCode) == 64);
static_assert(offsetof(PanelConfig, signalInput) == 66 && offsetof(PanelConfig, cycleMode) == 80);
static_assert(offsetof(PanelConfig, channel) == 88 && offsetof(PanelConfig, reserved7) == 136);

constexpr std::size_t kConfigFileSize = sizeof(PanelConfig);
// Limits of the controls (and of the driver) that a loaded configuration is brought into.
constexpr uint16_t kMaxPackets = 8192;
constexpr uint32_t kSampleStep = 1024;            // packet length is entered in units of 1024
constexpr uint32_t kMaxTotalSamples = 0x7FFFFFFF; // packets x packet length
constexpr double kMinTriggerDbm = -40.0;
constexpr double kMaxTriggerDbm = 0.0;
constexpr double kMaxTriggerVolts = 10.0;
constexpr double kMinRangeVolts = 0.001;
constexpr double kMaxRangeVolts = 1000.0;
constexpr double kMaxGainDb = 20.0;

PanelConfig defaultConfig();

// The 144 little-endian bytes of a configuration, as a file holds them.
std::string encodeConfig(const PanelConfig &config);
// Overlays up to 144 bytes onto `config`; bytes past the end of a short input leave their fields as
// they were, bytes past 144 are ignored. Returns the number of bytes taken.
std::size_t overlayConfig(std::string_view bytes, PanelConfig &config);

// Brings every field into range. Returns the number of fields it had to change (0: already sound).
// Codes outside their set become their default (spanCode 0 to 9 is kept, any other value gives 0);
// counts, lengths and levels are clamped; doubles that are not finite become their default.
int sanitizeConfig(PanelConfig &config);

// What a configuration file holds once it is applied: overlay, sanitise, then the fields that applying
// always sets (gain 0 dB for both channels, current packet 1, packet length at least 1024).
int applyLoadedConfig(std::string_view bytes, PanelConfig &config);

// Statuses of the file functions.
constexpr int kConfigOk = 0;
constexpr int kConfigBadName = -1;     // not a *.cfg name, or a path too long: nothing was opened
constexpr int kConfigNoFile = -2;      // missing, unreadable, or not a regular file
constexpr int kConfigWriteFailed = -3; // the old file, if any, is unchanged
constexpr int kConfigEmpty = -4;       // the file holds no byte: nothing was applied

// A name that configuration files may be written to and opened from: ends in ".cfg" (any case) with
// something before it, and the path is at most kMaxPathBytes long.
constexpr std::size_t kMaxPathBytes = 4095;
bool isConfigFileName(std::string_view path);

// Reads a configuration file (at most 144 bytes are read, whatever its size) and applies it onto
// `config` as applyLoadedConfig() does. On failure, and for an empty file (kConfigEmpty), `config` is
// unchanged.
int loadConfigFile(const std::string &path, PanelConfig &config);
// Writes the 144 bytes atomically under a *.cfg name.
int saveConfigFile(const std::string &path, const PanelConfig &config, std::string *error = nullptr);

} // namespace tarq::shell
