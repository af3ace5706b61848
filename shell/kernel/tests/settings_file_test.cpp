// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file tarq.ini: key order, what the reader tolerates and what it refuses, geometry
// brought onto the screen.
#include "file_size_limit.h"
#include "settings_file.h"
#include "test_scratch.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace tarq::shell;

// Every key gets a distinct value, k * 10 - 50, so a value read back under the wrong key would be
// noticed.
TEST(SettingsText, WrittenInKeyOrderAndReadBack) {
    Settings s;
    for (int k = 0; k < kSettingsKeyCount; ++k)
        s.values[k] = k * 10 - 50;
    const std::string text = formatSettings(s);
    // The keys appear in the order of the table, each once.
    std::size_t at = text.find("[DEFINES]\n");
    ASSERT_EQ(at, 0u);
    for (int k = 0; k < kSettingsKeyCount; ++k) {
        // The leading newline anchors the name at the start of a line, so a name that merely ends
        // another line's text does not match.
        const std::string line = std::string("\n") + kSettingsKeyNames[k] + " = ";
        const std::size_t next = text.find(line, at);
        ASSERT_NE(next, std::string::npos) << kSettingsKeyNames[k];
        // The next search starts past this line's newline, so each key must appear after the one
        // before it in table order.
        at = next + 1;
    }
    const Settings back = parseSettings(text);
    EXPECT_EQ(back.values, s.values);
}

// Keys never set are left out of the text. The two set here come out in table order, Language
// before ARM.
TEST(SettingsText, MissingKeysAreNotWritten) {
    Settings s;
    s[kLanguage] = 1;
    s[kArmExpanded] = 0;
    EXPECT_EQ(formatSettings(s), "[DEFINES]\nLanguage = 1\nARM = 0\n");
}

// The rows show the rules. Section and key names ignore case; CRLF, blanks and one pair of quotes
// are stripped; only [DEFINES] counts; the first duplicate wins. Lines starting with ; or # are
// skipped. A value must be a whole int32 with nothing after it, and a line holding a NUL is
// refused.
TEST(SettingsText, WhatTheReaderTakesAndWhatItLeaves) {
    const struct {
        const char *what;
        std::string text;
        SettingsKey key;
        std::optional<int32_t> want;
    } cases[] = {
        {"plain", "[DEFINES]\nLanguage = 1\n", kLanguage, 1},
        {"case of names", "[defines]\nlanguage=2\n", kLanguage, 2},
        {"CRLF and blanks", "[DEFINES]\r\n  Wmain   =  800 \r\n", kWmain, 800},
        {"quoted", "[DEFINES]\nTmain = \"-20\"\n", kTmain, -20},
        {"other section", "[OTHER]\nLanguage = 1\n", kLanguage, std::nullopt},
        {"before any section", "Language = 1\n[DEFINES]\n", kLanguage, std::nullopt},
        {"first of duplicates", "[DEFINES]\nOSC = 0\nOSC = 1\n", kShowOsc, 0},
        {"not a number", "[DEFINES]\nOSC = yes\n", kShowOsc, std::nullopt},
        {"trailing junk", "[DEFINES]\nOSC = 1x\n", kShowOsc, std::nullopt},
        {"beyond 32 bits", "[DEFINES]\nHmain = 99999999999\n", kHmain, std::nullopt},
        {"lowest int", "[DEFINES]\nHmain = -2147483648\n", kHmain, INT32_MIN},
        {"empty value", "[DEFINES]\nHmain =\n", kHmain, std::nullopt},
        {"no equals", "[DEFINES]\nHmain 5\n", kHmain, std::nullopt},
        {"unclosed section", "[DEFINES\nHmain = 5\n", kHmain, std::nullopt},
        {"comment", "[DEFINES]\n;Hmain = 5\n#Wmain = 3\n", kHmain, std::nullopt},
        {"no final newline", "[DEFINES]\nLtst = 7", kLtst, 7},
        {"NUL bytes", std::string("[DEFINES]\nLtst = 7\0\n", 19), kLtst, std::nullopt},
    };
    for (const auto &k : cases)
        EXPECT_EQ(parseSettings(k.text)[k.key], k.want) << k.what;
}

// The measurement section holds texts: read as given (trimmed, one pair of quotes taken off), written
// quoted so that they come back exactly, the first of duplicates kept, a value too long left out.
TEST(SettingsText, MeasurementRowsAndArguments) {
    // Keys CHn_m fill measureRows[n - 1][m - 1], with names in any case, so ch2_8 sets the row
    // read back below. Four quotes lose one outer pair and leave two. A value one character over
    // kMaxSettingsText is dropped.
    const Settings s = parseSettings("[DEFINES]\nSplit = 600\n[measure]\nCH1_1 = band:5e6:1e6\n"
                                     "ch2_8 = \"Частота,Гц\"\nCH2_8 = mean\nCH3_1 = rms\nCH1_9 = rms\n"
                                     "Arguments = 50:1:5000000:1000000\nCH1_2 = \"\"\"\"\nCH1_3 = " +
                                     std::string(kMaxSettingsText + 1, 'x') + "\n[OTHER]\nCH1_4 = rms\n");
    EXPECT_EQ(s[kSplit], 600);
    EXPECT_EQ(s.measureRows[0][0], "band:5e6:1e6");
    EXPECT_EQ(s.measureRows[1][7], "Частота,Гц");
    EXPECT_EQ(s.measureRows[0][1], "\"\"");
    EXPECT_FALSE(s.measureRows[0][2]) << "longer than a value may be";
    EXPECT_FALSE(s.measureRows[0][3]) << "another section";
    EXPECT_EQ(s.measureArguments, "50:1:5000000:1000000");
    const std::string text = formatSettings(s);
    // Measurement values are written quoted, so the two-quote value is written as four quotes and
    // parses back to itself.
    EXPECT_NE(text.find("[MEASURE]\nCH1_1 = \"band:5e6:1e6\"\nCH1_2 = \"\"\"\"\n"), std::string::npos)
        << text;
    EXPECT_EQ(parseSettings(text), s);
    // A Settings with nothing set writes only the section header.
    EXPECT_EQ(formatSettings(Settings{}), "[DEFINES]\n") << "no empty measurement section";
}

