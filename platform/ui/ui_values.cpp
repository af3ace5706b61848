// SPDX-License-Identifier: GPL-3.0-or-later
// Values and attributes of controls: Set/GetCtrlVal, Set/GetCtrlAttribute, callbacks, and the
// geometry and colours behind them.
#include "ui_controls.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTableWidget>
#include <QTextBlock>
#include <QTreeWidget>

#include <charconv>
#include <climits>
#include <cmath>

namespace tarq_ui {

// Numbers in texts always have a decimal point, whatever the process locale says.
QString numberText(double v) {
    // The buffer holds one char fewer than its size, which leaves room for the terminator written
    // after the digits.
    char buf[64];
    // General format with 10 significant digits, like %.10g: 0.1 gives "0.1" and 1234567890123
    // gives "1.23456789e+12".
    auto r = std::to_chars(buf, buf + sizeof buf - 1, v, std::chars_format::general, 10);
    *r.ptr = '\0';
    return QString::fromLatin1(buf);
}

// The text is trimmed, then must parse completely: " 12 " gives 12, "+3.5" gives 3.5, and "12abc",
// "" and "++1" are rejected. *v is written only on success.
bool parseNumber(const QString &text, double *v) {
    const QByteArray b = text.trimmed().toUtf8();
    const char *s = b.constData(), *end = s + b.size();
    // from_chars does not accept a leading '+', so one '+' is skipped here.
    if (s != end && *s == '+') s++;
    if (s == end) return false;
    double d = 0;
    auto r = std::from_chars(s, end, d);
    if (r.ec != std::errc() || r.ptr != end) return false;
    *v = d;
    return true;
}

// Returns the control's rectangle in panel coordinates, even when the control sits inside nested
// widgets. It returns an empty QRect when the panel or either widget is missing.
QRect ctrlGeometry(const Control &c) {
    Panel *p = findPanel(c.panel);
    if (!p || !p->widget || !c.widget) return {};
    QPoint tl = c.widget->mapTo(p->widget, QPoint(0, 0));
    return QRect(tl, c.widget->size());
}

// Reverse of ctrlGeometry: the panel-relative rectangle is mapped into the parent's coordinates.
// Width and height are kept at 1 or more, and placeLabel then moves the label to follow the
// control.
void setCtrlGeometry(Control &c, const QRect &panelRect) {
    Panel *p = findPanel(c.panel);
    if (!p || !p->widget || !c.widget) return;
    QWidget *parent = c.widget->parentWidget();
    QPoint tl = parent ? parent->mapFrom(p->widget, panelRect.topLeft()) : panelRect.topLeft();
    c.widget->setGeometry(QRect(tl, QSize(std::max(1, panelRect.width()), std::max(1, panelRect.height()))));
    placeLabel(c);
}

// A negative colour means unset and adds nothing to the sheet. A back colour with the
// VAL_TRANSPARENT bit becomes transparent. When neither colour is set, the style sheet is cleared.
void updateStyle(Control &c) {
    if (!c.widget) return;
    QString css;
    if (c.textColor >= 0) css += QString("color: %1;").arg(toColor(c.textColor).name());
    if (c.backColor >= 0)
        css += (c.backColor & VAL_TRANSPARENT)
                   ? QString("background-color: transparent;")
                   : QString("background-color: %1;").arg(toColor(c.backColor).name());
    c.widget->setStyleSheet(css.isEmpty() ? QString() : css);
}

namespace {
// Values that do not convert to a number are skipped. Matching is exact double equality, and the
// first match wins when values repeat.
int findItemByValue(const QVariantList &values, double v) {
    for (int i = 0; i < values.size(); i++) {
        bool ok = false;
        double d = values[i].toDouble(&ok);
        if (ok && d == v) return i;
    }
    return -1;
}
} // namespace

// Sets a numeric value on any control style that can hold one; unsupported styles return
// UI_ERR_BAD_CONTROL. The Programmatic guard stays held for the whole switch, so every widget
// change below happens under it.
int setNumeric(Control &c, double v) {
    Programmatic g(c);
    switch (c.style) {
    case CTRL_NUMERIC:
        // NaN is refused; other values go to QDoubleSpinBox, which clamps them to its minimum and
        // maximum.
        if (std::isnan(v)) return UI_ERR_BAD_VALUE;
        static_cast<QDoubleSpinBox *>(c.widget.data())->setValue(v);
        return UI_OK;
    case CTRL_RING:
    case CTRL_LIST_BOX: {
        // Rings and list boxes are set by item value, not by position: the first item whose stored
        // value equals v becomes current.
        int i = findItemByValue(itemValues(c), v);
        if (i < 0) return UI_ERR_BAD_VALUE;
        return setIndex(c, i);
    }
    case CTRL_TOGGLE_BUTTON:
    case CTRL_PICTURE_TOGGLE_BUTTON:
    case CTRL_CHECK_BOX:
        // Any nonzero value checks the button.
        static_cast<QAbstractButton *>(c.widget.data())->setChecked(v != 0);
        return UI_OK;
    case CTRL_STRING:
        static_cast<QLineEdit *>(c.widget.data())->setText(numberText(v));
        return UI_OK;
    case CTRL_TEXT_MSG:
        static_cast<QLabel *>(c.widget.data())->setText(numberText(v));
        return UI_OK;
    // Selects the first tree item, in insertion order, whose ValueRole value equals v.
    case CTRL_TREE: {
        for (size_t i = 0; i < c.treeItems.size(); i++)
            if (variantNumber(c.treeItems[i]->data(0, ValueRole)) == v) {
                static_cast<QTreeWidget *>(c.widget.data())->setCurrentItem(c.treeItems[i]);
                return UI_OK;
            }
        return UI_ERR_BAD_VALUE;
    }
    default:
        return UI_ERR_BAD_CONTROL;
    }
}

// Mirror of setNumeric. Rings, list boxes and trees report the value stored with the current item
// and return UI_ERR_BAD_INDEX when nothing is current. String and text-message controls must hold
// text that parseNumber accepts.
int getNumeric(Control &c, double *v) {
    switch (c.style) {
    case CTRL_NUMERIC:
        *v = static_cast<QDoubleSpinBox *>(c.widget.data())->value();
        return UI_OK;
    case CTRL_RING:
    case CTRL_LIST_BOX: {
        int i = currentIndex(c);
        if (i < 0) return UI_ERR_BAD_INDEX;
        *v = variantNumber(itemValues(c).value(i));
        return UI_OK;
    }
    case CTRL_TOGGLE_BUTTON:
    case CTRL_PICTURE_TOGGLE_BUTTON:
    case CTRL_CHECK_BOX:
        *v = static_cast<QAbstractButton *>(c.widget.data())->isChecked() ? 1 : 0;
        return UI_OK;
    case CTRL_STRING:
        return parseNumber(static_cast<QLineEdit *>(c.widget.data())->text(), v) ? UI_OK : UI_ERR_BAD_VALUE;
    case CTRL_TEXT_MSG:
        return parseNumber(static_cast<QLabel *>(c.widget.data())->text(), v) ? UI_OK : UI_ERR_BAD_VALUE;
    case CTRL_TREE: {
        auto *it = static_cast<QTreeWidget *>(c.widget.data())->currentItem();
        if (!it) return UI_ERR_BAD_INDEX;
        *v = variantNumber(it->data(0, ValueRole));
        return UI_OK;
    }
    default:
        return UI_ERR_BAD_CONTROL;
    }
}

} // namespace tarq_ui

