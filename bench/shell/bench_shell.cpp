// SPDX-License-Identifier: GPL-3.0-or-later
// The shell's costs against baselines measured in the same run:
//  - Start-up: tarq_display from its call to the main panel shown (all panels, tool bars, menus,
//    configuration applied), against loading the same .ui panels with the toolkit alone
//    (target: ratio at most 2).
//  - ProgressStep, the call every long operation makes at every step, against one ProcessSystemEvents
//    (target: ratio at most 1.5).
#include "nexhost.h"
#include "nexhost_bench.h"
#include "panel_session.h"
#include "tarq.h"
#include "tarq_ui.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <vector>

using namespace tarq::shell;

namespace {

using Clock = std::chrono::steady_clock;

// The panels the start-up builds, loaded the plain way; each round discards them again.
double loadPanelsAlone() {
    const auto t0 = Clock::now();
    std::vector<int> top;
    const int main = LoadPanel(0, ResourceDir(), "MAIN");
    top.push_back(main);
    for (const char *name : {"IMAGES", "ABOUT", "MSR", "TST", "ACP", "CLB"})
        top.push_back(LoadPanel(0, ResourceDir(), name));
    const int area = LoadPanel(main, ResourceDir(), "PQ");
    const int arm = LoadPanel(main, ResourceDir(), "ARM");
    for (const char *name : {"MD", "TM", "TRG", "TMP", "CH", "CH"})
        LoadPanel(arm, ResourceDir(), name);
    for (int k = 0; k < 2; ++k) {
        const int container = LoadPanel(area, ResourceDir(), "PQ");
        LoadPanel(container, ResourceDir(), "GP");
    }
    for (int k = 0; k < 9; ++k) // the tool bars' backing panels
        LoadPanel(main, ResourceDir(), "TOOL");
    for (const char *name : {"AMP", "AMP", "SLIDE", "PNPAC", "PFFTW", "PMSRR", "PFFTU", "PFC", "PSN", "CSGNL",
                             "CMODE", "CDF", "CDM", "PADD", "PNA4"})
        LoadPanel(main, ResourceDir(), name);
    const int bar = LoadMenuBar(main, ResourceDir(), "MENU");
    const int options = LoadMenuBar(0, ResourceDir(), "MCFG");
    DisplayPanel(main);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    (void)bar;
    DiscardMenuBar(options);
    for (int p : top)
        DiscardPanel(p);
    return seconds;
}

Clock::time_point displayStarted;
double displaySeconds = 0.0;
void *displayed = nullptr;

void mainPanelShown(void *) {
    // The first deferred call runs in the display loop's first round, once the main panel is shown.
    displaySeconds = std::chrono::duration<double>(Clock::now() - displayStarted).count();
    void *handle = displayed;
    tarq_close(&handle);
}

double startUp(uint32_t nhvi) {
    void *panel = nullptr;
    if (tarq_init(nhvi, 1, 0, 0, &panel) != 0 || !panel) return 0.0;
    displayed = panel;
    PostDeferredCall(mainPanelShown, nullptr);
    displayStarted = Clock::now();
    tarq_display(panel);
    return displaySeconds;
}

void BM_StartUp(benchmark::State &state) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tarq-bench-shell";
    std::filesystem::create_directories(dir);
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    uint32_t nhvi = 0;
    nexhost_init("PXI0::1::INSTR", 0, 0, &nhvi);
    loadPanelsAlone(); // both sides start with the .ui files read once
    double panels = 0.0, alone = 0.0;
    for (auto _ : state) {
        panels += startUp(nhvi);
        alone += loadPanelsAlone();
    }
    nexhost_close(nhvi);
    std::filesystem::current_path(previous);
    state.counters["ratio_vs_ui_alone"] = panels / alone; // target <= 2
    state.counters["ms_display"] = panels / state.iterations() * 1e3;
    state.counters["ms_ui_alone"] = alone / state.iterations() * 1e3;
}
BENCHMARK(BM_StartUp)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ProgressStep(benchmark::State &state) {
    PanelSession record;
    const int panel = NewPanel(0, "progress", 0, 0, 60, 300);
    record.progress.statusPanel = panel;
    record.progress.statusControl = NewCtrl(panel, CTRL_STRING, "", 5, 5);
    DisplayPanel(panel);
    ProgressBegin(&record, 1, 40000);
    constexpr int kSteps = 2000;
    double step = 0.0, events = 0.0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int i = 0; i < kSteps; ++i)
            ProcessSystemEvents();
        auto t1 = Clock::now();
        for (int i = 0; i < kSteps; ++i)
            ProgressStep(&record, i);
        auto t2 = Clock::now();
        events += std::chrono::duration<double>(t1 - t0).count();
        step += std::chrono::duration<double>(t2 - t1).count();
    }
    ProgressEnd(&record);
    DiscardPanel(panel);
    state.counters["ratio_vs_process_events"] = step / events; // target <= 1.5
    state.counters["us_step"] = step / state.iterations() / kSteps * 1e6;
    state.counters["us_process_events"] = events / state.iterations() / kSteps * 1e6;
}
BENCHMARK(BM_ProgressStep)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char **argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
