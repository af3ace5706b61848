// SPDX-License-Identifier: GPL-3.0-or-later
// Waveform files against a module on the bench: export and import give back the same memory in both
// units, hostile files are refused before anything changes, and failed or stopped exports leave the old
// file.
#include "driver_fixture.h"
#include "file_size_limit.h"
#include "test_scratch.h"
#include "waveform_file.h"

#include <filesystem>
#include <fstream>

using namespace tarq;
using namespace tarq::shell;

using tarq::test::readAll;
using tarq::test::writeAll;

namespace {

// Reads a T at any offset in host byte order; memcpy allows unaligned offsets such as 5, and the
// values match the little-endian header on a little-endian host.
template <typename T> T at(const std::string &bytes, std::size_t offset) {
    T v{};
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

class WaveformFiles : public test::DriverTest {
  protected:
    // Three packets of 2048 samples: 6144 words, a body of 24576 bytes in codes or 98304 in volts.
    static constexpr uint16_t kPackets = 3;
    static constexpr uint32_t kSamples = 2048;
    std::string dir;

    void SetUp() override {
        test::DriverTest::SetUp();
        dir = test::scratchDir(test::testName() + ".files");
        // No presamples, so the time base the file must match is packets and samples alone.
        ASSERT_EQ(nextarq_configTime(vi, kPackets, kSamples, 0), 0);
    }
    std::string path(const char *leaf) const { return dir + "/" + leaf; }
    // The module memory's address register cannot be written: every transfer fails.
    bench::ModuleFaults addressFault() {
        bench::ModuleFaults f;
        f.registers.push_back(failing(0x1C, false, true));
        return f;
    }

    // Sample words with every code of both channels in use, different in every packet.
    std::vector<uint32_t> pattern(uint32_t seed) const {
        std::vector<uint32_t> w(size_t{kPackets} * kSamples);
        for (size_t i = 0; i < w.size(); ++i) {
            // Arithmetic is in size_t and the cast keeps the low 16 bits, so results below 16384
            // wrap to negative int16 codes: seed 1, sample 0 gives 1 - 16384 = -16383.
            const auto c1 = static_cast<uint16_t>((i * 37 + seed) % 32768 - 16384);
            // Channel 2 spans 16000 down to -15999; seed 1, sample 0 gives 15999, and each seed
            // shifts both sequences so tests can tell one load from another.
            const auto c2 = static_cast<uint16_t>(16000 - (i * 11 + seed) % 32000);
            w[i] = uint32_t{c1} << 16 | c2;
        }
        return w;
    }
    // Writes all packets from packet 1 in one call.
    void load(std::vector<uint32_t> words) {
        ASSERT_EQ(nextarq_writeData(vi, 1, kPackets, words.data(), nullptr, NEXTARQ_FORMAT_WORDS), 0);
    }
    // Reads back the whole memory in the fixture's layout, so it only compares like with like
    // while the time base is kPackets x kSamples.
    std::vector<uint32_t> memory() {
        std::vector<uint32_t> w(size_t{kPackets} * kSamples);
        EXPECT_EQ(nextarq_readData(vi, 1, kPackets, w.data(), nullptr, NEXTARQ_FORMAT_WORDS), 0);
        return w;
    }
    // A refusal from openWaveformFile returns before the module is touched, and the header is
    // handed out only for a file that passed every check.
    int import(const std::string &file, WaveformHeader *header = nullptr, int32_t *driver = nullptr) {
        WaveformFile f;
        const int status = openWaveformFile(file, f);
        if (status != kWaveformOk) return status;
        if (header) *header = f.header();
        return loadWaveformBody(vi, f, {}, driver);
    }
    // A valid file of the fixture's time base in codes, then changed by `edit`.
    std::string validFile() {
        // The pattern is loaded first so the exported body is known; callers load something else
        // afterwards.
        load(pattern(1));
        const std::string p = path("valid.wfm");
        EXPECT_EQ(exportWaveform(vi, p, {}), kWaveformOk);
        return readAll(p);
    }
};

TEST_F(WaveformFiles, ExportWritesTheHeaderAsDocumented) {
    load(pattern(3));
    WaveformExport what;
    what.codes = true;
    what.channel1 = false;
    what.fileTag = 0xBEEF;
    const std::string p = path("a.wfm");
    ASSERT_EQ(exportWaveform(vi, p, what), kWaveformOk);
    const std::string b = readAll(p);
    // Codes take 4 bytes per sample: 16 + 3 x 2048 x 4 = 24592.
    ASSERT_EQ(b.size(), 16u + size_t{kPackets} * kSamples * 4);
    EXPECT_EQ(b.substr(0, 4), std::string("\x0E\x76\x00\x42", 4));
    EXPECT_EQ(at<uint8_t>(b, 4), kChannelSetSecond);
    // Bytes 5 and 6 are reserved and must be zero.
    EXPECT_EQ(at<uint16_t>(b, 5), 0);
    EXPECT_EQ(at<uint8_t>(b, 7), 1); // codes
    EXPECT_EQ(at<uint16_t>(b, 8), 0xBEEF);
    EXPECT_EQ(at<uint16_t>(b, 10), kPackets);
    EXPECT_EQ(at<uint32_t>(b, 12), kSamples); // the sample count as it is, not scaled
    const auto words = pattern(3);
    // The body is the module's words as loaded, byte for byte on a little-endian host.
    EXPECT_EQ(std::memcmp(b.data() + 16, words.data(), words.size() * 4), 0);

    what.codes = false;
    what.channel1 = true;
    what.channel2 = false;
    ASSERT_EQ(exportWaveform(vi, p, what), kWaveformOk);
    const std::string v = readAll(p);
    // Volts take 16 bytes per sample whatever the channel set: 16 + 3 x 2048 x 16 = 98320.
    EXPECT_EQ(v.size(), 16u + size_t{kPackets} * kSamples * 16);
    EXPECT_EQ(at<uint8_t>(v, 4), kChannelSetFirst);
    EXPECT_EQ(at<uint8_t>(v, 7), 0); // volts
}

TEST_F(WaveformFiles, ExportThenImportGivesBackTheSameMemoryInBothUnits) {
    for (const bool codes : {true, false}) {
        SCOPED_TRACE(codes ? "codes" : "volts");
        const auto original = pattern(codes ? 5 : 6);
        load(original);
        WaveformExport what;
        what.codes = codes;
        what.fileTag = 42;
        const std::string first = path("first.wfm"), again = path("again.wfm");
        ASSERT_EQ(exportWaveform(vi, first, what), kWaveformOk);
        // Overwriting the module makes the memory comparison below prove that the import loaded
        // the file.
        load(pattern(99)); // something else in the module
        WaveformHeader h;
        ASSERT_EQ(import(first, &h), kWaveformOk);
        EXPECT_EQ(h.codes, codes);
        EXPECT_EQ(h.channelSet, kChannelSetBoth);
        EXPECT_EQ(h.fileTag, 42);
        EXPECT_EQ(h.packetCount, kPackets);
        EXPECT_EQ(h.packetSamples, kSamples);
        // Equal memory in volts too means converting to volts and back returns every code of the
        // pattern.
        EXPECT_TRUE(memory() == original);
        ASSERT_EQ(exportWaveform(vi, again, what), kWaveformOk);
        // Re-exporting the imported memory must reproduce the first file byte for byte.
        EXPECT_TRUE(readAll(again) == readAll(first)) << "the re-exported file differs";
    }
}

TEST_F(WaveformFiles, MalformedFilesAreRefusedAndChangeNothing) {
    const std::string good = validFile();
    load(pattern(7));
    const auto before = memory();
    // Replaces bytes in place at offset, so the file keeps its length and only the named field
    // changes.
    const auto with = [&](std::size_t offset, const std::string &bytes) {
        std::string b = good;
        b.replace(offset, bytes.size(), bytes);
        return b;
    };
    // Host byte order; on a little-endian host these equal the header's layout.
    const auto u16 = [](uint16_t v) { return std::string(reinterpret_cast<const char *>(&v), 2); };
    const auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); };
    struct Case {
        const char *name;
        std::string bytes;
        int status;
    };
    // Worked limits: 2 x 0x40000000 = 2^31 samples, one past the limit, with a valid packet
    // length; 8191 x 262144 = 2147221504 passes the size limit and fails only on the file length;
    // the volts unit byte over a codes body claims four times the bytes present.
    const Case cases[] = {
        {"empty", "", kWaveformShortHeader},
        {"header cut", good.substr(0, 15), kWaveformShortHeader},
        {"bad magic", with(0, "\x0E\x76\x01\x42"), kWaveformBadMagic},
        {"channel set 3", with(4, "\x03"), kWaveformBadChannelSet},
        {"channel set 255", with(4, "\xFF"), kWaveformBadChannelSet},
        {"reserved byte", with(5, "\x01"), kWaveformBadReserved},
        {"unit 2", with(7, "\x02"), kWaveformBadUnit},
        {"no packets", with(10, u16(0)), kWaveformBadPacketCount},
        {"8193 packets", with(10, u16(8193)), kWaveformBadPacketCount},
        {"S not a multiple of 8", with(12, u32(2047)), kWaveformBadPacketSamples},
        {"S below 1024", with(12, u32(1016)), kWaveformBadPacketSamples},
        {"S not what the panel applies", with(12, u32(2056)), kWaveformBadPacketSamples},
        {"S shifted as a length in KiB", with(12, u32(2)), kWaveformBadPacketSamples},
        {"P x S over 2^31 - 1", with(10, u16(2) + u32(0x40000000)), kWaveformTooLarge},
        {"one byte short", good.substr(0, good.size() - 1), kWaveformBadLength},
        {"one byte long", good + "x", kWaveformBadLength},
        {"huge claim, small file", with(10, u16(8191) + u32(262144)), kWaveformBadLength},
        {"volts claimed over a codes body", with(7, std::string(1, '\0')), kWaveformBadLength},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const std::string p = path("bad.wfm");
        writeAll(p, k.bytes);
        EXPECT_EQ(import(p), k.status);
        // Every refusal must have a message of its own, not the success text.
        EXPECT_STRNE(waveformStatusText(k.status, 0), waveformStatusText(kWaveformOk, 0));
    }
    EXPECT_EQ(import(path("missing.wfm")), kWaveformNoFile);
    std::filesystem::create_directory(path("folder.wfm"));
    // A directory under a .wfm name is refused as no file.
    EXPECT_EQ(import(path("folder.wfm")), kWaveformNoFile);
    writeAll(path("notes.txt"), good);
    // The name is checked before the content, so a valid file under .txt is still refused.
    EXPECT_EQ(import(path("notes.txt")), kWaveformBadName);
    // None of the refusals, including those that open and read the file, changed the module.
    EXPECT_TRUE(memory() == before);
}

