// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench_fixture.h"

#include <cstring>
#include <fstream>

using namespace tarq;
using test::BenchTest;

// The default carrier reports 64u << 20 words of memory and a module only at position 1. The
// outputs start at 9, so an output that the call leaves untouched is caught.
TEST_F(BenchTest, DefaultBenchHasOneCarrierWithTarqAtPositionOne) {
    uint32_t memory = 0;
    ASSERT_EQ(nexhost_mem_q(carrier, &memory), 0);
    EXPECT_EQ(memory, 64u << 20);
    for (uint16_t position = 1; position <= 4; ++position) {
        uint16_t present = 9, type = 9;
        ASSERT_EQ(nexhost_m_type_q(carrier, position, &present, &type), 0);
        EXPECT_EQ(present, position == 1 ? 1 : 0);
        EXPECT_EQ(type, position == 1 ? 0x49 : 0);
    }
    char name[256];
    // The carrier handle also answers VISA attribute queries, and the module session reports a
    // carrier name.
    ASSERT_EQ(viGetAttribute(carrier, VI_ATTR_RSRC_NAME, name), VI_SUCCESS);
    EXPECT_STREQ(name, "PXI0::1::INSTR");
    ASSERT_EQ(nexhost_m_get_attribute(s, NEXHOST_ATTR_CARRIER_NAME, name), 0);
    EXPECT_GT(std::strlen(name), 0u);
    // The low byte of register 0x02 matches the type that nexhost_m_type_q reports for position 1,
    // and bits 8 and 9 of register 0x04 read 1.
    EXPECT_EQ(rd(0x02) & 0xFF, 0x49);
    EXPECT_EQ((rd(0x04) & 0x300) >> 8, 1);
}

