// SPDX-License-Identifier: GPL-3.0-or-later
// The RAM tests against a module on the bench with memory faults at chosen addresses, their stops and
// restores, and the protocol lines they end in.
#include "driver_fixture.h"
#include "ram_tests.h"

#include <cmath>

using namespace tarq;
using namespace tarq::shell;

namespace {

// Words per module page, 2^19 = 524288; each packet starts on a page boundary.
constexpr uint64_t kPageWords = 1u << 19;

// ---- patterns -------------------------------------------------------------------------------------------

std::vector<uint32_t> patternWords(int kind, uint32_t packets, uint32_t samples) {
    // Concatenates packets 1 to packets as fillPattern writes them, with one bit counter shared
    // across packets so the running patterns continue from packet to packet. size_t keeps packets
    // times samples from overflowing 32 bits.
    std::vector<uint32_t> all(size_t{packets} * samples);
    uint32_t bit = 0;
    for (uint32_t p = 1; p <= packets; ++p)
        fillPattern(kind, p, samples, all.data() + size_t{p - 1} * samples, bit);
    return all;
}

TEST(RamPatterns, WordsOfEachKind) {
    // S = 33: the bit counter runs on across the packet boundary.
    const auto zero = patternWords(kRunningZero, 2, 33);
    // The counter starts at bit 0, so the first running-zero word clears only bit 0.
    EXPECT_EQ(zero[0], ~1u);
    EXPECT_EQ(zero[31], ~(1u << 31));
    EXPECT_EQ(zero[32], ~1u);        // word 32 of packet 1: the counter wrapped
    EXPECT_EQ(zero[33], ~(1u << 1)); // packet 2 starts with bit 1
    const auto one = patternWords(kRunningOne, 2, 33);
    EXPECT_EQ(one[32], 1u);
    EXPECT_EQ(one[33], 2u);
    // Running one is the bitwise complement of running zero at every word.
    for (size_t i = 0; i < one.size(); ++i)
        ASSERT_EQ(one[i], ~zero[i]);

    const auto inc16 = patternWords(kIncrement16, 2, 65536);
    // The 16-bit increment repeats the count in both halves: word 1 holds 1 in each, and word
    // 65535 holds 0xFFFF in each.
    EXPECT_EQ(inc16[1], 0x00010001u);
    EXPECT_EQ(inc16[65535], 0xFFFFFFFFu);
    EXPECT_EQ(inc16[65536], 0u); // packet 2 starts again at 0

    const auto inc32 = patternWords(kIncrement32, 3, 1024);
    // Word 5 of packet 2 of 1024 samples holds 1024 + 5 = 1029, its position counted from packet
    // 1.
    EXPECT_EQ(inc32[1024 + 5], 1029u);
    // Never bit 31, even where the address has it: packet 2^21 + 1 of 1024 samples starts at 2^31.
    std::vector<uint32_t> w(1024);
    uint32_t bit = 0;
    fillPattern(kIncrement32, (1u << 21) + 1, 1024, w.data(), bit);
    EXPECT_EQ(w[0], 0u);
    EXPECT_EQ(w[1023], 1023u);
    // The packet before ends at 2^21 × 1024 − 1 = 2^31 − 1, the largest value below bit 31.
    fillPattern(kIncrement32, 1u << 21, 1024, w.data(), bit);
    EXPECT_EQ(w[1023], 0x7FFFFFFFu);

    // Read-only writes nothing, so its expected words are all zero.
    const auto read = patternWords(kReadOnly, 1, 8);
    EXPECT_EQ(read, std::vector<uint32_t>(8, 0));
}

// Packets start on whole 2^19-word pages: one page for up to 2^19 samples, 41 for the volume test's.
TEST(RamPatterns, ModuleWordAddressesOfPacketWords) {
    // 2048 samples take one page, so packet 3 word 5 is 2 × 524288 + 5 = 1048581, or 0x100005.
    EXPECT_EQ(moduleWordAddress(1, 2048, 0), 0u);
    EXPECT_EQ(moduleWordAddress(3, 2048, 5), 0x100005u);
    // Exactly 2^19 samples still fit in one page, so packet 2 begins at page 1.
    EXPECT_EQ(moduleWordAddress(2, 1u << 19, 0), kPageWords);
    // Eight more samples need two pages, so packet 2 begins at page 2.
    EXPECT_EQ(moduleWordAddress(2, (1u << 19) + 8, 7), 2 * kPageWords + 7);
    // 21473280 / 524288 is about 40.96, rounded up to 41 pages per packet.
    EXPECT_EQ(moduleWordAddress(100, 21473280, 21473279), 99 * 41 * kPageWords + 21473279);
    // 0x7FFFFFF8 samples round up to 4096 pages, and packet 8192 starts 8191 × 4096 pages in,
    // about 2^44 words, so the address needs 64 bits.
    EXPECT_EQ(moduleWordAddress(8192, 0x7FFFFFF8u, 0), 8191ull * 4096 * kPageWords) << "past 32 bits";
}

// ---- protocol -------------------------------------------------------------------------------------------

TEST(RamProtocol, LinesWithDateTimeAndVerdict) {
    // tm_year counts from 1900 and tm_mon from 0, so 2 is printed as month 03; the lines put the
    // month before the day.
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 7;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 3;
    EXPECT_EQ(protocolBeginLine("Самоконтроль", t), ">> Самоконтроль * 03-07-2026 09:05:03 *");
    struct Case {
        Verdict verdict;
        const char *ru, *en;
    };
    const Case cases[] = {
        {Verdict::Pass, "НОРМА", "PASS"},
        {Verdict::Fail, "НЕ НОРМА", "FAIL"},
        {Verdict::NotRunDeclined, "НЕ ПРОВЕДЕН (отказ оператора)", "NOT RUN (declined)"},
        {Verdict::NotRunDemo, "НЕ ПРОВЕДЕН (деморежим)", "NOT RUN (demo mode)"},
    };
    // Every verdict in both languages; unlike the begin line, the end line ends in a newline.
    for (const Case &k : cases) {
        EXPECT_EQ(protocolEndLine("Тест", k.verdict, t, 0),
                  std::string("<< Тест - ") + k.ru + " * 03-07-2026 09:05:03 *\n");
        EXPECT_EQ(protocolEndLine("Test", k.verdict, t, 1),
                  std::string("<< Test - ") + k.en + " * 03-07-2026 09:05:03 *\n");
    }
    // A name with a format directive is shown as it is.
    EXPECT_EQ(protocolBeginLine("%s%n%d", t), ">> %s%n%d * 03-07-2026 09:05:03 *");
}

TEST(RamProtocol, TextsAreCutOnCharacterBoundaries) {
    // 256 Cyrillic letters without a terminating NUL fill the 512-byte buffer: 255 of them fit.
    std::string full;
    for (int i = 0; i < 256; ++i)
        full += "Ж";
    ASSERT_EQ(full.size(), 512u);
    // Fewer than 512 bytes are kept and a cut must not split a letter, so the text stops at 510
    // bytes.
    const std::string cut = protocolText(full.data(), 512);
    EXPECT_EQ(cut.size(), 510u);
    EXPECT_EQ(cut, full.substr(0, 510));

    // A text the driver already cut inside a character loses the broken character.
    std::string broken = "ab" + std::string("Ж").substr(0, 1);
    broken.resize(512, '\0');
    EXPECT_EQ(protocolText(broken.data(), 512), "ab");
    // A null buffer gives an empty text.
    EXPECT_EQ(protocolText(nullptr, 512), "");

    struct Case {
        std::string text;
        size_t max;
        std::string want;
    };
    // Cuts keep whole UTF-8 characters only: "аб" in 3 bytes keeps the 2-byte "а", "a€" in 3 keeps
    // "a" because € takes 3 bytes, and the 4-byte emoji needs all 4. A lone lead byte is dropped,
    // while a stray continuation byte after "a" is kept, so only an incomplete character at the
    // end is removed.
    const Case cases[] = {
        {"abc", 10, "abc"}, {"abc", 2, "ab"}, {"аб", 3, "а"},  {"аб", 4, "аб"},
        {"a€", 3, "a"},     {"a€", 4, "a€"},  {"😀x", 3, ""},   {"😀x", 4, "😀"},
        {"", 0, ""},        {"abc", 0, ""},   {"\xD0", 5, ""}, {"a\x80", 5, "a\x80"},
    };
    for (const Case &k : cases)
        EXPECT_EQ(cutToBytes(k.text, k.max), k.want) << k.text << " / " << k.max;
}

// ---- pattern tests on the bench -------------------------------------------------------------------------

class RamTests : public test::DriverTest {
  protected:
    // Four packets of 2048 samples, one page each.
    static constexpr uint16_t kPackets = 4;
    static constexpr uint32_t kSamples = 2048;
    RamTestSession session;

