// SPDX-License-Identifier: GPL-3.0-or-later
// The panel configuration file: its byte layout, short and hostile files, names that must not be
// written, and writes that fail.
#include "file_size_limit.h"
#include "panel_config.h"
#include "test_scratch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sys/stat.h>

using namespace tarq::shell;

using tarq::test::readAll;
using tarq::test::writeAll;

namespace {

// Copies the raw bytes of value into bytes at offset, in host byte order. No bounds check is made
// here, so the caller keeps offset + sizeof value within the string.
template <typename T> void put(std::string &bytes, std::size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

} // namespace

// The default encoding is 144 bytes. Its only non-zero fields are the 16-bit count at 0, the
// 32-bit samples at 4, and one double 8 bytes into each of the two records that start at 88 and
// 112.
TEST(ConfigLayout, DefaultsEncodeAtTheirOffsets) {
    const std::string b = encodeConfig(defaultConfig());
    ASSERT_EQ(b.size(), 144u);
    uint16_t packets = 0;
    uint32_t samples = 0;
    double range0 = 0, range1 = 0;
    std::memcpy(&packets, b.data() + 0, 2);
    std::memcpy(&samples, b.data() + 4, 4);
    // The channel records are 24 bytes apart (88 and 112), and the range double sits at +8 in
    // each, so it lands at 96 and 120.
    std::memcpy(&range0, b.data() + 88 + 8, 8);
    std::memcpy(&range1, b.data() + 112 + 8, 8);
    EXPECT_EQ(packets, 1);
    EXPECT_EQ(samples, 1u);
    EXPECT_EQ(range0, 2.5);
    EXPECT_EQ(range1, 2.5);
    // Everything else is zero.
    std::string rest = b;
    // Zeroing the four known fields in a copy and comparing the copy with 144 zero bytes proves
    // that every other byte, padding included, is encoded as zero.
    std::memset(rest.data() + 0, 0, 2);
    std::memset(rest.data() + 4, 0, 4);
    std::memset(rest.data() + 96, 0, 8);
    std::memset(rest.data() + 120, 0, 8);
    EXPECT_EQ(rest, std::string(144, '\0'));
}

// overlayConfig copies only as many bytes as the input holds and returns that count, capped at the
// 144-byte layout. Fields lying wholly beyond the input keep the values they had.
TEST(ConfigLayout, ShortInputChangesOnlyTheBytesItHas) {
    PanelConfig c = defaultConfig();
    c.preTrigger = 0x11223344;
    c.fileTag = 7;
    std::string ten(10, '\0');
    put<uint16_t>(ten, 0, 5);
    put<uint32_t>(ten, 4, 4096);
    // These two bytes cover only the first half of the four-byte preTrigger at offset 8. On a
    // little-endian host 0x11223344 is stored as 44 33 22 11, and overwriting the first two bytes
    // gives 0x1122AAAA.
    put<uint16_t>(ten, 8, 0xAAAA);
    EXPECT_EQ(overlayConfig(ten, c), 10u);
    EXPECT_EQ(c.packetCount, 5);
    EXPECT_EQ(c.packetSamples, 4096u);
    EXPECT_EQ(c.preTrigger, 0x1122AAAAu); // low two bytes only
    EXPECT_EQ(c.fileTag, 7);
    // With 500 bytes, only the 144 of the layout are used and the count returned is 144.
    EXPECT_EQ(overlayConfig(std::string(500, '\0'), c), 144u);
}

// One row per field a hostile file can spoil: the value written at the offset, and what the field holds
// once the file is applied.
struct HostileCase {
    // Label shown by SCOPED_TRACE, so a failing row names itself.
    const char *what;
    // Byte offset of the spoiled field within the 144-byte encoding.
    std::size_t offset;
    // Replacement bytes, the same length as the field, so the encoding stays 144 bytes.
    std::string bytes;
    // Predicate on the configuration after applyLoadedConfig, stating the value the field must end
    // with.
    std::function<bool(const PanelConfig &)> sound;
};

// The value's bytes in host byte order, the same order put and the offsets of the layout tests
// assume.
std::string le16(uint16_t v) {
    return std::string(reinterpret_cast<const char *>(&v), 2);
}
std::string le32(uint32_t v) {
    return std::string(reinterpret_cast<const char *>(&v), 4);
}
std::string f64(double v) {
    return std::string(reinterpret_cast<const char *>(&v), 8);
}

// Each row patches one field of a default encoding, applies it to a default configuration and
// checks the field. It then checks that a second sanitizeConfig returns 0 and leaves the encoding
// unchanged.
TEST(ConfigSanitize, EveryHostileFieldIsBroughtIntoRange) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The rows trace the rules. Samples are rounded down to a multiple of 1024, so 5000 gives
    // 4096, and 0xFFFFFFFF gives 0x7FFFFC00, the largest such multiple within 31 bits. Codes out
    // of range fall back to 0, span 9 is the highest kept, and a NaN range returns to the default
    // 2.5. Gains are not taken from the file even when finite.
    const std::vector<HostileCase> cases = {
        {"0 packets", 0, le16(0), [](auto &c) { return c.packetCount == 1; }},
        {"65535 packets", 0, le16(65535), [](auto &c) { return c.packetCount == 8192; }},
        {"0xFFFFFFFF samples", 4, le32(0xFFFFFFFF), [](auto &c) { return c.packetSamples == 0x7FFFFC00u; }},
        {"0 samples", 4, le32(0), [](auto &c) { return c.packetSamples == 1024; }},
        {"samples not in units of 1024", 4, le32(5000), [](auto &c) { return c.packetSamples == 4096; }},
        {"pre-trigger past the packet", 8, le32(0xFFFFFFFF),
         [](auto &c) { return c.preTrigger == 1024 - 8; }},
        {"reference source 7", 14, le16(7), [](auto &c) { return c.baseFrequency == 0; }},
        {"current packet -5", 16, le16(0xFFFB), [](auto &c) { return c.currentPacket == 1; }},
        {"trigger source 9", 18, le16(9), [](auto &c) { return c.triggerSource == 0; }},
        {"test mode -1", 20, le16(0xFFFF), [](auto &c) { return c.mode == 0; }},
        {"slope 2", 22, le16(2), [](auto &c) { return c.triggerSlope == 0; }},
        {"trigger input 300", 24, le16(300), [](auto &c) { return c.triggerInput == 0; }},
        {"auto trigger 77", 28, le16(77), [](auto &c) { return c.autoTrigger == 1; }},
        {"trigger volts NaN", 32, f64(nan), [](auto &c) { return c.triggerVolts == 0.0; }},
        {"trigger volts -inf", 32, f64(-inf), [](auto &c) { return c.triggerVolts == 0.0; }},
        {"trigger volts 1e300", 32, f64(1e300), [](auto &c) { return c.triggerVolts == kMaxTriggerVolts; }},
        {"trigger level inf", 40, f64(inf), [](auto &c) { return c.triggerLevel == 0.0; }},
        {"trigger level -100 dBm", 40, f64(-100), [](auto &c) { return c.triggerLevel == -40.0; }},
        {"window 7", 56, le16(7), [](auto &c) { return c.fftWindow == 0; }},
        {"ADC mode 6", 62, le16(6), [](auto &c) { return c.adcMode == 0; }},
        {"span code 9 is kept", 64, le16(9), [](auto &c) { return c.spanCode == 9; }},
        {"span code 10", 64, le16(10), [](auto &c) { return c.spanCode == 0; }},
        {"span code -1", 64, le16(0xFFFF), [](auto &c) { return c.spanCode == 0; }},
        {"signal input 2", 66, le16(2), [](auto &c) { return c.signalInput == 0; }},
        {"cycle -1", 80, le32(0xFFFFFFFF), [](auto &c) { return c.cycleMode == 1; }},
        {"channel 1 enabled 5", 88, le16(5), [](auto &c) { return c.channel[0].enabled == 1; }},
        {"channel 1 range NaN", 96, f64(nan), [](auto &c) { return c.channel[0].range == 2.5; }},
        {"channel 2 range -3", 120, f64(-3), [](auto &c) { return c.channel[1].range == kMinRangeVolts; }},
        {"channel 2 gain 6 dB is not restored", 128, f64(6),
         [](auto &c) { return c.channel[1].gain == 0.0; }},
        {"channel 1 gain NaN", 104, f64(nan), [](auto &c) { return c.channel[0].gain == 0.0; }},
    };
    for (const HostileCase &k : cases) {
        SCOPED_TRACE(k.what);
        std::string bytes = encodeConfig(defaultConfig());
        // Replacing the same number of bytes keeps the string at 144, so every other field stays
        // at its offset.
        bytes.replace(k.offset, k.bytes.size(), k.bytes);
        PanelConfig c = defaultConfig();
        // applyLoadedConfig, unlike overlayConfig, also sanitizes the result; the rows depend on
        // that.
        applyLoadedConfig(bytes, c);
        EXPECT_TRUE(k.sound(c));
        // Applied once, the configuration is sound: a second pass changes nothing.
        PanelConfig again = c;
        EXPECT_EQ(sanitizeConfig(again), 0);
        EXPECT_EQ(encodeConfig(again), encodeConfig(c));
    }
}