using namespace tarq_ui;

int SetCtrlVal(int panel, int control, int value) {
    return withCtrl(panel, control, [&](Control &c) { return setNumeric(c, value); });
}
int SetCtrlVal(int panel, int control, double value) {
    return withCtrl(panel, control, [&](Control &c) { return setNumeric(c, value); });
}
// Strings set the text of string and text-message controls, append to text boxes, and select ring
// or list items by text. Any other style parses the text as a number and goes through setNumeric.
int SetCtrlVal(int panel, int control, const char *value) {
    return withCtrl(panel, control, [&](Control &c) -> int {
        const QString text = fromUtf8(value);
        Programmatic g(c);
        switch (c.style) {
        case CTRL_STRING:
            static_cast<QLineEdit *>(c.widget.data())->setText(text);
            return UI_OK;
        case CTRL_TEXT_MSG:
            static_cast<QLabel *>(c.widget.data())->setText(text);
            return UI_OK;
        case CTRL_TEXT_BOX: {
            // Text boxes append what they are given.
            auto *t = static_cast<QPlainTextEdit *>(c.widget.data());
            // Text is inserted at the end of the document with no separator, so a newline must be
            // part of the text if lines are wanted.
            QTextCursor cur(t->document());
            cur.movePosition(QTextCursor::End);
            cur.insertText(text);
            return UI_OK;
        }
        case CTRL_RING:
        case CTRL_LIST_BOX: {
            if (c.style == CTRL_RING) {
                // findText's default match is exact and case-sensitive, and the first matching
                // entry is chosen.
                int i = static_cast<QComboBox *>(c.widget.data())->findText(text);
                return i < 0 ? UI_ERR_BAD_VALUE : setIndex(c, i);
            }
            // An exact match is required; when several rows match, the first one returned is
            // selected.
            auto items = static_cast<QListWidget *>(c.widget.data())->findItems(text, Qt::MatchExactly);
            if (items.isEmpty()) return UI_ERR_BAD_VALUE;
            return setIndex(c, static_cast<QListWidget *>(c.widget.data())->row(items[0]));
        }
        default: {
            double v;
            if (!parseNumber(text, &v)) return UI_ERR_BAD_VALUE;
            return setNumeric(c, v);
        }
        }
    });
}