TEST_F(BenchTest, UnknownClosedAndDemoHandlesGetErrors) {
    // These handles are opened and closed here and stay invalid afterwards. With 0, 1 and a
    // made-up value added, every call in the loop must report NEXHOST_ERROR_SESSION for each of
    // them.
    uint32_t closedCarrier = 0, closedModule = 0;
    ASSERT_EQ(nexhost_init("PXI0::1::INSTR", 0, 0, &closedCarrier), 0);
    ASSERT_EQ(nexhost_m_init(closedCarrier, 1, &closedModule), 0);
    ASSERT_EQ(nexhost_m_close(closedModule), 0);
    ASSERT_EQ(nexhost_close(closedCarrier), 0);
    uint16_t v = 0, a = 0, b = 0;
    uint32_t u = 0;
    for (uint32_t bad : {0u, 1u, closedCarrier, closedModule, 0xDEADBEEFu}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(nexhost_m_in16(bad, 0x02, &v), NEXHOST_ERROR_SESSION);
        EXPECT_EQ(nexhost_m_out16(bad, 0x0A, 0x80), NEXHOST_ERROR_SESSION);
        EXPECT_EQ(nexhost_m_close(bad), NEXHOST_ERROR_SESSION);
        EXPECT_EQ(nexhost_close(bad), NEXHOST_ERROR_SESSION);
        EXPECT_EQ(nexhost_m_type_q(bad, 1, &a, &b), NEXHOST_ERROR_SESSION);
        EXPECT_EQ(nexhost_mem_q(bad, &u), NEXHOST_ERROR_SESSION);
        EXPECT_EQ(nexhost_m_read_packet(bad, 4, &u, &u), NEXHOST_ERROR_SESSION);
        EXPECT_EQ(nexhost_m_set_attribute(bad, NEXHOST_ATTR_USER_RECORD, 0), NEXHOST_ERROR_SESSION);
    }
    // A module session is not a carrier session and the other way round.
    EXPECT_EQ(nexhost_m_type_q(s, 1, &a, &b), NEXHOST_ERROR_SESSION);
    EXPECT_EQ(nexhost_m_in16(carrier, 0x02, &v), NEXHOST_ERROR_SESSION);
    // Bad positions, registers and pointers.
    EXPECT_EQ(nexhost_m_init(carrier, 0, &u), NEXHOST_ERROR_POSITION);
    // Positions run 1 to 4. Position 0 and position 5 are out of range, while 2 is in range but
    // empty and gets a different error.
    EXPECT_EQ(nexhost_m_init(carrier, 5, &u), NEXHOST_ERROR_POSITION);
    EXPECT_EQ(nexhost_m_init(carrier, 2, &u), NEXHOST_ERROR_NO_MODULE);
    EXPECT_EQ(nexhost_m_init(carrier, 1, nullptr), NEXHOST_ERROR_PARAMETER);
    EXPECT_EQ(nexhost_m_type_q(carrier, 1, nullptr, &b), NEXHOST_ERROR_PARAMETER);
    // Register 0x02 is readable, but 0x00, 0x01, 0x03, 0x40 and 0xFFFF are refused.
    for (uint16_t reg : {0x00, 0x01, 0x03, 0x40, 0xFFFF})
        EXPECT_EQ(nexhost_m_in16(s, reg, &v), NEXHOST_ERROR_REGISTER);
    EXPECT_EQ(nexhost_m_in16(s, 0x02, nullptr), NEXHOST_ERROR_PARAMETER);
    EXPECT_EQ(nexhost_m_read_packet(s, 4, nullptr, &u), NEXHOST_ERROR_PARAMETER);
    EXPECT_EQ(nexhost_init(nullptr, 0, 0, &u), NEXHOST_ERROR_PARAMETER);
    // An unknown resource hands back no handle. This differs from a carrier that refuses to open,
    // whose handle must still be closed.
    EXPECT_EQ(nexhost_init("PXI0::7::INSTR", 0, 0, &u), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(u, 0u);
}

TEST_F(BenchTest, AliasSessionAndRecordAttribute) {
    // A plain VISA session to the module's resource is not a nexhost session until it is set as an
    // alias of s. After that, both handles reach the same module.
    ViSession rm = 0, instrument = 0;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm, "PXI0::1::INSTR", 0, 0, &instrument), VI_SUCCESS);
    uint16_t v = 0;
    EXPECT_EQ(nexhost_m_in16(instrument, 0x02, &v), NEXHOST_ERROR_SESSION);
    ASSERT_EQ(nexhost_m_set_attribute(s, NEXHOST_ATTR_ALIAS_SESSION, instrument), 0);
    EXPECT_EQ(nexhost_m_in16(instrument, 0x02, &v), 0);
    EXPECT_EQ(v & 0xFF, 0x49);

    // The user record is a pointer-sized value kept as given: set through the alias and read
    // through s, it is the same address. The carrier name can be read but not set.
    double record = 1.5;
    ASSERT_EQ(
        nexhost_m_set_attribute(instrument, NEXHOST_ATTR_USER_RECORD, reinterpret_cast<uintptr_t>(&record)),
        0);
    uintptr_t back = 0;
    ASSERT_EQ(nexhost_m_get_attribute(s, NEXHOST_ATTR_USER_RECORD, &back), 0);
    EXPECT_EQ(reinterpret_cast<double *>(back), &record);
    EXPECT_EQ(nexhost_m_set_attribute(s, NEXHOST_ATTR_CARRIER_NAME, 0), NEXHOST_ERROR_ATTRIBUTE);

    // The alias keeps working after its VISA session closes (the driver closes that first), and
    // closing the module through it ends both.
    ASSERT_EQ(viClose(instrument), VI_SUCCESS);
    EXPECT_EQ(nexhost_m_set_attribute(instrument, NEXHOST_ATTR_USER_RECORD, 0), 0);
    EXPECT_EQ(nexhost_m_close(instrument), 0);
    EXPECT_EQ(nexhost_m_in16(instrument, 0x02, &v), NEXHOST_ERROR_SESSION);
    EXPECT_EQ(nexhost_m_in16(s, 0x02, &v), NEXHOST_ERROR_SESSION);
    // s was already closed through the alias, so zeroing it keeps TearDown from closing it a
    // second time.
    s = 0;
    viClose(rm);
}

