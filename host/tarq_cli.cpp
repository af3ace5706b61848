// SPDX-License-Identifier: GPL-3.0-or-later
// tarq-cli: the command-line host. Lists the instruments of the bench (or of real carriers) and the
// modules at their positions, connects to a module to show what it holds, acquires packets into
// files, measures the signal, runs the self-test, the reference-connection tests and the RAM tests,
// and measures the FFT plans of record lengths ahead for every program of the user.
#include "acquisition_math.h"
#include "analysis.h"
#include "atomic_file.h"
#include "cli_common.h"
#include "cli_ramtest.h"
#include "instruments.h"
#include "nexhost.h"
#include "nexhost_bench.h"
#include "nextarq.h"
#include "panel_config.h"
#include "ram_tests.h"
#include "shell_text.h"
#include "spectrum.h"
#include "test_tree.h"
#include "visa.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tarq::cli {

// Defaults to Russian; chooseLanguage overrides it in main before any text is printed.
bool russian = true;

const char *tr(const char *ru, const char *en) {
    return russian ? ru : en;
}

} // namespace tarq::cli

using namespace tarq::cli;

namespace {

// Language 0 selects Russian, as in the 0/1 language arguments passed to the driver text calls.
void chooseLanguage() {
    russian = tarq::shell::languageFromEnvironment() == 0;
}

// An argument no command takes: refused with its name, exit status 2 (never ignored).
int unknownOption(const char *name) {
    // Returns 2, the same status as an invalid argument, and the text names the argument as given.
    std::fprintf(stderr, "%s: %s\n", tr("Неизвестный параметр", "Unknown option"), name);
    return 2;
}

// Printed to stdout. main returns 0 after it for help and 2 otherwise.
void usage() {
    std::printf(
        "%s",
        tr("Использование: tarq-cli [list | connect | acquire | measure | selftest | reftest | ramtest | "
           "plans]\n"
           "               ...\n"
           "  list [--json]\n"
           "            список инструментов и их мезонинов (по умолчанию); --json: в JSON\n"
           "  connect <ресурс> <позиция>\n"
           "            подключиться к мезонину TARQ и показать его версию, коэффициенты\n"
           "            и текущие настройки (например: connect PXI0::1::INSTR 1)\n"
           "  acquire <ресурс> <позиция> [параметры]\n"
           "            выполнить сбор данных и записать пакеты в файл:\n"
           "            --packets N --samples N --presamples N   развертка\n"
           "            --trigger 0-4 --slope 0|1 --level дБм    синхронизация\n"
           "            --band 0-4 --gain1 дБ --gain2 дБ         полоса и усиление\n"
           "            --first P --count N --format 0-6         какие пакеты и как\n"
           "            --out файл [--out2 файл]                 файлы каналов 1 и 2\n"
           "            (форматы: 0 В f64, 1 В f64 в файл, 2 коды i16, 3 коды i16 в файл,\n"
           "             4 слова u32, 5 слова u32 в файл, 6 пары В f64 в файл)\n"
           "  measure <ресурс> <позиция> [параметры сбора] [--rows список] [--json]\n"
           "            собрать пакет обоих каналов и измерить параметры сигнала\n"
           "            (по умолчанию --band 0 --presamples 0; --first P: какой пакет;\n"
           "             xmax и xmin от синхронизации, при запуске программой (--trigger 0)\n"
           "             от первого отсчета; список: mean,max,min,xmax,xmin,pp,area,\n"
           "             ac,dc,std,rms,power:R,ratio:U,period,freq,phase,phase-rad,thd,\n"
           "             snr,sfdr,sfdr-all,sinad,band:Fц:полоса,density:Fц:полоса)\n"
           "  measure --in файл [--in2 файл] [--packet P] [--samples N] [--band 0-9]\n"
           "          [--rows список] [--json]\n"
           "            измерить записанный пакет без модуля: файл .wfm в вольтах (оба\n"
           "            канала; канала нет в наборе файла - он не измеряется) или файл\n"
           "            В f64, как пишет acquire --format 1 (нужен --samples N, файл -\n"
           "            целое число пакетов по N; --in2: канал 2 из второго такого файла);\n"
           "            --packet P: пакет файла (1); --band: полоса записи (0; 5-9 верхняя);\n"
           "            xmax и xmin от первого отсчета; параметры сбора не принимаются\n"
           "            JSON обоих видов: resource, position (null для файла), file (null\n"
           "            при сборе), file2 (null без --in2), packet, samples, band,\n"
           "            channels (channel, present, rows), messages, notes\n"
           "  selftest <ресурс> <позиция>   самоконтроль, протокол на экран\n"
           "  reftest <ресурс> <позиция> <1-3> [--plug]\n"
           "            тест \"ОК отключен\"; --plug соединяет кабель на стенде\n"
           "  ramtest <ресурс> <позиция> --kind 0-4|volume [--packets N --samples N]\n"
           "            проверка ОЗУ модуля, протокол на экран (код 3: НЕ НОРМА)\n"
           "  calibrate <ресурс> <позиция> --channel 1|2 --generator <ресурс> [--write]\n"
           "            [--serial N] [--samples N]   калибровка канала по генератору\n"
           "            (0 дБм, 25-210 МГц), таблица на экран; --write: записать в РПЗУ\n"
           "  coefficients <ресурс> <позиция> [--reset-working]\n"
           "            таблица коэффициентов РПЗУ\n"
           "  plans [--seconds S] [длина ...]\n"
           "            измерить планы БПФ записей этих длин (2 - 33554431; по умолчанию\n"
           "            длина пакета из tarq.cfg текущей папки, иначе 1024) и сохранить их в\n"
           "            $XDG_CACHE_HOME/tarq/fftw3-wisdom для всех программ TARQ; S: предел\n"
           "            времени на длину (600 с); 1M отсчетов около 15 с, 4M около 70 с\n"
           "Стенд: встроенный или файл, названный переменной TARQ_BENCH.\n",
           "Usage: tarq-cli [list | connect | acquire | measure | selftest | reftest | ramtest | plans] ...\n"
           "  list [--json]\n"
           "            list the instruments and their mezzanines (default); --json: as JSON\n"
           "  connect <resource> <position>\n"
           "            connect to a TARQ mezzanine and show its version, coefficients\n"
           "            and current settings (for example: connect PXI0::1::INSTR 1)\n"
           "  acquire <resource> <position> [options]\n"
           "            acquire and write packets into a file:\n"
           "            --packets N --samples N --presamples N   time base\n"
           "            --trigger 0-4 --slope 0|1 --level dBm    trigger\n"
           "            --band 0-4 --gain1 dB --gain2 dB         band and gains\n"
           "            --first P --count N --format 0-6         which packets, how\n"
           "            --out file [--out2 file]                 channel 1 and 2 files\n"
           "            (formats: 0 V f64, 1 V f64 to file, 2 codes i16, 3 codes i16 to file,\n"
           "             4 words u32, 5 words u32 to file, 6 V f64 pairs to file)\n"
           "  measure <resource> <position> [acquisition options] [--rows list] [--json]\n"
           "            acquire a packet of both channels and measure the signal\n"
           "            (defaults --band 0 --presamples 0; --first P: which packet;\n"
           "             xmax and xmin from the trigger, with the software trigger (--trigger 0)\n"
           "             from the first sample; list: mean,max,min,xmax,xmin,pp,area,\n"
           "             ac,dc,std,rms,power:R,ratio:U,period,freq,phase,phase-rad,thd,\n"
           "             snr,sfdr,sfdr-all,sinad,band:Fc:span,density:Fc:span)\n"
           "  measure --in file [--in2 file] [--packet P] [--samples N] [--band 0-9]\n"
           "          [--rows list] [--json]\n"
           "            measure a stored packet without a module: a .wfm file in volts (both\n"
           "            channels; a channel outside the file's channel set is not measured)\n"
           "            or a file of V f64 as acquire --format 1 writes it (--samples N\n"
           "            required, the file a whole number of packets of N; --in2: channel 2\n"
           "            from a second such file); --packet P: packet of the file (1);\n"
           "            --band: band of the record (0; 5-9 the upper band); xmax and xmin\n"
           "            from the first sample; acquisition options are refused\n"
           "            JSON of both: resource, position (null for a file), file (null when\n"
           "            acquired), file2 (null without --in2), packet, samples, band,\n"
           "            channels (channel, present, rows), messages, notes\n"
           "  selftest <resource> <position>   self-test, protocol on screen\n"
           "  reftest <resource> <position> <1-3> [--plug]\n"
           "            reference-connection test; --plug wires the cable on the bench\n"
           "  ramtest <resource> <position> --kind 0-4|volume [--packets N --samples N]\n"
           "            module RAM test, protocol on screen (status 3: FAIL)\n"
           "  calibrate <resource> <position> --channel 1|2 --generator <resource> [--write]\n"
           "            [--serial N] [--samples N]   calibrate a channel against the generator\n"
           "            (0 dBm, 25-210 MHz), table on screen; --write: store it in the flash\n"
           "  coefficients <resource> <position> [--reset-working]\n"
           "            the flash's coefficient table\n"
           "  plans [--seconds S] [length ...]\n"
           "            measure the FFT plans of records of these lengths (2 - 33554431;\n"
           "            by default the packet length of tarq.cfg in the current folder, else\n"
           "            1024) and store them in $XDG_CACHE_HOME/tarq/fftw3-wisdom for every\n"
           "            TARQ program; S: time limit per length (600 s); 1M samples take\n"
           "            about 15 s, 4M about 70 s\n"
           "Bench: built in, or the file named by the TARQ_BENCH variable.\n"));
}

// A one-shot command ends long before a plan of millions of samples is measured (minutes): it does
// without background measuring, but still reads the plans stored by `plans` and by the long-lived
// programs (unless TARQ_FFTW_WISDOM=0).
void quietPlanning() {
    // Only the exact text "0" switches the first argument to 0. Unset, "00" or "false" all leave
    // it at 1. The second argument is the time limit, which measurePlans sets to its --seconds
    // value.
    const char *w = std::getenv("TARQ_FFTW_WISDOM");
    TarqAnalysisConfigure(w && std::strcmp(w, "0") == 0 ? 0 : 1, 0.0);
}

// tarq-cli plans [--seconds S] [length ...]: the library's own background measuring, one length after
// the other, each plan's wisdom written to the file as soon as it is measured.
int measurePlans(int argc, char **argv) {
    // The default time limit per length is 600 s. Without any lengths, the single length comes
    // from tarq.cfg or the default configuration.
    double seconds = 600.0;
    std::vector<int64_t> lengths;
    for (int i = 2; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--seconds") {
            // --seconds at the end of the arguments reads "", which the check below refuses. ++i
            // skips the value in the loop.
            const char *v = i + 1 < argc ? argv[++i] : "";
            char *end = nullptr;
            seconds = std::strtod(v, &end);
            // !(seconds > 0) rejects zero, negatives and NaN, and *end rejects trailing text.
            // "1e3" passes as 1000 s, while "inf" fails the upper bound.
            if (!*v || *end || !(seconds > 0) || seconds > 1e6) {
                std::fprintf(
                    stderr, "%s: %s\n",
                    tr("Неверный предел времени (0 - 1000000 с)", "Invalid time limit (0 - 1000000 s)"), v);
                return 2;
            }
            continue;
        }
        // Anything starting with '-' that is not --seconds is an unknown option. A negative length
        // such as "-5" is therefore reported as an option, not as an invalid length.
        if (!a.empty() && a[0] == '-') return unknownOption(argv[i]);
        int64_t n = 0;
        // Lengths must be plain decimal integers: "1M" fails because of the trailing character.
        const auto [end, ec] = std::from_chars(a.data(), a.data() + a.size(), n);
        if (ec != std::errc() || end != a.data() + a.size() || n < 2 ||
            n > tarq::shell::kMaxSpectrumSamples) {
            std::fprintf(stderr, "%s: %s\n",
                         tr("Неверная длина (2 - 33554431)", "Invalid length (2 - 33554431)"), argv[i]);
            return 2;
        }
        lengths.push_back(n);
    }
    // loaded is a separate copy, so a tarq.cfg that fails to load leaves the defaults in c
    // untouched.
    if (lengths.empty()) {
        // What the panel would start with in this folder.
        tarq::shell::PanelConfig c = tarq::shell::defaultConfig();
        tarq::shell::PanelConfig loaded = c;
        if (tarq::shell::loadConfigFile("tarq.cfg", loaded) == tarq::shell::kConfigOk) c = loaded;
        // The length is what timeAxisFor derives from the samples, the pre-trigger and the trigger
        // source, not the configured packetSamples taken directly.
        lengths.push_back(
            tarq::shell::timeAxisFor(c.packetSamples, c.preTrigger, c.triggerSource).packetSamples);
    }
    // Measuring is switched on with the chosen limit before any length is planned; a failure here
    // gives status 2.
    if (TarqAnalysisConfigure(1, seconds) != TARQ_ANALYSIS_SUCCESS) return 2;
    int rc = 0;
    for (const int64_t n : lengths) {
        const auto t0 = std::chrono::steady_clock::now();
        // The wait makes took cover the whole measurement. Success needs both a good status and a
        // plan state of measured.
        const int32_t st = TarqAnalysisPlanAhead(n);
        TarqAnalysisWaitForBackgroundPlanning();
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (st == TARQ_ANALYSIS_SUCCESS && TarqAnalysisPlanState(n) == TARQ_PLAN_MEASURED) {
            std::printf("%lld: %s, %.1f %s\n", static_cast<long long>(n), tr("план измерен", "plan measured"),
                        took, tr("с", "s"));
        } else {
            // Out of memory for the scratch arrays, say: the length keeps estimated plans.
            std::printf("%lld: %s\n", static_cast<long long>(n), tr("план не измерен", "plan not measured"));
            // A length that was not measured sets status 1, but the remaining lengths are still
            // attempted.
            rc = 1;
        }
        std::fflush(stdout);
        TarqAnalysisReleaseMemory(); // each length's scratch and plans go before the next one's
    }
    return rc;
}

