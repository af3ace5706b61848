// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated signal generator as its clients see it: SCPI through a VISA socket session, its
// error queue, its faults, its RF output on the bench, and its sockets and thread going away with
// the bench.
#include "bench_fixture.h"
#include "scpi_client.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cmath>
#include <initializer_list>
#include <thread>

using namespace tarq;
using Clock = std::chrono::steady_clock;
using test::ScpiClient;

namespace {

// Adds a generator named GEN to the description before SetUp configures it. state() fails the test
// when no generator of that name exists.
class GeneratorTest : public test::BenchTest {
  protected:
    void adjust(bench::BenchDescription &b) override {
        bench::GeneratorDescription g;
        g.name = "GEN";
        b.generators.push_back(g);
    }
    std::string resource() { return bench::generatorResource("GEN"); }
    bench::GeneratorState state() {
        bench::GeneratorState st;
        EXPECT_TRUE(bench::generatorState("GEN", st));
        return st;
    }
};

// The exact reply to SYST:ERR? when the error queue is empty.
constexpr const char *kNoError = "0,\"No error\"";

// A conversation with the generator as a table: each line is sent in turn, and a query's reply is
// compared with the one expected.
struct Exchange {
    const char *send;
    const char *reply; // nullptr: a command, nothing to read
};
// A failed ASSERT on a write returns only from converse, so the calling test goes on with its next
// line. A query mismatch is recorded, and the table continues.
void converse(ScpiClient &c, std::initializer_list<Exchange> lines) {
    for (const Exchange &x : lines) {
        SCOPED_TRACE(x.send);
        if (x.reply)
            EXPECT_EQ(c.query(x.send), x.reply);
        else
            ASSERT_EQ(c.write(x.send), VI_SUCCESS);
    }
}

// Counts every entry, including . and .., so the result is only useful for comparing counts of the
// same folder. A folder that cannot be opened counts 0.
size_t entries(const char *folder) {
    size_t n = 0;
    if (DIR *d = opendir(folder)) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

} // namespace

TEST_F(GeneratorTest, ResourceIsALoopbackSocketOnTheChosenPort) {
    // The resource is a socket on the loopback address with the port the generator listens on,
    // which is never reported as 0. An unknown generator gives an empty resource and no state.
    const std::string r = resource();
    ASSERT_EQ(r.rfind("TCPIP0::127.0.0.1::", 0), 0u) << r;
    EXPECT_NE(r.find("::SOCKET"), std::string::npos);
    EXPECT_NE(r, "TCPIP0::127.0.0.1::0::SOCKET");
    EXPECT_EQ(bench::generatorResource("NOSUCH"), "");
    bench::GeneratorState st;
    EXPECT_FALSE(bench::generatorState("NOSUCH", st));
}

TEST_F(GeneratorTest, IdentityHasFourFieldsAndAnSmbModel) {
    ScpiClient c(resource());
    ASSERT_EQ(c.openStatus, VI_SUCCESS);
    // The reply is split at commas into exactly four fields, and the second field must start with
    // SMB. Headers are also accepted in lower case, as *opc? shows.
    const std::string idn = c.query("*IDN?");
    std::vector<std::string> fields;
    size_t at = 0;
    for (size_t comma; (comma = idn.find(',', at)) != std::string::npos; at = comma + 1)
        fields.push_back(idn.substr(at, comma - at));
    fields.push_back(idn.substr(at));
    ASSERT_EQ(fields.size(), 4u) << idn;
    EXPECT_EQ(fields[1].rfind("SMB", 0), 0u) << idn;
    EXPECT_EQ(c.query("*opc?"), "1");
}

TEST_F(GeneratorTest, EveryFormOfTheSettersAndQueries) {
    struct Case {
        const char *set, *query, *reply;
    };
    // Each setter is checked by its query and then by an empty error queue, so a setter that
    // failed quietly shows up as a queued error. Units scale the value (4 MHz reads 4000000,
    // 55.5khz reads 55500), FIX reads back as CW, and a compound query answers with its replies
    // joined by ';'.
    const Case cases[] = {
        // The generator driver's own lines.
        {"SOUR:FREQ:MODE CW;:SOUR:FREQ:CW 2500000", "SOUR:FREQ:CW?", "2500000"},
        {"SOUR:POW:LEV:IMM:AMPL -12.5", "SOUR:POW:LEV:IMM:AMPL?", "-12.5"},
        {"OUTP:STAT ON", "OUTP:STAT?", "1"},
        {"OUTP:STAT OFF", "OUTP:STAT?", "0"},
        // Short and long forms, any case, optional nodes, suffix 1, units.
        {"FREQ 3e6", "FREQ?", "3000000"},
        {"source1:frequency:cw 4 MHz", "freq?", "4000000"},
        {":SOURce:FREQuency:FIXed 55.5khz", "SOUR:FREQ?", "55500"},
        {"FREQ 1.25 GHz", "frequency:cw?", "1250000000"},
        {"POW 7", "POW?", "7"},
        {"power:level:immediate:amplitude -20 dBm", ":SOUR1:POW?", "-20"},
        {"sour:pow:ampl +3.5", "POW:LEV?", "3.5"},
        {"OUTP 1", "OUTP?", "1"},
        {"output:state 0", "OUTPut?", "0"},
        {"OUTP1 on", "outp1:stat?", "1"},
        {"FREQ:MODE FIX", "FREQ:MODE?", "CW"},
        // Relative headers continue the path of the command before them.
        {"SOUR:FREQ:MODE CW;CW 6e6", "FREQ?", "6000000"},
        {"SOUR:POW:LEV -1;:OUTP OFF", "POW?;OUTP?", "-1;0"},
    };
    ScpiClient c(resource());
    ASSERT_EQ(c.openStatus, VI_SUCCESS);
    // The cases run in order on one session, each starting from the settings the case before left.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.set);
        ASSERT_EQ(c.write(k.set), VI_SUCCESS);
        converse(c, {{k.query, k.reply}, {"SYST:ERR?", kNoError}});
    }
}

