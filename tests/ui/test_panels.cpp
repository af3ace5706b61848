// SPDX-License-Identifier: GPL-3.0-or-later
// Panels and controls of a sample panel, driven through the real widgets.
#include "ui_test_util.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>
#include <QWindowStateChangeEvent>

namespace {

// Each test gets a freshly loaded SAMPLE panel and an empty Recorder. TearDown discards the panel
// unconditionally, so a test that discards it must load it again, and the events processed
// afterwards let pending widget work finish before the next test.
class PanelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Recorder::reset();
        panel = LoadPanel(0, samplePath().c_str(), "SAMPLE");
        ASSERT_GT(panel, 0);
    }
    void TearDown() override {
        DiscardPanel(panel);
        ProcessSystemEvents();
    }
    // This does a non-fatal check that the name resolves. It returns the lookup result anyway, so
    // the test goes on and the failure names the control.
    int id(const char *name) {
        int c = GetCtrlId(panel, name);
        EXPECT_GT(c, 0) << name;
        return c;
    }
    int panel = 0;
};

// Ids follow the order in the resource file, starting at 2: NUM 2, INUM 3, RING 4. A control whose
// id is given in the resource keeps it: FIXED is 40.
TEST_F(PanelTest, ResolvesConstantNamesInDocumentOrder) {
    EXPECT_EQ(GetCtrlId(panel, "NUM"), 2);
    EXPECT_EQ(GetCtrlId(panel, "INUM"), 3);
    EXPECT_EQ(GetCtrlId(panel, "RING"), 4);
    EXPECT_EQ(GetCtrlId(panel, "FIXED"), 40); // fixed by the resource
    EXPECT_EQ(GetCtrlId(panel, "NOPE"), UI_ERR_BAD_CONTROL);
    std::string name;
    EXPECT_EQ(GetCtrlAttribute(panel, id("GRAPH"), ATTR_CONSTANT_NAME, &name), 0);
    EXPECT_EQ(name, "GRAPH");
    EXPECT_EQ(GetPanelAttribute(panel, ATTR_CONSTANT_NAME, &name), 0);
    EXPECT_EQ(name, "SAMPLE");
    EXPECT_EQ(GetPanelAttribute(panel, ATTR_TITLE, &name), 0);
    EXPECT_EQ(name, "Образец панели");
    int style = 0;
    // Pairs each constant name in the sample with the control style GetCtrlAttribute must report
    // for it.
    const std::pair<const char *, int> kinds[] = {
        {"NUM", CTRL_NUMERIC},        {"RING", CTRL_RING},       {"TOGGLE", CTRL_TOGGLE_BUTTON},
        {"CMD", CTRL_COMMAND_BUTTON}, {"CHECK", CTRL_CHECK_BOX}, {"STR", CTRL_STRING},
        {"MSG", CTRL_TEXT_MSG},       {"LOG", CTRL_TEXT_BOX},    {"TABLE", CTRL_TABLE},
        {"TREE", CTRL_TREE},          {"LIST", CTRL_LIST_BOX},   {"GRAPH", CTRL_GRAPH},
        {"TIMER", CTRL_TIMER},        {"SPLT", CTRL_SPLITTER},   {"PIC", CTRL_PICTURE}};
    for (auto [n, k] : kinds) {
        EXPECT_EQ(GetCtrlAttribute(panel, id(n), ATTR_CTRL_STYLE, &style), 0);
        EXPECT_EQ(style, k) << n;
    }
}