TEST_F(BenchTest, StreamMemoryIsAllocatedAgainstTheCarrierSize) {
    const uint32_t m = 64u << 20;
    // Streams 0 and 1 share the carrier's 64u << 20 words, so two halves fit. Half plus one for
    // stream 1 is refused, and the refusal leaves stream 1 with 0 words rather than its old half,
    // so a quarter then fits.
    EXPECT_EQ(nexhost_m_alloc(s, 0, m / 2, 0), 0);
    EXPECT_EQ(nexhost_m_alloc(s, 1, m / 2, 0), 0);
    EXPECT_EQ(nexhost_m_alloc(s, 1, m / 2 + 1, 0), NEXHOST_ERROR_NO_MEMORY);
    uint32_t free = 1;
    EXPECT_EQ(nexhost_m_howmuch_data_q(s, 1, &free), 0);
    EXPECT_EQ(free, 0u); // the refused offer released the old size
    EXPECT_EQ(nexhost_m_alloc(s, 1, m / 4, 0), 0);
    EXPECT_EQ(nexhost_m_howmuch_data_q(s, 1, &free), 0);
    EXPECT_EQ(free, m / 4);
    // Only streams 0 and 1 exist, and a size of 0 is accepted.
    EXPECT_EQ(nexhost_m_alloc(s, 2, 16, 0), NEXHOST_ERROR_STREAM);
    EXPECT_EQ(nexhost_m_alloc(s, 0, 0, 0), 0);

    // With injected faults, sizes above 0x400000 words are refused while 0x400000 itself fits;
    // then every size is refused. The refused 16 words also drop stream 0's 0x400000 words, which
    // is why start finds nothing allocated.
    bench::ModuleFaults f;
    f.refuseStreamSizesAbove = 0x400000;
    bench::setFaults(ref, f);
    EXPECT_EQ(nexhost_m_alloc(s, 0, 0x400001, 0), NEXHOST_ERROR_NO_MEMORY);
    EXPECT_EQ(nexhost_m_alloc(s, 0, 0x400000, 0), 0);
    f.refuseAllStreamSizes = true;
    bench::setFaults(ref, f);
    EXPECT_EQ(nexhost_m_alloc(s, 0, 16, 0), NEXHOST_ERROR_NO_MEMORY);
    // Nothing allocated, nothing to start.
    EXPECT_EQ(nexhost_m_start(s, 0), NEXHOST_ERROR_NOT_ALLOCATED);
}

// Every status, whether carrier or VISA, gets a text from both calls. nexhost_error_message gives
// the texts the fragments are checked against, and nexhost_error_message_lang with 1 gives the
// English text. A status with no text is shown as 0x followed by eight hex digits.
TEST(NexhostErrorMessage, TextsForCarrierAndVisaStatuses) {
    struct Case {
        int32_t status;
        const char *fragment;
    } cases[] = {
        {static_cast<int32_t>(0xBFFF0015), "Истекло время ожидания"},
        {static_cast<int32_t>(0xBFFF003A), "записи сеанса"},
        {static_cast<int32_t>(0xBFFF003C), "Недостаточно памяти"},
        {static_cast<int32_t>(0xBFFC0011), "идентификации"},
        {NEXHOST_ERROR_NO_MEMORY, "памяти носителя"},
        {NEXHOST_ERROR_SESSION, "сеанс"},
        {0x12345, "0x00012345"},
    };
    for (const Case &c : cases) {
        char text[256] = {};
        EXPECT_EQ(nexhost_error_message(0, c.status, text), 0);
        EXPECT_NE(std::string(text).find(c.fragment), std::string::npos) << text;
        EXPECT_EQ(nexhost_error_message_lang(c.status, 1, text), 0);
        EXPECT_GT(std::strlen(text), 0u);
    }
    char text[256];
    nexhost_error_message_lang(static_cast<int32_t>(0xBFFF0015), 1, text);
    EXPECT_STREQ(text, "Timeout expired before the operation completed");
    // A null buffer is refused with NEXHOST_ERROR_PARAMETER.
    EXPECT_EQ(nexhost_error_message(0, 0, nullptr), NEXHOST_ERROR_PARAMETER);
}

