// SPDX-License-Identifier: GPL-3.0-or-later
// The coefficient flash: block layout, checksum rules, defaults, info read, argument checks and the
// flash's time-outs.
#include "driver_fixture.h"

#include <cctype>
#include <ctime>
#include <limits>

using namespace tarq;
using test::DriverTest;

namespace {

// Bytes written to register 0x06 per selection of the flash (register 0x04 bit 0 set ... cleared).
std::vector<std::vector<uint8_t>> transactions(const std::vector<bench::RegisterAccess> &log) {
    // Only successful writes count. A write to 0x04 with bit 0 set opens a new transaction only
    // when the flash was not already selected, and a write with bit 0 clear ends it. While
    // selected, each write to 0x06 adds one byte, so a transaction begins with its command byte.
    std::vector<std::vector<uint8_t>> out;
    bool selected = false;
    for (const auto &a : log) {
        if (!a.write || a.status != 0) continue;
        if (a.reg == 0x04) {
            bool on = a.value & 1;
            if (on && !selected) out.emplace_back();
            selected = on;
        } else if (a.reg == 0x06 && selected) {
            // out.back() exists here because selected only turns true right after emplace_back.
            out.back().push_back(static_cast<uint8_t>(a.value));
        }
    }
    return out;
}

// Consecutive bytes rise by 7 and wrap modulo 256, so seed 3 gives 3, 10, 17 and so on, and no
// stretch of the data is constant.
std::vector<uint8_t> pattern(uint32_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (uint32_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// Each channel has 20 doubles: gains for bands 0-9 (set to 1.0), then offsets for bands 0-9 (set
// to 0.0). The first size bytes of the table's native representation are returned, and 320 bytes
// are all 40 doubles.
std::vector<uint8_t> defaults(uint32_t size) {
    double table[40];
    for (int i = 0; i < 40; ++i)
        table[i] = (i % 20) < 10 ? 1.0 : 0.0;
    const auto *p = reinterpret_cast<const uint8_t *>(table);
    return std::vector<uint8_t>(p, p + size);
}

// The block checksum is the low byte of the plain sum of the first n bytes.
uint8_t sum(const std::vector<uint8_t> &b, size_t n) {
    unsigned s = 0;
    for (size_t i = 0; i < n; ++i)
        s += b[i];
    return static_cast<uint8_t>(s);
}

class Coefficients : public DriverTest {
  protected:
    // 345 bytes is the whole 320-byte block as laid out at 0x7F0000: data, the serial in bytes
    // 320-323, date text after it (byte 330 is one of its bytes), and the checksum at 344.
    std::vector<uint8_t> flash(uint32_t n = 345) { return bench::flashContent(ref, 0x7F0000, n); }
    // Sets the flash's block protection bits again (the connection cleared them).
    void protect() {
        // Clearing and then setting bit 0 of 0x04 gives each command a fresh selection edge, which
        // transactions() counts as a new transaction.
        auto select = [&] {
            uint16_t v = 0;
            nexhost_m_in16(vi, 0x04, &v);
            nexhost_m_out16(vi, 0x04, v & ~1);
            nexhost_m_out16(vi, 0x04, v | 1);
        };
        auto deselect = [&] {
            uint16_t v = 0;
            nexhost_m_in16(vi, 0x04, &v);
            nexhost_m_out16(vi, 0x04, v & ~1);
        };
        // The lone 0x60 is the one-byte transaction the driver sends before each erase and
        // program, as WriteThenReadRoundTrip checks.
        select();
        nexhost_m_out16(vi, 0x06, 0x60);
        deselect();
        select();
        nexhost_m_out16(vi, 0x06, 0x80);
        nexhost_m_out16(vi, 0x06, 0x38); // protection bits, as they travel bit-reversed
        deselect();
        // Pauses before the status is read back, so the status write has had time to complete.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        select();
        nexhost_m_out16(vi, 0x06, 0xA0);
        uint16_t status = 0;
        nexhost_m_in16(vi, 0x06, &status);
        deselect();
        // All three protection bits must read back set, or the fault test would start from a flash
        // that is not protected.
        ASSERT_EQ(status & 0x38, 0x38);
    }
    // The level code of a 0 dBm channel-1 trigger in band 2: shows the record's coefficients.
    int16_t levelCode() {
        // Trigger source 1 uses table channel 0. With gain 1 and offset 0 the code is 0.2236 ×
        // 16383 / 2.06 = 1778.27, so 1778, and gain 2 halves it to 889.
        EXPECT_EQ(nextarq_configTrigger(vi, 1, 0, 0.0), 0);
        return static_cast<int16_t>(reg(0x12));
    }
};

TEST_F(Coefficients, ConnectionReadsTheFactoryBlock) {
    const auto factory = bench::factoryBlock(1001);
    double gain;
    // The table index is channel × 20 + band for gains and channel × 20 + 10 + band for offsets,
    // so channel 1 band 2 is index 2 and its offset is index 12.
    std::memcpy(&gain, &factory[2 * 8], 8); // channel 1, band 2
    double offset;
    std::memcpy(&offset, &factory[(10 + 2) * 8], 8);
    // The static_cast truncates toward zero, matching how the driver turns the volts into a code.
    EXPECT_EQ(levelCode(), static_cast<int16_t>((0.2236 - offset) * 16383.0 / (2.06 * gain)));
    char date[20];
    uint32_t serial = 0;
    ASSERT_EQ(nextarq_readCoefficientInfo(vi, date, &serial), 0);
    EXPECT_EQ(serial, 1001u);
    EXPECT_STREQ(date, "01-15-2026 10:00:00");
    std::vector<uint8_t> data(320);
    ASSERT_EQ(nextarq_readCoefficients(vi, 1, data.data(), 320), 0);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), factory.begin()));
}