int GetCtrlVal(int panel, int control, double *value) {
    return withCtrl(panel, control, [&](Control &c) -> int {
        if (!value) return UI_ERR_BAD_VALUE;
        return getNumeric(c, value);
    });
}
// The range test also rejects NaN, since every comparison with NaN is false. lround rounds halves
// away from zero: 2.5 gives 3 and -2.5 gives -3.
int GetCtrlVal(int panel, int control, int *value) {
    return withCtrl(panel, control, [&](Control &c) -> int {
        if (!value) return UI_ERR_BAD_VALUE;
        double d;
        int r = getNumeric(c, &d);
        if (r < 0) return r;
        if (!(d >= INT_MIN && d <= INT_MAX)) return UI_ERR_BAD_VALUE;
        *value = int(std::lround(d));
        return UI_OK;
    });
}
// Buttons report their caption, not their checked state. Styles with no text of their own are read
// as numbers and formatted by numberText, so a spin box holding 2.5 gives "2.5".
int GetCtrlVal(int panel, int control, std::string *value) {
    return withCtrl(panel, control, [&](Control &c) -> int {
        if (!value) return UI_ERR_BAD_VALUE;
        QString t;
        switch (c.style) {
        case CTRL_STRING:
            t = static_cast<QLineEdit *>(c.widget.data())->text();
            break;
        case CTRL_TEXT_MSG:
            t = static_cast<QLabel *>(c.widget.data())->text();
            break;
        case CTRL_TEXT_BOX:
            t = static_cast<QPlainTextEdit *>(c.widget.data())->toPlainText();
            break;
        case CTRL_RING:
            t = static_cast<QComboBox *>(c.widget.data())->currentText();
            break;
        case CTRL_LIST_BOX: {
            auto *it = static_cast<QListWidget *>(c.widget.data())->currentItem();
            if (!it) return UI_ERR_BAD_INDEX;
            t = it->text();
            break;
        }
        case CTRL_COMMAND_BUTTON:
        case CTRL_TOGGLE_BUTTON:
        case CTRL_CHECK_BOX:
        case CTRL_PICTURE_BUTTON:
        case CTRL_PICTURE_TOGGLE_BUTTON:
            t = static_cast<QAbstractButton *>(c.widget.data())->text();
            break;
        default: {
            double d;
            int r = getNumeric(c, &d);
            if (r < 0) return r;
            t = numberText(d);
        }
        }
        *value = t.toStdString();
        return UI_OK;
    });
}

