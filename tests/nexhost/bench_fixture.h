// SPDX-License-Identifier: GPL-3.0-or-later
// A fresh bench per test, with the flash state in a scratch folder, and the register-level helpers
// that drive the module the way the driver does.
#pragma once

#include "nexhost.h"
#include "nexhost_bench.h"
#include "test_scratch.h"
#include "visa.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tarq::test {

// Each test gets a fresh bench: SetUp builds the default description, points its flash state at a
// scratch folder named after the test, lets a subclass change it through adjust, applies it with
// bench::configure and opens the carrier and its module at position 1. Tests that close sessions
// themselves set carrier and s to 0, so TearDown skips them.
class BenchTest : public ::testing::Test {
  protected:
    bench::BenchDescription spec;
    uint32_t carrier = 0;
    uint32_t s = 0;
    // Names the carrier resource and position that SetUp opens, for the bench:: calls that address
    // the module directly.
    const bench::ModuleRef ref{"PXI0::1::INSTR", 1};

    void SetUp() override {
        spec = bench::defaultBench();
        spec.stateDirectory = scratchDir(testName());
        adjust(spec);
        bench::configure(spec);
        ASSERT_EQ(nexhost_init("PXI0::1::INSTR", 0, 0, &carrier), 0);
        ASSERT_EQ(nexhost_m_init(carrier, 1, &s), 0);
    }
    void TearDown() override {
        if (s) nexhost_m_close(s);
        if (carrier) nexhost_close(carrier);
    }
    virtual void adjust(bench::BenchDescription &) {}

    uint16_t rd(uint16_t reg) {
        uint16_t v = 0;
        EXPECT_EQ(nexhost_m_in16(s, reg, &v), 0) << "read of register " << reg;
        return v;
    }
    void wr(uint16_t reg, uint16_t v) {
        EXPECT_EQ(nexhost_m_out16(s, reg, v), 0) << "write of register " << reg;
    }
    // Both halves go to the same register, high half first: 0x12345678 is written as 0x1234 and
    // then 0x5678. rd32 reads them back in that order.
    void wr32(uint16_t reg, uint32_t v) {
        wr(reg, static_cast<uint16_t>(v >> 16));
        wr(reg, static_cast<uint16_t>(v & 0xFFFF));
    }
    uint32_t rd32(uint16_t reg) {
        uint32_t hi = rd(reg);
        return hi << 16 | rd(reg);
    }
    // Polls a register until (value & mask) == want or the time runs out.
    bool waitFor(uint16_t reg, uint16_t mask, uint16_t want, double seconds = 1.0) {
        // The do-while reads at least once, so a zero time-out still checks the register.
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        do {
            if ((rd(reg) & mask) == want) return true;
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }
    // The default is 16u << 20 words for each of streams 0 and 1, which together fill the 64u <<
    // 20 words the default carrier reports.
    void allocateStreams(uint32_t words = 16u << 20) {
        ASSERT_EQ(nexhost_m_alloc(s, 0, words, 0), 0);
        ASSERT_EQ(nexhost_m_alloc(s, 1, words, 0), 0);
    }
    // Time base as the driver programs it.
    void timeBase(uint16_t packets, uint32_t samples, uint32_t presamples) {
        // Counts are written less one, and samples and presamples are written in units of 8.
        // Register 0x18 gets samples rounded up to blocks of 1 << 19: 4096 samples give 511 in
        // 0x1A and 1 in 0x18.
        wr(0x16, static_cast<uint16_t>(packets - 1));
        wr32(0x1A, samples / 8 - 1);
        wr32(0x2E, presamples / 8 - 1);
        wr(0x18, static_cast<uint16_t>((samples + (1u << 19) - 1) >> 19));
    }
    // Arms, waits for the data and stops.
    void acquire(double seconds = 2.0) {
        // Bit 0 of register 0x0A starts the run, and the wait ends when it reads 0 again; 0x80 is
        // written before and after the run.
        wr(0x0A, 0x80);
        wr(0x0A, 0x81);
        ASSERT_TRUE(waitFor(0x0A, 1, 0, seconds)) << "acquisition did not complete";
        wr(0x0A, 0x80);
    }
    // One read transfer of `words` words from the memory unit `unit`, as the driver runs it.
    std::vector<uint32_t> readRun(uint32_t unit, uint32_t words, uint32_t chunk = 0x20000) {
        std::vector<uint32_t> out;
        // The memory unit goes in 0x1C and stream 0 is restarted. Register 0x2A takes the length
        // in 256-word units less one: 0x10000 words give 255.
        wr32(0x1C, unit);
        nexhost_m_stop(s, 0);
        nexhost_m_start(s, 0);
        wr(0x2C, 5);
        wr(0x2A, static_cast<uint16_t>((words >> 8) - 1));
        std::vector<uint32_t> buffer(chunk + 10);
        uint32_t got = 0;
        // A read before the transfer is enabled must return nothing. The buffer is 10 words longer
        // than a chunk.
        nexhost_m_read_packet(s, chunk, buffer.data(), &got);
        EXPECT_EQ(got, 0u);
        // 0x8001 is written only while bit 0x10 of register 0x2C is clear, here and after every
        // chunk that leaves words still to come.
        if (!(rd(0x2C) & 0x10)) wr(0x2C, 0x8001);
        auto noted = std::chrono::steady_clock::now();
        while (out.size() < words) {
            uint32_t want = std::min<uint32_t>(chunk, words - static_cast<uint32_t>(out.size()));
            EXPECT_EQ(nexhost_m_read_packet(s, want, buffer.data(), &got), 0);
            // An empty read is retried until two seconds pass with no data; the timer restarts on
            // each chunk received.
            if (got == 0) {
                if (std::chrono::steady_clock::now() - noted > std::chrono::seconds(2)) {
                    ADD_FAILURE() << "stream stalled after " << out.size() << " words";
                    break;
                }
                continue;
            }
            noted = std::chrono::steady_clock::now();
            out.insert(out.end(), buffer.begin(), buffer.begin() + got);
            if (out.size() < words && !(rd(0x2C) & 0x10)) wr(0x2C, 0x8001);
        }
        // Writing 0x8000 ends the transfer before stream 0 is stopped asynchronously.
        wr(0x2C, 0x8000);
        nexhost_m_async_stop(s, 0);
        return out;
    }
};

// Each 32-bit word holds channel 1 in its high half and channel 2 in its low half, both signed:
// 0xFFFF0001 gives -1 and 1.
inline int16_t ch1(uint32_t w) {
    return static_cast<int16_t>(w >> 16);
}
inline int16_t ch2(uint32_t w) {
    return static_cast<int16_t>(w & 0xFFFF);
}

} // namespace tarq::test
