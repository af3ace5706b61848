// SPDX-License-Identifier: GPL-3.0-or-later
// The test panel's tree of checks without the panel: the items with their check marks, the order a run
// takes them in, the protocol each one writes and the propagation of faults up the tree. The panel
// mirrors the marks in its tree control and supplies the tests themselves; tarq-cli shares the texts.
//
// Marks: checking or unchecking a group does the same to everything under it; a group whose tests are
// checked only in part is "partly" checked and runs just those. A run takes the checked tests in tree
// order (depth first, insertion order).
//
// Results: a test's result (0 good, 1 faulty) is cleared at its begin line and OR-ed into every
// ancestor when it ends; a group's result only accumulates, so one fault marks it for the session. A
// test that did not run (declined, demo mode, a run stopped before it) is never "НОРМА".
//
// The panel reaches the RAM tests through runRamTest below.
#pragma once

#include "panel_config.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::shell {

enum class Verdict; // ram_tests.h: Pass (the value 0), Fail, NotRunDeclined, NotRunDemo

enum class TestKind {
    Group,     // no test of its own
    SelfTest,  // nextarq_self_test
    Reference, // nextarq_testOK_off, parameter 1 to 3, after a cable prompt
    Volume,    // the memory volume test
    Pattern,   // a memory pattern test, parameter 0 to 4
};

enum class Mark { Unchecked = 0, Checked = 1, Partly = 2 };

struct TestNode {
    const char *name[2] = {"", ""}; // Russian, English: the tree's label and the protocol's
    TestKind kind = TestKind::Group;
    int16_t parameter = 0;
    int16_t result = 0; // 0 good, nonzero faulty
    // The last verdict of a test (none before its first run); groups have none.
    bool ran = false;
    Verdict verdict{};
    Mark mark = Mark::Unchecked;
    int parent = -1; // -1: the (hidden) root
    int depth = 1;   // 1 at the top level
    std::vector<int> children;
};

class TestTree {
  public:
    // The module's checks in their order: self-test, reference tests 1 to 3, the volume test, and the
    // group "Проверка памяти" with the four pattern tests and the read-only pass.
    static TestTree standard();

    // Appends an item under `parent` (-1: the top level) and returns its index (items are numbered in
    // insertion order, as the tree control numbers them). An unknown parent is taken as the top level.
    int add(int parent, const char *russian, const char *english, TestKind kind, int16_t parameter);

    std::size_t size() const { return nodes_.size(); }
    const TestNode &node(int index) const { return nodes_.at(static_cast<std::size_t>(index)); }
    const char *name(int index, int language) const { return node(index).name[language ? 1 : 0]; }
    std::vector<int> topLevel() const;

    // The user's check mark on an item: a group passes it to everything under it; the ancestors then
    // become checked, unchecked or partly checked from their children. Returns every item whose mark
    // changed (the item itself first), for the panel to show. An unknown index changes nothing.
    std::vector<int> setMark(int index, bool checked);
    Mark mark(int index) const { return node(index).mark; }

    // The tests a run takes, in order: checked tests under checked or partly checked groups.
    std::vector<int> runOrder() const;

    // A test begins: its result is cleared (groups keep theirs).
    void begin(int index);
    // A test ended: its verdict and result (1 for a failure, else 0), OR-ed into every ancestor. Returns
    // the item and its ancestors, whose shown state may have changed.
    std::vector<int> finish(int index, Verdict verdict);

  private:
    void markDown(int index, Mark mark, std::vector<int> &changed);
    void markUp(int index, std::vector<int> &changed);
    std::vector<TestNode> nodes_;
};

// ---- a run -----------------------------------------------------------------------------------------------

struct TestOutcome {
    Verdict verdict{};   // a pass
    std::string message; // the protocol text between the begin and end lines; empty when none
};

// What a run needs from its host. Every callback is optional except `run`.
struct TestRunHost {
    int language = 0;
    std::function<TestOutcome(int index, const TestNode &node)> run;
    std::function<void(std::string_view line)> writeLine; // one protocol line (may hold line feeds)
    std::function<void(int index)> activate;              // the test about to run
    std::function<void(int index)> shown;                 // an item whose mark or result changed
    std::function<bool()> stopped;                        // checked before each test
    std::function<std::tm()> now;                         // local time; the clock when empty
};

// Runs the checked tests in order, each between its begin and end line. A stop ends the run before the
// next test; the tests left are not begun. Returns the number of tests that ended.
int runCheckedTests(TestTree &tree, const TestRunHost &host);

// A test that did not run: the operator declined its prompt, or there is no module (demo mode).
TestOutcome notRunOutcome(bool declined);
// The verdict of one of the module's own procedures (nextarq_self_test, nextarq_testOK_off): their own
// failed status gives their message; any other error is НЕ НОРМА with the step that was running and
// `driverFailure` ("function: text"), never a pass with a result the driver had not set yet; otherwise
// the result decides. The procedure's text is taken from its 512-byte buffer as protocolText does.
TestOutcome procedureOutcome(int32_t status, int32_t failedStatus, int16_t result, const char *message,
                             std::string_view driverFailure, int language);

// How an item stands, for its look in the tree.
enum class ItemState {
    Idle,   // not run yet (a group: no test under it failed)
    Passed, // "НОРМА"
    Failed, // "НЕ НОРМА"; a group once any test under it failed
    NotRun, // declined or demo mode
};
ItemState itemState(const TestNode &node);

// The RAM tests of the tree (ram_tests.h): a pattern test of kind 0 to 4, or the volume test.
struct RamTestRun {
    uint32_t vi = 0; // greater than 1 a module, 1 demo mode, 0 none
    PanelConfig config;
    int language = 0;
    std::function<bool(uint64_t done, uint64_t total)> step;                  // false stops
    std::function<bool(int channel, double *values, std::size_t n)> demoData; // volume test, demo mode
    uint16_t volumePackets = 0;                                               // 0: the volume test's own size
    uint32_t volumeSamples = 0;
};
// The verdict and message; `status` (when given) gets the test's status (-1 for a stop).
TestOutcome runRamTest(const RamTestRun &run, TestKind kind, int parameter, int32_t *status = nullptr);

// ---- texts ---------------------------------------------------------------------------------------------

// The cable prompt of reference test 1 to 3 (empty for another number).
const char *referencePrompt(int test, int language);
// The driver's procedure texts are the module's own (Russian); in English they are translated piece by
// piece, numbers untouched.
std::string procedureText(std::string_view text, int language);
// The protocol as a file: the lines as the log shows them, each ended by a line feed.
std::string protocolFileText(const std::vector<std::string> &lines);

} // namespace tarq::shell
