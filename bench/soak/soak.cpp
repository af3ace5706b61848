// SPDX-License-Identifier: GPL-3.0-or-later
// Soak on the simulated bench: 10,000 acquisition passes on one connection (configure, arm, wait,
// read both channels in volts), then 1,000 connect/close cycles, with the process's resident memory,
// open file descriptors, threads and the bench's open sessions (carrier, VISA and module sessions)
// sampled as it goes. What counts is growth after the warm-up (the first tenth of each phase, where
// plan caches, the noise table and allocator pools fill): it is printed per phase, and the program
// fails when memory exceeds the noise allowance below or any count grows at all. A leaked session
// holds no descriptor and little memory, so it is the session count that shows it.
// Usage: tarq_soak [passes] [cycles]
#include "nexhost.h"
#include "nexhost_bench.h"
#include "nextarq.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Sample {
    long rssKiB = 0;
    int fds = 0;
    int threads = 0;
    size_t sessions = 0; // open in the carrier library and its VISA subset
};

Sample sample() {
    Sample s;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) s.rssKiB = std::strtol(line.c_str() + 6, nullptr, 10);
        if (line.rfind("Threads:", 0) == 0) s.threads = std::atoi(line.c_str() + 8);
    }
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++s.fds;
        closedir(d);
        s.fds -= 3; // ".", ".." and the descriptor of the listing itself
    }
    s.sessions = tarq::bench::openSessions().size();
    return s;
}

[[noreturn]] void fail(const char *what, int32_t status) {
    std::fprintf(stderr, "soak: %s failed with %d\n", what, status);
    std::exit(2);
}

void check(const char *what, int32_t status) {
    if (status < 0) fail(what, status);
}

// Growth from the end of the warm-up to the end of the phase, and the largest value seen.
struct Phase {
    const char *name;
    std::vector<Sample> samples;
    void report(double seconds) const {
        const Sample &warm = samples[samples.size() / 10], &last = samples.back();
        long peak = 0;
        for (const Sample &s : samples)
            peak = std::max(peak, s.rssKiB);
        std::printf("%-22s %7zu samples in %6.1f s: RSS %ld KiB after warm-up, %ld KiB at the end "
                    "(%+ld KiB), peak %ld KiB; fds %d -> %d; threads %d -> %d; sessions %zu -> %zu "
                    "(most %zu)\n",
                    name, samples.size(), seconds, warm.rssKiB, last.rssKiB, last.rssKiB - warm.rssKiB, peak,
                    warm.fds, last.fds, warm.threads, last.threads, warm.sessions, last.sessions,
                    mostSessions());
    }
    size_t mostSessions() const {
        size_t most = 0;
        for (const Sample &s : samples)
            most = std::max(most, s.sessions);
        return most;
    }
    bool grew(long allowanceKiB) const {
        const Sample &warm = samples[samples.size() / 10], &last = samples.back();
        return last.rssKiB - warm.rssKiB > allowanceKiB || last.fds > warm.fds ||
               last.threads > warm.threads || last.sessions > warm.sessions;
    }
};

} // namespace

int main(int argc, char **argv) {
    const int passes = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int cycles = argc > 2 ? std::atoi(argv[2]) : 1000;
    const uint32_t samples = 16384; // per channel and pass
    const char *dir = std::getenv("TARQ_BENCH_SCRATCH");
    const std::string scratch = std::string(dir && *dir ? dir : "/tmp/tarq-bench-scratch") + "/soak-state";
    auto spec = tarq::bench::defaultBench();
    spec.stateDirectory = scratch;
    spec.timeFactor = 1e-3; // the acquisition's own duration is not what is soaked
    tarq::bench::configure(spec);
    const size_t openAtStart = tarq::bench::openSessions().size();

    Phase acquire{"acquisition passes", {}};
    uint32_t nhvi = 0, vi = 0;
    check("nexhost_init", nexhost_init("PXI0::1::INSTR", 1, 1, &nhvi));
    check("nextarq_init", nextarq_init("PXI0::1::INSTR", 1, 1, &vi));
    check("nextarq_connect", nextarq_connect(vi, nhvi, 1, 1, 1));
    std::vector<double> ch1(samples), ch2(samples);
    auto t0 = Clock::now();
    for (int i = 0; i < passes; ++i) {
        check("nextarq_configTime", nextarq_configTime(vi, 1, samples, 0));
        check("nextarq_configTrigger", nextarq_configTrigger(vi, 0, 0, 0.0));
        check("nextarq_trigger", nextarq_trigger(vi));
        check("nextarq_event", nextarq_event(vi));
        uint16_t busy = 1;
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (busy && Clock::now() < end)
            check("nextarq_ready_q", nextarq_ready_q(vi, &busy));
        if (busy) fail("the acquisition never ended", 0);
        check("nextarq_readData", nextarq_readData(vi, 1, 1, ch1.data(), ch2.data(), NEXTARQ_FORMAT_VOLTS));
        if (i % 50 == 0) acquire.samples.push_back(sample());
    }
    acquire.samples.push_back(sample());
    const double acquireSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    nextarq_close(vi);
    nexhost_close(nhvi);

    Phase connect{"connect/close cycles", {}};
    t0 = Clock::now();
    for (int i = 0; i < cycles; ++i) {
        check("nexhost_init", nexhost_init("PXI0::1::INSTR", 1, 1, &nhvi));
        check("nextarq_init", nextarq_init("PXI0::1::INSTR", 1, 1, &vi));
        check("nextarq_connect", nextarq_connect(vi, nhvi, 1, 1, 1));
        check("nextarq_close", nextarq_close(vi));
        check("nexhost_close", nexhost_close(nhvi));
        if (i % 10 == 0) connect.samples.push_back(sample());
    }
    connect.samples.push_back(sample());
    // Everything was closed: what stays open is a leak whatever the samples said.
    const size_t openAtEnd = tarq::bench::openSessions().size();
    const double connectSeconds = std::chrono::duration<double>(Clock::now() - t0).count();

    std::printf("soak: %d passes of %u samples per channel, %d connect/close cycles\n", passes, samples,
                cycles);
    acquire.report(acquireSeconds);
    connect.report(connectSeconds);
    // Noise: the allocator returns memory to the system in steps; 1 MiB is far below one leaked
    // packet per pass (128 KiB each, 1.25 GiB over the passes) or one leaked session per cycle.
    const long allowanceKiB = 1024;
    std::printf("soak: %zu sessions open before the first connection, %zu after the last close\n",
                openAtStart, openAtEnd);
    const bool grew = acquire.grew(allowanceKiB) || connect.grew(allowanceKiB) || openAtEnd > openAtStart;
    std::printf("soak: %s\n", grew ? "GROWTH beyond the noise allowance" : "no growth beyond noise");
    return grew ? 1 : 0;
}
