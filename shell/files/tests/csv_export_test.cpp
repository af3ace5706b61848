// SPDX-License-Identifier: GPL-3.0-or-later
// CSV export of a short record checked line by line, with unity coefficients so that every value is
// code x 2.06 / 16383; and exports that must leave the old file.
#include "csv_export.h"
#include "driver_fixture.h"
#include "file_size_limit.h"
#include "test_scratch.h"

#include <clocale>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace tarq;
using namespace tarq::shell;

using tarq::test::readAll;

namespace {

// Splits text at newlines with getline, so a final newline adds no empty entry and a last line
// without one is still kept; the line counts below depend on this.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}
// Builds the expected numbers with %.9g, which the export's output must match character for
// character; snprintf uses the process locale, so this is only called while the C locale is in
// force.
std::string g9(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.9g", v);
    return buffer;
}

class CsvExports : public test::DriverTest {
  protected:
    static constexpr uint16_t kPackets = 2;
    static constexpr uint32_t kSamples = 1024;
    // The 16 presamples put the trigger at sample 16 of each packet, so a packet's times start at
    // (0 - 16) x 2e-9 = -3.2e-08 s.
    static constexpr uint32_t kPresamples = 16;
    std::string dir;
    // The words SetUp writes to the module, kept so each test derives its expected volts from the
    // same codes.
    std::vector<uint32_t> words;

