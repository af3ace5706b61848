// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench_fixture.h"
#include "file_size_limit.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace tarq;
using test::BenchTest;

namespace {

// Reverses the bit order of a byte, as the address bytes are sent: 0x7F becomes 0xFE and 0x01
// becomes 0x80.
uint8_t reversed(uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        r = static_cast<uint8_t>(r | ((b >> i) & 1) << (7 - i));
    return r;
}

// The coefficient flash through registers 0x04 and 0x06, byte by byte as the driver sends them.
class FlashTest : public BenchTest {
  protected:
    // Drives bit 0 of register 0x04 low and then high while keeping the other bits, so each
    // command starts on a fresh select. deselect clears that bit again.
    void select() {
        uint16_t v = rd(0x04);
        wr(0x04, v & ~1);
        wr(0x04, v | 1);
    }
    void deselect() { wr(0x04, rd(0x04) & ~1); }
    // Sends a command that has no address or data, framed by a select of its own.
    void simple(uint8_t command) {
        select();
        wr(0x06, command);
        deselect();
    }
    // Command 0xA0 followed by a read of register 0x06 gives the status byte. The tests treat bit
    // 0x80 as busy, bits 0x38 as the protection and bit 0x40 as the write enable.
    uint8_t status() {
        select();
        wr(0x06, 0xA0);
        uint8_t v = static_cast<uint8_t>(rd(0x06));
        deselect();
        return v;
    }
    // Polls the status at least once, so even a 5 ms limit checks it.
    bool waitNotBusy(double seconds) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        do {
            if (!(status() & 0x80)) return true;
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }
    // Sends three address bytes, high first and each bit-reversed: 0x7F0000 goes out as 0xFE,
    // 0x00, 0x00.
    void address(uint32_t a) {
        wr(0x06, reversed(static_cast<uint8_t>(a >> 16)));
        wr(0x06, reversed(static_cast<uint8_t>(a >> 8)));
        wr(0x06, reversed(static_cast<uint8_t>(a)));
    }
    // After command 0x60 is sent alone, command 0x80 with data byte 0x00 clears the protection
    // bits. The tests below send 0x1C with the same command to set them.
    void unprotect() {
        simple(0x60);
        select();
        wr(0x06, 0x80);
        wr(0x06, 0x00);
        deselect();
        ASSERT_TRUE(waitNotBusy(0.005));
    }
    // Erase, program and read send their command byte and the address, then write or read data one
    // byte at a time through register 0x06. Erase and program are each preceded by command 0x60
    // sent alone and keep running after deselect, so callers wait with waitNotBusy.
    void erase(uint32_t a) {
        simple(0x60);
        select();
        wr(0x06, 0x1B);
        address(a);
        deselect();
    }
    void program(uint32_t a, const uint8_t *data, size_t n) {
        simple(0x60);
        select();
        wr(0x06, 0x40);
        address(a);
        for (size_t i = 0; i < n; ++i)
            wr(0x06, data[i]);
        deselect();
    }
    std::vector<uint8_t> read(uint32_t a, size_t n) {
        select();
        wr(0x06, 0xC0);
        address(a);
        std::vector<uint8_t> out(n);
        for (auto &b : out)
            b = static_cast<uint8_t>(rd(0x06));
        deselect();
        return out;
    }
};

} // namespace

// The factory block is 345 bytes: 40 doubles, a little-endian serial at byte 320, a text at 324,
// and at 344 the low byte of the sum of bytes 0 to 343. Per channel there are 10 gains and then 10
// offsets, so channel 1, entry 0 has its gain at byte 160 and its offset at 240.
TEST_F(FlashTest, FactoryBlockIsValidAndCorrectsTheModule) {
    auto block = read(0x7F0000, 345);
    unsigned sum = 0;
    for (int i = 0; i < 344; ++i)
        sum += block[i];
    EXPECT_EQ(sum & 0xFF, block[344]);
    EXPECT_NE(block[344], 0);
    uint32_t serial =
        block[320] | block[321] << 8 | block[322] << 16 | static_cast<uint32_t>(block[323]) << 24;
    EXPECT_EQ(serial, 1001u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&block[324])), "01-15-2026 10:00:00");
    for (int c = 0; c < 2; ++c)
        for (int b = 0; b < 10; ++b) {
            double gain, offset;
            std::memcpy(&gain, &block[static_cast<size_t>((c * 20 + b) * 8)], 8);
            std::memcpy(&offset, &block[static_cast<size_t>((c * 20 + 10 + b) * 8)], 8);
            EXPECT_NEAR(gain, 1.0, 0.02);
            EXPECT_NEAR(offset, 0.0, 0.005);
        }
    EXPECT_EQ(block, bench::factoryBlock(1001));
}