TEST_F(GeneratorTest, BadCommandsQueueTheirErrorAndKeepTheSettings) {
    struct Case {
        const char *line, *error;
    };
    const Case cases[] = {
        {"FREQ 8999.9", "-222,\"Data out of range\""},
        {"FREQ 6.000001e9", "-222,\"Data out of range\""},
        {"FREQ 1e400", "-222,\"Data out of range\""},
        {"FREQ nan", "-222,\"Data out of range\""},
        {"FREQ inf", "-222,\"Data out of range\""},
        {"POW 30.01", "-222,\"Data out of range\""},
        {"SOUR:POW:LEV:IMM:AMPL -145.5", "-222,\"Data out of range\""},
        {"FREQ abc", "-104,\"Data type error\""},
        {"FREQ 5 parsecs", "-131,\"Invalid suffix\""},
        {"POW 1 GHz", "-131,\"Invalid suffix\""},
        {"FREQ", "-109,\"Missing parameter\""},
        {"FREQ? 5", "-108,\"Parameter not allowed\""},
        {"*RST 1", "-108,\"Parameter not allowed\""},
        {"OUTP MAYBE", "-224,\"Illegal parameter value\""},
        {"FREQ:MODE SWE", "-224,\"Illegal parameter value\""},
        {"BOGUS 1", "-113,\"Undefined header\""},
        {"FREQUENC 1e6", "-113,\"Undefined header\""},
        {"SOUR2:FREQ 1e6", "-113,\"Undefined header\""},
        {"FREQ::CW 1e6", "-113,\"Undefined header\""},
        {"*IDN", "-113,\"Undefined header\""},
        {"*FOO?", "-113,\"Undefined header\""},
        {"SYST:ERR", "-113,\"Undefined header\""},
        {"FR\xC3\xA9Q 1e6", "-113,\"Undefined header\""},
    };
    ScpiClient c(resource());
    ASSERT_EQ(c.openStatus, VI_SUCCESS);
    // The settings are made once. After each bad line, exactly one error must be queued, and
    // frequency, power and output must still read 1 MHz, -10 dBm and on. The ranges match the
    // bench file's limits of 9e3 to 6e9 Hz and -145 to 30 dBm, and nan, inf and 1e400 fall outside
    // them.
    ASSERT_EQ(c.write("FREQ 1e6;POW -10;OUTP ON"), VI_SUCCESS);
    for (const Case &k : cases)
        converse(c, {{k.line, nullptr},
                     {"SYST:ERR?", k.error},
                     {"SYST:ERR?", kNoError},
                     {"FREQ?;POW?;OUTP?", "1000000;-10;1"}});
}