TEST_F(WaveformFiles, ImportIntoAnotherTimeBaseLoadsNothing) {
    const std::string good = validFile();
    load(pattern(8));
    const auto before = memory();
    // Doubling the packet length makes the file's header disagree with the module.
    ASSERT_EQ(nextarq_configTime(vi, kPackets, kSamples * 2, 0), 0);
    writeAll(path("b.wfm"), good);
    EXPECT_EQ(import(path("b.wfm")), kWaveformTimeBaseMismatch);
    // Restores the fixture's time base so memory() reads the same layout it read before.
    ASSERT_EQ(nextarq_configTime(vi, kPackets, kSamples, 0), 0);
    EXPECT_TRUE(memory() == before);
}

TEST_F(WaveformFiles, AFailedModuleWriteIsReportedWithItsStatus) {
    const std::string good = validFile();
    writeAll(path("c.wfm"), good);
    // The failing register is set up after validFile, so the export succeeds and only the import's
    // writes fail.
    faults(addressFault());
    int32_t driver = 0;
    EXPECT_EQ(import(path("c.wfm"), nullptr, &driver), kWaveformDriverFailed);
    EXPECT_EQ(driver, static_cast<int32_t>(0xBFFA000A));
}

TEST_F(WaveformFiles, RefusedExportsLeaveNoFileAndKeepTheOldOne) {
    load(pattern(9));
    const std::string notes = path("notes.txt"), old = path("old.wfm");
    writeAll(notes, "my notes");
    writeAll(old, "old content");
    // A file not named .wfm is neither replaced nor changed.
    EXPECT_EQ(exportWaveform(vi, notes, {}), kWaveformBadName);
    EXPECT_EQ(readAll(notes), "my notes");

    WaveformExport none;
    none.channel1 = none.channel2 = false;
    EXPECT_EQ(exportWaveform(vi, old, none), kWaveformNoChannels);
    // Refusals before any writing create no new file either.
    EXPECT_EQ(exportWaveform(vi, path("new.wfm"), none), kWaveformNoChannels);
    EXPECT_EQ(exportWaveform(1, old, {}), kWaveformNoModule); // demo mode: no 16-byte file claiming data
    EXPECT_EQ(exportWaveform(1, path("new.wfm"), {}), kWaveformNoModule);

    int steps = 0;
    // The callback returns true once and false on its second call, so the export stops after
    // packet 2 of 3.
    EXPECT_EQ(exportWaveform(vi, old, {}, [&](uint64_t, uint64_t) { return ++steps < 2; }), kWaveformStopped);
    EXPECT_EQ(steps, 2);
    {
        // A packet is 2048 samples, at least 8192 bytes in either unit, so the 16-byte header fits
        // and the first packet does not.
        test::FileSizeLimit full(1000); // the disk fills up inside the first packet
        EXPECT_EQ(exportWaveform(vi, old, {}), kWaveformWriteFailed);
    }
    faults(addressFault());
    int32_t driver = 0;
    // A driver failure hands the driver's status out through the last argument.
    EXPECT_EQ(exportWaveform(vi, old, {}, {}, &driver), kWaveformDriverFailed);
    EXPECT_EQ(driver, static_cast<int32_t>(0xBFFA000A));

    EXPECT_EQ(readAll(old), "old content");
    EXPECT_FALSE(std::filesystem::exists(path("new.wfm")));
    for (const auto &e : std::filesystem::directory_iterator(dir)) // no temporary file left behind
        EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
}