TEST_F(Coefficients, WriteThenReadRoundTrip) {
    const auto data = pattern(320, 3);
    startLog();
    ASSERT_EQ(nextarq_writeCoefficients(vi, 1, data.data(), 320, 0xA1B2C3D4), 0);
    auto t = transactions(log());
    // One sector erase at 0x7F0000 (address bytes bit-reversed: 0xFE 0x00 0x00), then two pages.
    std::vector<std::vector<uint8_t>> erases, programs;
    // The first byte names the command: 0x1B for erase and 0x40 for program, as the comment above
    // says.
    for (const auto &x : t) {
        if (!x.empty() && x[0] == 0x1B) erases.push_back(x);
        if (!x.empty() && x[0] == 0x40) programs.push_back(x);
    }
    ASSERT_EQ(erases.size(), 1u);
    EXPECT_EQ(erases[0], (std::vector<uint8_t>{0x1B, 0xFE, 0x00, 0x00}));
    ASSERT_EQ(programs.size(), 2u);
    // A program carries one command byte, three address bytes and at most 256 data bytes, so the
    // 345-byte block is split 256 + 89.
    EXPECT_EQ(programs[0].size(), 4u + 256u);
    EXPECT_EQ(programs[1].size(), 4u + 89u);
    EXPECT_EQ(std::vector<uint8_t>(programs[0].begin() + 1, programs[0].begin() + 4),
              (std::vector<uint8_t>{0xFE, 0x00, 0x00}));
    // 0x7F reversed bit by bit is 0xFE and 0x01 is 0x80, so 0x7F0100 travels as 0xFE 0x80 0x00.
    EXPECT_EQ(std::vector<uint8_t>(programs[1].begin() + 1, programs[1].begin() + 4),
              (std::vector<uint8_t>{0xFE, 0x80, 0x00}))
        << "0x7F0100";
    // Every erase and program is preceded by a write enable.
    for (size_t i = 0; i < t.size(); ++i)
        if (!t[i].empty() && (t[i][0] == 0x1B || t[i][0] == 0x40)) {
            ASSERT_GT(i, 0u);
            EXPECT_EQ(t[i - 1], std::vector<uint8_t>{0x60});
        }

    const auto block = flash();
    EXPECT_TRUE(std::equal(data.begin(), data.end(), block.begin()));
    // The serial is stored low byte first: 0xA1B2C3D4 lies in bytes 320-323 as D4 C3 B2 A1.
    EXPECT_EQ(block[320] | block[321] << 8 | block[322] << 16 | static_cast<uint32_t>(block[323]) << 24,
              0xA1B2C3D4u);
    // The checksum covers bytes 0-343, and a stored 0 would read back as invalid.
    EXPECT_EQ(block[344], sum(block, 344));
    EXPECT_NE(block[344], 0);

    std::vector<uint8_t> back(320);
    ASSERT_EQ(nextarq_readCoefficients(vi, 1, back.data(), 320), 0);
    EXPECT_EQ(back, data);
    char date[20];
    uint32_t serial = 0;
    ASSERT_EQ(nextarq_readCoefficientInfo(vi, date, &serial), 0);
    EXPECT_EQ(serial, 0xA1B2C3D4u);
    // The date comes from the clock at write time, so only its 19-character shape is checked,
    // digit by digit.
    EXPECT_EQ(std::strlen(date), 19u);
    const std::string shape = "99-99-9999 99:99:99"; // month-day-year hours:minutes:seconds
    for (size_t i = 0; i < shape.size(); ++i)
        EXPECT_TRUE(shape[i] == '9' ? std::isdigit(static_cast<unsigned char>(date[i])) != 0
                                    : date[i] == shape[i])
            << date;
}

