// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file tarq.ini: the section "DEFINES" of signed 32-bit integer keys (language, which
// panels are shown, the tool strip state, window geometry, the graph split) and the section "MEASURE"
// of texts (the measurement tables' rows and the last arguments typed). Reading and writing are pure
// functions over text, so that any byte sequence can be fed to the reader: a key that is missing,
// repeated after its first occurrence, not a whole number, or outside 32 bits is simply not there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarq::shell {

// The keys in the order they are written.
enum SettingsKey : int {
    kLanguage,
    kShowOsc,
    kShowFft,
    kShowMsr,
    kShowAcp,
    kShowClb,
    kShowTst,
    kArmExpanded,
    kWmain,
    kHmain,
    kTmain,
    kLmain,
    kWmsr,
    kHmsr,
    kTmsr,
    kLmsr,
    kWclb,
    kHclb,
    kTclb,
    kLclb,
    kWacp,
    kHacp,
    kTacp,
    kLacp,
    kWtst,
    kHtst,
    kTtst,
    kLtst,
    kSplit, // the oscillogram's share of the graph area in thousandths, when both views are docked
    kSettingsKeyCount
};

inline constexpr std::array<const char *, kSettingsKeyCount> kSettingsKeyNames = {
    "Language", "OSC",   "FFT",  "MSR",  "ACP",  "CLB",  "TST",  "ARM",  "Wmain", "Hmain",
    "Tmain",    "Lmain", "Wmsr", "Hmsr", "Tmsr", "Lmsr", "Wclb", "Hclb", "Tclb",  "Lclb",
    "Wacp",     "Hacp",  "Tacp", "Lacp", "Wtst", "Htst", "Ttst", "Ltst", "Split"};

inline constexpr const char *kSettingsSection = "DEFINES";

// The section MEASURE: "CH1_1" to "CH2_8" hold a table row each ("key[:argument[:argument]]" as the
// measurement unit writes it, or a row name an earlier version wrote), "Arguments" the argument fields.
// A value is written in double quotes, so that it reads back exactly; one longer than
// kMaxSettingsText bytes is not taken.
inline constexpr int kMeasureTableRows = 8;
inline constexpr const char *kMeasureSection = "MEASURE";
inline constexpr std::size_t kMaxSettingsText = 256;

struct Settings {
    std::array<std::optional<int32_t>, kSettingsKeyCount> values;
    std::array<std::array<std::optional<std::string>, kMeasureTableRows>, 2> measureRows;
    std::optional<std::string> measureArguments;
    std::optional<int32_t> &operator[](SettingsKey key) { return values[key]; }
    const std::optional<int32_t> &operator[](SettingsKey key) const { return values[key]; }
    bool operator==(const Settings &) const = default;
};

// Section and key names compare without regard to case; blanks around names and values are ignored;
// lines starting with ';' or '#' are comments. Only keys of the section DEFINES are taken. Input of any
// size is read in one pass (the cost is linear in its length).
Settings parseSettings(std::string_view text);
// "[DEFINES]" and one "Key = value" line per present key, in key order; missing keys are left out; then
// "[MEASURE]" with its present keys, when it has any.
std::string formatSettings(const Settings &settings);

// Files: reading takes at most kMaxSettingsBytes (a settings file is well under a kilobyte); a missing
// or unreadable file gives nullopt. Writing is atomic; false leaves the old file as it was.
constexpr std::size_t kMaxSettingsBytes = 1 << 20;
std::optional<Settings> loadSettingsFile(const std::string &path);
bool saveSettingsFile(const std::string &path, const Settings &settings, std::string *error = nullptr);

// A window's geometry brought onto a screen: the size at least the minimum and at most the screen,
// the position such that the whole window lies on the screen.
struct WindowRect {
    int32_t top = 0, left = 0, height = 0, width = 0;
    bool operator==(const WindowRect &) const = default;
};
WindowRect clampToScreen(WindowRect wanted, WindowRect screen, int32_t minHeight, int32_t minWidth);
// The same onto the screen the window lies on most (the first screen, the primary, when it lies on
// none, as when the screen it was saved on is gone); unchanged when there is no screen.
WindowRect placeOnScreens(WindowRect wanted, std::span<const WindowRect> screens, int32_t minHeight,
                          int32_t minWidth);

} // namespace tarq::shell
