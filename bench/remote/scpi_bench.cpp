// SPDX-License-Identifier: GPL-3.0-or-later
// The SCPI server in one process and one run against its baselines, over loopback TCP on the
// simulated bench:
// - FETCh:WAVeform? CH1 of one packet of 16M samples as REAL,64 (128 MiB), read whole by a local
//   client, against nextarq_readData of the same packet plus the same bytes sent over a loopback
//   socket to the same kind of reader. Counter rate_ratio: baseline time / server time (the server's
//   rate as a fraction of the baseline's; 1.0 is as fast).
// - A *IDN? round trip against a bare loopback echo of the same line by a thread that reads and
//   writes its socket. Counter time_ratio: server time / echo time.
#include "nexhost.h"
#include "nexhost_bench.h"
#include "nextarq.h"
#include "scpi_instrument.h"
#include "scpi_server.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// 16,777,216 samples as REAL,64 doubles are 134,217,728 bytes, the payload both fetch benchmarks
// move.
constexpr uint32_t kSamples = 16u << 20;
// The baseline benchmarks write these means and the later ones read them; a ratio is only reported
// when its baseline is above zero.
double fetchBaseline = 0.0, echoBaseline = 0.0; // seconds, from the same run

// The bench module, connected once for the whole run.
struct Module {
    uint32_t nhvi = 0, vi = 0;
    bool ok = false;
    // ok stays false if the scratch directory cannot be made or any of the three driver calls
    // fails. The lock directory and the bench state are set before the driver is opened.
    Module() {
        const char *dir = std::getenv("TARQ_BENCH_SCRATCH");
        const std::string scratch = dir && *dir ? dir : "/tmp/tarq-bench-scratch";
        if (std::system(("mkdir -p '" + scratch + "/state'").c_str()) != 0) return;
        setenv("TARQ_LOCK_DIR", (scratch + "/locks").c_str(), 1);
        auto spec = tarq::bench::defaultBench();
        spec.stateDirectory = scratch + "/state";
        tarq::bench::configure(spec);
        ok = nexhost_init("PXI0::1::INSTR", 1, 1, &nhvi) == 0 &&
             nextarq_init("PXI0::1::INSTR", 1, 1, &vi) == 0 && nextarq_connect(vi, nhvi, 1, 1, 1) == 0;
    }
};
// A function-local static, built on the first call, so the three benchmarks that use it share one
// connected session.
Module &module() {
    static Module m;
    return m;
}

int connectTo(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    // A failed connect returns -1. Once connected, TCP_NODELAY disables Nagle's algorithm, so a
    // short request line goes out at once instead of waiting to be coalesced.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return -1;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Listening on port 0 lets the system choose a free port; getsockname reads it back, converted to
// host byte order.
uint16_t portOf(int listenFd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(listenFd, reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
}

// recv may return fewer bytes than asked, so this loops until n reaches zero. It returns false
// when the peer closes (0) or on error.
bool readExactly(int fd, char *to, size_t n) {
    while (n > 0) {
        const ssize_t r = ::recv(fd, to, n, 0);
        if (r <= 0) return false;
        to += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Reads a reply line as a client does: what the socket holds, until it ends in '\n'.
bool readLine(int fd, std::string &line) {
    line.clear();
    char buffer[4096];
    // Only the end of the accumulated data is checked, so everything received up to a trailing
    // '\n' stays in line, even if it holds more than one reply.
    while (line.empty() || line.back() != '\n') {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        line.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

// The server of this process on a free port, served by a thread.
struct Server {
    tarq::remote::Dispatcher dispatcher;
    std::atomic<bool> stop{false};
    // The read end goes to serve. The destructor writes one byte to the write end.
    int wake[2] = {-1, -1};
    int listenFd = -1;
    uint16_t port = 0;
    std::thread thread;
    // The thread is started last because its lambda reads listenFd, dispatcher, stop and wake[0],
    // which must all exist first.
    explicit Server(uint32_t vi) : dispatcher(vi) {
        std::string error, bound;
        listenFd = tarq::remote::listenOn("127.0.0.1:0", error, bound);
        port = portOf(listenFd);
        if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) std::abort();
        thread = std::thread([this] { tarq::remote::serve(listenFd, dispatcher, stop, wake[0]); });
    }
    ~Server() {
        // stop is set before the byte is written, so the flag is already set when the byte
        // arrives. The thread is joined before any descriptor is closed.
        stop = true;
        [[maybe_unused]] ssize_t n = ::write(wake[1], "x", 1);
        thread.join();
        ::close(listenFd);
        ::close(wake[0]);
        ::close(wake[1]);
    }
};

void BM_DriverReadPlusLoopback16M(benchmark::State &state) {
    Module &m = module();
    if (!m.ok || nextarq_configTime(m.vi, 1, kSamples, 0) != 0 ||
        nextarq_configTrigger(m.vi, 0, 1, 0.0) != 0) {
        state.SkipWithError("bench session failed");
        return;
    }
    // One acquisition before the loop: every iteration then reads the same finished packet again.
    nextarq_stop(m.vi);
    nextarq_trigger(m.vi);
    nextarq_event(m.vi);
    for (uint16_t busy = 1; busy;)
        nextarq_ready_q(m.vi, &busy);
    std::string error, bound;
    const int listenFd = tarq::remote::listenOn("127.0.0.1:0", error, bound);
    const int client = connectTo(portOf(listenFd));
    int sender = -1;
    // accept4 is retried until it returns a descriptor for the connection connectTo just made.
    while (sender < 0)
        sender = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    std::vector<double> packet(kSamples);
    std::vector<char> received(kSamples * sizeof(double));
    double total = 0.0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        // The driver read and the send run on their own thread while this thread receives, so the
        // time covers both, as the server's fetch does. MSG_NOSIGNAL turns a closed peer into an
        // error return instead of SIGPIPE, and the loop resends after partial sends.
        std::thread send([&] {
            nextarq_readData(m.vi, 1, 1, packet.data(), nullptr, NEXTARQ_FORMAT_VOLTS);
            const char *p = reinterpret_cast<const char *>(packet.data());
            for (size_t left = received.size(); left > 0;) {
                const ssize_t n = ::send(sender, p, left, MSG_NOSIGNAL);
                if (n <= 0) return;
                p += n;
                left -= static_cast<size_t>(n);
            }
        });
        const bool ok = readExactly(client, received.data(), received.size());
        send.join();
        total += std::chrono::duration<double>(Clock::now() - t0).count();
        if (!ok) state.SkipWithError("loopback transfer failed");
    }
    // Mean seconds per iteration, kept for BM_ScpiFetchWaveform16M's rate_ratio.
    fetchBaseline = total / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * received.size()));
    ::close(client);
    ::close(sender);
    ::close(listenFd);
}

void BM_ScpiFetchWaveform16M(benchmark::State &state) {
    Module &m = module();
    if (!m.ok) {
        state.SkipWithError("bench session failed");
        return;
    }
    Server server(m.vi);
    const int client = connectTo(server.port);
    std::string line;
    // One packet of kSamples with no presamples and a software trigger, started once. Only the
    // exact reply "1\n" to *OPC? counts as success.
    const std::string setup =
        "ACQ:PACK 1;POIN " + std::to_string(kSamples) + ";PRES 0;:TRIG:SOUR SOFT;:INIT;*OPC?\n";
    if (::send(client, setup.data(), setup.size(), 0) < 0 || !readLine(client, line) || line != "1\n") {
        state.SkipWithError("the acquisition failed");
        return;
    }
    // One extra byte for the '\n' that must follow the block.
    std::vector<char> received(kSamples * sizeof(double) + 1);
    double total = 0.0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        char head[11] = {};
        // The reply is a definite-length block: '#', one digit giving how many length digits
        // follow, then the length. For 134,217,728 bytes the header is #9134217728, and head[1] -
        // '0' is 9. The length must equal the payload size before payload and newline are read.
        bool ok = ::send(client, "FETC:WAV? CH1\n", 14, 0) == 14 && readExactly(client, head, 2) &&
                  readExactly(client, head + 2, static_cast<size_t>(head[1] - '0')) &&
                  std::strtoull(head + 2, nullptr, 10) == kSamples * sizeof(double) &&
                  readExactly(client, received.data(), received.size());
        total += std::chrono::duration<double>(Clock::now() - t0).count();
        // The last received byte must be the block's terminating newline.
        if (!ok || received.back() != '\n') state.SkipWithError("the block did not come whole");
    }
    const double seconds = total / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (received.size() - 1)));
    // Baseline time over server time: 0.20 s against 0.25 s gives 0.8, the server at 80 % of the
    // baseline's rate.
    if (fetchBaseline > 0) state.counters["rate_ratio"] = fetchBaseline / seconds;
    ::close(client);
}

