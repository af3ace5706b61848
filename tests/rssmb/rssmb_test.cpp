// SPDX-License-Identifier: GPL-3.0-or-later
// The generator driver against the bench's simulated generator: the exact lines it sends, the
// generator's settings after them, and a clear status within the time-out for each fault of the peer.
#include "bench_fixture.h"
#include "rssmb.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

using namespace tarq;
using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;

namespace {

// Adds one simulated generator named GEN to the bench. adjust copies model when it runs, so a test
// that changes model afterwards must configure a new bench itself, as the other-instrument test
// does.
class RssmbTest : public test::BenchTest {
  protected:
    void adjust(bench::BenchDescription &b) override {
        bench::GeneratorDescription g;
        g.name = "GEN";
        g.model = model;
        b.generators.push_back(g);
    }
    void TearDown() override {
        // gen is closed only when nonzero. Tests that close it themselves set it back to 0,
        // because a second close returns VI_ERROR_INV_OBJECT.
        if (gen) rssmb_close(gen);
        BenchTest::TearDown();
    }
    std::string resource() { return bench::generatorResource("GEN"); }
    bench::GeneratorState state() {
        bench::GeneratorState st;
        // EXPECT rather than ASSERT: a missing generator records a failure and returns a
        // default-constructed state.
        EXPECT_TRUE(bench::generatorState("GEN", st));
        return st;
    }
    // Tests rely on each call returning only the lines sent since the previous call. Some calls
    // exist only to discard what came before.
    Lines log() { return bench::takeGeneratorLog("GEN"); }
    void open(uint16_t idQuery = 0, uint16_t reset = 0) {
        // The defaults 0, 0 send neither the identity query nor the reset.
        ASSERT_EQ(rssmb_init(resource().c_str(), idQuery, reset, &gen), 0);
        // Rejects 0 and 1, which the bad-session test treats as handles that are never valid.
        ASSERT_GT(gen, 1u);
        // Empties the log, so a test's first log() sees only lines sent after opening.
        log();
    }
    // Sets the time-out straight on gen, which is also the VISA session, as the init test shows.
    void timeout(uint32_t ms) { ASSERT_EQ(viSetAttribute(gen, VI_ATTR_TMO_VALUE, ms), VI_SUCCESS); }
    void fault(const bench::GeneratorFaults &f) { ASSERT_TRUE(bench::setGeneratorFaults("GEN", f)); }

    std::string model = "SMB-SIM";
    uint32_t gen = 0;
};

std::string text(int32_t status, int32_t language) {
    char buffer[RSSMB_TEXT_SIZE] = {};
    // The status must be 0 for every status passed in, including unknown ones.
    EXPECT_EQ(rssmb_error_message_lang(status, language, buffer), 0);
    return buffer;
}

// Each of the driver's calls that talks to the generator, with valid arguments.
struct Operation {
    const char *name;
    int32_t (*call)(uint32_t vi);
};
// Each driver call that talks to the generator, run with valid arguments. The error query passes a
// null message pointer, so these calls also cover an omitted output.
const Operation kOperations[] = {
    {"frequency", [](uint32_t vi) { return rssmb_confRFFreq(vi, 25e6, 0.0, 0, 0.0); }},
    {"level", [](uint32_t vi) { return rssmb_confRFLevel(vi, 0.0, 0.0, 0.0, 0, 0.0, 0, 1); }},
    {"output", [](uint32_t vi) { return rssmb_SetOutputState(vi, 1); }},
    {"identity",
     [](uint32_t vi) { return rssmb_IdentificationQuery(vi, nullptr, nullptr, nullptr, nullptr); }},
    {"error query",
     [](uint32_t vi) {
         int32_t code = 0;
         return rssmb_error_query(vi, &code, nullptr);
     }},
};

} // namespace

