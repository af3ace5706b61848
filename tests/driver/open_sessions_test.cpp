// SPDX-License-Identifier: GPL-3.0-or-later
// The bench's list of open sessions: what a driver session holds while it is open, and nothing left
// behind once it is closed.
#include "driver_fixture.h"
#include "scpi_client.h"

#include <algorithm>

using namespace tarq;
using Kind = bench::OpenSession::Kind;

namespace {

// Sessions opened since `before`, by their handles.
std::vector<bench::OpenSession> added(const std::vector<bench::OpenSession> &before) {
    // Sessions are matched by handle only, so a session in `before` that has since closed is never
    // reported.
    std::vector<bench::OpenSession> out;
    for (const auto &s : bench::openSessions())
        if (std::none_of(before.begin(), before.end(), [&](const auto &b) { return b.handle == s.handle; }))
            out.push_back(s);
    return out;
}

} // namespace

TEST(OpenSessions, NothingIsLeftAfterADriverOpenCloseCycle) {
    // A plain TEST with its own bench, so no fixture sessions are open; generator GEN is added so
    // an SCPI socket can be opened.
    bench::BenchDescription spec = bench::defaultBench();
    spec.stateDirectory = test::scratchDir(test::testName());
    bench::GeneratorDescription g;
    g.name = "GEN";
    spec.generators.push_back(g);
    bench::configure(spec);
    // Taken after configure, so whatever the bench itself holds open is excluded from every later
    // count.
    const auto before = bench::openSessions();
    // A second cycle shows that closing leaves the driver able to open again with the same
    // sessions, and no more.
    for (int cycle = 0; cycle < 2; ++cycle) {
        SCOPED_TRACE(cycle);
        uint32_t nhvi = 0, vi = 0;
        ASSERT_EQ(nexhost_init("PXI0::1::INSTR", 1, 1, &nhvi), 0);
        ASSERT_EQ(nextarq_init("PXI0::1::INSTR", 1, 1, &vi), 0);
        ASSERT_EQ(nextarq_connect(vi, nhvi, 1, 1, 1), 0);
        {
            test::ScpiClient generator(bench::generatorResource("GEN"));
            ASSERT_EQ(generator.openStatus, VI_SUCCESS);
            const auto open = added(before);
            auto count = [&](Kind k) {
                return std::count_if(open.begin(), open.end(), [&](auto &s) { return s.kind == k; });
            };
            EXPECT_GE(count(Kind::Instrument), 2) << "the host's carrier session and the driver's";
            EXPECT_EQ(count(Kind::Module), 1);
            // The SCPI connection to GEN is expected to be the only socket among the added
            // sessions.
            EXPECT_EQ(count(Kind::Socket), 1);
            for (const auto &s : open) {
                if (s.kind == Kind::Instrument || s.kind == Kind::Module) {
                    EXPECT_EQ(s.resource, "PXI0::1::INSTR");
                }
            }
        }
        EXPECT_EQ(nextarq_close(vi), 0);
        EXPECT_EQ(nexhost_close(nhvi), 0);
        const auto left = added(before);
        // Checked after both closes; `left` also covers the generator's socket closed at the end
        // of the block.
        EXPECT_TRUE(left.empty()) << left.size() << " sessions left, the first "
                                  << (left.empty() ? "" : left[0].resource);
    }
}
