// SPDX-License-Identifier: GPL-3.0-or-later
// Faults a bench file reaches without C++: memory stuck bits and address aliases in a module line, a
// generator's queued error armed from the start, a flash that starts with unity coefficients once; and
// a TARQ_BENCH that names something other than a regular file.
#include "bench_fixture.h"
#include "scpi_client.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <future>

using namespace tarq;

namespace {

bench::BenchDescription parse(const std::string &text) {
    bench::BenchDescription b;
    std::string error;
    EXPECT_TRUE(bench::parseBenchText(text, "t.bench", b, error)) << error;
    return b;
}

std::string refusal(const std::string &text, int language = 1) {
    bench::BenchDescription b;
    std::string error;
    EXPECT_FALSE(bench::parseBenchText(text, "t.bench", b, error, language)) << text;
    return error;
}

} // namespace

TEST(BenchFileFaults, StuckBitsAndAliasesOfAModuleLine) {
    const bench::BenchDescription b =
        parse("[carrier PXI0::1::INSTR]\n"
              "module 1 = tarq serial=1001 stuck=0x100005:0x80000000:1,16-0x1F:0xF:0 alias=100:0x80064\n"
              "module 2 = tarq serial=1002 memory_words=524288 stuck=524287:1:1\n");
    ASSERT_EQ(b.carriers[0].modules.size(), 2u);
    const bench::ModuleDescription &m = b.carriers[0].modules[0];
    ASSERT_EQ(m.memoryStuck.size(), 2u);
    EXPECT_EQ(m.memoryStuck[0].first, 0x100005u);
    EXPECT_EQ(m.memoryStuck[0].last, 0x100005u);
    EXPECT_EQ(m.memoryStuck[0].mask, 0x80000000u);
    EXPECT_TRUE(m.memoryStuck[0].high);
    EXPECT_EQ(m.memoryStuck[1].first, 16u);
    EXPECT_EQ(m.memoryStuck[1].last, 31u);
    EXPECT_EQ(m.memoryStuck[1].mask, 0xFu);
    EXPECT_FALSE(m.memoryStuck[1].high);
    ASSERT_EQ(m.memoryAliases.size(), 1u);
    EXPECT_EQ(m.memoryAliases[0].address, 100u);
    EXPECT_EQ(m.memoryAliases[0].alias, 0x80064u);
    EXPECT_EQ(b.carriers[0].modules[1].memoryStuck.size(), 1u);
}

TEST(BenchFileFaults, MistakesInTheFaultListsAreRefusedWithTheLine) {
    const std::string head = "[carrier A::INSTR]\n";
    struct Case {
        const char *module, *error;
    };
    const Case cases[] = {
        {"stuck=5:1", "t.bench:2: stuck: up to 64 items <first>[-<last>]:<mask>:<0|1>"},
        {"stuck=5:1:2", "t.bench:2: stuck: "},
        {"stuck=5:0:1", "t.bench:2: stuck: "},           // a mask of no bits
        {"stuck=9-5:1:1", "t.bench:2: stuck: "},         // a range backwards
        {"stuck=5-:1:1", "t.bench:2: stuck: "},          // a range without its end
        {"stuck=-5:1:1", "t.bench:2: stuck: "},          // a negative address
        {"stuck=5:0x100000000:1", "t.bench:2: stuck: "}, // a mask wider than a word
        {"stuck=5:1:1,", "t.bench:2: stuck: "},          // an empty item
        {"stuck=0x800000000:1:1", "t.bench:2: stuck: "}, // beyond what the address register reaches
        {"alias=5", "t.bench:2: alias: up to 64 pairs <address>:<alias>"},
        {"alias=5:5", "t.bench:2: alias: "}, // a word is no alias of itself
        {"alias=5:x", "t.bench:2: alias: "},
        {"stuck=1:1:1 stuck=2:1:1", "t.bench:2: module attribute 'stuck' given twice"},
        {"serial=1 SERIAL=2", "t.bench:2: module attribute 'serial' given twice"},
        // Within the module's memory, whichever attribute comes first.
        {"stuck=524288:1:1 memory_words=524288", "t.bench:2: word address 524288 beyond the module's memory"},
        {"memory_words=524288 alias=1:0x80000", "t.bench:2: word address 524288 beyond the module's memory"},
        {"stuck=0x100000000:1:1", "t.bench:2: word address 4294967296 beyond the module's memory"},
        {"flash=unity-twice", "t.bench:2: flash must be factory, unity or unity-once"},
    };
    for (const Case &k : cases) {
        const std::string text = head + "module 1 = tarq " + k.module + "\n";
        SCOPED_TRACE(text);
        EXPECT_EQ(refusal(text).rfind(k.error, 0), 0u) << refusal(text);
        EXPECT_EQ(refusal(text, 0).rfind("t.bench:2: ", 0), 0u);
    }
    // 64 items are taken, 65 are not.
    std::string many;
    for (int i = 0; i < 64; ++i)
        many += (i ? "," : "") + std::to_string(i) + ":1:1";
    EXPECT_EQ(parse(head + "module 1 = tarq stuck=" + many + "\n").carriers[0].modules[0].memoryStuck.size(),
              64u);
    EXPECT_NE(refusal(head + "module 1 = tarq stuck=" + many + ",64:1:1\n").find("up to 64 items"),
              std::string::npos);
    EXPECT_EQ(refusal(head + "module 1 = tarq stuck=5:0:1\n", 0).rfind("t.bench:2: stuck: до 64 записей", 0),
              0u);
}

