// SPDX-License-Identifier: GPL-3.0-or-later
// The ADC setup panel's arithmetic: the down-converters' shift frequency shown at the resolution it is
// entered, and the raw register fields typed in hex or decimal.
#include "adc_setup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tarq::shell;

namespace {

TEST(DdcFrequency, EveryWholeMegahertzComesBackAsItself) {
    // The read-back of every frequency the driver can be given shows the one whole MHz that makes the
    // same word again, so a read-back written back leaves the converter as it was.
    for (int mhz = -250; mhz <= 249; ++mhz) {
        const int16_t word = ddcWordForMhz(mhz);
        const double shown = ddcShownMhz(ddcMhzOfWord(word));
        EXPECT_EQ(shown, mhz) << mhz;
        EXPECT_EQ(ddcWordForMhz(shown), word) << mhz;
    }
}

TEST(DdcFrequency, TheCasesTheDriverDocuments) {
    EXPECT_EQ(ddcWordForMhz(100.0), 819);
    EXPECT_DOUBLE_EQ(ddcMhzOfWord(819), 99.9755859375);
    EXPECT_EQ(ddcShownMhz(99.9755859375), 100.0);
    EXPECT_EQ(ddcWordForMhz(-100.7), -819); // truncated towards zero first
    EXPECT_EQ(ddcWordForMhz(248.9), ddcWordForMhz(248.0));
    EXPECT_DOUBLE_EQ(ddcMhzOfWord(2040), 249.0234375);
    EXPECT_EQ(ddcShownMhz(249.0234375), 249.0); // not above what the driver takes
    // The word is 12 bits wide, two's complement: the bytes CD FC of -819.
    EXPECT_DOUBLE_EQ(ddcMhzOfWord(static_cast<int16_t>(0xFCCD)), -99.9755859375);
}

TEST(DdcFrequency, ValuesNoDriverWordGivesStayInRange) {
    EXPECT_EQ(ddcShownMhz(std::numeric_limits<double>::quiet_NaN()), 0.0);
    EXPECT_EQ(ddcShownMhz(std::numeric_limits<double>::infinity()), 0.0);
    EXPECT_EQ(ddcShownMhz(249.88), 249.0); // word 2047, only a raw write sets it
    EXPECT_EQ(ddcShownMhz(-250.0), -250.0);
    EXPECT_EQ(ddcShownMhz(-260.0), -250.0);
    EXPECT_EQ(ddcWordForMhz(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(RegisterEntry, HexAndDecimalWithinTheFieldsRange) {
    struct Case {
        const char *text;
        uint32_t maximum;
        int status;
        uint32_t value;
    } cases[] = {
        {"0", 0xFFF, kEntryOk, 0},
        {"512", 0xFFF, kEntryOk, 512},
        {"0x200", 0xFFF, kEntryOk, 0x200},
        {"0X1aB", 0xFFF, kEntryOk, 0x1AB},
        {"  0xFFF \t", 0xFFF, kEntryOk, 0xFFF},
        {"4095", 0xFFF, kEntryOk, 4095},
        {"0x000000000FF", 0xFF, kEntryOk, 0xFF}, // leading zeros are not a large number
        {"4096", 0xFFF, kEntryOutOfRange, 0},
        {"0x1000", 0xFFF, kEntryOutOfRange, 0},
        {"256", 0xFF, kEntryOutOfRange, 0},
        {"99999999999999999999999", 0xFFFF, kEntryOutOfRange, 0}, // no wrap to a small number
        {"0xFFFFFFFFFFFFFFFFFFFF", 0xFFFF, kEntryOutOfRange, 0},
        {"", 0xFFF, kEntryEmpty, 0},
        {"   ", 0xFFF, kEntryEmpty, 0},
        {"0x", 0xFFF, kEntryBadNumber, 0},
        {"-1", 0xFFF, kEntryBadNumber, 0},
        {"+5", 0xFFF, kEntryBadNumber, 0},
        {"1.5", 0xFFF, kEntryBadNumber, 0},
        {"1e3", 0xFFF, kEntryBadNumber, 0},
        {"FF", 0xFFF, kEntryBadNumber, 0}, // hex needs its 0x
        {"0xG1", 0xFFF, kEntryBadNumber, 0},
        {"12 34", 0xFFF, kEntryBadNumber, 0},
        {"99999999999999999999x", 0xFFF, kEntryBadNumber, 0}, // a bad digit after an overflow is still bad
    };
    for (const Case &c : cases) {
        uint32_t value = 0xDEAD;
        EXPECT_EQ(parseRegisterEntry(c.text, c.maximum, value), c.status) << '"' << c.text << '"';
        EXPECT_EQ(value, c.status == kEntryOk ? c.value : 0xDEAD) << '"' << c.text << '"';
    }
    // Not NUL-terminated views are read to their end only.
    uint32_t value = 0;
    EXPECT_EQ(parseRegisterEntry(std::string_view("0x2009", 5), 0xFFF, value), kEntryOk);
    EXPECT_EQ(value, 0x200u);
}

TEST(RegisterEntry, MessagesNameTheFieldAndTheRangeInBothLanguages) {
    EXPECT_EQ(registerEntryMessage(kEntryOutOfRange, "Адрес", 0xFFF, 0),
              "Адрес: вне диапазона от 0 до 0xFFF");
    EXPECT_EQ(registerEntryMessage(kEntryOutOfRange, "Address", 0xFFF, 1),
              "Address: out of range 0 to 0xFFF");
    EXPECT_EQ(registerEntryMessage(kEntryBadNumber, "Data", 0xFF, 1),
              "Data: not a number (decimal, or hexadecimal with 0x)");
    EXPECT_EQ(registerEntryMessage(kEntryEmpty, "Команда", 0xFFFF, 0), "Команда: введите число");
    EXPECT_EQ(formatRegisterValue(0x22, 2), "0x22");
    EXPECT_EQ(formatRegisterValue(0x200, 3), "0x200");
    EXPECT_EQ(formatRegisterValue(5, 3), "0x005");
}

} // namespace
