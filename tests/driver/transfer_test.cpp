// SPDX-License-Identifier: GPL-3.0-or-later
// What the reset needs of the transfer path: arming, stopping and reading packets without
// destinations, with the stream's failures; and the argument checks of the converter functions.
#include "driver_fixture.h"

#include <chrono>
#include <limits>

using namespace tarq;
using test::DriverTest;

namespace {

class Transfer : public DriverTest {};

TEST_F(Transfer, HardwareTriggeredPacketsAreReadFromTheirRings) {
    // The first two arguments here are a packet count and a length. Two packets are armed so the
    // read below has to take each one from its own ring.
    ASSERT_EQ(nextarq_configTime(vi, 2, 8192, 2048), 0);
    ASSERT_EQ(nextarq_configTrigger(vi, 1, 1, -10.0), 0);
    ASSERT_EQ(nextarq_trigger(vi), 0);
    uint16_t busy = 1;
    // The two-second deadline keeps a module that never finishes from hanging the test. Busy then
    // stays 1 and the assertion after the loop fails.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (busy && std::chrono::steady_clock::now() < end)
        ASSERT_EQ(nextarq_ready_q(vi, &busy), 0);
    ASSERT_EQ(busy, 0);
    // The log starts only now, so it holds the read's own writes and none of the arming writes.
    startLog();
    ASSERT_EQ(nextarq_readData(vi, 1, 2, nullptr, nullptr, NEXTARQ_FORMAT_WORDS), 0);
    auto entries = log();
    EXPECT_EQ(writesTo(entries, 0x30), (std::vector<uint16_t>{0, 1}));
    // Each packet comes out of its own ring (1024 units from its base) in one or two runs.
    auto address = writesTo(entries, 0x1C);
    // Each address is two 16-bit words, high word first, as the next line puts them together. Two
    // packets in one or two runs each give 2×1×2=4, 4+2=6 or 2×2×2=8 words.
    ASSERT_TRUE(address.size() == 4 || address.size() == 6 || address.size() == 8) << address.size();
    uint32_t first = static_cast<uint32_t>(address[0]) << 16 | address[1];
    EXPECT_LT(first, 1024u);
    const auto control = writesTo(entries, 0x2C);
    // One value 5 on 0x2C is expected per run, so there is one for every address pair.
    const auto runs = std::count(control.begin(), control.end(), 5);
    EXPECT_EQ(static_cast<size_t>(runs), address.size() / 2);
    ASSERT_FALSE(control.empty());
    EXPECT_EQ(control.back(), 0x8000);
    uint16_t state = 0;
    ASSERT_EQ(nextarq_status_q(vi, &state), 0);
    EXPECT_EQ(state & 1, 0) << "reading leaves the module stopped";
}

TEST_F(Transfer, StreamFailuresEndTheReadAndTheTransfer) {
    // The two faults are tried in turn: a stream read that returns this status, and a stream read
    // that never returns.
    bench::ModuleFaults failing;
    failing.readStreamStatus = static_cast<int32_t>(0xBFFA000B);
    bench::ModuleFaults stalling;
    stalling.readStreamStalls = true;
    for (const auto &f : {failing, stalling}) {
        faults(f);
        startLog();
        auto t0 = std::chrono::steady_clock::now();
        // Null destinations and format 0 still go through the whole transfer, so the error comes
        // from the stream and not from the arguments.
        EXPECT_EQ(nextarq_readData(vi, 1, 1, nullptr, nullptr, 0), NEXTARQ_ERROR_FIFO_READ);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // Only the stalling read is timed. It has to give up after at least two seconds and well
        // before five, which shows it waits for a bounded time.
        if (f.readStreamStalls) {
            EXPECT_GE(seconds, 2.0);
            EXPECT_LT(seconds, 5.0);
        }
        auto transfer = writesTo(log(), 0x2C);
        ASSERT_FALSE(transfer.empty());
        EXPECT_EQ(transfer.back(), 0x8000) << "the transfer is ended on the module";
        // Clearing the faults before the next pass leaves only that pass's own fault in force.
        faults({});
    }
    // After both failures a plain read succeeds, so a failed read leaves nothing behind that
    // blocks the next one.
    EXPECT_EQ(nextarq_readData(vi, 1, 1, nullptr, nullptr, 0), 0);
}

TEST_F(Transfer, ResetStopsAtTheFirstFailingStep) {
    // Each register is made to fail on its own, and every one must give the same status from the
    // reset.
    for (uint16_t r : {0x08, 0x20, 0x0C, 0x26, 0x16}) {
        bench::ModuleFaults f;
        f.registers.push_back(failing(r, true, true));
        faults(f);
        EXPECT_EQ(nextarq_reset(vi), static_cast<int32_t>(0xBFFA000A)) << "register " << r;
        faults({});
    }
    // With no faults left, the reset passes again.
    EXPECT_EQ(nextarq_reset(vi), 0);
}

// Argument checks of the converter, temperature, self-test and write functions.
TEST_F(Transfer, ArgumentChecksOfTheConverterFunctions) {
    // NaN fails every comparison, so these calls show that the range checks reject it and do not
    // let it through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    int16_t i16;
    uint16_t u16;
    double f64;
    char text[256];
    // Each error names the first bad argument, counting vi as the first: 6 is refused as the mode,
    // while 5 is accepted and its 2 is refused.
    EXPECT_EQ(nextarq_configAdcMode(vi, 6, 0), NEXTARQ_ERROR_PARAMETER2);
    EXPECT_EQ(nextarq_configAdcMode(vi, 5, 2), NEXTARQ_ERROR_PARAMETER3);
    EXPECT_EQ(nextarq_configAdcMode_q(vi, nullptr, &i16), NEXTARQ_ERROR_PARAMETER2);
    EXPECT_EQ(nextarq_configAdcMode_q(vi, &i16, nullptr), NEXTARQ_ERROR_PARAMETER2);
    EXPECT_EQ(nextarq_configNSR(vi, 177.6), NEXTARQ_ERROR_PARAMETER2);
    EXPECT_EQ(nextarq_configNSR(vi, nan), NEXTARQ_ERROR_PARAMETER2);
    EXPECT_EQ(nextarq_configNSR_q(vi, nullptr), NEXTARQ_ERROR_PARAMETER2);
    EXPECT_EQ(nextarq_configVDR(vi, 3, 100.0), NEXTARQ_ERROR_PARAMETER2);
    EXPECT_EQ(nextarq_configVDR(vi, 0, 50.0), NEXTARQ_ERROR_PARAMETER3);
    EXPECT_EQ(nextarq_configVDR(vi, 1, nan), NEXTARQ_ERROR_PARAMETER3);
    EXPECT_EQ(nextarq_configVDR_q(vi, &i16, nullptr), NEXTARQ_ERROR_PARAMETER3);
    // Each call below makes one more argument valid and the next one bad, so the expected error
    // moves up one place, from PARAMETER2 to PARAMETER9.
    EXPECT_EQ(nextarq_configDDC(vi, 4, 0, 0, 0, 0, 0, 0, 0.0), NEXTARQ_ERROR_PARAMETER2);
    EXPECT_EQ(nextarq_configDDC(vi, -1, 2, 0, 0, 0, 0, 0, 0.0), NEXTARQ_ERROR_PARAMETER3);
    EXPECT_EQ(nextarq_configDDC(vi, -1, 1, 2, 0, 0, 0, 0, 0.0), NEXTARQ_ERROR_PARAMETER4);
    EXPECT_EQ(nextarq_configDDC(vi, -1, 1, 1, 2, 0, 0, 0, 0.0), NEXTARQ_ERROR_PARAMETER5);
    EXPECT_EQ(nextarq_configDDC(vi, -1, 1, 1, 1, 4, 0, 0, 0.0), NEXTARQ_ERROR_PARAMETER6);
    EXPECT_EQ(nextarq_configDDC(vi, -1, 1, 1, 1, 3, 2, 0, 0.0), NEXTARQ_ERROR_PARAMETER7);
    EXPECT_EQ(nextarq_configDDC(vi, -1, 1, 1, 1, 3, 1, 2, 0.0), NEXTARQ_ERROR_PARAMETER8);
    EXPECT_EQ(nextarq_configDDC(vi, -1, 1, 1, 1, 3, 1, 1, 249.5), NEXTARQ_ERROR_PARAMETER9);
    EXPECT_EQ(nextarq_configDDC(vi, -1, 1, 1, 1, 3, 1, 1, nan), NEXTARQ_ERROR_PARAMETER9);
    EXPECT_EQ(nextarq_configDDC_q(vi, -1, &i16, &i16, &i16, &u16, &i16, &i16, &f64),
              NEXTARQ_ERROR_PARAMETER2);
    EXPECT_EQ(nextarq_configDDC_q(vi, 0, &i16, &i16, &i16, &u16, &i16, &i16, nullptr),
              NEXTARQ_ERROR_PARAMETER9);
    EXPECT_EQ(nextarq_temperature_q(vi, &f64, nullptr), NEXTARQ_ERROR_PARAMETER3);
    EXPECT_EQ(nextarq_testOK_off(vi, 4, &i16, text), NEXTARQ_ERROR_PARAMETER2);
    EXPECT_EQ(nextarq_self_test(vi, nullptr, text), NEXTARQ_ERROR_PARAMETER2);
    EXPECT_EQ(nextarq_writeData(vi, 0, 1, nullptr, nullptr, 0), NEXTARQ_ERROR_PARAMETER2);
    // 8193 is one past 8192, the largest length accepted here.
    EXPECT_EQ(nextarq_writeData(vi, 1, 8193, nullptr, nullptr, 0), NEXTARQ_ERROR_PARAMETER3);
    EXPECT_EQ(nextarq_writeData(vi, 1, 1, nullptr, nullptr, 7), NEXTARQ_ERROR_PARAMETER4);
}

} // namespace