TEST_F(GeneratorTest, ErrorQueueIsFirstInFirstOutBoundedAndClearedByCls) {
    ScpiClient c(resource());
    ASSERT_EQ(c.openStatus, VI_SUCCESS);
    // Three errors from one line come out in the order they were made, and the long and short
    // forms of the query read the same queue.
    converse(c, {{"BOGUS;FREQ 1;POW 99", nullptr},
                 {"SYST:ERR?", "-113,\"Undefined header\""},
                 {"SYSTem:ERRor:NEXT?", "-222,\"Data out of range\""},
                 {"syst:err?", "-222,\"Data out of range\""},
                 {"SYST:ERR?", kNoError}});
    // A client that never reads the queue does not grow it without bound.
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(c.write("BOGUS"), VI_SUCCESS);
    // Of 40 errors, only 16 are kept: the entry in front is an ordinary one, and the last place
    // holds the overflow error. The 40 reads are more than enough to empty the queue.
    std::vector<std::string> queue;
    for (int i = 0; i < 40; ++i) {
        std::string e = c.query("SYST:ERR?");
        if (e == kNoError) break;
        queue.push_back(e);
    }
    ASSERT_EQ(queue.size(), 16u);
    EXPECT_EQ(queue.front(), "-113,\"Undefined header\"");
    EXPECT_EQ(queue.back(), "-350,\"Queue overflow\"");
    // *CLS after BOGUS on the same line also clears the error BOGUS just queued.
    converse(c, {{"BOGUS;*CLS", nullptr}, {"SYST:ERR?", kNoError}});
}

TEST_F(GeneratorTest, ResetRestoresDefaultsAndKeepsTheQueue) {
    ScpiClient c(resource());
    ASSERT_EQ(c.openStatus, VI_SUCCESS);
    // *RST brings back 1 GHz, -30 dBm and output off, but the BOGUS error stays queued until *CLS.
    converse(c, {{"FREQ 2e6;POW 0;OUTP ON;BOGUS", nullptr},
                 {"*RST", nullptr},
                 {"FREQ?;POW?;OUTP?", "1000000000;-30;0"},
                 {"SYST:ERR?", "-113,\"Undefined header\""},
                 {"*RST;*CLS", nullptr},
                 {"*OPC?", "1"}});
}

