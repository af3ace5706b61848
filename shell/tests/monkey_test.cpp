// SPDX-License-Identifier: GPL-3.0-or-later
// The monkey: the panel shown by tarq_display on a bench, and at every round of its event loop one
// random thing a user could do (any tool-bar item, menu item or panel control, with valid, extreme or
// non-finite values, popups answered yes, no, cancel or with a file of a scratch folder, Start, Stop and
// Cycle at any moment, the instrument selection, tarq_close) while the bench fails at random steps.
// Rounds come inside running operations too (their progress steps let events through), so commands
// land in the middle of runs, calibrations, test runs and transfers.
//
// After every step it checks that a Stop given during an operation ends it within a bounded number of
// rounds, that a command refused under an operation wrote no register, that files it saved are whole,
// and, when the panel is idle with nothing left to program, that the module's registers hold the
// panel's configuration; after every tarq_close, that the bench's open sessions are back at the
// baseline. A crash, a sanitizer report or a hang (a watchdog) ends the program with the seed and step.
//
// Seeded and reproducible in its choices: the seed and step are printed on failure, and
// `--seed N --steps M` replays the first M steps of seed N (the bench's timing may shift a step that
// lands inside an operation). `--seeds K` runs K seeds from N on; `--seconds S` runs seeds from N on
// until S seconds are used, and prints the figures.
#include "acquisition.h"
#include "calibration_panel.h"
#include "nexhost.h"
#include "nexhost_bench.h"
#include "panel_config.h"
#include "panel_fixture.h"
#include "panel_session.h"
#include "selftest_panel.h"
#include "tarq.h"
#include "tarq_ui_test.h"
#include "test_scratch.h"
#include "user_commands.h"
#include "visa.h"
#include "waveform_file.h"

#include <QApplication>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

using namespace tarq;
using namespace tarq::shell;
namespace fs = std::filesystem;