TEST_F(RssmbTest, InitChecksTheIdentityThenResetsAndHandsBackTheVisaSession) {
    ASSERT_EQ(rssmb_init(resource().c_str(), 1, 1, &gen), 0);
    // The identity query comes first, then reset and clear as one line, then a wait for
    // completion. After that the generator holds the reset values checked below.
    EXPECT_EQ(log(), (Lines{"*IDN?", "*RST;*CLS", "*OPC?"}));
    EXPECT_EQ(state().frequencyHz, 1e9);
    EXPECT_EQ(state().levelDbm, -30.0);
    EXPECT_FALSE(state().output);
    // The session is the VISA session: the panel sets its time-out on it.
    EXPECT_EQ(viSetAttribute(gen, VI_ATTR_TMO_VALUE, 10000), VI_SUCCESS);
    uint32_t ms = 0;
    EXPECT_EQ(viGetAttribute(gen, VI_ATTR_TMO_VALUE, &ms), VI_SUCCESS);
    EXPECT_EQ(ms, 10000u);
    char resourceClass[256] = {};
    EXPECT_EQ(viGetAttribute(gen, VI_ATTR_RSRC_CLASS, resourceClass), VI_SUCCESS);
    EXPECT_STREQ(resourceClass, "SOCKET");
    // A call leaves the time-out as it found it.
    EXPECT_EQ(rssmb_SetOutputState(gen, 0), 0);
    EXPECT_EQ(viGetAttribute(gen, VI_ATTR_TMO_VALUE, &ms), VI_SUCCESS);
    EXPECT_EQ(ms, 10000u);

    // Each buffer is 256 bytes; the generator's answers here are short.
    char maker[256], modelName[256], serial[256], firmware[256];
    ASSERT_EQ(rssmb_IdentificationQuery(gen, maker, modelName, serial, firmware), 0);
    EXPECT_STREQ(maker, "TARQ-BENCH");
    EXPECT_STREQ(modelName, "SMB-SIM");
    EXPECT_STREQ(serial, "100001");
    EXPECT_STREQ(firmware, "1.0");
    ASSERT_EQ(rssmb_close(gen), 0);
    // After close, both the driver and VISA reject the handle, so the driver's close also ends the
    // VISA session.
    EXPECT_EQ(rssmb_close(gen), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viSetAttribute(gen, VI_ATTR_TMO_VALUE, 1), VI_ERROR_INV_OBJECT) << "closed with the driver";
    // Cleared so TearDown does not close the handle again.
    gen = 0;

    // Without the identity query and the reset nothing is sent at all.
    open();
    ASSERT_EQ(rssmb_close(gen), 0);
    gen = 0;
    EXPECT_TRUE(log().empty());
}

