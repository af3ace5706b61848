// SPDX-License-Identifier: GPL-3.0-or-later
// What the control units share: item data roles, the guard around the toolkit's own widget
// changes, numbers as texts, the control lookup of every control function, and the helpers that
// values, lists, tables and splitters have in common.
#pragma once

#include "ui_internal.h"

class QAbstractItemDelegate;
class QTableWidget;

namespace tarq_ui {

constexpr int TypeRole = Qt::UserRole + 1; // table cell type
constexpr int RingRole = Qt::UserRole + 2; // table ring cell items (QStringList)
constexpr int ValueRole = Qt::UserRole;    // list/tree item values

// While one lives, the widget's signals are the toolkit's own doing and fire no callbacks.
struct Programmatic {
    Control &c;
    explicit Programmatic(Control &c) : c(c) { c.programmatic++; }
    ~Programmatic() { c.programmatic--; }
};

// Runs f(control) in the panel thread, after checking the panel and control handles.
template <class F> int withCtrl(int panel, int control, F &&f) {
    return onGui([&]() -> int {
        if (!findPanel(panel)) return UI_ERR_BAD_PANEL;
        Control *c = findControl(panel, control);
        if (!c || !c->widget) return UI_ERR_BAD_CONTROL;
        return f(*c);
    });
}

// Values and attributes (ui_values.cpp)
QString numberText(double v);
bool parseNumber(const QString &text, double *v);
int setNumeric(Control &c, double v);
int getNumeric(Control &c, double *v);
void updateStyle(Control &c);                             // text and back colours
QRect ctrlGeometry(const Control &c);                     // in panel coordinates
void setCtrlGeometry(Control &c, const QRect &panelRect); // the label follows

// Rings and list boxes (ui_lists.cpp)
QVariantList itemValues(Control &c);
int currentIndex(Control &c);
int setIndex(Control &c, int index);
double variantNumber(const QVariant &v); // pointer values count as their address

// Tables (ui_tables.cpp)
QAbstractItemDelegate *newCellDelegate(QObject *parent);
void fillRow(Control &c, QTableWidget *t, int row, int forcedType); // -1: the column's type

// Splitters (ui_splitters.cpp)
QWidget *newSplitterBar(QWidget *parent);
bool splitterHorizontal(const QWidget *bar);
// Moves the bar as if dragged: the edges of its controls follow, then VAL_CHANGED (and COMMIT).
void moveSplitter(QWidget *bar, int offset, bool commit);

} // namespace tarq_ui