int SetCtrlAttribute(int panel, int control, int attribute, int value) {
    return withCtrl(panel, control, [&](Control &c) -> int {
        QWidget *w = c.widget;
        switch (attribute) {
        case ATTR_TOP:
        case ATTR_LEFT:
        case ATTR_WIDTH:
        case ATTR_HEIGHT: {
            // Only one edge changes. moveTop and moveLeft keep the size, while the width and
            // height setters keep the top-left corner and are held at 1 or more.
            QRect g = ctrlGeometry(c);
            if (attribute == ATTR_TOP)
                g.moveTop(value);
            else if (attribute == ATTR_LEFT)
                g.moveLeft(value);
            else if (attribute == ATTR_WIDTH)
                g.setWidth(std::max(1, value));
            else
                g.setHeight(std::max(1, value));
            setCtrlGeometry(c, g);
            // After any geometry change, a graph is passed ATTR_WIDTH with 0 through
            // graphSetAttribute.
            if (c.style == CTRL_GRAPH) graphSetAttribute(asGraph(w), ATTR_WIDTH, 0);
            return UI_OK;
        }
        case ATTR_VISIBLE:
            if (c.style == CTRL_TIMER) return UI_ERR_BAD_ATTRIBUTE;
            w->setVisible(value != 0);
            // The label is shown only if the control is shown and the label has text.
            if (c.label) c.label->setVisible(value != 0 && !c.label->text().isEmpty());
            return UI_OK;
        case ATTR_DIMMED:
            w->setEnabled(value == 0);
            if (c.label) c.label->setEnabled(value == 0);
            return UI_OK;
        case ATTR_LABEL_VISIBLE:
            if (c.label) c.label->setVisible(value != 0);
            return UI_OK;
        case ATTR_LABEL_TOP:
        case ATTR_LABEL_LEFT: {
            // Without a label, an empty one is created first so that it has a position to read and
            // move.
            if (!c.label) applyLabel(c, QString());
            Panel *p = findPanel(panel);
            // The label's current position is mapped into panel coordinates, one axis is replaced,
            // and the point is mapped back to the label's parent.
            QPoint at = c.label->parentWidget()->mapTo(p->widget, c.label->pos());
            if (attribute == ATTR_LABEL_TOP)
                at.setY(value);
            else
                at.setX(value);
            c.labelPinned = true;
            c.label->move(c.label->parentWidget()->mapFrom(p->widget, at));
            return UI_OK;
        }
        case ATTR_LABEL_POINT_SIZE: {
            if (value <= 0) return UI_ERR_BAD_VALUE;
            c.labelPointSize = value;
            // The size goes to the separate label when one exists, otherwise to the control's own
            // font; placeLabel then lays the label out again for the new size.
            QWidget *target = c.label ? static_cast<QWidget *>(c.label.data()) : w;
            QFont f = target->font();
            f.setPointSize(value);
            target->setFont(f);
            placeLabel(c);
            return UI_OK;
        }
        case ATTR_TEXT_POINT_SIZE: {
            if (value <= 0) return UI_ERR_BAD_VALUE;
            QFont f = w->font();
            f.setPointSize(value);
            w->setFont(f);
            return UI_OK;
        }
        case ATTR_TEXT_COLOR:
            c.textColor = value;
            updateStyle(c);
            return UI_OK;
        case ATTR_BACKCOLOR:
            c.backColor = value;
            updateStyle(c);
            return UI_OK;
        case ATTR_CTRL_VAL:
            return setNumeric(c, value);
        case ATTR_PRECISION:
            // Decimal places are limited to 0 through 15.
            if (c.style != CTRL_NUMERIC || value < 0 || value > 15) return UI_ERR_BAD_VALUE;
            static_cast<QDoubleSpinBox *>(w)->setDecimals(value);
            return UI_OK;
        case ATTR_DATA_TYPE:
            if (c.style != CTRL_NUMERIC || (value != VAL_INTEGER && value != VAL_DOUBLE))
                return UI_ERR_BAD_VALUE;
            c.dataType = value;
            // VAL_INTEGER forces zero decimals. Switching back to VAL_DOUBLE leaves the decimals
            // as they are, so ATTR_PRECISION has to be set again.
            if (value == VAL_INTEGER) static_cast<QDoubleSpinBox *>(w)->setDecimals(0);
            return UI_OK;
        case ATTR_MIN_VALUE:
        case ATTR_MAX_VALUE:
        case ATTR_INCR_VALUE:
            // Widened and handled by the double overload. That overload handles these attributes
            // itself, so the two overloads do not call each other in a loop.
            return SetCtrlAttribute(panel, control, attribute, double(value));
        case ATTR_INTERVAL:
            return SetCtrlAttribute(panel, control, attribute, double(value));
        case ATTR_ENABLED:
            if (c.style != CTRL_TIMER) return UI_ERR_BAD_ATTRIBUTE;
            if (value)
                c.timer->start();
            else
                c.timer->stop();
            return UI_OK;
        case ATTR_FIRST_VISIBLE_LINE:
            if (c.style != CTRL_TEXT_BOX) return UI_ERR_BAD_ATTRIBUTE;
            // Negative values are clamped to 0.
            static_cast<QPlainTextEdit *>(w)->verticalScrollBar()->setValue(std::max(0, value));
            return UI_OK;
        case ATTR_CTRL_TAB_POSITION: {
            Panel *p = findPanel(panel);
            auto &order = p->tabOrder;
            // The control is removed and then inserted at the clamped position. For example, with
            // order [3, 5, 7], control 5 and value 9, erasing gives [3, 7], 9 is clamped to 2, and
            // the result is [3, 7, 5].
            order.erase(std::remove(order.begin(), order.end(), control), order.end());
            int pos = std::clamp(value, 0, int(order.size()));
            order.insert(order.begin() + pos, control);
            QWidget *prev = nullptr;
            // Qt's tab chain is rebuilt from the whole list, skipping ids with no control or
            // widget and widgets that cannot take focus, so each link joins two focusable widgets.
            for (int id : order) {
                Control *x = findControl(panel, id);
                if (!x || !x->widget || x->widget->focusPolicy() == Qt::NoFocus) continue;
                if (prev) QWidget::setTabOrder(prev, x->widget);
                prev = x->widget;
            }
            return UI_OK;
        }
        case ATTR_IMAGE_BITMAP:
            return SetCtrlBitmap(panel, control, value);
        case ATTR_SPLITTER_POSITION: {
            if (c.style != CTRL_SPLITTER) return UI_ERR_BAD_ATTRIBUTE;
            QRect g = ctrlGeometry(c);
            // The value is a panel coordinate; subtracting the control's own top or left turns it
            // into the offset moveSplitter takes.
            moveSplitter(w, splitterHorizontal(w) ? value - g.top() : value - g.left(), false);
            return UI_OK;
        }
        case ATTR_CALLBACK_DATA:
            // The integer is stored as a pointer-sized value; GetCtrlAttribute with void** returns
            // it the same way.
            c.callbackData = reinterpret_cast<void *>(static_cast<intptr_t>(value));
            return UI_OK;
        default:
            // Any other attribute on a graph is passed to graphSetAttribute.
            if (c.style == CTRL_GRAPH) return graphSetAttribute(asGraph(w), attribute, value);
            return UI_ERR_BAD_ATTRIBUTE;
        }
    });
}