TEST_F(RssmbTest, SettersSendExactlyTheirCommandAndTheErrorCheck) {
    struct Case {
        const char *name;
        std::function<int32_t(uint32_t)> call;
        const char *line;
        double frequency, level;
        bool output;
    };
    // The cases run in order on one session and their expected state builds up. The level cases
    // still expect the 201150000.25 Hz left by "fractional Hz". Numbers go out without an exponent
    // or trailing zeros: 25e6 becomes "25000000", 1.15e6 becomes "1150000", and -0.0 goes out as
    // "0".
    const Case cases[] = {
        {"25 MHz", [](uint32_t vi) { return rssmb_confRFFreq(vi, 25e6, 0.0, 0, 0.0); },
         "SOUR:FREQ:MODE CW;:SOUR:FREQ:CW 25000000", 25e6, -30.0, false},
        {"1.15 MHz", [](uint32_t vi) { return rssmb_confRFFreq(vi, 1.15e6, 0.0, 0, 0.0); },
         "SOUR:FREQ:MODE CW;:SOUR:FREQ:CW 1150000", 1.15e6, -30.0, false},
        {"fractional Hz", [](uint32_t vi) { return rssmb_confRFFreq(vi, 201150000.25, 0.0, 0, 0.0); },
         "SOUR:FREQ:MODE CW;:SOUR:FREQ:CW 201150000.25", 201150000.25, -30.0, false},
        {"0 dBm", [](uint32_t vi) { return rssmb_confRFLevel(vi, 0.0, 0.0, 0.0, 0, 0.0, 0, 1); },
         "SOUR:POW:LEV:IMM:AMPL 0", 201150000.25, 0.0, false},
        {"-0 dBm", [](uint32_t vi) { return rssmb_confRFLevel(vi, -0.0, 0.0, 0.0, 0, 0.0, 0, 1); },
         "SOUR:POW:LEV:IMM:AMPL 0", 201150000.25, 0.0, false},
        {"-12.5 dBm", [](uint32_t vi) { return rssmb_confRFLevel(vi, -12.5, 0.0, 0.0, 0, 0.0, 0, 1); },
         "SOUR:POW:LEV:IMM:AMPL -12.5", 201150000.25, -12.5, false},
        {"on", [](uint32_t vi) { return rssmb_SetOutputState(vi, 1); }, "OUTP:STAT ON", 201150000.25, -12.5,
         true},
        {"off", [](uint32_t vi) { return rssmb_SetOutputState(vi, 0); }, "OUTP:STAT OFF", 201150000.25, -12.5,
         false},
    };
    // Starts from the reset values: 1 GHz, -30 dBm, output off.
    open(1, 1);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(k.call(gen), 0);
        // Each setter sends exactly its own line plus one SYST:ERR?, and nothing else.
        EXPECT_EQ(log(), (Lines{k.line, "SYST:ERR?"}));
        EXPECT_EQ(state().frequencyHz, k.frequency);
        EXPECT_EQ(state().levelDbm, k.level);
        EXPECT_EQ(state().output, k.output);
    }
}

TEST_F(RssmbTest, ACommandTheGeneratorRejectsIsAFailureWithItsErrorsKept) {
    open(1, 1);
    // Below the generator's range: it refuses, and the driver says so.
    EXPECT_EQ(rssmb_confRFFreq(gen, 1e3, 0.0, 0, 0.0), RSSMB_ERROR_INSTRUMENT);
    // Two error queries: the first reads the refusal, the second finds the queue empty. The
    // frequency stays at 1 GHz.
    EXPECT_EQ(log(), (Lines{"SOUR:FREQ:MODE CW;:SOUR:FREQ:CW 1000", "SYST:ERR?", "SYST:ERR?"}));
    EXPECT_EQ(state().frequencyHz, 1e9);
    int32_t code = 0;
    char message[RSSMB_TEXT_SIZE];
    // The driver kept the error it read, so this query answers from that copy without sending
    // anything. The next query asks the generator again.
    ASSERT_EQ(rssmb_error_query(gen, &code, message), 0);
    EXPECT_EQ(code, -222);
    EXPECT_STREQ(message, "Data out of range");
    EXPECT_TRUE(log().empty()) << "the error was already read";
    ASSERT_EQ(rssmb_error_query(gen, &code, message), 0);
    EXPECT_EQ(code, 0);
    EXPECT_STREQ(message, "No error");
    EXPECT_EQ(log(), (Lines{"SYST:ERR?"}));

    // Errors already in the queue are read to its end, so the next command is not blamed for them.
    EXPECT_EQ(rssmb_confRFLevel(gen, 99.0, 0.0, 0.0, 0, 0.0, 0, 1), RSSMB_ERROR_INSTRUMENT);
    // After two refusals in a row, the query returns -222, and the -3.0 dBm call after it
    // succeeds. The queue was already read to its end, so that call is not blamed for either
    // refusal.
    EXPECT_EQ(rssmb_confRFLevel(gen, -200.0, 0.0, 0.0, 0, 0.0, 0, 1), RSSMB_ERROR_INSTRUMENT);
    ASSERT_EQ(rssmb_error_query(gen, &code, nullptr), 0);
    EXPECT_EQ(code, -222) << "the last failure's own error";
    EXPECT_EQ(rssmb_confRFLevel(gen, -3.0, 0.0, 0.0, 0, 0.0, 0, 1), 0);
    EXPECT_EQ(state().levelDbm, -3.0);

    // An error the generator queues after an accepted-looking command (a hardware fault).
    bench::GeneratorFaults erroring;
    // A queued error turns a command the generator took into RSSMB_ERROR_INSTRUMENT, again
    // followed by two error queries.
    erroring.queuedError = "-241,\"Hardware missing\"";
    fault(erroring);
    // Discards the lines sent before the fault was set.
    log();
    EXPECT_EQ(rssmb_SetOutputState(gen, 1), RSSMB_ERROR_INSTRUMENT);
    EXPECT_EQ(log(), (Lines{"OUTP:STAT ON", "SYST:ERR?", "SYST:ERR?"}));
    ASSERT_EQ(rssmb_error_query(gen, &code, message), 0);
    EXPECT_EQ(code, -241);
    EXPECT_STREQ(message, "Hardware missing");
    // The test expects the next output call to succeed without clearing the fault first.
    EXPECT_EQ(rssmb_SetOutputState(gen, 0), 0);
}

