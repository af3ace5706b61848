// SPDX-License-Identifier: GPL-3.0-or-later
// Internal structures of the panel toolkit shared by its translation units. Only ui_graph.cpp
// includes qcustomplot.h; everything else sees graphs through the functions declared here. What
// only the control units share is in ui_controls.h.
#pragma once

#include "tarq_ui.h"
#include "tarq_ui_test.h"

#include <QApplication>
#include <QLabel>
#include <QMenuBar>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QTimer>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace tarq_ui {

void ensureApplication(); // ui_application.cpp

// Runs f in the panel thread and returns its result.
template <class F> int onGui(F &&f) {
    ensureApplication();
    if (QThread::currentThread() == qApp->thread()) return f();
    int result = 0;
    QMetaObject::invokeMethod(
        qApp, [&] { result = f(); }, Qt::BlockingQueuedConnection);
    return result;
}

class GraphWidget;
} // namespace tarq_ui
class QTreeWidgetItem;
namespace tarq_ui {

struct Control {
    int id = 0;
    int panel = 0;
    QString name;
    int style = 0;
    QPointer<QWidget> widget;
    QPointer<QLabel> label; // label shown above the control, if any
    CtrlCallbackPtr callback = nullptr;
    void *callbackData = nullptr;
    bool commitOnly = false;   // tool-bar items fired on commit only
    int dataType = VAL_DOUBLE; // numerics
    int textColor = -1;
    int backColor = -1;
    int labelPointSize = 0;
    bool labelPinned = false; // placed by the program, not above the control
    QString labelFont;
    QTimer *timer = nullptr; // timer controls
    double interval = 1.0;
    std::vector<std::pair<int, int>> splitterCtrls; // (control, edge)
    int toolBar = 0;                                // tool bar and item this control represents
    int toolBarItem = 0;
    std::vector<QTreeWidgetItem *> treeItems; // tree items by index (insertion order)
    int programmatic = 0;                     // >0 while the toolkit itself changes the widget
};

struct Panel {
    int handle = 0;
    int parent = 0;
    QString name;
    QPointer<QWidget> widget;
    QPointer<QWidget> decoration; // frame and title bar of a child panel
    QPointer<QLabel> titleLabel;
    PanelCallbackPtr callback = nullptr;
    void *callbackData = nullptr;
    std::map<int, std::unique_ptr<Control>> controls;
    int nextId = 2;
    int menuBar = 0;
    int frameStyle = VAL_NO_FRAME;
    bool titleBar = true;
    bool sizable = true;
    int backColor = -1;
    bool shown = false;  // visible as the program asked
    QRect knownGeometry; // last geometry set or reported, to spot user changes
    int suppressEvents = 0;
    bool minimized = false;
    int activeCtrl = 0;
    int closeCtrl = 0; // commits when the user closes the window
    std::vector<int> tabOrder;
};

// Registry (ui_registry.cpp). Only the panel thread touches the table.
std::map<int, std::unique_ptr<Panel>> &panelTable(); // live panels by handle
int newPanelHandle();                                // never reused within a process
Panel *findPanel(int handle);
Control *findControl(int panel, int control);
Control *controlOfWidget(const QWidget *w); // walks up the parents
int registerControl(Panel &p, QWidget *w, int style, const QString &name, int fixedId);
QString fromUtf8(const char *s);
QColor toColor(int rgb);
int fromColor(const QColor &c);

// Events (ui_events.cpp). The fire functions call the control's or panel's callback and return
// its result (nonzero swallows).
// Callbacks of the program running in the panel thread, nested ones counted: while one runs, a
// widget's own event handler may be on the stack. Every place that calls a callback holds one.
struct CallbackScope {
    CallbackScope();
    ~CallbackScope();
    CallbackScope(const CallbackScope &) = delete;
    CallbackScope &operator=(const CallbackScope &) = delete;
};
int fireCtrl(int panel, int control, int event, int data1, int data2);
int firePanel(int panel, int event, int data1, int data2);
void installEventRouting(); // once, when the application is made (ui_application.cpp)

// Panel windows (ui_panel_widget.cpp)
QWidget *newPanelWidget(int handle, QWidget *parent);
void placeDecoration(Panel &p);       // a child panel's frame and title bar follow its geometry
void updatePanelDecoration(Panel &p); // makes or restyles them as the panel's attributes say
void applyPanelFlags(Panel &p);       // window flags and size limits of a top-level panel

// Mouse state as the toolkit reports it (simulated in tests; ui_mouse.cpp).
void currentMouseState(int *left, int *right, int *modifiers);

// Graphs (ui_graph.cpp)
QWidget *createGraph(QWidget *parent);
GraphWidget *asGraph(QWidget *w);
void graphBind(GraphWidget *g, int panel, int control);
int graphSetAttribute(GraphWidget *g, int attribute, int value);
int graphSetAttribute(GraphWidget *g, int attribute, const QString &value);
int graphGetAttribute(GraphWidget *g, int attribute, int *value);
int graphGetAttribute(GraphWidget *g, int attribute, QString *value);
int graphPlotXY(GraphWidget *g, const void *x, const void *y, size_t count, int xType, int yType,
                int plotStyle, int pointStyle, int lineStyle, int color);

// Menus (ui_menu.cpp)
QMenuBar *menuBarWidget(int menuBar);
int menuBarOfPanelDiscarded(int panel);
QMenu *menuForPullDown(int menuBar);
void setMenuBarOwner(int menuBar, int panel); // panel passed to the callbacks of a pull-down

// .ui resources (ui_resource.cpp)
struct UiNode {
    QString cls;
    QString name;
    QVariantMap props;   // geometry -> QRect, strings, numbers, bools, colours, pixmaps
    QStringList items;   // combo/list items
    QStringList columns; // table column headers
    QStringList rows;    // table row headers
    struct TreeItem {
        QString text;
        std::vector<TreeItem> children;
    };
    std::vector<TreeItem> treeItems;
    QStringList addActions; // menus/menu bars: names of actions or menus, "separator"
    std::vector<UiNode> children;
    QString baseDir; // for relative pixmap paths
};
struct UiAction {
    QString name, text, toolTip;
    bool checkable = false, checked = false, enabled = true;
};
struct UiFile {
    UiNode top;
    std::map<QString, UiAction> actions;
};
// Finds the .ui node of a top-level panel (cls != QMenuBar) or of a QMenuBar by name.
const UiFile *findUiResource(const char *resource, const QString &name, bool menuBar, const UiNode **node);
const UiNode *findChild(const UiNode &n, const QString &name);

// Controls (ui_controls_build.cpp): those of a loaded panel, their labels
void buildControls(Panel &p, const UiNode &node, QWidget *parentWidget);
void destroyControl(Panel &p, int control);
void applyLabel(Control &c, const QString &text);
void placeLabel(Control &c); // above the control, unless the program placed it

// Language files (ui_files.cpp)
using Translation = std::map<QString, QString>;
int loadTranslation(const char *file, const QString &section, Translation *t);

// The toolkit's own texts in the language the host set (ui_texts.cpp)
enum class ToolkitText {
    Ok,            // button of message and graph popups
    OpenFileTitle, // file dialogs called without a title
    SaveFileTitle,
    AllFilesFilter, // the filter every file dialog offers last
    LookIn,         // file dialog labels and buttons
    FileName,
    FileType,
    OpenButton,
    SaveButton,
    CancelButton,
    PrintTitle, // print dialog
    Count
};
QString toolkitText(ToolkitText id);

// Popups are modal to the panel windows only (ui_popup.cpp). While one is up, the user's input to
// every other window of a top-level panel is dropped; windows of the host that are not panels (the
// bench window) stay usable, so the user can do what a prompt asks and then answer it.
void beginPanelModal(QWidget *popup); // the popup's window becomes the only panel window with input
void endPanelModal(QWidget *popup);   // any order; popups that are gone are forgotten
QWidget *popupParentWindow();         // the panel window a popup dialog belongs over, or nullptr

// Bitmaps (ui_bitmaps.cpp)
int storeBitmap(const QPixmap &p);
const QPixmap *bitmap(int handle);

} // namespace tarq_ui
