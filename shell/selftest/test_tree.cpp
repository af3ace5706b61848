// SPDX-License-Identifier: GPL-3.0-or-later
#include "test_tree.h"

#include "ram_tests.h"

#include <cstring>
#include <functional>
#include <utility>

namespace tarq::shell {

// Builds the fixed tree in insertion order: five top-level tests at indexes 0 to 4, then the
// memory group at 5 with one child per pattern kind from kRunningZero to kReadOnly, each child's
// parameter being its kind. The reference tests carry 1 to 3 as parameter and the volume test 4.
TestTree TestTree::standard() {
    TestTree t;
    t.add(-1, "Самоконтроль", "Self-test", TestKind::SelfTest, 0);
    t.add(-1, "Тест 1 \"ОК отключен\"", "Test 1 \"reference off\"", TestKind::Reference, 1);
    t.add(-1, "Тест 2 \"ОК отключен\"", "Test 2 \"reference off\"", TestKind::Reference, 2);
    t.add(-1, "Тест 3 \"ОК отключен\"", "Test 3 \"reference off\"", TestKind::Reference, 3);
    t.add(-1, volumeTestName(0), volumeTestName(1), TestKind::Volume, 4);
    const int memory = t.add(-1, "Проверка памяти", "Memory check", TestKind::Group, 0);
    for (int16_t kind = kRunningZero; kind <= kReadOnly; ++kind)
        t.add(memory, patternTestName(kind, 0), patternTestName(kind, 1), TestKind::Pattern, kind);
    return t;
}

// Appends a node and returns its position in nodes_. A parent outside the existing nodes is
// treated as -1 (top level), so a parent must be added before its children. A null Russian name
// becomes empty, and a null English name falls back to the Russian one.
int TestTree::add(int parent, const char *russian, const char *english, TestKind kind, int16_t parameter) {
    if (parent < -1 || parent >= static_cast<int>(nodes_.size())) parent = -1;
    TestNode n;
    n.name[0] = russian ? russian : "";
    n.name[1] = english ? english : n.name[0];
    n.kind = kind;
    n.parameter = parameter;
    n.parent = parent;
    // Top-level nodes have depth 1 and each child one more than its parent, so the pattern tests
    // under the memory group get depth 2.
    n.depth = parent < 0 ? 1 : nodes_[static_cast<std::size_t>(parent)].depth + 1;
    nodes_.push_back(std::move(n));
    const int index = static_cast<int>(nodes_.size()) - 1;
    if (parent >= 0) {
        nodes_[static_cast<std::size_t>(parent)].children.push_back(index);
        // A new unchecked child leaves a checked group only partly checked.
        std::vector<int> ignored;
        // The indexes markUp changes are dropped; add reports only the new index.
        markUp(index, ignored);
    }
    return index;
}

// Scans every node in index order, so top-level items come back in the order they were added.
std::vector<int> TestTree::topLevel() const {
    std::vector<int> out;
    for (std::size_t i = 0; i < nodes_.size(); ++i)
        if (nodes_[i].parent < 0) out.push_back(static_cast<int>(i));
    return out;
}

// Sets the mark on the node and then, recursively, on all its descendants in pre-order. Only nodes
// whose mark differed before are appended to changed, but a node that already holds the mark still
// passes it down.
void TestTree::markDown(int index, Mark mark, std::vector<int> &changed) {
    TestNode &n = nodes_[static_cast<std::size_t>(index)];
    if (n.mark != mark) {
        n.mark = mark;
        changed.push_back(index);
    }
    for (int child : n.children)
        markDown(child, mark, changed);
}

// Recomputes each ancestor from its direct children. All Checked gives Checked, all Unchecked
// gives Unchecked, and anything else, including a Partly child, gives Partly. Example: unchecking
// the running-zero test in a fully checked memory group leaves the group Partly.
void TestTree::markUp(int index, std::vector<int> &changed) {
    for (int p = nodes_[static_cast<std::size_t>(index)].parent; p >= 0;
         p = nodes_[static_cast<std::size_t>(p)].parent) {
        TestNode &group = nodes_[static_cast<std::size_t>(p)];
        bool all = true, none = true;
        for (int child : group.children) {
            const Mark m = nodes_[static_cast<std::size_t>(child)].mark;
            all = all && m == Mark::Checked;
            none = none && m == Mark::Unchecked;
        }
        const Mark mark = all ? Mark::Checked : none ? Mark::Unchecked : Mark::Partly;
        if (group.mark == mark) break; // nothing above changes either
        group.mark = mark;
        changed.push_back(p);
    }
}

// An index out of range changes nothing and returns an empty list. The subtree is marked before
// the ancestors, so changed lists the node and its descendants first, then every ancestor whose
// mark actually moved.
std::vector<int> TestTree::setMark(int index, bool checked) {
    std::vector<int> changed;
    if (index < 0 || index >= static_cast<int>(nodes_.size())) return changed;
    markDown(index, checked ? Mark::Checked : Mark::Unchecked, changed);
    markUp(index, changed);
    return changed;
}

// Walks depth-first in sibling order. An Unchecked node is skipped with its whole subtree, a
// Checked or Partly group is entered, and a leaf is taken only when Checked. The std::function
// lets the lambda call itself for a group's children.
std::vector<int> TestTree::runOrder() const {
    std::vector<int> order;
    const std::function<void(const std::vector<int> &)> walk = [&](const std::vector<int> &items) {
        for (int i : items) {
            const TestNode &n = nodes_[static_cast<std::size_t>(i)];
            if (n.mark == Mark::Unchecked) continue;
            if (n.kind == TestKind::Group)
                walk(n.children);
            else if (n.mark == Mark::Checked)
                order.push_back(i);
        }
    };
    walk(topLevel());
    return order;
}

// Clears the result of a test about to run. A group's result is left alone, so a fault that finish
// has ORed into a group stays for the session even after the failed test passes.
void TestTree::begin(int index) {
    if (index < 0 || index >= static_cast<int>(nodes_.size())) return;
    TestNode &n = nodes_[static_cast<std::size_t>(index)];
    if (n.kind != TestKind::Group) n.result = 0;
}

// Records the verdict and sets result to 1 only for Fail, so both not-run verdicts count as 0. The
// result is ORed into every ancestor and never cleared there. The returned list holds the test,
// then its ancestors from the bottom up.
std::vector<int> TestTree::finish(int index, Verdict verdict) {
    std::vector<int> touched;
    if (index < 0 || index >= static_cast<int>(nodes_.size())) return touched;
    TestNode &n = nodes_[static_cast<std::size_t>(index)];
    n.ran = true;
    n.verdict = verdict;
    n.result = verdict == Verdict::Fail ? 1 : 0;
    touched.push_back(index);
    for (int p = n.parent; p >= 0; p = nodes_[static_cast<std::size_t>(p)].parent) {
        nodes_[static_cast<std::size_t>(p)].result |= n.result;
        touched.push_back(p);
    }
    return touched;
}

// ---- a run ---------------------------------------------------------------------------------------------

namespace {

// Current local time, taken with the reentrant localtime_r so no shared static tm is used.
std::tm localNow() {
    const std::time_t t = std::time(nullptr);
    std::tm out{};
    localtime_r(&t, &out);
    return out;
}

} // namespace

// Runs the tests of runOrder one by one and returns how many ended. Without host.run nothing runs;
// every other hook is optional, and now falls back to the local clock. The stop hook is asked only
// before each test, so a running test must end by itself, and it still gets its end line and its
// finish.
int runCheckedTests(TestTree &tree, const TestRunHost &host) {
    if (!host.run) return 0;
    const auto now = [&] { return host.now ? host.now() : localNow(); };
    const auto write = [&](std::string_view line) {
        if (host.writeLine) host.writeLine(line);
    };
    int ended = 0;
    // The order is taken when the run starts: marks changed meanwhile count for the next run.
    for (int index : tree.runOrder()) {
        if (host.stopped && host.stopped()) break;
        if (host.activate) host.activate(index);
        const TestNode &n = tree.node(index);
        // A nonzero language picks the English name, matching procedureText and referencePrompt,
        // where only 0 means Russian.
        const char *name = n.name[host.language ? 1 : 0];
        write(protocolBeginLine(name, now()));
        tree.begin(index);
        const TestOutcome outcome = host.run(index, tree.node(index));
        if (!outcome.message.empty()) write(outcome.message);
        write(protocolEndLine(name, outcome.verdict, now(), host.language));
        // Every index finish touched, the test and its ancestors, goes to shown so that their
        // displayed results follow the ORed fault.
        for (int i : tree.finish(index, outcome.verdict))
            if (host.shown) host.shown(i);
        ++ended;
    }
    return ended;
}

// The two not-run verdicts differ only in the reason, an operator's refusal or demo mode; neither
// carries a message.
TestOutcome notRunOutcome(bool declined) {
    return {declined ? Verdict::NotRunDeclined : Verdict::NotRunDemo, {}};
}

// A status equal to failedStatus is the procedure's own failure and shows only its translated
// text; it is tested first, so it wins even when negative. Any other negative status appends the
// driver's failure text on its own line. Otherwise result alone decides, and a pass carries no
// message.
TestOutcome procedureOutcome(int32_t status, int32_t failedStatus, int16_t result, const char *message,
                             std::string_view driverFailure, int language) {
    TestOutcome o;
    // The raw message is cut to kProtocolBytes on character boundaries first, then translated when
    // the language is not 0.
    const std::string text = procedureText(protocolText(message, kProtocolBytes), language);
    if (status == failedStatus) {
        o.verdict = Verdict::Fail;
        o.message = text;
    } else if (status < 0) {
        o.verdict = Verdict::Fail;
        o.message = text.empty() ? std::string() : text + "\n";
        o.message += driverFailure;
    } else {
        o.verdict = result ? Verdict::Fail : Verdict::Pass;
    }
    return o;
}

// A set result wins over everything, so a group holding a fault shows Failed. Otherwise groups and
// tests not yet run are Idle. A test that ran maps Pass and Fail directly and any not-run verdict
// to NotRun.
ItemState itemState(const TestNode &n) {
    if (n.result) return ItemState::Failed;
    if (n.kind == TestKind::Group || !n.ran) return ItemState::Idle;
    if (n.verdict == Verdict::Pass) return ItemState::Passed;
    return n.verdict == Verdict::Fail ? ItemState::Failed : ItemState::NotRun;
}

// Copies the run's settings into a fresh session, then calls the volume test or the pattern test
// with parameter as its kind. A volume size of 0 keeps that field's VolumeTestSize default. The
// raw status is stored only when a pointer is given.
TestOutcome runRamTest(const RamTestRun &run, TestKind kind, int parameter, int32_t *status) {
    RamTestSession s;
    s.vi = run.vi;
    s.config = run.config;
    s.language = run.language;
    s.step = run.step;
    s.demoData = run.demoData;
    RamTestResult r;
    if (kind == TestKind::Volume) {
        VolumeTestSize size;
        if (run.volumePackets) size.packets = run.volumePackets;
        if (run.volumeSamples) size.samples = run.volumeSamples;
        r = memoryVolumeTest(s, size);
    } else {
        r = memoryPatternTest(s, parameter);
    }
    if (status) *status = r.status;
    return {r.verdict, r.message};
}

// ---- texts ---------------------------------------------------------------------------------------------

const char *referencePrompt(int test, int language) {
    // One cable instruction per reference test, indexed by test 1 to 3; any other number gets an
    // empty string.
    static const char *const ru[] = {
        "Соедините при помощи кабеля SMB-SMB\nсоединитель \"Синхр.\" с соединителем \"ОЧ\" мезонина TARQ\n",
        "Соедините при помощи кабеля SMА-SMB\nсоединитель \"КН1\" с соединителем \"ОЧ\" мезонина TARQ\n",
        "Соедините при помощи кабеля SMB-SMB\nсоединитель \"КН2\" с соединителем \"ОЧ\" мезонина TARQ\n"};
    static const char *const en[] = {
        "Link with an SMB-SMB cable\nthe \"Sync\" connector to the \"REF\" connector of the TARQ mezzanine\n",
        "Link with an SMA-SMB cable\nthe \"CH1\" connector to the \"REF\" connector of the TARQ mezzanine\n",
        "Link with an SMB-SMB cable\nthe \"CH2\" connector to the \"REF\" connector of the TARQ mezzanine\n"};
    if (test < 1 || test > 3) return "";
    return language == 0 ? ru[test - 1] : en[test - 1];
}

// Language 0 returns the text unchanged. Otherwise each Russian phrase of the table, in table
// order, is replaced everywhere by its English one; for example "Ошибка ТЕСТ 2." becomes "Error in
// TEST 2.".
std::string procedureText(std::string_view text, int language) {
    std::string out(text);
    if (language == 0) return out;
    static const std::pair<const char *, const char *> pieces[] = {
        {"Ошибка ввода/вывода регистров ПЛИС.", "FPGA register input/output error."},
        {"Частота не засинхронизирована.", "Reference frequency not locked."},
        {"Ошибка памяти DDR.", "DDR memory error."},
        {"Ошибка чтения регистрров АЦП.", "ADC register read error."},
        {"Ошибка тестового режима АЦП.", "ADC test pattern error."},
        {"Самоконтроль завершен успешно", "Self-test completed successfully"},
        {"Тест \"ОК отключен\" завершен успешно.", "Reference-connection test completed successfully."},
        {"Ошибка ТЕСТ", "Error in TEST"},
        {"Размах канала ", "Swing of channel"},
        {"Частота канала", "Frequency of channel"},
        {" Гц - ", " Hz - "},
        {" В - ", " V - "},
        {"Не норма", "FAIL"},
        {"Норма", "OK"},
    };
    // After each replacement the search resumes past the inserted English text, so that text is
    // never searched again for the same phrase.
    for (const auto &[ru, en] : pieces)
        for (std::size_t at = out.find(ru); at != std::string::npos; at = out.find(ru, at + std::strlen(en)))
            out.replace(at, std::strlen(ru), en);
    return out;
}

// Every line, the last included, ends with a newline; an empty list gives an empty string.
std::string protocolFileText(const std::vector<std::string> &lines) {
    std::string out;
    for (const std::string &line : lines) {
        out += line;
        out += '\n';
    }
    return out;
}

} // namespace tarq::shell