TEST_F(RssmbTest, ArgumentsAreCheckedInOrderBeforeAnythingIsSent) {
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    open();
    struct Case {
        const char *name;
        std::function<int32_t()> call;
        int32_t status;
    };
    // Preset to 77 so the loop below can see a failing init write 0.
    uint32_t out = 77;
    const std::string r = resource();
    // Each status names the first bad argument by its place in the call, counting the session or
    // resource as 1. The frequency is therefore PARAMETER2. From these cases, the frequency must
    // be finite, above 0 and below 1e13 Hz; 1001 dBm is refused; and confRFLevel's last argument
    // must be 1.
    const Case cases[] = {
        {"null resource", [&] { return rssmb_init(nullptr, 0, 0, &out); }, RSSMB_ERROR_PARAMETER1},
        {"idQuery 2", [&] { return rssmb_init(r.c_str(), 2, 0, &out); }, RSSMB_ERROR_PARAMETER2},
        {"reset 2", [&] { return rssmb_init(r.c_str(), 0, 2, &out); }, RSSMB_ERROR_PARAMETER3},
        {"null session", [&] { return rssmb_init(r.c_str(), 0, 0, nullptr); }, RSSMB_ERROR_PARAMETER4},
        {"carrier, not a socket", [&] { return rssmb_init("PXI0::1::INSTR", 1, 0, &out); },
         VI_ERROR_INV_RSRC_NAME},
        {"not a name", [&] { return rssmb_init("generator", 1, 0, &out); }, VI_ERROR_INV_RSRC_NAME},
        {"frequency nan", [&] { return rssmb_confRFFreq(gen, nan, 0.0, 0, 0.0); }, RSSMB_ERROR_PARAMETER2},
        {"frequency inf", [&] { return rssmb_confRFFreq(gen, inf, 0.0, 0, 0.0); }, RSSMB_ERROR_PARAMETER2},
        {"frequency 0", [&] { return rssmb_confRFFreq(gen, 0.0, 0.0, 0, 0.0); }, RSSMB_ERROR_PARAMETER2},
        {"frequency < 0", [&] { return rssmb_confRFFreq(gen, -1e6, 0.0, 0, 0.0); }, RSSMB_ERROR_PARAMETER2},
        {"frequency 1e13", [&] { return rssmb_confRFFreq(gen, 1e13, 0.0, 0, 0.0); }, RSSMB_ERROR_PARAMETER2},
        {"frequency arg 3", [&] { return rssmb_confRFFreq(gen, 1e6, 1.0, 0, 0.0); }, RSSMB_ERROR_PARAMETER3},
        {"frequency arg 4", [&] { return rssmb_confRFFreq(gen, 1e6, 0.0, 1, 0.0); }, RSSMB_ERROR_PARAMETER4},
        {"frequency arg 5", [&] { return rssmb_confRFFreq(gen, 1e6, 0.0, 0, nan); }, RSSMB_ERROR_PARAMETER5},
        {"level nan", [&] { return rssmb_confRFLevel(gen, nan, 0, 0, 0, 0, 0, 1); }, RSSMB_ERROR_PARAMETER2},
        {"level -inf", [&] { return rssmb_confRFLevel(gen, -inf, 0, 0, 0, 0, 0, 1); },
         RSSMB_ERROR_PARAMETER2},
        {"level 1001", [&] { return rssmb_confRFLevel(gen, 1001, 0, 0, 0, 0, 0, 1); },
         RSSMB_ERROR_PARAMETER2},
        {"level arg 3", [&] { return rssmb_confRFLevel(gen, 0, 1, 0, 0, 0, 0, 1); }, RSSMB_ERROR_PARAMETER3},
        {"level arg 4", [&] { return rssmb_confRFLevel(gen, 0, 0, 1, 0, 0, 0, 1); }, RSSMB_ERROR_PARAMETER4},
        {"level arg 5", [&] { return rssmb_confRFLevel(gen, 0, 0, 0, 1, 0, 0, 1); }, RSSMB_ERROR_PARAMETER5},
        {"level arg 6", [&] { return rssmb_confRFLevel(gen, 0, 0, 0, 0, 1, 0, 1); }, RSSMB_ERROR_PARAMETER6},
        {"level arg 7", [&] { return rssmb_confRFLevel(gen, 0, 0, 0, 0, 0, 1, 1); }, RSSMB_ERROR_PARAMETER7},
        {"level arg 8", [&] { return rssmb_confRFLevel(gen, 0, 0, 0, 0, 0, 0, 0); }, RSSMB_ERROR_PARAMETER8},
        {"output 2", [&] { return rssmb_SetOutputState(gen, 2); }, RSSMB_ERROR_PARAMETER2},
        {"text null", [&] { return rssmb_error_message_lang(0, 1, nullptr); }, RSSMB_ERROR_PARAMETER3},
        // The session comes first.
        {"bad session first", [&] { return rssmb_confRFFreq(0, nan, 1.0, 1, 1.0); }, VI_ERROR_INV_OBJECT},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.call(), k.status);
    }
    for (const char *name : {"PXI0::1::INSTR", "generator"}) {
        out = 77;
        EXPECT_LT(rssmb_init(name, 1, 0, &out), 0);
        EXPECT_EQ(out, 0u);
    }
    // Nothing reached the generator, and the frequency it had after opening without reset is
    // unchanged.
    EXPECT_TRUE(log().empty());
    EXPECT_EQ(state().frequencyHz, 1e9);
}

