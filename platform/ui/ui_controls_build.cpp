// SPDX-License-Identifier: GPL-3.0-or-later
// Making and unmaking controls: widgets by style, their signals wired to events, configuration
// from .ui nodes, labels; GetCtrlId, NewCtrl, DuplicateCtrl, DiscardCtrl.
#include "ui_controls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeWidget>

#include <climits>
#include <cmath>

namespace tarq_ui {
namespace {

// Events of the widgets' own signals.
void wire(Control &c) {
    QWidget *w = c.widget;
    const int panel = c.panel, id = c.id;
    // user() is true only while the control still exists and no Programmatic guard is alive on it.
    // Handlers that check it stay silent during changes made by configureFromNode, DuplicateCtrl
    // and any other code holding a guard. Handlers capture panel and id by value, not the Control,
    // and look the control up again each time they fire.
    auto user = [panel, id] {
        Control *x = findControl(panel, id);
        return x && x->programmatic == 0;
    };
    // Value-like controls report a user change twice, in this order: first VAL_CHANGED with the
    // new value, then COMMIT. Both carry zero event data.
    auto changedAndCommit = [panel, id, user] {
        if (!user()) return;
        fireCtrl(panel, id, EVENT_VAL_CHANGED, 0, 0);
        fireCtrl(panel, id, EVENT_COMMIT, 0, 0);
    };
    switch (c.style) {
    case CTRL_NUMERIC: {
        auto *s = static_cast<QDoubleSpinBox *>(w);
        // With keyboard tracking off, valueChanged fires when editing finishes rather than on each
        // keystroke. Typing "125" therefore yields one VAL_CHANGED/COMMIT pair, not one per digit.
        s->setKeyboardTracking(false);
        QObject::connect(s, &QDoubleSpinBox::valueChanged, s, changedAndCommit);
        break;
    }
    case CTRL_RING:
        // activated is emitted only for a pick made through the combo box itself, not by
        // setCurrentIndex. The user() check still filters anything fired under a guard.
        QObject::connect(static_cast<QComboBox *>(w), &QComboBox::activated, w, changedAndCommit);
        break;
    case CTRL_TOGGLE_BUTTON:
    case CTRL_PICTURE_TOGGLE_BUTTON:
    case CTRL_CHECK_BOX:
        // clicked is not emitted by setChecked. A check state set in code therefore fires nothing,
        // while a user click reports the new state.
        QObject::connect(static_cast<QAbstractButton *>(w), &QAbstractButton::clicked, w, changedAndCommit);
        break;
    case CTRL_COMMAND_BUTTON:
    case CTRL_PICTURE_BUTTON:
        // Plain buttons hold no value, so a click fires only COMMIT.
        QObject::connect(static_cast<QAbstractButton *>(w), &QAbstractButton::clicked, w, [panel, id, user] {
            if (user()) fireCtrl(panel, id, EVENT_COMMIT, 0, 0);
        });
        break;
    case CTRL_STRING: {
        auto *e = static_cast<QLineEdit *>(w);
        // textEdited is not emitted by setText and returnPressed needs the Enter key, so these two
        // handlers do without the user() check. Edits report VAL_CHANGED, and Enter commits.
        QObject::connect(e, &QLineEdit::textEdited, e,
                         [panel, id] { fireCtrl(panel, id, EVENT_VAL_CHANGED, 0, 0); });
        QObject::connect(e, &QLineEdit::returnPressed, e,
                         [panel, id] { fireCtrl(panel, id, EVENT_COMMIT, 0, 0); });
        break;
    }
    case CTRL_LIST_BOX: {
        auto *l = static_cast<QListWidget *>(w);
        // The row is passed 0-based as the first event datum, and it is -1 when no row is current.
        QObject::connect(l, &QListWidget::currentRowChanged, l, [panel, id, user](int row) {
            if (user()) fireCtrl(panel, id, EVENT_VAL_CHANGED, row, 0);
        });
        // Activation commits with the activated item's row, whatever the guard state.
        QObject::connect(l, &QListWidget::itemActivated, l, [panel, id, l](QListWidgetItem *it) {
            fireCtrl(panel, id, EVENT_COMMIT, l->row(it), 0);
        });
        break;
    }
    case CTRL_TREE: {
        auto *t = static_cast<QTreeWidget *>(w);
        // Any item data change lands here, including text, and the check state of column 0 is
        // read. The index is the item's position in treeItems. VAL_CHANGED follows only when the
        // MARK_STATE_CHANGE call returns 0.
        QObject::connect(t, &QTreeWidget::itemChanged, t, [panel, id, user](QTreeWidgetItem *it, int) {
            if (!user()) return;
            Control *x = findControl(panel, id);
            if (!x) return;
            auto pos = std::find(x->treeItems.begin(), x->treeItems.end(), it);
            // Items absent from treeItems fire nothing.
            if (pos == x->treeItems.end()) return;
            int index = int(pos - x->treeItems.begin());
            int state = it->checkState(0) == Qt::Checked ? 1 : 0;
            if (fireCtrl(panel, id, EVENT_MARK_STATE_CHANGE, index, state) == 0)
                fireCtrl(panel, id, EVENT_VAL_CHANGED, index, 0);
        });
        // A null or unknown current item matches no entry in treeItems, so clearing the current
        // item reports nothing.
        QObject::connect(t, &QTreeWidget::currentItemChanged, t,
                         [panel, id, user](QTreeWidgetItem *it, QTreeWidgetItem *) {
                             if (!user()) return;
                             Control *x = findControl(panel, id);
                             if (!x) return;
                             auto pos = std::find(x->treeItems.begin(), x->treeItems.end(), it);
                             if (pos != x->treeItems.end())
                                 fireCtrl(panel, id, EVENT_VAL_CHANGED, int(pos - x->treeItems.begin()), 0);
                         });
        QObject::connect(t, &QTreeWidget::itemActivated, t, [panel, id](QTreeWidgetItem *it, int) {
            Control *x = findControl(panel, id);
            if (!x) return;
            auto pos = std::find(x->treeItems.begin(), x->treeItems.end(), it);
            if (pos != x->treeItems.end())
                fireCtrl(panel, id, EVENT_COMMIT, int(pos - x->treeItems.begin()), 0);
        });
        break;
    }
    case CTRL_TABLE: {
        auto *t = static_cast<QTableWidget *>(w);
        // Rows and columns are reported 1-based. An edit of cell (0, 2) fires VAL_CHANGED and then
        // COMMIT, both with 1 and 3.
        QObject::connect(t, &QTableWidget::itemChanged, t, [panel, id, user](QTableWidgetItem *it) {
            if (!user()) return;
            int r = it->row() + 1, col = it->column() + 1;
            fireCtrl(panel, id, EVENT_VAL_CHANGED, r, col);
            fireCtrl(panel, id, EVENT_COMMIT, r, col);
        });
        QObject::connect(t, &QTableWidget::currentCellChanged, t,
                         [panel, id, user](int r, int col, int, int) {
                             // currentCellChanged passes -1 when no cell is current; those moves
                             // are skipped.
                             if (user() && r >= 0 && col >= 0)
                                 fireCtrl(panel, id, EVENT_ACTIVE_CELL_CHANGE, r + 1, col + 1);
                         });
        break;
    }
    case CTRL_TIMER: {
        // The QTimer is a child of the placeholder widget, so deleting the widget deletes it too.
        // Later code sets this timer's interval and starts it, so wire must run before
        // configureFromNode and before NewCtrl's timer setup.
        c.timer = new QTimer(w);
        QObject::connect(c.timer, &QTimer::timeout, w,
                         [panel, id] { fireCtrl(panel, id, EVENT_TIMER_TICK, 0, 0); });
        break;
    }
    default:
        break;
    }
}

// Each style must yield the widget class that wire, configureFromNode and DuplicateCtrl cast it to
// with static_cast.
QWidget *createWidget(int style, QWidget *parent) {
    switch (style) {
    case CTRL_NUMERIC: {
        auto *s = new QDoubleSpinBox(parent);
        // The range is wide so that the first setValue is not clamped; configureFromNode narrows
        // it afterwards. Values show with two decimals by default.
        s->setRange(-1e300, 1e300);
        s->setDecimals(2);
        s->setValue(0);
        return s;
    }
    case CTRL_RING:
        return new QComboBox(parent);
    case CTRL_TOGGLE_BUTTON: {
        auto *b = new QPushButton(parent);
        b->setCheckable(true);
        return b;
    }
    case CTRL_COMMAND_BUTTON:
        return new QPushButton(parent);
    case CTRL_PICTURE_BUTTON:
    case CTRL_PICTURE_TOGGLE_BUTTON: {
        auto *b = new QToolButton(parent);
        // Only the toggle variant is checkable; both picture styles show the icon alone.
        b->setCheckable(style == CTRL_PICTURE_TOGGLE_BUTTON);
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
        return b;
    }
    case CTRL_CHECK_BOX:
        return new QCheckBox(parent);
    case CTRL_STRING:
        return new QLineEdit(parent);
    case CTRL_TEXT_MSG:
        return new QLabel(parent);
    case CTRL_TEXT_BOX: {
        auto *t = new QPlainTextEdit(parent);
        t->setLineWrapMode(QPlainTextEdit::NoWrap);
        return t;
    }
    case CTRL_TABLE: {
        auto *t = new QTableWidget(parent);
        t->setItemDelegate(newCellDelegate(t));
        return t;
    }
    case CTRL_TREE: {
        auto *t = new QTreeWidget(parent);
        t->setHeaderHidden(true);
        t->setColumnCount(1);
        return t;
    }
    case CTRL_LIST_BOX:
        return new QListWidget(parent);
    case CTRL_GRAPH:
        return createGraph(parent);
    case CTRL_TIMER: {
        // A timer gets a hidden 1x1 widget. withCtrl rejects controls without a widget, and this
        // one owns the QTimer.
        auto *w = new QWidget(parent);
        w->setFixedSize(1, 1);
        w->hide();
        return w;
    }
    case CTRL_SPLITTER:
        return newSplitterBar(parent);
    case CTRL_PICTURE: {
        auto *l = new QLabel(parent);
        l->setScaledContents(true);
        return l;
    }
    // Every style without a case, decoration included, becomes a plain boxed QFrame. buildControls
    // relies on this when it casts containers to QFrame.
    default: {
        auto *f = new QFrame(parent);
        f->setFrameStyle(QFrame::Box | QFrame::Plain);
        return f;
    }
    }
}

int styleOfNode(const UiNode &n) {
    // A tarqKind property outranks the class. A QWidget with tarqKind "timer" becomes a timer.
    const QString kind = n.props.value("tarqKind").toString();
    if (kind == "timer") return CTRL_TIMER;
    if (kind == "splitter") return CTRL_SPLITTER;
    if (kind == "graph") return CTRL_GRAPH;
    if (kind == "picture") return CTRL_PICTURE;
    if (kind == "textbox") return CTRL_TEXT_BOX;
    const QString &c = n.cls;
    // Sliders and progress bars become spin boxes. configureFromNode later marks these classes as
    // integer.
    if (c == "QDoubleSpinBox" || c == "QSpinBox" || c == "QSlider" || c == "QProgressBar")
        return CTRL_NUMERIC;
    if (c == "QComboBox") return CTRL_RING;
    if (c == "QPushButton" || c == "QToolButton") {
        // Any tool button, or a push button with an icon, is a picture button; checkable picks the
        // toggle variant. A checkable QPushButton with an icon becomes PICTURE_TOGGLE_BUTTON.
        bool picture = n.props.contains("icon") || c == "QToolButton";
        bool toggle = n.props.value("checkable").toBool();
        if (picture) return toggle ? CTRL_PICTURE_TOGGLE_BUTTON : CTRL_PICTURE_BUTTON;
        return toggle ? CTRL_TOGGLE_BUTTON : CTRL_COMMAND_BUTTON;
    }
    if (c == "QCheckBox" || c == "QRadioButton") return CTRL_CHECK_BOX;
    if (c == "QLineEdit") return CTRL_STRING;
    if (c == "QLabel") return n.props.contains("pixmap") ? CTRL_PICTURE : CTRL_TEXT_MSG;
    if (c == "QPlainTextEdit" || c == "QTextEdit" || c == "QTextBrowser") return CTRL_TEXT_BOX;
    if (c == "QTableWidget") return CTRL_TABLE;
    if (c == "QTreeWidget") return CTRL_TREE;
    if (c == "QListWidget") return CTRL_LIST_BOX;
    if (c == "QCustomPlot") return CTRL_GRAPH;
    // Every other class, containers among them, becomes a decoration.
    return CTRL_DECORATION;
}

QStringList splitList(const QString &s) {
    // An empty string gives an empty list rather than the single empty entry that split would
    // return.
    return s.isEmpty() ? QStringList() : s.split('|');
}

// Items are numbered depth first, parent before children. ValueRole stores each item's index in
// treeItems. Top items A (child B, C) and D get 0, 1, 2 and 3.
void addTreeItems(Control &c, QTreeWidget *t, QTreeWidgetItem *parent,
                  const std::vector<UiNode::TreeItem> &items) {
    for (const auto &ti : items) {
        auto *it = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(t);
        it->setText(0, ti.text);
        it->setData(0, ValueRole, int(c.treeItems.size()));
        c.treeItems.push_back(it);
        addTreeItems(c, t, it, ti.children);
    }
}

void configureFromNode(Control &c, const UiNode &n) {
    QWidget *w = c.widget;
    const QVariantMap &p = n.props;
    // The guard covers the whole function, so nothing set here fires callbacks.
    Programmatic g(c);
    // Geometry comes first, so the icon size and the label placement further down start from the
    // node's geometry.
    if (p.contains("geometry")) w->setGeometry(p.value("geometry").toRect());
    if (p.contains("toolTip")) w->setToolTip(p.value("toolTip").toString());
    if (p.contains("enabled")) w->setEnabled(p.value("enabled").toBool());
    if (p.contains("font")) w->setFont(p.value("font").value<QFont>());
    if (p.contains("styleSheet")) w->setStyleSheet(p.value("styleSheet").toString());
    switch (c.style) {
    case CTRL_NUMERIC: {
        auto *s = static_cast<QDoubleSpinBox *>(w);
        bool integer = n.cls == "QSpinBox" || n.cls == "QSlider" || n.cls == "QProgressBar" ||
                       p.value("dataType").toString() == "integer";
        c.dataType = integer ? VAL_INTEGER : VAL_DOUBLE;
        // The integer defaults are applied before the node's own decimals, minimum and maximum, so
        // those properties still override them.
        if (integer) {
            s->setDecimals(0);
            s->setRange(INT_MIN, INT_MAX);
        }
        if (p.contains("decimals")) s->setDecimals(p.value("decimals").toInt());
        // A missing bound keeps the current one. A node with only minimum 0 on an integer box gets
        // the range 0 to INT_MAX.
        if (p.contains("minimum") || p.contains("maximum"))
            s->setRange(p.value("minimum", s->minimum()).toDouble(),
                        p.value("maximum", s->maximum()).toDouble());
        if (p.contains("singleStep")) s->setSingleStep(p.value("singleStep").toDouble());
        if (p.contains("value")) s->setValue(p.value("value").toDouble());
        if (p.value("readOnly").toBool()) s->setReadOnly(true);
        break;
    }
    case CTRL_RING:
    case CTRL_LIST_BOX: {
        QStringList values = splitList(p.value("values").toString());
        // Each item's value comes from the pipe-separated "values" list, falling back to the
        // item's index. Integral numbers below 2e9 in magnitude and written without '.' become
        // int: "3" gives int 3, while "3.0" and "5e9" give double. Unparsable or missing entries
        // give i.
        for (int i = 0; i < n.items.size(); i++) {
            QVariant v = i;
            double d;
            if (i < values.size() && parseNumber(values[i], &d))
                v = (d == std::floor(d) && std::fabs(d) < 2e9 && !values[i].contains('.')) ? QVariant(int(d))
                                                                                           : QVariant(d);
            if (c.style == CTRL_RING)
                static_cast<QComboBox *>(w)->addItem(n.items[i], v);
            else {
                auto *it = new QListWidgetItem(n.items[i], static_cast<QListWidget *>(w));
                it->setData(ValueRole, v);
            }
        }
        if (p.contains("currentIndex")) {
            if (c.style == CTRL_RING)
                static_cast<QComboBox *>(w)->setCurrentIndex(p.value("currentIndex").toInt());
            else
                static_cast<QListWidget *>(w)->setCurrentRow(p.value("currentIndex").toInt());
        }
        break;
    }
    case CTRL_TOGGLE_BUTTON:
    case CTRL_COMMAND_BUTTON:
    case CTRL_PICTURE_BUTTON:
    case CTRL_PICTURE_TOGGLE_BUTTON:
    case CTRL_CHECK_BOX: {
        auto *b = static_cast<QAbstractButton *>(w);
        b->setText(p.value("text").toString());
        if (p.contains("checked")) b->setChecked(p.value("checked").toBool());
        if (p.contains("icon")) {
            // Only the first entry of the icon list is used as the pixmap path. The icon is 6
            // pixels smaller than the widget in each dimension.
            QPixmap pm(p.value("icon").toStringList().value(0));
            b->setIcon(QIcon(pm));
            b->setIconSize(w->size() - QSize(6, 6));
        }
        break;
    }
    case CTRL_STRING:
        static_cast<QLineEdit *>(w)->setText(p.value("text").toString());
        if (p.value("readOnly").toBool()) static_cast<QLineEdit *>(w)->setReadOnly(true);
        break;
    case CTRL_TEXT_MSG:
        static_cast<QLabel *>(w)->setText(p.value("text").toString());
        static_cast<QLabel *>(w)->setWordWrap(p.value("wordWrap").toBool());
        break;
    case CTRL_TEXT_BOX:
        static_cast<QPlainTextEdit *>(w)->setPlainText(p.value("plainText").toString());
        static_cast<QPlainTextEdit *>(w)->setReadOnly(p.value("readOnly").toBool());
        break;
    case CTRL_PICTURE:
        if (p.contains("pixmap"))
            static_cast<QLabel *>(w)->setPixmap(QPixmap(p.value("pixmap").toStringList().value(0)));
        break;
    case CTRL_TABLE: {
        auto *t = static_cast<QTableWidget *>(w);
        QStringList types = splitList(p.value("columnTypes").toString());
        QStringList ring = splitList(p.value("ringItems").toString());
        t->setColumnCount(n.columns.size());
        for (int col = 0; col < n.columns.size(); col++) {
            auto *h = new QTableWidgetItem(n.columns[col]);
            QString ty = types.value(col);
            // The type is "ring", "numeric" or, for anything else or a missing entry, string.
            // Every ring column shares the same ringItems list.
            int type = ty == "ring" ? VAL_CELL_RING : ty == "numeric" ? VAL_CELL_NUMERIC : VAL_CELL_STRING;
            h->setData(TypeRole, type);
            if (type == VAL_CELL_RING) h->setData(RingRole, ring);
            t->setHorizontalHeaderItem(col, h);
        }
        // Columns and their typed header items are set before the rows, because fillRow with -1
        // reads each column's type from them.
        t->setRowCount(n.rows.size());
        for (int r = 0; r < n.rows.size(); r++) {
            t->setVerticalHeaderItem(r, new QTableWidgetItem(n.rows[r]));
            fillRow(c, t, r, -1);
        }
        break;
    }
    case CTRL_TREE:
        addTreeItems(c, static_cast<QTreeWidget *>(w), nullptr, n.treeItems);
        break;
    case CTRL_TIMER:
        // The interval is in seconds, defaulting to 1, and non-positive values become 1. It is
        // stored in milliseconds rounded, so 0.25 gives 250. The timer starts unless enabled is
        // false.
        c.interval = p.value("interval", 1.0).toDouble();
        if (c.interval <= 0) c.interval = 1.0;
        c.timer->setInterval(int(std::lround(c.interval * 1000)));
        if (p.value("enabled", true).toBool()) c.timer->start();
        break;
    case CTRL_GRAPH:
        // The graph is bound to its panel and control before any attribute is set.
        graphBind(asGraph(w), c.panel, c.id);
        if (p.contains("numCursors"))
            graphSetAttribute(asGraph(w), ATTR_NUM_CURSORS, p.value("numCursors").toInt());
        if (p.contains("xName")) graphSetAttribute(asGraph(w), ATTR_XNAME, p.value("xName").toString());
        if (p.contains("yName")) graphSetAttribute(asGraph(w), ATTR_YNAME, p.value("yName").toString());
        break;
    default:
        break;
    }
    if (p.contains("textColor")) c.textColor = fromColor(p.value("textColor").value<QColor>());
    if (p.contains("backColor")) c.backColor = fromColor(p.value("backColor").value<QColor>());
    // updateStyle runs only when at least one colour is non-negative.
    if (c.textColor >= 0 || c.backColor >= 0) updateStyle(c);
    // The label is applied after the geometry, so placeLabel positions it from the final
    // rectangle.
    if (p.contains("label")) applyLabel(c, p.value("label").toString());
    // A hidden node hides its label too; buildControls also skips show() for it.
    if (p.contains("visible") && !p.value("visible").toBool()) {
        w->hide();
        if (c.label) c.label->hide();
    }
}

} // namespace

void applyLabel(Control &c, const QString &text) {
    // The label is made once as a sibling of the widget, sharing its parent, and tagged with the
    // control id. Empty text keeps the label but hides it. An explicitly hidden widget keeps its
    // label hidden.
    if (!c.widget) return;
    if (!c.label) {
        c.label = new QLabel(c.widget->parentWidget());
        c.label->setProperty("tarqLabelOf", c.id);
    }
    c.label->setText(text);
    c.label->adjustSize();
    placeLabel(c);
    c.label->setVisible(!text.isEmpty() && !c.widget->isHidden());
}

void placeLabel(Control &c) {
    if (!c.label || !c.widget) return;
    // A pinned label keeps its position and is only resized to its text.
    if (c.labelPinned) {
        c.label->adjustSize();
        return;
    }
    // The label's bottom edge sits on the widget's top edge. For a widget at (50, 80) and a label
    // 16 high, the label moves to (50, 64).
    QRect g = c.widget->geometry();
    c.label->adjustSize();
    c.label->move(g.x(), g.y() - c.label->height());
}

// The steps for each child are create, register, wire, configure, show. wire must precede
// configureFromNode, which uses the timer that wire makes.
void buildControls(Panel &p, const UiNode &node, QWidget *parentWidget) {
    for (const UiNode &child : node.children) {
        if (child.cls == "QMenuBar" || child.cls == "QStatusBar" || child.cls == "QToolBar") continue;
        const int style = styleOfNode(child);
        QWidget *w = createWidget(style, parentWidget);
        // The node's ctrlId property, 0 when absent, goes to registerControl with the node name.
        int id = registerControl(p, w, style, child.name, child.props.value("ctrlId").toInt());
        Control &c = *p.controls[id];
        wire(c);
        configureFromNode(c, child);
        // Timers are never shown, and nodes marked invisible stay hidden.
        if (style != CTRL_TIMER &&
            !(child.props.contains("visible") && !child.props.value("visible").toBool()))
            w->show();
        if (style == CTRL_DECORATION && !child.children.empty()) {
            // Containers (frames, group boxes) keep their children; the children are controls
            // of the same panel.
            if (child.cls == "QFrame" || child.cls == "QWidget")
                static_cast<QFrame *>(w)->setFrameStyle(QFrame::NoFrame);
            // Children are created inside the container widget, so their node geometry is relative
            // to it. They are registered in the same panel.
            buildControls(p, child, w);
        }
    }
}

void destroyControl(Panel &p, int control) {
    // An unknown id does nothing.
    auto it = p.controls.find(control);
    if (it == p.controls.end()) return;
    // Ownership is moved out before the map entry is erased, so the Control stays alive until the
    // function returns.
    std::unique_ptr<Control> c = std::move(it->second);
    p.controls.erase(it);
    p.tabOrder.erase(std::remove(p.tabOrder.begin(), p.tabOrder.end(), control), p.tabOrder.end());
    // The timer is stopped at once because the widget that owns it is deleted later.
    if (c->timer) c->timer->stop();
    if (c->label) c->label->deleteLater();
    if (c->widget) {
        c->widget->hide();
        // The tags are cleared so that any reader of these properties before the deferred deletion
        // finds no control.
        c->widget->setProperty("tarqCtrl", QVariant());
        c->widget->setProperty("tarqPanel", QVariant());
        // deleteLater defers deletion to the event loop. This lets the function run from a handler
        // of the widget's own signal.
        c->widget->deleteLater();
    }
}

} // namespace tarq_ui