void BM_LoopbackEcho(benchmark::State &state) {
    std::string error, bound;
    const int listenFd = tarq::remote::listenOn("127.0.0.1:0", error, bound);
    const int client = connectTo(portOf(listenFd));
    int peer = -1;
    while (peer < 0)
        peer = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    int one = 1;
    // The echoing end also disables Nagle's algorithm, so neither direction waits to coalesce the
    // six-byte line.
    setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread echo([peer] {
        char buffer[256];
        for (;;) {
            const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
            // The thread ends when recv reports close or error, or when a send is short.
            if (n <= 0 || ::send(peer, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) return;
        }
    });
    std::string line;
    double total = 0.0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (::send(client, "*IDN?\n", 6, 0) != 6 || !readLine(client, line))
            state.SkipWithError("echo failed");
        total += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    echoBaseline = total / static_cast<double>(state.iterations());
    ::shutdown(client, SHUT_RDWR);
    echo.join();
    ::close(client);
    ::close(peer);
    ::close(listenFd);
}

void BM_ScpiIdnRoundTrip(benchmark::State &state) {
    Module &m = module();
    if (!m.ok) {
        state.SkipWithError("bench session failed");
        return;
    }
    Server server(m.vi);
    const int client = connectTo(server.port);
    std::string line;
    double total = 0.0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        // rfind at position 0 checks only that the reply begins with "TARQ,".
        if (::send(client, "*IDN?\n", 6, 0) != 6 || !readLine(client, line) || line.rfind("TARQ,", 0) != 0)
            state.SkipWithError("*IDN? failed");
        total += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    const double seconds = total / static_cast<double>(state.iterations());
    // Server time over echo time: 30 µs against 20 µs gives 1.5.
    if (echoBaseline > 0) state.counters["time_ratio"] = seconds / echoBaseline;
    ::close(client);
}

} // namespace

// Baselines first: each ratio divides by the baseline measured just before it.
BENCHMARK(BM_DriverReadPlusLoopback16M)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
// Five fixed iterations, each moving one 128 MiB block.
BENCHMARK(BM_ScpiFetchWaveform16M)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_LoopbackEcho)->Unit(benchmark::kMicrosecond)->Iterations(20000)->UseRealTime();
// 20,000 fixed round trips, the same count as the echo baseline.
BENCHMARK(BM_ScpiIdnRoundTrip)->Unit(benchmark::kMicrosecond)->Iterations(20000)->UseRealTime();
BENCHMARK_MAIN();
