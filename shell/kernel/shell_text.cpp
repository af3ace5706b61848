// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace tarq::shell {
namespace {

bool isContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Length of the character that starts at text[i]: its lead byte's count when all its continuation bytes
// follow, otherwise 1 (a stray byte is a character of its own).
std::size_t characterLength(std::string_view text, std::size_t i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t n = 1;
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF)
        n = 3;
    else if (c >= 0xF0 && c <= 0xF4)
        n = 4;
    if (i + n > text.size()) return 1;
    for (std::size_t k = 1; k < n; ++k)
        if (!isContinuation(static_cast<unsigned char>(text[i + k]))) return 1;
    return n;
}

std::string printf1(const char *format, int decimals, double x) {
    char buffer[512];
    const int n = std::snprintf(buffer, sizeof buffer, format, decimals, x);
    if (n < 0) return {};
    return std::string(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1));
}

// The value rounded to `decimals` places in fixed point, in the C locale whatever the process's: the
// decimal number nearest to the double (an exact tie, such as 0.375, goes to the even digit). Empty when
// it does not fit the buffer.
std::string fixedPoint(double value, int decimals) {
    char buffer[512];
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (ec != std::errc()) return {};
    return std::string(buffer, end);
}

std::string withExponent(double x, int decimals, int e) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%.*fE%c%d", decimals, x, e < 0 ? '-' : '+', e < 0 ? -e : e);
    return buffer;
}

} // namespace

std::size_t countCharacters(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); i += characterLength(text, i))
        ++count;
    return count;
}

std::string cutToCharacters(std::string_view text, std::size_t maxChars) {
    std::size_t i = 0;
    for (std::size_t count = 0; i < text.size() && count < maxChars; ++count)
        i += characterLength(text, i);
    return std::string(text.substr(0, i));
}

SiPrefix siPrefix(double magnitude, int language) {
    static constexpr const char *kRu[] = {"п", "н", "мк", "м", "", "к", "М", "Г"};
    static constexpr const char *kEn[] = {"p", "n", "µ", "m", "", "k", "M", "G"};
    magnitude = std::fabs(magnitude);
    if (!std::isfinite(magnitude) || magnitude == 0.0) return {};
    int k = static_cast<int>(std::floor(std::log10(magnitude) / 3.0));
    k = std::clamp(k, -4, 3);
    // log10 may land a hair below a power of 1000: 1e6 must be 1 M, not 1000 k.
    if (k < 3 && magnitude >= std::pow(1000.0, k + 1)) ++k;
    return {std::pow(1000.0, k), (language == 0 ? kRu : kEn)[k + 4]};
}

int decimalsForStep(double step, double scale) {
    if (!(step > 0.0) || !std::isfinite(step) || !(scale > 0.0)) return 3;
    const double digits = std::ceil(-std::log10(step / scale) - 1e-9);
    return static_cast<int>(std::clamp(digits, 0.0, 9.0));
}

std::string formatPrefixed(double value, double step, std::string_view unit, int language) {
    if (!std::isfinite(value)) return "-";
    const SiPrefix p =
        siPrefix(std::max(std::fabs(value), step > 0.0 && std::isfinite(step) ? step : 0.0), language);
    const int decimals = decimalsForStep(step, p.scale);
    char number[64];
    std::snprintf(number, sizeof number, "%.*f", decimals, value / p.scale);
    std::string text = number;
    // A value that rounds to zero shows no sign.
    if (text.front() == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
    if (!unit.empty() || *p.symbol) text += std::string(" ") + p.symbol + std::string(unit);
    return text;
}

std::string FormatNumber(int mode, double &value, int decimals, std::string_view unit) {
    if (!std::isfinite(value)) return "-";
    decimals = std::clamp(decimals, 0, kFormatMaxDecimals);
    const int step = mode == kFormatEngineering ? 3 : 1;
    const double base = mode == kFormatEngineering ? 1000.0 : 10.0;

    // Normalise; both loops end: a finite double has at most 308 decades above 1, and values below
    // 1e-17 never enter the first loop.
    const double original = value;
    double x = value;
    int e = 0;
    if (std::fabs(x) < 1e-17) {
        x = 0.0;
    } else {
        while (std::fabs(x) < 1.0) {
            x *= base;
            e -= step;
        }
        while (std::fabs(x) > base) {
            x /= base;
            e += step;
        }
    }

    // Round in floating point: x * 10^d is at most 1000e15, which an int would not hold.
    const double scale = std::pow(10.0, decimals);
    double whole = 0.0;
    const double fraction = std::modf(x * scale, &whole);
    if (std::fabs(fraction) > 0.5) whole += x < 0 ? -1.0 : 1.0;
    x = whole / scale;

    if (e < -12) {
        x = 0.0;
        e = 0;
    }
    const double rounded = x * std::pow(10.0, e);
    if (std::isfinite(rounded)) value = rounded; // rounding up at the top of the range keeps the value

    std::string text;
    if (x == 0.0) {
        text.assign(1, '0');
    } else if (mode == kFormatPlain && decimals != 0) {
        // Fixed point rounds the value itself to its decimals: the mantissa's rounding above keeps
        // `decimals` digits after the first one, which for -103.27 would leave -103.
        text = fixedPoint(original, decimals);
        if (text.empty() || text.size() > kFormatTextChars) {
            text = withExponent(x, decimals, e);
        } else if (text.find_first_not_of("-.0") == std::string::npos) {
            // A value that is not 0 but shows only zeros says so, and keeps its significant digits.
            text.append(3, '.');
        } else {
            std::from_chars(text.data(), text.data() + text.size(), value);
        }
    } else if (e == 0) {
        text = printf1("%.*f", decimals, x);
    } else {
        text = withExponent(x, decimals, e);
    }
    if (!unit.empty()) {
        text += ' ';
        text += unit;
    }
    return cutToCharacters(text, kFormatTextChars);
}

const char *bandRangeText(int band, int language) {
    static const char *const ru[] = {"DC-50 МГц",   "50-100 МГц",  "100-150 МГц", "150-200 МГц",
                                     "200-250 МГц", "250-300 МГц", "300-350 МГц", "350-400 МГц",
                                     "400-450 МГц", "450-500 МГц"};
    static const char *const en[] = {"DC-50 MHz",   "50-100 MHz",  "100-150 MHz", "150-200 MHz",
                                     "200-250 MHz", "250-300 MHz", "300-350 MHz", "350-400 MHz",
                                     "400-450 MHz", "450-500 MHz"};
    if (band < 0 || band > 9) return "?";
    return language == 1 ? en[band] : ru[band];
}

} // namespace tarq::shell
