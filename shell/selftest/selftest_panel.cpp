// SPDX-License-Identifier: GPL-3.0-or-later
// The test panel TST: the tree of the module's checks with their marks, the run of the checked tests with
// its protocol in LOG, the operator's cable prompts, and the protocol saved to a file or printed. The tree,
// the order of a run and the protocol lines are the GUI-free TestTree (test_tree.h), the RAM tests
// ram_tests.h; this file shows them and supplies the module.
//
// A run is a long operation like an acquisition: one at a time (not beside a run loop, a selection or
// another long operation), events processed at every protocol line and progress step, and a Stop or
// tarq_close ends it before the next test; a RAM test it reaches inside stops at its next packet and
// restores the module.
#include "selftest_panel.h"
#include "acquisition_math.h"
#include "atomic_file.h"
#include "instruments.h"
#include "nextarq.h"
#include "panel_instrument.h"
#include "panel_session.h"
#include "test_tree.h"

#include <algorithm>
#include <climits>

namespace tarq::shell {
namespace {

constexpr int kFaultColor = 0xC00000;
constexpr int kPassColor = 0x006400;
constexpr int kNotRunColor = 0x808080;

int testPanel(const PanelSession *r) {
    return r && r->tstBase ? r->tstBase->panel : 0;
}

// The item's mark and, once it has run, its verdict as a colour; a group is red once a test under it
// failed.
void showItem(PanelSession *r, int index) {
    const int p = testPanel(r);
    const int tree = GetCtrlId(p, "TEST");
    if (p <= 0 || tree <= 0) return;
    const TestNode &n = TestPanelOf(r).tree.node(index);
    SetTreeItemAttribute(p, tree, index, ATTR_MARK_STATE,
                         n.mark == Mark::Partly    ? VAL_MARK_PARTLY
                         : n.mark == Mark::Checked ? 1
                                                   : 0);
    int color = VAL_BLACK;
    switch (itemState(n)) {
    case ItemState::Failed:
        color = kFaultColor;
        break;
    case ItemState::Passed:
        color = kPassColor;
        break;
    case ItemState::NotRun:
        color = kNotRunColor;
        break;
    case ItemState::Idle:
        break;
    }
    SetTreeItemAttribute(p, tree, index, ATTR_TEXT_COLOR, color);
}

bool stopAsked(const PanelSession *r) {
    return r->gate.stopRequested();
}

// A procedure's error other than its own failed status is shown in a popup as well.
TestOutcome procedureResult(PanelSession *r, const char *function, int32_t status, int32_t failed,
                            int16_t result, const char *message) {
    std::string driverFailure;
    if (status < 0 && status != failed) {
        ReportStatus(r, function, status);
        driverFailure = std::string(function) + ": " + statusText(status, r->language);
    }
    return procedureOutcome(status, failed, result, message, driverFailure, r->language);
}

TestOutcome runSelfTest(PanelSession *r) {
    if (!HasModule(r)) return notRunOutcome(false);
    int16_t result = 0;
    char message[NEXTARQ_MESSAGE_SIZE] = {};
    const int32_t status = nextarq_self_test(r->driverSession, &result, message);
    return procedureResult(r, "nextarq_self_test", status, NEXTARQ_ERROR_SELF_TEST, result, message);
}

TestOutcome runReferenceTest(PanelSession *r, int test) {
    // Without a module there is nothing to plug: no prompt.
    if (!HasModule(r)) return notRunOutcome(false);
    if (AskConfirm(r, referencePrompt(test, r->language)) != 0) return notRunOutcome(true);
    int16_t result = 0;
    char message[NEXTARQ_MESSAGE_SIZE] = {};
    const int32_t status = nextarq_testOK_off(r->driverSession, static_cast<int16_t>(test), &result, message);
    return procedureResult(r, "nextarq_testOK_off", status, NEXTARQ_ERROR_REFERENCE_TEST, result, message);
}

RamTestRun ramRun(PanelSession *r) {
    RamTestRun run;
    run.vi = ProcedureSession(r);
    run.config = r->config;
    run.language = r->language;
    run.step = [r](uint64_t done, uint64_t) {
        return ProgressStep(r, static_cast<int32_t>(std::min<uint64_t>(done, INT32_MAX))) == 0;
    };
    run.volumePackets = TestPanelOf(r).volumePackets;
    run.volumeSamples = TestPanelOf(r).volumeSamples;
    return run;
}

// The channel buffers hold a record the memory no longer has once a RAM test ran over it: they go, and
// the views and exports know there is no data.
void releaseChannelData(PanelSession *r) {
    for (ChannelData &ch : r->channelData) {
        std::vector<double>().swap(ch.samples);
        ch.dataValid = 0;
    }
    ClearPlots(r, -1, -1);
}

TestOutcome runVolumeTest(PanelSession *r, const TestNode &n) {
    // Released first, so that the test's own packet buffers do not come on top of the panel's record.
    releaseChannelData(r);
    RamTestRun run = ramRun(r);
    // Without a module the instrument's own signal stands in for the memory's packets.
    if (r->instrument && r->instrument->synthesizes())
        run.demoData = [r](int channel, double *values, std::size_t count) {
            return r->instrument->synthesize(r, channel, values, count);
        };
    return runRamTest(run, n.kind, n.parameter);
}

TestOutcome runPatternTest(PanelSession *r, const TestNode &n) {
    int32_t status = 0;
    const TestOutcome outcome = runRamTest(ramRun(r), n.kind, n.parameter, &status);
    // The memory's current packet is shown as the test left it, unless the test did not reach the memory
    // (no module, a driver failure) or was stopped.
    if (HasModule(r) && (status == 0 || status == NEXTARQ_ERROR_REFERENCE_TEST) && !stopAsked(r)) {
        releaseChannelData(r);
        ReadAndDraw(r, RecordUse::Procedure);
    }
    return outcome;
}

TestOutcome runTest(PanelSession *r, const TestNode &n) {
    switch (n.kind) {
    case TestKind::SelfTest:
        return runSelfTest(r);
    case TestKind::Reference:
        return runReferenceTest(r, n.parameter);
    case TestKind::Volume:
        return runVolumeTest(r, n);
    case TestKind::Pattern:
        return runPatternTest(r, n);
    case TestKind::Group:
        break;
    }
    return {};
}

std::vector<std::string> protocolLines(PanelSession *r) {
    std::vector<std::string> lines;
    const int p = testPanel(r);
    const int log = GetCtrlId(p, "LOG");
    int count = 0;
    if (p <= 0 || log <= 0 || GetNumTextBoxLines(p, log, &count) < 0) return lines;
    for (int i = 0; i < count; ++i) {
        std::string line;
        GetTextBoxLine(p, log, i, &line);
        lines.push_back(std::move(line));
    }
    return lines;
}

} // namespace

void BuildTestPanel(PanelSession *r) {
    const int p = testPanel(r);
    const int tree = GetCtrlId(p, "TEST");
    if (p <= 0 || tree <= 0) return;
    ClearTree(p, tree);
    InstallCtrlCallback(p, tree, TESTCallback, r);
    // Inserted in the tree's own order, so an item's index in the control is its index in the tree.
    for (std::size_t i = 0; i < TestPanelOf(r).tree.size(); ++i) {
        const int index = static_cast<int>(i);
        const TestNode &n = TestPanelOf(r).tree.node(index);
        InsertTreeItem(p, tree, VAL_CHILD, n.parent, VAL_LAST, TestPanelOf(r).tree.name(index, r->language),
                       index);
        SetTreeItemAttribute(p, tree, index, ATTR_MARK_TYPE, VAL_MARK_CHECK);
        showItem(r, index);
    }
    const int split = GetCtrlId(p, "SPLT");
    if (split > 0) {
        AddCtrlToSplitter(p, split, tree, VAL_BOTTOM_EDGE);
        AddCtrlToSplitter(p, split, GetCtrlId(p, "LOG"), VAL_TOP_EDGE);
    }
    PlaceTestPanelContents(r);
}

void PlaceTestPanelContents(PanelSession *r) {
    const int p = testPanel(r);
    const int tree = GetCtrlId(p, "TEST"), log = GetCtrlId(p, "LOG"), split = GetCtrlId(p, "SPLT");
    if (p <= 0 || tree <= 0 || log <= 0 || split <= 0) return;
    int height = 0, width = 0, treeTop = 0, splitTop = 0, splitHeight = 0;
    GetPanelAttribute(p, ATTR_HEIGHT, &height);
    GetPanelAttribute(p, ATTR_WIDTH, &width);
    GetCtrlAttribute(p, tree, ATTR_TOP, &treeTop);
    GetCtrlAttribute(p, split, ATTR_TOP, &splitTop);
    GetCtrlAttribute(p, split, ATTR_HEIGHT, &splitHeight);
    constexpr int kMargin = 4, kLeast = 40;
    // The splitter stays where the user put it, as long as both sides keep some room.
    splitTop =
        std::clamp(splitTop, treeTop + kLeast, std::max(treeTop + kLeast, height - splitHeight - kLeast));
    const int inner = std::max(width - 2 * kMargin, kLeast);
    SetCtrlAttribute(p, tree, ATTR_WIDTH, inner);
    SetCtrlAttribute(p, tree, ATTR_HEIGHT, splitTop - treeTop);
    SetCtrlAttribute(p, split, ATTR_TOP, splitTop);
    SetCtrlAttribute(p, split, ATTR_WIDTH, inner);
    SetCtrlAttribute(p, log, ATTR_TOP, splitTop + splitHeight);
    SetCtrlAttribute(p, log, ATTR_WIDTH, inner);
    SetCtrlAttribute(p, log, ATTR_HEIGHT, std::max(height - splitTop - splitHeight - kMargin, kLeast));
}

void WriteProtocolLine(PanelSession *r, std::string_view text) {
    const int p = testPanel(r);
    const int log = GetCtrlId(p, "LOG");
    if (p > 0 && log > 0) {
        InsertTextBoxLine(p, log, -1, std::string(text).c_str());
        int total = 0, visible = 0;
        GetCtrlAttribute(p, log, ATTR_TOTAL_LINES, &total);
        GetCtrlAttribute(p, log, ATTR_VISIBLE_LINES, &visible);
        SetCtrlAttribute(p, log, ATTR_FIRST_VISIBLE_LINE, std::max(0, total - visible));
    }
    ProcessSystemEvents();
}

void RunCheckedTests(PanelSession *r) {
    const OperationGate::Token op = r->gate.tryBegin(Operation::Tests);
    if (!op) return;
    ProgressBegin(r, 9, static_cast<int32_t>(std::min<uint32_t>(r->views[0].sampleCount, INT32_MAX)));
    TestRunHost host;
    host.language = r->language;
    host.run = [r](int, const TestNode &n) { return runTest(r, n); };
    host.writeLine = [r](std::string_view line) { WriteProtocolLine(r, line); };
    host.activate = [r](int index) {
        const int p = testPanel(r);
        SetActiveTreeItem(p, GetCtrlId(p, "TEST"), index);
    };
    host.shown = [r](int index) { showItem(r, index); };
    host.stopped = [r] { return stopAsked(r); };
    runCheckedTests(TestPanelOf(r).tree, host);
    ProgressEnd(r);
    // The tests left the module with their own settings restored from `config`; the next acquisition
    // programs it whole.
    r->reconfigure = 1;
}

int TSTCallback(int panel, int control, int event, void *data, int, int) {
    if (event != EVENT_COMMIT) return 0;
    if (PanelSession *r = LookupRecordFromToolBar(data, panel, control); r && testPanel(r) > 0)
        RunCheckedTests(r);
    return 0;
}

int RscLogCallback(int panel, int control, int event, void *data, int, int) {
    if (event != EVENT_COMMIT) return 0;
    PanelSession *r = LookupRecordFromToolBar(data, panel, control);
    const int p = testPanel(r);
    if (p > 0) ResetTextBox(p, GetCtrlId(p, "LOG"), "");
    return 0;
}

int TESTCallback(int panel, int, int event, void *data, int index, int state) {
    if (event != EVENT_MARK_STATE_CHANGE) return 0;
    PanelSession *r = LookupRecord(data, panel);
    if (!r || index < 0 || index >= static_cast<int>(TestPanelOf(r).tree.size())) return 0;
    TestPanelOf(r).tree.setMark(index, state != 0);
    // Everything is shown again: a partly checked group the user clicked comes back as the tree has it.
    for (std::size_t i = 0; i < TestPanelOf(r).tree.size(); ++i)
        showItem(r, static_cast<int>(i));
    return 0;
}

int SaveLogCallback(int panel, int control, int event, void *data, int, int) {
    if (event != EVENT_COMMIT) return 0;
    PanelSession *r = LookupRecordFromToolBar(data, panel, control);
    if (testPanel(r) <= 0) return 0;
    std::string path;
    const int chosen =
        FileSelectPopup(r->projectDir.c_str(), "*.txt", "*.txt",
                        Text(r, "Сохранить протокол", "Save protocol"), VAL_SAVE_BUTTON, 1, &path);
    if (chosen <= 0 || path.empty()) return 0;
    if (!fileio::writeFileAtomically(path, protocolFileText(protocolLines(r)))) {
        std::string message = Text(r, "Ошибка сохранения протокола: ", "Error saving the protocol: ");
        ShowMessage(r, message + path);
    }
    return 0;
}

int PrintLogCallback(int panel, int control, int event, void *data, int, int) {
    if (event != EVENT_COMMIT) return 0;
    PanelSession *r = LookupRecordFromToolBar(data, panel, control);
    const int p = testPanel(r);
    if (p <= 0) return 0;
    if (PrintPanel(p, nullptr, 1, 1) < 0)
        ShowMessage(r, Text(r, "Ошибка печати протокола", "Error printing the protocol"));
    return 0;
}

} // namespace tarq::shell