// 200000 bytes from (i * 7919) & 0xFF must simply be parsed to the end; the result is not checked.
TEST(SettingsText, GarbageGivesNothingAndEndsQuickly) {
    std::string junk;
    for (int i = 0; i < 200000; ++i)
        junk += static_cast<char>((i * 7919) & 0xFF);
    const Settings s = parseSettings(junk);
    (void)s;
    // 100000 unclosed brackets open no section, so no key can be set.
    const Settings brackets = parseSettings(std::string(100000, '['));
    for (const auto &v : brackets.values)
        EXPECT_FALSE(v);
}

TEST(SettingsFile, RoundTripAndFailedWrite) {
    const std::string dir = tarq::test::scratchDir(tarq::test::testName());
    const std::string path = dir + "/tarq.ini";
    // A missing file gives an empty optional, not default settings.
    EXPECT_FALSE(loadSettingsFile(path)) << "missing file";
    Settings s;
    s[kLanguage] = 1;
    s[kWmain] = 1200;
    ASSERT_TRUE(saveSettingsFile(path, s));
    const auto back = loadSettingsFile(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->values, s.values);
    Settings big;
    for (int k = 0; k < kSettingsKeyCount; ++k)
        big.values[k] = 123456789;
    {
        // The 20-byte limit makes this save fail partway. The reload after the block shows that
        // the file from the earlier save survives.
        tarq::test::FileSizeLimit full(20);
        EXPECT_FALSE(saveSettingsFile(path, big));
    }
    EXPECT_EQ(loadSettingsFile(path)->values, s.values);
}

// A rect reads {top, left, height, width}, as the cases show. Width 500 at left 5000 is pulled
// back to left 1366 - 500 = 866, and a negative size is raised to the 100 by 100 minimum.
TEST(WindowGeometry, ClampedToTheScreen) {
    const WindowRect screen{0, 0, 768, 1366};
    const struct {
        const char *what;
        WindowRect wanted;
        WindowRect want;
    } cases[] = {
        {"fits", {100, 200, 400, 500}, {100, 200, 400, 500}},
        {"off to the right", {100, 5000, 400, 500}, {100, 866, 400, 500}},
        {"above the screen", {-300, 10, 400, 500}, {0, 10, 400, 500}},
        {"larger than the screen", {0, 0, 5000, 9000}, {0, 0, 768, 1366}},
        {"negative size", {10, 10, -5, -5}, {10, 10, 100, 100}},
        {"extreme values", {INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN}, {0, 0, 768, 100}},
    };
    for (const auto &k : cases)
        EXPECT_EQ(clampToScreen(k.wanted, screen, 100, 100), k.want) << k.what;
}

// Two screens side by side: a window stays on the screen it lies on most; one whose screen is gone
// comes onto the primary.
TEST(WindowGeometry, KeptOnItsScreen) {
    // The window goes to the screen it overlaps most. Left 1200 with width 600 covers 166 columns
    // of the primary and 434 of the right screen, so it moves to left 1366. Left 1000 covers 366
    // against 234, so it moves to left 1366 - 600 = 766.
    const WindowRect primary{0, 0, 768, 1366}, right{0, 1366, 1080, 1920};
    const struct {
        const char *what;
        std::vector<WindowRect> screens;
        WindowRect wanted;
        WindowRect want;
    } cases[] = {
        {"on the second screen", {primary, right}, {500, 2000, 400, 600}, {500, 2000, 400, 600}},
        {"mostly on the second", {primary, right}, {100, 1200, 400, 600}, {100, 1366, 400, 600}},
        {"mostly on the first", {primary, right}, {100, 1000, 400, 600}, {100, 766, 400, 600}},
        {"below the short screen", {primary, right}, {900, 100, 400, 600}, {368, 100, 400, 600}},
        {"its screen is gone", {primary}, {500, 2000, 400, 600}, {368, 766, 400, 600}},
        {"no screen", {}, {500, 2000, 400, 600}, {500, 2000, 400, 600}},
    };
    // With no screens given, the wanted rect comes back unchanged.
    for (const auto &k : cases)
        EXPECT_EQ(placeOnScreens(k.wanted, k.screens, 100, 100), k.want) << k.what;
}