// Flag 1 addresses the flash and flag 2 the driver's record behind the trigger level; a write with
// 3 does both. A read changes the record only with 3.
TEST_F(Coefficients, FlagsDecideBetweenFlashAndRecord) {
    const int16_t factoryCode = levelCode();
    double table[40];
    for (int i = 0; i < 40; ++i)
        table[i] = (i % 20) < 10 ? 2.0 : 0.0;
    const auto before = flash();
    ASSERT_EQ(nextarq_writeCoefficients(vi, 2, table, 320, 7), 0);
    EXPECT_EQ(flash(), before) << "flags 2 changes only the record";
    // Every channel-0 gain is 2.0, which halves the 0 dBm code from 1778 to 889.
    EXPECT_EQ(levelCode(), 889);
    ASSERT_EQ(nextarq_writeCoefficients(vi, 1, defaults(320).data(), 320, 7), 0);
    EXPECT_EQ(levelCode(), 889) << "flags 1 leaves the record";
    std::vector<uint8_t> data(320);
    ASSERT_EQ(nextarq_readCoefficients(vi, 1, data.data(), 320), 0);
    EXPECT_EQ(levelCode(), 889) << "a valid read with flags 1 leaves the record";
    ASSERT_EQ(nextarq_readCoefficients(vi, 2, data.data(), 320), 0);
    EXPECT_EQ(levelCode(), 889) << "only flags 3 copies a read into the record";
    // The flash now holds the defaults written with flags 1, so copying it into the record brings
    // the code back to 1778.
    ASSERT_EQ(nextarq_readCoefficients(vi, 3, data.data(), 320), 0);
    EXPECT_EQ(levelCode(), 1778);
    // With flags 3 both flash and record get the gain-2 table, so a flags-3 read of it leaves the
    // code at 889.
    ASSERT_EQ(nextarq_writeCoefficients(vi, 3, table, 320, 7), 0);
    EXPECT_EQ(levelCode(), 889);
    ASSERT_EQ(nextarq_readCoefficients(vi, 3, data.data(), 320), 0);
    EXPECT_EQ(levelCode(), 889);
    (void)factoryCode;
}