// A module of a bench file starts with its faults: a stuck bit reads where the file placed it, an alias
// shares its cell, and the faults are what bench::faults reports (setFaults replaces them).
TEST(BenchFileFaults, TheModuleStartsWithTheFileFaults) {
    bench::BenchDescription b =
        parse("[carrier PXI0::1::INSTR]\n"
              "module 1 = tarq serial=1001 stuck=0x100005:0x80000000:1,40-47:0x1:0 alias=100:0x80064\n");
    b.stateDirectory = test::scratchDir(test::testName());
    bench::configure(b);
    const bench::ModuleRef ref{"PXI0::1::INSTR", 1};
    const bench::ModuleFaults f = bench::faults(ref);
    ASSERT_EQ(f.memoryStuck.size(), 2u);
    EXPECT_EQ(f.memoryStuck[0].first, 0x100005u);
    ASSERT_EQ(f.memoryAliases.size(), 1u);
    EXPECT_EQ(f.memoryAliases[0].alias, 0x80064u);
    uint32_t word = 0;
    ASSERT_TRUE(bench::readMemory(ref, 0x100005, 1, &word));
    EXPECT_EQ(word, 0x80000000u) << "a never written word reads 0 but for its stuck bit";
    ASSERT_TRUE(bench::readMemory(ref, 0x100004, 1, &word));
    EXPECT_EQ(word, 0u);
    bench::configure(bench::defaultBench());
}

TEST(BenchFileFaults, AQueuedErrorOfTheFileIsArmedFromTheStart) {
    const std::string text = "[carrier PXI0::1::INSTR]\nmodule 1 = tarq\n[generator GEN]\n"
                             "queued_error = -241,\"Hardware missing\"\n";
    bench::BenchDescription b = parse(text);
    b.stateDirectory = test::scratchDir(test::testName());
    bench::configure(b);
    {
        test::ScpiClient c(bench::generatorResource("GEN"));
        ASSERT_EQ(c.openStatus, VI_SUCCESS);
        // A client's connection (identity, reset, clear, wait) neither meets nor clears it ...
        EXPECT_EQ(c.query("*IDN?").rfind("TARQ-BENCH,SMB-SIM,", 0), 0u);
        ASSERT_EQ(c.write("*RST;*CLS"), VI_SUCCESS);
        EXPECT_EQ(c.query("*OPC?"), "1");
        EXPECT_EQ(c.query("SYST:ERR?"), "0,\"No error\"");
        // ... the first command that does something is followed by it, once.
        ASSERT_EQ(c.write("FREQ 1e6"), VI_SUCCESS);
        EXPECT_EQ(c.query("SYST:ERR?"), "-241,\"Hardware missing\"");
        ASSERT_EQ(c.write("FREQ 2e6"), VI_SUCCESS);
        EXPECT_EQ(c.query("SYST:ERR?"), "0,\"No error\"");
    }
    // The same through setGeneratorFaults while it runs.
    bench::GeneratorFaults f;
    f.queuedError = "-222,\"Data out of range\"";
    ASSERT_TRUE(bench::setGeneratorFaults("GEN", f));
    test::ScpiClient c(bench::generatorResource("GEN"));
    EXPECT_EQ(c.query("*IDN?;SYST:ERR?"), "TARQ-BENCH,SMB-SIM,100001,1.0;0,\"No error\"");
    EXPECT_EQ(c.query("POW -10;SYST:ERR?"), "-222,\"Data out of range\"");
    bench::configure(bench::defaultBench());
}

