// SPDX-License-Identifier: GPL-3.0-or-later
// The number formatter and the cutting of texts on character boundaries.
#include "shell_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tarq::shell;

TEST(FormatNumber, Notations) {
    const struct {
        int mode;
        double value;
        int decimals;
        const char *unit;
        const char *text;
        double back;
    } cases[] = {
        {kFormatEngineering, 0.0001234, 3, "В", "123.400E-6 В", 0.0001234},
        {kFormatEngineering, 1000.0, 2, nullptr, "1000.00", 1000.0},
        {kFormatPlain, 0.0004, 3, nullptr, "0.000...", 0.0004},
        {kFormatPlain, -0.0004, 3, nullptr, "-0.000...", -0.0004},
        {kFormatScientific, 5e-13, 2, nullptr, "0", 0.0},
        {kFormatScientific, 1.234e-6, 3, nullptr, "1.234E-6", 1.234e-6},
        {kFormatScientific, 2.5e7, 1, "Гц", "2.5E+7 Гц", 2.5e7},
        {kFormatPlain, 3.14159, 2, "В", "3.14 В", 3.14},
        {kFormatPlain, 0.0, 2, nullptr, "0", 0.0},
        {kFormatPlain, 1e-18, 2, nullptr, "0", 0.0},
        {kFormatEngineering, -2.5e-3, 1, nullptr, "-2.5E-3", -2.5e-3},
        // A fraction of exactly one half is dropped; more than a half rounds away from zero.
        {kFormatScientific, 1.25, 1, nullptr, "1.2", 1.2},
        {kFormatScientific, -1.26, 1, nullptr, "-1.3", -1.3},
    };
    for (const auto &k : cases) {
        double v = k.value;
        EXPECT_EQ(FormatNumber(k.mode, v, k.decimals, k.unit ? k.unit : ""), k.text) << k.value;
        EXPECT_DOUBLE_EQ(v, k.back) << k.value;
    }
}

// Plain notation is what the cursor readouts show (dBm, volts): the digits are those of the value
// rounded to the decimals asked for, whatever its magnitude, and that rounded value is written back.
TEST(FormatNumber, PlainNotationShowsTheValueRoundedToItsDecimals) {
    const struct {
        double value;
        int decimals;
        const char *text;
        double back;
    } cases[] = {
        {-103.27, 2, "-103.27", -103.27},
        {-87.456, 2, "-87.46", -87.46},
        {12.345, 2, "12.35", 12.35}, // the double lies just above the half
        {15.814, 2, "15.81", 15.81},
        {99.995, 2, "100.00", 100.0}, // the carry reaches a new digit
        {-60.0, 2, "-60.00", -60.0},
        {1234.5678, 1, "1234.6", 1234.6},
        {-999999.125, 3, "-999999.125", -999999.125},
        {0.375, 2, "0.38", 0.38},
        {9.87654, 3, "9.877", 9.877},
    };
    for (const auto &k : cases) {
        double v = k.value;
        EXPECT_EQ(FormatNumber(kFormatPlain, v, k.decimals, "дБм"), std::string(k.text) + " дБм") << k.value;
        EXPECT_DOUBLE_EQ(v, k.back) << k.value;
    }
}

TEST(FormatNumber, NonFiniteAndHugeValuesStayBounded) {
    const double values[] = {std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
    for (double x : values) {
        double v = x;
        EXPECT_EQ(FormatNumber(kFormatPlain, v, 3, "V"), "-");
    }
    const std::string longUnit(500, 'u');
    const std::string cyrillicUnit = [] {
        std::string s;
        for (int i = 0; i < 200; ++i)
            s += "дБ";
        return s;
    }();
    for (int mode : {kFormatPlain, kFormatScientific, kFormatEngineering}) {
        for (double x : {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                         std::numeric_limits<double>::denorm_min(), 9.9999999e307, 123456789012345678.0}) {
            for (int decimals : {-5, 0, 3, 15, 1000}) {
                double v = x;
                const std::string text = FormatNumber(mode, v, decimals, longUnit);
                EXPECT_LE(countCharacters(text), kFormatTextChars);
                EXPECT_TRUE(std::isfinite(v));
                double w = x;
                const std::string cyr = FormatNumber(mode, w, decimals, cyrillicUnit);
                EXPECT_LE(countCharacters(cyr), kFormatTextChars);
                EXPECT_EQ(cutToCharacters(cyr, kFormatTextChars), cyr) << "cut inside a character";
            }
        }
    }
}

TEST(TextCutting, CountsCharactersNotBytes) {
    std::string russian;
    for (int i = 0; i < 300; ++i)
        russian += "Ж";
    const std::string cut = cutToCharacters(russian, kMessageChars);
    EXPECT_EQ(countCharacters(cut), 255u);
    EXPECT_EQ(cut.size(), 510u);
    // Mixed widths, and bytes that start no character, each count as one.
    const struct {
        std::string text;
        std::size_t max;
        std::string want;
    } cases[] = {
        {"abc", 2, "ab"},
        {"aЖb", 2, "aЖ"},
        {"a€b", 2, "a€"},
        {"a😀b", 2, "a😀"},
        {"\xD0", 5, "\xD0"},     // a lead byte at the end
        {"\xD0x", 1, "\xD0"},    // a lead byte without its continuation
        {"\x80\x80", 1, "\x80"}, // stray continuation bytes
        {"", 3, ""},
    };
    for (const auto &k : cases)
        EXPECT_EQ(cutToCharacters(k.text, k.max), k.want);
}

// Values with an SI prefix: the prefix from the value (or the step, when larger), the digits from the
// step, so that a cursor reads a record's time to the sample and a tone's frequency to the bin.
TEST(FormatPrefixed, PrefixAndDigitsFromTheStep) {
    const struct {
        double value, step;
        const char *unit;
        int language;
        const char *want;
    } cases[] = {
        {2.048e-6, 2e-9, "s", 1, "2.048 µs"},
        {2.048e-6, 2e-9, "с", 0, "2.048 мкс"},
        {4882812.5, 488281.25, "Hz", 1, "4.9 MHz"},           // 1,024 samples: a bin is 0.49 MHz
        {4882812.5, 476.837158203125, "Гц", 0, "4.8828 МГц"}, // 1,048,576 samples
        {4882812.5, 0.0, "Hz", 1, "4.883 MHz"},               // no grid known: three decimals
        {1e6, 1.0, "Hz", 1, "1.000000 MHz"},                  // a power of 1000 takes the larger prefix
        {999.9999, 1e-3, "V", 1, "1000.000 V"},               // rounding may reach the next power
        {0.0, 2e-9, "s", 1, "0 ns"},
        {-1e-15, 2e-9, "s", 1, "0 ns"}, // no "-0"
        {-3.5e-9, 1e-10, "s", 1, "-3.5 ns"},
        {5e-13, 0.0, "s", 1, "0.500 ps"}, // below pico: pico
        {7e12, 1e9, "Hz", 1, "7000 GHz"}, // beyond giga: giga
        {std::nan(""), 1.0, "Hz", 1, "-"},
        {INFINITY, 1.0, "Hz", 1, "-"},
        {12.0, -1.0, "", 1, "12.000"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formatPrefixed(c.value, c.step, c.unit, c.language), c.want)
            << c.value << " step " << c.step;
}