TEST_F(Coefficients, InvalidBlocksGiveDefaults) {
    struct Case {
        const char *name;
        std::vector<uint8_t> block;
    };
    auto good = bench::factoryBlock(1001);
    auto wrongSum = good;
    wrongSum[344] ^= 1;
    auto zeroSum = good; // sums to 0 and says so: a checksum of 0 is never valid
    zeroSum[344] = 0;
    // With byte 344 already 0, lowering byte 343 by the current sum of bytes 0-343 makes that sum
    // 0 modulo 256. The stored checksum then matches and is still rejected.
    zeroSum[343] = static_cast<uint8_t>(zeroSum[343] - sum(zeroSum, 344));
    // A valid checksum over values no calibration can have: a NaN, infinite or zero gain turned every
    // volt and the trigger level code into 0 or NaN when such a block was taken.
    auto withValue = [&](int index, double v) {
        // Index counts doubles: 2 is channel 0 band 2's gain, 29 channel 1 band 9's gain, 0
        // channel 0 band 0's gain, and 10 and 30 the band-0 offsets of the two channels.
        auto b = good;
        std::memcpy(b.data() + 8 * index, &v, 8);
        b[344] = sum(b, 344);
        if (b[344] == 0) { // keep the checksum valid: move a date byte, as the driver would
            b[330] = static_cast<uint8_t>(b[330] + 1);
            b[344] = sum(b, 344);
        }
        return b;
    };
    const double inf = std::numeric_limits<double>::infinity(),
                 nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"all zero", std::vector<uint8_t>(345, 0)},
        {"erased", std::vector<uint8_t>(345, 0xFF)},
        {"checksum mismatch", wrongSum},
        {"checksum 0", zeroSum},
        {"NaN gain, channel 1", withValue(2, nan)},
        {"infinite gain, channel 2", withValue(20 + 9, inf)},
        {"zero gain", withValue(0, 0.0)},
        {"negative infinite offset", withValue(10, -inf)},
        {"NaN offset, channel 2", withValue(30, nan)},
    };
    // Before each read the record is loaded with pattern 9, so a level code of 1778 afterwards can
    // only come from the failed read resetting it, even with flags 1.
    for (const Case &c : cases) {
        ASSERT_TRUE(bench::setFlashContent(ref, 0x7F0000, c.block));
        ASSERT_EQ(nextarq_writeCoefficients(vi, 2, pattern(320, 9).data(), 320, 0), 0);
        // 0xAA filler shows any byte the failed read did not replace with the defaults.
        std::vector<uint8_t> data(320, 0xAA);
        EXPECT_EQ(nextarq_readCoefficients(vi, 1, data.data(), 320), NEXTARQ_ERROR_FLASH) << c.name;
        EXPECT_EQ(data, defaults(320)) << c.name;
        EXPECT_EQ(levelCode(), 1778) << c.name << ": the record falls back to the defaults too";
    }
    // A connection to a module with an erased block works with the defaults.
    ASSERT_TRUE(bench::setFlashContent(ref, 0x7F0000, std::vector<uint8_t>(345, 0xFF)));
    ASSERT_EQ(nextarq_connect(vi, nhvi, 1, 1, 1), 0);
    EXPECT_EQ(levelCode(), 1778);
    char date[20];
    uint32_t serial = 0;
    ASSERT_EQ(nextarq_readCoefficientInfo(vi, date, &serial), 0) << "the info read does not check the block";
    // Four erased bytes give 0xFFFFFFFF, since the info read takes the serial from an unchecked
    // block.
    EXPECT_EQ(serial, 0xFFFFFFFFu);
    EXPECT_EQ(std::strlen(date), 19u) << "an unterminated text is cut within the 20 characters";
}