TEST_F(GeneratorTest, OverLongLinesAreRefusedWithoutHarm) {
    ScpiClient c(resource());
    ASSERT_EQ(c.openStatus, VI_SUCCESS);
    converse(c, {{"FREQ 2e6", nullptr}, {"*OPC?", "1"}});
    // Emptying the log first leaves only this test's lines in it.
    bench::takeGeneratorLog("GEN");
    // Just at the limit is a line; one more byte is not. A megabyte is skipped as it streams in.
    const std::string atLimit = "FREQ 3e6" + std::string(4096 - 8, ' ');
    converse(c, {{atLimit.c_str(), nullptr}, {"SYST:ERR?", kNoError}, {"FREQ?", "3000000"}});
    for (size_t size : {size_t(4097), size_t(1) << 20}) {
        SCOPED_TRACE(size);
        // The prefix is 9 bytes, so each line is size bytes long. Its FREQ 4e6 must not take
        // effect, and *OPC? answering right after shows the generator still serves.
        const std::string tooLong = "FREQ 4e6;" + std::string(size - 9, 'A');
        converse(c, {{tooLong.c_str(), nullptr},
                     {"*OPC?", "1"},
                     {"SYST:ERR?", "-223,\"Too much data\""},
                     {"FREQ?", "3000000"}});
    }
    const auto log = bench::takeGeneratorLog("GEN");
    // The log holds eleven lines: the at-limit line and its two queries, then four for each
    // oversized line. An oversized line is logged as its first 64 bytes followed by "...".
    ASSERT_EQ(log.size(), 11u);
    EXPECT_EQ(log[0], atLimit);
    EXPECT_EQ(log[3], "FREQ 4e6;" + std::string(55, 'A') + "...");
}

TEST_F(GeneratorTest, LogHoldsTheLinesAsReceived) {
    ScpiClient c(resource());
    ASSERT_EQ(c.openStatus, VI_SUCCESS);
    bench::takeGeneratorLog("GEN");
    // The trailing carriage return is not kept in the log, and each take empties the log.
    ASSERT_EQ(c.write("SOUR:FREQ:MODE CW;:SOUR:FREQ:CW 1e7\r"), VI_SUCCESS);
    c.query("SYST:ERR?");
    const std::vector<std::string> want = {"SOUR:FREQ:MODE CW;:SOUR:FREQ:CW 1e7", "SYST:ERR?"};
    EXPECT_EQ(bench::takeGeneratorLog("GEN"), want);
    EXPECT_TRUE(bench::takeGeneratorLog("GEN").empty());
    EXPECT_TRUE(bench::takeGeneratorLog("NOSUCH").empty());
}

TEST_F(GeneratorTest, EachFaultGivesTheClientAClearStatusWithinItsTimeOut) {
    // Every wait of the client is bounded by its 300 ms time-out; none of these may take longer.
    struct Case {
        const char *name;
        bench::GeneratorFaults faults;
        ViStatus open, read;
        bool identityOk;
    };
    // Each case injects one fault. Refused connections fail the open with RSRC_NFOUND, silence and
    // a 1000 ms delay end the read with TMO, and a cut reply ends it with CONN_LOST. A garbage
    // identity reads normally but lacks the three commas.
    bench::GeneratorFaults refused, silent, garbage, cut, slow, erroring;
    refused.refusesConnections = true;
    silent.noAnswer = true;
    garbage.garbageIdentity = true;
    cut.closesMidReply = true;
    slow.replyDelayMs = 1000;
    erroring.queuedError = "-241,\"Hardware missing\"";
    const Case cases[] = {
        {"refused", refused, VI_ERROR_RSRC_NFOUND, VI_SUCCESS, false},
        {"no answer", silent, VI_SUCCESS, VI_ERROR_TMO, false},
        {"garbage identity", garbage, VI_SUCCESS, VI_SUCCESS_TERM_CHAR, false},
        {"closed mid-reply", cut, VI_SUCCESS, VI_ERROR_CONN_LOST, false},
        {"slower than the time-out", slow, VI_SUCCESS, VI_ERROR_TMO, false},
        {"none", {}, VI_SUCCESS, VI_SUCCESS_TERM_CHAR, true},
    };
    // Each case sets its faults and then opens a fresh client with a 300 ms time-out. The 1500 ms
    // bound covers open, write and read together.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(bench::setGeneratorFaults("GEN", k.faults));
        const auto start = Clock::now();
        ScpiClient c(resource(), 300);
        ASSERT_EQ(c.openStatus, k.open);
        if (k.open == VI_SUCCESS) {
            ASSERT_EQ(c.write("*IDN?"), VI_SUCCESS);
            std::string reply;
            EXPECT_EQ(c.read(reply), k.read);
            EXPECT_EQ(std::count(reply.begin(), reply.end(), ',') == 3, k.identityOk) << reply;
        }
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
    }
    // The queued error shows up only after the next command that is not an error query, and it is
    // read only once.
    ASSERT_TRUE(bench::setGeneratorFaults("GEN", erroring));
    ScpiClient c(resource());
    ASSERT_EQ(c.openStatus, VI_SUCCESS);
    // An error query, in either form, is not the command the error follows.
    converse(c, {{"SYST:ERR?", kNoError},
                 {":syst:err:next?", kNoError},
                 {"OUTP:STAT ON", nullptr},
                 {"SYST:ERR?", "-241,\"Hardware missing\""},
                 {"SYST:ERR?", kNoError}});
    // An unknown generator name is refused.
    ASSERT_FALSE(bench::setGeneratorFaults("NOSUCH", {}));
}

