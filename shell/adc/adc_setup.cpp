// SPDX-License-Identifier: GPL-3.0-or-later
#include "adc_setup.h"

#include <cmath>
#include <cstdio>

namespace tarq::shell {

namespace {
// One word step is 500/4096 MHz, so a MHz is 8.192 words. For example, 100 MHz gives 819.2, which
// rounds to word 819.
constexpr double kWordsPerMhz = 4096.0 / 500.0;
}

int16_t ddcWordForMhz(double mhz) {
    if (!std::isfinite(mhz)) return 0;
    // The inner trunc rounds towards zero to whole MHz before folding, and fmod keeps the sign. So
    // 749.9 becomes 749, then 249, then word 2040, and -250 gives word -2048. Inputs from 250 to
    // 499 give words with bit 11 set: 300 gives 2458.
    const double whole = std::trunc(std::fmod(std::trunc(mhz), 500.0));
    return static_cast<int16_t>(std::lround(whole * kWordsPerMhz));
}

double ddcMhzOfWord(int16_t word) {
    // Only the low 12 bits are kept, and bit 11 is the sign. So 0x800 becomes -2048 (-250 MHz),
    // word 819 gives 99.9755859375, and word 2458 gives -1638 steps, about -199.95 MHz.
    int w = word & 0xFFF;
    if (w & 0x800) w -= 0x1000;
    return w / kWordsPerMhz;
}

double ddcShownMhz(double readBack) {
    if (!std::isfinite(readBack)) return 0.0;
    // Half a word step from a whole MHz is far less than half a MHz, so rounding finds the one whole MHz
    // whose word this is.
    const double whole = std::round(readBack);
    // The clamps are applied after rounding, so a read-back of 249.0234375 rounds to 249 and stays
    // there. Anything past the driver's range shows the nearest end.
    if (whole < kDdcMinMhz) return kDdcMinMhz;
    if (whole > kDdcMaxMhz) return kDdcMaxMhz;
    return whole;
}

int parseRegisterEntry(std::string_view text, uint32_t maximum, uint32_t &value) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    // Trimming happens before the prefix check, so " 0xFFF " parses as hexadecimal, and an
    // all-blank field counts as empty, not as a bad number.
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    if (text.empty()) return kEntryEmpty;
    unsigned base = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
        if (text.empty()) return kEntryBadNumber;
    }
    uint64_t v = 0;
    bool tooLarge = false;
    for (char c : text) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return kEntryBadNumber;
        // Keep reading the digits (a bad one later is still a bad number), but never overflow.
        if (!tooLarge) {
            // Before the multiply, v is at most `maximum`, which fits in 32 bits, so v * 16 + 15
            // still fits in 64 bits. Once the value is too large, no more digits are added.
            v = v * base + digit;
            // With maximum 0xFFF, "4096" becomes 409 and then 4096, which is above 4095, so the
            // result is kEntryOutOfRange. "-1" never gets here, because '-' is rejected as a bad
            // digit.
            if (v > maximum) tooLarge = true;
        }
    }
    if (tooLarge) return kEntryOutOfRange;
    // This is reached only on success, so on every error the caller's `value` keeps what it held.
    value = static_cast<uint32_t>(v);
    return kEntryOk;
}

std::string registerEntryMessage(int status, const char *field, uint32_t maximum, int language) {
    // Any nonzero language selects English; only 0 gives Russian.
    const bool en = language != 0;
    char text[256];
    switch (status) {
    case kEntryEmpty:
        std::snprintf(text, sizeof text, en ? "%s: enter a number" : "%s: введите число", field);
        break;
    case kEntryBadNumber:
        std::snprintf(text, sizeof text,
                      en ? "%s: not a number (decimal, or hexadecimal with 0x)"
                         : "%s: не число (десятичное или шестнадцатеричное с 0x)",
                      field);
        break;
    case kEntryOutOfRange:
        std::snprintf(text, sizeof text, en ? "%s: out of range 0 to 0x%X" : "%s: вне диапазона от 0 до 0x%X",
                      field, maximum);
        break;
    // kEntryOk and any unknown status give an empty string.
    default:
        text[0] = '\0';
        break;
    }
    return text;
}

std::string formatRegisterValue(uint32_t value, int digits) {
    char text[16];
    // `digits` is a minimum width, so 0x15 with 2 gives "0x15" and 0x422 with 3 gives "0x422".
    // Wider values are not cut, and the 16-byte buffer holds "0x", eight hex digits and the
    // terminator.
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

} // namespace tarq::shell
