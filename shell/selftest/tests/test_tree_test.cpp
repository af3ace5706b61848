// SPDX-License-Identifier: GPL-3.0-or-later
// The test panel's tree without the panel: check marks of groups and their tests, the order a run takes,
// the protocol lines it writes, faults carried up the tree, and the verdicts of tests that did not run.
#include "test_tree.h"

#include "ram_tests.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <string>
#include <vector>

using namespace tarq::shell;

namespace {

// Indexes of the standard tree, in insertion order.
constexpr int kSelf = 0, kRef1 = 1, kRef2 = 2, kRef3 = 3, kVolume = 4, kMemory = 5, kZero = 6, kOne = 7,
              kInc16 = 8, kInc32 = 9, kRead = 10;

// Checks the standard tree against a table of index, Russian name, kind and parameter. The loop
// then derives parent and depth from the index alone: every item after kMemory is one of its
// children, and every item up to kMemory sits at the top.
TEST(TestTree, TheModulesChecksInOrder) {
    const TestTree t = TestTree::standard();
    // Asserted rather than expected, because the loop below reads nodes by fixed index up to kRead
    // and would go past the end of a shorter tree.
    ASSERT_EQ(t.size(), 11u);
    EXPECT_EQ(t.topLevel(), (std::vector<int>{kSelf, kRef1, kRef2, kRef3, kVolume, kMemory}));
    const struct {
        int index;
        const char *ru;
        TestKind kind;
        int parameter;
    } rows[] = {
        {kSelf, "Самоконтроль", TestKind::SelfTest, 0},
        {kRef1, "Тест 1 \"ОК отключен\"", TestKind::Reference, 1},
        {kRef2, "Тест 2 \"ОК отключен\"", TestKind::Reference, 2},
        {kRef3, "Тест 3 \"ОК отключен\"", TestKind::Reference, 3},
        {kVolume, "Тест объема ОЗУ", TestKind::Volume, 4},
        {kMemory, "Проверка памяти", TestKind::Group, 0},
        {kZero, "Тест \"бегущий 0\"", TestKind::Pattern, 0},
        {kOne, "Тест \"бегущая 1\"", TestKind::Pattern, 1},
        {kInc16, "Тест \"инкремент-16\"", TestKind::Pattern, 2},
        {kInc32, "Тест \"инкремент-32\"", TestKind::Pattern, 3},
        {kRead, "Чтение данных из ОЗУ", TestKind::Pattern, 4},
    };
    for (const auto &row : rows) {
        const TestNode &n = t.node(row.index);
        EXPECT_STREQ(n.name[0], row.ru) << row.index;
        // The second name is only checked to be non-empty here; its text is checked later through
        // the English protocol lines.
        EXPECT_STRNE(n.name[1], "") << row.index;
        EXPECT_EQ(n.kind, row.kind) << row.index;
        EXPECT_EQ(n.parameter, row.parameter) << row.index;
        // Example: kZero (6) is greater than kMemory (5), so it has parent kMemory and depth 2;
        // kVolume (4) has parent -1 and depth 1.
        EXPECT_EQ(n.parent, row.index > kMemory ? kMemory : -1) << row.index;
        EXPECT_EQ(n.depth, row.index > kMemory ? 2 : 1) << row.index;
        EXPECT_EQ(n.mark, Mark::Unchecked) << row.index;
    }
    EXPECT_EQ(t.node(kMemory).children, (std::vector<int>{kZero, kOne, kInc16, kInc32, kRead}));
}

// Walks the group's mark through checked, partly and unchecked, checking both the resulting mark
// and the list of indexes setMark reports as changed. The order of that list is tested too: first
// the item set, then the items it pulled along.
TEST(TestTree, GroupMarksFollowTheirTests) {
    TestTree t = TestTree::standard();
    // Checking the group checks its five tests; the changed items are the group, then its tests.
    EXPECT_EQ(t.setMark(kMemory, true), (std::vector<int>{kMemory, kZero, kOne, kInc16, kInc32, kRead}));
    // One test unchecked: the group is checked in part.
    EXPECT_EQ(t.setMark(kOne, false), (std::vector<int>{kOne, kMemory}));
    // Four of the five children are still checked, which gives Partly rather than Checked.
    EXPECT_EQ(t.mark(kMemory), Mark::Partly);
    // The same mark again changes nothing.
    EXPECT_TRUE(t.setMark(kOne, false).empty());
    // All unchecked one by one: the group is unchecked with the last.
    for (int i : {kZero, kInc16, kInc32})
        t.setMark(i, false);
    // kOne was already off and kZero, kInc16 and kInc32 are now off too, so only kRead is still
    // checked and the group stays Partly until kRead goes.
    EXPECT_EQ(t.mark(kMemory), Mark::Partly);
    EXPECT_EQ(t.setMark(kRead, false), (std::vector<int>{kRead, kMemory}));
    EXPECT_EQ(t.mark(kMemory), Mark::Unchecked);
    // All checked one by one: the group is checked with the last.
    for (int i : {kZero, kOne, kInc16, kInc32})
        t.setMark(i, true);
    EXPECT_EQ(t.mark(kMemory), Mark::Partly);
    t.setMark(kRead, true);
    EXPECT_EQ(t.mark(kMemory), Mark::Checked);
    // Unchecking a partly checked group unchecks everything under it.
    t.setMark(kZero, false);
    // kMemory is Partly here because kZero is off. Setting the group false must clear every child,
    // not just recompute the group's mark from them.
    t.setMark(kMemory, false);
    for (int i : {kMemory, kZero, kOne, kInc16, kInc32, kRead})
        EXPECT_EQ(t.mark(i), Mark::Unchecked) << i;
    // A top-level test touches nothing else; unknown items are ignored.
    EXPECT_EQ(t.setMark(kRef2, true), (std::vector<int>{kRef2}));
    // -1 and 11 lie just outside the eleven valid indexes; both give an empty change list rather
    // than failing.
    EXPECT_TRUE(t.setMark(-1, true).empty());
    EXPECT_TRUE(t.setMark(11, true).empty());
}

// Each case starts from a fresh standard tree, applies its marks and compares runOrder. Groups
// never appear in a run order, only their checked tests.
TEST(TestTree, ARunTakesTheCheckedTestsInTreeOrder) {
    const struct {
        const char *what;
        // The order matters because a later entry overrides an earlier one, as in the partly
        // checked case where the group is checked first and two tests are unchecked after it.
        std::vector<std::pair<int, bool>> marks; // in this order
        std::vector<int> order;
    } cases[] = {
        {"nothing checked", {}, {}},
        {"only the memory group", {{kMemory, true}}, {kZero, kOne, kInc16, kInc32, kRead}},
        {"a partly checked group runs its checked tests",
         {{kMemory, true}, {kZero, false}, {kInc32, false}},
         {kOne, kInc16, kRead}},
        {"tests in tree order, whatever order they were checked in",
         {{kRead, true}, {kVolume, true}, {kSelf, true}, {kRef3, true}},
         {kSelf, kRef3, kVolume, kRead}},
        {"everything",
         {{kSelf, true}, {kRef1, true}, {kRef2, true}, {kRef3, true}, {kVolume, true}, {kMemory, true}},
         {kSelf, kRef1, kRef2, kRef3, kVolume, kZero, kOne, kInc16, kInc32, kRead}},
    };
    for (const auto &c : cases) {
        TestTree t = TestTree::standard();
        for (const auto &[i, on] : c.marks)
            t.setMark(i, on);
        EXPECT_EQ(t.runOrder(), c.order) << c.what;
    }
}

// finish returns the finished item and then its ancestors, in the same way as setMark. A result of
// 1 marks a fault.
TEST(TestTree, FaultsGoUpTheTreeAndStayWithTheGroup) {
    TestTree t = TestTree::standard();
    EXPECT_EQ(t.finish(kOne, Verdict::Fail), (std::vector<int>{kOne, kMemory}));
    EXPECT_EQ(t.node(kOne).result, 1);
    EXPECT_EQ(t.node(kMemory).result, 1);
    // The next run: the test is cleared at its begin and passes; the group stays faulty for the session.
    t.begin(kOne);
    EXPECT_EQ(t.node(kOne).result, 0);
    t.finish(kOne, Verdict::Pass);
    t.begin(kMemory);
    EXPECT_EQ(t.node(kMemory).result, 1);
    // Not run is not a fault, but it is no pass either.
    t.finish(kZero, Verdict::NotRunDemo);
    // NotRunDemo leaves result at 0 but still sets ran and the verdict. kInc16 was never finished,
    // so its ran stays false.
    EXPECT_EQ(t.node(kZero).result, 0);
    EXPECT_TRUE(t.node(kZero).ran);
    EXPECT_EQ(t.node(kZero).verdict, Verdict::NotRunDemo);
    EXPECT_FALSE(t.node(kInc16).ran);
    // A top-level test has no one above it.
    EXPECT_EQ(t.finish(kSelf, Verdict::Fail), (std::vector<int>{kSelf}));
}

// A run with a host that records what it is asked to do.
struct Recorder {
    // lines collects every protocol line in the order written; activated and shown collect the
    // indexes passed to those two callbacks.
    std::vector<std::string> lines;
    std::vector<int> activated, shown;
    // run hands out outcomes[next] and then advances next. at() throws if a run asks for more
    // tests than outcomes were given.
    std::vector<TestOutcome> outcomes; // handed out in turn
    std::size_t next = 0;
    // -1 means never stop. Otherwise stopped reports true once next has reached stopAfter, that
    // is, after that many run calls.
    int stopAfter = -1; // tests that run before a stop

