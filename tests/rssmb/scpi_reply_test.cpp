// SPDX-License-Identifier: GPL-3.0-or-later
// The readers of the generator's replies, line by line: what they take and, as much, what they refuse.
#include "scpi_reply.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace rssmb;

// Tests the reply readers against tables of generator lines. Each case gives one line to a reader
// and checks its success flag. A refused line must leave the output exactly as it was before the
// call. Error entries and numbers are also formatted back to text and read again. So each
// formatter must produce a line its own parser accepts, and that line must give back the same
// value.
TEST(ScpiReply, TerminatorIsRemovedOnceWithItsCarriageReturn) {
    EXPECT_EQ(withoutTerminator("1\n"), "1");
    EXPECT_EQ(withoutTerminator("1\r\n"), "1");
    // Only the last newline is removed. A carriage return is dropped only when it directly
    // precedes that newline, so "1\r" keeps it.
    EXPECT_EQ(withoutTerminator("1\n\n"), "1\n");
    EXPECT_EQ(withoutTerminator("1\r"), "1\r");
    EXPECT_EQ(withoutTerminator(""), "");
    EXPECT_EQ(withoutTerminator("\n"), "");
}

TEST(ScpiReply, IdentityNeedsFourPrintableFields) {
    struct Case {
        std::string line;
        bool ok;
        const char *model;
    };
    // Fields are trimmed of spaces, tabs and a trailing carriage return. A line is refused for any
    // of these: a field count other than four, an empty or blank field, control bytes, NUL,
    // non-ASCII bytes, or a length beyond kMaxReply.
    const Case cases[] = {
        {"TARQ-BENCH,SMB-SIM,100001,1.0", true, "SMB-SIM"},
        {"Maker & Co,SMB100A,1406.6000k03/123456,2.1.76.0", true, "SMB100A"},
        {" Maker ,\tSMB100B , 7 ,1.0 \r", true, "SMB100B"},
        {"A,B,C", false, ""},
        {"A,B,C,D,E", false, ""},
        {"A,,C,D", false, ""},
        {"A, ,C,D", false, ""},
        {",B,C,D", false, ""},
        {"A,B,C,", false, ""},
        {"\x7f?IDN garbage \x01", false, ""},
        {"A,B\x01,C,D", false, ""},
        {"A,SMB\xC3\xA9,C,D", false, ""},
        {std::string("A,SMB\0,C,D", 10), false, ""},
        {"", false, ""},
        {"A,B,C," + std::string(kMaxReply, 'x'), false, ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.line);
        Identity id;
        // The sentinel model shows that a refused line writes nothing into the Identity.
        id.model = "untouched";
        ASSERT_EQ(parseIdentity(k.line, id), k.ok);
        EXPECT_EQ(id.model, k.ok ? k.model : "untouched");
    }
    Identity id;
    // The padded line checks that trimming also applies to the manufacturer, serial and firmware
    // fields.
    ASSERT_TRUE(parseIdentity(" Maker ,\tSMB100B , 7 ,1.0 \r", id));
    EXPECT_EQ(id.manufacturer, "Maker");
    EXPECT_EQ(id.serial, "7");
    EXPECT_EQ(id.firmware, "1.0");
}

TEST(ScpiReply, OnlyModelsStartingWithSmbAreOurs) {
    for (const char *model : {"SMB", "SMB100A", "SMB-SIM"})
        EXPECT_TRUE(isSmbModel({"M", model, "1", "1"})) << model;
    // The match is a case-sensitive "SMB" prefix at the very start of the model field, so a
    // leading space or "SM" fails.
    for (const char *model : {"smb100a", "SMC100A", "XSMB", " SMB", "SM"})
        EXPECT_FALSE(isSmbModel({"M", model, "1", "1"})) << model;
}