// Every way of failing to load gives UI_ERR_RESOURCE: an unknown panel name, a missing directory,
// a file other than the .ui sample, a null path, or a file that cannot be parsed.
TEST(PanelLoad, BadResourcesAndHandlesGiveStatuses) {
    EXPECT_EQ(LoadPanel(0, samplePath().c_str(), "MISSING"), UI_ERR_RESOURCE);
    EXPECT_EQ(LoadPanel(0, "/nonexistent/dir/x.ui", "SAMPLE"), UI_ERR_RESOURCE);
    EXPECT_EQ(LoadPanel(0, samplePath("sample.lwl").c_str(), "SAMPLE"), UI_ERR_RESOURCE);
    EXPECT_EQ(LoadPanel(0, nullptr, "SAMPLE"), UI_ERR_RESOURCE);
    const std::string broken = scratchPath("BROKEN.ui");
    FILE *f = std::fopen(broken.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The XML stops in the middle of a tag, so parsing fails before any widget is built.
    std::fputs("<ui version=\"4.0\"><widget class=\"QWidget\" name=\"BROKEN\"><widget class=", f);
    std::fclose(f);
    EXPECT_EQ(LoadPanel(0, broken.c_str(), "BROKEN"), UI_ERR_RESOURCE);
    // The parent handle is checked, so an unknown parent gives UI_ERR_BAD_PANEL.
    EXPECT_EQ(LoadPanel(12345, samplePath().c_str(), "SMALL"), UI_ERR_BAD_PANEL);
    EXPECT_EQ(DisplayPanel(-3), UI_ERR_BAD_PANEL);
    EXPECT_EQ(SetCtrlVal(987654, 2, 1), UI_ERR_BAD_PANEL);
    int p = NewPanel(0, "x", 10, 10, 100, 100);
    EXPECT_EQ(SetCtrlVal(p, 99, 1), UI_ERR_BAD_CONTROL);
    // The control is checked before the output pointer, so a null pointer still reports
    // UI_ERR_BAD_CONTROL.
    EXPECT_EQ(GetCtrlVal(p, 99, static_cast<int *>(nullptr)), UI_ERR_BAD_CONTROL);
    EXPECT_EQ(DiscardPanel(p), 0);
    // Once discarded, a handle stays invalid; a second discard is an error, not a no-op.
    EXPECT_EQ(DiscardPanel(p), UI_ERR_BAD_PANEL);
}

TEST_F(PanelTest, ControlValuesRoundTrip) {
    double d = 0;
    int i = 0;
    std::string s;
    // numeric: limits coerce, precision kept
    EXPECT_EQ(SetCtrlVal(panel, id("NUM"), 3.25), 0);
    EXPECT_EQ(GetCtrlVal(panel, id("NUM"), &d), 0);
    EXPECT_DOUBLE_EQ(d, 3.25);
    SetCtrlVal(panel, id("NUM"), 25.0);
    GetCtrlVal(panel, id("NUM"), &d);
    // NUM's maximum from the resource is 10: a value of 25 is clamped to it, not refused.
    EXPECT_DOUBLE_EQ(d, 10.0);
    // After the maximum is raised to 100, 25 is within range and is kept as given.
    SetCtrlAttribute(panel, id("NUM"), ATTR_MAX_VALUE, 100.0);
    SetCtrlVal(panel, id("NUM"), 25.0);
    GetCtrlVal(panel, id("NUM"), &d);
    EXPECT_DOUBLE_EQ(d, 25.0);
    EXPECT_EQ(SetCtrlVal(panel, id("INUM"), 17), 0);
    EXPECT_EQ(GetCtrlVal(panel, id("INUM"), &i), 0);
    EXPECT_EQ(i, 17);
    int dataType = 0;
    GetCtrlAttribute(panel, id("INUM"), ATTR_DATA_TYPE, &dataType);
    EXPECT_EQ(dataType, VAL_INTEGER);
    // ring: by value, by label, unknown value refused
    EXPECT_EQ(SetCtrlVal(panel, id("RING"), 2.5), 0);
    GetCtrlIndex(panel, id("RING"), &i);
    EXPECT_EQ(i, 1);
    GetCtrlVal(panel, id("RING"), &s);
    EXPECT_EQ(s, "Два");
    EXPECT_EQ(SetCtrlVal(panel, id("RING"), 7.0), UI_ERR_BAD_VALUE);
    EXPECT_EQ(SetCtrlVal(panel, id("RING"), "Три"), 0);
    GetCtrlVal(panel, id("RING"), &d);
    EXPECT_DOUBLE_EQ(d, 3.5);
    // Appending makes the new item index 3, so the count is 4 and index 4 is out of range.
    InsertListItem(panel, id("RING"), -1, "Четыре", 4.5);
    GetNumListItems(panel, id("RING"), &i);
    EXPECT_EQ(i, 4);
    GetValueFromIndex(panel, id("RING"), 3, &d);
    EXPECT_DOUBLE_EQ(d, 4.5);
    EXPECT_EQ(GetValueFromIndex(panel, id("RING"), 4, &d), UI_ERR_BAD_INDEX);
    // buttons and check box
    SetCtrlVal(panel, id("TOGGLE"), 1);
    GetCtrlVal(panel, id("TOGGLE"), &i);
    EXPECT_EQ(i, 1);
    SetCtrlVal(panel, id("CHECK"), 1);
    GetCtrlVal(panel, id("CHECK"), &i);
    EXPECT_EQ(i, 1);
    // string and text message (numbers in the C locale)
    SetCtrlVal(panel, id("STR"), "Генератор 1");
    GetCtrlVal(panel, id("STR"), &s);
    EXPECT_EQ(s, "Генератор 1");
    // The number is written in the C locale, with a decimal point, whatever LC_NUMERIC the process
    // has.
    SetCtrlVal(panel, id("MSG"), 0.5);
    GetCtrlVal(panel, id("MSG"), &s);
    EXPECT_EQ(s, "0.5");
    // list box with values
    SetCtrlIndex(panel, id("LIST"), 1);
    // Reading a list box as an int gives the value of the selected item, not its index: item 1
    // holds 20.
    GetCtrlVal(panel, id("LIST"), &i);
    EXPECT_EQ(i, 20);
    GetLabelFromIndex(panel, id("LIST"), 0, &s);
    EXPECT_EQ(s, "PXI0::1::INSTR");
    int marker = 0;
    ClearListCtrl(panel, id("LIST"));
    // After the clear, the new item is index 0. The void * form stores a pointer as the value, and
    // GetValueFromIndex gives back the same address.
    InsertListItem(panel, id("LIST"), -1, "p", static_cast<void *>(&marker));
    void *pv = nullptr;
    EXPECT_EQ(GetValueFromIndex(panel, id("LIST"), 0, &pv), 0);
    EXPECT_EQ(pv, &marker);
}

TEST_F(PanelTest, TextBoxLinesAndScrolling) {
    const int log = id("LOG");
    int n = -1;
    GetNumTextBoxLines(panel, log, &n);
    EXPECT_EQ(n, 0);
    for (int k = 0; k < 40; k++)
        InsertTextBoxLine(panel, log, -1, (">> строка " + std::to_string(k)).c_str());
    InsertTextBoxLine(panel, log, 0, "первая");
    GetNumTextBoxLines(panel, log, &n);
    EXPECT_EQ(n, 41);
    std::string line;
    GetTextBoxLine(panel, log, 0, &line);
    EXPECT_EQ(line, "первая");
    GetTextBoxLine(panel, log, 40, &line);
    EXPECT_EQ(line, ">> строка 39");
    // The panel is shown so the text box has a real height. The test only bounds the number of
    // visible lines: at least one, fewer than all 41.
    DisplayPanel(panel);
    int visible = 0, first = -1;
    GetCtrlAttribute(panel, log, ATTR_VISIBLE_LINES, &visible);
    EXPECT_GT(visible, 0);
    EXPECT_LT(visible, 41);
    // This scrolls so the last line sits at the bottom: with 41 lines and, say, 10 visible, the
    // first visible line is 31.
    SetCtrlAttribute(panel, log, ATTR_FIRST_VISIBLE_LINE, n - visible);
    GetCtrlAttribute(panel, log, ATTR_FIRST_VISIBLE_LINE, &first);
    EXPECT_EQ(first, n - visible);
    ResetTextBox(panel, log, "");
    GetNumTextBoxLines(panel, log, &n);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(GetTextBoxLine(panel, log, 0, &line), UI_ERR_BAD_INDEX);
}

TEST_F(PanelTest, AttributesReachTheWidgets) {
    const int num = id("NUM"), cmd = id("CMD");
    QWidget *w = GetCtrlWidget(panel, num);
    ASSERT_NE(w, nullptr);
    SetCtrlAttribute(panel, num, ATTR_TOP, 300);
    SetCtrlAttribute(panel, num, ATTR_LEFT, 20);
    SetCtrlAttribute(panel, num, ATTR_WIDTH, 150);
    // QRect takes left, top, width, height. The height of 24 was not set here; it is kept from
    // before.
    EXPECT_EQ(w->geometry(), QRect(20, 300, 150, 24));
    int v = 0;
    GetCtrlAttribute(panel, num, ATTR_WIDTH, &v);
    EXPECT_EQ(v, 150);
    SetCtrlAttribute(panel, num, ATTR_DIMMED, 1);
    EXPECT_FALSE(w->isEnabled());
    SetCtrlAttribute(panel, num, ATTR_VISIBLE, 0);
    EXPECT_TRUE(w->isHidden());
    GetCtrlAttribute(panel, num, ATTR_VISIBLE, &v);
    EXPECT_EQ(v, 0);
    std::string s;
    GetCtrlAttribute(panel, num, ATTR_LABEL_TEXT, &s);
    // The label text comes from the resource.
    EXPECT_EQ(s, "УСИЛЕНИЕ,дБ");
    SetCtrlAttribute(panel, num, ATTR_LABEL_TEXT, "R,Ом");
    SetCtrlAttribute(panel, num, ATTR_LABEL_POINT_SIZE, 7);
    SetCtrlAttribute(panel, num, ATTR_LABEL_FONT, "DejaVu Sans");
    GetCtrlAttribute(panel, num, ATTR_LABEL_TEXT, &s);
    EXPECT_EQ(s, "R,Ом");
    GetCtrlAttribute(panel, num, ATTR_LABEL_POINT_SIZE, &v);
    EXPECT_EQ(v, 7);
    // colours, limits, precision, callback data, tooltips
    SetCtrlAttribute(panel, cmd, ATTR_BACKCOLOR, 0x00FF00);
    GetCtrlAttribute(panel, cmd, ATTR_BACKCOLOR, &v);
    EXPECT_EQ(v, 0x00FF00);
    EXPECT_NE(GetCtrlWidget(panel, cmd)->styleSheet().indexOf("#00ff00"), -1);
    SetCtrlAttribute(panel, id("MSG"), ATTR_TEXT_COLOR, 0xE7E809);
    GetCtrlAttribute(panel, id("MSG"), ATTR_TEXT_COLOR, &v);
    EXPECT_EQ(v, 0xE7E809);
    double lo = 0, hi = 0;
    SetCtrlAttribute(panel, num, ATTR_MIN_VALUE, 62.5);
    SetCtrlAttribute(panel, num, ATTR_MAX_VALUE, 187.5);
    GetCtrlAttribute(panel, num, ATTR_MIN_VALUE, &lo);
    GetCtrlAttribute(panel, num, ATTR_MAX_VALUE, &hi);
    EXPECT_DOUBLE_EQ(lo, 62.5);
    EXPECT_DOUBLE_EQ(hi, 187.5);
    SetCtrlAttribute(panel, num, ATTR_PRECISION, 1);
    GetCtrlAttribute(panel, num, ATTR_PRECISION, &v);
    EXPECT_EQ(v, 1);
    int record = 4169;
    SetCtrlAttribute(panel, cmd, ATTR_CALLBACK_DATA, static_cast<void *>(&record));
    void *data = nullptr;
    GetCtrlAttribute(panel, cmd, ATTR_CALLBACK_DATA, &data);
    EXPECT_EQ(data, &record);
    SetCtrlAttribute(panel, cmd, ATTR_TOOLTIP_TEXT, "Сброс панели");
    EXPECT_EQ(GetCtrlWidget(panel, cmd)->toolTip(), QString("Сброс панели"));
    // An attribute that does not apply to a command button is refused with UI_ERR_BAD_ATTRIBUTE
    // rather than ignored.
    EXPECT_EQ(SetCtrlAttribute(panel, cmd, ATTR_INTERVAL, 1.0), UI_ERR_BAD_ATTRIBUTE);
    // tab order
    SetCtrlAttribute(panel, cmd, ATTR_CTRL_TAB_POSITION, 0);
    GetCtrlAttribute(panel, cmd, ATTR_CTRL_TAB_POSITION, &v);
    EXPECT_EQ(v, 0);
    // active control
    DisplayPanel(panel);
    SetActiveCtrl(panel, id("STR"));
    EXPECT_EQ(GetActiveCtrl(panel), id("STR"));
}

TEST_F(PanelTest, EventsArriveInOrderAndSwallowingStopsTheDefault) {
    DisplayPanel(panel);
    const int toggle = id("TOGGLE");
    InstallCtrlCallback(panel, toggle, Recorder::callback, nullptr);
    auto *button = static_cast<QAbstractButton *>(GetCtrlWidget(panel, toggle));
    // One click inside the button produces the four events in this order: press, release, value
    // change, commit.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(10, 10));
    ProcessSystemEvents();
    EXPECT_EQ(Recorder::kinds(),
              (std::vector<int>{EVENT_LEFT_CLICK, EVENT_LEFT_CLICK_UP, EVENT_VAL_CHANGED, EVENT_COMMIT}));
    ASSERT_FALSE(Recorder::events.empty());
    // position in panel coordinates: the button sits at (340, 80)
    EXPECT_EQ(Recorder::events[0].data1, 90);
    EXPECT_EQ(Recorder::events[0].data2, 350);
    int state = 0;
    GetCtrlVal(panel, toggle, &state);
    EXPECT_EQ(state, 1);

    Recorder::reset();
    // The callback swallows the events listed here. Swallowing the press keeps it from the button,
    // so the toggle stays at 1 from the first click and no commit follows.
    Recorder::swallow = {EVENT_LEFT_CLICK};
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(10, 10));
    ProcessSystemEvents();
    GetCtrlVal(panel, toggle, &state);
    EXPECT_EQ(state, 1); // the press never reached the button
    for (int e : Recorder::kinds())
        EXPECT_NE(e, EVENT_COMMIT);

    // The wheel maps onto the two direction codes; programmatic changes raise nothing.
    Recorder::reset();
    const int num = id("NUM");
    InstallCtrlCallback(panel, num, Recorder::callback, nullptr);
    // A change made by the program raises no event, so the list stays empty.
    SetCtrlVal(panel, num, 1.0);
    EXPECT_TRUE(Recorder::events.empty());
    QWidget *spin = GetCtrlWidget(panel, num);
    // An angle delta of +120 is one notch up, reported as MOUSE_WHEEL_LARGER; -120 is one notch
    // down, MOUSE_WHEEL_SMALLER.
    QWheelEvent up(QPointF(5, 5), spin->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(spin, &up);
    QWheelEvent down(QPointF(5, 5), spin->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    down.setTimestamp(up.timestamp() + 100); // another user action
    Recorder::swallow = {EVENT_MOUSE_WHEEL};
    QApplication::sendEvent(spin, &down);
    ASSERT_GE(Recorder::events.size(), 2u);
    EXPECT_EQ(Recorder::events[0].event, EVENT_MOUSE_WHEEL);
    EXPECT_EQ(Recorder::events[0].data1, MOUSE_WHEEL_LARGER);
    EXPECT_EQ(Recorder::events.back().event, EVENT_MOUSE_WHEEL);
    EXPECT_EQ(Recorder::events.back().data1, MOUSE_WHEEL_SMALLER);
    double d = 0;
    GetCtrlVal(panel, num, &d);
    // The up notch raised 1.0 by one step to 1.5. The down notch was swallowed, so the value did
    // not go back to 1.0.
    EXPECT_DOUBLE_EQ(d, 1.5); // the first wheel step went through, the swallowed one did not

    // Focus events
    Recorder::reset();
    const int str = id("STR");
    InstallCtrlCallback(panel, str, Recorder::callback, nullptr);
    // The window is activated first so that the focus moves below take effect and raise focus
    // events.
    GetPanelWidget(panel)->activateWindow();
    SetActiveCtrl(panel, num);
    SetActiveCtrl(panel, str);
    ProcessSystemEvents();
    bool lost = false, got = false;
    for (auto &f : Recorder::events) {
        if (f.control == num && f.event == EVENT_LOST_FOCUS) lost = true;
        if (f.control == str && f.event == EVENT_GOT_FOCUS) got = true;
    }
    EXPECT_TRUE(lost);
    EXPECT_TRUE(got);
}

TEST_F(PanelTest, TableCellsOfEveryType) {
    const int t = id("TABLE");
    int rows = 0, cols = 0;
    GetNumTableRows(panel, t, &rows);
    GetNumTableColumns(panel, t, &cols);
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(cols, 4);
    // MakePoint takes column, then row, both counted from 1. Cell (1,2) is a ring cell, and a
    // label that is not among its items is refused.
    EXPECT_EQ(SetTableCellVal(panel, t, MakePoint(1, 2), "Мощность,Вт"), 0);
    EXPECT_EQ(SetTableCellVal(panel, t, MakePoint(1, 2), "нет такого"), UI_ERR_BAD_VALUE);
    // A string cell keeps the text as given; "1.234E-3" is not reformatted.
    SetTableCellVal(panel, t, MakePoint(2, 2), "1.234E-3");
    SetTableCellVal(panel, t, MakePoint(3, 2), 50.0);
    std::string s;
    double d = 0;
    int index = -1;
    GetTableCellVal(panel, t, MakePoint(1, 2), &s);
    EXPECT_EQ(s, "Мощность,Вт");
    // Reading a ring cell as an int gives the index of the chosen item: "Мощность,Вт" is index 2.
    GetTableCellVal(panel, t, MakePoint(1, 2), &index);
    EXPECT_EQ(index, 2);
    GetTableCellVal(panel, t, MakePoint(2, 2), &s);
    EXPECT_EQ(s, "1.234E-3");
    GetTableCellVal(panel, t, MakePoint(3, 2), &d);
    EXPECT_DOUBLE_EQ(d, 50.0);
    // Column 5 does not exist in a table of 4 columns.
    EXPECT_EQ(GetTableCellVal(panel, t, MakePoint(5, 1), &d), UI_ERR_BAD_INDEX);
    // -1 appends, 2 is the count, and a cell type of -1 means each new cell takes its column's
    // type, so cell (1,5) is a ring.
    InsertTableRows(panel, t, -1, 2, -1); // column types apply
    GetNumTableRows(panel, t, &rows);
    EXPECT_EQ(rows, 5);
    int type = -1;
    GetTableCellAttribute(panel, t, MakePoint(1, 5), ATTR_CELL_TYPE, &type);
    EXPECT_EQ(type, VAL_CELL_RING);
    InsertTableCellRingItem(panel, t, MakePoint(1, 5), -1, "SNR");
    EXPECT_EQ(SetTableCellVal(panel, t, MakePoint(1, 5), "SNR"), 0);
    SetTableCellAttribute(panel, t, MakePoint(4, 5), ATTR_CELL_TYPE, VAL_CELL_STRING);
    SetTableCellVal(panel, t, MakePoint(4, 5), "текст");
    GetTableCellVal(panel, t, MakePoint(4, 5), &s);
    EXPECT_EQ(s, "текст");
    // Deleting from row 4 with a count of -1 removes every row to the end: 5 rows become 3.
    DeleteTableRows(panel, t, 4, -1);
    GetNumTableRows(panel, t, &rows);
    EXPECT_EQ(rows, 3);
    // active cell and selection
    SetActiveTableCell(panel, t, MakePoint(3, 2));
    Point cell{};
    GetActiveTableCell(panel, t, &cell);
    EXPECT_EQ(cell.x, 3);
    EXPECT_EQ(cell.y, 2);
    // MakeRect takes top, left, height, width, as the fields read back below show.
    SetTableSelection(panel, t, MakeRect(1, 1, 2, 4));
    Rect sel{};
    GetTableSelection(panel, t, &sel);
    EXPECT_EQ(sel.top, 1);
    EXPECT_EQ(sel.height, 2);
    EXPECT_EQ(sel.width, 4);
    // Choosing in a ring cell: the cell becomes active, then value-changed and commit.
    InstallCtrlCallback(panel, t, Recorder::callback, nullptr);
    auto *ring =
        qobject_cast<QComboBox *>(static_cast<QTableWidget *>(GetCtrlWidget(panel, t))->cellWidget(2, 0));
    ASSERT_NE(ring, nullptr);
    ring->setCurrentIndex(3);
    // The signal is emitted by hand because setCurrentIndex alone is a change made by the program,
    // and only the user's choice raises the cell events.
    emit ring->activated(3);
    EXPECT_EQ(Recorder::kinds(t),
              (std::vector<int>{EVENT_ACTIVE_CELL_CHANGE, EVENT_VAL_CHANGED, EVENT_COMMIT}));
    GetActiveTableCell(panel, t, &cell);
    EXPECT_EQ(cell.x, 1);
    EXPECT_EQ(cell.y, 3);
    GetTableCellVal(panel, t, MakePoint(1, 3), &s);
    EXPECT_EQ(s, "Плотность сп.мощн.");
    Recorder::reset();
    // A user edit raises value-changed and commit with the cell
    InstallCtrlCallback(panel, t, Recorder::callback, nullptr);
    auto *table = static_cast<QTableWidget *>(GetCtrlWidget(panel, t));
    // The item at row 1, column 3 (from 0) is cell (4,2). The event carries data1 = row 2 and
    // data2 = column 4, both counted from 1.
    table->item(1, 3)->setData(Qt::EditRole, 1e6);
    ASSERT_EQ(Recorder::events.size(), 2u);
    EXPECT_EQ(Recorder::events[0], (Fired{panel, t, EVENT_VAL_CHANGED, 2, 4}));
    EXPECT_EQ(Recorder::events[1].event, EVENT_COMMIT);
}

// A cell's tooltip shows over the cell and over its drop-down (which lies over a ring cell).
TEST_F(PanelTest, TableCellTooltips) {
    // A ring cell's tooltip goes on its drop-down widget, cellWidget(1, 0). A string cell's
    // tooltip goes on its item, item(1, 1).
    const int t = id("TABLE"); // columns ring, string, numeric, numeric
    auto *table = static_cast<QTableWidget *>(GetCtrlWidget(panel, t));
    ASSERT_EQ(SetTableCellAttribute(panel, t, MakePoint(1, 2), ATTR_TOOLTIP_TEXT, "SFDR без 2-й гармоники"),
              0);
    ASSERT_EQ(SetTableCellAttribute(panel, t, MakePoint(2, 2), ATTR_TOOLTIP_TEXT, "результат"), 0);
    std::string text;
    ASSERT_EQ(GetTableCellAttribute(panel, t, MakePoint(1, 2), ATTR_TOOLTIP_TEXT, &text), 0);
    EXPECT_EQ(text, "SFDR без 2-й гармоники");
    EXPECT_EQ(table->cellWidget(1, 0)->toolTip().toStdString(), "SFDR без 2-й гармоники");
    EXPECT_EQ(table->item(1, 1)->toolTip().toStdString(), "результат");
    // An empty string clears the tooltip, both when read back and on the widget.
    SetTableCellAttribute(panel, t, MakePoint(1, 2), ATTR_TOOLTIP_TEXT, "");
    GetTableCellAttribute(panel, t, MakePoint(1, 2), ATTR_TOOLTIP_TEXT, &text);
    EXPECT_EQ(text, "");
    EXPECT_TRUE(table->cellWidget(1, 0)->toolTip().isEmpty());
    EXPECT_EQ(SetTableCellAttribute(panel, t, MakePoint(9, 2), ATTR_TOOLTIP_TEXT, "x"), UI_ERR_BAD_INDEX);
    // The only per-cell attribute tested here is the tooltip; the label attribute is refused for
    // both set and get.
    EXPECT_EQ(SetTableCellAttribute(panel, t, MakePoint(1, 2), ATTR_LABEL_TEXT, "x"), UI_ERR_BAD_ATTRIBUTE);
    EXPECT_EQ(GetTableCellAttribute(panel, t, MakePoint(1, 2), ATTR_LABEL_TEXT, &text), UI_ERR_BAD_ATTRIBUTE);
    // A null output pointer is refused with UI_ERR_BAD_VALUE.
    EXPECT_EQ(GetTableCellAttribute(panel, t, MakePoint(1, 2), ATTR_TOOLTIP_TEXT,
                                    static_cast<std::string *>(nullptr)),
              UI_ERR_BAD_VALUE);
}

// Rows and columns inserted by the program get cells of their type; a ring cell needs its drop-down
// (inserted columns had none, so their ring cells could be neither filled nor chosen).
TEST_F(PanelTest, InsertedRowsAndColumnsGetCellsOfTheirType) {
    const int t = id("TABLE"); // 3 rows; columns ring, string, numeric, numeric
    auto *table = static_cast<QTableWidget *>(GetCtrlWidget(panel, t));
    // index and count are given to the insert call, where -1 appends and positions count from 1.
    // firstNew is the same place counted from 0. A typeOfNew of -1 skips the type check and keeps
    // only the drop-down check.
    struct Case {
        const char *what;
        bool columns;
        int index, count, cellType;
        int status;
        int firstNew; // 0-based row or column of the first new line
        int typeOfNew;
    } cases[] = {
        {"rows appended, column types", false, -1, 1, -1, 0, 3, -1},
        {"rows before the first, ring forced", false, 1, 2, VAL_CELL_RING, 0, 0, VAL_CELL_RING},
        {"ring column appended", true, -1, 1, VAL_CELL_RING, 0, 4, VAL_CELL_RING},
        {"numeric columns in the middle", true, 2, 2, VAL_CELL_NUMERIC, 0, 1, VAL_CELL_NUMERIC},
        {"column of the default type", true, 1, 1, -1, 0, 0, VAL_CELL_STRING},
        {"row count 0", false, -1, 0, -1, UI_ERR_BAD_VALUE, 0, 0},
        {"column count 0", true, -1, 0, -1, UI_ERR_BAD_VALUE, 0, 0},
        {"row index 0", false, 0, 1, -1, UI_ERR_BAD_INDEX, 0, 0},
        {"column index past the end", true, 99, 1, -1, UI_ERR_BAD_INDEX, 0, 0},
        {"row index -2", false, -2, 1, -1, UI_ERR_BAD_INDEX, 0, 0},
    };
    // Cases run in order on the same table, so each one sees the result of the earlier ones. For
    // example, after the ring column is appended, numeric columns inserted at 2 land at 0-based 1
    // and 2.
    for (const Case &c : cases) {
        const int rowsBefore = table->rowCount(), colsBefore = table->columnCount();
        const int status = c.columns ? InsertTableColumns(panel, t, c.index, c.count, c.cellType)
                                     : InsertTableRows(panel, t, c.index, c.count, c.cellType);
        ASSERT_EQ(status, c.status) << c.what;
        // Only a successful row insert changes the row count, and only a successful column insert
        // changes the column count; a refused case must leave both as they were.
        EXPECT_EQ(table->rowCount(), rowsBefore + (c.status == 0 && !c.columns ? c.count : 0)) << c.what;
        EXPECT_EQ(table->columnCount(), colsBefore + (c.status == 0 && c.columns ? c.count : 0)) << c.what;
        if (c.status != 0) continue;
        for (int k = c.firstNew; k < c.firstNew + c.count; ++k) {
            const int lines = c.columns ? table->rowCount() : table->columnCount();
            for (int other = 0; other < lines; ++other) {
                const int row = c.columns ? other : k, col = c.columns ? k : other;
                int type = -1;
                ASSERT_EQ(GetTableCellAttribute(panel, t, MakePoint(col + 1, row + 1), ATTR_CELL_TYPE, &type),
                          0);
                if (c.typeOfNew >= 0) {
                    EXPECT_EQ(type, c.typeOfNew) << c.what << " " << row << "," << col;
                }
                // Each cell must have a drop-down exactly when its type is ring.
                const bool dropDown = qobject_cast<QComboBox *>(table->cellWidget(row, col)) != nullptr;
                EXPECT_EQ(dropDown, type == VAL_CELL_RING) << c.what << " " << row << "," << col;
            }
        }
    }
    // A ring cell of an inserted column is filled and chosen like any other.
    const int ringColumn = table->columnCount(); // appended last
    ASSERT_EQ(InsertTableColumns(panel, t, -1, 1, VAL_CELL_RING), 0);
    const Point cell = MakePoint(ringColumn + 1, 2);
    ASSERT_EQ(InsertTableCellRingItem(panel, t, cell, -1, "СКЗ"), 0);
    ASSERT_EQ(InsertTableCellRingItem(panel, t, cell, -1, "Пик"), 0);
    EXPECT_EQ(SetTableCellVal(panel, t, cell, "Пик"), 0);
    int index = -1;
    std::string text;
    GetTableCellVal(panel, t, cell, &index);
    GetTableCellVal(panel, t, cell, &text);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(text, "Пик");
    // A numeric cell of an inserted column takes numbers (the string column went in before it).
    EXPECT_EQ(SetTableCellVal(panel, t, MakePoint(3, 1), 2.5), 0);
    double d = 0;
    GetTableCellVal(panel, t, MakePoint(3, 1), &d);
    EXPECT_EQ(d, 2.5);
}

TEST_F(PanelTest, TreeItemsWithMarksValuesAndChildren) {
    const int t = id("TREE");
    int n = 0;
    GetNumTreeItems(panel, t, &n);
    // The sample tree already holds one item, index 0. New items take 1, 2 and 3 in order of
    // insertion, and -1 as the parent puts group at the top level.
    EXPECT_EQ(n, 1);
    static int items[3];
    int group =
        InsertTreeItem(panel, t, VAL_CHILD, -1, VAL_LAST, "Проверка памяти", static_cast<void *>(&items[0]));
    int child1 = InsertTreeItem(panel, t, VAL_CHILD, group, VAL_LAST, "Тест \"бегущий 0\"",
                                static_cast<void *>(&items[1]));
    int child2 = InsertTreeItem(panel, t, VAL_CHILD, group, VAL_LAST, "Тест \"бегущая 1\"",
                                static_cast<void *>(&items[2]));
    EXPECT_EQ(group, 1);
    EXPECT_EQ(child1, 2);
    EXPECT_EQ(child2, 3);
    int parent = -2, count = 0, c = -1;
    GetTreeItemParent(panel, t, child2, &parent);
    EXPECT_EQ(parent, group);
    GetTreeItemNumChildren(panel, t, group, &count);
    EXPECT_EQ(count, 2);
    // Children are counted from 0, so child 1 of group is child2.
    GetTreeItemChild(panel, t, group, 1, &c);
    EXPECT_EQ(c, child2);
    void *v = nullptr;
    GetValueFromIndex(panel, t, child1, &v);
    EXPECT_EQ(v, &items[1]);
    // Single items cannot be deleted from a tree: refused, and the tree stays as it was.
    EXPECT_EQ(DeleteListItem(panel, t, child1, 1), UI_ERR_BAD_CONTROL);
    GetNumTreeItems(panel, t, &n);
    EXPECT_EQ(n, 4);
    for (int k = 0; k < 4; k++)
        SetTreeItemAttribute(panel, t, k, ATTR_MARK_TYPE, VAL_MARK_CHECK);
    SetTreeItemAttribute(panel, t, child2, ATTR_MARK_STATE, 1);
    int state = 0;
    GetTreeItemAttribute(panel, t, child2, ATTR_MARK_STATE, &state);
    EXPECT_EQ(state, 1);
    GetTreeItemAttribute(panel, t, child1, ATTR_MARK_STATE, &state);
    EXPECT_EQ(state, 0);
    // A group checked in part shows so, and reads back so.
    SetTreeItemAttribute(panel, t, group, ATTR_MARK_STATE, VAL_MARK_PARTLY);
    GetTreeItemAttribute(panel, t, group, ATTR_MARK_STATE, &state);
    EXPECT_EQ(state, VAL_MARK_PARTLY);
    // group is top-level item 1, since the sample item is item 0.
    EXPECT_EQ(static_cast<QTreeWidget *>(GetCtrlWidget(panel, t))->topLevelItem(1)->checkState(0),
              Qt::PartiallyChecked);
    // the user ticking a mark raises the mark event
    InstallCtrlCallback(panel, t, Recorder::callback, nullptr);
    auto *tree = static_cast<QTreeWidget *>(GetCtrlWidget(panel, t));
    // child(0) of group is child1. A tick made through the widget raises the mark event with the
    // item index and the new state, 1.
    tree->topLevelItem(1)->child(0)->setCheckState(0, Qt::Checked);
    ASSERT_FALSE(Recorder::events.empty());
    EXPECT_EQ(Recorder::events[0], (Fired{panel, t, EVENT_MARK_STATE_CHANGE, child1, 1}));
    SetActiveTreeItem(panel, t, child2);
    int active = -1;
    GetActiveTreeItem(panel, t, &active);
    EXPECT_EQ(active, child2);
    std::string label;
    GetTreeItemAttribute(panel, t, child2, ATTR_LABEL, &label);
    EXPECT_EQ(label, "Тест \"бегущая 1\"");
    EXPECT_EQ(InsertTreeItem(panel, t, VAL_CHILD, 99, VAL_LAST, "x", 0), UI_ERR_BAD_INDEX);
}

// A fixed buffer for PanelCb; events past the 64th are dropped rather than overflowing it.
int panelEvents[64];
int panelEventCount = 0;
int PanelCb(int, int event, void *, int, int) {
    if (panelEventCount < 64) panelEvents[panelEventCount++] = event;
    return 0;
}

TEST_F(PanelTest, PanelEventsComeFromTheUserOnly) {
    panelEventCount = 0;
    InstallPanelCallback(panel, PanelCb, nullptr);
    DisplayPanel(panel);
    ProcessSystemEvents();
    panelEventCount = 0;
    // Changes made by the program, such as size and position, must raise no size or move event.
    SetPanelAttribute(panel, ATTR_WIDTH, 700); // the program's own change: no event
    SetPanelPos(panel, 60, 70);
    ProcessSystemEvents();
    for (int k = 0; k < panelEventCount; k++) {
        EXPECT_NE(panelEvents[k], EVENT_PANEL_SIZE);
        EXPECT_NE(panelEvents[k], EVENT_PANEL_MOVE);
    }
    int w = 0, top = 0;
    GetPanelAttribute(panel, ATTR_WIDTH, &w);
    GetPanelAttribute(panel, ATTR_TOP, &top);
    EXPECT_EQ(w, 700);
    EXPECT_EQ(top, 60);
    panelEventCount = 0;
    QWidget *pw = GetPanelWidget(panel);
    pw->resize(650, 500); // as a window manager would
    ProcessSystemEvents();
    bool sized = false;
    for (int k = 0; k < panelEventCount; k++)
        sized |= panelEvents[k] == EVENT_PANEL_SIZE;
    EXPECT_TRUE(sized);
    panelEventCount = 0;
    pw->close();
    ProcessSystemEvents();
    ASSERT_GE(panelEventCount, 1);
    EXPECT_EQ(panelEvents[0], EVENT_CLOSE);
    // The close request only raises EVENT_CLOSE; the window stays shown until the program hides or
    // discards it.
    EXPECT_TRUE(pw->isVisible()); // closing is the program's decision
    // With a close control, closing the window commits that control instead.
    const int cancel = id("CMD");
    InstallCtrlCallback(panel, cancel, Recorder::callback, nullptr);
    // With a close control set, closing commits that control and raises no panel event. Setting 0
    // below removes it again.
    SetPanelAttribute(panel, ATTR_CLOSE_CTRL, cancel);
    panelEventCount = 0;
    Recorder::reset();
    pw->close();
    EXPECT_EQ(panelEventCount, 0);
    EXPECT_EQ(Recorder::kinds(), std::vector<int>{EVENT_COMMIT});
    SetPanelAttribute(panel, ATTR_CLOSE_CTRL, 0);
    panelEventCount = 0;
    // Minimising and restoring must each raise their panel event once the events have been
    // processed.
    pw->setWindowState(Qt::WindowMinimized);
    ProcessSystemEvents();
    pw->setWindowState(Qt::WindowNoState);
    ProcessSystemEvents();
    std::vector<int> got(panelEvents, panelEvents + panelEventCount);
    EXPECT_NE(std::find(got.begin(), got.end(), EVENT_PANEL_MINIMIZE), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), EVENT_PANEL_RESTORE), got.end());
}

