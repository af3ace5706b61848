// SPDX-License-Identifier: GPL-3.0-or-later
// The front panel's file exports and RAM tests against what they cannot avoid, measured in the same
// run on the same bench session:
//  - .wfm export in codes and in volts against nextarq_readData of the same packets into memory plus
//    a plain fwrite of the same bytes (targets: at most 2x codes, 3x volts);
//  - .wfm import against a plain fread of the same bytes plus the module write (2x codes, 3x volts);
//  - CSV export against the formatting of the same numbers into memory (at most 4x);
//  - what each export adds to the process's peak memory at 64M samples against 16M (at most 1.1x:
//    the exports stream packet by packet, so their memory does not grow with the record);
//  - a pattern test against nextarq_writeData + nextarq_readData in format 4 of the same words (1.2x);
//  - the volume test per packet against a read of one packet in volts plus two flat-top window and
//    spectrum passes (1.5x).
// Sizes are smaller than the module's largest so that a run takes seconds; every ratio is per byte.
#include "../common/process_memory.h"
#include "analysis.h"
#include "csv_export.h"
#include "nexhost.h"
#include "nexhost_bench.h"
#include "nextarq.h"
#include "ram_tests.h"
#include "waveform_file.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::string scratch() {
    const char *dir = std::getenv("TARQ_BENCH_SCRATCH");
    std::string path = dir && *dir ? dir : "/tmp/tarq-bench-scratch";
    std::string cmd = "mkdir -p '" + path + "/state'";
    if (std::system(cmd.c_str()) != 0) std::exit(1);
    return path;
}

// A session on a fresh bench whose memory holds `packets` packets of `samples` loaded words.
struct Session {
    uint32_t nhvi = 0, vi = 0;
    Session(uint16_t packets, uint32_t samples) {
        auto spec = tarq::bench::defaultBench();
        spec.stateDirectory = scratch() + "/state";
        tarq::bench::configure(spec);
        if (nexhost_init("PXI0::1::INSTR", 1, 1, &nhvi) != 0 ||
            nextarq_init("PXI0::1::INSTR", 1, 1, &vi) != 0 || nextarq_connect(vi, nhvi, 1, 1, 1) != 0 ||
            nextarq_configTime(vi, packets, samples, 0) != 0) {
            std::fprintf(stderr, "bench session failed\n");
            std::exit(1);
        }
        std::vector<uint32_t> words(samples);
        for (uint32_t p = 1; p <= packets; ++p) {
            for (uint32_t i = 0; i < samples; ++i)
                words[i] = (i * 2654435761u + p) & 0x3FFF3FFFu;
            nextarq_writeData(vi, static_cast<int16_t>(p), 1, words.data(), nullptr, NEXTARQ_FORMAT_WORDS);
        }
    }
    ~Session() {
        nextarq_close(vi);
        nexhost_close(nhvi);
    }
};

constexpr uint16_t kPackets = 2;
constexpr uint32_t kSamples = 4u << 20;

// Packets read into memory in the unit's array format, then written plainly.
double readThenWrite(const Session &s, bool codes, const std::string &path) {
    std::vector<uint32_t> words;
    std::vector<double> a, b;
    const auto t0 = Clock::now();
    FILE *f = std::fopen(path.c_str(), "wb");
    for (int16_t p = 1; p <= kPackets; ++p) {
        if (codes) {
            words.resize(kSamples);
            nextarq_readData(s.vi, p, 1, words.data(), nullptr, NEXTARQ_FORMAT_WORDS);
            std::fwrite(words.data(), 4, kSamples, f);
        } else {
            a.resize(kSamples);
            b.resize(kSamples);
            nextarq_readData(s.vi, p, 1, a.data(), b.data(), NEXTARQ_FORMAT_VOLTS);
            std::fwrite(a.data(), 8, kSamples, f); // the same number of bytes as the pairs
            std::fwrite(b.data(), 8, kSamples, f);
        }
    }
    std::fclose(f);
    return since(t0);
}