TEST_F(RssmbTest, BadSessionsGetAnErrorFromEveryFunction) {
    // carrierVisa is opened through VISA directly on the generator's resource, so it is a live
    // VISA session the driver never handed out.
    ViSession rm = 0, carrierVisa = 0;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm, resource().c_str(), 0, 0, &carrierVisa), VI_SUCCESS);
    open();
    const uint32_t closed = gen;
    ASSERT_EQ(rssmb_close(gen), 0);
    gen = 0;
    // 0 and 1, a handle never handed out, a closed one, and a VISA session the driver did not open.
    for (uint32_t bad : {0u, 1u, 0xFFFFFFFFu, closed, static_cast<uint32_t>(carrierVisa)}) {
        SCOPED_TRACE(bad);
        for (const Operation &op : kOperations)
            EXPECT_EQ(op.call(bad), VI_ERROR_INV_OBJECT) << op.name;
        // Closing each bad handle is refused in the same way, and nothing is logged.
        EXPECT_EQ(rssmb_close(bad), VI_ERROR_INV_OBJECT);
    }
    EXPECT_TRUE(log().empty());
    // Closing the resource manager also ends carrierVisa, which was opened under it.
    viClose(rm);
}

TEST_F(RssmbTest, AnotherInstrumentIsRefusedUnlessTheIdentityIsNotAsked) {
    model = "XG-2000";
    // Builds a description from the fixture's spec with the generator's model replaced, and
    // configures it.
    bench::configure([&] {
        bench::BenchDescription b = spec;
        b.generators[0].model = model;
        return b;
    }());
    uint32_t vi = 77;
    // With the identity query, a foreign model gives RSSMB_ERROR_ID_QUERY and a zero session, and
    // nothing after *IDN? is sent.
    EXPECT_EQ(rssmb_init(resource().c_str(), 1, 1, &vi), RSSMB_ERROR_ID_QUERY);
    EXPECT_EQ(vi, 0u);
    EXPECT_EQ(log(), (Lines{"*IDN?"})) << "another instrument is not reset";
    // The caller who knows better may still talk to it, and read who it is.
    open(0, 0);
    char modelName[256];
    ASSERT_EQ(rssmb_IdentificationQuery(gen, nullptr, modelName, nullptr, nullptr), 0);
    EXPECT_STREQ(modelName, "XG-2000");
}