    // Sets, on top of the default configuration, every field that expectRestored later reads back.
    void SetUp() override {
        test::DriverTest::SetUp();
        session.vi = vi;
        session.config = defaultConfig();
        session.config.packetCount = kPackets;
        session.config.packetSamples = kSamples;
        session.config.preTrigger = 64;
        session.config.triggerSource = 1;
        session.config.triggerSlope = 1;
        session.config.triggerLevel = -10.0;
        session.config.mode = 2;
        session.config.baseFrequency = 1;
        session.config.adcMode = 2;
        session.config.signalInput = 1;
    }
    // Mirrors moduleWordAddress for kSamples: pages per packet round up, here to 1, so packet 3
    // word 5 is 1048581.
    uint64_t address(uint32_t packet, uint32_t word) const {
        const uint64_t pages = (kSamples + kPageWords - 1) / kPageWords;
        return (packet - 1) * pages * kPageWords + word;
    }
    // The module holds the panel's settings again.
    void expectRestored(bool converter) {
        // Reads the module's settings back through the driver's query calls. The converter's mode
        // and input are checked only when converter is true, which the volume-test checks pass.
        uint16_t packets = 0, source = 0, slope = 0;
        uint32_t samples = 0, pre = 0;
        double level = 0;
        int16_t mode = 0, base = 0, adcMode = 0, input = 0;
        ASSERT_EQ(nextarq_configTime_q(vi, &packets, &samples, &pre), 0);
        EXPECT_EQ(packets, kPackets);
        EXPECT_EQ(samples, kSamples);
        EXPECT_EQ(pre, 64u);
        ASSERT_EQ(nextarq_configTrigger_q(vi, &source, &slope, &level), 0);
        EXPECT_EQ(source, 1);
        EXPECT_EQ(slope, 1);
        EXPECT_DOUBLE_EQ(level, -10.0);
        ASSERT_EQ(nextarq_configMode_q(vi, &mode), 0);
        EXPECT_EQ(mode, 2);
        ASSERT_EQ(nextarq_configBaseF_q(vi, &base), 0);
        EXPECT_EQ(base, 1);
        if (converter) {
            ASSERT_EQ(nextarq_configAdcMode_q(vi, &adcMode, &input), 0);
            EXPECT_EQ(adcMode, 2);
            EXPECT_EQ(input, 1);
        }
    }
};

TEST_F(RamTests, EachKindPassesOnSoundMemoryAndLeavesItsWords) {
    for (int kind = kRunningZero; kind <= kReadOnly; ++kind) {
        SCOPED_TRACE(kind);
        int steps = 0;
        // The step hook counts its calls and always returns true, so no test is stopped.
        session.step = [&](uint64_t, uint64_t) { return ++steps > 0; };
        const RamTestResult r = memoryPatternTest(session, kind);
        EXPECT_EQ(r.verdict, Verdict::Pass);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.result(), 0);
        EXPECT_EQ(r.message, ""); // a passing pattern test writes no message line
        EXPECT_EQ(steps, kind == kReadOnly ? kPackets : 2 * kPackets); // a step per packet and pass
        expectRestored(false);
        if (kind == kReadOnly) continue;
        // After each writing kind, packet 3 of module memory must still hold that kind's words,
        // taken from offset 2 × kSamples of the expected pattern.
        const auto want = patternWords(kind, kPackets, kSamples);
        std::vector<uint32_t> got(kSamples);
        ASSERT_TRUE(bench::readMemory(ref, address(3, 0), kSamples, got.data()));
        EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin() + 2 * kSamples));
    }
}