// The instruments and their positions, as text or (--json) as
// [{"resource", "status", "error", "memory_words", "positions": [{"position", "present", "type"}]}]
// with "type" "TARQ" or the module type code, null for an empty position.
int listInstruments(bool json) {
    // listCarriers returning false means no VISA resource manager, status 1. An empty list is
    // still a success.
    std::vector<tarq::shell::CarrierListing> carriers;
    if (!tarq::shell::listCarriers(carriers)) {
        std::fprintf(stderr, "%s\n", tr("Нет менеджера ресурсов VISA", "No VISA resource manager"));
        return 1;
    }
    // Driver text for a carrier's failed status, in the chosen language, with a 256-byte buffer.
    const auto carrierError = [](int32_t status) {
        char text[256] = {};
        nexhost_error_message_lang(status, russian ? 0 : 1, text);
        return std::string(text);
    };
    if (json) {
        std::string out = "[";
        for (size_t i = 0; i < carriers.size(); ++i) {
            const tarq::shell::CarrierListing &c = carriers[i];
            // A separator goes before every element but the first. "error" is null for a
            // non-negative status, and memory_words is written even for a failed carrier.
            out += std::string(i ? ", " : "") + "{\"resource\": " + jsonString(c.resource) +
                   ", \"status\": " + std::to_string(c.status) + ", \"error\": " +
                   (c.status < 0 ? jsonString(carrierError(c.status)) : std::string("null")) +
                   ", \"memory_words\": " + std::to_string(c.memoryWords) + ", \"positions\": [";
            for (size_t k = 0; k < c.positions.size(); ++k) {
                const auto &p = c.positions[k];
                // An empty position has a null type whatever p.type holds; only NEXHOST_TYPE_TARQ
                // becomes the string "TARQ".
                out += std::string(k ? ", " : "") + "{\"position\": " + std::to_string(p.position) +
                       ", \"present\": " + (p.present ? "true" : "false") + ", \"type\": " +
                       (!p.present                    ? std::string("null")
                        : p.type == NEXHOST_TYPE_TARQ ? std::string("\"TARQ\"")
                                                      : std::to_string(p.type)) +
                       "}";
            }
            out += "]}";
        }
        std::printf("%s]\n", out.c_str());
        return 0;
    }
    // In text form an empty list prints a notice and still returns 0.
    if (carriers.empty()) std::printf("%s\n", tr("Инструменты не найдены", "No instruments found"));
    for (const tarq::shell::CarrierListing &c : carriers) {
        // A carrier that failed prints its resource and error only, without memory or positions.
        if (c.status < 0) {
            std::printf("%s: %s\n", c.resource.c_str(), carrierError(c.status).c_str());
            continue;
        }
        std::printf("%s  (%s %u %s)\n", c.resource.c_str(), tr("память", "memory"), c.memoryWords,
                    tr("слов", "words"));
        for (const auto &p : c.positions) {
            if (!p.present)
                std::printf("  %s %u: %s\n", tr("позиция", "position"), p.position, tr("пусто", "empty"));
            else if (p.type == NEXHOST_TYPE_TARQ)
                std::printf("  %s %u: TARQ\n", tr("позиция", "position"), p.position);
            else
                std::printf("  %s %u: %s 0x%02X\n", tr("позиция", "position"), p.position,
                            tr("мезонин типа", "mezzanine of type"), p.type);
        }
    }
    return 0;
}

} // namespace