TEST_F(RssmbTest, EachFaultOfThePeerGivesAClearStatusWithinTheTimeOut) {
    struct Case {
        const char *name;
        bench::GeneratorFaults faults;
        // The init column is checked only for faults that fail without waiting. Silent and slow
        // peers would spend the 2000 ms opening time-out, which the silent-init test measures on
        // its own.
        int32_t init;      // rssmb_init with the identity query and reset
        int32_t operation; // every other call on a session opened without them
    };
    bench::GeneratorFaults refused, silent, garbage, cut, slow;
    refused.refusesConnections = true;
    silent.noAnswer = true;
    garbage.garbageIdentity = true;
    cut.closesMidReply = true;
    slow.replyDelayMs = 1000;
    const Case cases[] = {
        {"refused", refused, VI_ERROR_RSRC_NFOUND, VI_ERROR_RSRC_NFOUND},
        {"no answer", silent, VI_ERROR_TMO, VI_ERROR_TMO},
        {"garbage identity", garbage, RSSMB_ERROR_REPLY, 0},
        {"closed mid-reply", cut, VI_ERROR_CONN_LOST, VI_ERROR_CONN_LOST},
        {"slower than the time-out", slow, VI_ERROR_TMO, VI_ERROR_TMO},
    };
    // The sessions' time-out when opened is 2000 ms; the faulty ones get 300 ms from the caller.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        fault(k.faults);
        // Skips init for silent and slow peers, which would wait out the opening time-out.
        if (k.faults.replyDelayMs == 0 && !k.faults.noAnswer) {
            uint32_t vi = 77;
            const auto start = Clock::now();
            EXPECT_EQ(rssmb_init(resource().c_str(), 1, 1, &vi), k.init);
            EXPECT_EQ(vi, 0u);
            // 2500 ms allows the 2000 ms opening time-out plus margin.
            EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2500));
        }
        for (const Operation &op : kOperations) {
            SCOPED_TRACE(op.name);
            // Set again before every opening, so each operation meets the same fault.
            fault(k.faults);
            uint32_t vi = 0;
            const int32_t opened = rssmb_init(resource().c_str(), 0, 0, &vi);
            // A refused connection fails at init, so no operation can run.
            if (k.operation == VI_ERROR_RSRC_NFOUND) {
                EXPECT_EQ(opened, VI_ERROR_RSRC_NFOUND);
                continue;
            }
            ASSERT_EQ(opened, 0);
            // With 300 ms against a 1000 ms delay, the slow case times out. The 800 ms bound below
            // leaves margin for one wait only.
            ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 300), VI_SUCCESS);
            const bool identity = std::string(op.name) == "identity";
            // Garbage in the identity spoils only the identity query's reply. The other calls
            // succeed.
            const int32_t want = k.faults.garbageIdentity ? (identity ? RSSMB_ERROR_REPLY : 0) : k.operation;
            const auto start = Clock::now();
            EXPECT_EQ(op.call(vi), want);
            EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(800));
            EXPECT_EQ(rssmb_close(vi), 0);
        }
    }
    // A slow generator within the time-out is no fault.
    slow.replyDelayMs = 100;
    // 100 ms is within the 2000 ms opening time-out, so every call succeeds.
    fault(slow);
    open(1, 1);
    for (const Operation &op : kOperations)
        EXPECT_EQ(op.call(gen), 0) << op.name;
}

