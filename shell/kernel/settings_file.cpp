// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings_file.h"

#include "atomic_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarq::shell {
namespace {

// Strips spaces, tabs and carriage returns from both ends, so a line ending in CRLF parses like
// one ending in LF; an all-blank view comes back empty.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Sizes are compared first, so std::equal never reads past the end of b; each byte is folded with
// std::tolower as an unsigned char.
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// A leading plus is dropped because from_chars does not accept it. A lone "+", trailing text such
// as "12x", or a number outside int32_t all give nullopt.
std::optional<int32_t> parseInt(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

} // namespace

namespace {

// Keys are one-based: channel 0, row 2 gives "CH1_3".
std::string measureRowKey(int channel, int row) {
    return "CH" + std::to_string(channel + 1) + "_" + std::to_string(row + 1);
}

constexpr const char *kMeasureArgumentsKey = "Arguments";

// The text value of a key of the section MEASURE, or null for a key it does not have.
std::optional<std::string> *measureValue(Settings &s, std::string_view key) {
    // Arguments is tried first, then a linear scan over the 2 × kMeasureTableRows row keys.
    if (sameName(key, kMeasureArgumentsKey)) return &s.measureArguments;
    for (int k = 0; k < 2; ++k)
        for (int row = 0; row < kMeasureTableRows; ++row)
            if (sameName(key, measureRowKey(k, row))) return &s.measureRows[k][row];
    return nullptr;
}

} // namespace

// Keeps only the key lines of the two known sections. Blank lines, ';' and '#' comments, lines
// without '=', unknown keys and keys of any other section are skipped.
Settings parseSettings(std::string_view text) {
    Settings settings;
    bool inDefines = false, inMeasure = false;
    while (!text.empty()) {
        const std::size_t eol = text.find('\n');
        std::string_view line = trim(text.substr(0, eol));
        // When no newline remains, the rest of the text is consumed, so the last line needs no
        // line end.
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            const std::string_view name =
                close != std::string_view::npos ? trim(line.substr(1, close - 1)) : std::string_view{};
            // A header without a closing bracket leaves both flags false, so every key up to the
            // next valid header is ignored.
            inDefines = close != std::string_view::npos && sameName(name, kSettingsSection);
            inMeasure = close != std::string_view::npos && sameName(name, kMeasureSection);
            continue;
        }
        if (!inDefines && !inMeasure) continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = trim(line.substr(0, eq));
        std::string_view value = trim(line.substr(eq + 1));
        // One pair of quotes is removed and the inside is trimmed again: "  abc " gives abc.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = trim(value.substr(1, value.size() - 2));
        if (inMeasure) {
            std::optional<std::string> *slot = measureValue(settings, key);
            // The first occurrence wins. A text longer than kMaxSettingsText is dropped, which
            // leaves the slot empty for a later duplicate to fill.
            if (slot && !*slot && value.size() <= kMaxSettingsText) *slot = std::string(value);
            continue;
        }
        for (int k = 0; k < kSettingsKeyCount; ++k) {
            if (!sameName(key, kSettingsKeyNames[k])) continue;
            // Duplicates are not checked: the first occurrence counts, as in the reader of the platform.
            if (!settings.values[k]) settings.values[k] = parseInt(value);
            break;
        }
    }
    return settings;
}

// The main section header is always written, even with no values. The measure section is added
// only when at least one text passes put's checks.
std::string formatSettings(const Settings &settings) {
    std::string out = "[";
    out += kSettingsSection;
    out += "]\n";
    for (int k = 0; k < kSettingsKeyCount; ++k) {
        if (!settings.values[k]) continue;
        out += kSettingsKeyNames[k];
        out += " = ";
        out += std::to_string(*settings.values[k]);
        out += '\n';
    }
    std::string measure;
    const auto put = [&measure](const std::string &key, const std::optional<std::string> &value) {
        // Quoted, so that the reader's trimming and unquoting give the value back as it was.
        if (value && value->size() <= kMaxSettingsText && value->find('\n') == std::string::npos)
            measure += key + " = \"" + *value + "\"\n";
    };
    for (int k = 0; k < 2; ++k)
        for (int row = 0; row < kMeasureTableRows; ++row)
            put(measureRowKey(k, row), settings.measureRows[k][row]);
    put(kMeasureArgumentsKey, settings.measureArguments);
    if (!measure.empty()) out += std::string("[") + kMeasureSection + "]\n" + measure;
    return out;
}

std::optional<Settings> loadSettingsFile(const std::string &path) {
    // Empty paths and paths over 4095 bytes are refused before any open.
    if (path.empty() || path.size() > 4095) return std::nullopt;
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the S_ISREG check below then
    // rejects anything that is not a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    // At most kMaxSettingsBytes are read. The tail of a longer file is cut off and the rest is
    // parsed as it stands.
    while (text.size() < kMaxSettingsBytes) {
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, kMaxSettingsBytes - text.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return parseSettings(text);
}

bool saveSettingsFile(const std::string &path, const Settings &settings, std::string *error) {
    return fileio::writeFileAtomically(path, formatSettings(settings), error);
}

// Size is clamped first, then the origin, so the window lies wholly on the screen. For example,
// screen top 0, height 1080 and window top 500, height 2000 give height 1080 and top 0. A screen
// size of zero or less counts as 1.
WindowRect clampToScreen(WindowRect w, WindowRect screen, int32_t minHeight, int32_t minWidth) {
    // 64-bit sums: the values come from a file and may be anything a 32-bit key holds.
    const int64_t maxH = std::max<int64_t>(screen.height, 1);
    const int64_t maxW = std::max<int64_t>(screen.width, 1);
    // The lower bound is min(minimum, screen size), which keeps std::clamp's lo <= hi rule when
    // the minimum exceeds the screen.
    const int64_t h = std::clamp<int64_t>(w.height, std::min<int64_t>(minHeight, maxH), maxH);
    const int64_t wd = std::clamp<int64_t>(w.width, std::min<int64_t>(minWidth, maxW), maxW);
    // h never exceeds maxH, so this upper bound is never below screen.top.
    const int64_t top = std::clamp<int64_t>(w.top, screen.top, int64_t{screen.top} + maxH - h);
    const int64_t left = std::clamp<int64_t>(w.left, screen.left, int64_t{screen.left} + maxW - wd);
    return WindowRect{static_cast<int32_t>(top), static_cast<int32_t>(left), static_cast<int32_t>(h),
                      static_cast<int32_t>(wd)};
}

// Chooses the screen with the largest overlap area. Ties keep the earlier screen, so a window off
// every screen is clamped onto the first one.
WindowRect placeOnScreens(WindowRect w, std::span<const WindowRect> screens, int32_t minHeight,
                          int32_t minWidth) {
    // With no screens the window is returned unchanged.
    if (screens.empty()) return w;
    const auto overlap = [&w](const WindowRect &s) {
        const int64_t top = std::max<int64_t>(w.top, s.top);
        const int64_t left = std::max<int64_t>(w.left, s.left);
        const int64_t bottom = std::min(int64_t{w.top} + w.height, int64_t{s.top} + s.height);
        const int64_t right = std::min(int64_t{w.left} + w.width, int64_t{s.left} + s.width);
        return bottom > top && right > left ? (bottom - top) * (right - left) : int64_t{0};
    };
    const WindowRect *best = &screens[0];
    int64_t most = overlap(screens[0]);
    for (const WindowRect &s : screens.subspan(1))
        if (const int64_t o = overlap(s); o > most) {
            most = o;
            best = &s;
        }
    return clampToScreen(w, *best, minHeight, minWidth);
}

} // namespace tarq::shell