using namespace tarq_ui;

int GetCtrlId(int panel, const char *constantName) {
    return onGui([&]() -> int {
        Panel *p = findPanel(panel);
        if (!p) return UI_ERR_BAD_PANEL;
        const QString n = fromUtf8(constantName);
        // This is a linear scan by name. When names repeat, as after DuplicateCtrl, the first the
        // iteration reaches wins.
        for (auto &[id, c] : p->controls)
            if (c->name == n) return id;
        return UI_ERR_BAD_CONTROL;
    });
}

int NewCtrl(int panel, int style, const char *label, int top, int left) {
    return onGui([&]() -> int {
        Panel *p = findPanel(panel);
        if (!p || !p->widget) return UI_ERR_BAD_PANEL;
        // Only style codes from CTRL_NUMERIC to CTRL_DECORATION are accepted, and the check
        // happens before any widget is made.
        if (style < CTRL_NUMERIC || style > CTRL_DECORATION) return UI_ERR_BAD_VALUE;
        QWidget *w = createWidget(style, p->widget);
        int id = registerControl(*p, w, style, QString(), 0);
        Control &c = *p->controls[id];
        wire(c);
        // The default is 100x24. Lists, tables, trees and text boxes get 200x120, graphs 300x200,
        // picture buttons 30x30 and splitters a 200x4 bar.
        QSize size(100, 24);
        switch (style) {
        case CTRL_TABLE:
        case CTRL_TREE:
        case CTRL_LIST_BOX:
        case CTRL_TEXT_BOX:
            size = QSize(200, 120);
            break;
        case CTRL_GRAPH:
            size = QSize(300, 200);
            break;
        case CTRL_PICTURE_BUTTON:
        case CTRL_PICTURE_TOGGLE_BUTTON:
            size = QSize(30, 30);
            break;
        case CTRL_SPLITTER:
            size = QSize(200, 4);
            break;
        default:
            break;
        }
        w->setGeometry(left, top, size.width(), size.height());
        // No node configures this graph, so it is bound here.
        if (style == CTRL_GRAPH) graphBind(asGraph(w), panel, id);
        const QString text = fromUtf8(label);
        // Buttons take the text as their caption and text messages as their content. Other
        // controls get a separate label only for non-empty text.
        if (auto *b = qobject_cast<QAbstractButton *>(w))
            b->setText(text);
        else if (style == CTRL_TEXT_MSG)
            static_cast<QLabel *>(w)->setText(text);
        else if (!text.isEmpty())
            applyLabel(c, text);
        // A new timer ticks every 1000 ms at once and is never shown.
        if (style == CTRL_TIMER) {
            c.timer->setInterval(1000);
            c.timer->start();
        } else {
            w->show();
        }
        return id;
    });
}