TEST_F(PanelTest, ChildPanelsInstancesAndAttributes) {
    int a = LoadPanel(panel, samplePath().c_str(), "SMALL");
    // The same panel name is loaded from two paths. Each load is its own instance with its own
    // control values.
    int b = LoadPanel(panel, samplePath("SMALL.ui").c_str(), "SMALL");
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_NE(a, b);
    SetCtrlVal(a, GetCtrlId(a, "MSRR"), 1.0);
    SetCtrlVal(b, GetCtrlId(b, "MSRR"), 2.0);
    double va = 0, vb = 0;
    GetCtrlVal(a, GetCtrlId(a, "MSRR"), &va);
    GetCtrlVal(b, GetCtrlId(b, "MSRR"), &vb);
    EXPECT_EQ(va, 1.0);
    EXPECT_EQ(vb, 2.0);
    int parent = 0;
    GetPanelAttribute(a, ATTR_PANEL_PARENT, &parent);
    EXPECT_EQ(parent, panel);
    EXPECT_EQ(GetPanelWidget(a)->parentWidget(), GetPanelWidget(panel));
    SetPanelAttribute(a, ATTR_FRAME_STYLE, VAL_SUNKEN_FRAME);
    SetPanelAttribute(a, ATTR_TITLEBAR_VISIBLE, 1);
    SetPanelAttribute(a, ATTR_TITLE, "Измерение");
    SetPanelPos(a, 200, 100);
    DisplayPanel(panel);
    DisplayPanel(a);
    int v = 0;
    GetPanelAttribute(a, ATTR_VISIBLE, &v);
    EXPECT_EQ(v, 1);
    GetPanelAttribute(a, ATTR_FRAME_STYLE, &v);
    EXPECT_EQ(v, VAL_SUNKEN_FRAME);
    GetPanelAttribute(a, ATTR_TOP, &v);
    EXPECT_EQ(v, 200);
    SetPanelAttribute(a, ATTR_BACKCOLOR, 0xC0C0C0);
    GetPanelAttribute(a, ATTR_BACKCOLOR, &v);
    EXPECT_EQ(v, 0xC0C0C0);
    SetPanelAttribute(panel, ATTR_SIZABLE, 0);
    GetPanelAttribute(panel, ATTR_SIZABLE, &v);
    EXPECT_EQ(v, 0);
    SetPanelAttribute(panel, ATTR_TITLEBAR_VISIBLE, 0);
    // A top-level panel without a title bar becomes a frameless window.
    EXPECT_TRUE(GetPanelWidget(panel)->windowFlags() & Qt::FramelessWindowHint);
    // The user sizes a child panel by its edges and moves it by its title bar.
    panelEventCount = 0;
    InstallPanelCallback(a, PanelCb, nullptr);
    QWidget *aw = GetPanelWidget(a);
    // Pressing 2 pixels inside the right edge and dragging 40 pixels right sizes the panel. The
    // test expects a width of 160 afterwards.
    QTest::mousePress(aw, Qt::LeftButton, {}, QPoint(aw->width() - 2, 10));
    QTest::mouseMove(aw, QPoint(aw->width() + 38, 10));
    QTest::mouseRelease(aw, Qt::LeftButton, {}, QPoint(aw->width() + 38, 10));
    GetPanelAttribute(a, ATTR_WIDTH, &v);
    EXPECT_EQ(v, 160);
    ASSERT_GE(panelEventCount, 1);
    EXPECT_EQ(panelEvents[0], EVENT_PANEL_SIZE);
    // Once the panel is not sizable, the same drag leaves the width at 160.
    SetPanelAttribute(a, ATTR_SIZABLE, 0);
    QTest::mousePress(aw, Qt::LeftButton, {}, QPoint(aw->width() - 2, 10));
    QTest::mouseMove(aw, QPoint(aw->width() + 38, 10));
    QTest::mouseRelease(aw, Qt::LeftButton, {}, QPoint(aw->width() + 38, 10));
    GetPanelAttribute(a, ATTR_WIDTH, &v);
    EXPECT_EQ(v, 160);
    QLabel *title = nullptr;
    // The child's title label is found among the children of the parent panel's widget, by its
    // text.
    for (QLabel *l : aw->parentWidget()->findChildren<QLabel *>())
        if (l->text() == QString("Измерение")) title = l;
    ASSERT_NE(title, nullptr);
    panelEventCount = 0;
    // Dragging the title by (20, 10) moves the panel down 10, from top 200 to 210.
    QTest::mousePress(title, Qt::LeftButton, {}, QPoint(10, 5));
    QTest::mouseMove(title, QPoint(30, 15));
    QTest::mouseRelease(title, Qt::LeftButton, {}, QPoint(30, 15));
    GetPanelAttribute(a, ATTR_TOP, &v);
    EXPECT_EQ(v, 210);
    ASSERT_GE(panelEventCount, 1);
    EXPECT_EQ(panelEvents[0], EVENT_PANEL_MOVE);
    // A click on a child panel gives it the focus (it has no window of its own to activate).
    panelEventCount = 0;
    GetPanelWidget(panel)->activateWindow();
    SetActiveCtrl(panel, GetCtrlId(panel, "STR"));
    QTest::mouseClick(aw, Qt::LeftButton, {}, QPoint(20, 15));
    ProcessSystemEvents();
    std::vector<int> focus(panelEvents, panelEvents + panelEventCount);
    EXPECT_NE(std::find(focus.begin(), focus.end(), EVENT_GOT_FOCUS), focus.end());
    // A label placed by the program stays where it was put.
    const int msrr = GetCtrlId(a, "MSRR");
    SetCtrlAttribute(a, msrr, ATTR_LABEL_TEXT, "R,Ом");
    SetCtrlAttribute(a, msrr, ATTR_LABEL_TOP, 6);
    SetCtrlAttribute(a, msrr, ATTR_LABEL_LEFT, 2);
    SetCtrlAttribute(a, msrr, ATTR_LEFT, 44);
    GetCtrlAttribute(a, msrr, ATTR_LABEL_LEFT, &v);
    EXPECT_EQ(v, 2);
    GetCtrlAttribute(a, msrr, ATTR_LABEL_TOP, &v);
    EXPECT_EQ(v, 6);
    HidePanel(a);
    GetPanelAttribute(a, ATTR_VISIBLE, &v);
    EXPECT_EQ(v, 0);
    // Discarding the parent discards its children too.
    DiscardPanel(panel);
    EXPECT_EQ(DisplayPanel(a), UI_ERR_BAD_PANEL);
    // The panel is loaded again so that TearDown has a live panel to discard.
    panel = LoadPanel(0, samplePath().c_str(), "SAMPLE");
}