// 8192 packets of 0x7FFFFC00 samples would overflow 31 bits, so the samples shrink. 0x7FFFFFFF /
// 8192 = 262143, / 1024 = 255, * 1024 = 261120, and 8192 * 261120 = 2139095040 is within
// 0x7FFFFFFF.
TEST(ConfigSanitize, PacketsTimesSamplesStaysWithin31Bits) {
    PanelConfig c = defaultConfig();
    c.packetCount = 8192;
    c.packetSamples = 0x7FFFFC00;
    sanitizeConfig(c);
    EXPECT_LE(uint64_t{c.packetCount} * c.packetSamples, 0x7FFFFFFFull);
    EXPECT_EQ(c.packetSamples % 1024, 0u);
    EXPECT_GE(c.packetSamples, 1024u);
    EXPECT_EQ(c.packetSamples, 0x7FFFFFFFu / 8192 / 1024 * 1024);
}

// Accepted names end in .cfg in either case after a non-empty stem. A trailing slash, an empty
// path, an over-long path or an embedded NUL is refused.
TEST(ConfigName, OnlyConfigurationNamesAreAccepted) {
    const struct {
        std::string path;
        bool ok;
    } cases[] = {
        {"tarq.cfg", true},
        {"/a/b/setup.CFG", true},
        {"notes.txt", false},
        {"x.cfg.txt", false},
        {".cfg", false},
        {"dir.cfg/", false},
        {"", false},
        {"a/.cfg", false},
        {std::string(5000, 'a') + ".cfg", false},
        {std::string("a\0b.cfg", 7), false},
    };
    // The path is cut to 40 characters in the message, so that the 5000-character case stays
    // readable.
    for (const auto &k : cases)
        EXPECT_EQ(isConfigFileName(k.path), k.ok) << k.path.substr(0, 40);
}