TEST_F(RssmbTest, SilentInitWithTheIdentityQueryTakesItsTimeOutAndNoLonger) {
    bench::GeneratorFaults silent;
    silent.noAnswer = true;
    fault(silent);
    uint32_t vi = 77;
    const auto start = Clock::now();
    EXPECT_EQ(rssmb_init(resource().c_str(), 1, 0, &vi), VI_ERROR_TMO);
    const auto took = Clock::now() - start;
    EXPECT_EQ(vi, 0u);
    // Between 1900 and 3000 ms: one wait of the 2000 ms time-out, not several.
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LT(took, std::chrono::milliseconds(3000));
}

TEST_F(RssmbTest, ALateReplyIsNeverTakenForTheAnswerToALaterQuestion) {
    open(1, 1);
    bench::GeneratorFaults slow;
    slow.replyDelayMs = 400;
    // Starts nonzero so the checks below show it was overwritten with 0.
    int32_t code = 5;
    // The late identity arrives before the next call, or while it waits: either way that call throws it
    // away and reads its own reply. The identity line would not read as an error entry.
    for (bool waitFirst : {true, false}) {
        SCOPED_TRACE(waitFirst);
        // 200 ms against a 400 ms delay: the identity query times out while its reply is still
        // owed.
        timeout(200);
        fault(slow);
        EXPECT_EQ(rssmb_IdentificationQuery(gen, nullptr, nullptr, nullptr, nullptr), VI_ERROR_TMO);
        fault({});
        if (waitFirst) std::this_thread::sleep_for(std::chrono::milliseconds(400));
        timeout(1000);
        // The output state alternates between rounds, so state() shows this call took effect.
        EXPECT_EQ(rssmb_SetOutputState(gen, waitFirst ? 1 : 0), 0);
        EXPECT_EQ(state().output, waitFirst);
        EXPECT_EQ(rssmb_error_query(gen, &code, nullptr), 0);
        EXPECT_EQ(code, 0);
    }
    // A generator that lost the question never answers it: the next call waits its time-out for the
    // reply owed, reports it, and the one after that works again.
    bench::GeneratorFaults silent;
    silent.noAnswer = true;
    timeout(200);
    fault(silent);
    EXPECT_EQ(rssmb_SetOutputState(gen, 1), VI_ERROR_TMO);
    fault({});
    // The fault is already cleared, yet this call still times out waiting for the reply owed.
    EXPECT_EQ(rssmb_IdentificationQuery(gen, nullptr, nullptr, nullptr, nullptr), VI_ERROR_TMO);
    // Discards the lines sent so far, so the check below shows the third call sends only its own
    // two lines.
    log();
    EXPECT_EQ(rssmb_confRFFreq(gen, 5e6, 0.0, 0, 0.0), 0);
    EXPECT_EQ(log(), (Lines{"SOUR:FREQ:MODE CW;:SOUR:FREQ:CW 5000000", "SYST:ERR?"}));
    EXPECT_EQ(state().frequencyHz, 5e6);
}