TEST_F(RamTests, FaultsAreReportedAtTheirPacketAndWord) {
    struct Case {
        const char *name;
        int kind;
        bench::ModuleFaults faults;
        std::string message;
    };
    bench::ModuleFaults stuck, alias, stuckLow;
    // A stuck entry gives a range of module words, the bits it forces and whether they stick high;
    // here bit 31 sticks high in word 5 of packet 3 only.
    stuck.memoryStuck.push_back({address(3, 5), address(3, 5), 0x80000000u, true});
    // Writes to word 100 of packet 2 reach word 100 of packet 1: packet 1 reads packet 2's word.
    alias.memoryAliases.push_back({address(1, 100), address(2, 100)});
    // Bit 7 sticks low in every word of packet 2.
    stuckLow.memoryStuck.push_back({address(2, 0), address(2, kSamples - 1), 1u << 7, false});
    // The RAM cell address is the word within its packet, and the module word address is the
    // page-based one. For stuck bit 31, packet 3 word 5 is written 2 × 2048 + 5 = 4101 (0x1005)
    // and read back with bit 31 set. The alias case reads 2048 + 100 = 2148 (0x864), packet 2's
    // value.
    const Case cases[] = {
        {"stuck bit 31", kIncrement32, stuck,
         "Пакет: 3\nАдрес ячйки ОЗУ: 0x00000005\nАдрес слова модуля: 0x00100005 (1048581)\n"
         "Записанные  данные: 0x00001005\n"
         "Прочитанные данные: 0x80001005\n\nТест ОЗУ завершен с ошибкой\n"},
        {"address aliasing", kIncrement32, alias,
         "Пакет: 1\nАдрес ячйки ОЗУ: 0x00000064\nАдрес слова модуля: 0x00000064 (100)\n"
         "Записанные  данные: 0x00000064\n"
         "Прочитанные данные: 0x00000864\n\nТест ОЗУ завершен с ошибкой\n"},
        // Running one: bit 7 is first written at word 7 of packet 1, but in packet 2 at word
        // (2048 + i) % 32 == 7, i.e. word 7.
        {"bit 7 stuck low", kRunningOne, stuckLow,
         "Пакет: 2\nАдрес ячйки ОЗУ: 0x00000007\nАдрес слова модуля: 0x00080007 (524295)\n"
         "Записанные  данные: 0x00000080\n"
         "Прочитанные данные: 0x00000000\n\nТест ОЗУ завершен с ошибкой\n"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        faults(k.faults);
        const RamTestResult r = memoryPatternTest(session, k.kind);
        EXPECT_EQ(r.verdict, Verdict::Fail);
        EXPECT_EQ(r.result(), 1);
        EXPECT_EQ(r.status, NEXTARQ_ERROR_REFERENCE_TEST);
        EXPECT_EQ(r.message, k.message);
        expectRestored(false);
        // Read-only passes whatever the memory holds.
        EXPECT_EQ(memoryPatternTest(session, kReadOnly).verdict, Verdict::Pass);
    }
    // The same stuck bit with language 1 gives English field names and an English closing line.
    session.language = 1;
    faults(stuck);
    EXPECT_EQ(memoryPatternTest(session, kIncrement32).message,
              "Packet: 3\nMemory cell address: 0x00000005\nModule word address: 0x00100005 (1048581)\n"
              "Written data: 0x00001005\n"
              "Read data:    0x80001005\n\nRAM test completed with an error\n");
}

TEST_F(RamTests, TestsThatDidNotRunAreNeverPassed) {
    // No module: demo mode.
    for (uint32_t none : {0u, 1u}) {
        session.vi = none;
        for (int kind = kRunningZero; kind <= kReadOnly; ++kind)
            EXPECT_EQ(memoryPatternTest(session, kind).verdict, Verdict::NotRunDemo);
        EXPECT_EQ(memoryVolumeTest(session, {3, 1u << 20, 1.0}).verdict, Verdict::NotRunDemo);
    }
    session.vi = vi;
    // A setup the driver refuses: no packets.
    session.config.packetCount = 0;
    const RamTestResult r = memoryPatternTest(session, kRunningOne);
    EXPECT_EQ(r.verdict, Verdict::Fail);
    EXPECT_EQ(r.status, NEXTARQ_ERROR_PARAMETER2);
    EXPECT_EQ(r.message, "nextarq_configTime: " + test::message(NEXTARQ_ERROR_PARAMETER2));
    // A read that fails inside the test: the driver's text.
    session.config.packetCount = kPackets;
    // The bench makes the stream read return a failing status. The test reports it as
    // NEXTARQ_ERROR_FIFO_READ with the driver's text alone and still restores the module.
    bench::ModuleFaults failingStream;
    failingStream.readStreamStatus = static_cast<int32_t>(0xBFFA0001);
    faults(failingStream);
    const RamTestResult read = memoryPatternTest(session, kReadOnly);
    EXPECT_EQ(read.verdict, Verdict::Fail);
    EXPECT_EQ(read.status, NEXTARQ_ERROR_FIFO_READ);
    EXPECT_EQ(read.message, test::message(NEXTARQ_ERROR_FIFO_READ));
    expectRestored(false);
}

TEST_F(RamTests, AStopEndsEachFamilyAndRestoresTheModule) {
    for (int kind : {kRunningZero, kReadOnly}) {
        int steps = 0;
        // The hook returns true on its first two calls and false on the third, so each family
        // stops at its third step with status -1 and the operator-stop message.
        session.step = [&](uint64_t, uint64_t) { return ++steps < 3; };
        const RamTestResult r = memoryPatternTest(session, kind);
        EXPECT_EQ(r.verdict, Verdict::Fail);
        EXPECT_EQ(r.status, -1);
        EXPECT_EQ(r.message, "Проверка остановлена оператором");
        EXPECT_EQ(steps, 3);
        expectRestored(false);
    }
    // The volume test, stopped after its first packet.
    int steps = 0; // packet steps; the steps of the wait report 0 packets done
    // The first packet step gets false and ends the test; the converter settings must also be
    // restored, hence expectRestored(true).
    session.step = [&](uint64_t done, uint64_t) {
        if (done == 0) return true;
        ++steps;
        return false;
    };
    const RamTestResult v = memoryVolumeTest(session, {3, 1u << 20, 1.0});
    EXPECT_EQ(v.verdict, Verdict::Fail);
    EXPECT_EQ(v.status, -1);
    EXPECT_EQ(steps, 1);
    expectRestored(true);
}

// ---- volume test ---------------------------------------------------------------------------------------

TEST_F(RamTests, VolumeTestSeesTheRampInEveryPacket) {
    std::vector<uint64_t> steps;
    // Records the done count of every step. The last three must count packets 1, 2 and 3 done; any
    // earlier steps belong to the wait.
    session.step = [&](uint64_t done, uint64_t) {
        steps.push_back(done);
        return true;
    };
    const RamTestResult r = memoryVolumeTest(session, {3, 1u << 20, 1.0});
    EXPECT_EQ(r.verdict, Verdict::Pass) << r.message;
    EXPECT_EQ(r.message, "");
    ASSERT_GE(steps.size(), 3u);
    EXPECT_EQ(std::vector<uint64_t>(steps.end() - 3, steps.end()), (std::vector<uint64_t>{1, 2, 3}));
    expectRestored(true);
}

TEST_F(RamTests, VolumeTestFailures) {
    {
        SCOPED_TRACE("stuck high bits of channel 1");
        bench::ModuleFaults f;
        // Bits 24 to 30 stick high in every memory word. Channel 1 of packet 1 then measures a
        // frequency other than the 30.5 kHz set, and the message starts with that failure.
        f.memoryStuckMask = 0x7F000000u;
        f.memoryStuckHigh = true;
        faults(f);
        const RamTestResult r = memoryVolumeTest(session, {3, 1u << 20, 1.0});
        EXPECT_EQ(r.verdict, Verdict::Fail);
        EXPECT_EQ(r.status, NEXTARQ_ERROR_REFERENCE_TEST);
        // rfind from position 0 checks that the message starts with the given text.
        EXPECT_EQ(r.message.rfind("Канал 1 пакет 1 \nИзмеренная частота: ", 0), 0u) << r.message;
        EXPECT_NE(r.message.find("кГц\nЗаданная частота: 30.5 кГц\n\n"), std::string::npos) << r.message;
        expectRestored(true);
    }
    {
        SCOPED_TRACE("stalled stream");
        bench::ModuleFaults f;
        // A stream that stalls ends as a FIFO read failure carrying the driver's text.
        f.readStreamStalls = true;
        faults(f);
        const RamTestResult r = memoryVolumeTest(session, {3, 1u << 20, 1.0});
        EXPECT_EQ(r.verdict, Verdict::Fail);
        EXPECT_EQ(r.status, NEXTARQ_ERROR_FIFO_READ);
        EXPECT_EQ(r.message, test::message(NEXTARQ_ERROR_FIFO_READ));
        expectRestored(true);
    }
    // Clears the faults so the timing case runs on sound memory.
    faults({});
    {
        SCOPED_TRACE("acquisition slower than the limit");
        bench::setTimeFactor(1000.0); // 6.3 ms of acquisition take 6.3 s
        const auto start = std::chrono::steady_clock::now();
        // With a limit of 0.2 the test must give up and stop the module well before the 6.3 s
        // acquisition ends; 3 s is the bound checked.
        const RamTestResult r = memoryVolumeTest(session, {3, 1u << 20, 0.2});
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        bench::setTimeFactor(1.0);
        EXPECT_EQ(r.verdict, Verdict::Fail);
        EXPECT_EQ(r.status, NEXTARQ_ERROR_REFERENCE_TEST);
        EXPECT_NE(r.message.find("Сбор данных не завершен"), std::string::npos) << r.message;
        EXPECT_LT(took, 3.0);
        // busy starts at 1, so the check passes only when the query reports 0.
        uint16_t busy = 1;
        ASSERT_EQ(nextarq_ready_q(vi, &busy), 0);
        EXPECT_EQ(busy, 0); // the module was stopped
        expectRestored(true);
    }
}

TEST_F(RamTests, VolumeTestInDemoModeRunsOnTheSyntheticRecord) {
    session.vi = 1;
    // The synthetic record is a sine sampled every 2 ns: at 30.5 kHz the volume test passes, at 5
    // MHz it fails.
    for (const double hz : {30500.0, 5e6}) {
        SCOPED_TRACE(hz);
        size_t filled = 0;
        // The hook ignores its channel argument. Each call asks for one packet's samples, so n is
        // 2^18 here, not the 2 × 2^18 of the whole record.
        session.demoData = [&](int, double *v, size_t n) {
            for (size_t i = 0; i < n; ++i)
                v[i] = std::sin(2 * M_PI * hz * 2e-9 * double(i));
            filled = n;
            return true;
        };
        const RamTestResult r = memoryVolumeTest(session, {2, 1u << 18, 1.0});
        EXPECT_EQ(filled, 1u << 18); // exactly n values
        EXPECT_EQ(r.verdict, hz == 30500.0 ? Verdict::Pass : Verdict::Fail) << r.message;
    }
}

} // namespace
