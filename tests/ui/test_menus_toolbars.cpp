// SPDX-License-Identifier: GPL-3.0-or-later
// Menu bars and tool bars.
#include "ui_test_util.h"

#include <QMenu>
#include <QMenuBar>
#include <QToolButton>

namespace {

// One recorded menu callback call. MenuCb fills it in field order: bar, item, panel, data.
struct MenuHit {
    int bar, item, panel;
    void *data;
};
// Shared by the menu tests and the tool bar test. Each test clears it first because every test
// runs in one process, so entries from an earlier test would otherwise stay.
std::vector<MenuHit> menuHits;

// The menu callback gets data before panel; it is stored in MenuHit's order. Appending keeps the
// index in menuHits equal to the order of the calls.
void MenuCb(int bar, int item, void *data, int panel) {
    menuHits.push_back({bar, item, panel, data});
}

// The panel and its menu bar both come from the sample resource. Data set on the "Файл" menu must
// reach the items of that menu and of its sub-menu, but not an item of the bar's other menu.
TEST(Menus, LoadedMenuBarFiresItemsWithTheMenusCallbackData) {
    menuHits.clear();
    int panel = LoadPanel(0, samplePath().c_str(), "MAINWIN");
    ASSERT_GT(panel, 0);
    int bar = LoadMenuBar(panel, samplePath().c_str(), "MENU");
    ASSERT_GT(bar, 0);
    int attached = 0;
    GetPanelMenuBar(panel, &attached);
    EXPECT_EQ(attached, bar);
    EXPECT_EQ(GetMenuBarWidget(bar)->parentWidget(), GetPanelWidget(panel));
    const int file = GetMenuItemId(bar, "FILE"), open = GetMenuItemId(bar, "OPEN"),
              osc = GetMenuItemId(bar, "PRINT_OSC"), vrs = GetMenuItemId(bar, "VRS");
    ASSERT_GT(file, 0);
    ASSERT_GT(open, 0);
    ASSERT_GT(osc, 0);
    // An unknown constant name gives the error code rather than an id, so callers can tell a
    // missing item from a real one.
    EXPECT_EQ(GetMenuItemId(bar, "NOPE"), UI_ERR_BAD_MENU);
    // The record is the callback data of the "Файл" menu; every item calls one callback.
    int record = 4169;
    // Item 0 installs one callback for the whole bar, with null data. Any non-null data in a hit
    // can then only come from the menu attribute set on the next line.
    InstallMenuCallback(bar, 0, MenuCb, nullptr);
    // The cast to void * picks the pointer form of the attribute. The hits are compared with the
    // address &record, never with its value.
    SetMenuBarAttribute(bar, file, ATTR_MENU_CALLBACK_DATA, static_cast<void *>(&record));
    EXPECT_EQ(ActivateMenuItem(bar, open), 0);
    EXPECT_EQ(ActivateMenuItem(bar, osc), 0); // in the sub-menu "Печать"
    EXPECT_EQ(ActivateMenuItem(bar, vrs), 0); // other menu: no data
    // There is exactly one hit per activation, in order open, osc, vrs, so indexes 0, 1 and 2 map
    // to those items.
    ASSERT_EQ(menuHits.size(), 3u);
    EXPECT_EQ(menuHits[0].item, open);
    EXPECT_EQ(menuHits[0].bar, bar);
    EXPECT_EQ(menuHits[0].panel, panel);
    EXPECT_EQ(menuHits[0].data, &record);
    EXPECT_EQ(menuHits[1].data, &record);
    EXPECT_EQ(menuHits[2].data, nullptr);
    // Labels, dimming, structure
    std::string label;
    GetMenuBarAttribute(bar, file, ATTR_ITEM_NAME, &label);
    EXPECT_EQ(label, "Файл");
    SetMenuBarAttribute(bar, open, ATTR_DIMMED, 1);
    // Once an item is dimmed, ActivateMenuItem refuses it with UI_ERR_BAD_MENU instead of firing
    // it.
    EXPECT_EQ(ActivateMenuItem(bar, open), UI_ERR_BAD_MENU);
    std::vector<int> items;
    // The separator counts as an item of the menu.
    GetMenuItems(bar, file, &items);
    EXPECT_EQ(items.size(), 5u); // open, save, print, separator, quit
    // Item 0 lists the bar's top-level menus: "Файл" and the menu that holds VRS.
    GetMenuItems(bar, 0, &items);
    EXPECT_EQ(items.size(), 2u);
    DiscardPanel(panel);
    // The bar handle is still held here but now refers to nothing, because discarding the panel
    // took the bar with it.
    EXPECT_EQ(ActivateMenuItem(bar, osc), UI_ERR_BAD_MENU); // went with its panel
}

TEST(Menus, CheckMarksChangeOnlyByTheProgram) {
    menuHits.clear();
    // The bar is loaded with 0 as its panel, so it stands alone and must be discarded by hand at
    // the end of the test.
    int bar = LoadMenuBar(0, samplePath().c_str(), "MCFG");
    ASSERT_GT(bar, 0);
    const int osc = GetMenuItemId(bar, "OSC"), fft = GetMenuItemId(bar, "FFT");
    // It starts at -1 so that a read which writes nothing cannot pass as 0 or 1.
    int checked = -1;
    GetMenuBarAttribute(bar, osc, ATTR_CHECKED, &checked);
    EXPECT_EQ(checked, 1);
    InstallMenuCallback(bar, fft, MenuCb, nullptr);
    ActivateMenuItem(bar, fft);
    GetMenuBarAttribute(bar, fft, ATTR_CHECKED, &checked);
    EXPECT_EQ(checked, 0); // choosing the item does not tick it by itself
    SetMenuBarAttribute(bar, fft, ATTR_CHECKED, 1);
    GetMenuBarAttribute(bar, fft, ATTR_CHECKED, &checked);
    EXPECT_EQ(checked, 1);
    // The single hit is the activation. Setting and reading ATTR_CHECKED call no callback.
    ASSERT_EQ(menuHits.size(), 1u);
    DiscardMenuBar(bar);
}

// A position of -1 appends. &menuHits is only a distinct pointer, used to show that per-item data
// reaches the callback unchanged. NewSubMenu turns the "Сброс панелей" item into the parent of a
// sub-menu whose item still fires the callback.
TEST(Menus, BuiltAtRunTime) {
    menuHits.clear();
    int panel = NewPanel(0, "m", 10, 10, 200, 300);
    int bar = NewMenuBar(panel);
    int menu = NewMenu(bar, "Утилиты", -1);
    int select = NewMenuItem(bar, menu, "Выбор инструмента", -1, MenuCb, &menuHits);
    InsertSeparator(bar, menu, -1);
    int reset = NewMenuItem(bar, menu, "Сброс панелей", -1, MenuCb, nullptr);
    int sub = NewSubMenu(bar, reset);
    int inner = NewMenuItem(bar, sub, "Всё", -1, MenuCb, nullptr);
    ASSERT_GT(inner, 0);
    ActivateMenuItem(bar, select);
    ActivateMenuItem(bar, inner);
    ASSERT_EQ(menuHits.size(), 2u);
    EXPECT_EQ(menuHits[0].data, &menuHits);
    EXPECT_EQ(menuHits[1].item, inner);
    DiscardPanel(panel);
}

// State written by ToolCb so that the test can check after each click whether the callback ran,
// with which data and with which event.
int tbCalls = 0;
void *tbData = nullptr;
int tbLastEvent = 0;
// Besides recording the call, it checks that looking up the tool bar data from the item's own
// control gives the same pointer the callback received. The two paths to the data must agree.
int ToolCb(int panel, int control, int event, void *data, int, int) {
    tbCalls++;
    tbData = data;
    tbLastEvent = event;
    void *fromToolBar = nullptr;
    EXPECT_EQ(GetToolBarCallbackData(panel, control, &fromToolBar), 0);
    EXPECT_EQ(fromToolBar, data);
    return 0;
}

// A tool bar on the SAMPLE panel, with one item of each kind. The buttons are clicked through
// their real QToolButton widgets.
TEST(ToolBars, ItemsOfEveryKindWithCallbacksStatesAndImages) {
    int backing = LoadPanel(0, samplePath().c_str(), "SAMPLE");
    int record = 4169;
    int tb = NewToolBar(backing, 0, 0, 0, 0, 30);
    ASSERT_GT(tb, 0);
    // Item 0 stands for the tool bar itself. The data set here is read back near the end of the
    // test.
    SetToolBarItemAttribute(tb, 0, ATTR_TB_CALLBACK_DATA, static_cast<void *>(&record));
    int menuItem = InsertToolBarItem(tb, -1, TOOLBAR_MENU_BUTTON, 1, "Конфигурация инструмента",
                                     TOOLBAR_CALLBACK_COMMIT, nullptr, &record);
    InsertToolBarItem(tb, -1, TOOLBAR_SEPARATOR, 1, nullptr, 0, nullptr, nullptr);
    int run = InsertToolBarItem(tb, -1, TOOLBAR_COMMAND_BUTTON, 1, "Пуск", TOOLBAR_CALLBACK_COMMIT, ToolCb,
                                &record);
    // With 0 in the fourth argument, stop starts inactive: clicks on it call nothing until
    // ATTR_TB_ACTIVE is set to 1.
    int stop = InsertToolBarItem(tb, -1, TOOLBAR_COMMAND_BUTTON, 0, "Стоп", TOOLBAR_CALLBACK_COMMIT, ToolCb,
                                 &record);
    int cycle =
        InsertToolBarItem(tb, -1, TOOLBAR_TOGGLE_BUTTON, 1, "Цикл", TOOLBAR_CALLBACK_COMMIT, ToolCb, &record);
    int slot =
        InsertToolBarItem(tb, -1, TOOLBAR_CONTROL, 1, "Усиление,дБ", TOOLBAR_CALLBACK_ALL, nullptr, &record);
    // Item indexes start at 1 and the separator counts as an item: menu button 1, separator 2, run
    // 3, stop 4, cycle 5, slot 6.
    EXPECT_EQ(menuItem, 1);
    EXPECT_EQ(run, 3);
    EXPECT_EQ(slot, 6);
    int count = 0;
    GetNumToolBarItems(tb, &count);
    EXPECT_EQ(count, 6);
    DisplayPanel(backing);

    // Images from the picture controls of an images panel
    int pic = GetCtrlId(backing, "PIC"), bmp = 0;
    // This bitmap handle is used twice: as the icon of run here and as the tool bar background
    // later.
    ASSERT_EQ(GetCtrlBitmap(backing, pic, &bmp), 0);
    EXPECT_EQ(SetToolBarItemAttribute(tb, run, ATTR_TB_IMAGE, bmp), 0);
    int tp = 0, ctrl = 0;
    // Each item is backed by a control on some panel tp. GetCtrlWidget gives its QToolButton so
    // the test can click it directly.
    GetToolBarItemCtrl(tb, run, &tp, &ctrl);
    auto *runButton = static_cast<QToolButton *>(GetCtrlWidget(tp, ctrl));
    EXPECT_FALSE(runButton->icon().isNull());
    EXPECT_EQ(runButton->toolTip(), QString("Пуск"));

    // Commit-only callbacks with the record; an inactive item does nothing.
    tbCalls = 0;
    runButton->click();
    EXPECT_EQ(tbCalls, 1);
    EXPECT_EQ(tbData, &record);
    EXPECT_EQ(tbLastEvent, EVENT_COMMIT);
    GetToolBarItemCtrl(tb, stop, &tp, &ctrl);
    static_cast<QToolButton *>(GetCtrlWidget(tp, ctrl))->click();
    // Still 1: the click on the inactive stop reached no callback.
    EXPECT_EQ(tbCalls, 1);
    SetToolBarItemAttribute(tb, stop, ATTR_TB_ACTIVE, 1);
    static_cast<QToolButton *>(GetCtrlWidget(tp, ctrl))->click();
    EXPECT_EQ(tbCalls, 2);
    int toolBar = 0, index = 0;
    // This is the reverse of GetToolBarItemCtrl: from the item's control back to the tool bar
    // handle and the item index.
    GetToolBarFromCtrl(tp, ctrl, &toolBar, &index);
    EXPECT_EQ(toolBar, tb);
    EXPECT_EQ(index, stop);

    // Toggle state
    int state = -1;
    // Setting the state from the program calls nothing: tbCalls stays at 2 until the click below
    // flips the toggle to 0 and raises the third call.
    SetToolBarItemAttribute(tb, cycle, ATTR_TB_STATE, 1);
    GetToolBarItemAttribute(tb, cycle, ATTR_TB_STATE, &state);
    EXPECT_EQ(state, 1);
    GetToolBarItemCtrl(tb, cycle, &tp, &ctrl);
    static_cast<QToolButton *>(GetCtrlWidget(tp, ctrl))->click();
    GetToolBarItemAttribute(tb, cycle, ATTR_TB_STATE, &state);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(tbCalls, 3);

    // A command button can be shown pressed while its work runs.
    SetToolBarItemAttribute(tb, run, ATTR_TB_STATE, 1);
    GetToolBarItemAttribute(tb, run, ATTR_TB_STATE, &state);
    EXPECT_EQ(state, 1);
    SetToolBarItemAttribute(tb, run, ATTR_TB_STATE, 0);
    GetToolBarItemAttribute(tb, run, ATTR_TB_STATE, &state);
    EXPECT_EQ(state, 0);

    // Hiding an item moves the following ones; width applies.
    int runLeft = 0, slotLeft = 0, slotLeft2 = 0;
    GetToolBarItemCtrl(tb, run, &tp, &ctrl);
    GetCtrlAttribute(tp, ctrl, ATTR_LEFT, &runLeft);
    GetToolBarItemCtrl(tb, slot, &tp, &ctrl);
    GetCtrlAttribute(tp, ctrl, ATTR_LEFT, &slotLeft);
    SetToolBarItemAttribute(tb, run, ATTR_TB_VISIBLE, 0);
    GetCtrlAttribute(tp, ctrl, ATTR_LEFT, &slotLeft2);
    // The test expects slot to move left by exactly 32 pixels once run is hidden.
    EXPECT_EQ(slotLeft2, slotLeft - 32);
    SetToolBarItemAttribute(tb, slot, ATTR_TB_WIDTH, 120);
    int w = 0;
    GetCtrlAttribute(tp, ctrl, ATTR_WIDTH, &w);
    EXPECT_EQ(w, 120);

    // Embedded control: a small panel loaded over the item's control.
    int left = 0, top = 0;
    GetCtrlAttribute(tp, ctrl, ATTR_LEFT, &left);
    GetCtrlAttribute(tp, ctrl, ATTR_TOP, &top);
    // The small panel is loaded as a child of the tool bar's panel tp and placed 2 pixels inside
    // the slot control, so it covers that control.
    int small = LoadPanel(tp, samplePath().c_str(), "SMALL");
    SetPanelPos(small, top + 2, left + 2);
    DisplayPanel(small);
    EXPECT_EQ(GetPanelWidget(small)->parentWidget(), GetPanelWidget(tp));

    // Pull-down menu of the menu button
    int mcfg = LoadMenuBar(0, samplePath().c_str(), "MCFG");
    // MCFG becomes the button's drop-down, with one action per item: OSC at 0 and FFT at 1.
    EXPECT_EQ(SetToolBarItemAttribute(tb, menuItem, ATTR_TB_MENU_BAR, mcfg), 0);
    GetToolBarItemCtrl(tb, menuItem, &tp, &ctrl);
    auto *menuButton = static_cast<QToolButton *>(GetCtrlWidget(tp, ctrl));
    ASSERT_NE(menuButton->menu(), nullptr);
    EXPECT_EQ(menuButton->menu()->actions().size(), 2);
    menuHits.clear();
    // This is a bar-wide install on MCFG. A trigger through the button's menu therefore reports
    // the MCFG item id and &record.
    InstallMenuCallback(mcfg, 0, MenuCb, &record);
    menuButton->menu()->actions()[1]->trigger();
    ASSERT_EQ(menuHits.size(), 1u);
    EXPECT_EQ(menuHits[0].item, GetMenuItemId(mcfg, "FFT"));
    EXPECT_EQ(menuHits[0].data, &record);

    // Background image and the tool bar's own data
    EXPECT_EQ(SetToolBarItemAttribute(tb, 0, ATTR_TB_BACKGROUND_IMAGE, bmp), 0);
    void *data = nullptr;
    // Item 0 still returns the tool bar's own data set at the start, even after a background image
    // was set on the same item 0.
    GetToolBarItemAttribute(tb, 0, ATTR_TB_CALLBACK_DATA, &data);
    EXPECT_EQ(data, &record);
    std::string description;
    GetToolBarItemAttribute(tb, cycle, ATTR_TB_DESCRIPTION, &description);
    EXPECT_EQ(description, "Цикл");
    EXPECT_EQ(GetToolBarItemCtrl(tb, 99, &tp, &ctrl), UI_ERR_BAD_TOOLBAR);
    // A kind value of 5 is refused with UI_ERR_BAD_VALUE and no item is added.
    EXPECT_EQ(InsertToolBarItem(tb, -1, 5, 1, "x", 0, nullptr, nullptr), UI_ERR_BAD_VALUE);
    // MCFG was loaded with no panel, so discarding the panel would not remove it; it is discarded
    // on its own.
    DiscardMenuBar(mcfg);
    DiscardPanel(backing);
    EXPECT_EQ(GetNumToolBarItems(tb, &count), UI_ERR_BAD_TOOLBAR); // went with its panel
}

} // namespace