void BM_ExportWaveform(benchmark::State &state) {
    const bool codes = state.range(0) == 0;
    Session s(kPackets, kSamples);
    const std::string file = scratch() + "/export.wfm", plain = scratch() + "/plain.bin";
    tarq::shell::WaveformExport what;
    what.codes = codes;
    double tExport = 0, tBase = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (tarq::shell::exportWaveform(s.vi, file, what) != tarq::shell::kWaveformOk) {
            state.SkipWithError("export failed");
            break;
        }
        const double e = since(t0);
        tExport += e;
        tBase += readThenWrite(s, codes, plain);
        state.SetIterationTime(e);
    }
    std::remove(file.c_str());
    std::remove(plain.c_str());
    state.counters["ratio_to_read_and_fwrite"] = tExport / tBase; // target: 2 codes, 3 volts
}
BENCHMARK(BM_ExportWaveform)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ImportWaveform(benchmark::State &state) {
    const bool codes = state.range(0) == 0;
    Session s(kPackets, kSamples);
    const std::string file = scratch() + "/import.wfm";
    tarq::shell::WaveformExport what;
    what.codes = codes;
    if (tarq::shell::exportWaveform(s.vi, file, what) != tarq::shell::kWaveformOk) std::exit(1);
    const size_t perPacket = size_t{kSamples} * (codes ? 4 : 16);
    std::vector<char> bytes(perPacket);
    std::vector<uint32_t> words(kSamples);
    double tImport = 0, tBase = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        tarq::shell::WaveformFile f;
        if (tarq::shell::openWaveformFile(file, f) != tarq::shell::kWaveformOk ||
            tarq::shell::loadWaveformBody(s.vi, f) != tarq::shell::kWaveformOk) {
            state.SkipWithError("import failed");
            break;
        }
        const double imp = since(t0);
        // A plain read of the same bytes, and the module write of the same packets from memory.
        t0 = Clock::now();
        FILE *in = std::fopen(file.c_str(), "rb");
        std::fseek(in, 16, SEEK_SET);
        for (int16_t p = 1; p <= kPackets; ++p) {
            if (std::fread(bytes.data(), 1, perPacket, in) != perPacket) std::exit(1);
            nextarq_writeData(s.vi, p, 1, words.data(), nullptr, NEXTARQ_FORMAT_WORDS);
        }
        std::fclose(in);
        tBase += since(t0);
        tImport += imp;
        state.SetIterationTime(imp);
    }
    std::remove(file.c_str());
    state.counters["ratio_to_fread_and_write"] = tImport / tBase; // target: 2 codes, 3 volts
}
BENCHMARK(BM_ImportWaveform)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ExportCsv(benchmark::State &state) {
    constexpr uint32_t kCsvSamples = 1u << 20;
    Session s(kPackets, kCsvSamples);
    const std::string file = scratch() + "/export.csv";
    std::vector<double> a(kCsvSamples), b(kCsvSamples);
    nextarq_readData(s.vi, 1, 1, a.data(), b.data(), NEXTARQ_FORMAT_VOLTS);
    std::vector<char> text(1u << 16);
    double tCsv = 0, tFormat = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (tarq::shell::exportCsv(s.vi, file, {}) != tarq::shell::kWaveformOk) {
            state.SkipWithError("export failed");
            break;
        }
        const double csv = since(t0);
        // The same number of lines formatted into a reused buffer.
        t0 = Clock::now();
        size_t used = 0, total = 0;
        for (int p = 0; p < kPackets; ++p)
            for (uint32_t i = 0; i < kCsvSamples; ++i) {
                if (used + 96 > text.size()) {
                    total += used;
                    used = 0;
                }
                char *q = text.data() + used, *end = text.data() + text.size();
                q = std::to_chars(q, end, i * 2e-9, std::chars_format::general, 9).ptr;
                *q++ = ',';
                q = std::to_chars(q, end, a[i], std::chars_format::general, 9).ptr;
                *q++ = ',';
                q = std::to_chars(q, end, b[i], std::chars_format::general, 9).ptr;
                *q++ = '\n';
                used = static_cast<size_t>(q - text.data());
            }
        benchmark::DoNotOptimize(total += used);
        tFormat += since(t0);
        tCsv += csv;
        state.SetIterationTime(csv);
    }
    std::remove(file.c_str());
    state.counters["ratio_to_formatting"] = tCsv / tFormat; // target: at most 4
}
BENCHMARK(BM_ExportCsv)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PatternTest(benchmark::State &state) {
    // Many packets, as a module holds: the test's two packet buffers are made once per test.
    constexpr uint16_t kTestPackets = 32;
    constexpr uint32_t kTestSamples = 1u << 20;
    Session s(kTestPackets, kTestSamples);
    tarq::shell::RamTestSession session;
    session.vi = s.vi;
    session.config = tarq::shell::defaultConfig();
    session.config.packetCount = kTestPackets;
    session.config.packetSamples = kTestSamples;
    // The test's own words, made before the baseline's timing starts.
    std::vector<uint32_t> words(size_t{kTestPackets} * kTestSamples), back(kTestSamples);
    uint32_t bit = 0;
    for (uint32_t p = 1; p <= kTestPackets; ++p)
        tarq::shell::fillPattern(tarq::shell::kIncrement32, p, kTestSamples,
                                 words.data() + size_t{p - 1} * kTestSamples, bit);
    double tTest = 0, tBase = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (tarq::shell::memoryPatternTest(session, tarq::shell::kIncrement32).verdict !=
            tarq::shell::Verdict::Pass) {
            state.SkipWithError("pattern test failed");
            break;
        }
        const double test = since(t0);
        t0 = Clock::now();
        for (int16_t p = 1; p <= kTestPackets; ++p)
            nextarq_writeData(s.vi, p, 1, words.data() + size_t(p - 1) * kTestSamples, nullptr,
                              NEXTARQ_FORMAT_WORDS);
        for (int16_t p = 1; p <= kTestPackets; ++p)
            nextarq_readData(s.vi, p, 1, back.data(), nullptr, NEXTARQ_FORMAT_WORDS);
        tBase += since(t0);
        tTest += test;
        state.SetIterationTime(test);
    }
    state.counters["ratio_to_write_and_read"] = tTest / tBase; // target: at most 1.2
}
BENCHMARK(BM_PatternTest)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_VolumeTestPerPacket(benchmark::State &state) {
    constexpr uint16_t kTestPackets = 3;
    constexpr uint32_t kTestSamples = 1u << 20;
    Session s(1, 1024);
    tarq::bench::setTimeFactor(1e-3); // acquisition time is not what is measured
    tarq::shell::RamTestSession session;
    session.vi = s.vi;
    session.config = tarq::shell::defaultConfig();
    session.config.packetSamples = 1024;
    std::vector<double> a(kTestSamples), b(kTestSamples), work(kTestSamples), amp(kTestSamples / 2),
        phase(kTestSamples / 2);
    double tTest = 0, tBase = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (tarq::shell::memoryVolumeTest(session, {kTestPackets, kTestSamples, 1.0}).verdict !=
            tarq::shell::Verdict::Pass) {
            state.SkipWithError("volume test failed");
            break;
        }
        const double test = since(t0);
        // What each packet cannot avoid: the acquisition of the same size (run as the test runs it),
        // then per packet a read in volts and two window + spectrum passes.
        nextarq_configAdcMode(s.vi, 1, 0);
        nextarq_configMode(s.vi, 1);
        nextarq_configTime(s.vi, kTestPackets, kTestSamples, 0);
        t0 = Clock::now();
        nextarq_stop(s.vi);
        nextarq_trigger(s.vi);
        for (uint16_t busy = 1; busy;)
            nextarq_ready_q(s.vi, &busy);
        for (int16_t p = 1; p <= kTestPackets; ++p) {
            nextarq_readData(s.vi, p, 1, a.data(), b.data(), NEXTARQ_FORMAT_VOLTS);
            for (const auto *ch : {&a, &b}) {
                std::copy(ch->begin(), ch->end(), work.begin());
                WindowConstants k{};
                double df = 0;
                ScaledWindow(work.data(), kTestSamples, TARQ_WINDOW_FLAT_TOP, &k);
                AmpPhaseSpectrum(work.data(), kTestSamples, 1, 2e-9, amp.data(), phase.data(), &df);
            }
        }
        tBase += since(t0);
        tTest += test;
        state.SetIterationTime(test);
    }
    tarq::bench::setTimeFactor(1.0);
    state.counters["ratio_to_read_and_spectra"] = tTest / tBase; // target: at most 1.5
}
BENCHMARK(BM_VolumeTestPerPacket)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// What an export adds to the peak resident memory, the module memory already filled.
double exportPeakBytes(uint16_t packets, uint32_t samples, int kind, const std::string &file) {
    Session s(packets, samples);
    double rss0 = 0, hwm0 = 0, rss1 = 0, hwm1 = 0;
    tarq::benchmem::ResetPeak();
    tarq::benchmem::Memory(&rss0, &hwm0);
    int status = tarq::shell::kWaveformOk;
    if (kind == 2) {
        status = tarq::shell::exportCsv(s.vi, file, {});
    } else {
        tarq::shell::WaveformExport what;
        what.codes = kind == 0;
        status = tarq::shell::exportWaveform(s.vi, file, what);
    }
    tarq::benchmem::Memory(&rss1, &hwm1);
    std::remove(file.c_str());
    // Below one page the peak cannot be told from noise: it counts as one page.
    return status == tarq::shell::kWaveformOk ? std::max(hwm1 - rss0, 4096.0) : -1.0;
}

// Kinds: 0 .wfm in codes, 1 .wfm in volts, 2 CSV; 16M and 64M samples as 4 and 16 packets of 4M.
void BM_ExportMemory(benchmark::State &state) {
    const int kind = static_cast<int>(state.range(0));
    const std::string file = scratch() + (kind == 2 ? "/memory.csv" : "/memory.wfm");
    double small = 0, large = 0;
    for (auto _ : state) {
        small = exportPeakBytes(4, kSamples, kind, file);
        large = exportPeakBytes(16, kSamples, kind, file);
        if (small < 0 || large < 0) {
            state.SkipWithError("export failed");
            break;
        }
    }
    state.counters["peak_MB_16M"] = small / 1048576.0;
    state.counters["peak_MB_64M"] = large / 1048576.0;
    state.counters["ratio_64M_to_16M"] = large / small; // target: at most 1.1
}
BENCHMARK(BM_ExportMemory)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