namespace tarq::cli {

// A JSON string: quotes, backslashes and control characters escaped; the UTF-8 bytes kept.
std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The driver's text of a status, in the chosen language.
std::string statusText(int32_t status) {
    // Language index 0 is Russian and 1 English, taken from the russian flag.
    char text[256] = {};
    nextarq_error_message_lang(status, russian ? 0 : 1, text);
    return text;
}

// Non-negative statuses pass silently. A negative one prints the function name, its text and the
// status in hex, for example -1 as 0xFFFFFFFF.
bool report(const char *function, int32_t status) {
    if (status >= 0) return true;
    std::fprintf(stderr, "%s: %s (0x%08X)\n", function, statusText(status).c_str(),
                 static_cast<unsigned>(status));
    return false;
}

} // namespace tarq::cli

namespace {

const char *referenceLabel(int source) {
    static const char *const ru[] = {"Внутренний", "Внутр.наружу", "Внешний"};
    static const char *const en[] = {"Internal", "Internal, driven out", "External"};
    // Sources outside 0-2 print "?" instead of indexing past the tables; the two other label
    // functions below use their own bounds.
    if (source < 0 || source > 2) return "?";
    return russian ? ru[source] : en[source];
}

const char *patternLabel(int mode) {
    static const char *const ru[] = {"Тест откл.", "Пила", "Средн.значение", "Размах"};
    static const char *const en[] = {"Test off", "Ramp", "Mid-scale", "Full swing"};
    if (mode < 0 || mode > 3) return "?";
    return russian ? ru[mode] : en[mode];
}

const char *triggerLabel(int source) {
    static const char *const ru[] = {"Программа", "Канал 1", "Канал 2", "Вход \"СИНХР\"", "Носитель"};
    static const char *const en[] = {"Software", "Channel 1", "Channel 2", "\"SYNC\" input", "Carrier"};
    if (source < 0 || source > 4) return "?";
    return russian ? ru[source] : en[source];
}

// Connects to the module at a position of a carrier and prints what the driver reads from it.
int connectModule(const char *resource, const char *positionText) {
    // strtol in base 10 skips leading spaces but rejects empty text, trailing characters and
    // positions outside 1-4.
    char *end = nullptr;
    const long position = std::strtol(positionText, &end, 10);
    if (!end || *end || end == positionText || position < 1 || position > 4) {
        std::fprintf(stderr, "%s: %s\n", tr("Неверный номер позиции (1-4)", "Invalid position (1-4)"),
                     positionText);
        return 2;
    }
    uint32_t nhvi = 0, vi = 0;
    int32_t status = nexhost_init(resource, 1, 1, &nhvi);
    // Only nexhost_init failing reaches here, so there is no nextarq handle to close.
    if (status < 0) {
        char text[256];
        nexhost_error_message_lang(status, russian ? 0 : 1, text);
        std::fprintf(stderr, "nexhost_init: %s\n", text);
        if (nhvi) nexhost_close(nhvi);
        return 1;
    }
    // rc stays 1 unless both nextarq_init and nextarq_connect succeed; any later query failure is
    // only reported.
    int rc = 1;
    if (report("nextarq_init", nextarq_init(resource, 1, 1, &vi)) &&
        report("nextarq_connect", nextarq_connect(vi, nhvi, static_cast<uint16_t>(position), 1, 1))) {
        char driverRevision[256] = {}, instrumentRevision[256] = {};
        // A failed revision query is reported, and the listing continues with the zero-filled,
        // empty strings.
        report("nextarq_revision_query", nextarq_revision_query(vi, driverRevision, instrumentRevision));
        std::printf("%s %s, %s %ld\n", tr("Мезонин TARQ:", "TARQ mezzanine:"), resource,
                    tr("позиция", "position"), position);
        std::printf("  %s: %s\n", tr("Версия драйвера", "Driver revision"), driverRevision);
        std::printf("  %s: %s\n", tr("Версия аппаратуры", "Hardware version"), instrumentRevision);

        char date[NEXTARQ_COEFFICIENT_DATE_SIZE] = {};
        uint32_t serial = 0;
        double table[2][2][NEXTARQ_BANDS] = {};
        // The info and the table are read independently: a bad info prints the driver text, while
        // a bad table only changes the "Block" line.
        const int32_t info = nextarq_readCoefficientInfo(vi, date, &serial);
        const int32_t read = nextarq_readCoefficients(vi, 1, table, NEXTARQ_COEFFICIENT_SIZE);
        std::printf("  %s:\n", tr("Коэффициенты (РПЗУ)", "Coefficients (flash)"));
        if (info >= 0) {
            std::printf("    %s: %u\n", tr("Серийный номер", "Serial number"), serial);
            std::printf("    %s: %s\n", tr("Дата записи", "Written"), date);
        } else {
            std::printf("    %s\n", statusText(info).c_str());
        }
        std::printf("    %s: %s\n", tr("Блок", "Block"),
                    read >= 0
                        ? tr("исправен", "valid")
                        : tr("поврежден, используются значения по умолчанию", "damaged, defaults in use"));

        int16_t band = 0, reference = 0, mode = 0;
        uint16_t packets = 0, source = 0, slope = 0;
        uint32_t samples = 0, presamples = 0;
        double level = 0, gain[2] = {};
        // Each channel's query status is kept so that a failed gain prints the driver text in
        // place of that channel's gain.
        int32_t gainStatus[2];
        report("nextarq_configMode_q", nextarq_configMode_q(vi, &mode));
        report("nextarq_configSpanF_q", nextarq_configSpanF_q(vi, &band));
        report("nextarq_configTime_q", nextarq_configTime_q(vi, &packets, &samples, &presamples));
        report("nextarq_configBaseF_q", nextarq_configBaseF_q(vi, &reference));
        report("nextarq_configTrigger_q", nextarq_configTrigger_q(vi, &source, &slope, &level));
        // Failed queries above are reported and leave their variables at zero, which is what gets
        // printed.
        for (int16_t ch = 0; ch < 2; ++ch)
            gainStatus[ch] = nextarq_configGain_q(vi, ch, &gain[ch]);

        std::printf("  %s:\n", tr("Текущие настройки", "Current settings"));
        std::printf("    %s: %s\n", tr("Тест АЦП", "ADC test pattern"), patternLabel(mode));
        std::printf("    %s: %d (%s)\n", tr("Полоса", "Band"), band,
                    tarq::shell::bandRangeText(band, russian ? 0 : 1));
        std::printf("    %s: %u x %u %s, %s %u\n", tr("Развертка", "Time base"), packets, samples,
                    tr("отсчетов", "samples"), tr("предыстория", "presamples"), presamples);
        std::printf("    %s: %s\n", tr("Опорная частота", "Reference"), referenceLabel(reference));
        std::printf("    %s: %s, %s, %g %s\n", tr("Синхронизация", "Trigger"), triggerLabel(source),
                    slope ? tr("ФРОНТ", "rising edge") : tr("СРЕЗ", "falling edge"), level, tr("дБм", "dBm"));
        for (int ch = 0; ch < 2; ++ch) {
            // A band outside [0, NEXTARQ_BANDS) falls back to column 0 so the table index stays in
            // bounds; band -1, for example, shows column 0.
            const int b = band >= 0 && band < NEXTARQ_BANDS ? band : 0;
            std::printf("    %s %d: ", tr("Канал", "Channel"), ch + 1);
            if (gainStatus[ch] >= 0)
                std::printf("%s %g %s", tr("усиление", "gain"), gain[ch], tr("дБ", "dB"));
            else
                std::printf("%s", statusText(gainStatus[ch]).c_str());
            // table[ch][0] holds the gain factors per band and table[ch][1] the offsets, for the
            // band chosen just above.
            std::printf(", %s %.6f, %s %.6f %s\n", tr("коэф. усиления", "gain factor"), table[ch][0][b],
                        tr("смещение", "offset"), table[ch][1][b], tr("В", "V"));
        }
        rc = 0;
    }
    // nexhost was opened successfully to get here, so nhvi is always closed; vi is closed only if
    // nextarq_init set it.
    if (vi) nextarq_close(vi);
    nexhost_close(nhvi);
    return rc;
}

} // namespace

