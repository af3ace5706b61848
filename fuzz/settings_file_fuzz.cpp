// SPDX-License-Identifier: GPL-3.0-or-later
// The front panel's settings file tarq.ini. Contract: any text reads without harm; the writer's text
// reads back to the same settings and is written again byte for byte; the file reader gives what the
// text reader gives; and any geometry the file holds is brought onto the screen (the whole window on
// it, no smaller than the minimum the screen allows).
#include "fuzz_check.h"
#include "settings_file.h"

#include <algorithm>
#include <cstdint>

using namespace tarq::shell;
using tarq::fuzz::readFile;
using tarq::fuzz::scratchPath;
using tarq::fuzz::writeFile;

namespace {

bool same(const Settings &a, const Settings &b) {
    return a == b;
}

void checkOnScreen(const Settings &s) {
    const WindowRect screens[] = {{0, 0, 768, 1366}, {0, 0, 200, 300}, {-1080, 1920, 1080, 1920}};
    for (const WindowRect &screen : screens)
        for (int first : {kWmain, kWmsr, kWclb, kWacp, kWtst}) {
            WindowRect w{0, 0, 400, 600};
            w.width = s[static_cast<SettingsKey>(first)].value_or(w.width);
            w.height = s[static_cast<SettingsKey>(first + 1)].value_or(w.height);
            w.top = s[static_cast<SettingsKey>(first + 2)].value_or(w.top);
            w.left = s[static_cast<SettingsKey>(first + 3)].value_or(w.left);
            const WindowRect r = clampToScreen(w, screen, 300, 500);
            FUZZ_CHECK(r.height >= std::min(300, screen.height) && r.height <= screen.height);
            FUZZ_CHECK(r.width >= std::min(500, screen.width) && r.width <= screen.width);
            FUZZ_CHECK(r.top >= screen.top &&
                       int64_t{r.top} + r.height <= int64_t{screen.top} + screen.height);
            FUZZ_CHECK(r.left >= screen.left &&
                       int64_t{r.left} + r.width <= int64_t{screen.left} + screen.width);
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t n) {
    static const std::string file = scratchPath(".in.ini"), saved = scratchPath(".out.ini");
    const std::string_view text(reinterpret_cast<const char *>(input), n);

    const Settings read = parseSettings(text);
    const std::string written = formatSettings(read);
    FUZZ_CHECK(same(parseSettings(written), read));
    FUZZ_CHECK(formatSettings(parseSettings(written)) == written);
    checkOnScreen(read);

    writeFile(file, text);
    const std::optional<Settings> loaded = loadSettingsFile(file);
    FUZZ_CHECK(loaded && same(*loaded, read)); // inputs stay far below the reader's limit
    FUZZ_CHECK(saveSettingsFile(saved, read));
    FUZZ_CHECK(readFile(saved) == written);
    return 0;
}