TEST_F(GeneratorTest, SlowRepliesArriveAfterTheirDelay) {
    bench::GeneratorFaults slow;
    slow.replyDelayMs = 200;
    ASSERT_TRUE(bench::setGeneratorFaults("GEN", slow));
    ScpiClient c(resource(), 2000);
    ASSERT_EQ(c.openStatus, VI_SUCCESS);
    const auto start = Clock::now();
    EXPECT_EQ(c.query("*OPC?"), "1");
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(190));
}

TEST_F(GeneratorTest, ClosingMidReplyHappensOnceThenTheGeneratorServesAgain) {
    bench::GeneratorFaults cut;
    cut.closesMidReply = true;
    ASSERT_TRUE(bench::setGeneratorFaults("GEN", cut));
    {
        // The reply is cut after 5 of its 11 bytes, and then the connection closes. The inner
        // scope closes this client before the second one opens, and the second must get the whole
        // reply.
        ScpiClient c(resource(), 500);
        ASSERT_EQ(c.write("FREQ?"), VI_SUCCESS);
        std::string reply;
        EXPECT_EQ(c.read(reply), VI_ERROR_CONN_LOST);
        EXPECT_EQ(reply, "10000"); // half of "1000000000\n"
    }
    ScpiClient c(resource(), 500);
    EXPECT_EQ(c.query("FREQ?"), "1000000000");
}

TEST_F(GeneratorTest, ReconfiguringTheBenchDropsClientsAndLeavesNoSocketOrThread) {
    // Descriptors and threads are counted before the rounds and must match the counts after them.
    const size_t fds = entries("/proc/self/fd"), tasks = entries("/proc/self/task");
    for (int round = 0; round < 3; ++round) {
        bench::BenchDescription b = spec;
        bench::GeneratorDescription g2;
        g2.name = "GEN2";
        b.generators.push_back(g2);
        // Each round adds GEN2 for one configure and then goes back to spec, so GEN2's socket and
        // thread must go away.
        bench::configure(b);
        ScpiClient c(bench::generatorResource("GEN2"), 1000);
        ASSERT_EQ(c.openStatus, VI_SUCCESS);
        EXPECT_EQ(c.query("*OPC?"), "1");
        const std::string old = bench::generatorResource("GEN");
        bench::configure(spec);
        // The old generator went away with its bench: the client learns it at once.
        std::string reply;
        const auto start = Clock::now();
        // If the write already fails, the read is not attempted; either failure counts.
        EXPECT_TRUE(c.write("*OPC?") != VI_SUCCESS || c.read(reply) == VI_ERROR_CONN_LOST);
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
        EXPECT_EQ(bench::generatorResource("GEN2"), "");
    }
    // A joined thread's task can outlive the join by a moment (the kernel wakes the joiner before it
    // has reaped the task), so the count is given a little time to come back, never a wrong one.
    const auto until = Clock::now() + std::chrono::seconds(2);
    while (entries("/proc/self/task") != tasks && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(entries("/proc/self/task"), tasks);
    EXPECT_EQ(entries("/proc/self/fd"), fds);
}

TEST_F(GeneratorTest, BusyPortIsReportedAndLeavesNoResource) {
    // Port 0 in the address lets the system pick a free loopback port. listen keeps the port held,
    // and getsockname reads which port it is, so the generator is sent to a port that is surely
    // busy.
    int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr *>(&a), &len), 0);
    bench::BenchDescription b = spec;
    b.generators[0].port = ntohs(a.sin_port);
    bench::configure(b);
    EXPECT_EQ(bench::generatorResource("GEN"), "");
    // benchError reports the same failure in English with 1 and in Russian with 0.
    EXPECT_NE(bench::benchError(1).find("generator GEN: cannot bind port"), std::string::npos)
        << bench::benchError(1);
    EXPECT_NE(bench::benchError(0).find("генератор GEN"), std::string::npos);
    ::close(holder);
}