namespace tarq::cli {

// ---- sessions shared by the commands -----------------------------------------------------------

bool parsePosition(const char *text, long &position) {
    // Same rules as in connectModule. position holds the parsed value even when it is refused.
    char *end = nullptr;
    position = std::strtol(text, &end, 10);
    if (!end || *end || end == text || position < 1 || position > 4) {
        std::fprintf(stderr, "%s: %s\n", tr("Неверный номер позиции (1-4)", "Invalid position (1-4)"), text);
        return false;
    }
    return true;
}

// ok is assigned only after nexhost_init succeeds, and only both nextarq_init and nextarq_connect
// succeeding make it true. Callers check m.ok before using vi.
Module::Module(const char *resource, long position) {
    int32_t status = nexhost_init(resource, 1, 1, &nhvi);
    if (status < 0) {
        char text[256];
        nexhost_error_message_lang(status, russian ? 0 : 1, text);
        std::fprintf(stderr, "nexhost_init: %s\n", text);
        return;
    }
    ok = report("nextarq_init", nextarq_init(resource, 1, 1, &vi)) &&
         report("nextarq_connect", nextarq_connect(vi, nhvi, static_cast<uint16_t>(position), 1, 1));
}

// The handles are closed in the reverse order of opening, each only if it was set.
Module::~Module() {
    if (vi) nextarq_close(vi);
    if (nhvi) nexhost_close(nhvi);
}

// Whole numbers and numbers with a point, read the same whatever the locale (the process runs in
// the C locale; std::from_chars does not consult it at all).
bool parseNumber(const char *text, double &out) {
    // from_chars takes no leading '+' or spaces and ignores the locale. isfinite also rejects
    // "inf" and "nan".
    const char *end = text + std::strlen(text);
    auto r = std::from_chars(text, end, out);
    return r.ec == std::errc() && r.ptr == end && std::isfinite(out);
}
// There is no range check here; parseAcquireOptions checks the ranges after all options are read.
bool parseWhole(const char *text, long long &out) {
    const char *end = text + std::strlen(text);
    auto r = std::from_chars(text, end, out);
    return r.ec == std::errc() && r.ptr == end;
}

// Options are strictly name/value pairs from argv[from]. A repeated option keeps the last value,
// and unknown names stop the parse.
bool parseAcquireOptions(int argc, char **argv, int from, AcquireOptions &o, bool needsOutput) {
    for (int i = from; i < argc; ++i) {
        const std::string name = argv[i];
        // Every option takes a value, so a name in the last position is refused.
        if (i + 1 >= argc) {
            std::fprintf(stderr, "%s: %s\n", tr("Нет значения параметра", "Missing value of option"),
                         name.c_str());
            return false;
        }
        const char *value = argv[++i];
        bool good = true;
        // The whole-number options share one parse path through a pointer into o; a null pointer
        // means the name is not one of them.
        long long *whole = name == "--packets"      ? &o.packets
                           : name == "--samples"    ? &o.samples
                           : name == "--presamples" ? &o.presamples
                           : name == "--trigger"    ? &o.trigger
                           : name == "--slope"      ? &o.slope
                           : name == "--band"       ? &o.band
                           : name == "--first"      ? &o.first
                           : name == "--count"      ? &o.count
                           : name == "--format"     ? &o.format
                                                    : nullptr;
        if (whole)
            good = parseWhole(value, *whole);
        else if (name == "--level")
            good = parseNumber(value, o.level);
        else if (name == "--gain1")
            good = (o.gainGiven[0] = parseNumber(value, o.gain[0]));
        else if (name == "--gain2")
            good = (o.gainGiven[1] = parseNumber(value, o.gain[1]));
        else if (name == "--out")
            o.out = value;
        else if (name == "--out2")
            o.out2 = value;
        else {
            std::fprintf(stderr, "%s: %s\n", tr("Неизвестный параметр", "Unknown option"), name.c_str());
            return false;
        }
        if (!good) {
            std::fprintf(stderr, "%s %s: %s\n", tr("Неверное значение параметра", "Invalid value of option"),
                         name.c_str(), value);
            return false;
        }
    }
    // The format range and --out are checked only where output is written (needsOutput); the
    // measure paths may call this without it.
    if (needsOutput && (o.format < 0 || o.format > 6 || o.out.empty())) {
        std::fprintf(stderr, "%s\n",
                     tr("Нужны --format 0-6 и --out <файл>", "--format 0-6 and --out <file> are required"));
        return false;
    }
    // The limits match the casts in startAndWait. For example, --packets 70000 is refused instead
    // of wrapping to 4464 as a uint16_t.
    const auto in16 = [](long long v) { return v >= INT16_MIN && v <= INT16_MAX; };
    const auto inU16 = [](long long v) { return v >= 0 && v <= UINT16_MAX; };
    const auto inU32 = [](long long v) { return v >= 0 && v <= static_cast<long long>(UINT32_MAX); };
    if (!inU16(o.packets) || !inU32(o.samples) || !inU32(o.presamples) || !inU16(o.trigger) ||
        !inU16(o.slope) || !in16(o.band) || !in16(o.first) || !in16(o.count)) {
        std::fprintf(stderr, "%s\n",
                     tr("Значение параметра вне допустимого диапазона", "Option value out of range"));
        return false;
    }
    return true;
}

// The order is band, time base, trigger, the gains that were given, then arming. The first failure
// returns false, and settings already applied stay on the module.
bool startAndWait(uint32_t vi, const AcquireOptions &o) {
    if (!report("nextarq_configSpanF", nextarq_configSpanF(vi, static_cast<int16_t>(o.band))) ||
        !report("nextarq_configTime",
                nextarq_configTime(vi, static_cast<uint16_t>(o.packets), static_cast<uint32_t>(o.samples),
                                   static_cast<uint32_t>(o.presamples))) ||
        !report("nextarq_configTrigger", nextarq_configTrigger(vi, static_cast<uint16_t>(o.trigger),
                                                               static_cast<uint16_t>(o.slope), o.level)))
        return false;
    for (int16_t ch = 0; ch < 2; ++ch)
        if (o.gainGiven[ch] && !report("nextarq_configGain", nextarq_configGain(vi, ch, o.gain[ch])))
            return false;
    if (!report("nextarq_trigger", nextarq_trigger(vi))) return false;
    // With the software trigger (0) the event comes right after arming. A failed event is only
    // reported, and the polling below still forces one after 10 s.
    if (o.trigger == 0) report("nextarq_event", nextarq_event(vi));
    // Wait for the packets; a hardware trigger that does not come within 10 s is forced.
    const auto start = std::chrono::steady_clock::now();
    bool forced = false;
    // Polls every 1 ms. A single forced event is sent after 10 s, and after 60 s still busy the
    // wait fails.
    for (;;) {
        uint16_t busy = 0;
        if (!report("nextarq_ready_q", nextarq_ready_q(vi, &busy))) return false;
        if (!busy) break;
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (waited > 10.0 && !forced) {
            std::fprintf(
                stderr, "%s\n",
                tr("Нет синхронизации за 10 с: запуск программой", "No trigger within 10 s: forcing it"));
            nextarq_event(vi);
            forced = true;
        }
        if (waited > 60.0) {
            std::fprintf(stderr, "%s\n", tr("Сбор данных не завершился", "The acquisition did not complete"));
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace tarq::cli

namespace {

// Writes an array the driver filled to a file; false (with a message) on a failed write.
bool writeArray(FILE *f, const void *data, size_t bytes, const std::string &path) {
    // Both the byte count from fwrite and the fflush are checked, so a buffered write error is
    // caught here and not only at finish.
    if (std::fwrite(data, 1, bytes, f) != bytes || std::fflush(f) != 0) {
        std::fprintf(stderr, "%s: %s\n", statusText(NEXTARQ_ERROR_FILE_WRITE).c_str(), path.c_str());
        return false;
    }
    return true;
}

int acquire(const char *resource, const char *positionText, int argc, char **argv) {
    long position = 0;
    AcquireOptions o;
    // Options start at argv[4]; --format and --out are required. Any failure here is status 2,
    // before any module is touched.
    if (!parsePosition(positionText, position) || !parseAcquireOptions(argc, argv, 4, o, true)) return 2;
    Module m(resource, position);
    if (!m.ok) return 1;
    const uint32_t vi = m.vi;
    // Returning here or below lets the Module destructor close the handles.
    if (!startAndWait(vi, o)) return 1;

    uint16_t packets = 0;
    uint32_t samples = 0, presamples = 0;
    // The time base is read back from the module, and its samples per packet size the arrays and
    // the summary line.
    if (!report("nextarq_configTime_q", nextarq_configTime_q(vi, &packets, &samples, &presamples))) return 1;
    const int format = static_cast<int>(o.format);
    // Format numbers up to NEXTARQ_FORMAT_CODES_FILE carry a second channel. For the other formats
    // --out2 is not opened and f1 stays null.
    const bool twoChannels = format <= NEXTARQ_FORMAT_CODES_FILE;
    // The files are filled as temporary files beside their targets and put in place only once the
    // whole acquisition has been written: a failure leaves whatever files were there before.
    tarq::fileio::AtomicFile out0, out1;
    const bool second = twoChannels && !o.out2.empty();
    // The error names o.out if its file failed, otherwise o.out2, and errno comes from the failed
    // open.
    if (!out0.open(o.out) || (second && !out1.open(o.out2))) {
        std::fprintf(stderr, "%s: %s: %s\n", tr("Не удалось открыть файл", "Cannot open the file"),
                     (!out0.file() ? o.out : o.out2).c_str(), std::strerror(errno));
        return 1;
    }
    FILE *f0 = out0.file();
    FILE *f1 = second ? out1.file() : nullptr;
    int rc = 0;
    const int16_t first = static_cast<int16_t>(o.first), count = static_cast<int16_t>(o.count);
    // Elements per channel are samples times count, zero for a count of 0 or less. 1024 samples ×
    // 4 packets gives 4096 elements, 32768 bytes as doubles.
    const size_t n = count > 0 ? static_cast<size_t>(samples) * static_cast<size_t>(count) : 0;
    int32_t status = 0;
    // In the file formats the driver writes straight into the temporary files through f0 and f1.
    if (format == NEXTARQ_FORMAT_VOLTS_FILE || format == NEXTARQ_FORMAT_CODES_FILE ||
        format == NEXTARQ_FORMAT_WORDS_FILE || format == NEXTARQ_FORMAT_VOLT_PAIRS_FILE) {
        status = nextarq_readData(vi, first, count, f0, f1, static_cast<int16_t>(format));
        rc = report("nextarq_readData", status) ? 0 : 1;
    } else {
        // Array formats: read into memory, then store the arrays as they are.
        const size_t element = format == NEXTARQ_FORMAT_VOLTS   ? sizeof(double)
                               : format == NEXTARQ_FORMAT_CODES ? sizeof(int16_t)
                                                                : sizeof(uint32_t);
        std::vector<unsigned char> a, b;
        // A request too large for memory prints the driver's allocation text and gives status 1
        // instead of ending the process.
        try {
            a.resize(n * element);
            if (f1) b.resize(n * element);
        } catch (const std::bad_alloc &) {
            std::fprintf(stderr, "%s\n", statusText(NEXTARQ_ERROR_ALLOC).c_str());
            rc = 1;
        }
        if (rc == 0) {
            status = nextarq_readData(vi, first, count, a.data(), f1 ? b.data() : nullptr,
                                      static_cast<int16_t>(format));
            rc = report("nextarq_readData", status) ? 0 : 1;
        }
        // The second array is written only if the read and the first write succeeded.
        if (rc == 0 && !writeArray(f0, a.data(), a.size(), o.out)) rc = 1;
        if (rc == 0 && f1 && !writeArray(f1, b.data(), b.size(), o.out2)) rc = 1;
    }
    // Both written out and synced before either is renamed, so that a full disk cannot leave one new
    // file beside an old one.
    const auto written = [](bool ok, const std::string &path) {
        if (!ok)
            std::fprintf(stderr, "%s: %s: %s\n", statusText(NEXTARQ_ERROR_FILE_WRITE).c_str(), path.c_str(),
                         std::strerror(errno));
        return ok;
    };
    if (rc == 0 && !(written(out0.finish(), o.out) && (!second || written(out1.finish(), o.out2)))) rc = 1;
    if (rc == 0 && !(written(out0.commit(), o.out) && (!second || written(out1.commit(), o.out2)))) rc = 1;
    // count is the value asked for with --first/--count; samples is the module's value read back
    // above.
    if (rc == 0)
        std::printf("%s: %d %s %u %s, %s %d -> %s%s%s\n", tr("Записано", "Written"), count,
                    tr("пакет(ов) по", "packet(s) of"), samples, tr("отсчетов", "samples"),
                    tr("формат", "format"), format, o.out.c_str(), f1 ? ", " : "", f1 ? o.out2.c_str() : "");
    return rc;
}

// The driver's protocol texts are the module's own (Russian); in English they are translated piece
// by piece, numbers untouched.
std::string protocol(const char *text) {
    // The message is first bounded by protocolText to NEXTARQ_MESSAGE_SIZE, then passed to
    // procedureText with language index 0 or 1.
    return tarq::shell::procedureText(tarq::shell::protocolText(text, NEXTARQ_MESSAGE_SIZE), russian ? 0 : 1);
}

// Exit code 3 for a module that failed a check, 1 for a call that failed.
int printProcedure(int32_t status, int16_t result, const char *message, bool selfTest) {
    // The protocol is printed whatever the status, so even a failed procedure shows the module's
    // text.
    std::printf("%s\n", protocol(message).c_str());
    if (status == 0) return 0;
    const char *what = selfTest ? tr("шаг", "step") : tr("тест", "test");
    // Only these two statuses are failed checks (status 3). Other negative statuses give 1, and
    // positive ones are printed to stderr but give 0.
    if (status == NEXTARQ_ERROR_SELF_TEST || status == NEXTARQ_ERROR_REFERENCE_TEST) {
        std::printf("%s: %s %d\n", tr("Не пройден", "Failed"), what, result);
        return 3;
    }
    std::fprintf(stderr, "%s (0x%08X), %s %d\n", statusText(status).c_str(), static_cast<unsigned>(status),
                 what, result);
    return status < 0 ? 1 : 0;
}

int selfTest(const char *resource, const char *positionText) {
    long position = 0;
    if (!parsePosition(positionText, position)) return 2;
    Module m(resource, position);
    if (!m.ok) return 1;
    int16_t result = 0;
    char message[NEXTARQ_MESSAGE_SIZE] = {};
    // Printed before nextarq_self_test, which returns only when the procedure ends.
    std::printf("%s\n", tr("Самоконтроль...", "Self-test..."));
    const int32_t status = nextarq_self_test(m.vi, &result, message);
    return printProcedure(status, result, message, true);
}

int referenceTest(const char *resource, const char *positionText, const char *testText, bool plug) {
    long position = 0;
    if (!parsePosition(positionText, position)) return 2;
    // Exactly one character from 1 to 3 is accepted; "01", "4" and "" all give 0 and are refused.
    const int test = testText[0] >= '1' && testText[0] <= '3' && !testText[1] ? testText[0] - '0' : 0;
    if (!test) {
        std::fprintf(stderr, "%s: %s\n", tr("Неверный номер теста (1-3)", "Invalid test number (1-3)"),
                     testText);
        return 2;
    }
    Module m(resource, position);
    if (!m.ok) return 1;
    // The prompt is printed before the test, and before the bench cable is wired when --plug is
    // given.
    std::printf("%s", tarq::shell::referencePrompt(test, russian ? 0 : 1));
    if (plug) {
        // Tests 1-3 pick entries 0-2, the connector that --plug joins to the module's connector
        // named "ОЧ".
        static const char *const other[] = {"СИНХР", "КН1", "КН2"};
        const int p = static_cast<int>(position);
        tarq::bench::plug(tarq::bench::moduleConnector(resource, p, "ОЧ"),
                          tarq::bench::moduleConnector(resource, p, other[test - 1]));
        std::printf("%s\n", tr("(кабель соединен на стенде)", "(cable wired on the bench)"));
    }
    int16_t result = 0;
    char message[NEXTARQ_MESSAGE_SIZE] = {};
    const int32_t status = nextarq_testOK_off(m.vi, static_cast<int16_t>(test), &result, message);
    return printProcedure(status, result, message, false);
}

} // namespace

int main(int argc, char **argv) {
    // Keeps numbers printed and parsed with a decimal point whatever the environment's locale.
    std::setlocale(LC_ALL, "C");
    chooseLanguage();
    // With no command the instruments are listed.
    std::string command = argc > 1 ? argv[1] : "list";
    const bool help = command == "help" || command == "--help" || command == "-h";
    // Plans need no instrument: measured even where the bench file cannot be used.
    if (command == "plans") return measurePlans(argc, argv);
    quietPlanning();
    // A bench file that cannot be used leaves no instruments: say why once, before any command.
    const std::string benchError = tarq::bench::benchError(russian ? 0 : 1);
    // help skips the bench check, so the usage still prints when the bench file is unusable.
    if (!help && !benchError.empty()) {
        std::fprintf(stderr, "%s: %s\n", tr("Ошибка файла стенда", "Bench file error"), benchError.c_str());
        return 2;
    }
    if (command == "list") {
        for (int i = 2; i < argc; ++i)
            if (std::strcmp(argv[i], "--json") != 0) return unknownOption(argv[i]);
        // Any number of --json flags is accepted, and every other argument is refused; argc > 2
        // here therefore means JSON.
        return listInstruments(argc > 2);
    }
    // Extra arguments to connect and selftest are refused by name, while too few fall through to
    // the usage.
    if ((command == "connect" || command == "selftest") && argc > 4) return unknownOption(argv[4]);
    if (command == "connect" && argc == 4) return connectModule(argv[2], argv[3]);
    if (command == "acquire" && argc >= 4) return acquire(argv[2], argv[3], argc, argv);
    // A resource never starts with '-': "measure --in file ..." measures a stored record.
    if (command == "measure" && argc >= 3 && argv[2][0] == '-') return measureFileCommand(argc, argv);
    if (command == "measure" && argc >= 4) return measureCommand(argv[2], argv[3], argc, argv);
    if (command == "calibrate" && argc >= 4) return calibrateCommand(argv[2], argv[3], argc, argv);
    if (command == "coefficients" && argc >= 4) return coefficientsCommand(argv[2], argv[3], argc, argv);
    if (command == "selftest" && argc == 4) return selfTest(argv[2], argv[3]);
    // ramtest takes every argument count and does its own checks and usage.
    if (command == "ramtest") return tarq::cli::ramTest(argc, argv, russian ? 0 : 1);
    if (command == "reftest" && (argc == 5 || (argc == 6 && std::strcmp(argv[5], "--plug") == 0)))
        return referenceTest(argv[2], argv[3], argv[4], argc == 6);
    // With six arguments argv[5] was not --plug, so it is named. With more, argv[6] is named, so
    // "reftest R 1 2 --plug x" names "x".
    if (command == "reftest" && argc >= 6) return unknownOption(argv[argc == 6 ? 5 : 6]);
    usage();
    // An unknown command or a wrong argument count prints the usage and gives status 2; help gives
    // 0.
    return help ? 0 : 2;
}
