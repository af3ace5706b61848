// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel_config.h"

#include "atomic_file.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarq::shell {

// The file is the in-memory image; both are little-endian on the machines we build for.
static_assert(std::endian::native == std::endian::little);

PanelConfig defaultConfig() {
    return PanelConfig{};
}

std::string encodeConfig(const PanelConfig &config) {
    std::string bytes(kConfigFileSize, '\0');
    std::memcpy(bytes.data(), &config, kConfigFileSize);
    return bytes;
}

std::size_t overlayConfig(std::string_view bytes, PanelConfig &config) {
    const std::size_t n = std::min(bytes.size(), kConfigFileSize);
    std::memcpy(reinterpret_cast<unsigned char *>(&config), bytes.data(), n);
    return n;
}

namespace {

template <typename T> int keepCode(T &field, int low, int high, T fallback) {
    if (field < low || field > high) {
        field = fallback;
        return 1;
    }
    return 0;
}

template <typename T> int keepFlag(T &field) {
    if (field != 0 && field != 1) {
        field = 1;
        return 1;
    }
    return 0;
}

int keepDouble(double &field, double low, double high, double fallback) {
    if (!std::isfinite(field)) {
        field = fallback;
        return 1;
    }
    const double clamped = std::clamp(field, low, high);
    if (clamped != field) {
        field = clamped;
        return 1;
    }
    return 0;
}

} // namespace

int sanitizeConfig(PanelConfig &c) {
    const PanelConfig d;
    int changed = 0;
    if (c.packetCount < 1 || c.packetCount > kMaxPackets) {
        c.packetCount = c.packetCount < 1 ? 1 : kMaxPackets;
        ++changed;
    }
    // Packet length: a whole number of 1024-sample units, at least one, and packets x length within
    // the 31-bit total the module can count (all in 64-bit arithmetic, so nothing wraps).
    const uint64_t maxSamples = (kMaxTotalSamples / c.packetCount) / kSampleStep * kSampleStep;
    uint64_t samples = uint64_t{c.packetSamples} / kSampleStep * kSampleStep;
    samples = std::clamp<uint64_t>(samples, kSampleStep, maxSamples);
    if (samples != c.packetSamples) {
        c.packetSamples = static_cast<uint32_t>(samples);
        ++changed;
    }
    const uint32_t maxPre = c.packetSamples - 8;
    uint32_t pre = std::min(c.preTrigger / 8 * 8, maxPre);
    if (pre != c.preTrigger) {
        c.preTrigger = pre;
        ++changed;
    }
    if (c.currentPacket < 1 || c.currentPacket > static_cast<int>(c.packetCount)) {
        c.currentPacket = 1;
        ++changed;
    }
    changed += keepCode<int16_t>(c.baseFrequency, 0, 2, d.baseFrequency);
    changed += keepCode<uint16_t>(c.triggerSource, 0, 4, d.triggerSource);
    changed += keepCode<int16_t>(c.mode, 0, 3, d.mode);
    changed += keepCode<uint16_t>(c.triggerSlope, 0, 1, d.triggerSlope);
    changed += keepCode<uint16_t>(c.triggerInput, 0, 4, d.triggerInput);
    changed += keepFlag(c.autoTrigger);
    changed += keepDouble(c.triggerVolts, -kMaxTriggerVolts, kMaxTriggerVolts, d.triggerVolts);
    changed += keepDouble(c.triggerLevel, kMinTriggerDbm, kMaxTriggerDbm, d.triggerLevel);
    changed += keepCode<uint16_t>(c.fftWindow, 0, 6, d.fftWindow);
    changed += keepCode<int16_t>(c.adcMode, 0, 5, d.adcMode);
    changed += keepCode<int16_t>(c.spanCode, 0, 9, 0);
    changed += keepCode<int16_t>(c.signalInput, 0, 1, d.signalInput);
    changed += keepFlag(c.cycleMode);
    for (ChannelConfig &ch : c.channel) {
        const ChannelConfig dc;
        changed += keepFlag(ch.enabled);
        changed += keepDouble(ch.range, kMinRangeVolts, kMaxRangeVolts, dc.range);
        changed += keepDouble(ch.gain, 0.0, kMaxGainDb, dc.gain);
    }
    return changed;
}

int applyLoadedConfig(std::string_view bytes, PanelConfig &config) {
    overlayConfig(bytes, config);
    const int changed = sanitizeConfig(config);
    // A saved gain is not restored: the panel starts every configuration at 0 dB and sends that.
    for (ChannelConfig &ch : config.channel)
        ch.gain = 0.0;
    config.currentPacket = 1;
    return changed;
}

bool isConfigFileName(std::string_view path) {
    if (path.empty() || path.size() > kMaxPathBytes) return false;
    if (path.find('\0') != std::string_view::npos) return false;
    const std::size_t slash = path.rfind('/');
    const std::string_view leaf = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (leaf.size() <= 4) return false; // ".cfg" alone names no configuration
    const std::string_view ext = leaf.substr(leaf.size() - 4);
    std::string lower(ext);
    for (char &ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return lower == ".cfg";
}

int loadConfigFile(const std::string &path, PanelConfig &config) {
    if (!isConfigFileName(path)) return kConfigBadName;
    // Non-blocking open so that a FIFO named like a configuration cannot hang the panel; only a
    // regular file is read, and never more than the 144 bytes the configuration has.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return kConfigNoFile;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return kConfigNoFile;
    }
    char buffer[kConfigFileSize];
    std::size_t got = 0;
    while (got < sizeof buffer) {
        const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return kConfigNoFile;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // Not even the fields that applying always sets: an empty file is no configuration.
    if (got == 0) return kConfigEmpty;
    applyLoadedConfig(std::string_view(buffer, got), config);
    return kConfigOk;
}

int saveConfigFile(const std::string &path, const PanelConfig &config, std::string *error) {
    if (!isConfigFileName(path)) {
        if (error) *error = "not a configuration file name (*.cfg): " + path.substr(0, 256);
        return kConfigBadName;
    }
    return fileio::writeFileAtomically(path, encodeConfig(config), error) ? kConfigOk : kConfigWriteFailed;
}

} // namespace tarq::shell