TEST(BenchFile, DescribesCarriersSourcesAndCables) {
    const std::string text = R"(# two carriers, the second refuses to open
[bench]
time_factor = 0.5
seed = 7

[carrier PXI1::4::INSTR]
name = Rack A
memory_words = 0x1000000
module 2 = tarq serial=77 version=0
module 3 = other type=0x21

[carrier PXI1::5::INSTR]
refuses_open = yes

[source GEN]
kind = sine
frequency_hz = 25e6
level_dbm = -3.5

[source BIAS]
kind = dc
dc_volts = 0.25

[cables]
GEN = PXI1::4::INSTR/2/CH1
BIAS = PXI1::4::INSTR/2/КН2
)";
    // Modules are listed in file order, so modules[0] is position 2 and modules[1] is position 3.
    bench::BenchDescription spec;
    std::string error;
    ASSERT_TRUE(bench::parseBenchText(text, "lab.bench", spec, error)) << error;
    EXPECT_DOUBLE_EQ(spec.timeFactor, 0.5);
    ASSERT_EQ(spec.carriers.size(), 2u);
    EXPECT_EQ(spec.carriers[0].memoryWords, 0x1000000u);
    ASSERT_EQ(spec.carriers[0].modules.size(), 2u);
    EXPECT_EQ(spec.carriers[0].modules[0].hardwareVersion, 0);
    EXPECT_EQ(spec.carriers[0].modules[1].type, 0x21);
    EXPECT_DOUBLE_EQ(spec.sources[0].levelDbm, -3.5);
    // A cable end written CH1 is stored with the КН1 spelling of the channel.
    EXPECT_EQ(spec.cables[0].second, "PXI1::4::INSTR/2/КН1");

    spec.stateDirectory = test::scratchDir("BenchFile");
    bench::configure(spec);
    uint32_t nhvi = 0;
    // The carrier that refuses to open still hands back a nonzero handle along with
    // NEXHOST_ERROR_OPEN, and closing that handle succeeds.
    EXPECT_EQ(nexhost_init("PXI1::5::INSTR", 0, 0, &nhvi), NEXHOST_ERROR_OPEN);
    EXPECT_NE(nhvi, 0u); // the caller must close what it was handed
    EXPECT_EQ(nexhost_close(nhvi), 0);
    ASSERT_EQ(nexhost_init("PXI1::4::INSTR", 0, 0, &nhvi), 0);
    uint16_t present = 0, type = 0;
    // A module of another kind opens like the tarq one, and its register 0x02 reads the whole type
    // 0x21 given in the file.
    EXPECT_EQ(nexhost_m_type_q(nhvi, 3, &present, &type), 0);
    EXPECT_EQ(type, 0x21);
    uint32_t ms = 0;
    ASSERT_EQ(nexhost_m_init(nhvi, 3, &ms), 0);
    uint16_t id = 0;
    EXPECT_EQ(nexhost_m_in16(ms, 0x02, &id), 0);
    EXPECT_EQ(id, 0x21);
    nexhost_m_close(ms);
    nexhost_close(nhvi);
}

// The example of docs/bench-file.md as it stands, with its comments at the ends of lines.
TEST(BenchFile, TheDocumentedExampleIsAccepted) {
    // The example is the first fenced block of the document: the lines after the first line that
    // is exactly ``` up to the next such line.
    std::ifstream doc(TARQ_DOCS_DIR "/bench-file.md");
    ASSERT_TRUE(doc.good());
    std::string line, example;
    bool inside = false;
    while (std::getline(doc, line)) {
        if (line == "```") {
            if (inside) break;
            inside = true;
        } else if (inside) {
            example += line + "\n";
        }
    }
    // This line check makes sure the block read is the one with comments at the ends of lines,
    // which the parser must drop.
    ASSERT_NE(example.find("time_factor = 1          # scales"), std::string::npos);
    bench::BenchDescription spec;
    std::string error;
    ASSERT_TRUE(bench::parseBenchText(example, "bench-file.md", spec, error)) << error;
    EXPECT_EQ(spec.stateDirectory, "/path");
    ASSERT_EQ(spec.carriers.size(), 1u);
    EXPECT_EQ(spec.carriers[0].name, "NEXHOST rack A");
    EXPECT_EQ(spec.carriers[0].modules.size(), 3u); // position 3 is empty
    // Cable ends are compared in their stored form, with GEN/RF in upper case and channels spelled
    // КН.
    EXPECT_EQ(spec.cables, (std::vector<std::pair<std::string, std::string>>{
                               {"SRC1", "PXI0::1::INSTR/1/КН1"}, {"GEN/RF", "PXI0::1::INSTR/1/КН2"}}));
}

// Carrier resources match without case everywhere, in cables too; a channel may be cabled to a channel
// of another module.
TEST(BenchFile, CableEndsFollowTheCarriersSpelling) {
    // Both ends come back in the carrier section's spelling with the channel in upper case,
    // whatever case the cable line used.
    const std::string text = "[carrier PXI0::1::INSTR]\nmodule 1 = tarq\nmodule 2 = tarq serial=2\n"
                             "[cables]\npxi0::1::instr/1/ch1 = Pxi0::1::Instr/2/кн2\n";
    bench::BenchDescription spec;
    std::string error;
    ASSERT_TRUE(bench::parseBenchText(text, "lab.bench", spec, error)) << error;
    EXPECT_EQ(spec.cables, (std::vector<std::pair<std::string, std::string>>{
                               {"PXI0::1::INSTR/1/КН1", "PXI0::1::INSTR/2/КН2"}}));
}