TEST_F(WaveformFiles, ModuleTimeBaseTheImportWouldRefuseIsNotExported) {
    ASSERT_EQ(nextarq_configTime(vi, 1, 1000, 0), 0); // a length the panel never applies
    // The module's own 1000-sample packets would be refused on import, so the export refuses with
    // the same status before opening any file.
    EXPECT_EQ(exportWaveform(vi, path("d.wfm"), {}), kWaveformBadPacketSamples);
    EXPECT_FALSE(std::filesystem::exists(path("d.wfm")));
}

TEST(WaveformNames, OnlyWfmNamesWithALeaf) {
    EXPECT_TRUE(isWaveformFileName("a.wfm"));
    EXPECT_TRUE(isWaveformFileName("/x/y/REC.WFM"));
    // A name needs something before the extension: '.wfm' alone is refused in any directory.
    EXPECT_FALSE(isWaveformFileName(".wfm"));
    EXPECT_FALSE(isWaveformFileName("/x/.wfm"));
    EXPECT_FALSE(isWaveformFileName("a.wfm.txt"));
    EXPECT_FALSE(isWaveformFileName(""));
    // An embedded NUL is refused, and so is a path of 4100 bytes, over the 4095-byte limit.
    EXPECT_FALSE(isWaveformFileName(std::string("a\0b.wfm", 7)));
    EXPECT_FALSE(isWaveformFileName(std::string(4096, 'a') + ".wfm"));
    // The extension comparison ignores case.
    EXPECT_TRUE(hasFileExtension("data.Csv", ".csv"));
}

} // namespace