int SetCtrlAttribute(int panel, int control, int attribute, double value) {
    return withCtrl(panel, control, [&](Control &c) -> int {
        switch (attribute) {
        case ATTR_MIN_VALUE:
        case ATTR_MAX_VALUE:
        case ATTR_INCR_VALUE: {
            // Only numeric controls take limits and steps; NaN is rejected as
            // UI_ERR_BAD_ATTRIBUTE, not as a bad value.
            if (c.style != CTRL_NUMERIC || std::isnan(value)) return UI_ERR_BAD_ATTRIBUTE;
            auto *s = static_cast<QDoubleSpinBox *>(c.widget.data());
            Programmatic g(c);
            if (attribute == ATTR_MIN_VALUE)
                s->setMinimum(value);
            else if (attribute == ATTR_MAX_VALUE)
                s->setMaximum(value);
            else
                s->setSingleStep(value);
            return UI_OK;
        }
        case ATTR_INTERVAL:
            if (c.style != CTRL_TIMER) return UI_ERR_BAD_ATTRIBUTE;
            // The interval is in seconds and becomes milliseconds: 0.25 gives 250 ms. The upper
            // bound of 2e6 s, which is 2e9 ms, keeps the milliseconds within int range. !(value >
            // 0) also rejects NaN.
            if (!(value > 0) || value > 2e6) return UI_ERR_BAD_VALUE;
            c.interval = value;
            c.timer->setInterval(int(std::lround(value * 1000)));
            return UI_OK;
        case ATTR_CTRL_VAL:
            return setNumeric(c, value);
        default:
            // Other attributes are rounded to the nearest int and handled by the int overload, so
            // ATTR_TOP at 10.6 moves the control to 11.
            return SetCtrlAttribute(panel, control, attribute, int(std::lround(value)));
        }
    });
}

