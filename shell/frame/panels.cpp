// SPDX-License-Identifier: GPL-3.0-or-later
// The panel set: panel bases around every panel, their docking layout, the panel-level callbacks,
// the menu commands of the shell, and the configuration and settings files applied to the panels.
#include "acquisition_math.h"
#include "nextarq.h"
#include "panel_session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tarq::shell {

// Returns the resource directory that every LoadPanel and LoadMenuBar call in this file passes, so
// all panels and menu bars come from one place.
const char *ResourceDir() {
    return ":/tarq";
}
// PanelLanguageFile localises the menu bars and the about panel. DockedLanguageFile, below,
// localises the panels loaded through loadLocalised and placeSubPanel.
const char *PanelLanguageFile() {
    return ":/tarq/tarq.lwl";
}
const char *DockedLanguageFile() {
    return ":/tarq/tarqc.lwl";
}

namespace {

// The main node's top inset. The main tool bar is built at top 27 with height 36, so docked
// children start below it.
constexpr int kMainTopInset = 65;
// The arm's node width for each state, set by setArm. The arm is created with width 1, which makes
// that dimension fixed, so this width is taken as is and the graph area gets the rest.
constexpr int kArmExpandedWidth = 180;
constexpr int kArmCollapsedWidth = 15;
// The tool bar row at the top of each view and floating panel. Tool bar panels are built 2 pixels
// lower than this row.
constexpr int kViewToolBarHeight = 36;
// The strip left of each graph that holds the graph tools bar.
constexpr int kGraphToolsWidth = 37;

int CloseMainPanel(int panel, int event, void *data, int, int);
int CloseGPanel(int panel, int event, void *data, int, int);
int bp_pBaseCallback(int panel, int event, void *data, int d1, int d2);
int bp_ClosePanelCallback(int panel, int control, int event, void *data, int, int);
int visARMCallback(int panel, int control, int event, void *data, int, int);
void TARQCallback(int menuBar, int item, void *data, int panel);
void MCFGCallback(int menuBar, int item, void *data, int panel);

// Loads a panel from the resources under `parent` (0 makes it a top-level window). Translation is
// applied only when the load succeeded and English is selected. The handle is returned as is, so
// callers test it for a value of 0 or below.
int loadLocalised(PanelSession *r, int parent, const char *name, const char *languageFile) {
    const int panel = LoadPanel(parent, ResourceDir(), name);
    if (panel > 0 && r->language) LocalizePanel(panel, languageFile);
    return panel;
}

// Wraps a loaded panel, or a blank 400 by 400 one when `resource` is null, in a base owned by
// r->bases. The node starts from the panel's own geometry. If the load fails, nullptr is returned
// before anything is registered or attached.
PanelBase *CreatePanelBase(PanelSession *r, PanelBase *owner, PanelBase *parent, const char *resource,
                           int kind, int position, int height, int width, double weight, bool shown,
                           bool closeButton, bool title) {
    auto base = std::make_unique<PanelBase>();
    PanelBase *b = base.get();
    // A floating panel is a top-level window, so it loads with no parent panel even when a parent
    // base is given.
    const int parentPanel = parent && kind != -1 ? parent->panel : 0;
    b->panel = resource ? loadLocalised(r, parentPanel, resource, DockedLanguageFile())
                        : NewPanel(parentPanel, "", 0, 0, 400, 400);
    if (b->panel <= 0) return nullptr;
    GetPanelAttribute(b->panel, ATTR_HEIGHT, &b->node.height);
    GetPanelAttribute(b->panel, ATTR_WIDTH, &b->node.width);
    GetPanelAttribute(b->panel, ATTR_TOP, &b->node.top);
    GetPanelAttribute(b->panel, ATTR_LEFT, &b->node.left);
    if (height >= 2) b->node.height = height;
    if (width >= 2) b->node.width = width;
    b->screenTop = b->node.top;
    b->screenLeft = b->node.left;
    b->record = r;
    // The owner is the base whose layout contains this one. Without an owner the base is its own,
    // as LayoutPanelBase expects of a root.
    b->owner = owner ? owner : b;
    b->node.kind = kind;
    b->node.shown = shown;
    b->node.fixedHeight = height == 1;
    b->node.fixedWidth = width == 1;
    b->node.hasTitle = false;
    b->node.weight = weight;
    void *userData = nullptr;
    void *userFunction = nullptr;
    GetPanelAttribute(b->panel, ATTR_CALLBACK_DATA, &userData);
    GetPanelAttribute(b->panel, ATTR_CALLBACK_FUNCTION_POINTER, &userFunction);
    b->userData = userData;
    b->userCallback = reinterpret_cast<PanelCallbackPtr>(userFunction);
    // A docked panel is drawn inside its parent, so it loses its title bar and edge sizing and
    // gets a sunken frame. Only the engine then places it.
    if (kind != -1 && parent) {
        SetPanelAttribute(b->panel, ATTR_TITLEBAR_VISIBLE, 0);
        SetPanelAttribute(b->panel, ATTR_SIZABLE, 0);
        SetPanelAttribute(b->panel, ATTR_FRAME_STYLE, VAL_SUNKEN_FRAME);
    }
    // Only the title text is kept. node.hasTitle stays false for every base built here.
    if (title) GetPanelAttribute(b->panel, ATTR_TITLE, &b->titleText);
    if (kind == -1) {
        b->floatHeight = b->node.height;
        b->floatWidth = b->node.width;
        b->floatTop = b->node.top;
        b->floatLeft = b->node.left;
    }
    // The close button is duplicated from the images panel's EXIT control, and only when both
    // exist. placeCloseButton puts it in the top right corner.
    if (closeButton && r->imagesPanel > 0) {
        const int exitImage = GetCtrlId(r->imagesPanel, "EXIT");
        if (exitImage > 0) {
            b->closeButton = DuplicateCtrl(r->imagesPanel, exitImage, b->panel, "", 0, 0);
            if (b->closeButton > 0) InstallCtrlCallback(b->panel, b->closeButton, bp_ClosePanelCallback, b);
        }
    }
    InstallPanelCallback(b->panel, bp_pBaseCallback, b);
    // r->bases holds unique_ptrs, so the raw pointer b stays valid as the vector grows.
    r->bases.push_back(std::move(base));
    registerBase(b);
    if (parent) {
        // parent->children mirrors the node's order. A docked base is inserted at the same
        // position attachDockNode uses, with -1 or out of range appending. A floating base is
        // appended and then skipped by applyGeometry.
        attachDockNode(parent->node, b->node, position);
        if (kind == -1)
            parent->children.push_back(b); // floating children are kept apart by the node
        else
            parent->children.insert(position < 0 || position >= static_cast<int>(parent->children.size())
                                        ? parent->children.end()
                                        : parent->children.begin() + position,
                                    b);
    }
    return b;
}

// The button is placed from the node's width, not the panel's, so it is right after a layout
// before the panel is resized. For example, width 400 and a 16 pixel button give left 382. The
// left is clamped to 0 on a narrower node.
void placeCloseButton(PanelBase *b) {
    if (b->closeButton <= 0) return;
    int bw = 0;
    GetCtrlAttribute(b->panel, b->closeButton, ATTR_WIDTH, &bw);
    SetCtrlAttribute(b->panel, b->closeButton, ATTR_TOP, 2);
    SetCtrlAttribute(b->panel, b->closeButton, ATTR_LEFT, std::max(0, b->node.width - bw - 2));
}

// Copies the computed geometry onto the panels below `b`.
void applyGeometry(PanelBase *b) {
    // The walk is recursive. Floating children are skipped because they keep their own window
    // geometry. A hidden child is hidden with its whole subtree, and that subtree is not visited.
    for (PanelBase *c : b->children) {
        if (c->node.kind == -1) continue;
        if (!c->node.shown) {
            HidePanel(c->panel);
            continue;
        }
        // Position and size are set before the panel's own callback, so the callback sees the new
        // size. The panel is displayed only after that.
        SetPanelPos(c->panel, c->node.top, c->node.left);
        SetPanelSize(c->panel, c->node.height, c->node.width);
        if (c->userCallback) c->userCallback(c->panel, EVENT_PANEL_SIZE, c->userData, 0, 0);
        DisplayPanel(c->panel);
        placeCloseButton(c);
        applyGeometry(c);
    }
}

// A linear search over the record's bases that returns the first base with this handle, or
// nullptr.
PanelBase *baseOfPanel(PanelSession *r, int panel) {
    for (auto &b : r->bases)
        if (b->panel == panel) return b.get();
    return nullptr;
}

PanelBase *registeredBase(void *data) {
    // Callback data of the engine's callbacks is always one of the record's bases; check it is live.
    PanelSession *r = LookupRecord(data, 0);
    if (!r) return nullptr;
    // Only a pointer still held in the record's bases is accepted. Any other pointer gives
    // nullptr, and the callbacks then ignore the event.
    for (auto &b : r->bases)
        if (b.get() == data) return b.get();
    return nullptr;
}

// The optional panels, one row each, in the order they are shown (the last shown lies on top): the
// options menu's item, the settings keys, where the record keeps the panel's base, and for a floating
// panel how it is built, wired by its feature, laid out and placed by "Сброс панели". Every list of
// the panel set is this table.
struct PanelEntry {
    const char *menuItem;
    SettingsKey shownKey;
    // The accessor returns a reference, so buildFloating can store the new base through it and
    // every other caller can read it.
    PanelBase *&(*base)(PanelSession *);
    // Floating panels only (a view has no resource here: the graph area builds it).
    const char *resource = nullptr;
    int height = 0, width = 0;
    // Every floating row has a tool bar table and a wire function. place may be null, as for ACP,
    // and CloseGPanel then resizes nothing.
    std::vector<ToolBarItem> (*toolBarTable)() = nullptr;
    void (*wire)(PanelSession *) = nullptr;  // the feature fills the panel it was given
    void (*place)(PanelSession *) = nullptr; // the contents follow the panel's size
    // The default is never read. geometryKey is used only after floating() has held, and every
    // floating row sets its own key.
    SettingsKey geometry = kLanguage;        // the first of the four keys W, H, T, L
    int resetTop = 0, resetLeft = 0; // the place "Сброс панели" gives it on the primary screen
};

// The two view rows have no resource, so floating() is false for them. The four floating rows are
// built in this order by LoadPanels and shown in this order by ApplySettingsFile.
const PanelEntry kPanels[] = {
    {"OSC", kShowOsc, [](PanelSession *r) -> PanelBase *& { return r->views[0].base; }},
    {"FFT", kShowFft, [](PanelSession *r) -> PanelBase *& { return r->views[1].base; }},
    {"MSR", kShowMsr, [](PanelSession *r) -> PanelBase *& { return r->msrBase; }, "MSR", 614, 940,
     MeasurementToolBarTable, WireMeasurePanel, PlaceMeasurePanelContents, kWmsr, 374, 1020},
    {"TST", kShowTst, [](PanelSession *r) -> PanelBase *& { return r->tstBase; }, "TST", 430, 400,
     TestToolBarTable, BuildTestPanel, PlaceTestPanelContents, kWtst, 344, 1000},
    {"ACP", kShowAcp, [](PanelSession *r) -> PanelBase *& { return r->acpBase; }, "ACP", 360, 880,
     AdcToolBarTable, BuildAdcPanel, nullptr, kWacp, 280, 960},
    {"CLB", kShowClb, [](PanelSession *r) -> PanelBase *& { return r->clbBase; }, "CLB", 400, 496,
     CalibrationToolBarTable, WireCalibrationPanel, PlaceCalibrationPanelContents, kWclb, 314, 980},
};

// Whether a row is floating is decided by its resource field alone, not by the node's kind.
bool floating(const PanelEntry &e) {
    return e.resource != nullptr;
}

// This relies on the four keys of a panel being consecutive in SettingsKey, in the order W, H, T,
// L. For example, kWmsr + 2 is the MSR panel's top.
SettingsKey geometryKey(const PanelEntry &e, int i) {
    return static_cast<SettingsKey>(e.geometry + i);
}

// The graph is placed below the tool bar row and right of the tools strip, with 2 pixels of
// margin. For example, a 400 by 600 view gives a graph at top 36 and left 37, with height 362 and
// width 561. Every length is clamped to at least 1.
void placeViewContents(PanelSession *r, int k) {
    GraphView &v = r->views[k];
    if (!v.base || v.graph <= 0) return;
    const int h = v.base->node.height, w = v.base->node.width;
    SetCtrlAttribute(v.base->panel, v.graph, ATTR_TOP, kViewToolBarHeight);
    SetCtrlAttribute(v.base->panel, v.graph, ATTR_LEFT, kGraphToolsWidth);
    SetCtrlAttribute(v.base->panel, v.graph, ATTR_HEIGHT, std::max(h - kViewToolBarHeight - 2, 1));
    SetCtrlAttribute(v.base->panel, v.graph, ATTR_WIDTH, std::max(w - kGraphToolsWidth - 2, 1));
    if (v.base->toolBarPanel > 0) {
        int bw = 0;
        if (v.base->closeButton > 0) GetCtrlAttribute(v.base->panel, v.base->closeButton, ATTR_WIDTH, &bw);
        // The view's tool bar stops short of the close button and 6 more pixels.
        SetPanelSize(v.base->toolBarPanel, kViewToolBarHeight - 2, std::max(w - bw - 6, 1));
    }
    LayoutCursorReadouts(r, k);
    ShowScale(r, k); // the scale text keeps to the right edge of the resized view
}

// This is the main base's own callback, reached through bp_pBaseCallback. A close request returns
// 1 whatever the answer. Quitting is requested only when AskConfirm returns 0.
int CloseMainPanel(int panel, int event, void *data, int, int) {
    PanelSession *r = LookupRecord(data, panel);
    if (!r) return 0;
    switch (event) {
    case EVENT_CLOSE:
        if (AskConfirm(r, Text(r, "Завершить работу?", "Close panel?")) == 0) {
            r->gate.requestQuit();
        }
        return 1;
    // Only shown floating windows are hidden. node.shown is left as it is, so restoring redisplays
    // the same set and the menu checks stay.
    case EVENT_PANEL_MINIMIZE:
        // The main window stays in the task bar (minimised, not hidden); its floating windows go.
        for (const PanelEntry &e : kPanels)
            if (PanelBase *b = e.base(r); floating(e) && b && b->node.shown) HidePanel(b->panel);
        return 1;
    case EVENT_PANEL_RESTORE:
        for (const PanelEntry &e : kPanels)
            if (PanelBase *b = e.base(r); floating(e) && b && b->node.shown) DisplayPanel(b->panel);
        return 1;
    default:
        return 0;
    }
}

// This is the own callback of both views and every floating panel. Closing hides the base, which
// re-flows a docked one, and brings the options menu's checks in line. A size or focus event
// refits whichever view or table panel owns this handle.
int CloseGPanel(int panel, int event, void *data, int, int) {
    PanelSession *r = LookupRecord(data, panel);
    if (!r) return 0;
    if (event == EVENT_CLOSE) {
        if (PanelBase *b = baseOfPanel(r, panel)) HidePanelBase(b);
        UpdateOptionsMenu(r);
        return 1;
    }
    if (event == EVENT_PANEL_SIZE || event == EVENT_GOT_FOCUS) {
        for (int k = 0; k < 2; ++k)
            if (r->views[k].base && r->views[k].base->panel == panel) placeViewContents(r, k);
        for (const PanelEntry &e : kPanels)
            if (PanelBase *b = e.base(r); e.place && b && b->panel == panel) e.place(r);
    }
    return 0;
}

// This callback is installed on every base. It keeps the node in step with the window when the
// user moves or sizes it, and forwards the other events to the panel's own callback.
int bp_pBaseCallback(int panel, int event, void *data, int d1, int d2) {
    PanelBase *b = registeredBase(data);
    if (!b) return 0;
    switch (event) {
    case EVENT_PANEL_SIZE:
    case EVENT_PANEL_MOVE: {
        int top = 0, left = 0, height = 0, width = 0;
        GetPanelAttribute(panel, ATTR_TOP, &top);
        GetPanelAttribute(panel, ATTR_LEFT, &left);
        GetPanelAttribute(panel, ATTR_HEIGHT, &height);
        GetPanelAttribute(panel, ATTR_WIDTH, &width);
        // For a floating window or the root, the window itself changed, so the node takes the
        // window's geometry. The float fields keep it for ShowPanelBase and CollectSettings.
        if (b->node.kind == -1 || !b->node.parent) {
            b->node.top = top;
            b->node.left = left;
            b->node.height = height;
            b->node.width = width;
            if (b->node.kind == -1) {
                b->floatTop = top, b->floatLeft = left, b->floatHeight = height, b->floatWidth = width;
            }
            if (b == b->record->mainBase && b->record->menuBar > 0)
                SetPanelMenuBar(panel, b->record->menuBar); // the menu bar follows the width
            // The layout runs from the owner, which is the main base for floating panels built by
            // buildFloating.
            LayoutPanelBase(b);
            // A floating panel's contents follow its size.
            if (b->node.kind == -1 && event == EVENT_PANEL_SIZE && b->userCallback)
                b->userCallback(panel, EVENT_PANEL_SIZE, b->userData, 0, 0);
        } else {
            // A docked panel dragged by an edge: the split it lies in moves (the graph views sit each in
            // a container of their own, so the drag may move their containers' split), then everything
            // is laid out again, also when no split could take the drag.
            resizeDockNodeOrAncestor(b->node, top, left, height, width);
            LayoutPanelBase(b->owner);
        }
        return 1;
    }
    // Close and focus go straight to the panel's own callback. For views and floating panels that
    // is CloseGPanel.
    case EVENT_CLOSE:
    case EVENT_GOT_FOCUS:
        return b->userCallback ? b->userCallback(panel, event, b->userData, d1, d2) : 0;
    // Only a base that is its own owner passes these on, so the main window hides or redisplays
    // its floating windows through CloseMainPanel.
    case EVENT_PANEL_MINIMIZE:
    case EVENT_PANEL_RESTORE:
        // The main window takes its floating windows along; a floating window minimised by itself goes
        // alone, as any window does.
        if (b->owner == b && b->userCallback) b->userCallback(panel, event, b->userData, d1, d2);
        return 1;
    default:
        return b->userCallback ? b->userCallback(panel, event, b->userData, d1, d2) : 0;
    }
}

// This is the close button's callback. A commit or a left click hides the base and updates the
// menu checks. Every event returns 0.
int bp_ClosePanelCallback(int, int, int event, void *data, int, int) {
    if (event != EVENT_COMMIT && event != EVENT_LEFT_CLICK) return 0;
    PanelBase *b = registeredBase(data);
    if (!b) return 0;
    HidePanelBase(b);
    UpdateOptionsMenu(b->record);
    return 0;
}

// The state is stored even when there is no arm, so CollectSettings still writes it. Each arrow is
// shown only in the state it leaves. The arm's width changes on its fixed-width node, then the
// sums are recounted and the main window is laid out again.
void setArm(PanelSession *r, bool expanded) {
    r->armExpanded = expanded ? 1 : 0;
    PanelBase *arm = r->armBase;
    if (!arm) return;
    const int left = GetCtrlId(arm->panel, "mLEFT"), right = GetCtrlId(arm->panel, "mRIGHT");
    SetCtrlAttribute(arm->panel, left, ATTR_VISIBLE, expanded ? 0 : 1);
    SetCtrlAttribute(arm->panel, right, ATTR_VISIBLE, expanded ? 1 : 0);
    arm->node.width = expanded ? kArmExpandedWidth : kArmCollapsedWidth;
    recountDock(arm->node);
    LayoutPanelBase(r->mainBase);
}

int visARMCallback(int panel, int control, int event, void *data, int, int) {
    if (event != EVENT_COMMIT) return 0;
    PanelSession *r = LookupRecord(data, panel);
    if (!r || !r->armBase) return 0;
    // Pressing mLEFT expands the arm. Any other arrow collapses it.
    setArm(r, control == GetCtrlId(r->armBase->panel, "mLEFT"));
    return 0;
}

// The revision query gets session 0 when there is no module. The about panel's own callback
// removes the popup when it is closed.
void showAbout(PanelSession *r) {
    if (r->aboutPanel <= 0) return;
    char driver[NEXTARQ_TEXT_SIZE] = {}, instrument[NEXTARQ_TEXT_SIZE] = {};
    nextarq_revision_query(HasModule(r) ? r->driverSession : 0, driver, instrument);
    SetCtrlVal(r->aboutPanel, GetCtrlId(r->aboutPanel, "SOFT_VERSION"), "1.00");
    SetCtrlVal(r->aboutPanel, GetCtrlId(r->aboutPanel, "DRVR_VERSION"), driver);
    SetCtrlVal(r->aboutPanel, GetCtrlId(r->aboutPanel, "HARD_VERSION"), instrument);
    InstallPopup(r->aboutPanel);
}

// The screens' areas for windows, the primary first; the usual laptop screen when the toolkit knows
// none.
std::vector<WindowRect> screenAreas() {
    std::vector<WindowRect> screens;
    int count = 0;
    GetScreenCount(&count);
    for (int i = 0; i < count; ++i) {
        WindowRect s;
        if (GetScreenArea(i, &s.top, &s.left, &s.height, &s.width) >= 0 && s.height > 0 && s.width > 0)
            screens.push_back(s);
    }
    // A screen whose query fails, or whose area is empty, is dropped. The fallback follows
    // WindowRect's order of top, left, height, width.
    if (screens.empty()) screens.push_back(WindowRect{0, 0, 768, 1366});
    return screens;
}

// The windows at their places as built, each brought wholly onto the primary screen (on a small screen
// the floating windows' places as built lie partly beyond its right edge).
void resetPanelPositions(PanelSession *r) {
    // The main window goes to 150 and 530 from the primary screen's corner, at its current size,
    // then through clampToScreen.
    const WindowRect primary = screenAreas().front();
    if (r->mainBase) {
        WindowRect w{primary.top + 150, primary.left + 530, 0, 0};
        GetPanelAttribute(r->mainBase->panel, ATTR_HEIGHT, &w.height);
        GetPanelAttribute(r->mainBase->panel, ATTR_WIDTH, &w.width);
        w = clampToScreen(w, primary, 300, 500);
        SetPanelSize(r->mainBase->panel, w.height, w.width);
        SetPanelPos(r->mainBase->panel, w.top, w.left);
    }
    // Each floating window goes to its table place at its remembered float size. Its shown state
    // is not touched, so a hidden window only gets a new remembered place for ShowPanelBase.
    for (const PanelEntry &e : kPanels) {
        PanelBase *b = e.base(r);
        if (!floating(e) || !b) continue;
        const WindowRect w = clampToScreen(
            {primary.top + e.resetTop, primary.left + e.resetLeft, b->floatHeight, b->floatWidth}, primary,
            100, 150);
        b->floatTop = w.top, b->floatLeft = w.left, b->floatHeight = w.height, b->floatWidth = w.width;
        SetPanelSize(b->panel, w.height, w.width);
        SetPanelPos(b->panel, w.top, w.left);
    }
    // The reconfigure flag is raised after moving the windows.
    r->reconfigure = 1;
}

// This one callback serves every item of the main menu bar. The `is` helper looks up an item's id
// by name on each test.
void TARQCallback(int menuBar, int item, void *data, int panel) {
    PanelSession *r = LookupRecord(data, panel);
    if (!r) return;
    auto is = [&](const char *name) { return item == GetMenuItemId(menuBar, name); };
    // A configuration reprograms the module and a reset redraws the panels: neither may come under
    // another operation (or one that was stopped but has not yet reached its next step).
    if (is("OPEN")) {
        // The token is held to the end of the branch. An empty token means another operation runs,
        // and the command is dropped.
        const OperationGate::Token op = BeginCommand(r);
        if (!op) return;
        if (!ConfirmDiscardCalibration(r)) return;
        std::string path;
        const int chosen = FileSelectPopup(r->projectDir.c_str(), "*.cfg", "*.cfg",
                                           Text(r, "Открыть конфигурацию панели", "Open panel configuration"),
                                           VAL_LOAD_BUTTON, 1, &path);
        // A negative result is an error and is reported. No file selected is a silent cancel.
        // filePath is set before the load, even if the load then fails.
        if (chosen < 0) {
            ShowMessage(r,
                        Text(r, "Ошибка открытия конфигурации панели", "Error opening panel configuration"));
            return;
        }
        if (chosen == VAL_NO_FILE_SELECTED) return;
        r->filePath = path;
        // The file is read into a copy. A failed load leaves r->config untouched and applies
        // nothing.
        PanelConfig c = r->config;
        if (loadConfigFile(path, c) == kConfigOk) {
            r->config = c;
            ApplyConfiguration(r);
        }
    } else if (is("SAVE")) {
        std::string path;
        const int chosen = FileSelectPopup(r->projectDir.c_str(), "*.cfg", "*.cfg",
                                           "Сохранить конфигурацию панели", VAL_SAVE_BUTTON, 1, &path);
        // Save treats both an error and a cancel (results of 0 or below) as a silent return.
        if (chosen <= 0) return;
        r->filePath = path;
        if (saveConfigFile(path, r->config) != kConfigOk)
            ShowMessage(r, Text(r, "Ошибка сохранения конфигурации панели",
                                "Error saving panel configuration to the file"));
    } else if (is("PRINT_OSC") || is("PRINT_FFT") || is("PRINT_MSR")) {
        // PRINT_MSR prints the measurement panel. A base that was never built prints nothing.
        PanelBase *b = is("PRINT_OSC") ? r->views[0].base : is("PRINT_FFT") ? r->views[1].base : r->msrBase;
        if (b && PrintPanel(b->panel, nullptr, 1, 1) < 0)
            ShowMessage(r, Text(r, "Ошибка печати панели", "Error printing the panel"));
    } else if (is("SELECT")) {
        SelectInstrumentCommand(r);
    } else if (is("RESET")) {
        // The reset also runs under the gate: the plots are cleared, then every window is moved.
        const OperationGate::Token op = BeginCommand(r);
        if (!op) return;
        ClearPlots(r, -1, -1);
        resetPanelPositions(r);
    } else if (is("VRS")) {
        showAbout(r);
    } else if (is("EXPORT_CODES") || is("EXPORT_VOLTS")) {
        ExportWaveformCommand(r, is("EXPORT_CODES"));
    } else if (is("EXPORT_CSV")) {
        ExportCsvCommand(r);
    } else if (is("IMPORT_CODES") || is("IMPORT_VOLTS")) {
        ImportWaveformCommand(r); // the file's own unit decides
    }
}

// This is the options menu's callback. An item's checked state before the click decides the
// toggle: checked hides, unchecked shows. UpdateOptionsMenu then resets every check from
// node.shown.
void MCFGCallback(int menuBar, int item, void *data, int panel) {
    PanelSession *r = LookupRecord(data, panel);
    if (!r) return;
    for (const PanelEntry &e : kPanels) {
        if (item != GetMenuItemId(menuBar, e.menuItem)) continue;
        PanelBase *b = e.base(r);
        // A row whose base was never built ends the callback without touching the menu.
        if (!b) return;
        int checked = 0;
        GetMenuBarAttribute(menuBar, item, ATTR_CHECKED, &checked);
        if (checked)
            HidePanelBase(b);
        else
            ShowPanelBase(b);
        UpdateOptionsMenu(r);
    }
}

// Walks the whole menu tree depth-first with an explicit stack, so every menu and item at any
// depth gets the same callback and data. An item whose sub-item query fails adds nothing.
void installMenuCallbacks(int menuBar, MenuCallbackPtr callback, void *data) {
    std::vector<int> menus;
    GetMenuItems(menuBar, 0, &menus);
    std::vector<int> stack = menus;
    while (!stack.empty()) {
        const int id = stack.back();
        stack.pop_back();
        InstallMenuCallback(menuBar, id, callback, data);
        std::vector<int> sub;
        if (GetMenuItems(menuBar, id, &sub) >= 0) stack.insert(stack.end(), sub.begin(), sub.end());
    }
}

// Loads a sub-panel inside `parent` at a fixed place, with the record as its callback data. *out
// is written only on success, so it keeps its previous value when the load fails.
void placeSubPanel(PanelSession *r, int parent, const char *name, int top, int left, int *out) {
    const int p = loadLocalised(r, parent, name, DockedLanguageFile());
    if (p <= 0) return;
    SetPanelAttribute(p, ATTR_CALLBACK_DATA, static_cast<void *>(r));
    SetPanelPos(p, top, left);
    // Labels of the narrow sub-panels in a small size, so that the two columns keep apart.
    for (const char *name : {"SO4", "CDF", "PACK", "SMPL", "PSMPL", "T0", "TIME", "SRC", "LEVEL_2", "LEVEL",
                             "TK", "TS", "AMP"}) {
        const int c = GetCtrlId(p, name);
        // Only the listed controls that this sub-panel has are touched. A missing name gives an id
        // of 0 or below and is skipped.
        if (c > 0) SetCtrlAttribute(p, c, ATTR_LABEL_POINT_SIZE, 7);
    }
    DisplayPanel(p);
    if (out) *out = p;
}

// Builds a horizontal container (kind 2) in the vertical graph area, with the view as its only
// leaf. Both containers start at weight 1, so the split is even until the settings or a drag
// change it. The FFT view (k == 1) starts hidden.
bool buildView(PanelSession *r, int k) {
    PanelBase *container =
        CreatePanelBase(r, r->mainBase, r->graphArea, "PQ", 2, -1, 0, 0, 1.0, true, false, false);
    if (!container) return false;
    r->viewContainer[k] = container;
    PanelBase *view = CreatePanelBase(r, r->mainBase, container, "GP", 0, -1, 0, 0, 1.0, k == 0, true, false);
    if (!view) return false;
    SetPanelAttribute(view->panel, ATTR_SIZABLE, 1); // its edges move the split between the views
    // The view's callback is replaced by CloseGPanel, so bp_pBaseCallback forwards close, size and
    // focus events to it.
    view->userCallback = CloseGPanel;
    view->userData = r;
    GraphView &v = r->views[k];
    v.base = view;
    v.graph = GetCtrlId(view->panel, "GRAPH");
    InstallCtrlCallback(view->panel, v.graph, grNewCallback, r);
    // The vertical scale per division, over the graph's top right corner.
    v.scaleText = NewCtrl(view->panel, CTRL_TEXT_MSG, "", 50, 400);
    // The scale text's place here is only a start, since ShowScale moves it.
    if (v.scaleText > 0) SetCtrlAttribute(view->panel, v.scaleText, ATTR_WIDTH, 110);
    if (k == 0) {
        SetCtrlAttribute(view->panel, v.graph, ATTR_XNAME, Text(r, "Время, с", "Time, s"));
        SetCtrlAttribute(view->panel, v.graph, ATTR_YNAME, Text(r, "В", "V"));
    } else {
        SetCtrlAttribute(view->panel, v.graph, ATTR_XNAME, Text(r, "Частота, Гц", "Frequency, Hz"));
        SetCtrlAttribute(view->panel, v.graph, ATTR_YNAME, Text(r, "дБм", "dBm"));
    }
    // The tool bar is built 600 pixels wide. placeViewContents fits it to the view's width on
    // every size event.
    view->toolBarPanel =
        BuildToolBar(r, v.toolBar, k == 0 ? OscillogramToolBarTable() : SpectrumToolBarTable(), view->panel,
                     0, 0, kViewToolBarHeight - 2, 600, 0, 30);
    BuildToolBar(r, v.graphTools, GraphToolsTable(k == 1), view->panel, kViewToolBarHeight, 0, 200,
                 kGraphToolsWidth, 2, 27);
    LayoutCursorReadouts(r, k); // measurement cursors start hidden, until the tool bar switches them on
    return true;
}

// A floating panel of the table with its tool bar, handed to its feature to fill.
void buildFloating(PanelSession *r, const PanelEntry &e) {
    // The base is created hidden, under the main base, with the table's height and width (both 2
    // or more, so the node takes them) and its title text.
    PanelBase *b = CreatePanelBase(r, r->mainBase, r->mainBase, e.resource, -1, -1, e.height, e.width, 1.0,
                                   false, false, true);
    // The slot is assigned even when creation failed, and wire is called either way, so the
    // feature can find a null base.
    e.base(r) = b;
    if (b) {
        b->userCallback = CloseGPanel;
        b->userData = r;
        // CreatePanelBase sets only the node's size, so the window itself is sized here.
        SetPanelSize(b->panel, e.height, e.width);
        b->toolBarPanel = BuildToolBar(r, b->toolBar, e.toolBarTable(), b->panel, 0, 0,
                                       kViewToolBarHeight - 2, e.width, 0, 30);
    }
    e.wire(r);
}

} // namespace

