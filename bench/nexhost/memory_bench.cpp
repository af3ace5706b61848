// SPDX-License-Identifier: GPL-3.0-or-later
// What the bench costs: heap bytes per word written through stream 1 (64M words, against the 4 bytes
// of a plain array), and *OPC? round trips per second to the simulated generator through a VISA
// socket session, against the same session on a bare loopback echo peer measured in the same run.
#include "nexhost.h"
#include "nexhost_bench.h"
#include "visa.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// 64 × 2^20 = 67,108,864 words, 256 MiB as a plain uint32 array; written in 1 MiB-word chunks,
// that is 64 chunks per run.
constexpr uint32_t kWords = 64u << 20;
constexpr uint32_t kChunk = 1u << 20;

// The default bench with its state kept in a folder under the system temp directory; used before
// each run and after it, so every run starts from a fresh bench.
tarq::bench::BenchDescription quietBench() {
    auto spec = tarq::bench::defaultBench();
    spec.stateDirectory = (std::filesystem::temp_directory_path() / "tarq-bench-state").string();
    return spec;
}

// Opens the carrier, then the module session on it, and closes them in reverse order.
struct Module {
    uint32_t carrier = 0, s = 0;
    Module() {
        nexhost_init("PXI0::1::INSTR", 0, 0, &carrier);
        nexhost_m_init(carrier, 1, &s);
        nexhost_m_alloc(s, 1, kChunk, 0);
    }
    ~Module() {
        nexhost_m_close(s);
        nexhost_close(carrier);
    }
    void out(uint16_t r, uint16_t v) { nexhost_m_out16(s, r, v); }
    // True while bit 0x10 of register 0x2C is set; writeRun spins on it.
    bool busy() {
        uint16_t v = 0;
        nexhost_m_in16(s, 0x2C, &v);
        return v & 0x10;
    }
    // The driver's write loop: one run of kWords words from address 0, in chunks.
    void writeRun(std::vector<uint32_t> &chunk) {
        out(0x1C, 0);
        out(0x1C, 0);
        out(0x2C, 8);
        nexhost_m_stop(s, 1);
        bool started = false;
        // kWords is exactly 64 × kChunk, so every chunk is full. Each word is built from its
        // index, so the written data is not constant.
        for (uint32_t done = 0; done < kWords; done += kChunk) {
            for (uint32_t i = 0; i < kChunk; ++i)
                chunk[i] = (done + i) * 2654435761u;
            // A write can take fewer words than offered, so the rest of the chunk is offered again
            // until all of it is taken.
            for (uint32_t taken = 0; taken < kChunk;) {
                uint32_t put = 0;
                nexhost_m_write_packet(s, kChunk - taken, chunk.data() + taken, &put);
                taken += put;
            }
            // The stream is started once, after the first chunk has been queued.
            if (!started) nexhost_m_start(s, 1);
            started = true;
            while (busy()) {
            }
            // kChunk / 64 - 1 = 1,048,576 / 64 - 1 = 16,383, which fits in the 16-bit register.
            out(0x2A, static_cast<uint16_t>(kChunk / 64 - 1));
            out(0x2C, 0x8002);
        }
        // Waits for the last chunk's command before the closing write and the stop.
        while (busy()) {
        }
        out(0x2C, 0x8000);
        nexhost_m_stop(s, 1);
    }
};

// Each iteration reconfigures a fresh bench, so the heap growth over writeRun is what the run
// leaves in memory. For example, 288 MiB of growth over 64M words gives 4.5 bytes per word, a
// ratio of 1.125 to the plain array.
void BM_WrittenMemoryBytesPerWord(benchmark::State &state) {
    std::vector<uint32_t> chunk(kChunk);
    double bytesPerWord = 0.0;
    for (auto _ : state) {
        tarq::bench::configure(quietBench());
        Module module;
        const size_t before = mallinfo2().uordblks;
        module.writeRun(chunk);
        const size_t after = mallinfo2().uordblks;
        bytesPerWord = static_cast<double>(after - before) / kWords;
    }
    tarq::bench::configure(quietBench());            // gives the written memory back
    state.counters["bytes_per_word"] = bytesPerWord; // target: at most 4.5
    state.counters["ratio_to_plain_array"] = bytesPerWord / sizeof(uint32_t);
}
BENCHMARK(BM_WrittenMemoryBytesPerWord)->Iterations(1)->Unit(benchmark::kMillisecond);