int SetCtrlAttribute(int panel, int control, int attribute, const char *value) {
    return withCtrl(panel, control, [&](Control &c) -> int {
        const QString text = fromUtf8(value);
        switch (attribute) {
        case ATTR_LABEL_TEXT:
            // Buttons and text messages show the text themselves; any other control gets a
            // separate label through applyLabel.
            if (auto *b = qobject_cast<QAbstractButton *>(c.widget.data()))
                b->setText(text);
            else if (c.style == CTRL_TEXT_MSG)
                static_cast<QLabel *>(c.widget.data())->setText(text);
            else
                applyLabel(c, text);
            return UI_OK;
        case ATTR_LABEL_FONT: {
            c.labelFont = text;
            // The font family goes to the separate label when one exists, otherwise to the
            // control; placeLabel adjusts the layout for the new metrics.
            QWidget *target = c.label ? static_cast<QWidget *>(c.label.data()) : c.widget.data();
            QFont f = target->font();
            f.setFamily(text);
            target->setFont(f);
            placeLabel(c);
            return UI_OK;
        }
        case ATTR_TOOLTIP_TEXT:
            c.widget->setToolTip(text);
            return UI_OK;
        case ATTR_CTRL_VAL:
            return SetCtrlVal(panel, control, value);
        default:
            if (c.style == CTRL_GRAPH) return graphSetAttribute(asGraph(c.widget), attribute, text);
            return UI_ERR_BAD_ATTRIBUTE;
        }
    });
}

int SetCtrlAttribute(int panel, int control, int attribute, void *value) {
    return withCtrl(panel, control, [&](Control &c) -> int {
        if (attribute == ATTR_CALLBACK_DATA)
            c.callbackData = value;
        else if (attribute == ATTR_CALLBACK_FUNCTION_POINTER)
            c.callback = reinterpret_cast<CtrlCallbackPtr>(value);
        else
            return UI_ERR_BAD_ATTRIBUTE;
        return UI_OK;
    });
}

int SetCtrlAttribute(int panel, int control, int attribute, CtrlCallbackPtr value) {
    return withCtrl(panel, control, [&](Control &c) -> int {
        if (attribute != ATTR_CALLBACK_FUNCTION_POINTER) return UI_ERR_BAD_ATTRIBUTE;
        c.callback = value;
        return UI_OK;
    });
}