void RegisterRecordViews(PanelSession *r) {
    // Three record views, in the order oscillogram, spectrum, measurement. Only the oscillogram's
    // second field is true.
    r->recordViews = {
        {ShowOscillogram, true},
        {BuildSpectrum, false, SpectrumRunBegins},
        {MeasureSignals, false, ResetMeasureStatistics, MeasureRunEnded},
    };
}

// A layout always runs from the owner. A docked root first reads its window's real size, since the
// user may have sized it. A floating owner keeps the node geometry that bp_pBaseCallback stored.
void LayoutPanelBase(PanelBase *base) {
    if (!base) return;
    PanelBase *top = base->owner ? base->owner : base;
    if (top->node.kind != -1 && !top->node.parent) {
        GetPanelAttribute(top->panel, ATTR_HEIGHT, &top->node.height);
        GetPanelAttribute(top->panel, ATTR_WIDTH, &top->node.width);
    }
    layoutDock(top->node);
    applyGeometry(top);
}

// A floating window comes back at its remembered place. Its size is restored only when both
// remembered lengths are above 1. The panel's own callback is then told the size.
void ShowPanelBase(PanelBase *b) {
    b->node.shown = true;
    placeCloseButton(b);
    if (b->node.kind == -1) {
        recountDock(b->node);
        if (b->floatHeight > 1 && b->floatWidth > 1) SetPanelSize(b->panel, b->floatHeight, b->floatWidth);
        SetPanelPos(b->panel, b->floatTop, b->floatLeft);
        DisplayPanel(b->panel);
        // A size set here raises no event: the contents are told as when the user sizes the window.
        if (b->userCallback) b->userCallback(b->panel, EVENT_PANEL_SIZE, b->userData, 0, 0);
        return;
    }
    // A docked base is recounted so that its siblings give up their share, then the owner's tree
    // is laid out and copied onto the panels.
    recountDock(b->node);
    LayoutPanelBase(b->owner);
}