TEST_F(FlashTest, EraseProgramReadBackAndPersist) {
    const auto factory = bench::factoryBlock(1001);
    // The part arrives protected, so the first erase leaves the factory block as it was.
    EXPECT_EQ(status() & 0x38, 0x38) << "protected as delivered";
    erase(0x7F0000);
    ASSERT_TRUE(waitNotBusy(0.005));
    EXPECT_EQ(read(0x7F0000, 345), factory) << "a protected part ignores the erase";

    unprotect();
    EXPECT_EQ(status() & 0x38, 0);
    // The register log confirms the exact bytes sent to register 0x06: 0x60 alone, then 0x1B and
    // the reversed address of 0x7F0000.
    bench::setRegisterLog(ref, true);
    erase(0x7F0000);
    std::vector<uint16_t> sent;
    for (const auto &a : bench::takeRegisterLog(ref))
        if (a.write && a.reg == 0x06) sent.push_back(a.value);
    EXPECT_EQ(sent, (std::vector<uint16_t>{0x60, 0x1B, 0xFE, 0x00, 0x00}));
    EXPECT_TRUE(status() & 0x80) << "an erase takes a while";
    ASSERT_TRUE(waitNotBusy(3.0));
    EXPECT_EQ(status() & 0x40, 0) << "the write enable ends with the operation";
    EXPECT_EQ(read(0x7F0000, 345), std::vector<uint8_t>(345, 0xFF));

    // 345 recognisable bytes (i * 7 + 3, wrapping at 256) are programmed in two runs: 256 bytes at
    // 0x7F0000 and the remaining 89 at 0x7F0100.
    const auto block = [] {
        std::vector<uint8_t> b(345);
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = static_cast<uint8_t>(i * 7 + 3);
        return b;
    }();
    program(0x7F0000, block.data(), 256);
    ASSERT_TRUE(waitNotBusy(0.005));
    program(0x7F0100, block.data() + 256, 89);
    ASSERT_TRUE(waitNotBusy(0.005));
    EXPECT_EQ(read(0x7F0000, 345), block);

    const uint8_t zero = 0x00, ones = 0xFF;
    // Programming 0xFF over 0x00 leaves 0x00.
    program(0x7F0200, &zero, 1);
    ASSERT_TRUE(waitNotBusy(0.005));
    program(0x7F0200, &ones, 1);
    ASSERT_TRUE(waitNotBusy(0.005));
    EXPECT_EQ(read(0x7F0200, 1)[0], 0x00) << "programming only clears bits";

    // The content survives the bench being built again (a new start of the program).
    nexhost_m_close(s);
    // Closing both sessions and configuring the same description again, with the same state
    // directory, rebuilds the bench. The block must come back both through the registers and
    // through bench::flashContent.
    nexhost_close(carrier);
    s = carrier = 0;
    bench::configure(spec);
    ASSERT_EQ(nexhost_init("PXI0::1::INSTR", 0, 0, &carrier), 0);
    ASSERT_EQ(nexhost_m_init(carrier, 1, &s), 0);
    EXPECT_EQ(read(0x7F0000, 345), block);
    EXPECT_EQ(bench::flashContent(ref, 0x7F0000, 345), block);
}

TEST_F(FlashTest, InjectedTimeOutsAndStuckProtection) {
    unprotect();
    // With flashEraseHangs, the erase stays busy past 50 ms; once the faults are cleared, it
    // finishes within 3 s.
    bench::ModuleFaults f;
    f.flashEraseHangs = true;
    bench::setFaults(ref, f);
    erase(0x7F0000);
    EXPECT_FALSE(waitNotBusy(0.05));
    bench::setFaults(ref, {});
    EXPECT_TRUE(waitNotBusy(3.0));

    f = {};
    // With the protection stuck, the request to protect everything leaves the bits that unprotect
    // cleared.
    f.flashProtectionStuck = true;
    bench::setFaults(ref, f);
    simple(0x60);
    select();
    wr(0x06, 0x80);
    wr(0x06, 0x1C); // protect everything
    deselect();
    waitNotBusy(0.005);
    EXPECT_EQ(status() & 0x38, 0) << "the protection could not be changed";

    f = {};
    // With busy stuck, even the first status read shows busy.
    f.flashBusyStuck = true;
    bench::setFaults(ref, f);
    EXPECT_TRUE(status() & 0x80);
    EXPECT_FALSE(waitNotBusy(0.01));

    bench::setFaults(ref, {});
    // setFlashContent stores a block whose checksum no longer matches, and the registers read that
    // block back unchanged.
    auto corrupt = bench::factoryBlock(1001);
    corrupt[10] ^= 0xFF;
    ASSERT_TRUE(bench::setFlashContent(ref, 0x7F0000, corrupt));
    EXPECT_EQ(read(0x7F0000, 345), corrupt);
}