TEST_F(GeneratorTest, RfOutputReachesAChannelOnlyThroughACableAndWhileOn) {
    // Both streams get 1u << 20 words before acquiring. Unplugging CH1 first makes the first
    // measurement run with no cable, whatever the default bench holds.
    ASSERT_EQ(nexhost_m_alloc(s, 0, 1u << 20, 0), 0);
    ASSERT_EQ(nexhost_m_alloc(s, 1, 1u << 20, 0), 0);
    bench::unplug("PXI0::1::INSTR/1/CH1");
    ScpiClient c(resource());
    converse(c, {{"FREQ 20e6;POW 0;OUTP ON", nullptr}, {"*OPC?", "1"}});
    const uint32_t n = 4096;
    // Acquires one packet of 4096 samples with no presamples and reads memory unit 0 straight from
    // the bench. Half the span of channel 1 is the peak, so a constant offset cancels: codes from
    // 100 to 140 give 20.
    auto peak = [&] {
        timeBase(1, n, 0);
        wr(0x0C, 0);
        acquire();
        std::vector<uint32_t> w(n);
        EXPECT_TRUE(bench::readMemory(ref, 0, n, w.data()));
        int hi = -8192, lo = 8191; // half the swing: the channel's own offset is no signal
        for (uint32_t x : w) {
            hi = std::max<int>(hi, test::ch1(x));
            lo = std::min<int>(lo, test::ch1(x));
        }
        return (hi - lo) / 2;
    };
    EXPECT_LT(peak(), 10) << "no cable: nothing arrives";
    // The connector is written GEN/rf, and bench::cables() lists it as GEN/RF.
    ASSERT_TRUE(bench::plug("GEN/rf", "PXI0::1::INSTR/1/КН1"));
    EXPECT_GT(peak(), 2300) << "0 dBm: about 2513 codes peak";
    converse(c, {{"OUTP OFF", nullptr}, {"*OPC?", "1"}});
    EXPECT_LT(peak(), 10) << "output off";
    const auto cables = bench::cables();
    EXPECT_NE(std::find(cables.begin(), cables.end(),
                        std::pair<std::string, std::string>("GEN/RF", "PXI0::1::INSTR/1/КН1")),
              cables.end());
}