int GetCtrlAttribute(int panel, int control, int attribute, int *value) {
    return withCtrl(panel, control, [&](Control &c) -> int {
        if (!value) return UI_ERR_BAD_VALUE;
        QWidget *w = c.widget;
        // The geometry is computed up front for the geometry and splitter cases. With no panel it
        // is an empty QRect, whose top, left, width and height read as 0.
        QRect g = ctrlGeometry(c);
        switch (attribute) {
        case ATTR_TOP:
            *value = g.top();
            return UI_OK;
        case ATTR_LEFT:
            *value = g.left();
            return UI_OK;
        case ATTR_WIDTH:
            *value = g.width();
            return UI_OK;
        case ATTR_HEIGHT:
            *value = g.height();
            return UI_OK;
        case ATTR_VISIBLE:
            *value = c.style == CTRL_TIMER ? 0 : !w->isHidden();
            return UI_OK;
        case ATTR_DIMMED:
            *value = w->isEnabled() ? 0 : 1;
            return UI_OK;
        case ATTR_LABEL_VISIBLE:
            *value = c.label && !c.label->isHidden();
            return UI_OK;
        case ATTR_LABEL_TOP:
        case ATTR_LABEL_LEFT: {
            if (!c.label) return UI_ERR_BAD_ATTRIBUTE;
            QPoint at = c.label->parentWidget()->mapTo(findPanel(panel)->widget, c.label->pos());
            *value = attribute == ATTR_LABEL_TOP ? at.y() : at.x();
            return UI_OK;
        }
        case ATTR_LABEL_POINT_SIZE:
            *value = (c.label ? c.label->font() : w->font()).pointSize();
            return UI_OK;
        case ATTR_TEXT_POINT_SIZE:
            *value = w->font().pointSize();
            return UI_OK;
        case ATTR_TEXT_COLOR:
            *value = c.textColor >= 0 ? c.textColor : fromColor(w->palette().color(QPalette::WindowText));
            return UI_OK;
        case ATTR_BACKCOLOR:
            *value = c.backColor >= 0 ? c.backColor : fromColor(w->palette().color(QPalette::Button));
            return UI_OK;
        case ATTR_CTRL_STYLE:
            *value = c.style;
            return UI_OK;
        case ATTR_DATA_TYPE:
            *value = c.dataType;
            return UI_OK;
        case ATTR_PRECISION:
            if (c.style != CTRL_NUMERIC) return UI_ERR_BAD_ATTRIBUTE;
            *value = static_cast<QDoubleSpinBox *>(w)->decimals();
            return UI_OK;
        case ATTR_CTRL_VAL:
            // Read through the int overload of GetCtrlVal, so the value is rounded.
            return GetCtrlVal(panel, control, value);
        case ATTR_ENABLED:
            if (c.style != CTRL_TIMER) return UI_ERR_BAD_ATTRIBUTE;
            *value = c.timer->isActive();
            return UI_OK;
        case ATTR_VISIBLE_LINES:
        case ATTR_FIRST_VISIBLE_LINE:
        case ATTR_TOTAL_LINES: {
            if (c.style != CTRL_TEXT_BOX) return UI_ERR_BAD_ATTRIBUTE;
            auto *t = static_cast<QPlainTextEdit *>(w);
            if (attribute == ATTR_VISIBLE_LINES) {
                // The count is how many whole lines fit in the viewport, at least 1: 200 px with
                // 16 px line spacing gives 12.
                int lh = std::max(1, t->fontMetrics().lineSpacing());
                *value = std::max(1, t->viewport()->height() / lh);
            } else if (attribute == ATTR_FIRST_VISIBLE_LINE) {
                *value = t->verticalScrollBar()->value();
            } else {
                return GetNumTextBoxLines(panel, control, value);
            }
            return UI_OK;
        }
        case ATTR_CTRL_TAB_POSITION: {
            auto &order = findPanel(panel)->tabOrder;
            *value = int(std::find(order.begin(), order.end(), control) - order.begin());
            return UI_OK;
        }
        case ATTR_NUM_ROWS:
        case ATTR_NUM_COLUMNS:
            if (c.style != CTRL_TABLE) return UI_ERR_BAD_ATTRIBUTE;
            *value = attribute == ATTR_NUM_ROWS ? static_cast<QTableWidget *>(w)->rowCount()
                                                : static_cast<QTableWidget *>(w)->columnCount();
            return UI_OK;
        case ATTR_SPLITTER_POSITION:
            if (c.style != CTRL_SPLITTER) return UI_ERR_BAD_ATTRIBUTE;
            *value = splitterHorizontal(w) ? g.top() : g.left();
            return UI_OK;
        default:
            if (c.style == CTRL_GRAPH) return graphGetAttribute(asGraph(w), attribute, value);
            return UI_ERR_BAD_ATTRIBUTE;
        }
    });
}