// Each test gets its own scratch directory named after the test, so files and directory counts do
// not mix between tests.
class ConfigFiles : public ::testing::Test {
  protected:
    std::string dir;
    void SetUp() override { dir = tarq::test::scratchDir(tarq::test::testName()); }
};

TEST_F(ConfigFiles, SaveAndLoadRoundTrip) {
    PanelConfig c = defaultConfig();
    c.packetCount = 3;
    c.packetSamples = 8192;
    c.preTrigger = 64;
    c.spanCode = 7;
    c.triggerLevel = -12.5;
    c.channel[0].enabled = 1;
    c.channel[1].range = 0.5;
    const std::string path = dir + "/round.cfg";
    ASSERT_EQ(saveConfigFile(path, c), kConfigOk);
    // The saved file holds exactly the encoding, with nothing before or after it.
    EXPECT_EQ(readAll(path), encodeConfig(c));
    PanelConfig back = defaultConfig();
    ASSERT_EQ(loadConfigFile(path, back), kConfigOk);
    c.currentPacket = 1; // applying a configuration starts at the first packet
    EXPECT_EQ(encodeConfig(back), encodeConfig(c));
}

TEST_F(ConfigFiles, AWrongNameDestroysNothing) {
    const std::string notes = dir + "/notes.txt";
    writeAll(notes, "keep me");
    // The name check comes before any write, so an existing file of another kind keeps its
    // contents.
    EXPECT_EQ(saveConfigFile(notes, defaultConfig()), kConfigBadName);
    EXPECT_EQ(readAll(notes), "keep me");
    PanelConfig c = defaultConfig();
    c.packetCount = 9;
    // A refused load changes no field of the configuration passed in.
    EXPECT_EQ(loadConfigFile(notes, c), kConfigBadName);
    EXPECT_EQ(c.packetCount, 9);
    // A path too long is refused, not shortened into another name.
    EXPECT_EQ(saveConfigFile(dir + "/" + std::string(5000, 'x') + ".cfg", c), kConfigBadName);
}