TEST_F(FlashTest, StateFileStaysWholeWhenTheDiskIsFull) {
    namespace fs = std::filesystem;
    // The state file is named after the module's serial, 1001 here.
    const std::string state = spec.stateDirectory + "/module-1001.flash";
    auto bytesOf = [](const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(in), {});
    };
    const auto before = bytesOf(state);
    ASSERT_GT(before.size(), 1000u) << "the factory sector is in the state file";
    unprotect();
    const uint8_t zeros[4] = {};
    {
        // A 1000-byte file size limit, smaller than the state file, holds only inside this scope.
        // The program reaches the simulated flash, but the file on disk must stay byte for byte as
        // before, and no other file may be left in the folder.
        test::FileSizeLimit full(1000);
        program(0x7F0400, zeros, 4);
        ASSERT_TRUE(waitNotBusy(0.005));
    }
    EXPECT_EQ(read(0x7F0400, 4), std::vector<uint8_t>(4, 0x00)) << "the flash itself took the bytes";
    EXPECT_EQ(bytesOf(state), before);
    std::vector<std::string> files;
    for (const auto &e : fs::directory_iterator(spec.stateDirectory))
        files.push_back(e.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"module-1001.flash"}) << "no temporary file, nothing set aside";

    // The next start finds the state before the failed write, whole.
    nexhost_m_close(s);
    nexhost_close(carrier);
    s = carrier = 0;
    bench::configure(spec);
    ASSERT_EQ(nexhost_init("PXI0::1::INSTR", 0, 0, &carrier), 0);
    ASSERT_EQ(nexhost_m_init(carrier, 1, &s), 0);
    // After the restart, 0x7F0400 reads erased again and the factory block is intact.
    EXPECT_EQ(read(0x7F0400, 4), std::vector<uint8_t>(4, 0xFF));
    EXPECT_EQ(read(0x7F0000, 345), bench::factoryBlock(1001));
}

// State files that are not whole: each is set aside as damaged, and the module starts with its factory
// block (a header with 1 to 3 stray bytes used to load as an erased flash, with no factory block).
TEST_F(FlashTest, DamagedStateFilesAreSetAside) {
    namespace fs = std::filesystem;
    const std::string state = spec.stateDirectory + "/module-1001.flash";
    std::string whole;
    {
        std::ifstream in(state, std::ios::binary);
        whole.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Every state file starts with this header line. The cases build sector records as a 4-byte
    // little-endian index followed by 64 KiB of data, so index 0x80 lies at 128 × 64 KiB =
    // 0x800000.
    ASSERT_EQ(whole.rfind("TARQFLASH1\n", 0), 0u);
    const std::string header = "TARQFLASH1\n";
    const std::string sector(64u << 10, '\x5A');
    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"header and 1 stray byte", header + "\x01"},
        {"header and 3 stray bytes", header + std::string("\x7F\x00\x00", 3)},
        {"a whole file and 2 stray bytes", whole + "ab"},
        {"a sector cut short", whole.substr(0, whole.size() - 1)},
        {"a sector beyond the part", header + std::string("\x80\x00\x00\x00", 4) + sector},
        {"a sector twice",
         header + std::string("\x01\x00\x00\x00", 4) + sector + std::string("\x01\x00\x00\x00", 4) + sector},
        {"a header cut short", header.substr(0, 5)},
        {"empty", ""},
    };
    // Each case closes the sessions and removes the previous case's .damaged copy, so that copy
    // cannot pass for this one. It then writes the bytes and builds the bench again. The module
    // must start with the factory block, and the .damaged file must hold exactly the bytes
    // written.
    for (const Case &c : cases) {
        nexhost_m_close(s);
        nexhost_close(carrier);
        s = carrier = 0;
        fs::remove(state + ".damaged");
        std::ofstream(state, std::ios::binary | std::ios::trunc) << c.bytes;
        bench::configure(spec);
        ASSERT_EQ(nexhost_init("PXI0::1::INSTR", 0, 0, &carrier), 0) << c.what;
        ASSERT_EQ(nexhost_m_init(carrier, 1, &s), 0) << c.what;
        EXPECT_EQ(read(0x7F0000, 345), bench::factoryBlock(1001)) << c.what;
        std::ifstream aside(state + ".damaged", std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), c.bytes)
            << c.what << ": kept aside";
    }
}