// A floating window is only recounted and hidden. A docked panel is hidden first, then the others
// re-flow into its space through recount and layout.
void HidePanelBase(PanelBase *b) {
    b->node.shown = false;
    if (b->node.kind == -1) {
        recountDock(b->node);
        HidePanel(b->panel);
        return;
    }
    HidePanel(b->panel);
    recountDock(b->node);
    LayoutPanelBase(b->owner);
}

// Each check mirrors node.shown. An item whose base was never built keeps its check as loaded.
void UpdateOptionsMenu(PanelSession *r) {
    if (r->optionsMenu <= 0) return;
    for (const PanelEntry &e : kPanels)
        if (PanelBase *b = e.base(r))
            SetMenuBarAttribute(r->optionsMenu, GetMenuItemId(r->optionsMenu, e.menuItem), ATTR_CHECKED,
                                b->node.shown ? 1 : 0);
}

bool LoadPanels(PanelSession *r) {
    // The language is needed before anything is built, so that every panel comes up in it.
    const std::optional<Settings> settings = loadSettingsFile("tarq.ini");
    // A nonzero stored language selects English. A missing file or key keeps r->language.
    if (settings && (*settings)[kLanguage]) r->language = *(*settings)[kLanguage] ? 1 : 0;
    SetToolkitLanguage(r->language ? UI_LANGUAGE_ENGLISH : UI_LANGUAGE_RUSSIAN);

    // The images panel is loaded before any base, since CreatePanelBase duplicates its EXIT
    // control for close buttons.
    r->imagesPanel = LoadPanel(0, ResourceDir(), "IMAGES");
    GetProjectDir(&r->projectDir);
    const int main = loadLocalised(r, 0, "MAIN", DockedLanguageFile());
    // On failure only the images panel is loaded. DiscardPanels discards it even then.
    if (main <= 0) return false;
    // The main node wraps the loaded panel; the engine owns its layout from here on.
    auto mainBase = std::make_unique<PanelBase>();
    PanelBase *m = mainBase.get();
    m->panel = main;
    m->record = r;
    m->owner = m;
    m->node.kind = 2;
    m->node.topInset = kMainTopInset;
    m->node.hasTitle = true;
    m->userCallback = CloseMainPanel;
    m->userData = r;
    GetPanelAttribute(main, ATTR_HEIGHT, &m->node.height);
    GetPanelAttribute(main, ATTR_WIDTH, &m->node.width);
    r->bases.push_back(std::move(mainBase));
    registerBase(m);
    r->mainBase = m;
    InstallPanelCallback(main, bp_pBaseCallback, m);
    SetPanelAttribute(main, ATTR_TITLE, r->title.c_str());

    r->menuBar = LoadMenuBar(main, ResourceDir(), "MENU");
    if (r->menuBar > 0) {
        if (r->language) LocalizeMenuBar(r->menuBar, PanelLanguageFile());
        SetPanelMenuBar(main, r->menuBar);
        installMenuCallbacks(r->menuBar, TARQCallback, r);
    }
    r->aboutPanel = LoadPanel(0, ResourceDir(), "ABOUT");
    if (r->aboutPanel > 0) {
        if (r->language) LocalizePanel(r->aboutPanel, PanelLanguageFile());
        InstallPanelCallback(
            r->aboutPanel,
            [](int, int event, void *, int, int) {
                if (event == EVENT_CLOSE) RemovePopup(0);
                return 0;
            },
            r);
    }
    r->optionsMenu = LoadMenuBar(0, ResourceDir(), "MCFG");
    if (r->optionsMenu > 0) {
        if (r->language) LocalizeMenuBar(r->optionsMenu, PanelLanguageFile());
        installMenuCallbacks(r->optionsMenu, MCFGCallback, r);
    }
    // The main tool bar is as wide as the main window at load time.
    BuildToolBar(r, r->mainToolBar, MainToolBarTable(), main, 27, 0, 36, m->node.width, 0, 30);

    // The graph area is a weighted vertical stack (kind 1) of the two view containers. The arm's
    // width of 1 makes it fixed-width, so the graph area takes the rest.
    r->graphArea = CreatePanelBase(r, m, m, "PQ", 1, -1, 0, 0, 1.0, true, false, false);
    r->armBase = CreatePanelBase(r, m, m, "ARM", 0, -1, 0, 1, 0.27, true, false, false);
    if (!r->graphArea || !r->armBase) return false;
    const int arm = r->armBase->panel;
    // CreatePanelBase has already stored the arm panel's original callback data, so this change
    // affects only the callbacks that read the data directly.
    SetPanelAttribute(arm, ATTR_CALLBACK_DATA, static_cast<void *>(r));
    WireToolStrip(r, arm);
    for (const char *arrow : {"mLEFT", "mRIGHT"})
        InstallCtrlCallback(arm, GetCtrlId(arm, arrow), visARMCallback, r);
    placeSubPanel(r, arm, "MD", 10, 15, &r->mdPanel);
    placeSubPanel(r, arm, "TM", 140, 15, &r->tmPanel);
    placeSubPanel(r, arm, "TRG", 300, 15, &r->trgPanel);
    placeSubPanel(r, arm, "TMP", 550, 15, &r->tmpPanel);
    for (int k = 0; k < 2; ++k) {
        // The two channel sub-panels sit side by side, at left 15 and 93.
        placeSubPanel(r, arm, "CH", 440, k == 0 ? 15 : 93, &r->channelData[k].panel);
        if (r->channelData[k].panel > 0) {
            const int on = GetCtrlId(r->channelData[k].panel, "ON");
            const char *name = k == 0 ? Text(r, "Канал 1", "Channel 1") : Text(r, "Канал 2", "Channel 2");
            SetCtrlAttribute(r->channelData[k].panel, on, ATTR_LABEL_TEXT, name);
        }
    }
    // The views are built before WireControlPanels and the floating panels, and
    // RegisterRecordViews runs after them all.
    if (!buildView(r, 0) || !buildView(r, 1)) return false;
    WireControlPanels(r);
    for (const PanelEntry &e : kPanels)
        if (floating(e)) buildFloating(r, e);
    RegisterRecordViews(r);

    // The configuration file is read into a copy. ApplyConfiguration runs even when the file is
    // missing or unreadable, on the current configuration.
    PanelConfig c = r->config;
    if (loadConfigFile("tarq.cfg", c) == kConfigOk) r->config = c;
    ApplyConfiguration(r);
    ShowGainControl(r);
    DisplayPanel(main);
    // The settings are applied after the first layout. Their ShowPanelBase and HidePanelBase calls
    // then lay the main window out again with the saved split and visibility.
    LayoutPanelBase(m);
    // When there is no settings file, an empty Settings makes every lookup below fall back to the
    // geometry and state as built.
    ApplySettingsFile(r, settings.value_or(Settings{}));
    UpdateOptionsMenu(r);
    // The temperatures are shown at once, not only from the timer's first tick on.
    if (r->tmpPanel > 0)
        TIMERCallback(r->tmpPanel, GetCtrlId(r->tmpPanel, "TIMER"), EVENT_TIMER_TICK, r, 0, 0);
    return true;
}