    // Switches the first module of the first carrier to unity calibration, which volts() relies
    // on.
    void adjust(bench::BenchDescription &b) override { b.carriers[0].modules[0].unityFlash = true; }
    void SetUp() override {
        test::DriverTest::SetUp();
        dir = test::scratchDir(test::testName() + ".files");
        // Span 0 and this time base are what the expected first line describes: band 0, 2 x 1024
        // samples, pretrigger 16.
        ASSERT_EQ(nextarq_configSpanF(vi, 0), 0);
        ASSERT_EQ(nextarq_configTime(vi, kPackets, kSamples, kPresamples), 0);
        words.resize(size_t{kPackets} * kSamples);
        for (size_t i = 0; i < words.size(); ++i) {
            // Channel 1 runs from -1000 up to 1047 over the 2048 samples; channel 2 falls from
            // 16383 by 7 per sample and ends at 2054, so both stay inside int16.
            const auto c1 = static_cast<int16_t>(int(i) - 1000);
            const auto c2 = static_cast<int16_t>(16383 - int(i) * 7);
            // Channel 1 goes in the high half and channel 2 in the low half, the layout the
            // expected lines unpack.
            words[i] = uint32_t{static_cast<uint16_t>(c1)} << 16 | static_cast<uint16_t>(c2);
        }
        ASSERT_EQ(nextarq_writeData(vi, 1, kPackets, words.data(), nullptr, NEXTARQ_FORMAT_WORDS), 0);
    }
    std::string path(const char *leaf) const { return dir + "/" + leaf; }
    static double volts(int16_t code) { return code * 2.06 / 16383; }
};

TEST_F(CsvExports, ShortRecordLineByLine) {
    struct Case {
        bool ch1, ch2;
        int language;
        const char *columns;
        const char *first;
    };
    // The third case gives no first line, so only its column line and values are compared; its
    // file is the one the hand-written checks after the loop read.
    const Case cases[] = {
        {true, true, 1, "time_s,ch1_V,ch2_V",
         "# TARQ: PXI0::1::INSTR 1; time base: 2 x 1024 samples, pretrigger 16, step 2e-09 s; band 0 (DC-50 "
         "MHz)"},
        {true, false, 0, "time_s,ch1_V",
         "# TARQ: PXI0::1::INSTR 1; развертка: 2 x 1024 отсчетов, предыстория 16, шаг 2e-09 с; полоса 0 "
         "(DC-50 МГц)"},
        {false, true, 1, "time_s,ch2_V", nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.columns);
        CsvExport what;
        what.channel1 = k.ch1;
        what.channel2 = k.ch2;
        what.module = "PXI0::1::INSTR 1";
        what.language = k.language;
        // The callback counts its calls: done must run 1, 2, ... with total equal to the packet
        // count, and returning true lets the export go on.
        int steps = 0;
        const std::string p = path("rec.csv");
        ASSERT_EQ(exportCsv(vi, p, what,
                            [&](uint64_t done, uint64_t total) {
                                EXPECT_EQ(done, uint64_t(++steps));
                                EXPECT_EQ(total, kPackets);
                                return true;
                            }),
                  kWaveformOk);
        EXPECT_EQ(steps, kPackets);
        const auto got = lines(readAll(p));
        // Two lines precede the values, the comment line and the column names, then one line per
        // sample: 2 + 2 x 1024 = 2050.
        ASSERT_EQ(got.size(), 2u + size_t{kPackets} * kSamples);
        if (k.first) {
            EXPECT_EQ(got[0], k.first);
        }
        EXPECT_EQ(got[1], k.columns);
        for (size_t n = 0; n < words.size(); ++n) {
            // Time restarts in each packet: sample n = 1024 is index 0 of packet 2 and gets
            // -3.2e-08 s again.
            const size_t i = n % kSamples;
            std::string want = g9((double(i) - kPresamples) * 2e-9);
            if (k.ch1) want += "," + g9(volts(static_cast<int16_t>(words[n] >> 16)));
            if (k.ch2) want += "," + g9(volts(static_cast<int16_t>(words[n] & 0xFFFF)));
            ASSERT_EQ(got[2 + n], want) << "sample " << n;
        }
    }
    // A few lines written out by hand: packet 1 starts 16 samples before its trigger, packet 2 again.
    const auto got = lines(readAll(path("rec.csv")));
    EXPECT_EQ(got[2], "-3.2e-08,2.06");
    EXPECT_EQ(got[2 + 16], "0,2.04591711");
    EXPECT_EQ(got[2 + 1024], "-3.2e-08,1.15869499");
}

TEST_F(CsvExports, NumbersInTheCLocaleWhateverTheProcessLocale) {
    // Copied into a string because the pointer setlocale returns may be overwritten by the later
    // calls.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "ru_RU.UTF-8") && !std::setlocale(LC_ALL, "ru_RU.utf8"))
        GTEST_SKIP() << "no Russian locale here";
    // Proves the switched locale really writes 0.5 with a decimal comma, so the check below is not
    // passing by default.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    const std::string comma = probe;
    CsvExport what;
    what.channel2 = false;
    // Only channel 1 is exported, so each line is a time and one value, and a comma decimal
    // separator would show as extra fields.
    const int status = exportCsv(vi, path("ru.csv"), what);
    // Restored before any ASSERT can leave the test, so no later test runs in the Russian locale,
    // and g9 below formats in the C locale.
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(comma, "0,5"); // the locale does write decimal commas
    ASSERT_EQ(status, kWaveformOk);
    const auto got = lines(readAll(path("ru.csv")));
    ASSERT_GT(got.size(), 3u);
    // Sample 0: time -3.2e-08 s and channel 1 code -1000, as SetUp wrote it.
    EXPECT_EQ(got[2], "-3.2e-08," + g9(volts(-1000)));
    EXPECT_EQ(got[2].find(';'), std::string::npos);
}

TEST_F(CsvExports, FailedOrRefusedExportsLeaveTheOldFile) {
    const std::string old = path("old.csv");
    // Every refused or failed call below targets this file, and its content must survive all of
    // them.
    std::ofstream(old) << "old content";
    CsvExport none;
    none.channel1 = none.channel2 = false;
    EXPECT_EQ(exportCsv(vi, old, none), kWaveformNoChannels);
    // Refused by its name; the check at the end shows no such file was created.
    EXPECT_EQ(exportCsv(vi, path("notes.txt"), {}), kWaveformBadCsvName);
    EXPECT_EQ(exportCsv(1, old, {}), kWaveformNoModule);
    // A callback that always returns false stops the export.
    EXPECT_EQ(exportCsv(vi, old, {}, [](uint64_t, uint64_t) { return false; }), kWaveformStopped);
    {
        test::FileSizeLimit full(20000); // fills up inside the first packet
        EXPECT_EQ(exportCsv(vi, old, {}), kWaveformWriteFailed);
    }
    bench::ModuleFaults address; // the memory address cannot be set: every read fails
    address.registers.push_back(failing(0x1C, false, true));
    faults(address);
    int32_t driver = 0;
    EXPECT_EQ(exportCsv(vi, old, {}, {}, &driver), kWaveformDriverFailed);
    EXPECT_EQ(driver, static_cast<int32_t>(0xBFFA000A));
    EXPECT_EQ(readAll(old), "old content");
    EXPECT_FALSE(std::filesystem::exists(path("notes.txt")));
    // No name in the scratch directory may begin with a dot, so none of these exports left a
    // hidden file behind.
    for (const auto &e : std::filesystem::directory_iterator(dir))
        EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
}

} // namespace
