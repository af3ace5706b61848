// SPDX-License-Identifier: GPL-3.0-or-later
// Every command a user can give the built panel: the items of its tool bars, the items of its menu and
// every control its panel files declare, each fired as the toolkit fires it after the user acted. The
// operation table fires them all under each operation; the monkey picks among them at random.
#pragma once

#include "adc_panel.h"
#include "panel_session.h"
#include "session_fixture.h"
#include "tarq_ui.h"
#include "tarq_ui_test.h"

#include <cstddef>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tarq::test {

// The object names of the widgets a panel file declares (the panels' constant names).
inline std::vector<std::string> controlNames(const std::string &file) {
    std::ifstream in(std::string(TARQ_RESOURCE_SOURCE_DIR) + "/" + file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> names;
    const std::string tag = "<widget class=\"", name = "name=\"";
    for (std::size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1)) {
        const std::size_t from = text.find(name, at);
        const std::size_t end = from == std::string::npos ? from : text.find('"', from + name.size());
        if (end != std::string::npos)
            names.push_back(text.substr(from + name.size(), end - from - name.size()));
    }
    return names;
}

// Fires a control's callback with `event`, as the toolkit does after the user changed it; nothing for a
// control the panel does not have or that has no callback.
inline void fireControl(int panel, int control, int event = EVENT_COMMIT) {
    if (panel <= 0 || control <= 0) return;
    void *function = nullptr, *data = nullptr;
    GetCtrlAttribute(panel, control, ATTR_CALLBACK_FUNCTION_POINTER, &function);
    GetCtrlAttribute(panel, control, ATTR_CALLBACK_DATA, &data);
    if (function) reinterpret_cast<CtrlCallbackPtr>(function)(panel, control, event, data, 0, 0);
}
inline void fireControl(int panel, const std::string &name, int event = EVENT_COMMIT) {
    fireControl(panel, panel > 0 ? GetCtrlId(panel, name.c_str()) : -1, event);
}

// The instrument selection dialog's answer, given from inside its wait (nothing when it is not up).
inline void answerSelection(bool choose) {
    later([choose] {
        const int panel = GetPanelHandleFromName("SI");
        if (panel > 0) fireControl(panel, choose ? "OK" : "CANCEL");
    });
}

// One command the user can give.
struct UserCommand {
    enum class Kind { ToolBarItem, MenuItem, Control };
    Kind kind = Kind::Control;
    std::string name; // for failure messages: "<bar>/<image>#<index>", "menu/<item>", "<file>/<control>"
    std::vector<shell::ToolBarItem> *bar = nullptr; // tool-bar item: its bar and position
    std::size_t item = 0;
    int menuBar = 0; // menu item
    std::string menuItem;
    int panel = 0; // control: the panel it is on, and its constant name
    std::string control;

    // The item of a tool bar, null for other kinds.
    const shell::ToolBarItem *toolBarItem() const {
        return bar && item < bar->size() ? &(*bar)[item] : nullptr;
    }
    bool isStop() const {
        const shell::ToolBarItem *it = toolBarItem();
        return it && it->image && std::string(it->image) == "STOP";
    }
    // Gives the command with whatever values its controls hold now.
    void fire(shell::PanelSession *r) const {
        switch (kind) {
        case Kind::ToolBarItem:
            if (const shell::ToolBarItem *it = toolBarItem(); it && it->callback)
                it->callback(it->itemPanel, it->itemControl, EVENT_COMMIT, r, 0, 0);
            break;
        case Kind::MenuItem:
            if (const int id = GetMenuItemId(menuBar, menuItem.c_str()); id > 0)
                ActivateMenuItem(menuBar, id);
            break;
        case Kind::Control:
            fireControl(panel, control);
            break;
        }
    }
};

// The menu items of the panel's menu bar that give a command (the print and about items included).
inline const std::vector<std::string> &allMenuItems() {
    static const std::vector<std::string> items = {
        "OPEN",         "SAVE",         "PRINT_OSC",  "PRINT_FFT",    "PRINT_MSR",
        "EXPORT_CODES", "EXPORT_VOLTS", "EXPORT_CSV", "IMPORT_CODES", "IMPORT_VOLTS",
        "SELECT",       "RESET",        "VRS"};
    return items;
}

// Every command of the built panel: tool-bar items (the Stop items among them), the given items of the
// menu bar, and every control declared by the panel files of the panels the record has built.
inline std::vector<UserCommand> userCommands(shell::PanelSession *r,
                                             const std::vector<std::string> &menuItems = allMenuItems()) {
    using shell::ToolBarItem;
    std::vector<UserCommand> all;
    const auto bar = [&](const char *barName, std::vector<ToolBarItem> &items) {
        for (std::size_t i = 0; i < items.size(); ++i) {
            const ToolBarItem &it = items[i];
            if (!it.callback) continue;
            UserCommand c;
            c.kind = UserCommand::Kind::ToolBarItem;
            c.name = std::string(barName) + "/" + (it.image ? it.image : "") + "#" + std::to_string(i);
            c.bar = &items;
            c.item = i;
            all.push_back(std::move(c));
        }
    };
    bar("main", r->mainToolBar);
    bar("oscillogram", r->views[0].toolBar);
    bar("spectrum", r->views[1].toolBar);
    bar("oscillogram tools", r->views[0].graphTools);
    bar("spectrum tools", r->views[1].graphTools);
    bar("measurement", r->msrBase->toolBar);
    bar("tests", r->tstBase->toolBar);
    bar("adc", r->acpBase->toolBar);
    bar("calibration", r->clbBase->toolBar);
    for (const std::string &item : menuItems) {
        UserCommand c;
        c.kind = UserCommand::Kind::MenuItem;
        c.name = "menu/" + item;
        c.menuBar = r->menuBar;
        c.menuItem = item;
        all.push_back(std::move(c));
    }
    const struct {
        const char *file;
        int panel;
    } panels[] = {{"TM.ui", r->tmPanel},
                  {"TRG.ui", r->trgPanel},
                  {"TMP.ui", r->tmpPanel},
                  {"MD.ui", r->mdPanel},
                  {"WR.ui", AdcPanelOf(r).registerPanel},
                  {"DDC.ui", AdcPanelOf(r).ddcPanels[0]},
                  {"DDC.ui", AdcPanelOf(r).ddcPanels[3]},
                  {"CH.ui", r->channelData[0].panel},
                  {"CH.ui", r->channelData[1].panel},
                  {"CLB.ui", r->clbBase ? r->clbBase->panel : 0},
                  {"MSR.ui", r->msrBase ? r->msrBase->panel : 0},
                  {"TST.ui", r->tstBase ? r->tstBase->panel : 0},
                  {"ACP.ui", r->acpBase ? r->acpBase->panel : 0}};
    for (const auto &p : panels) {
        if (p.panel <= 0) continue;
        for (const std::string &name : controlNames(p.file)) {
            UserCommand c;
            c.kind = UserCommand::Kind::Control;
            c.name = std::string(p.file) + "/" + name;
            c.panel = p.panel;
            c.control = name;
            all.push_back(std::move(c));
        }
    }
    return all;
}

} // namespace tarq::test