int GetCtrlAttribute(int panel, int control, int attribute, double *value) {
    return withCtrl(panel, control, [&](Control &c) -> int {
        if (!value) return UI_ERR_BAD_VALUE;
        switch (attribute) {
        case ATTR_MIN_VALUE:
        case ATTR_MAX_VALUE:
        case ATTR_INCR_VALUE: {
            if (c.style != CTRL_NUMERIC) return UI_ERR_BAD_ATTRIBUTE;
            auto *s = static_cast<QDoubleSpinBox *>(c.widget.data());
            *value = attribute == ATTR_MIN_VALUE   ? s->minimum()
                     : attribute == ATTR_MAX_VALUE ? s->maximum()
                                                   : s->singleStep();
            return UI_OK;
        }
        case ATTR_INTERVAL:
            if (c.style != CTRL_TIMER) return UI_ERR_BAD_ATTRIBUTE;
            *value = c.interval;
            return UI_OK;
        case ATTR_CTRL_VAL:
            return getNumeric(c, value);
        default: {
            // Other attributes are read as ints and widened; *value is written only when the read
            // succeeds.
            int v;
            int r = GetCtrlAttribute(panel, control, attribute, &v);
            if (r >= 0) *value = v;
            return r;
        }
        }
    });
}

int GetCtrlAttribute(int panel, int control, int attribute, std::string *value) {
    return withCtrl(panel, control, [&](Control &c) -> int {
        if (!value) return UI_ERR_BAD_VALUE;
        QString t;
        switch (attribute) {
        case ATTR_LABEL_TEXT:
            // Follows the same three cases as the setter, so the text read is the text
            // ATTR_LABEL_TEXT wrote; a control without a label gives an empty string.
            if (auto *b = qobject_cast<QAbstractButton *>(c.widget.data()))
                t = b->text();
            else if (c.style == CTRL_TEXT_MSG)
                t = static_cast<QLabel *>(c.widget.data())->text();
            else
                t = c.label ? c.label->text() : QString();
            break;
        case ATTR_LABEL_FONT:
            t = (c.label ? c.label->font() : c.widget->font()).family();
            break;
        case ATTR_TOOLTIP_TEXT:
            t = c.widget->toolTip();
            break;
        case ATTR_CONSTANT_NAME:
            t = c.name;
            break;
        case ATTR_CTRL_VAL:
            return GetCtrlVal(panel, control, value);
        default:
            if (c.style == CTRL_GRAPH) {
                // A graph's own string attributes are filled into t and then converted like the
                // others.
                int r = graphGetAttribute(asGraph(c.widget), attribute, &t);
                if (r < 0) return r;
                break;
            }
            return UI_ERR_BAD_ATTRIBUTE;
        }
        *value = t.toStdString();
        return UI_OK;
    });
}

int GetCtrlAttribute(int panel, int control, int attribute, void **value) {
    return withCtrl(panel, control, [&](Control &c) -> int {
        if (!value) return UI_ERR_BAD_VALUE;
        if (attribute == ATTR_CALLBACK_DATA)
            *value = c.callbackData;
        else if (attribute == ATTR_CALLBACK_FUNCTION_POINTER)
            *value = reinterpret_cast<void *>(c.callback);
        else
            return UI_ERR_BAD_ATTRIBUTE;
        return UI_OK;
    });
}

// Replaces the function and its data in one call; GetCtrlAttribute with
// ATTR_CALLBACK_FUNCTION_POINTER and ATTR_CALLBACK_DATA returns them.
int InstallCtrlCallback(int panel, int control, CtrlCallbackPtr function, void *callbackData) {
    return withCtrl(panel, control, [&](Control &c) -> int {
        c.callback = function;
        c.callbackData = callbackData;
        return UI_OK;
    });
}