// flash=unity writes the unity block over the state file on every start; flash=unity-once only when
// there is none yet, so a calibration stored in an earlier run stays.
TEST(BenchFileFaults, UnityOnceKeepsAStoredBlock) {
    const std::string dir = test::scratchDir(test::testName());
    const bench::ModuleRef ref{"PXI0::1::INSTR", 1};
    auto start = [&](const char *flash) {
        bench::BenchDescription b =
            parse(std::string("[carrier PXI0::1::INSTR]\nmodule 1 = tarq serial=1001 flash=") + flash + "\n");
        b.stateDirectory = dir;
        bench::configure(b);
        return bench::flashContent(ref, 0x7F0000, 345);
    };
    const std::vector<uint8_t> unity = bench::unityBlock(1001), factory = bench::factoryBlock(1001);
    ASSERT_NE(unity, factory);
    EXPECT_EQ(start("unity-once"), unity) << "no state file yet";
    ASSERT_TRUE(bench::setFlashContent(ref, 0x7F0000, factory)); // a calibration stored in this run
    EXPECT_EQ(start("unity-once"), factory) << "the next run keeps it";
    EXPECT_EQ(start("factory"), factory);
    EXPECT_EQ(start("unity"), unity) << "flash=unity erases it";
    EXPECT_EQ(start("unity-once"), unity) << "and it stays erased";
    bench::configure(bench::defaultBench());
}

// Only a regular file is read: a directory, a FIFO and a device are refused by name, and a FIFO
// without a writer is refused at once rather than waited on.
TEST(BenchFileFaults, OnlyRegularFilesAreRead) {
    const std::string dir = test::scratchDir(test::testName());
    const std::string fifo = dir + "/bench.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << errno;
    for (const std::string &path : {dir, fifo, std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        // A load that waits is a failure, not a hang: the watchdog lets it go by opening the FIFO's
        // other end.
        auto load = std::async(std::launch::async, [path] {
            bench::BenchDescription b;
            std::string en, ru;
            const bool ok = bench::loadBenchFile(path, b, en, 1);
            bench::loadBenchFile(path, b, ru, 0);
            return std::make_tuple(ok, en, ru);
        });
        if (load.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "loading waited";
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
        const auto [ok, en, ru] = load.get();
        EXPECT_FALSE(ok);
        EXPECT_EQ(en, path + ": not a regular file");
        EXPECT_EQ(ru, path + ": не обычный файл");
    }
    // A symbolic link to a regular file is that file.
    const std::string real = dir + "/real.bench", link = dir + "/link.bench";
    test::writeAll(real, "[carrier PXI9::1::INSTR]\nmodule 1 = tarq\n");
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    bench::BenchDescription b;
    std::string error;
    ASSERT_TRUE(bench::loadBenchFile(link, b, error)) << error;
    EXPECT_EQ(b.carriers.at(0).resource, "PXI9::1::INSTR");
    // Larger than 1 MiB: refused without reading it all.
    test::writeAll(real, std::string((1u << 20) + 1, '#'));
    EXPECT_FALSE(bench::loadBenchFile(real, b, error));
    EXPECT_EQ(error, real + ": bench file larger than 1 MiB");
    test::writeAll(real, std::string(1u << 20, '#'));
    EXPECT_TRUE(bench::loadBenchFile(real, b, error)) << error;
}

// A splitter or generator output is a source too: a cable from it to another source is refused, as
// one between two sources always was.
TEST(BenchFileFaults, SplitterAndGeneratorOutputsAreSources) {
    const std::string head =
        "[carrier A::INSTR]\nmodule 1 = tarq\n[source S]\n[source T]\n[generator G]\n[cables]\n";
    for (const char *cable : {"S/SPLIT1 = T", "G/RF = S", "S/SPLIT2 = G/RF", "S/SPLIT1 = S/SPLIT2"}) {
        SCOPED_TRACE(cable);
        EXPECT_EQ(refusal(head + cable + "\n"), "t.bench:7: a cable between two sources");
    }
    const bench::BenchDescription b = parse(head + "S/SPLIT1 = A::INSTR/1/CH1\nG/RF = A::INSTR/1/REF\n");
    EXPECT_EQ(b.cables.size(), 2u);
}