// A peer that answers every line with "1\n": what the socket round trip itself costs.
class EchoPeer {
  public:
    // Binding to port 0 lets the kernel pick a free loopback port, which getsockname reads back.
    // The thread accepts a single client and sends one "1\n" for each newline it receives, so
    // every "*OPC?\n" gets exactly one reply.
    EchoPeer() {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        ::listen(listen_, 1);
        thread_ = std::thread([this] {
            int c = ::accept(listen_, nullptr, nullptr);
            if (c < 0) return;
            int one = 1;
            // TCP_NODELAY sends each short reply at once, without waiting to coalesce it.
            setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            char buffer[4096];
            ssize_t n;
            while ((n = ::recv(c, buffer, sizeof buffer, 0)) > 0)
                for (ssize_t i = 0; i < n; ++i)
                    if (buffer[i] == '\n') ::send(c, "1\n", 2, MSG_NOSIGNAL);
            ::close(c);
        });
    }
    // Shutting down the listening socket makes a thread still blocked in accept return, so join
    // can finish even if no client connected.
    ~EchoPeer() {
        ::shutdown(listen_, SHUT_RDWR);
        ::close(listen_);
        thread_.join();
    }
    std::string resource() const { return "TCPIP0::127.0.0.1::" + std::to_string(port_) + "::SOCKET"; }

  private:
    int listen_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// Round trips of "*OPC?" per second on a VISA socket session to `resource`, over `seconds`.
double roundTripsPerSecond(const std::string &resource, double seconds) {
    // Each round trip writes six bytes and reads until the termination character; any other read
    // status ends the loop. The rate divides the count by the time up to the last reply.
    ViSession rm = 0, vi = 0;
    viOpenDefaultRM(&rm);
    if (viOpen(rm, resource.c_str(), 0, 0, &vi) != VI_SUCCESS) {
        viClose(rm);
        return 0.0;
    }
    viSetAttribute(vi, VI_ATTR_TMO_VALUE, 2000);
    viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, 1);
    uint64_t count = 0;
    const auto start = std::chrono::steady_clock::now();
    auto now = start;
    while (now - start < std::chrono::duration<double>(seconds)) {
        uint32_t n = 0;
        char reply[16];
        viWrite(vi, "*OPC?\n", 6, &n);
        if (viRead(vi, reply, sizeof reply, &n) != VI_SUCCESS_TERM_CHAR) break;
        ++count;
        now = std::chrono::steady_clock::now();
    }
    // Closing the resource manager also closes the session opened from it.
    viClose(rm);
    return count / std::chrono::duration<double>(now - start).count();
}

// Measures the simulated generator for one second, then a fresh echo peer for one second in the
// same iteration. Reconfiguring afterwards drops the generator; the ratio is 0 if the echo peer
// gave no rate.
void BM_GeneratorOpcRoundTrips(benchmark::State &state) {
    auto spec = quietBench();
    tarq::bench::GeneratorDescription g;
    g.name = "GEN";
    spec.generators.push_back(g);
    tarq::bench::configure(spec);
    double generator = 0.0, echo = 0.0;
    for (auto _ : state) {
        generator = roundTripsPerSecond(tarq::bench::generatorResource("GEN"), 1.0);
        EchoPeer peer;
        echo = roundTripsPerSecond(peer.resource(), 1.0);
    }
    tarq::bench::configure(quietBench());
    state.counters["generator_per_s"] = generator;
    state.counters["echo_per_s"] = echo;
    state.counters["ratio_to_echo"] = echo > 0 ? generator / echo : 0.0;
}
// One iteration is enough, since each side already times itself over a fixed second.
BENCHMARK(BM_GeneratorOpcRoundTrips)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