void ApplyConfiguration(PanelSession *r) {
    // Whatever was loaded is sound by now; these are the fields applying always sets.
    PanelConfig &c = r->config;
    // Sanitising comes first, then the forced fields are written over whatever was loaded.
    sanitizeConfig(c);
    c.currentPacket = 1;
    c.fftWindow = 5;
    for (ChannelConfig &ch : c.channel)
        ch.gain = 0.0;
    // The stored volts follow the level in dBm, through the driver's own conversion.
    if (auto level = triggerLevelFromDbm(c.triggerLevel)) {
        c.triggerLevel = level->dbm;
        c.triggerVolts = level->volts;
    }
    r->views[0].levelEntryScale = 1.0;
    r->views[0].yUnitText = Text(r, "В", "V");
    r->views[1].yUnitText = Text(r, "дБм", "dBm");
    for (int k = 0; k < 2; ++k)
        if (r->views[k].base && r->views[k].graph > 0) {
            SetCtrlAttribute(r->views[k].base->panel, r->views[k].graph, ATTR_XNAME,
                             k == 0 ? Text(r, "Время, с", "Time, s")
                                    : Text(r, "Частота, Гц", "Frequency, Hz"));
            SetCtrlAttribute(r->views[k].base->panel, r->views[k].graph, ATTR_YNAME,
                             r->views[k].yUnitText.c_str());
        }
    SetSpectrumLevelRange(r);
    // A spanCode of 5 or more selects the upper range: for example, 7 gives 250e6 to 500e6 here
    // and index 2 (7 % 5) in CDF. Codes 0 to 4 give 0 to 250e6.
    r->views[1].xResetLeft = c.spanCode / 5 ? 250e6 : 0.0;
    r->views[1].xResetRight = c.spanCode / 5 ? 500e6 : 250e6;
    if (HasModule(r)) {
        // Gain 0 is sent to each channel of the module, in line with the gains forced to 0 above.
        for (int16_t k = 0; k < 2; ++k)
            nextarq_configGain(r->driverSession, k, 0.0);
    }
    if (r->channelData[0].panel > 0) {
        for (int k = 0; k < 2; ++k) {
            const int p = r->channelData[k].panel;
            SetCtrlVal(p, GetCtrlId(p, "ON"), static_cast<int>(c.channel[k].enabled));
            SetCtrlVal(p, GetCtrlId(p, "AMP"), c.channel[k].gain);
        }
    }
    if (r->tmPanel > 0) {
        SetCtrlVal(r->tmPanel, GetCtrlId(r->tmPanel, "PACK"), static_cast<int>(c.packetCount));
        // SMPL shows the sample count in steps of kSampleStep.
        SetCtrlVal(r->tmPanel, GetCtrlId(r->tmPanel, "SMPL"),
                   static_cast<int>(c.packetSamples / kSampleStep));
        SetCtrlVal(r->tmPanel, GetCtrlId(r->tmPanel, "PSMPL"), static_cast<int>(c.preTrigger));
    }
    if (r->mdPanel > 0) {
        SetCtrlIndex(r->mdPanel, GetCtrlId(r->mdPanel, "SO4"), c.baseFrequency);
        SetCtrlIndex(r->mdPanel, GetCtrlId(r->mdPanel, "CDF"), c.spanCode % 5);
    }
    if (r->trgPanel > 0) {
        SetCtrlIndex(r->trgPanel, GetCtrlId(r->trgPanel, "SRC"), c.triggerSource);
        SetCtrlVal(r->trgPanel, GetCtrlId(r->trgPanel, "LEVEL_2"), c.triggerLevel);
    }
    if (r->trgPanel > 0)
        SetCtrlVal(r->trgPanel, GetCtrlId(r->trgPanel, "AUTO"), static_cast<int>(c.autoTrigger));
    ApplyTimeBase(r);
    for (int k = 0; k < 2; ++k)
        ShowChannelRange(r, k);
    ResetScreen(r, 1);
    // Whatever the file held, the window is Blackman after a configuration, and the spectrum follows it.
    for (const ToolBarItem &it : r->views[1].toolBar)
        if (it.controlPanel && std::string(it.controlPanel) == "PFFTW" && it.itemPanel > 0)
            SetCtrlIndex(it.itemPanel, it.itemControl, c.fftWindow);
    BuildSpectrum(r);
    // The indexes through kItemChannelOf and kItemGainOf are used only when the main tool bar has
    // more than nine items.
    if (r->mainToolBar.size() > 9)
        for (int k = 0; k < 2; ++k) {
            const ToolBarItem &on = r->mainToolBar[kItemChannelOf[k]];
            const ToolBarItem &gain = r->mainToolBar[kItemGainOf[k]];
            if (on.toolBar > 0)
                SetToolBarItemAttribute(on.toolBar, on.itemIndex, ATTR_TB_STATE,
                                        static_cast<int>(c.channel[k].enabled));
            if (gain.itemPanel > 0) SetCtrlVal(gain.itemPanel, gain.itemControl, c.channel[k].gain);
        }
    if (r->armBase) SetCtrlVal(r->armBase->panel, GetCtrlId(r->armBase->panel, "CIKL"), c.cycleMode);
    if (r->mainToolBar.size() > kItemCycle && r->mainToolBar[kItemCycle].toolBar > 0)
        SetToolBarItemAttribute(r->mainToolBar[kItemCycle].toolBar, r->mainToolBar[kItemCycle].itemIndex,
                                ATTR_TB_STATE, c.cycleMode);
    ReadAdcSettings(r); // the ADC setup panel in step with the module
    r->reconfigure = 1;
    ReadCoefficientsOnLoad(r); // the read branch only: a load never writes the module's flash
}