// The trailer follows the data whatever the size: 4 serial bytes, 20 date bytes, then the checksum
// at size + 24, which is 124 here and 344 for 320.
TEST_F(Coefficients, SmallerSizesUseTheirOwnLayout) {
    const auto data = pattern(100, 1);
    ASSERT_EQ(nextarq_writeCoefficients(vi, 1, data.data(), 100, 5), 0);
    const auto block = flash(125);
    EXPECT_EQ(block[100], 5);
    EXPECT_EQ(block[124], sum(block, 124));
    std::vector<uint8_t> back(100);
    EXPECT_EQ(nextarq_readCoefficients(vi, 1, back.data(), 100), 0);
    EXPECT_EQ(back, data);
    // Read as a 320-byte block it is invalid; only `size` bytes of the defaults reach the caller.
    std::vector<uint8_t> small(101, 0xAA);
    ASSERT_TRUE(bench::setFlashContent(ref, 0x7F0000, std::vector<uint8_t>(345, 0)));
    EXPECT_EQ(nextarq_readCoefficients(vi, 1, small.data(), 100), NEXTARQ_ERROR_FLASH);
    EXPECT_EQ(std::vector<uint8_t>(small.begin(), small.begin() + 100), defaults(100));
    EXPECT_EQ(small[100], 0xAA) << "nothing past the caller's size";
}

TEST_F(Coefficients, SizeAndPointerChecks) {
    std::vector<uint8_t> data(320);
    const auto before = flash();
    // 321 is one past the largest size. 0xFFFFFFE7 is 2^32 - 25, so adding the 25 trailing bytes
    // would wrap to 0 in 32 bits.
    for (uint32_t size : {0u, 321u, 0xFFFFFFFFu, 0xFFFFFFE7u}) {
        EXPECT_EQ(nextarq_readCoefficients(vi, 3, data.data(), size), NEXTARQ_ERROR_PARAMETER4) << size;
        EXPECT_EQ(nextarq_writeCoefficients(vi, 3, data.data(), size, 1), NEXTARQ_ERROR_PARAMETER4) << size;
    }
    // Size 0 alone would give parameter 4, so this result shows the pointer is checked before the
    // size.
    EXPECT_EQ(nextarq_readCoefficients(vi, 1, nullptr, 0), NEXTARQ_ERROR_PARAMETER3);
    EXPECT_EQ(nextarq_writeCoefficients(vi, 1, nullptr, 320, 1), NEXTARQ_ERROR_PARAMETER3);
    char date[20];
    uint32_t serial;
    EXPECT_EQ(nextarq_readCoefficientInfo(vi, nullptr, &serial), NEXTARQ_ERROR_PARAMETER2);
    EXPECT_EQ(nextarq_readCoefficientInfo(vi, date, nullptr), NEXTARQ_ERROR_PARAMETER3);
    EXPECT_EQ(flash(), before);
}

TEST_F(Coefficients, FlashFaultsAndTheirStatuses) {
    const auto data = pattern(320, 4);
    char date[20];
    uint32_t serial = 0;
    struct Case {
        const char *name;
        bench::ModuleFaults faults;
        int32_t write, info;
    };
    bench::ModuleFaults busy, erase, program, bus;
    busy.flashBusyStuck = true;
    erase.flashEraseHangs = true;
    program.flashProgramHangs = true;
    bus.registers.push_back(failing(0x06, true, true));
    // The erase time-out passes unchanged; the other flash failures read as "Ошибка РПЗУ".
    const Case cases[] = {
        {"busy", busy, NEXTARQ_ERROR_FLASH, NEXTARQ_ERROR_FLASH},
        {"erase hangs", erase, NEXTARQ_ERROR_FLASH_ERASE_TIMEOUT, 0},
        {"program hangs", program, NEXTARQ_ERROR_FLASH, 0},
        {"bus error", bus, static_cast<int32_t>(0xBFFA000A),
         static_cast<int32_t>(0xBFFA000A)}, // below 0xBFFC0A00
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(bench::setFlashContent(ref, 0x7F0000, bench::factoryBlock(1001)));
        bench::ModuleFaults f = c.faults;
        // The level code taken before the fault lets the check after the write show that flags 3
        // did not reach the record.
        const int16_t before = levelCode();
        faults(f);
        if (f.flashProtectionStuck) startLog();
        EXPECT_EQ(nextarq_writeCoefficients(vi, 3, data.data(), 320, 1), c.write) << c.name;
        if (f.flashProtectionStuck) {
            auto l = log();
            for (size_t i = 0; i < 40 && i < l.size(); ++i)
                printf("%s %02x %04x %d\n", l[i].write ? "W" : "R", l[i].reg, l[i].value, l[i].status);
        }
        EXPECT_EQ(levelCode(), before) << c.name << ": a failed write skips the copy";
        faults({});
        // A flash left busy by a hung operation stays so for the bench; start clean for the info read.
        ASSERT_TRUE(bench::setFlashContent(ref, 0x7F0000, bench::factoryBlock(1001)));
        faults(f);
        // Only the busy and bus cases make the info read with the fault on; both hang cases skip
        // it.
        if (c.info != 0 || (!f.flashEraseHangs && !f.flashProgramHangs)) {
            EXPECT_EQ(nextarq_readCoefficientInfo(vi, date, &serial), c.info) << c.name;
        }
        std::vector<uint8_t> back(320, 0xAA);
        // Only cases whose info read fails also check that a block read gives the defaults.
        if (c.info != 0) {
            EXPECT_EQ(nextarq_readCoefficients(vi, 1, back.data(), 320), NEXTARQ_ERROR_FLASH) << c.name;
            EXPECT_EQ(back, defaults(320)) << c.name;
        }
        faults({});
    }
}