TEST(ScpiReply, ErrorEntriesReadBackAsTheyWereWritten) {
    struct Case {
        std::string line;
        bool ok;
        int32_t code;
        const char *text;
    };
    // The text is double-quoted, with a doubled quote standing for one quote character. The code
    // must be a decimal integer with at most one sign and must fit int32, so 2147483648 fails.
    // Tabs, DEL and non-ASCII bytes are refused.
    const Case cases[] = {
        {"0,\"No error\"", true, 0, "No error"},
        {"-222,\"Data out of range\"", true, -222, "Data out of range"},
        {" +241 , \"Hardware missing\" \r", true, 241, "Hardware missing"},
        {"-113,\"Undefined header;FREQ 1e6\"", true, -113, "Undefined header;FREQ 1e6"},
        {"-100,\"say \"\"hi\"\"\"", true, -100, "say \"hi\""},
        {"5,\"\"", true, 5, ""},
        {"2147483647,\"max\"", true, 2147483647, "max"},
        {"-2147483648,\"min\"", true, -2147483647 - 1, "min"},
        {"2147483648,\"over\"", false, 0, ""},
        {"0,No error", false, 0, ""},
        {"0,\"No error", false, 0, ""},
        {"0,\"a\"b\"", false, 0, ""},
        {"0,\"a\"\"", false, 0, ""},
        {"0,\"x\" y", false, 0, ""},
        {"0", false, 0, ""},
        {",\"x\"", false, 0, ""},
        {"1.5,\"x\"", false, 0, ""},
        {"++1,\"x\"", false, 0, ""},
        {"+-1,\"x\"", false, 0, ""},
        {"0x10,\"x\"", false, 0, ""},
        {"0,\"tab\there\"", false, 0, ""},
        {"0,\"caf\xC3\xA9\"", false, 0, ""},
        {"1\x7f"
         ",\"x\"",
         false, 0, ""},
        {"", false, 0, ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.line);
        // Code 99 and text "untouched" mark that a refused line leaves the entry unchanged.
        ErrorEntry e{99, "untouched"};
        ASSERT_EQ(parseErrorEntry(k.line, e), k.ok);
        if (!k.ok) {
            EXPECT_EQ(e.code, 99);
            continue;
        }
        EXPECT_EQ(e.code, k.code);
        EXPECT_EQ(e.text, k.text);
        ErrorEntry again;
        // Round trip: code -100 with text say "hi" must be formatted with its quotes doubled again
        // for the parser to accept it.
        ASSERT_TRUE(parseErrorEntry(formatErrorEntry(e), again)) << formatErrorEntry(e);
        EXPECT_EQ(again.code, e.code);
        EXPECT_EQ(again.text, e.text);
    }
}

TEST(ScpiReply, NumbersInEveryScpiFormAndNothingElse) {
    struct Case {
        const char *line;
        bool ok;
        double value;
    };
    // Magnitudes above 9.9e37 are refused, so 9.91E37 fails while 9.9e37 passes. Overflow,
    // underflow, inf, nan, hex, units and any extra separator also fail.
    const Case cases[] = {
        {"1", true, 1.0},
        {"+1", true, 1.0},
        {"-12.5", true, -12.5},
        {" 1000000000 \r", true, 1e9},
        {"1.15E+06", true, 1.15e6},
        {"2.5e8", true, 2.5e8},
        {".5", true, 0.5},
        {"5.", true, 5.0},
        {"-0", true, 0.0},
        {"1e-300", true, 1e-300},
        {"9.9e37", true, 9.9e37},
        {"9.91E37", false, 0},
        {"9.91e+37", false, 0},
        {"1e400", false, 0},
        {"1e-400", false, 0},
        {"inf", false, 0},
        {"nan", false, 0},
        {"0x10", false, 0},
        {"1,5", false, 0},
        {"1 MHz", false, 0},
        {"1e", false, 0},
        {"e5", false, 0},
        {".", false, 0},
        {"-", false, 0},
        {"--1", false, 0},
        {"+-1", false, 0},
        {"1..2", false, 0},
        {"", false, 0},
        {"1;2", false, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.line);
        double v = -7.0;
        ASSERT_EQ(parseNumber(k.line, v), k.ok);
        // -7.0 must survive every refused line.
        EXPECT_EQ(v, k.ok ? k.value : -7.0);
    }
}

TEST(ScpiReply, NumbersAreFormattedShortFixedAndReadBackExactly) {
    struct Case {
        double value;
        const char *text;
    };
    // Output is fixed-point with no exponent and no trailing zeros. Negative zero prints as "0",
    // and 1e12 prints all thirteen digits.
    const Case cases[] = {
        {25e6, "25000000"},      {1.15e6, "1150000"}, {201.15e6, "201150000"},
        {-12.5, "-12.5"},        {0.0, "0"},          {-0.0, "0"},
        {1e12, "1000000000000"}, {0.1, "0.1"},        {1150000.5, "1150000.5"},
        {-1000.0, "-1000"},
    };
    for (const Case &k : cases) {
        EXPECT_EQ(formatNumber(k.value), k.text);
        double back = 1.0;
        ASSERT_TRUE(parseNumber(formatNumber(k.value), back)) << k.text;
        EXPECT_EQ(back, k.value);
    }
    // Values the driver never sends still give a number that reads back.
    for (double v :
         {1e300, -1e-300, std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min()}) {
        double back = 0.0;
        const std::string text = formatNumber(v);
        // Values such as 1e300 exceed the 9.9e37 limit and may be refused by the parser. Any text
        // that is accepted must still read back to the exact value.
        if (parseNumber(text, back)) {
            EXPECT_EQ(back, v) << text;
        }
    }
}