namespace {

// What the command line asked for (see the file's comment).
struct Options {
    uint64_t seed = 1;
    int seeds = 3;
    int steps = 300;
    double seconds = 0.0;
    bool verbose = false; // each step's action and what holds the panel
} options;

// Where the monkey is, for the report of a crash, a sanitizer or the watchdog (read from a signal).
char where[512] = "monkey: not started";
std::atomic<int64_t> lastRound{0}; // steady-clock milliseconds of the last round

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void printWhere() {
    const ssize_t n = write(2, where, std::strlen(where));
    (void)n;
    (void)!write(2, "\n", 1);
}

void onSignal(int signal) {
    printWhere();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// A hang is no round of the event loop for this long; slow steps (a stalled stream, a generator that
// does not answer) take seconds, never this.
constexpr int64_t kHangMs = 180000;
// A Stop or a close given during an operation ends it within this many rounds of the event loop (the
// monkey's rounds: up to one per timer and pass of event processing; the longest seen are a few hundred).
constexpr int kStopRounds = 1000;
// Record sizes the monkey types stay within what the bench acquires in a step: packet length in units
// of 1024 and packets (the largest records are the soak's, not a test's).
constexpr double kMaxTypedUnits = 64.0, kMaxTypedPackets = 8.0;

constexpr uint16_t kRegTrigger = 0x0C, kRegPackets = 0x16, kRegLength = 0x1A, kRegPretrigger = 0x2E,
                   kRegGain = 0x38, kRegMonitor = 0x3E;

struct Figures {
    int64_t seeds = 0, steps = 0, faults = 0, displays = 0, stops = 0, refusedChecked = 0, idleChecks = 0;
    int maxStopRounds = 0;
    int64_t demoSteps = 0; // steps taken in demo mode
    std::string failedSeeds;
};

class Monkey {
  public:
    Monkey(uint64_t seed, int steps, Figures &figures)
        : seed_(seed), steps_(steps), rng_(seed), fig_(figures) {}

    // Runs the steps; false with the first broken invariant (reported through gtest).
    bool run();

  private:
    // ---- set-up ----
    void configureBench();
    void prepareDisplay();
    // ---- one round ----
    void round();
    void step();
    // Does one random thing; true when it was a command that must have been refused.
    bool act(bool busy);
    void fireUserCommand(const test::UserCommand &c);
    void setRandomValue(int panel, int control, const std::string &name);
    void scriptAnswers();
    void injectFault();
    void clearFaults();
    void closePanel();
    // ---- checks ----
    void checkStop();
    void checkIdleRegisters();
    void checkFiles(bool idle);
    void fail(const std::string &what);

    template <class T> T pick(const std::vector<T> &v) { return v[index(v.size())]; }
    std::size_t index(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
    double uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    bench::ModuleRef moduleOfPanel() const;
    test::UserCommand mainItem(int item, const char *name) const;

    const uint64_t seed_;
    const int steps_;
    std::mt19937_64 rng_;
    Figures &fig_;
    std::string dir_, files_;
    uint32_t nhvi_ = 0;
    void *handle_ = nullptr;
    PanelSession *r_ = nullptr;
    bool prepared_ = false, closing_ = false, failed_ = false;
    int step_ = 0, depth_ = 0;
    int64_t rounds_ = 0;
    std::vector<test::UserCommand> commands_;
    std::vector<std::string> fileChoices_;
    std::map<std::string, std::pair<fs::file_time_type, std::string>> seen_; // file: time, content
    // A Stop given during an operation: the round it was given in and the operation.
    int64_t stopRound_ = -1;
    Operation stopped_ = Operation::None;
    std::vector<std::thread> closers_;
    std::string lastAction_;
    bool wantDemo_ = false;                                     // the demo-mode action's selection runs
    std::vector<std::vector<bench::RegisterAccess>> ownWrites_; // per nested step: its own accesses
};

test::UserCommand Monkey::mainItem(int item, const char *name) const {
    test::UserCommand c;
    c.kind = test::UserCommand::Kind::ToolBarItem;
    c.name = name;
    c.bar = &r_->mainToolBar;
    c.item = static_cast<std::size_t>(item);
    return c;
}

bench::ModuleRef Monkey::moduleOfPanel() const {
    bench::ModuleRef ref;
    char resource[256] = {};
    if (r_ && r_->carrierSession && viGetAttribute(r_->carrierSession, VI_ATTR_RSRC_NAME, resource) >= 0) {
        resource[255] = '\0';
        ref.resource = resource;
        ref.position = r_->mezzanineNumber;
    }
    return ref;
}

void Monkey::fail(const std::string &what) {
    if (failed_) return;
    failed_ = true;
    ADD_FAILURE() << "monkey: seed " << seed_ << " step " << step_ << " (last action " << lastAction_
                  << "): " << what << "\nreplay: --seed " << seed_ << " --steps " << step_;
    closePanel();
}

void Monkey::configureBench() {
    bench::BenchDescription b = bench::defaultBench();
    b.stateDirectory = dir_ + "/state";
    b.carriers[0].modules[0].unityFlash = true;
    // A second carrier with a module for the selection to move to.
    bench::CarrierDescription second;
    second.resource = "PXI0::2::INSTR";
    bench::ModuleDescription m;
    m.serial = 2;
    m.position = 2;
    second.modules.push_back(m);
    b.carriers.push_back(second);
    bench::GeneratorDescription g;
    g.name = "GEN";
    b.generators.push_back(g);
    b.seed = seed_;
    bench::configure(b);
    bench::plug("GEN/RF", "PXI0::1::INSTR/1/КН1");
    for (const bench::ModuleRef &ref : {bench::ModuleRef{}, bench::ModuleRef{"PXI0::2::INSTR", 2}})
        bench::setRegisterLog(ref, true);
}

// What the user sets once the panel is up: the generator's resource, a short generator time-out, a
// small volume test (the built-in one is a hundred packets of 21 million samples).
void Monkey::prepareDisplay() {
    prepared_ = true;
    if (r_->clbBase) {
        const int clb = r_->clbBase->panel;
        SetCtrlVal(clb, GetCtrlId(clb, "INSTR_DESC"), bench::generatorResource("GEN").c_str());
        CalibrationOf(r_).generatorTimeoutMs = 400;
    }
    TestPanelOf(r_).volumePackets = 2;
    TestPanelOf(r_).volumeSamples = 1u << 16;
    commands_ = test::userCommands(r_);
    for (const char *item : {"OSC", "FFT", "MSR", "ACP", "CLB", "TST"}) {
        test::UserCommand c;
        c.kind = test::UserCommand::Kind::MenuItem;
        c.name = std::string("options/") + item;
        c.menuBar = r_->optionsMenu;
        c.menuItem = item;
        commands_.push_back(c);
    }
}

bool Monkey::run() {
    dir_ = test::scratchDir("monkey-" + std::to_string(seed_));
    files_ = dir_ + "/files";
    fs::create_directories(files_);
    fileChoices_ = {files_ + "/a.wfm", files_ + "/b.wfm", files_ + "/c.csv",       files_ + "/d.cfg",
                    files_ + "/e.txt", files_ + "/f.cfg", files_ + "/no/such.wfm", files_,
                    dir_ + "/tarq.cfg"};
    // A configuration a user might be handed: fields not finite or out of every range (record sizes kept
    // to what the bench acquires in a step), for the file dialogs to offer.
    PanelConfig hostile = defaultConfig();
    hostile.packetCount = 3;
    hostile.packetSamples = 5000;
    hostile.preTrigger = 0xFFFFFFFF;
    hostile.baseFrequency = 9;
    hostile.currentPacket = -4;
    hostile.triggerSource = 99;
    hostile.mode = -5;
    hostile.triggerSlope = 7;
    hostile.triggerInput = 300;
    hostile.triggerVolts = std::numeric_limits<double>::quiet_NaN();
    hostile.triggerLevel = std::numeric_limits<double>::infinity();
    hostile.fftWindow = 1000;
    hostile.adcMode = 77;
    hostile.spanCode = -1;
    hostile.cycleMode = 5;
    hostile.channel[0] = {
        1, {}, std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()};
    hostile.channel[1] = {3, {}, 1e308, 1e308};
    test::writeAll(files_ + "/f.cfg", encodeConfig(hostile));
    const fs::path previous = fs::current_path();
    fs::current_path(dir_); // tarq.cfg and tarq.ini live in the current directory
    configureBench();
    std::printf("monkey: seed %llu, %d steps (replay: --seed %llu --steps %d)\n",
                static_cast<unsigned long long>(seed_), steps_, static_cast<unsigned long long>(seed_),
                steps_);
    std::fflush(stdout);
    if (nexhost_init("PXI0::1::INSTR", 0, 0, &nhvi_) != 0) {
        ADD_FAILURE() << "no carrier";
        fs::current_path(previous);
        return false;
    }
    const auto sessions = [] {
        std::multiset<std::pair<int, std::string>> s;
        for (const bench::OpenSession &o : bench::openSessions())
            s.insert({static_cast<int>(o.kind), o.resource});
        return s;
    };
    const auto baseline = sessions();
    int refusedInits = 0;
    while (step_ < steps_ && !failed_) {
        handle_ = nullptr;
        const int32_t status = tarq_init(nhvi_, 1, 1, 1, &handle_);
        if (status < 0 || !handle_) {
            // A fault the module starts with (a controller that hangs) refuses the connection: the user
            // mends the module and tries again.
            if (++refusedInits > 3) {
                fail("tarq_init refused " + std::to_string(status) + " on a module without faults");
                break;
            }
            clearFaults();
            continue;
        }
        refusedInits = 0;
        r_ = static_cast<PanelSession *>(handle_);
        prepared_ = closing_ = false;
        stopRound_ = -1;
        ++fig_.displays;
        // A timer does not fire again inside its own handler: one timer per level of nesting lets rounds
        // come inside an operation that a round began.
        std::vector<std::unique_ptr<QTimer>> timers;
        for (int level = 0; level < 4; ++level) {
            timers.push_back(std::make_unique<QTimer>());
            timers.back()->setInterval(1);
            QObject::connect(timers.back().get(), &QTimer::timeout, [this] { round(); });
            timers.back()->start();
        }
        tarq_display(handle_);
        timers.clear();
        r_ = nullptr;
        for (std::thread &t : closers_)
            t.join();
        closers_.clear();
        ClearPopupScript();
        if (!failed_ && sessions() != baseline) {
            std::string list;
            for (const bench::OpenSession &o : bench::openSessions())
                list += "  " + std::to_string(static_cast<int>(o.kind)) + " " + o.resource + "\n";
            fail("the bench's open sessions are not back at the baseline after tarq_close:\n" + list);
        }
        if (!failed_) checkFiles(true);
    }
    clearFaults();
    nexhost_close(nhvi_);
    fs::current_path(previous);
    fig_.steps += step_;
    ++fig_.seeds;
    return !failed_;
}

// ---- one round ----

void Monkey::round() {
    lastRound.store(nowMs());
    if (!r_ || !isLiveRecord(r_)) return;
    ++rounds_;
    checkStop();
    if (closing_ || r_->gate.quitRequested() || !r_->panelsLoaded || failed_) return;
    // Deeper than an action inside an action inside an operation, the round only looks.
    if (depth_ >= 3) return;
    if (wantDemo_ && GetPanelHandleFromName("SI") <= 0) return;
    ++depth_;
    if (!prepared_) prepareDisplay();
    if (step_ >= steps_)
        closePanel();
    else
        step();
    --depth_;
}

void Monkey::step() {
    const int step = ++step_;
    std::snprintf(where, sizeof where, "monkey: seed %llu step %d (replay: --seed %llu --steps %d)",
                  static_cast<unsigned long long>(seed_), step_, static_cast<unsigned long long>(seed_),
                  step_);
    if (chance(0.06)) injectFault();
    if (chance(0.03)) clearFaults();
    // A command given while a module operation holds the panel (not a run waiting for its loop, which
    // begins in the event processing of any command) must be refused without a register write. Rounds
    // nested in the command account for their own writes: what came before one is the command's.
    const bench::ModuleRef ref = moduleOfPanel();
    const auto drain = [&] {
        std::vector<bench::RegisterAccess> log = bench::takeRegisterLog(ref);
        if (!ownWrites_.empty()) ownWrites_.back().insert(ownWrites_.back().end(), log.begin(), log.end());
    };
    drain();
    ownWrites_.emplace_back();
    if (r_->instrument && !HasModule(r_)) ++fig_.demoSteps;
    const bool busy = r_->gate.module() != Operation::None && !AcquisitionOf(r_).runToken;
    const bool mustBeRefused = act(busy);
    const std::string action = lastAction_;
    drain();
    const std::vector<bench::RegisterAccess> writes = std::move(ownWrites_.back());
    ownWrites_.pop_back();
    if (options.verbose)
        std::printf("step %d (depth %d, %s): %s\n", step, depth_, busy ? "busy" : "free", action.c_str());
    if (mustBeRefused && !failed_) {
        ++fig_.refusedChecked;
        for (const bench::RegisterAccess &a : writes)
            if (a.write && a.reg != kRegMonitor) {
                char text[200];
                std::snprintf(
                    text, sizeof text,
                    "\"%s\", given while another operation held the panel, wrote 0x%04X to register "
                    "0x%02X",
                    action.c_str(), a.value, a.reg);
                lastAction_ = action;
                fail(text);
                break;
            }
    }
    if (failed_ || !r_ || !isLiveRecord(r_)) return;
    checkFiles(false);
    if (depth_ == 1 && r_->gate.idle() && r_->pendingCalls.load() == 0) {
        checkIdleRegisters();
        checkFiles(true);
    }
}

bool Monkey::act(bool busy) {
    const double u = uniform(0.0, 1.0);
    const int si = GetPanelHandleFromName("SI");
    if (!wantDemo_) {
        ClearPopupScript();
        scriptAnswers();
    }
    bool checkRefusal = busy;
    if (si > 0 && wantDemo_) {
        lastAction_ = "take the selection towards demo mode";
        ClearPopupScript();
        ScriptPopupAnswer(VAL_GENERIC_POPUP_BTN1);
        ScriptPopupAnswer(VAL_GENERIC_POPUP_BTN1);
        test::fireControl(si, "OK");
        return false;
    } else if (r_->instrument && !HasModule(r_) && u > 0.9 && !busy) {
        // Out of demo mode again: the user selects one of the modules.
        lastAction_ = "leave demo mode";
        ClearPopupScript();
        ScriptPopupAnswer(VAL_GENERIC_POPUP_BTN1);
        wantDemo_ = true;
        const int select = GetMenuItemId(r_->menuBar, "SELECT");
        if (select > 0) ActivateMenuItem(r_->menuBar, select);
        wantDemo_ = false;
        return false;
    } else if (si > 0 && u < 0.1) {
        lastAction_ = "answer the selection";
        int count = 0;
        const int list = GetCtrlId(si, "LIST");
        GetNumListItems(si, list, &count);
        if (count > 0) SetCtrlIndex(si, list, static_cast<int>(index(static_cast<std::size_t>(count))));
        test::fireControl(si, chance(0.7) ? "OK" : "CANCEL");
        checkRefusal = false;
    } else if (u < 0.09) {
        lastAction_ = "Start";
        fireUserCommand(mainItem(kItemStart, "main/RUN"));
    } else if (u < 0.13) {
        lastAction_ = "Stop";
        const Operation running = r_->gate.module();
        fireUserCommand(mainItem(kItemStop, "main/STOP"));
        checkRefusal = false;
        if (running != Operation::None && running != Operation::Selection && stopRound_ < 0 &&
            isLiveRecord(r_) && r_->gate.module() != Operation::None) {
            stopRound_ = rounds_;
            stopped_ = running;
            ++fig_.stops;
        }
    } else if (u < 0.16) {
        lastAction_ = "Cycle";
        fireUserCommand(mainItem(kItemCycle, "main/CIKL"));
    } else if (u < 0.19 && r_->tstBase) {
        lastAction_ = "mark a test";
        auto *tree = static_cast<QTreeWidget *>(
            GetCtrlWidget(r_->tstBase->panel, GetCtrlId(r_->tstBase->panel, "TEST")));
        if (tree) {
            std::vector<QTreeWidgetItem *> items;
            for (QTreeWidgetItemIterator it(tree); *it; ++it)
                items.push_back(*it);
            if (!items.empty()) {
                QTreeWidgetItem *item = pick(items);
                item->setCheckState(0, item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
            }
        }
    } else if (u < 0.207) {
        // Demo mode as a user reaches it: the selection finds no module of this type and the user takes
        // the demo.
        lastAction_ = "demo mode";
        const bench::ModuleRef modules[] = {bench::ModuleRef{}, bench::ModuleRef{"PXI0::2::INSTR", 2}};
        std::vector<bench::ModuleFaults> before;
        for (const bench::ModuleRef &m : modules) {
            before.push_back(bench::faults(m));
            bench::ModuleFaults f = before.back();
            f.idOverride = 0x1234; // another module's identity: nothing of this type is found
            bench::setFaults(m, f);
        }
        ClearPopupScript();
        ScriptPopupAnswer(VAL_GENERIC_POPUP_BTN1); // a calibration not written may be lost
        ScriptPopupAnswer(VAL_GENERIC_POPUP_BTN1); // the demo mode
        // Until the selection is done the rounds nested in it only answer its dialog, yes.
        wantDemo_ = true;
        const int select = GetMenuItemId(r_->menuBar, "SELECT");
        if (select > 0) ActivateMenuItem(r_->menuBar, select);
        wantDemo_ = false;
        for (std::size_t k = 0; k < std::size(modules); ++k)
            bench::setFaults(modules[k], before[k]);
    } else if (u < 0.22) {
        lastAction_ = "tarq_close";
        closePanel();
        checkRefusal = false;
    } else {
        const test::UserCommand &c = pick(commands_);
        lastAction_ = c.name;
        if (c.isStop()) checkRefusal = false;
        fireUserCommand(c);
    }
    return checkRefusal;
}

void Monkey::fireUserCommand(const test::UserCommand &c) {
    if (const ToolBarItem *it = c.toolBarItem()) {
        if (it->itemType == TOOLBAR_TOGGLE_BUTTON && it->toolBar > 0) {
            int state = 0;
            GetToolBarItemAttribute(it->toolBar, it->itemIndex, ATTR_TB_STATE, &state);
            SetToolBarItemAttribute(it->toolBar, it->itemIndex, ATTR_TB_STATE, state ? 0 : 1);
        } else if (it->itemType == TOOLBAR_CONTROL && it->itemPanel > 0) {
            setRandomValue(it->itemPanel, it->itemControl, it->image ? it->image : "");
        }
    } else if (c.kind == test::UserCommand::Kind::Control && c.panel > 0) {
        setRandomValue(c.panel, GetCtrlId(c.panel, c.control.c_str()), c.control);
    }
    if (c.kind == test::UserCommand::Kind::MenuItem && c.menuItem == "SELECT" && chance(0.5))
        test::answerSelection(chance(0.7));
    c.fire(r_);
}

// A value as a user could enter it: valid, at either end of the control's range, or not finite.
void Monkey::setRandomValue(int panel, int control, const std::string &name) {
    if (panel <= 0 || control <= 0) return;
    int style = 0;
    if (GetCtrlAttribute(panel, control, ATTR_CTRL_STYLE, &style) < 0) return;
    switch (style) {
    case CTRL_NUMERIC: {
        int type = VAL_DOUBLE;
        GetCtrlAttribute(panel, control, ATTR_DATA_TYPE, &type);
        double low = 0.0, high = 0.0;
        GetCtrlAttribute(panel, control, ATTR_MIN_VALUE, &low);
        GetCtrlAttribute(panel, control, ATTR_MAX_VALUE, &high);
        if (panel == r_->tmPanel) {
            if (name == "SMPL" || name == "PSMPL")
                high = std::min(high, kMaxTypedUnits * (name == "PSMPL" ? 1024 : 1));
            if (name == "PACK") high = std::min(high, kMaxTypedPackets);
            if (name == "TIME" || name == "T0") high = std::min(high, kMaxTypedUnits * 1024 * 2e-9);
        }
        if (!(high >= low)) high = low;
        double v = 0.0;
        const double u = uniform(0.0, 1.0);
        if (u < 0.5)
            v = uniform(low, high);
        else if (u < 0.8)
            v = chance(0.5) ? low : high;
        else if (type == VAL_DOUBLE)
            v = pick(std::vector<double>{std::numeric_limits<double>::quiet_NaN(),
                                         std::numeric_limits<double>::infinity(),
                                         -std::numeric_limits<double>::infinity()});
        else
            v = chance(0.5) ? low : high;
        if (type == VAL_INTEGER)
            SetCtrlVal(panel, control, static_cast<int>(std::clamp(v, -2147483648.0, 2147483647.0)));
        else
            SetCtrlVal(panel, control, v);
        break;
    }
    case CTRL_RING:
    case CTRL_LIST_BOX: {
        int count = 0;
        GetNumListItems(panel, control, &count);
        if (count > 0) SetCtrlIndex(panel, control, static_cast<int>(index(static_cast<std::size_t>(count))));
        break;
    }
    case CTRL_TOGGLE_BUTTON:
    case CTRL_PICTURE_TOGGLE_BUTTON:
    case CTRL_CHECK_BOX: {
        int on = 0;
        GetCtrlVal(panel, control, &on);
        SetCtrlVal(panel, control, on ? 0 : 1);
        break;
    }
    case CTRL_STRING: {
        const std::string texts[] = {"",
                                     bench::generatorResource("GEN"),
                                     "TCPIP0::127.0.0.1::1::SOCKET",
                                     std::string(300, 'x'),
                                     "ГЕНЕРАТОР",
                                     "nan",
                                     "-inf",
                                     "1e308"};
        SetCtrlVal(panel, control, texts[index(std::size(texts))].c_str());
        break;
    }
    default:
        break;
    }
}

// The answers of the popups the next command may show: yes, no, cancel, a file of the scratch folder.
void Monkey::scriptAnswers() {
    const int n = static_cast<int>(index(4));
    for (int i = 0; i < n; ++i) {
        const int answer =
            pick(std::vector<int>{VAL_GENERIC_POPUP_BTN1, VAL_GENERIC_POPUP_BTN2, 0, VAL_GENERIC_POPUP_BTN3});
        const std::string path = pick(fileChoices_);
        ScriptPopupAnswer(answer, path.c_str());
    }
}

void Monkey::injectFault() {
    ++fig_.faults;
    const bench::ModuleRef ref = moduleOfPanel();
    bench::ModuleFaults f = bench::faults(ref);
    switch (index(14)) {
    case 0:
    case 1: {
        bench::RegisterFault rf;
        rf.reg = pick(
            std::vector<uint16_t>{0x08, 0x0A, 0x0C, 0x12, 0x14, 0x16, 0x1A, 0x20, 0x28, 0x2E, 0x34, 0x38});
        rf.onRead = chance(0.5);
        rf.onWrite = !rf.onRead || chance(0.5);
        rf.skip = static_cast<int32_t>(index(20));
        rf.count = pick(std::vector<int32_t>{1, 3, -1});
        f.registers.push_back(rf);
        break;
    }
    case 2:
        f.readStreamStalls = true;
        break;
    case 3:
        f.readStreamStatus = static_cast<int32_t>(0xBFFA000A);
        break;
    case 4:
        f.writeStreamStalls = true;
        break;
    case 5:
        switch (index(4)) {
        case 0:
            f.flashProgramHangs = true;
            break;
        case 1:
            f.flashEraseHangs = true;
            break;
        case 2:
            f.flashBusyStuck = true;
            break;
        default:
            f.flashProtectionStuck = true;
            break;
        }
        break;
    case 6: {
        bench::MemoryStuckBits s;
        s.first = index(1u << 20);
        s.last = s.first + index(1u << 16);
        s.mask = 1u << index(32);
        s.high = chance(0.5);
        f.memoryStuck.push_back(s);
        break;
    }
    case 7:
        f.memoryAliases.push_back({index(1u << 16), index(1u << 20)});
        break;
    case 8:
        f.adcPortBusy = true;
        break;
    case 9:
        f.asyncStopFails = true;
        break;
    case 10:
        // A module that no longer connects: the next selection or display fails, and may go to demo mode.
        f.controllerHangs = true;
        break;
    case 11:
        f.idOverride = 0x1234;
        break;
    default: {
        bench::GeneratorFaults g;
        switch (index(5)) {
        case 0:
            g.noAnswer = true;
            break;
        case 1:
            g.closesMidReply = true;
            break;
        case 2:
            g.garbageIdentity = true;
            break;
        case 3:
            g.replyDelayMs = 300;
            break;
        default:
            g.queuedError = "-241,\"Hardware missing\"";
            break;
        }
        bench::setGeneratorFaults("GEN", g);
        return;
    }
    }
    bench::setFaults(ref, f);
}

void Monkey::clearFaults() {
    for (const bench::ModuleRef &ref : {bench::ModuleRef{}, bench::ModuleRef{"PXI0::2::INSTR", 2}})
        bench::setFaults(ref, {});
    bench::setGeneratorFaults("GEN", {});
}

// tarq_close as a host gives it: from the panel thread or, now and then, from another thread.
void Monkey::closePanel() {
    if (closing_ || !r_) return;
    closing_ = true;
    const Operation running = r_->gate.module();
    if (running != Operation::None && stopRound_ < 0) {
        stopRound_ = rounds_;
        stopped_ = running;
    }
    if (chance(0.3)) {
        closers_.emplace_back([handle = handle_] {
            void *h = handle;
            tarq_close(&h);
        });
    } else {
        void *h = handle_;
        tarq_close(&h);
    }
}

// ---- checks ----

void Monkey::checkStop() {
    if (stopRound_ < 0) return;
    if (r_->gate.module() == Operation::None) {
        fig_.maxStopRounds = std::max<int>(fig_.maxStopRounds, static_cast<int>(rounds_ - stopRound_));
        stopRound_ = -1;
        return;
    }
    if (rounds_ - stopRound_ > kStopRounds) {
        const int64_t given = stopRound_;
        stopRound_ = -1;
        fail("a Stop given during operation " + std::to_string(static_cast<int>(stopped_)) + " " +
             std::to_string(rounds_ - given) + " rounds ago has not ended operation " +
             std::to_string(static_cast<int>(r_->gate.module())));
    }
}

// With nothing running and nothing left to program, the module holds what the panel shows.
void Monkey::checkIdleRegisters() {
    if (r_->reconfigure || !HasModule(r_)) return;
    if (GetPanelHandleFromName("SI") > 0) return;
    ++fig_.idleChecks;
    const bench::ModuleRef ref = moduleOfPanel();
    const PanelConfig &c = r_->config;
    const auto reg = [&](uint16_t address) { return bench::moduleRegister(ref, address); };
    std::string wrong;
    const auto expect = [&](const char *what, int64_t has, int64_t wanted) {
        if (has != wanted)
            wrong += std::string("  ") + what + ": module " + std::to_string(has) + ", panel " +
                     std::to_string(wanted) + "\n";
    };
    expect("packets", reg(kRegPackets), c.packetCount - 1);
    expect("packet length (low word)", reg(kRegLength), (c.packetSamples / 8 - 1) & 0xFFFF);
    expect("pretrigger (low word)", reg(kRegPretrigger), (c.preTrigger / 8 - 1u) & 0xFFFF);
    const int64_t trigger = reg(kRegTrigger);
    expect("trigger source", (trigger >> 2) & 7, c.triggerSource);
    expect("trigger slope", (trigger >> 5) & 1, c.triggerSlope);
    expect("reference source", (trigger >> 6) & 3, c.baseFrequency == 2 ? 2 : c.baseFrequency == 1 ? 1 : 0);
    const bench::BenchDescription b = bench::current();
    int version = 1;
    for (const auto &carrier : b.carriers)
        if (carrier.resource == ref.resource)
            for (const auto &m : carrier.modules)
                if (m.position == ref.position) version = m.hardwareVersion;
    if (version != 0) {
        const int64_t gain = reg(kRegGain);
        const auto code = [](double db) {
            const double q = std::trunc(4.0 * (20.0 - db));
            return static_cast<int64_t>(q < 0.0 ? 0.0 : q > 80.0 ? 80.0 : q);
        };
        expect("gain of channel 1", (gain >> 8) & 0xFF, code(c.channel[0].gain));
        expect("gain of channel 2", gain & 0xFF, code(c.channel[1].gain));
    }
    if (!wrong.empty())
        fail("idle, with nothing to program, the module's registers differ from the panel:\n" + wrong);
}

// Files the monkey saved hold their old content or a whole new one: a file changed since it was last
// seen must be whole; when idle, no temporary file of a write is left beside them.
void Monkey::checkFiles(bool idle) {
    std::vector<fs::path> paths;
    std::error_code ec;
    for (const fs::path &folder : {fs::path(files_), fs::path(dir_)})
        for (const auto &e : fs::directory_iterator(folder, ec))
            if (e.is_regular_file(ec)) paths.push_back(e.path());
    for (const fs::path &p : paths) {
        const std::string name = p.filename().string();
        const bool known = std::any_of(fileChoices_.begin(), fileChoices_.end(),
                                       [&](const std::string &f) { return fs::path(f) == p; }) ||
                           name == "tarq.cfg" || name == "tarq.ini";
        if (!known) {
            if (idle) fail("a file that no command was given is left in the folder: " + p.string());
            continue;
        }
        const fs::file_time_type time = fs::last_write_time(p, ec);
        auto &entry = seen_[p.string()];
        if (!ec && entry.first == time && !entry.second.empty()) continue;
        const std::string bytes = test::readAll(p.string());
        if (bytes == entry.second) continue;
        entry = {time, bytes};
        // The user may give any name to any writer (a protocol saved as tarq.cfg): a file is whole when it
        // is whole for one of them, a configuration, a waveform file, or a text (settings, CSV, protocol).
        WaveformFile file;
        const bool whole = bytes.size() == kConfigFileSize || openWaveformFile(p.string(), file) == 0 ||
                           bytes.empty() || bytes.back() == '\n';
        if (!whole)
            fail("a saved file is not whole: " + p.string() + " (" + std::to_string(bytes.size()) +
                 " bytes)");
    }
}

} // namespace

TEST(Monkey, RandomUserActionsUnderFaultsKeepThePanelSound) {
    Figures figures;
    const auto start = std::chrono::steady_clock::now();
    const auto used = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    uint64_t seed = options.seed;
    for (int n = 0;; ++n, ++seed) {
        if (options.seconds > 0 ? used() >= options.seconds : n >= options.seeds) break;
        Monkey monkey(seed, options.steps, figures);
        // A timed run goes on with the next seed and lists the failing ones at the end.
        if (!monkey.run()) {
            figures.failedSeeds += " " + std::to_string(seed);
            if (options.seconds <= 0) break;
        }
    }
    std::printf(
        "monkey: %lld seeds, %lld steps (%lld in demo mode), %lld faults injected, %lld displays, %lld "
        "stops during operations (longest unwinding %d rounds), %lld commands checked refused, %lld idle "
        "register checks, %.0f s\n",
        static_cast<long long>(figures.seeds), static_cast<long long>(figures.steps),
        static_cast<long long>(figures.demoSteps), static_cast<long long>(figures.faults),
        static_cast<long long>(figures.displays), static_cast<long long>(figures.stops),
        figures.maxStopRounds, static_cast<long long>(figures.refusedChecked),
        static_cast<long long>(figures.idleChecks), used());
}

int main(int argc, char **argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The monkey's own options; the rest goes to gtest.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool value = i + 1 < argc;
        if (a == "--seed" && value)
            options.seed = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--steps" && value)
            options.steps = std::atoi(argv[++i]);
        else if (a == "--seeds" && value)
            options.seeds = std::atoi(argv[++i]);
        else if (a == "--verbose")
            options.verbose = true;
        else if (a == "--seconds" && value)
            options.seconds = std::atof(argv[++i]);
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    QApplication app(argc, argv);
    AnswerUnscriptedPopups(1);
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        std::signal(s, onSignal);
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_set_death_callback(printWhere);
#endif
    // The watchdog: no round of the event loop for kHangMs is a hang.
    lastRound.store(nowMs());
    std::thread([] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            if (nowMs() - lastRound.load() > kHangMs) {
                std::fprintf(stderr, "monkey: no round of the event loop for %lld s\n",
                             static_cast<long long>(kHangMs / 1000));
                printWhere();
                std::_Exit(3);
            }
        }
    }).detach();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