// Each saved value falls back to the current one. placeOnScreens then puts the rectangle onto a
// screen.
void ApplySettingsFile(PanelSession *r, const Settings &s) {
    const std::vector<WindowRect> screens = screenAreas();
    if (r->mainBase) { // from the file or as built, always onto the screen
        WindowRect w{0, 0, r->mainBase->node.height, r->mainBase->node.width};
        GetPanelAttribute(r->mainBase->panel, ATTR_TOP, &w.top);
        GetPanelAttribute(r->mainBase->panel, ATTR_LEFT, &w.left);
        w.width = s[kWmain].value_or(w.width);
        w.height = s[kHmain].value_or(w.height);
        w.top = s[kTmain].value_or(w.top);
        w.left = s[kLmain].value_or(w.left);
        w = placeOnScreens(w, screens, 300, 500);
        SetPanelSize(r->mainBase->panel, w.height, w.width);
        SetPanelPos(r->mainBase->panel, w.top, w.left);
    }
    for (const PanelEntry &e : kPanels) {
        PanelBase *b = e.base(r);
        if (!floating(e) || !b) continue;
        // Floating windows get only their remembered place here. They are moved when ShowPanelBase
        // displays them below.
        WindowRect w{b->floatTop, b->floatLeft, b->floatHeight, b->floatWidth};
        w.width = s[geometryKey(e, 0)].value_or(w.width);
        w.height = s[geometryKey(e, 1)].value_or(w.height);
        w.top = s[geometryKey(e, 2)].value_or(w.top);
        w.left = s[geometryKey(e, 3)].value_or(w.left);
        w = placeOnScreens(w, screens, 100, 150);
        b->floatTop = w.top, b->floatLeft = w.left, b->floatHeight = w.height, b->floatWidth = w.width;
    }
    // The graph split, as the user left it (within the shares a drag may reach).
    if (s[kSplit] && r->viewContainer[0] && r->viewContainer[1]) {
        // The share is saved in thousandths, and the pair of weights is kept. For example, 600
        // with weights 1 and 1 gives 1.2 and 0.8. The clamp to 20..980 matches
        // kDockMinWeightShare.
        const double share = std::clamp(*s[kSplit], 20, 980) / 1000.0;
        DockNode &osc = r->viewContainer[0]->node, &fft = r->viewContainer[1]->node;
        const double pair = osc.weight + fft.weight;
        osc.weight = pair * share;
        fft.weight = pair - osc.weight;
    }
    ApplyMeasureSettings(r, s);
    // Panels already built keep their language. r->language changes only what later code reads,
    // such as CollectSettings.
    if (s[kLanguage]) r->language = *s[kLanguage] ? 1 : 0;
    for (const PanelEntry &e : kPanels) {
        PanelBase *b = e.base(r);
        // A missing key keeps the state as built: OSC shown, FFT and every floating panel hidden.
        if (b && s[e.shownKey]) b->node.shown = *s[e.shownKey] != 0;
    }
    if (s[kArmExpanded]) r->armExpanded = *s[kArmExpanded] != 0;
    UpdateOptionsMenu(r);
    // Every base is shown or hidden in table order, so the last floating window shown lies on top.
    // Each docked change lays the main window out again.
    for (const PanelEntry &e : kPanels) {
        PanelBase *b = e.base(r);
        if (!b) continue;
        if (b->node.shown)
            ShowPanelBase(b);
        else
            HidePanelBase(b);
    }
    setArm(r, r->armExpanded != 0);
}

