// SPDX-License-Identifier: GPL-3.0-or-later
// Registry: the live panels and their controls by handle, the widgets they stand for, and the
// conversions every unit uses (UTF-8 texts, 0xRRGGBB colours).
#include "tarq_ui_qt.h"
#include "ui_internal.h"

namespace tarq_ui {

namespace {
// Owns every live panel, keyed by handle; erasing an entry destroys the Panel along with its
// controls map.
std::map<int, std::unique_ptr<Panel>> panels;
// Handles start at 1 and only grow, so no handle is handed out twice in a run.
int nextPanelHandle = 1;
} // namespace

// Hands out the table itself, so other units insert and erase panels in place rather than on a
// copy.
std::map<int, std::unique_ptr<Panel>> &panelTable() {
    return panels;
}

// Post-increment: the first call returns 1, the next 2, and so on.
int newPanelHandle() {
    return nextPanelHandle++;
}

Panel *findPanel(int handle) {
    auto it = panels.find(handle);
    return it == panels.end() ? nullptr : it->second.get();
}

// Two lookups in a row; an unknown panel and an unknown control id both give null.
Control *findControl(int panel, int control) {
    Panel *p = findPanel(panel);
    if (!p) return nullptr;
    auto it = p->controls.find(control);
    return it == p->controls.end() ? nullptr : it->second.get();
}

// Climbs from w through its parents to the nearest widget tagged by registerControl. A bare inner
// widget therefore maps to the control whose widget encloses it. Example: w has no tags and its
// parent has tarqPanel 3 and tarqCtrl 7, so the result is findControl(3, 7).
Control *controlOfWidget(const QWidget *w) {
    for (const QWidget *x = w; x; x = x->parentWidget()) {
        QVariant panel = x->property("tarqPanel");
        QVariant ctrl = x->property("tarqCtrl");
        if (panel.isValid() && ctrl.isValid()) return findControl(panel.toInt(), ctrl.toInt());
        if (panel.isValid()) return nullptr; // reached a panel: not inside a control
    }
    return nullptr;
}

// A null pointer gives an empty QString instead of being dereferenced.
QString fromUtf8(const char *s) {
    return s ? QString::fromUtf8(s) : QString();
}
// The low 24 bits are read as 0xRRGGBB, e.g. 0x336699 gives red 0x33, green 0x66, blue 0x99. Any
// value with the VAL_TRANSPARENT bit set becomes a fully transparent colour, whatever its other
// bits.
QColor toColor(int rgb) {
    if (rgb & VAL_TRANSPARENT) return QColor(0, 0, 0, 0);
    return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}
// Only alpha 0 maps back to VAL_TRANSPARENT; any other alpha is dropped, so a half-transparent
// colour comes back opaque.
int fromColor(const QColor &c) {
    if (c.alpha() == 0) return VAL_TRANSPARENT;
    return (c.red() << 16) | (c.green() << 8) | c.blue();
}

int registerControl(Panel &p, QWidget *w, int style, const QString &name, int fixedId) {
    auto c = std::make_unique<Control>();
    // fixedId is used only when it is positive and still free; otherwise numbering starts at
    // nextId. Example: with nextId 5, a free fixedId 3 gives id 3; a taken fixedId 3 starts at 5
    // and steps past any ids already in use.
    int id = fixedId > 0 && !p.controls.count(fixedId) ? fixedId : p.nextId;
    while (p.controls.count(id))
        id++;
    // Keeps nextId above every id given out, including a fixed one larger than it.
    p.nextId = std::max(p.nextId, id + 1);
    c->id = id;
    c->panel = p.handle;
    c->name = name;
    c->style = style;
    c->widget = w;
    // These two properties are what controlOfWidget reads back to map a widget to its control.
    w->setProperty("tarqPanel", p.handle);
    w->setProperty("tarqCtrl", id);
    p.controls[id] = std::move(c);
    // Controls enter the tab order in the order they are registered.
    p.tabOrder.push_back(id);
    return id;
}

} // namespace tarq_ui

using namespace tarq_ui;

// Gives null for an unknown panel. The lookup runs inside the onGui callback and passes its result
// out through the captured w.
QWidget *GetPanelWidget(int panel) {
    QWidget *w = nullptr;
    onGui([&]() -> int {
        Panel *p = findPanel(panel);
        w = p ? p->widget.data() : nullptr;
        return 0;
    });
    return w;
}

QWidget *GetCtrlWidget(int panel, int control) {
    QWidget *w = nullptr;
    onGui([&]() -> int {
        Control *c = findControl(panel, control);
        w = c ? c->widget.data() : nullptr;
        return 0;
    });
    return w;
}