TEST_F(ConfigFiles, AFailingWriteLeavesTheOldFile) {
    const std::string path = dir + "/tarq.cfg";
    PanelConfig old = defaultConfig();
    old.packetCount = 2;
    ASSERT_EQ(saveConfigFile(path, old), kConfigOk);
    PanelConfig next = defaultConfig();
    next.packetCount = 4;
    {
        tarq::test::FileSizeLimit full(100); // the disk fills up before the 144 bytes are out
        std::string error;
        // The optional third argument receives a description of the failure.
        EXPECT_EQ(saveConfigFile(path, next, &error), kConfigWriteFailed);
        EXPECT_FALSE(error.empty());
    }
    // The old file is intact and the directory holds only it. A save that fails partway therefore
    // leaves neither a short file nor an extra one.
    EXPECT_EQ(readAll(path), encodeConfig(old));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1) << "no temporary file left";
}

TEST_F(ConfigFiles, UnreadableSourcesLeaveTheConfigurationAlone) {
    PanelConfig c = defaultConfig();
    c.packetCount = 6;
    const std::string before = encodeConfig(c);
    EXPECT_EQ(loadConfigFile(dir + "/missing.cfg", c), kConfigNoFile);
    std::filesystem::create_directory(dir + "/folder.cfg");
    EXPECT_EQ(loadConfigFile(dir + "/folder.cfg", c), kConfigNoFile);
    const std::string fifo = dir + "/pipe.cfg";
    // A FIFO with no writer would block a plain blocking open for reading; the load must return
    // instead.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(loadConfigFile(fifo, c), kConfigNoFile); // and it does not hang
    // None of the three failed loads changed the configuration.
    EXPECT_EQ(encodeConfig(c), before);
}

// An empty file holds no configuration: nothing of it is applied, not even the fields that applying
// always sets (the gains, the current packet).
TEST_F(ConfigFiles, AnEmptyFileIsNoConfiguration) {
    // currentPacket 3 and gain 6.0 are values a successful apply would reset. Their survival shows
    // that nothing of the empty file was applied.
    const std::string path = dir + "/empty.cfg";
    writeAll(path, "");
    PanelConfig c = defaultConfig();
    c.currentPacket = 3;
    c.channel[0].gain = 6.0;
    const std::string before = encodeConfig(c);
    EXPECT_EQ(loadConfigFile(path, c), kConfigEmpty);
    EXPECT_EQ(encodeConfig(c), before);
}

TEST_F(ConfigFiles, AHugeFileIsReadOnlyForItsFirst144Bytes) {
    const std::string path = dir + "/big.cfg";
    std::string bytes = encodeConfig(defaultConfig());
    put<uint16_t>(bytes, 0, 4);
    // 1 MiB of 0xFF follows a valid encoding. Had any of it been read into the layout, fields
    // would change; only packetCount 4 from the first bytes is expected.
    bytes += std::string(1 << 20, '\xFF');
    writeAll(path, bytes);
    PanelConfig c = defaultConfig();
    ASSERT_EQ(loadConfigFile(path, c), kConfigOk);
    EXPECT_EQ(c.packetCount, 4);
    EXPECT_EQ(c.channel[1].enabled, 0);
}