TEST(BenchFile, MalformedFilesGiveTheLineAndTheReason) {
    using namespace std::literals;
    // Each case must fail, and its error must contain the fragment. Where a prefix is given, it is
    // the file name and the 1-based line of the fault: the repeated module on the third line
    // reports lab.bench:3.
    struct Case {
        std::string_view text;
        const char *error;
    } cases[] = {
        {"[bench]\ntime_factor = fast\n", "lab.bench:2: time_factor"},
        {"[bench]\ntime_factor = 1,5\n", "lab.bench:2: time_factor"},
        {"[bench\n", "lab.bench:1: section header"},
        {"[kitchen]\n", "unknown section"},
        {"time_factor = 1\n", "outside a section"},
        {"[carrier]\n", "carrier section without"},
        {"[carrier A::INSTR]\nmodule 5 = tarq\n", "lab.bench:2: 'module N'"},
        {"[carrier A::INSTR]\nmodule 1 = tarq\nmodule 1 = tarq\n", "lab.bench:3: position 1 described twice"},
        {"[carrier A::INSTR]\nmodule 1 = robot\n", "module kind"},
        {"[carrier A::INSTR]\nmodule 1 = tarq serial=-4\n", "serial"},
        {"[carrier A::INSTR]\nmemory_words = 0\n", "memory_words"},
        {"[carrier A::INSTR]\n[carrier a::instr]\n", "described twice"},
        {"[source S]\nlevel_dbm = nan\n", "level_dbm"},
        {"[source S]\nkind = square\n", "kind must be"},
        {"[cables]\nX = Y\n", "lab.bench:2: unknown connector 'X'"},
        {"[source S]\n[source T]\n[carrier A::INSTR]\nmodule 1 = tarq\n[cables]\nS = A::INSTR/1/CH1\nT = "
         "A::INSTR/1/КН1\n",
         "lab.bench:7: connector 'A::INSTR/1/КН1' already has a cable"},
        {"[bench]\nno equals sign\n", "expected 'key = value'"},
        {"[bench]\ntime_factor = 1e308\n", "time_factor must be 1e-9 to 1e9"},
        {"[bench]\ntime_factor = 4.9e-324\n", "time_factor must be 1e-9 to 1e9"},
        {"[bench]\ntime_factor = 1\n[bench]\ntime_factor = 2\n",
         "lab.bench:4: key 'time_factor' given twice"},
        {"[carrier A::INSTR]\nmemory_words = 1\n", "memory_words must be 4096"},
        {"[carrier A::INSTR]\nname = x\nNAME = y\n", "lab.bench:3: key 'NAME' given twice"},
        {"[carrier A::INSTR]\nmodule 1 = none\nmodule 1 = tarq\n", "lab.bench:3: position 1 described twice"},
        {"[carrier A::INSTR]]\n", "invalid resource name 'A::INSTR]'"},
        {"[carrier A[1]::INSTR]\n", "invalid resource name"},
        {"[source S]]\n", "source section needs a name"},
        {"[source S]\nkind = dc\nkind = sine\n", "key 'kind' given twice"},
        {"[carrier A\0x]\n[carrier A\0y]\n"sv, "lab.bench:1: control character"},
        {"[source S]\n[source T]\n[cables]\nS = T\n", "lab.bench:4: a cable between two sources"},
        {"[carrier A::INSTR]\nmodule 1 = tarq\n[cables]\nA::INSTR/1/CH1 = A::INSTR/1/CH2\n",
         "a cable between two channel inputs of one module"},
    };
    // The case texts are string_views, so the case with embedded NUL bytes keeps them through
    // std::string(c.text), which a plain char pointer would end at the first NUL. The ranges show
    // 1e308 and 4.9e-324 both outside 1e-9 to 1e9. Keys compare without case, so NAME repeats
    // name, and "none" still counts as describing a position.
    for (const Case &c : cases) {
        bench::BenchDescription spec;
        std::string error;
        EXPECT_FALSE(bench::parseBenchText(std::string(c.text), "lab.bench", spec, error)) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << "got: " << error;
    }
    // spec and error are reused, and each call overwrites error. A last argument of 0 selects the
    // Russian texts, which keep the same file:line prefix.
    bench::BenchDescription spec;
    std::string error;
    EXPECT_FALSE(bench::loadBenchFile("/nonexistent/lab.bench", spec, error));
    EXPECT_NE(error.find("cannot open"), std::string::npos);
    // The same reasons in Russian.
    EXPECT_FALSE(bench::parseBenchText("[bench]\ntime_factor = fast\n", "lab.bench", spec, error, 0));
    EXPECT_EQ(error, "lab.bench:2: time_factor должен быть положительным числом");
    EXPECT_FALSE(bench::loadBenchFile("/nonexistent/lab.bench", spec, error, 0));
    EXPECT_EQ(error, "/nonexistent/lab.bench: не удается открыть файл стенда");
}