Settings CollectSettings(PanelSession *r) {
    Settings s;
    s[kLanguage] = r->language;
    for (const PanelEntry &e : kPanels) {
        // Before the panels are loaded, the visibility written is the default, with only OSC
        // shown.
        const PanelBase *b = r->panelsLoaded ? e.base(r) : nullptr;
        s[e.shownKey] = b ? (b->node.shown ? 1 : 0) : (e.shownKey == kShowOsc ? 1 : 0);
    }
    s[kArmExpanded] = r->armExpanded;
    // The main window's geometry is read from the window itself, in W, H, T, L order, to match
    // kWmain and the three keys after it.
    if (r->mainBase) {
        int v[4] = {};
        GetPanelAttribute(r->mainBase->panel, ATTR_WIDTH, &v[0]);
        GetPanelAttribute(r->mainBase->panel, ATTR_HEIGHT, &v[1]);
        GetPanelAttribute(r->mainBase->panel, ATTR_TOP, &v[2]);
        GetPanelAttribute(r->mainBase->panel, ATTR_LEFT, &v[3]);
        for (int i = 0; i < 4; ++i)
            s[static_cast<SettingsKey>(kWmain + i)] = v[i];
    }
    for (const PanelEntry &e : kPanels) {
        const PanelBase *b = e.base(r);
        if (!floating(e) || !b) continue;
        const int v[4] = {b->floatWidth, b->floatHeight, b->floatTop, b->floatLeft};
        for (int i = 0; i < 4; ++i)
            s[geometryKey(e, i)] = v[i];
    }
    if (r->viewContainer[0] && r->viewContainer[1]) {
        const double osc = r->viewContainer[0]->node.weight, fft = r->viewContainer[1]->node.weight;
        // The split is written only when both weights are positive, as thousandths of the pair.
        // For example, 1.2 and 0.8 give 600, which ApplySettingsFile turns back into the same
        // weights.
        if (osc > 0.0 && fft > 0.0) s[kSplit] = static_cast<int32_t>(std::lround(1000.0 * osc / (osc + fft)));
    }
    CollectMeasureSettings(r, s);
    return s;
}