TEST_F(RssmbTest, APeerThatSaysTooMuchIsRefusedNotBuffered) {
    // A peer of our own that answers every line with an endless line.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // Binding the zeroed address to loopback leaves the port to the system; getsockname then reads
    // back the port it chose.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len), 0);
    std::atomic<bool> stop{false};
    std::thread peer([&] {
        int c = ::accept(listener, nullptr, nullptr);
        if (c < 0) return;
        const std::string chunk(4096, 'x');
        // MSG_NOSIGNAL makes a closed connection return an error instead of raising SIGPIPE. The
        // loop ends on stop or on a failed send.
        while (!stop && ::send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
        }
        ::close(c);
    });
    const std::string name = "TCPIP0::127.0.0.1::" + std::to_string(ntohs(a.sin_port)) + "::SOCKET";
    uint32_t vi = 77;
    const auto start = Clock::now();
    EXPECT_EQ(rssmb_init(name.c_str(), 1, 0, &vi), RSSMB_ERROR_REPLY);
    EXPECT_EQ(vi, 0u);
    // Under 1500 ms, shorter than the 2000 ms opening time-out: the endless reply is refused
    // before the time-out ends.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
    stop = true;
    ::shutdown(listener, SHUT_RDWR);
    peer.join();
    ::close(listener);
}

TEST_F(RssmbTest, CallsOnOneSessionFromSeveralThreadsAreSerialised) {
    open(1, 1);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    // Four threads each run 20 setter-and-identity rounds on one session. Any nonzero status
    // counts as a failure, including a reply matched to the wrong question.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                if (rssmb_confRFFreq(gen, 1e6 * (t + 1), 0.0, 0, 0.0) != 0) ++failures;
                if (rssmb_IdentificationQuery(gen, nullptr, nullptr, nullptr, nullptr) != 0) ++failures;
            }
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    // Closing while another thread calls: each call either completes or gets the session error.
    std::atomic<bool> go{true};
    std::thread caller([&] {
        while (go) {
            const int32_t st = rssmb_SetOutputState(gen, 1);
            // Only VI_ERROR_INV_OBJECT is allowed besides success. It ends the loop, as does go
            // turning false.
            if (st != 0 && st != VI_ERROR_INV_OBJECT) ++failures;
            if (st == VI_ERROR_INV_OBJECT) break;
        }
    });
    // Lets the caller thread make some calls before the close.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(rssmb_close(gen), 0);
    gen = 0;
    go = false;
    caller.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(RssmbTexts, EveryStatusHasARussianAndAnEnglishText) {
    // The list includes an unknown status, 0x12345, which must still get a text in each language.
    const int32_t statuses[] = {
        RSSMB_SUCCESS,
        RSSMB_ERROR_PARAMETER1,
        RSSMB_ERROR_PARAMETER8,
        RSSMB_ERROR_ID_QUERY,
        RSSMB_ERROR_INSTRUMENT,
        RSSMB_ERROR_REPLY,
        VI_ERROR_TMO,
        VI_ERROR_CONN_LOST,
        VI_ERROR_RSRC_NFOUND,
        VI_ERROR_INV_RSRC_NAME,
        VI_ERROR_INV_OBJECT,
        VI_ERROR_ALLOC,
        VI_ERROR_IO,
        VI_ERROR_SYSTEM_ERROR,
        0x12345,
    };
    for (int32_t st : statuses) {
        SCOPED_TRACE(st);
        // Language 0 is Russian and 1 is English. Both texts must be non-empty and different from
        // each other.
        const std::string ru = text(st, 0), en = text(st, 1);
        EXPECT_FALSE(ru.empty());
        EXPECT_FALSE(en.empty());
        EXPECT_NE(ru, en);
        char defaultText[RSSMB_TEXT_SIZE];
        EXPECT_EQ(rssmb_error_message(0, st, defaultText), 0);
        EXPECT_EQ(defaultText, ru) << "the default language is Russian";
    }
    EXPECT_EQ(text(RSSMB_ERROR_PARAMETER5, 1), "Parameter 5 out of range");
    EXPECT_EQ(text(VI_ERROR_TMO, 1), "The generator did not answer in time");
    // An unknown status is written as "0x" followed by eight hex digits.
    EXPECT_EQ(text(0x12345, 1), "Unknown status 0x00012345");
    // The older form refuses a null buffer with the same PARAMETER3 as the language form.
    EXPECT_EQ(rssmb_error_message(0, 0, nullptr), RSSMB_ERROR_PARAMETER3);
}