TEST(GeneratorFile, SectionsKeysAndTheirMistakes) {
    const std::string head = "[carrier PXI0::1::INSTR]\nmodule 1 = tarq\n[generator SG1]\n";
    bench::BenchDescription b;
    std::string error;
    // A section using every key parses, and a cable end names the generator's RF output as SG1/RF.
    ASSERT_TRUE(bench::parseBenchText(head + "port = 0\nmodel = SMB-X\nserial = 42\nfrequency_hz = 10e6\n"
                                             "level_dbm = -3\noutput = yes\nreply_delay_ms = 5\n"
                                             "queued_error = -241,\"Hardware missing\"\nno_answer = no\n"
                                             "[cables]\nSG1/RF = PXI0::1::INSTR/1/CH1\n",
                                      "t.bench", b, error))
        << error;
    ASSERT_EQ(b.generators.size(), 1u);
    EXPECT_EQ(b.generators[0].name, "SG1");
    EXPECT_EQ(b.generators[0].model, "SMB-X");
    EXPECT_EQ(b.generators[0].frequencyHz, 10e6);
    EXPECT_TRUE(b.generators[0].output);
    EXPECT_EQ(b.generators[0].faults.replyDelayMs, 5u);
    EXPECT_EQ(b.generators[0].faults.queuedError, "-241,\"Hardware missing\"");
    EXPECT_EQ(b.cables[0].first, "SG1/RF");

    struct Bad {
        const char *text, *en;
    };
    // The limits are port 0 to 65535, frequency 9e3 to 6e9, level -145 to 30 and reply delay 0 to
    // 60000 ms. A name holding / is refused like a missing name.
    const Bad bad[] = {
        {"[generator]\n", "t.bench:1: generator section needs a name"},
        {"[generator A/B]\n", "t.bench:1: generator section needs a name"},
        {"[generator G]\n[generator G]\n", "t.bench:2: generator G described twice"},
        {"[generator G]\nport = 65536\n", "t.bench:2: port must be 0 to 65535"},
        {"[generator G]\nfrequency_hz = 1e3\n", "t.bench:2: frequency_hz must be 9e3 to 6e9"},
        {"[generator G]\nfrequency_hz = nan\n", "t.bench:2: frequency_hz must be 9e3 to 6e9"},
        {"[generator G]\nlevel_dbm = 31\n", "t.bench:2: level_dbm must be -145 to 30"},
        {"[generator G]\nmodel = SMB,100\n", "t.bench:2: model: up to 64 printable"},
        {"[generator G]\noutput = maybe\n", "t.bench:2: output must be yes or no"},
        {"[generator G]\nreply_delay_ms = 60001\n", "t.bench:2: reply_delay_ms must be 0 to 60000"},
        {"[generator G]\nqueued_error = oops\n", "t.bench:2: queued_error must read like"},
        {"[generator G]\ncolour = red\n", "t.bench:2: unknown key 'colour' in [generator]"},
        {"[generator G]\n[cables]\nH/RF = G/RF\n", "t.bench:3: unknown connector 'H/RF'"},
    };
    // Language 1 must give exactly the English message from its start, including file and line.
    // Language 0 must keep at least the file:line prefix. b and error are reused across calls.
    for (const Bad &k : bad) {
        SCOPED_TRACE(k.text);
        EXPECT_FALSE(bench::parseBenchText(k.text, "t.bench", b, error, 1));
        EXPECT_EQ(error.rfind(k.en, 0), 0u) << error;
        EXPECT_FALSE(bench::parseBenchText(k.text, "t.bench", b, error, 0));
        EXPECT_EQ(error.rfind("t.bench:", 0), 0u) << error;
    }
}

TEST(ExampleBench, LoadsAndServesItsGenerator) {
    bench::BenchDescription b;
    std::string error;
    ASSERT_TRUE(bench::loadBenchFile(std::string(TARQ_SOURCE_DIR) + "/docs/example.bench", b, error))
        << error;
    ASSERT_EQ(b.generators.size(), 1u);
    b.stateDirectory = test::scratchDir(test::testName());
    // The example bench runs with its state in a scratch folder and must configure without error.
    bench::configure(b);
    EXPECT_EQ(bench::benchError(1), "");
    test::ScpiClient c(bench::generatorResource("GEN"));
    ASSERT_EQ(c.openStatus, VI_SUCCESS);
    EXPECT_EQ(c.query("FREQ?;POW?;OUTP?"), "25000000;0;0");
    // Goes back to the default bench, so the example's generator does not outlast this test.
    bench::configure(bench::defaultBench());
}
