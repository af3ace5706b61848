// SPDX-License-Identifier: GPL-3.0-or-later
// The run loop's costs against baselines measured in the same run, on the simulated bench:
//  - A pass of a cycling run at 1M samples per channel, both channels on, the oscillogram shown, against
//    the same work done by hand: the acquisition (arm, wait), nextarq_readData into kept buffers and
//    PlotWaveform of both channels (target: ratio at most 1.3).
//  - The second of two single passes at 33,553,408 samples per channel (target 1.3), allocating no
//    channel buffer and the peak memory at most 1.2x the two channel buffers plus the plots' values.
//  - A Stop during a 1M-sample cycle is seen within one pass (passes after the click: at most 1).
//  - Waiting for a trigger that does not come keeps the CPU below 10 % of the wall time.
//  - A zoom step (ZoomStep in, then out, each redrawn at once from the graph's summary) on an oscillogram
//    of 64M samples against the same steps on a graph of 100k values (target: ratio at most 2).
#include "nexhost.h"
#include "nexhost_bench.h"
#include "nextarq.h"
#include "panel_session.h"
#include "tarq.h"
#include "tarq_ui.h"

#include <QApplication>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace tarq;
using namespace tarq::shell;

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint16_t kRegControl = 0x0A;

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// A built panel on the default bench, in a scratch directory of its own.
struct Panel {
    uint32_t nhvi = 0;
    PanelSession *r = nullptr;
    std::filesystem::path previous;
    explicit Panel(uint32_t units) {
        const auto dir = std::filesystem::temp_directory_path() / "tarq-bench-acquisition";
        std::filesystem::create_directories(dir);
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        std::filesystem::remove(dir / "tarq.cfg");
        bench::BenchDescription spec = bench::defaultBench();
        spec.stateDirectory = (dir / "state").string();
        bench::configure(spec);
        nexhost_init("PXI0::1::INSTR", 0, 0, &nhvi);
        void *handle = nullptr;
        tarq_init(nhvi, 1, 0, 0, &handle);
        r = static_cast<PanelSession *>(handle);
        if (!r || !LoadPanels(r)) return;
        r->panelsLoaded = 1;
        r->config.channel[0].enabled = r->config.channel[1].enabled = 1;
        r->config.packetSamples = units * 1024;
        r->config.cycleMode = 0;
        ApplyTimeBase(r);
        ApplySettings(r);
    }
    ~Panel() {
        if (r) EndDisplay(r);
        if (nhvi) nexhost_close(nhvi);
        std::filesystem::current_path(previous);
    }
    bool idle() const { return r->gate.idle() && r->pendingCalls.load() == 0; }
    void waitIdle() const {
        const auto end = Clock::now() + std::chrono::seconds(120);
        while (!idle() && Clock::now() < end) {
            ProcessSystemEvents();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    // One Start with the cycle off: one pass, timed from the click to idle.
    double pass() {
        const auto t0 = Clock::now();
        StartRun(r);
        waitIdle();
        return seconds(t0, Clock::now());
    }
};

// The same work without the panel: arm, wait, read into kept buffers, plot both channels.
struct ByHand {
    std::vector<double> a, b;
    int plots[2] = {0, 0};
    double pass(PanelSession *r) {
        const uint32_t vi = r->driverSession;
        const int panel = r->views[0].base->panel, graph = r->views[0].graph;
        const auto t0 = Clock::now();
        nextarq_stop(vi);
        nextarq_trigger(vi);
        uint16_t running = 1;
        while (nextarq_ready_q(vi, &running) == 0 && running)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        uint16_t packets = 0;
        uint32_t samples = 0, pre = 0;
        nextarq_configTime_q(vi, &packets, &samples, &pre);
        a.resize(samples);
        b.resize(samples);
        nextarq_readData(vi, 1, 1, a.data(), b.data(), NEXTARQ_FORMAT_VOLTS);
        for (int k = 0; k < 2; ++k) {
            if (plots[k] > 0) DeleteGraphPlot(panel, graph, plots[k], VAL_NO_DRAW);
            const std::vector<double> &v = k == 0 ? a : b;
            plots[k] = PlotWaveform(panel, graph, v.data(), v.size(), VAL_DOUBLE, 1.0, 0.0, 0.0, 2e-9,
                                    VAL_THIN_LINE, VAL_NO_POINT, VAL_SOLID, 1, 0xE7E809);
        }
        RefreshGraph(panel, graph);
        ProcessSystemEvents();
        return seconds(t0, Clock::now());
    }
    void clear(PanelSession *r) {
        for (int &p : plots)
            if (p > 0) DeleteGraphPlot(r->views[0].base->panel, r->views[0].graph, p, VAL_NO_DRAW);
        plots[0] = plots[1] = 0;
        std::vector<double>().swap(a);
        std::vector<double>().swap(b);
    }
};

long statusKb(const char *key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
    return 0;
}
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Times the passes of one cycling run: from the second arm to the arm `passes` later, read at the panel
// thread's event processing (a timer every millisecond), then the user's Stop.
struct CycleTimer {
    Panel *p = nullptr;
    int passes = 10;
    int arms = 0;
    Clock::time_point first, last;
    static void poll(CycleTimer *t) {
        for (const auto &a : bench::takeRegisterLog({}))
            if (a.write && a.reg == kRegControl && a.value == 0x81) {
                ++t->arms;
                if (t->arms == 2) t->first = Clock::now();
                if (t->arms == 2 + t->passes) t->last = Clock::now();
            }
        if (t->arms >= 2 + t->passes) {
            StopRun(t->p->r);
            return;
        }
        QTimer::singleShot(1, qApp, [t] { poll(t); });
    }
};

void BM_CyclePass1M(benchmark::State &state) {
    Panel p(1024);
    ByHand hand;
    p.pass();
    hand.pass(p.r);
    p.r->config.cycleMode = 1;
    bench::setRegisterLog({}, true);
    double panel = 0.0, alone = 0.0;
    for (auto _ : state) {
        bench::takeRegisterLog({});
        CycleTimer t;
        t.p = &p;
        QTimer::singleShot(1, qApp, [&t] { CycleTimer::poll(&t); });
        StartRun(p.r);
        p.waitIdle();
        panel += seconds(t.first, t.last) / t.passes;
        double byHand = 0.0;
        for (int i = 0; i < t.passes; ++i)
            byHand += hand.pass(p.r);
        alone += byHand / t.passes;
    }
    bench::setRegisterLog({}, false);
    hand.clear(p.r);
    state.counters["ratio_vs_by_hand"] = panel / alone; // target <= 1.3
    state.counters["ms_pass"] = panel / state.iterations() * 1e3;
    state.counters["ms_by_hand"] = alone / state.iterations() * 1e3;
}
BENCHMARK(BM_CyclePass1M)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CyclePass32M(benchmark::State &state) {
    constexpr uint32_t kUnits = 32767; // 33,553,408 samples
    Panel p(kUnits);
    const double n = kUnits * 1024.0;
    double panel = 0.0, alone = 0.0, peakRatio = 0.0;
    bool reused = true;
    for (auto _ : state) {
        // The panel's pass twice: the second must reuse what the first allocated.
        const long before = statusKb("VmRSS:");
        p.pass();
        const double *kept[2] = {p.r->channelData[0].samples.data(), p.r->channelData[1].samples.data()};
        resetPeak();
        panel += p.pass(); // the second pass: buffers and plot storage are there already
        reused = reused && kept[0] == p.r->channelData[0].samples.data() &&
                 kept[1] == p.r->channelData[1].samples.data();
        const long peak = std::max(statusKb("VmHWM:"), statusKb("VmRSS:"));
        // Two channel buffers, and the graph's copy of each trace with its min/max pyramid.
        const double budget = 2 * n * 8 + 2 * (n * 8 + n / 32 * 16 * 8 / 7);
        peakRatio = std::max(peakRatio, (peak - before) * 1024.0 / budget);
        ClearPlots(p.r, -1, -1);
        for (ChannelData &c : p.r->channelData)
            std::vector<double>().swap(c.samples);
        ByHand hand;
        hand.pass(p.r);
        alone += hand.pass(p.r);
        hand.clear(p.r);
    }
    state.counters["ratio_vs_by_hand"] = panel / alone; // target <= 1.3
    state.counters["second_pass_reuses_buffers"] = reused ? 1 : 0;
    state.counters["peak_vs_buffers_and_plots"] = peakRatio; // target <= 1.2
    state.counters["s_pass"] = panel / state.iterations();
    state.counters["s_by_hand"] = alone / state.iterations();
}
BENCHMARK(BM_CyclePass32M)->Unit(benchmark::kMillisecond)->Iterations(1);

// The user's click, made from the panel thread's event processing while the cycle runs there.
struct StopAfter {
    Panel *p;
    int wanted = 3;
    int arms = 0;
    bool clicked = false;
    static void poll(void *data) {
        auto *s = static_cast<StopAfter *>(data);
        for (const auto &a : bench::takeRegisterLog({}))
            s->arms += a.write && a.reg == kRegControl && a.value == 0x81;
        if (s->arms >= s->wanted) {
            s->clicked = true;
            StopRun(s->p->r);
            return;
        }
        QTimer::singleShot(2, qApp, [data] { poll(data); });
    }
};

void BM_StopDuringCycle(benchmark::State &state) {
    Panel p(1024);
    p.r->config.cycleMode = 1;
    bench::setRegisterLog({}, true);
    double after = 0.0;
    for (auto _ : state) {
        bench::takeRegisterLog({});
        StopAfter stop{&p};
        QTimer::singleShot(2, qApp, [&stop] { StopAfter::poll(&stop); });
        StartRun(p.r);
        p.waitIdle();
        int late = 0;
        for (const auto &a : bench::takeRegisterLog({}))
            late += a.write && a.reg == kRegControl && a.value == 0x81;
        after = std::max(after, static_cast<double>(late));
    }
    bench::setRegisterLog({}, false);
    state.counters["passes_after_stop"] = after; // target <= 1
}
BENCHMARK(BM_StopDuringCycle)->Unit(benchmark::kMillisecond)->Iterations(3);

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

void BM_WaitForATrigger(benchmark::State &state) {
    Panel p(1);
    p.r->config.triggerSource = 3; // the synchronisation input: nothing arrives
    p.r->config.autoTrigger = 0;
    ApplySettings(p.r);
    double ratio = 0.0;
    for (auto _ : state) {
        // Each wait is an operation of its own: the Stop that ended the last one does not end it.
        OperationGate::Token wait = p.r->gate.tryBegin(Operation::Read);
        StartAcquisition(p.r);
        std::thread user([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            p.r->gate.requestStop();
        });
        const double cpu0 = cpuSeconds();
        const auto t0 = Clock::now();
        WaitReady(p.r);
        const double wall = seconds(t0, Clock::now());
        ratio = std::max(ratio, (cpuSeconds() - cpu0) / wall);
        user.join();
    }
    state.counters["cpu_vs_wall"] = ratio; // target <= 0.1
}
BENCHMARK(BM_WaitForATrigger)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ZoomStep64M(benchmark::State &state) {
    Panel p(65536); // 64M samples in one packet
    if (!p.r || !p.r->views[1].base) {
        state.SkipWithError("no panel");
        return;
    }
    PanelSession *r = p.r;
    r->config.channel[1].enabled = 0;
    ShowPanelBase(r->views[1].base); // both views, one above the other, equally wide
    const auto fill = [](std::vector<double> &v) {
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = 0.3 * std::sin(static_cast<double>(i) * 0.0628) + 1e-3 * static_cast<double>(i % 7);
    };
    ChannelData &big = r->channelData[0];
    big.samples.resize(r->views[0].sampleCount);
    fill(big.samples);
    big.dataValid = 1;
    ResetScreen(r, 0);
    DrawOscillogram(r, 0);
    // The small record on the spectrum view's graph, with the same time axis arithmetic.
    std::vector<double> small(102400);
    fill(small);
    GraphView &v1 = r->views[1];
    v1.sampleInterval = 2e-9;
    v1.xResetLeft = 0.0;
    v1.xResetRight = 2e-9 * static_cast<double>(small.size());
    v1.yResetBottom = -1.5;
    v1.yResetTop = 1.5;
    ResetScreen(r, 1);
    PlotWaveform(v1.base->panel, v1.graph, small.data(), small.size(), VAL_DOUBLE, 1.0, 0.0, 0.0, 2e-9,
                 VAL_THIN_LINE, VAL_NO_POINT, VAL_SOLID, 1, VAL_YELLOW);
    state.counters["samples_big"] = static_cast<double>(big.samples.size());
    const auto steps = [&](int view) {
        const GraphView &v = r->views[view];
        const double mid = (v.xResetLeft + v.xResetRight) / 2.0;
        const auto t0 = Clock::now();
        ZoomStep(r, view, ZoomMode::X, ZoomAction::In, mid, 0.0);
        RefreshGraph(v.base->panel, v.graph);
        ZoomStep(r, view, ZoomMode::X, ZoomAction::Out, mid, 0.0);
        RefreshGraph(v.base->panel, v.graph);
        return seconds(t0, Clock::now()) / 2.0;
    };
    double tBig = 0, tSmall = 0;
    for (auto _ : state) {
        tBig += steps(0);
        tSmall += steps(1);
    }
    const double it = static_cast<double>(state.iterations());
    state.counters["step_64M_us"] = 1e6 * tBig / it;
    state.counters["step_100k_us"] = 1e6 * tSmall / it;
    state.counters["ratio"] = tBig / tSmall; // target <= 2
}
BENCHMARK(BM_ZoomStep64M)->Unit(benchmark::kMillisecond)->Iterations(50);

} // namespace

int main(int argc, char **argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
