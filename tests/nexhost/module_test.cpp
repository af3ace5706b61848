// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench_fixture.h"

using namespace tarq;
using test::BenchTest;

namespace {
// The ADC port as the driver drives it: address, data, command, then wait for the busy register.
class AdcPortTest : public BenchTest {
  protected:
    // The port is idle when register 0x34 reads zero. This waits at most 0.1 s for that.
    bool waitPort() { return waitFor(0x34, 0xFFFF, 0, 0.1); }
    // The order is address into 0x26, byte into 0x28, then command 1 into 0x34. The write counts
    // as done only once the busy register clears.
    void adcWrite(uint16_t address, uint8_t data) {
        wr(0x26, address);
        wr(0x28, data);
        wr(0x34, 1);
        EXPECT_TRUE(waitPort());
    }
    // Command 8 reads at the address in 0x26. The byte is valid in the low half of 0x28 only after
    // the port goes idle.
    uint8_t adcRead(uint16_t address) {
        wr(0x26, address);
        wr(0x34, 8);
        EXPECT_TRUE(waitPort());
        return static_cast<uint8_t>(rd(0x28) & 0xFF);
    }
};
} // namespace

// Register 0x08 reads 2 after a finished start. A release (0x10) then gives 0x8000. Command 0x1000
// leaves that state unchanged.
TEST_F(BenchTest, ControllerStartAndRelease) {
    EXPECT_EQ(rd(0x08), 0);
    wr(0x08, 1);
    // The wait is for bit 0 to clear; it stays set while the start is running.
    ASSERT_TRUE(waitFor(0x08, 1, 0, 0.1)) << "the start should finish in well under the driver's 4 s";
    EXPECT_EQ(rd(0x08), 2);
    wr(0x08, 0x10);
    EXPECT_EQ(rd(0x08), 0x8000);
    wr(0x08, 0x1000); // before a converter synchronisation: the state stays
    EXPECT_EQ(rd(0x08), 0x8000);

    // With controllerHangs set, bit 0 never clears, so the wait fails and a release written in
    // that state has no effect.
    bench::ModuleFaults f;
    f.controllerHangs = true;
    bench::setFaults(ref, f);
    wr(0x08, 1);
    EXPECT_FALSE(waitFor(0x08, 1, 0, 0.05));
    wr(0x08, 0x10);
    EXPECT_NE(rd(0x08), 0x8000); // a release before the start is done does nothing
    f.controllerHangs = false;
    // controllerDoneValue makes a finished start read 3 instead of 2, which keeps bit 0 set.
    f.controllerDoneValue = 3;
    bench::setFaults(ref, f);
    wr(0x08, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(rd(0x08), 3); // bit 0 stays set: the driver's start fails
}

// Bits 0x100 and 0x200 of 0x20 clear by themselves. stuckCommandBits holds 0x200 set while 0x100
// still clears.
TEST_F(BenchTest, CommandBitsClearThemselvesUnlessStuck) {
    uint16_t v = rd(0x20);
    // This is a read-modify-write, so the other bits of 0x20 keep their values.
    wr(0x20, v | 0x100);
    EXPECT_TRUE(waitFor(0x20, 0x100, 0, 0.1));
    wr(0x20, rd(0x20) | 0x200);
    EXPECT_TRUE(waitFor(0x20, 0x200, 0, 0.1));
    bench::ModuleFaults f;
    f.stuckCommandBits = 0x200;
    bench::setFaults(ref, f);
    wr(0x20, rd(0x20) | 0x300);
    EXPECT_TRUE(waitFor(0x20, 0x100, 0, 0.1));
    EXPECT_FALSE(waitFor(0x20, 0x200, 0, 0.05));
}

TEST_F(AdcPortTest, RegistersCommandsAndBusyPort) {
    // 0xD3 at 0x004 and 0x20 at 0x018 are the defaults that reset command 2 restores further down.
    EXPECT_EQ(adcRead(0x004), 0xD3);
    EXPECT_EQ(adcRead(0x018), 0x20);
    adcWrite(0x550, 0x0F);
    EXPECT_EQ(adcRead(0x550), 0x0F);
    adcWrite(0x200, 0x22);
    adcWrite(0x314, 0x33);
    adcWrite(0x004, 0x00); // the chip id is read-only
    EXPECT_EQ(adcRead(0x004), 0xD3);
    // adcRegister reads the simulated converter directly, confirming that the port write reached
    // it.
    EXPECT_EQ(bench::adcRegister(ref, 0x200), 0x22);
    // 0x1FF is cut to 0xFF, which is what 0x018 reads back afterwards.
    wr(0x28, 0x1FF); // only the low byte is data
    wr(0x26, 0x18);
    wr(0x34, 1);
    // This is read right after the command, before waitPort, so the nonzero busy value is still
    // visible.
    EXPECT_NE(rd(0x34), 0) << "the port is busy for a while after a command";
    ASSERT_TRUE(waitPort());
    EXPECT_EQ(adcRead(0x018), 0xFF);

    // The reset returns the written registers 0x550 and 0x018 to their defaults and leaves the
    // chip id unchanged.
    wr(0x34, 2); // reset of the converter settings
    ASSERT_TRUE(waitPort());
    EXPECT_EQ(adcRead(0x550), 0x00);
    EXPECT_EQ(adcRead(0x018), 0x20);
    EXPECT_EQ(adcRead(0x004), 0xD3);
    wr(0x34, 0x80); // after a gain change
    EXPECT_TRUE(waitPort());

    // With adcPortBusy set, 0x34 stays nonzero, so even a read command never finishes.
    bench::ModuleFaults f;
    f.adcPortBusy = true;
    bench::setFaults(ref, f);
    wr(0x26, 4);
    wr(0x34, 8);
    EXPECT_FALSE(waitFor(0x34, 0xFFFF, 0, 0.05));
}

TEST_F(BenchTest, RegistersReadBackAndInjectedFaults) {
    wr(0x14, 0x5555);
    EXPECT_EQ(rd(0x14), 0x5555);
    wr32(0x1A, 0x0001FFFF);
    EXPECT_EQ(rd32(0x1A), 0x0001FFFFu);
    wr(0x38, 0x1234);
    EXPECT_EQ(rd(0x38), 0x1234);

    bench::ModuleFaults f;
    // eventReadbackXor flips bit 0 of the 0x14 read-back, so 0x5555 reads as 0x5554.
    f.eventReadbackXor = 1;
    // The id override shows in the low byte of 0x02. A version of 0 clears bits 0x300 of 0x04.
    f.idOverride = 0x48;
    f.versionOverride = 0;
    f.registers.push_back({0x0C, false, true, static_cast<int32_t>(0xBFFA000A), 1, 2}); // writes 2 and 3 fail
    bench::setFaults(ref, f);
    wr(0x14, 0x5555);
    EXPECT_EQ(rd(0x14), 0x5554);
    EXPECT_EQ(rd(0x02) & 0xFF, 0x48);
    EXPECT_EQ(rd(0x04) & 0x300, 0);
    // Logging starts here. The four out16 writes plus the read of 0x0C make 5 entries: entry 1 is
    // the failed write of 2, and entry 4 is the read.
    bench::setRegisterLog(ref, true);
    EXPECT_EQ(nexhost_m_out16(s, 0x0C, 1), 0);
    EXPECT_EQ(nexhost_m_out16(s, 0x0C, 2), static_cast<int32_t>(0xBFFA000A));
    EXPECT_EQ(nexhost_m_out16(s, 0x0C, 3), static_cast<int32_t>(0xBFFA000A));
    EXPECT_EQ(nexhost_m_out16(s, 0x0C, 4), 0);
    // Failed writes do not land; the register holds the last successful value, 4.
    EXPECT_EQ(rd(0x0C), 4);
    auto log = bench::takeRegisterLog(ref);
    ASSERT_EQ(log.size(), 5u);
    EXPECT_TRUE(log[1].write);
    EXPECT_EQ(log[1].value, 2);
    EXPECT_EQ(log[1].status, static_cast<int32_t>(0xBFFA000A));
    EXPECT_FALSE(log[4].write);
    EXPECT_EQ(bench::moduleRegister(ref, 0x0C), 4);
}

// setTemperatures(25.0, 0.03125) reads back as 0x1900 = 6400/256 = 25 and 0x0008 = 8/256 =
// 0.03125. Each byte is fetched by writing the sub-address, then writing it again with 0x100 set,
// then reading the low byte of 0x3E.
TEST_F(BenchTest, TemperatureMonitorBytes) {
    bench::setTemperatures(ref, 25.0, 0.03125);
    auto byte = [&](uint16_t sub) {
        wr(0x3E, sub);
        wr(0x3E, sub | 0x100);
        return rd(0x3E) & 0xFF;
    };
    EXPECT_EQ(byte(0x01) << 8 | byte(0x10), 0x1900);
    EXPECT_EQ(byte(0x00) << 8 | byte(0x30), 0x0008);
}

// Bit 0x40 of 0x20 shows the reference lock. The sleeps give the lock time to settle before it is
// checked.
TEST_F(BenchTest, ReferenceLocksInternallyAndThroughTheTestCable) {
    const std::string refConnector = bench::moduleConnector("PXI0::1::INSTR", 1, "REF");
    const std::string syncConnector = bench::moduleConnector("PXI0::1::INSTR", 1, "SYNC");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(rd(0x20) & 0x40) << "internal reference";
    wr(0x0C, 0x80); // external reference, nothing plugged
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(rd(0x20) & 0x40);
    // The cable runs from the module's SYNC connector back to its own REF connector.
    ASSERT_TRUE(bench::plug(syncConnector, refConnector));
    wr(0x0A, 0xC0); // the module drives its reference out on the synchronisation connector
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(rd(0x20) & 0x40) << "locked through the cable within 1 ms";
    // Clearing 0x40 in 0x0A stops the drive, and the lock drops at once, with no sleep needed.
    wr(0x0A, 0x80);
    EXPECT_FALSE(rd(0x20) & 0x40);
    bench::unplug(refConnector);
    // The drive is turned on again with REF unplugged.
    wr(0x0A, 0xC0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(rd(0x20) & 0x40) << "no cable, no lock";

    bench::ModuleFaults f;
    f.referenceNeverLocks = true;
    bench::setFaults(ref, f);
    // This returns to the internal reference (0x0C = 0), which locked at the start of the test.
    // With referenceNeverLocks set, it now stays unlocked.
    wr(0x0C, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_FALSE(rd(0x20) & 0x40);
}
