// SPDX-License-Identifier: GPL-3.0-or-later
// tarq-cli ramtest: one RAM test of a module, with the protocol lines the test panel writes.
#include "cli_ramtest.h"

#include "nexhost.h"
#include "nextarq.h"
#include "ram_tests.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace tarq::cli {
namespace {

// Language 0 picks the Russian text and any other value picks the English one, matching the
// language argument that ramTest receives.
const char *tr(int language, const char *ru, const char *en) {
    return language == 0 ? ru : en;
}

void usage(int language) {
    std::fprintf(
        stderr, "%s",
        tr(language,
           "Использование: tarq-cli ramtest <ресурс> <позиция> --kind 0-4|volume [--packets N] "
           "[--samples N]\n"
           "  0 \"бегущий 0\", 1 \"бегущая 1\", 2 \"инкремент-16\", 3 \"инкремент-32\", 4 чтение ОЗУ,\n"
           "  volume тест объема ОЗУ (по умолчанию 100 пакетов по 21473280 отсчетов);\n"
           "  --packets и --samples задают развертку теста\n"
           "Код завершения: 0 НОРМА, 3 НЕ НОРМА, 1 ошибка подключения, 2 неверные параметры\n",
           "Usage: tarq-cli ramtest <resource> <position> --kind 0-4|volume [--packets N] "
           "[--samples N]\n"
           "  0 \"running 0\", 1 \"running 1\", 2 \"increment-16\", 3 \"increment-32\", 4 RAM read,\n"
           "  volume the RAM volume test (by default 100 packets of 21473280 samples);\n"
           "  --packets and --samples set the test's time base\n"
           "Exit status: 0 PASS, 3 FAIL, 1 connection error, 2 invalid arguments\n"));
}

// Succeeds only when from_chars reads the whole text as an unsigned decimal inside [low, high]. A
// sign, trailing characters, an empty string or an overflow all fail. out can hold an out-of-range
// value after a failure, for example 5 for "5" with the range 1-4.
bool parseWhole(const char *text, unsigned long long low, unsigned long long high, unsigned long long &out) {
    const char *end = text + std::strlen(text);
    const auto r = std::from_chars(text, end, out);
    return r.ec == std::errc() && r.ptr == end && out >= low && out <= high;
}

// The zero-filled buffer of NEXTARQ_TEXT_SIZE bytes makes the returned string stop at the driver's
// terminator.
std::string driverText(int32_t status, int language) {
    char text[NEXTARQ_TEXT_SIZE] = {};
    nextarq_error_message_lang(status, language, text);
    return text;
}

// Local time through POSIX localtime_r, taken separately for the begin line and the end line of
// the protocol.
std::tm now() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

} // namespace

// argv[2] is the resource, argv[3] the position, and the options come as name/value pairs from
// argv[4].
int ramTest(int argc, char **argv, int language) {
    if (argc < 4) {
        usage(language);
        return 2;
    }
    const char *resource = argv[2];
    unsigned long long position = 0, packets = 0, samples = 0;
    if (!parseWhole(argv[3], 1, 4, position)) {
        std::fprintf(stderr, "%s: %s\n",
                     tr(language, "Неверный номер позиции (1-4)", "Invalid position (1-4)"), argv[3]);
        return 2;
    }
    int kind = -1; // 0 to 4 the pattern kinds, 5 the volume test
    // The loop steps by two, so each option must be followed by its value. A name left at the end
    // has a null value and is refused. A repeated option overrides the earlier one, so "--kind 2
    // --kind volume" ends with kind 5.
    for (int i = 4; i < argc; i += 2) {
        const std::string name = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        unsigned long long v = 0;
        bool good = value != nullptr;
        if (good && name == "--kind") {
            // "volume" is checked before the numeric parse. A failed parse leaves kind unchanged
            // and sets good to false.
            if (std::strcmp(value, "volume") == 0)
                kind = 5;
            else if ((good = parseWhole(value, 0, 4, v)))
                kind = static_cast<int>(v);
        } else if (good && name == "--packets") {
            // Both ranges exclude zero, so a zero packets or samples further down means the option
            // was not given.
            good = parseWhole(value, 1, 8192, packets);
        } else if (good && name == "--samples") {
            good = parseWhole(value, 8, 0x7FFFFFFF, samples);
        } else {
            good = false;
        }
        if (!good) {
            std::fprintf(stderr, "%s: %s %s\n", tr(language, "Неверный параметр", "Invalid option"),
                         name.c_str(), value ? value : "");
            usage(language);
            return 2;
        }
    }
    // --kind is required; without it the usage is printed and the status is 2.
    if (kind < 0) {
        usage(language);
        return 2;
    }

    // A handle of zero means the handle was never opened. Each step runs only while the earlier
    // status is non-negative, so the message shows the first failure.
    uint32_t nhvi = 0, vi = 0;
    int32_t status = nexhost_init(resource, 1, 1, &nhvi);
    if (status >= 0) status = nextarq_init(resource, 1, 1, &vi);
    if (status >= 0) status = nextarq_connect(vi, nhvi, static_cast<uint16_t>(position), 1, 1);
    if (status < 0) {
        std::fprintf(stderr, "%s (0x%08X)\n", driverText(status, language).c_str(),
                     static_cast<unsigned>(status));
        if (vi) nextarq_close(vi);
        if (nhvi) nexhost_close(nhvi);
        return 1;
    }

    shell::RamTestSession session;
    session.vi = vi;
    session.language = language;
    // session.config carries the module's current settings. settings keeps an unchanged copy so
    // that the time base can be restored.
    session.config = shell::moduleSettings(vi);
    const shell::PanelConfig settings = session.config;
    shell::VolumeTestSize size;
    // The volume test takes its size through VolumeTestSize, and fields not given keep that
    // struct's own values. The pattern tests read the time base from session.config instead.
    if (kind == 5) {
        if (packets) size.packets = static_cast<uint16_t>(packets);
        if (samples) size.samples = static_cast<uint32_t>(samples);
    } else if (packets || samples) {
        // The pattern tests run over the panel's time base: here the one asked for, restored after.
        if (packets) session.config.packetCount = static_cast<uint16_t>(packets);
        if (samples) session.config.packetSamples = static_cast<uint32_t>(samples);
    }
    const char *name = kind == 5 ? shell::volumeTestName(language) : shell::patternTestName(kind, language);
    // The begin line is flushed before the test starts, so a script reading stdout sees it while
    // the test is still running.
    std::printf("%s\n", shell::protocolBeginLine(name, now()).c_str());
    std::fflush(stdout);
    const shell::RamTestResult r =
        kind == 5 ? shell::memoryVolumeTest(session, size) : shell::memoryPatternTest(session, kind);
    // The time base is written back only if it was changed, using the original packet count,
    // samples and pre-trigger.
    if (session.config.packetCount != settings.packetCount ||
        session.config.packetSamples != settings.packetSamples)
        nextarq_configTime(vi, settings.packetCount, settings.packetSamples, settings.preTrigger);
    if (!r.message.empty()) std::printf("%s\n", r.message.c_str());
    std::printf("%s\n", shell::protocolEndLine(name, r.verdict, now(), language).c_str());
    nextarq_close(vi);
    nexhost_close(nhvi);
    // Any verdict other than Pass gives status 3, including an error reported in r.message.
    return r.verdict == shell::Verdict::Pass ? 0 : 3;
}

} // namespace tarq::cli