// Hides the floating windows, then the main, about and images panels. Nothing is discarded, and no
// node's shown state changes.
void HidePanels(PanelSession *r) {
    for (const PanelEntry &e : kPanels)
        if (PanelBase *b = e.base(r); floating(e) && b) HidePanel(b->panel);
    if (r->mainBase) HidePanel(r->mainBase->panel);
    if (r->aboutPanel > 0) HidePanel(r->aboutPanel);
    if (r->imagesPanel > 0) HidePanel(r->imagesPanel);
}

void DiscardPanels(PanelSession *r) {
    // Nothing is done when no panels were loaded and there is no main base.
    if (!r->panelsLoaded && !r->mainBase) return;
    // Each top-level panel takes its child panels, controls, timers and menu bars with it.
    for (const PanelEntry &e : kPanels)
        if (PanelBase *b = e.base(r); floating(e) && b && b->panel > 0) DiscardPanel(b->panel);
    if (r->mainBase && r->mainBase->panel > 0) DiscardPanel(r->mainBase->panel);
    if (r->optionsMenu > 0) DiscardMenuBar(r->optionsMenu);
    if (r->imagesPanel > 0) DiscardPanel(r->imagesPanel);
    if (r->aboutPanel > 0) DiscardPanel(r->aboutPanel);
    // The cleared pointers and handles let a later DiscardPanels or CollectSettings skip the
    // discarded panels.
    r->clbBase = r->tstBase = r->acpBase = r->msrBase = r->mainBase = nullptr;
    r->optionsMenu = r->imagesPanel = r->aboutPanel = 0;
    r->progress.statusPanel = 0;
}

} // namespace tarq::shell