int DiscardCtrl(int panel, int control) {
    return withCtrl(panel, control, [&](Control &) -> int {
        // EVENT_DISCARD fires while the control still exists. The panel is looked up again after
        // the callback before the control is removed.
        fireCtrl(panel, control, EVENT_DISCARD, 0, 0);
        if (Panel *p = findPanel(panel)) destroyControl(*p, control);
        return UI_OK;
    });
}

int DuplicateCtrl(int sourcePanel, int control, int destPanel, const char *label, int top, int left) {
    return withCtrl(sourcePanel, control, [&](Control &src) -> int {
        Panel *dst = findPanel(destPanel);
        if (!dst || !dst->widget) return UI_ERR_BAD_PANEL;
        // No label is passed, so NewCtrl makes none; the label is settled further down.
        int id = NewCtrl(destPanel, src.style, nullptr, top, left);
        if (id < 0) return id;
        Control &c = *dst->controls[id];
        Control *s = findControl(sourcePanel, control); // NewCtrl may have rehashed nothing, but be safe
        if (!s) return UI_ERR_BAD_CONTROL;
        c.name = s->name;
        c.callback = s->callback;
        c.callbackData = s->callbackData;
        c.dataType = s->dataType;
        c.textColor = s->textColor;
        c.backColor = s->backColor;
        // Identity, callback, data type, colours, size, tooltip, enabled state and font are copied
        // first, then the widget content below.
        c.widget->resize(s->widget->size());
        c.widget->setToolTip(s->widget->toolTip());
        c.widget->setEnabled(s->widget->isEnabled());
        c.widget->setFont(s->widget->font());
        updateStyle(c);
        // The content copies run under the guard, so setting values, checks or items fires
        // nothing.
        Programmatic g(c);
        // Classes are tested in this order. Only buttons, labels, spin boxes, combo boxes and line
        // edits get their content copied.
        if (auto *b = qobject_cast<QAbstractButton *>(s->widget.data())) {
            auto *d = static_cast<QAbstractButton *>(c.widget.data());
            d->setText(b->text());
            d->setIcon(b->icon());
            d->setIconSize(b->iconSize());
            d->setChecked(b->isChecked());
        } else if (auto *l = qobject_cast<QLabel *>(s->widget.data())) {
            auto *d = static_cast<QLabel *>(c.widget.data());
            d->setText(l->text());
            if (!l->pixmap().isNull()) d->setPixmap(l->pixmap());
        } else if (auto *sp = qobject_cast<QDoubleSpinBox *>(s->widget.data())) {
            auto *d = static_cast<QDoubleSpinBox *>(c.widget.data());
            d->setDecimals(sp->decimals());
            d->setRange(sp->minimum(), sp->maximum());
            d->setSingleStep(sp->singleStep());
            d->setValue(sp->value());
        } else if (auto *cb = qobject_cast<QComboBox *>(s->widget.data())) {
            auto *d = static_cast<QComboBox *>(c.widget.data());
            for (int i = 0; i < cb->count(); i++)
                d->addItem(cb->itemText(i), cb->itemData(i));
            d->setCurrentIndex(cb->currentIndex());
        } else if (auto *le = qobject_cast<QLineEdit *>(s->widget.data())) {
            static_cast<QLineEdit *>(c.widget.data())->setText(le->text());
        }
        // An explicit label wins over the source's label text. Non-buttons get a separate label.
        // Buttons take a non-empty explicit label as their caption and otherwise keep the copied
        // one.
        QString text = label ? fromUtf8(label) : (s->label ? s->label->text() : QString());
        if (!text.isEmpty() && !qobject_cast<QAbstractButton *>(c.widget.data()))
            applyLabel(c, text);
        else if (label && qobject_cast<QAbstractButton *>(c.widget.data()) && *label)
            static_cast<QAbstractButton *>(c.widget.data())->setText(text);
        // The timer's interval is copied. NewCtrl already started the timer, so it is stopped when
        // the source is not running.
        if (s->style == CTRL_TIMER) {
            c.interval = s->interval;
            c.timer->setInterval(s->timer->interval());
            if (!s->timer->isActive()) c.timer->stop();
        }
        return id;
    });
}
