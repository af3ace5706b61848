// SPDX-License-Identifier: GPL-3.0-or-later
// The SCPI header parser that the bench's generator and tarq-scpi share, and the server's dispatcher
// on a bench module where the network cannot reach: a driver failure injected in the bench, and the
// replies of a line whose units wait for the acquisition.
#include "analysis.h"
#include "nexhost.h"
#include "nexhost_bench.h"
#include "nextarq.h"
#include "scpi_header.h"
#include "scpi_instrument.h"
#include "test_scratch.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace tarq {
namespace {

using scpi::Node;

TEST(ScpiHeader, NodesMatchTheirShortAndLongFormsWithTheirSuffixes) {
    struct Case {
        Node node;
        const char *token;
        bool matches;
        unsigned suffix;
    };
    const Case cases[] = {
        {{"CHANnel", false, 2}, "chan2", true, 2},
        {{"CHANnel", false, 2}, "CHANNEL1", true, 1},
        {{"CHANnel", false, 2}, "Chan", true, 1},
        {{"CHANnel", false, 2}, "CHAN3", false, 0},
        {{"CHANnel", false, 2}, "CHAN01", false, 0},
        {{"CHANnel", false, 2}, "CHANN", false, 0},
        {{"SOURce", true, 1}, "SOUR1", true, 1},
        {{"SOURce", true, 1}, "SOUR2", false, 0},
        {{"FREQuency"}, "freq", true, 1},
        {{"FREQuency"}, "FREQ1", false, 0},
        {{"CH1"}, "ch1", true, 1},
        {{"XMAXimum"}, "XMAX", true, 1},
    };
    for (const Case &c : cases) {
        unsigned suffix = 0;
        EXPECT_EQ(scpi::nodeMatches(c.node, c.token, &suffix), c.matches) << c.token;
        if (c.matches) {
            EXPECT_EQ(suffix, c.suffix) << c.token;
        }
    }
}

TEST(ScpiHeader, LinesSplitOutsideQuotesAndRelativeHeadersContinueThePath) {
    EXPECT_EQ(scpi::splitUnits(" A 1 ; ;B \"x;y\";C 'p;q';"),
              (std::vector<std::string>{"A 1", "B \"x;y\"", "C 'p;q'"}));
    const scpi::Unit u = scpi::splitUnit("ACQ:POIN?\t 4096 ");
    EXPECT_EQ(u.header, "ACQ:POIN");
    EXPECT_EQ(u.parameter, "4096");
    EXPECT_TRUE(u.query);
    EXPECT_FALSE(u.common);
    std::vector<std::string> nodes;
    ASSERT_TRUE(scpi::headerNodes("POIN", {"ACQ"}, nodes));
    EXPECT_EQ(nodes, (std::vector<std::string>{"ACQ", "POIN"}));
    ASSERT_TRUE(scpi::headerNodes(":TRIG:SOUR", {"ACQ"}, nodes));
    EXPECT_EQ(nodes, (std::vector<std::string>{"TRIG", "SOUR"}));
    EXPECT_EQ(scpi::continuationPath(nodes), (std::vector<std::string>{"TRIG"}));
    for (const char *bad : {"", ":", "ACQ::POIN", "ACQ:", "AC-Q", "ACQ:P\x01"})
        EXPECT_FALSE(scpi::headerNodes(bad, {}, nodes)) << bad;
    std::vector<unsigned> suffixes;
    const std::vector<Node> pattern = {{"INITiate"}, {"IMMediate", true}};
    EXPECT_TRUE(scpi::matches({"INIT"}, pattern, &suffixes));
    EXPECT_TRUE(scpi::matches({"init", "imm"}, pattern, &suffixes));
    EXPECT_FALSE(scpi::matches({"INIT", "IMM", "X"}, pattern, &suffixes));
}

class Dispatcher : public ::testing::Test {
  protected:
    void SetUp() override {
        bench::BenchDescription spec = bench::defaultBench();
        spec.stateDirectory = test::scratchDir(test::testName());
        bench::configure(spec);
        ASSERT_EQ(nexhost_init("PXI0::1::INSTR", 1, 1, &nhvi), 0);
        ASSERT_EQ(nextarq_init("PXI0::1::INSTR", 1, 1, &vi), 0);
        ASSERT_EQ(nextarq_connect(vi, nhvi, 1, 1, 1), 0);
        dispatcher = std::make_unique<remote::Dispatcher>(vi);
    }
    void TearDown() override {
        dispatcher.reset();
        if (vi) nextarq_close(vi);
        if (nhvi) nexhost_close(nhvi);
    }
    // Sends a line; runs the client until it has run everything (polling the acquisition meanwhile).
    std::string send(remote::Client &c, const std::string &line) {
        dispatcher->takeLine(c, line, false);
        std::vector<remote::Piece> out;
        while (!dispatcher->run(c, out)) {
            dispatcher->poll();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        std::string text;
        for (const remote::Piece &p : out)
            text.append(p.data(), p.size());
        return text;
    }

    uint32_t nhvi = 0, vi = 0;
    std::unique_ptr<remote::Dispatcher> dispatcher;
};

TEST_F(Dispatcher, ADriverFailureIsReadBackWithTheDriversEnglishText) {
    remote::Client c;
    ASSERT_EQ(send(c, "ACQ:POIN 2048;:INIT;*OPC?"), "1\n");
    bench::ModuleFaults faults;
    faults.readStreamStatus = NEXTARQ_ERROR_FIFO_READ;
    ASSERT_TRUE(bench::setFaults({}, faults));
    EXPECT_EQ(send(c, "FETC:WAV? CH1"), "");
    EXPECT_EQ(send(c, "FETC:RMS? CH1"), "");
    char text[NEXTARQ_TEXT_SIZE] = {};
    nextarq_error_message_lang(NEXTARQ_ERROR_FIFO_READ, 1, text);
    const std::string entry = "-200,\"Execution error;" + std::string(text) + "\"";
    EXPECT_EQ(send(c, "SYST:ERR?;ERR?;ERR?"), entry + ";" + entry + ";0,\"No error\"\n");
    ASSERT_TRUE(bench::setFaults({}, {}));
    const std::string block = send(c, "FETC:WAV? CH1,1,0,1");
    EXPECT_EQ(block.substr(0, 3), "#18");
    EXPECT_EQ(block.size(), 3u + 8u + 1u);
}

TEST_F(Dispatcher, ALineThatWaitsAnswersAllItsQueriesTogetherAfterTheAcquisition) {
    remote::Client a, b;
    dispatcher->takeLine(a, "TRIG:SOUR SYNC;:INIT;*OPC?;*IDN?", false);
    std::vector<remote::Piece> out;
    EXPECT_FALSE(dispatcher->run(a, out)); // parked on *OPC?
    EXPECT_TRUE(out.empty());
    // Another client goes on meanwhile, and its ABORt lets the first one finish its line.
    EXPECT_EQ(send(b, "ACQ:PACK 2;:SYST:ERR?"), "-221,\"Settings conflict\"\n");
    EXPECT_EQ(send(b, "ABOR;*OPC?"), "1\n");
    EXPECT_TRUE(dispatcher->run(a, out));
    std::string text;
    for (const remote::Piece &p : out)
        text.append(p.data(), p.size());
    EXPECT_EQ(text.substr(0, 7), "1;TARQ,");
    EXPECT_EQ(text.back(), '\n');
    // READ? acquires anew: 1024 samples of float64 (8192 bytes), then the queue's answer.
    const std::string read = send(a, "TRIG:SOUR SOFT;:READ:WAV? CH1;:SYST:ERR?");
    EXPECT_EQ(read.substr(0, 6), "#48192");
    EXPECT_EQ(read.substr(6 + 8192), ";0,\"No error\"\n");
}

// The server lives long: the points it is set to have their transform planned at once, before any
// measurement asks for it.
TEST_F(Dispatcher, ThePointsSetHaveTheirMeasuredPlanBeforeAnyMeasurement) {
    TarqAnalysisReleaseMemory();
    ASSERT_EQ(TarqAnalysisConfigure(0, 5.0), TARQ_ANALYSIS_SUCCESS);
    remote::Client c;
    ASSERT_EQ(send(c, "ACQ:POIN 6144;:SYST:ERR?"), "0,\"No error\"\n");
    TarqAnalysisWaitForBackgroundPlanning();
    EXPECT_EQ(TarqAnalysisPlanState(6144), TARQ_PLAN_MEASURED);
    // A setting refused leaves nothing queued for its length, and nor does one longer than any record
    // the measurements transform (measuring it would take scratch arrays of its size).
    ASSERT_EQ(send(c, "ACQ:PACK 2;:ACQ:POIN 1073741824;:SYST:ERR?;ERR?").substr(0, 5), "-221,");
    ASSERT_EQ(send(c, "ACQ:PACK 1;:ACQ:POIN 33555456;:SYST:ERR?"), "0,\"No error\"\n");
    TarqAnalysisWaitForBackgroundPlanning();
    EXPECT_EQ(TarqAnalysisPlanState(1073741824), TARQ_PLAN_NONE);
    EXPECT_EQ(TarqAnalysisPlanState(33555456), TARQ_PLAN_NONE);
    TarqAnalysisConfigure(0, 0.0);
    TarqAnalysisReleaseMemory();
}

TEST_F(Dispatcher, ALineOfManyBlocksHoldsOneAtATime) {
    remote::Client c;
    ASSERT_EQ(send(c, "ACQ:POIN 262144;:INIT;*OPC?"), "1\n"); // 2 MiB a block
    dispatcher->takeLine(c, "FETC:WAV? CH1;WAV? CH1;WAV? CH1", false);
    std::string text;
    for (int round = 0; round < 3; ++round) {
        std::vector<remote::Piece> out;
        EXPECT_TRUE(dispatcher->run(c, out));
        ASSERT_EQ(out.size(), 2u) << round; // the block's header and the block, nothing more yet
        for (const remote::Piece &p : out)
            text.append(p.data(), p.size());
        EXPECT_FALSE(c.units.empty());
    }
    std::vector<remote::Piece> out;
    EXPECT_TRUE(dispatcher->run(c, out));
    for (const remote::Piece &p : out)
        text.append(p.data(), p.size());
    EXPECT_TRUE(c.units.empty());
    const std::string block = "#72097152";
    ASSERT_EQ(text.size(), 3 * (block.size() + 2097152) + 2 + 1);
    EXPECT_EQ(text.substr(0, block.size()), block);
    EXPECT_EQ(text.substr(block.size() + 2097152, 1 + block.size()), ";" + block);
    EXPECT_EQ(text.back(), '\n');
}

} // namespace
} // namespace tarq
