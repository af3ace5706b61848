// SPDX-License-Identifier: GPL-3.0-or-later
// The module's own acquisition memory: its size, and what happens to words written beyond it.
#include "bench_fixture.h"

using namespace tarq;

namespace {

// Shrinks module 0 of carrier 0 to 2^20 words, so a small transfer can reach the end of its
// memory.
class SmallMemory : public test::BenchTest {
  protected:
    // 2^20 = 1,048,576 words; this value is also the first address that readMemory must refuse
    // further down.
    static constexpr uint64_t kWords = 1u << 20;
    void adjust(bench::BenchDescription &b) override { b.carriers[0].modules[0].memoryWords = kWords; }
};

} // namespace

TEST_F(SmallMemory, AWriteRunningPastTheEndStopsThereAndNeverCompletes) {
    allocateStreams(1u << 16);
    std::vector<uint32_t> data(128);
    for (uint32_t i = 0; i < 128; ++i)
        data[i] = 0xA5000000u + i;
    // The start goes into 0x1C in units of 8 words: (1,048,576 − 64) / 8 = 131,064. The read-back
    // at kWords − 64 below shows that the transfer began 64 words before the end.
    wr32(0x1C, static_cast<uint32_t>((kWords - 64) / 8));
    wr(0x2C, 8);
    uint32_t put = 0;
    // 128 words are queued, which is twice the 64 words that fit between the start and the end of
    // memory.
    ASSERT_EQ(nexhost_m_write_packet(s, 128, data.data(), &put), 0);
    ASSERT_EQ(put, 128u);
    ASSERT_EQ(nexhost_m_start(s, 1), 0);
    wr(0x2A, 1); // two blocks of 64 words
    wr(0x2C, 0x8002);
    // Bit 0x10 of 0x2C still clear after 0.2 s is how the missing completion shows.
    EXPECT_FALSE(waitFor(0x2C, 0x10, 0, 0.2)) << "the transfer must not report completion";
    uint32_t free = 0;
    ASSERT_EQ(nexhost_m_howmuch_data_q(s, 1, &free), 0);
    // Only 64 of the 128 words left the stream, so a 2^16-word stream reports 65,472 words free.
    EXPECT_EQ(free, (1u << 16) - 64) << "the words past the end stay in the stream";
    wr(0x2C, 0x8000);
    std::vector<uint32_t> back(64);
    ASSERT_TRUE(bench::readMemory(ref, kWords - 64, 64, back.data()));
    EXPECT_EQ(back, std::vector<uint32_t>(data.begin(), data.begin() + 64));
    uint32_t word = 0;
    // Any range that reaches past the last word is refused: a start at kWords, a two-word read
    // from the last word, and a start at UINT64_MAX whose end would overflow.
    EXPECT_FALSE(bench::readMemory(ref, kWords, 1, &word));
    EXPECT_FALSE(bench::readMemory(ref, kWords - 1, 2, &word));
    EXPECT_FALSE(bench::readMemory(ref, UINT64_MAX, 1, &word));
}

TEST(ModuleMemory, DefaultHoldsTheVolumeTestAndTheFileSetsIt) {
    // 100 packets of 21,473,280 samples, 41 pages of 2^19 words apart.
    const uint64_t last = 99ull * 41 * (1u << 19) + 21473280 - 1;
    // last = 99 × 41 × 524,288 + 21,473,280 − 1 = 2,149,558,271, so the default size must exceed
    // that word address.
    EXPECT_GT(bench::ModuleDescription{}.memoryWords, last);
    bench::BenchDescription b;
    std::string error;
    ASSERT_TRUE(bench::parseBenchText("[carrier PXI0::1::INSTR]\nmodule 1 = tarq memory_words=0x100000\n",
                                      "t.bench", b, error))
        << error;
    EXPECT_EQ(b.carriers[0].modules[0].memoryWords, 1u << 20);
    for (const char *bad : {"memory_words=524287", "memory_words=34359738369", "memory_words=-1"}) {
        EXPECT_FALSE(bench::parseBenchText(
            std::string("[carrier PXI0::1::INSTR]\nmodule 1 = tarq ") + bad + "\n", "t.bench", b, error, 1));
        EXPECT_EQ(error, "t.bench:2: module memory_words must be 524288 to 34359738368");
    }
}
