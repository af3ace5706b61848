// SPDX-License-Identifier: GPL-3.0-or-later
// The front panel's configuration files (tarq.cfg and any *.cfg). Contract: whatever the file holds,
// the configuration applied from it has every field in the range its control can show (so that the
// panel never indexes, allocates or loops on a raw file value) and is already sound (sanitising it
// again changes nothing); the file reader gives exactly that configuration (an empty file is none and
// leaves the configuration as it was); what the writer writes reads back to the same configuration;
// and a name that is not a configuration's is refused before anything is opened, leaving the
// configuration as it was.
#include "fuzz_check.h"
#include "panel_config.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>

using namespace tarq::shell;
using tarq::fuzz::readFile;
using tarq::fuzz::scratchPath;
using tarq::fuzz::writeFile;

namespace {

bool same(const PanelConfig &a, const PanelConfig &b) {
    return encodeConfig(a) == encodeConfig(b);
}

bool within(double v, double low, double high) {
    return std::isfinite(v) && v >= low && v <= high;
}

void checkInRange(const PanelConfig &c) {
    FUZZ_CHECK(c.packetCount >= 1 && c.packetCount <= kMaxPackets);
    FUZZ_CHECK(c.packetSamples >= kSampleStep && c.packetSamples % kSampleStep == 0);
    FUZZ_CHECK(uint64_t{c.packetSamples} * c.packetCount <= kMaxTotalSamples);
    FUZZ_CHECK(c.preTrigger % 8 == 0 && c.preTrigger <= c.packetSamples - 8);
    FUZZ_CHECK(c.currentPacket == 1);
    FUZZ_CHECK(c.baseFrequency >= 0 && c.baseFrequency <= 2);
    FUZZ_CHECK(c.triggerSource <= 4 && c.triggerSlope <= 1 && c.triggerInput <= 4 && c.autoTrigger <= 1);
    FUZZ_CHECK(c.mode >= 0 && c.mode <= 3);
    FUZZ_CHECK(within(c.triggerVolts, -kMaxTriggerVolts, kMaxTriggerVolts));
    FUZZ_CHECK(within(c.triggerLevel, kMinTriggerDbm, kMaxTriggerDbm));
    FUZZ_CHECK(c.fftWindow <= 6);
    FUZZ_CHECK(c.adcMode >= 0 && c.adcMode <= 5);
    FUZZ_CHECK(c.spanCode >= 0 && c.spanCode <= 9);
    FUZZ_CHECK(c.signalInput == 0 || c.signalInput == 1);
    FUZZ_CHECK(c.cycleMode == 0 || c.cycleMode == 1);
    for (const ChannelConfig &ch : c.channel) {
        FUZZ_CHECK(ch.enabled == 0 || ch.enabled == 1);
        FUZZ_CHECK(within(ch.range, kMinRangeVolts, kMaxRangeVolts));
        FUZZ_CHECK(ch.gain == 0.0); // never restored from a file
    }
}

bool endsInCfg(std::string_view name) {
    if (name.size() < 4) return false;
    std::string ext(name.substr(name.size() - 4));
    for (char &ch : ext)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return ext == ".cfg";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t n) {
    static const std::string file = scratchPath(".in.cfg"), saved = scratchPath(".out.cfg");
    const std::string_view bytes(reinterpret_cast<const char *>(input), n);

    // Applied in memory: in range, a fixed point of the sanitiser, and the same from the encoding.
    PanelConfig applied = defaultConfig();
    applyLoadedConfig(bytes, applied);
    checkInRange(applied);
    PanelConfig again = applied;
    FUZZ_CHECK(sanitizeConfig(again) == 0 && same(again, applied));
    PanelConfig decoded = defaultConfig();
    applyLoadedConfig(encodeConfig(applied), decoded);
    FUZZ_CHECK(same(decoded, applied));

    // From a file: at most 144 bytes taken, the rest as the in-memory reader; then written and read back.
    writeFile(file, bytes);
    PanelConfig loaded = defaultConfig();
    if (bytes.empty()) {
        // An empty file is no configuration: nothing of it is applied.
        FUZZ_CHECK(loadConfigFile(file, loaded) == kConfigEmpty && same(loaded, defaultConfig()));
    } else {
        FUZZ_CHECK(loadConfigFile(file, loaded) == kConfigOk);
        FUZZ_CHECK(same(loaded, applied));
        FUZZ_CHECK(saveConfigFile(saved, loaded) == kConfigOk);
        FUZZ_CHECK(readFile(saved) == encodeConfig(loaded));
        PanelConfig reread = defaultConfig();
        FUZZ_CHECK(loadConfigFile(saved, reread) == kConfigOk && same(reread, loaded));
    }

    // The input as a file name: one that is refused is refused by both functions, before anything is
    // opened, and leaves the configuration as it was. An accepted one is never opened here.
    const std::string name(bytes);
    if (isConfigFileName(name)) {
        FUZZ_CHECK(endsInCfg(name) && name.find('\0') == std::string::npos && name.size() <= kMaxPathBytes);
    } else {
        PanelConfig untouched = applied;
        FUZZ_CHECK(loadConfigFile(name, untouched) == kConfigBadName && same(untouched, applied));
        std::string error;
        FUZZ_CHECK(saveConfigFile(name, applied, &error) == kConfigBadName && !error.empty());
    }
    return 0;
}
