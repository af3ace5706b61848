// SPDX-License-Identifier: GPL-3.0-or-later
// Memory faults as a RAM test sees them through the driver: a pattern written into a packet and read
// back differs exactly at the faulty addresses.
#include "driver_fixture.h"

using namespace tarq;

namespace {

class MemoryFaults : public test::DriverTest {
  protected:
    static constexpr uint32_t kSamples = 8192;
    // Word addresses of packet 1 whose read-back differs from an incrementing pattern.
    std::vector<uint32_t> failingAddresses() {
        EXPECT_EQ(nextarq_configTime(vi, 1, kSamples, 0), 0);
        std::vector<uint32_t> written(kSamples), back(kSamples);
        for (uint32_t i = 0; i < kSamples; ++i)
            written[i] = (i * 2654435761u) & 0x7FFFFFFFu;
        EXPECT_EQ(nextarq_writeData(vi, 1, 1, written.data(), nullptr, NEXTARQ_FORMAT_WORDS), 0);
        EXPECT_EQ(nextarq_readData(vi, 1, 1, back.data(), nullptr, NEXTARQ_FORMAT_WORDS), 0);
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < kSamples; ++i)
            if (back[i] != written[i]) out.push_back(i);
        return out;
    }
};

} // namespace

TEST_F(MemoryFaults, EachFaultShowsAtItsAddressesOnly) {
    using Stuck = bench::ModuleFaults::StuckBits;
    using Alias = bench::ModuleFaults::Alias;
    struct Case {
        const char *name;
        std::vector<Stuck> stuck;
        std::vector<Alias> aliases;
        std::vector<uint32_t> failing;
    };
    const Case cases[] = {
        {"none", {}, {}, {}},
        // Bit 31 is never set by the pattern: stuck at 1 shows everywhere it hits.
        {"one word, bit 31 high", {{1000, 1000, 0x80000000u, true}}, {}, {1000}},
        {"a range, bit 31 high", {{2000, 2003, 0x80000000u, true}}, {}, {2000, 2001, 2002, 2003}},
        {"beyond the packet", {{9000, 9999, 0x80000000u, true}}, {}, {}},
        {"two faults", {{5, 5, 0x80000000u, true}, {8191, 8191, 0x80000000u, true}}, {}, {5, 8191}},
        // 3000 is written after 100 and wins their shared cell, whichever address owns it: 100 reads
        // 3000's word, 3000 reads its own.
        {"alias above", {}, {{100, 3000}}, {100}},
        {"alias below", {}, {{3000, 100}}, {100}},
        {"alias outside the packet", {}, {{100, 20000}}, {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        bench::ModuleFaults f;
        f.memoryStuck = k.stuck;
        f.memoryAliases = k.aliases;
        faults(f);
        EXPECT_EQ(failingAddresses(), k.failing);
    }
}

TEST_F(MemoryFaults, StuckAtZeroHidesOnlyWhereThePatternHasTheBit) {
    bench::ModuleFaults f;
    f.memoryStuck.push_back({0, 8191, 1u, false});
    faults(f);
    const auto failing = failingAddresses();
    // The pattern's bit 0 is the low bit of i * 2654435761, i.e. of i: every odd address fails.
    ASSERT_EQ(failing.size(), kSamples / 2);
    for (uint32_t a : failing)
        EXPECT_EQ(a % 2, 1u);
}