    // The callbacks capture this, so the Recorder must outlive any run that uses the returned
    // host. language selects the protocol texts, 0 for Russian and 1 for English.
    TestRunHost host(int language) {
        TestRunHost h;
        h.language = language;
        h.run = [this](int, const TestNode &) { return outcomes.at(next++); };
        h.writeLine = [this](std::string_view line) { lines.emplace_back(line); };
        h.activate = [this](int i) { activated.push_back(i); };
        h.shown = [this](int i) { shown.push_back(i); };
        h.stopped = [this] { return stopAfter >= 0 && static_cast<int>(next) >= stopAfter; };
        // A fixed clock, so every protocol line carries the same timestamp and can be compared as
        // a literal.
        h.now = [] {
            std::tm t{};
            t.tm_year = 2026 - 1900;
            t.tm_mon = 11;
            t.tm_mday = 12;
            t.tm_hour = 23;
            t.tm_min = 4;
            t.tm_sec = 5;
            return t;
        };
        return h;
    }
};

// The four checked tests, in tree order kSelf, kRef2, kZero, kOne, take the four outcomes in turn.
// Each test writes an opening ">>" line, then the outcome's message only when it is non-empty,
// then a closing "<<" line with the verdict text and a trailing newline.
TEST(TestRun, ProtocolLinesWithDatesAndVerdicts) {
    TestTree t = TestTree::standard();
    t.setMark(kSelf, true);
    t.setMark(kRef2, true);
    t.setMark(kZero, true);
    t.setMark(kOne, true);
    Recorder rec;
    rec.outcomes = {{Verdict::Fail, "Ошибка ввода/вывода регистров ПЛИС."},
                    {Verdict::NotRunDeclined, ""},
                    {Verdict::NotRunDemo, ""},
                    {Verdict::Pass, ""}};
    // The count returned includes tests that ended as not run; all four called run.
    EXPECT_EQ(runCheckedTests(t, rec.host(0)), 4);
    const std::vector<std::string> want = {
        ">> Самоконтроль * 12-12-2026 23:04:05 *",
        "Ошибка ввода/вывода регистров ПЛИС.",
        "<< Самоконтроль - НЕ НОРМА * 12-12-2026 23:04:05 *\n",
        ">> Тест 2 \"ОК отключен\" * 12-12-2026 23:04:05 *",
        "<< Тест 2 \"ОК отключен\" - НЕ ПРОВЕДЕН (отказ оператора) * 12-12-2026 23:04:05 *\n",
        ">> Тест \"бегущий 0\" * 12-12-2026 23:04:05 *",
        "<< Тест \"бегущий 0\" - НЕ ПРОВЕДЕН (деморежим) * 12-12-2026 23:04:05 *\n",
        ">> Тест \"бегущая 1\" * 12-12-2026 23:04:05 *",
        "<< Тест \"бегущая 1\" - НОРМА * 12-12-2026 23:04:05 *\n",
    };
    EXPECT_EQ(rec.lines, want);
    EXPECT_EQ(rec.activated, (std::vector<int>{kSelf, kRef2, kZero, kOne}));
    EXPECT_EQ(t.node(kSelf).result, 1);
    // kMemory stays at 0 because its children that ran ended as NotRunDemo and Pass.
    EXPECT_EQ(t.node(kMemory).result, 0);
    // Each ended test is shown again with its ancestors.
    EXPECT_EQ(rec.shown, (std::vector<int>{kSelf, kRef2, kZero, kMemory, kOne, kMemory}));

    // A second run on the same tree in English, with the same four tests now ending Pass,
    // NotRunDeclined, NotRunDemo and Fail. Each test writes two lines, and the "x" message adds
    // one more before the last closing line, which puts it at index 8.
    Recorder en;
    en.outcomes = {
        {Verdict::Pass, ""}, {Verdict::NotRunDeclined, ""}, {Verdict::NotRunDemo, ""}, {Verdict::Fail, "x"}};
    runCheckedTests(t, en.host(1));
    ASSERT_EQ(en.lines.size(), 9u);
    EXPECT_EQ(en.lines[0], ">> Self-test * 12-12-2026 23:04:05 *");
    EXPECT_EQ(en.lines[1], "<< Self-test - PASS * 12-12-2026 23:04:05 *\n");
    EXPECT_EQ(en.lines[3], "<< Test 2 \"reference off\" - NOT RUN (declined) * 12-12-2026 23:04:05 *\n");
    EXPECT_EQ(en.lines[5], "<< Test \"running 0\" - NOT RUN (demo mode) * 12-12-2026 23:04:05 *\n");
    EXPECT_EQ(en.lines[8], "<< Test \"running 1\" - FAIL * 12-12-2026 23:04:05 *\n");
    // kOne's Fail in this run carries up to the group.
    EXPECT_EQ(t.node(kMemory).result, 1);
}

// With nothing checked, no line is written. Then the memory group is checked, and stopAfter 2
// makes stopped true once the second run call has taken its outcome.
TEST(TestRun, NothingCheckedWritesNothingAndAStopEndsTheRun) {
    TestTree t = TestTree::standard();
    Recorder none;
    EXPECT_EQ(runCheckedTests(t, none.host(0)), 0);
    EXPECT_TRUE(none.lines.empty());

    t.setMark(kMemory, true);
    Recorder rec;
    rec.outcomes = {{Verdict::Pass, ""}, {Verdict::Fail, "Проверка остановлена оператором"}};
    rec.stopAfter = 2; // the stop comes during the second test
    // kZero and kOne ran, and the stop is seen before kInc16. The five lines are kZero's two, plus
    // kOne's opening, message and closing; the stopped test's outcome is still written as a fault.
    EXPECT_EQ(runCheckedTests(t, rec.host(0)), 2);
    ASSERT_EQ(rec.lines.size(), 5u);
    EXPECT_EQ(rec.lines[4], "<< Тест \"бегущая 1\" - НЕ НОРМА * 12-12-2026 23:04:05 *\n");
    // kInc16 was never finished, so its ran stays false.
    EXPECT_FALSE(t.node(kInc16).ran);

    // A run without a test function does nothing at all.
    TestRunHost empty;
    // A default TestRunHost has no run function, and runCheckedTests returns 0 for it.
    EXPECT_EQ(runCheckedTests(t, empty), 0);
}

// procedureOutcome takes the status, the status that means a step failed, the result flag, the
// message buffer, the driver text and the language. Status 0 or 1 passes only with result 0. The
// failed status uses the buffer's message, translated for language 1. The carrier status fails and
// adds the driver text after any buffer message, separated by a newline. A result of 3 with status
// 0 still fails, with no text.
TEST(TestRun, TheModulesProceduresNeverPassWhatTheyDidNotFinish) {
    const int32_t failed = static_cast<int32_t>(0xBFFC0840);
    const int32_t carrier = static_cast<int32_t>(0xBFFA000A);
    const struct {
        const char *what;
        int32_t status;
        int16_t result;
        const char *message, *driver;
        int language;
        Verdict verdict;
        const char *text;
    } cases[] = {
        {"all passed", 0, 0, "Самоконтроль завершен успешно", "", 0, Verdict::Pass, ""},
        {"a warning", 1, 0, "", "", 0, Verdict::Pass, ""},
        {"a step failed", failed, 1, "Ошибка ввода/вывода регистров ПЛИС.", "", 0, Verdict::Fail,
         "Ошибка ввода/вывода регистров ПЛИС."},
        {"a step failed, in English", failed, 1, "Ошибка ввода/вывода регистров ПЛИС.", "", 1, Verdict::Fail,
         "FPGA register input/output error."},
        {"a call failed before the result was set", carrier, 0, "", "nextarq_self_test: x", 0, Verdict::Fail,
         "nextarq_self_test: x"},
        {"a call failed during a step", carrier, 1, "Ошибка ввода/вывода регистров ПЛИС.",
         "nextarq_self_test: x", 0, Verdict::Fail,
         "Ошибка ввода/вывода регистров ПЛИС.\nnextarq_self_test: x"},
        {"a result without a failed status", 0, 3, "", "", 0, Verdict::Fail, ""},
    };
    for (const auto &c : cases) {
        // The buffer is zero-filled, so each copied message ends with a NUL inside it.
        char buffer[512] = {};
        std::snprintf(buffer, sizeof buffer, "%s", c.message);
        const TestOutcome o = procedureOutcome(c.status, failed, c.result, buffer, c.driver, c.language);
        EXPECT_EQ(o.verdict, c.verdict) << c.what;
        EXPECT_EQ(o.message, c.text) << c.what;
    }
    // A full buffer without its NUL: 255 whole letters, never half of the 256th.
    char full[512];
    // Fills all 512 bytes with two-byte UTF-8 pairs and leaves no NUL. The message must stop at
    // 510 bytes, and substr(508) is its last two bytes, which must still form a whole letter.
    for (std::size_t i = 0; i < sizeof full; i += 2) {
        full[i] = '\xD0';
        full[i + 1] = '\x96'; // Ж
    }
    const TestOutcome o = procedureOutcome(failed, failed, 1, full, "", 0);
    EXPECT_EQ(o.message.size(), 510u);
    EXPECT_EQ(o.message.substr(508), "Ж");

    // true is the case where the operator declined; false is the demo-mode case.
    EXPECT_EQ(notRunOutcome(true).verdict, Verdict::NotRunDeclined);
    EXPECT_EQ(notRunOutcome(false).verdict, Verdict::NotRunDemo);
}

// itemState gives Idle for a node with no verdict and maps each verdict to a state; both not-run
// verdicts map to NotRun.
TEST(TestRun, HowEachItemStands) {
    TestTree t = TestTree::standard();
    EXPECT_EQ(itemState(t.node(kSelf)), ItemState::Idle);
    const struct {
        int index;
        Verdict verdict;
        ItemState state;
    } rows[] = {{kSelf, Verdict::Pass, ItemState::Passed},
                {kRef1, Verdict::Fail, ItemState::Failed},
                {kRef2, Verdict::NotRunDeclined, ItemState::NotRun},
                {kZero, Verdict::NotRunDemo, ItemState::NotRun}};
    for (const auto &row : rows) {
        t.finish(row.index, row.verdict);
        EXPECT_EQ(itemState(t.node(row.index)), row.state) << row.index;
    }
    // The group is still Idle here, because its only finished child so far ended as NotRunDemo.
    EXPECT_EQ(itemState(t.node(kMemory)), ItemState::Idle);
    t.finish(kRead, Verdict::Fail);
    // One failed child is enough to make the group show Failed.
    EXPECT_EQ(itemState(t.node(kMemory)), ItemState::Failed);
}

// referencePrompt has text only for tests 1 to 3 and returns an empty string outside that range.
TEST(TestTexts, PromptsAndTheDriversTextsInBothLanguages) {
    EXPECT_EQ(
        std::string(referencePrompt(2, 0)),
        "Соедините при помощи кабеля SMА-SMB\nсоединитель \"КН1\" с соединителем \"ОЧ\" мезонина TARQ\n");
    for (int test = 1; test <= 3; ++test)
        EXPECT_STRNE(referencePrompt(test, 1), "") << test;
    EXPECT_STREQ(referencePrompt(0, 0), "");
    EXPECT_STREQ(referencePrompt(4, 1), "");

    const std::string driver = "Ошибка тестового режима АЦП.\n Размах канала  1: 2.05 В - Норма"
                               "\n Частота канала 1: 23940 Гц - Не норма";
    // procedureText returns the driver's text unchanged for language 0. For language 1 it
    // translates it, keeping the numbers and the line layout.
    EXPECT_EQ(procedureText(driver, 0), driver);
    EXPECT_EQ(procedureText(driver, 1), "ADC test pattern error.\n Swing of channel 1: 2.05 V - OK\n "
                                        "Frequency of channel 1: 23940 Hz - FAIL");
    EXPECT_EQ(procedureText("", 1), "");

    // protocolFileText joins the lines and ends each one with a newline, so a line that already
    // ends in a newline leaves a blank line after it. An empty list gives an empty text.
    EXPECT_EQ(protocolFileText({">> a", "b\nc", "<< a\n"}), ">> a\nb\nc\n<< a\n\n");
    EXPECT_EQ(protocolFileText({}), "");
}

} // namespace
