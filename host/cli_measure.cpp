// SPDX-License-Identifier: GPL-3.0-or-later
// tarq-cli measure: acquires one packet of both channels and prints the measurement rows the front
// panel computes, as text or as JSON, so that measurements can be scripted.
#include "cli_common.h"
#include "measure.h"
#include "nextarq.h"
#include "shell_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::cli {
namespace {

using shell::MeasureParameter;
using shell::MeasureRow;

constexpr const char *kDefaultRows = "mean,max,min,pp,rms,freq,period,phase";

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

// A number as JSON: the shortest text that reads back to it; null for what is not a number.
std::string jsonNumber(double v) {
    if (!std::isfinite(v)) return "null";
    char text[32];
    const auto r = std::to_chars(text, text + sizeof text, v);
    return std::string(text, r.ptr);
}

std::string padded(std::string_view text, std::size_t width) {
    std::string out(text);
    for (std::size_t n = shell::countCharacters(text); n < width; ++n)
        out += ' ';
    return out;
}

} // namespace

int measureCommand(const char *resource, const char *positionText, int argc, char **argv) {
    const int language = russian ? 0 : 1;
    long position = 0;
    if (!parsePosition(positionText, position)) return 2;
    // --rows and --json are the command's own; the acquisition options go to their parser. Options
    // that only say where files go mean nothing here and are refused rather than ignored.
    std::vector<char *> acquisition = {argv[0]};
    std::string rowsText = kDefaultRows;
    bool json = false;
    for (int i = 4; i < argc; ++i) {
        const std::string_view name = argv[i];
        if (name == "--json") {
            json = true;
        } else if (name == "--rows" && i + 1 < argc) {
            rowsText = argv[++i];
        } else if (name == "--format" || name == "--out" || name == "--out2" || name == "--count") {
            std::fprintf(stderr, "%s: %s\n", tr("Параметр не для измерений", "Option not for measure"),
                         argv[i]);
            return 2;
        } else {
            acquisition.push_back(argv[i]);
        }
    }
    std::vector<MeasureRow> rows;
    std::string error;
    if (!shell::parseMeasureRows(rowsText, rows, error, language)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    // The bench's and most signals lie in the lowest band; a record without pre-trigger history.
    AcquireOptions o;
    o.band = 0;
    o.presamples = 0;
    if (!parseAcquireOptions(static_cast<int>(acquisition.size()), acquisition.data(), 1, o, false)) return 2;

    Module m(resource, position);
    if (!m.ok) return 1;
    if (!startAndWait(m.vi, o)) return 1;
    uint16_t packets = 0;
    uint32_t samples = 0, presamples = 0;
    int16_t band = 0;
    if (!report("nextarq_configTime_q", nextarq_configTime_q(m.vi, &packets, &samples, &presamples)) ||
        !report("nextarq_configSpanF_q", nextarq_configSpanF_q(m.vi, &band)))
        return 1;
    std::vector<double> ch1, ch2;
    try {
        ch1.resize(samples);
        ch2.resize(samples);
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "%s\n", statusText(NEXTARQ_ERROR_ALLOC).c_str());
        return 1;
    }
    if (!report("nextarq_readData", nextarq_readData(m.vi, static_cast<int16_t>(o.first), 1, ch1.data(),
                                                     ch2.data(), NEXTARQ_FORMAT_VOLTS)))
        return 1;

    shell::MeasureSettings settings;
    settings.language = language;
    settings.spanCode = band;
    settings.leftTime = -static_cast<double>(presamples) * settings.dt;
    shell::MeasureEngine engine;
    const std::array<std::vector<MeasureRow>, 2> tables = {rows, rows};
    const shell::MeasurePass pass = engine.measure(
        {shell::MeasureChannel{true, ch1}, shell::MeasureChannel{true, ch2}}, tables, settings);

    for (const std::string &message : pass.messages)
        std::fprintf(stderr, "%s\n", message.c_str());
    if (json) {
        std::string out = "{\"resource\": " + jsonString(resource) +
                          ", \"position\": " + std::to_string(position) +
                          ", \"samples\": " + std::to_string(samples) +
                          ", \"band\": " + std::to_string(band) + ", \"channels\": [";
        for (int k = 0; k < 2; ++k) {
            out += std::string(k ? ", " : "") + "{\"channel\": " + std::to_string(k + 1) + ", \"rows\": [";
            for (size_t r = 0; r < rows.size(); ++r) {
                const MeasureParameter p = rows[r].parameter;
                const shell::RowResult &res = pass.rows[k][r];
                out += std::string(r ? ", " : "") + "{\"key\": " + jsonString(shell::parameterKey(p)) +
                       ", \"name\": " + jsonString(shell::parameterName(p, language)) +
                       ", \"unit\": " + jsonString(shell::parameterUnit(p, language)) +
                       ", \"value\": " + jsonNumber(res.value) + ", \"text\": " + jsonString(res.text);
                if (shell::parameterArgumentCount(p) > 0) {
                    out += ", \"arguments\": [" + jsonNumber(rows[r].argument1);
                    if (shell::parameterArgumentCount(p) > 1) out += ", " + jsonNumber(rows[r].argument2);
                    out += "]";
                }
                out += "}";
            }
            out += "]}";
        }
        out += "], \"messages\": [";
        for (size_t i = 0; i < pass.messages.size(); ++i)
            out += std::string(i ? ", " : "") + jsonString(pass.messages[i]);
        out += "]}\n";
        std::fputs(out.c_str(), stdout);
        return 0;
    }
    std::size_t width = 0;
    for (const MeasureRow &r : rows)
        width = std::max(width, shell::countCharacters(shell::parameterName(r.parameter, language)));
    std::printf("%s %s, %s %ld: %u %s, %s %d\n", tr("Измерения", "Measurements"), resource,
                tr("позиция", "position"), position, samples, tr("отсчетов", "samples"), tr("полоса", "band"),
                band);
    for (int k = 0; k < 2; ++k) {
        std::printf("%s %d\n", tr("Канал", "Channel"), k + 1);
        for (size_t r = 0; r < rows.size(); ++r) {
            const MeasureParameter p = rows[r].parameter;
            const shell::RowResult &res = pass.rows[k][r];
            const bool number = std::isfinite(res.value);
            std::printf("  %s  %s%s%s\n", padded(shell::parameterName(p, language), width).c_str(),
                        res.text.c_str(), number && !shell::parameterUnit(p, language).empty() ? " " : "",
                        number ? std::string(shell::parameterUnit(p, language)).c_str() : "");
        }
    }
    return 0;
}

} // namespace tarq::cli