TEST_F(Coefficients, ProtectionThatWillNotClear) {
    protect();
    bench::ModuleFaults f;
    f.flashProtectionStuck = true;
    faults(f);
    const auto before = flash();
    char date[20];
    uint32_t serial = 0;
    EXPECT_EQ(nextarq_readCoefficientInfo(vi, date, &serial), NEXTARQ_ERROR_FLASH);
    EXPECT_EQ(nextarq_writeCoefficients(vi, 1, pattern(320, 2).data(), 320, 1), NEXTARQ_ERROR_FLASH);
    EXPECT_EQ(flash(), before);
    // The protection bits set by protect() are still on, so the next call shows the info read
    // clearing them once the fault is gone.
    faults({});
    EXPECT_EQ(nextarq_readCoefficientInfo(vi, date, &serial), 0) << "the preparation clears the protection";
    EXPECT_EQ(serial, 1001u);
}

} // namespace

namespace {

// A block whose bytes happen to sum to 0 would read back as invalid: the write must never store one.
TEST_F(Coefficients, WrittenBlockNeverHasChecksumZero) {
    // The expected date is computed before the write. If the clock's second changes during the
    // call, the crafted sum may miss, so the case is tried up to three times.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The date text of this second, as the write lays it out.
        std::time_t now = std::time(nullptr);
        std::tm t{};
        localtime_r(&now, &t);
        char date[80]; // room for any int the format could print
        std::snprintf(date, sizeof date, "%02d-%02d-%04d %02d:%02d:%02d", t.tm_mon + 1, t.tm_mday,
                      t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
        unsigned s = 0;
        for (const char *p = date; *p; ++p)
            s += static_cast<uint8_t>(*p);
        auto data = pattern(320, 11);
        unsigned d = 0;
        for (uint8_t b : data)
            d += b;
        // Data and date text then sum to 0 modulo 256, and serial 0 and the text's terminator add
        // nothing. As laid out, the block would get checksum 0, so the driver must change a byte
        // to keep it valid.
        data[0] = static_cast<uint8_t>(data[0] - (d + s)); // serial 0: the whole block sums to 0
        ASSERT_EQ(nextarq_writeCoefficients(vi, 1, data.data(), 320, 0), 0);
        const auto block = flash();
        EXPECT_NE(block[344], 0);
        EXPECT_EQ(block[344], sum(block, 344));
        std::vector<uint8_t> back(320);
        EXPECT_EQ(nextarq_readCoefficients(vi, 1, back.data(), 320), 0);
        EXPECT_EQ(back, data);
        // An unchanged second means the write used the date computed above, so the zero-sum case
        // was exercised.
        if (std::time(nullptr) == now) break; // the case was hit within one second
    }
}

} // namespace