TEST_F(PanelTest, DuplicateSplitterAndPictures) {
    int small = LoadPanel(0, samplePath().c_str(), "SMALL");
    // The duplicated control keeps the callback, which reports events under the copy's own id on
    // the other panel.
    InstallCtrlCallback(panel, id("CMD"), Recorder::callback, &Recorder::events);
    int copy = DuplicateCtrl(panel, id("CMD"), small, nullptr, 2, 2);
    ASSERT_GT(copy, 0);
    std::string s;
    GetCtrlAttribute(small, copy, ATTR_LABEL_TEXT, &s);
    EXPECT_EQ(s, "Сброс");
    DisplayPanel(small);
    QTest::mouseClick(static_cast<QAbstractButton *>(GetCtrlWidget(small, copy)), Qt::LeftButton);
    ProcessSystemEvents();
    std::vector<int> k = Recorder::kinds(copy);
    EXPECT_NE(std::find(k.begin(), k.end(), EVENT_COMMIT), k.end());
    DiscardPanel(small);

    // Splitter: the attached edge follows.
    const int log = id("LOG"), splitter = id("SPLT");
    AddCtrlToSplitter(panel, splitter, log, VAL_TOP_EDGE);
    int top = 0, height = 0, pos = 0;
    GetCtrlAttribute(panel, log, ATTR_TOP, &top);
    GetCtrlAttribute(panel, log, ATTR_HEIGHT, &height);
    // With the LOG control's top edge attached, moving the splitter up 20 moves LOG's top up 20
    // and makes it 20 taller. The splitter ends at 410.
    OperateSplitter(panel, splitter, -20);
    int top2 = 0, height2 = 0;
    GetCtrlAttribute(panel, log, ATTR_TOP, &top2);
    GetCtrlAttribute(panel, log, ATTR_HEIGHT, &height2);
    GetCtrlAttribute(panel, splitter, ATTR_SPLITTER_POSITION, &pos);
    EXPECT_EQ(top2, top - 20);
    EXPECT_EQ(height2, height + 20);
    EXPECT_EQ(pos, 410);

    // Picture control holding a button image
    int bmp = 0;
    ASSERT_EQ(GetCtrlBitmap(panel, id("PIC"), &bmp), 0);
    EXPECT_EQ(SetCtrlBitmap(panel, id("CMD"), bmp), 0);
    EXPECT_FALSE(static_cast<QAbstractButton *>(GetCtrlWidget(panel, id("CMD")))->icon().isNull());
    DiscardBitmap(bmp);
    // After DiscardBitmap the handle is refused by SetCtrlBitmap.
    EXPECT_EQ(SetCtrlBitmap(panel, id("CMD"), bmp), UI_ERR_BAD_VALUE);
    // Right click, then discarding a control: its callback hears both
    DisplayPanel(panel);
    Recorder::reset();
    InstallCtrlCallback(panel, id("MSG"), Recorder::callback, nullptr);
    // A right click at (3,4) inside MSG, which sits at (760, 80), gives data1 = 80 + 4 = 84 and
    // data2 = 760 + 3 = 763.
    QTest::mouseClick(GetCtrlWidget(panel, id("MSG")), Qt::RightButton, {}, QPoint(3, 4));
    const int msg = id("MSG");
    // The control's callback hears EVENT_DISCARD while the control is being removed. Afterwards
    // its constant name no longer resolves.
    EXPECT_EQ(DiscardCtrl(panel, msg), 0);
    EXPECT_EQ(Recorder::kinds(msg), (std::vector<int>{EVENT_RIGHT_CLICK, EVENT_DISCARD}));
    ASSERT_FALSE(Recorder::events.empty());
    EXPECT_EQ(Recorder::events[0].data1, 84); // the message sits at (760, 80)
    EXPECT_EQ(Recorder::events[0].data2, 763);
    EXPECT_EQ(GetCtrlId(panel, "MSG"), UI_ERR_BAD_CONTROL);
}

} // namespace
