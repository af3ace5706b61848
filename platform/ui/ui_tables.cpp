// SPDX-License-Identifier: GPL-3.0-or-later
// Tables: cells of string, numeric and ring type, rows and columns, the active cell, selections.
#include "ui_controls.h"

#include <QComboBox>
#include <QLineEdit>
#include <QStyledItemDelegate>
#include <QTableWidget>

#include <climits>
#include <cmath>

namespace tarq_ui {
namespace {

// Table cells of numeric type are edited as text and shown in the C locale.
class CellDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Doubles are formatted with numberText, which ignores the locale; all other values use the
    // default text.
    QString displayText(const QVariant &value, const QLocale &locale) const override {
        if (value.typeId() == QMetaType::Double) return numberText(value.toDouble());
        return QStyledItemDelegate::displayText(value, locale);
    }
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override {
        // A plain QLineEdit replaces the spin box Qt would otherwise give a double, so the value
        // is edited as text.
        if (index.data(TypeRole).toInt() == VAL_CELL_NUMERIC) return new QLineEdit(parent);
        return QStyledItemDelegate::createEditor(parent, option, index);
    }
    void setEditorData(QWidget *editor, const QModelIndex &index) const override {
        if (auto *e = qobject_cast<QLineEdit *>(editor);
            e && index.data(TypeRole).toInt() == VAL_CELL_NUMERIC) {
            e->setText(numberText(index.data(Qt::EditRole).toDouble()));
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override {
        if (auto *e = qobject_cast<QLineEdit *>(editor);
            e && index.data(TypeRole).toInt() == VAL_CELL_NUMERIC) {
            double v;
            // Text that does not parse leaves the model untouched, so the edit is dropped.
            if (parseNumber(e->text(), &v)) model->setData(index, v, Qt::EditRole);
            return;
        }
        QStyledItemDelegate::setModelData(editor, model, index);
    }
};

// The type is stored in TypeRole. Numeric cells start at 0.0 in EditRole, so they show a number
// from the start; ring cells keep their items in RingRole. The caller takes ownership of the new
// item.
QTableWidgetItem *newCell(int type, const QStringList &ring) {
    auto *it = new QTableWidgetItem;
    it->setData(TypeRole, type);
    if (type == VAL_CELL_NUMERIC) it->setData(Qt::EditRole, 0.0);
    if (type == VAL_CELL_RING) it->setData(RingRole, ring);
    return it;
}

// Does nothing when the cell has no item. The handler captures panel and id, not the Control
// pointer, and looks the control up again on each choice, so a control that is gone turns a choice
// into a no-op.
void makeRingCell(Control &c, QTableWidget *t, int row, int col, const QStringList &items) {
    auto *it = t->item(row, col);
    if (!it) return;
    auto *combo = new QComboBox;
    combo->addItems(items);
    // The item's text mirrors the drop-down; with no items, value(0) gives an empty string.
    it->setText(items.value(0));
    const int panel = c.panel, id = c.id;
    QObject::connect(combo, &QComboBox::activated, combo, [panel, id, t, combo](int) {
        Control *x = findControl(panel, id);
        if (!x) return;
        // Find the cell by its widget: rows may have moved since the combo was made.
        for (int r = 0; r < t->rowCount(); r++)
            for (int k = 0; k < t->columnCount(); k++)
                if (t->cellWidget(r, k) == combo) {
                    {
                        Programmatic g(*x);
                        if (auto *cell = t->item(r, k)) cell->setText(combo->currentText());
                    }
                    // Choosing in a ring cell makes it the active cell, as a click on any cell does.
                    if (t->currentRow() != r || t->currentColumn() != k) t->setCurrentCell(r, k);
                    // Events report the 1-based row, then the column; a choice at row 0, column 2
                    // fires (1, 3).
                    fireCtrl(panel, id, EVENT_VAL_CHANGED, r + 1, k + 1);
                    fireCtrl(panel, id, EVENT_COMMIT, r + 1, k + 1);
                    return;
                }
    });
    t->setCellWidget(row, col, combo);
}

// Without a header item the column counts as string type.
int columnType(QTableWidget *t, int col) {
    QTableWidgetItem *h = t->horizontalHeaderItem(col);
    return h ? h->data(TypeRole).toInt() : VAL_CELL_STRING;
}

QStringList columnRing(QTableWidget *t, int col) {
    QTableWidgetItem *h = t->horizontalHeaderItem(col);
    return h ? h->data(RingRole).toStringList() : QStringList();
}

} // namespace

QAbstractItemDelegate *newCellDelegate(QObject *parent) {
    return new CellDelegate(parent);
}

namespace {
// One new cell of a type: a ring cell gets its drop-down, holding the items of its column's ring.
void fillCell(Control &c, QTableWidget *t, int row, int col, int type) {
    // The drop-down takes its items from the column header's ring, and is empty when the header
    // has none.
    t->setItem(row, col, newCell(type, columnRing(t, col)));
    if (type == VAL_CELL_RING) makeRingCell(c, t, row, col, columnRing(t, col));
}
} // namespace

// A forcedType of 0 or more overrides every column's own type for this row.
void fillRow(Control &c, QTableWidget *t, int row, int forcedType) {
    for (int col = 0; col < t->columnCount(); col++)
        fillCell(c, t, row, col, forcedType >= 0 ? forcedType : columnType(t, col));
}

} // namespace tarq_ui

using namespace tarq_ui;

namespace {
// Any control that is not a table is rejected with UI_ERR_BAD_CONTROL before f runs.
template <class F> int withTable(int panel, int control, F &&f) {
    return withCtrl(panel, control, [&](Control &c) -> int {
        if (c.style != CTRL_TABLE) return UI_ERR_BAD_CONTROL;
        return f(c, static_cast<QTableWidget *>(c.widget.data()));
    });
}
// Cells are 1-based, with x as the column and y as the row; Point{3, 2} is row 1, column 2. A cell
// without an item gets one of its column's type before f runs, so f always has an item.
template <class F> int withCell(int panel, int control, Point cell, F &&f) {
    return withTable(panel, control, [&](Control &c, QTableWidget *t) -> int {
        int r = cell.y - 1, col = cell.x - 1;
        if (r < 0 || r >= t->rowCount() || col < 0 || col >= t->columnCount()) return UI_ERR_BAD_INDEX;
        QTableWidgetItem *it = t->item(r, col);
        if (!it) {
            it = newCell(columnType(t, col), columnRing(t, col));
            Programmatic g(c);
            t->setItem(r, col, it);
        }
        return f(c, t, it, r, col);
    });
}
} // namespace

namespace {
// Rows or columns inserted before `index` (from 1; -1 appends), each of their cells filled as its type
// says. New rows take their column's type, or `cellType` when it is not -1; new columns take
// `cellType` (-1: string) and become a column of that type.
int insertLines(int panel, int control, Qt::Orientation lines, int index, int count, int cellType) {
    return withTable(panel, control, [&](Control &c, QTableWidget *t) -> int {
        const bool columns = lines == Qt::Horizontal;
        const int existing = columns ? t->columnCount() : t->rowCount();
        // Checks are done inside the table callback: count must be at least 1, and index may be
        // one past the end, which appends like -1.
        if (count < 1) return UI_ERR_BAD_VALUE;
        if (index != -1 && (index < 1 || index > existing + 1)) return UI_ERR_BAD_INDEX;
        // Example: with 3 rows, index -1 and count 2, at is 3, so new rows land at 3 and 4
        // (0-based) after the existing ones.
        const int at = index < 0 ? existing : index - 1;
        Programmatic g(c);
        for (int i = 0; i < count; i++) {
            if (!columns) {
                t->insertRow(at + i);
                fillRow(c, t, at + i, cellType);
                continue;
            }
            // A negative cellType becomes 0.
            const int type = std::max(0, cellType);
            t->insertColumn(at + i);
            // The header shows the column's 1-based position at insertion; the headers of columns
            // to its right keep their old numbers.
            auto *h = new QTableWidgetItem(QString::number(at + i + 1));
            h->setData(TypeRole, type);
            t->setHorizontalHeaderItem(at + i, h);
            for (int r = 0; r < t->rowCount(); r++)
                fillCell(c, t, r, at + i, type);
        }
        return UI_OK;
    });
}
} // namespace

int InsertTableRows(int panel, int control, int index, int count, int cellType) {
    // Any negative type becomes -1, so each new row's cells take their column types in fillRow.
    return insertLines(panel, control, Qt::Vertical, index, count, cellType < 0 ? -1 : cellType);
}

int DeleteTableRows(int panel, int control, int index, int count) {
    return withTable(panel, control, [&](Control &c, QTableWidget *t) -> int {
        if (index < 1 || index > t->rowCount()) return UI_ERR_BAD_INDEX;
        // A negative count deletes through the last row; otherwise the range is clamped to the
        // table. Example: 10 rows, index 4, count 3 gives last 6, removing 0-based rows 5, 4 and
        // 3. A count of 0 deletes nothing and still returns UI_OK.
        int last = count < 0 ? t->rowCount() : std::min(t->rowCount(), index - 1 + count);
        Programmatic g(c);
        // Removing from the bottom up keeps the indices still to be removed valid.
        for (int r = last - 1; r >= index - 1; r--)
            t->removeRow(r);
        return UI_OK;
    });
}

int InsertTableColumns(int panel, int control, int index, int count, int cellType) {
    // cellType is passed as given; insertLines turns negatives into 0.
    return insertLines(panel, control, Qt::Horizontal, index, count, cellType);
}

int GetNumTableRows(int panel, int control, int *rows) {
    return withTable(panel, control, [&](Control &, QTableWidget *t) -> int {
        if (!rows) return UI_ERR_BAD_VALUE;
        *rows = t->rowCount();
        return UI_OK;
    });
}

int GetNumTableColumns(int panel, int control, int *columns) {
    return withTable(panel, control, [&](Control &, QTableWidget *t) -> int {
        if (!columns) return UI_ERR_BAD_VALUE;
        *columns = t->columnCount();
        return UI_OK;
    });
}

namespace {
int setCell(int panel, int control, Point cell, const QVariant &v) {
    return withCell(
        panel, control, cell, [&](Control &c, QTableWidget *t, QTableWidgetItem *it, int r, int col) -> int {
            Programmatic g(c);
            int type = it->data(TypeRole).toInt();
            // QVariant's own conversion comes first, and only when it fails is the text parsed
            // with parseNumber; text that fails both gives UI_ERR_BAD_VALUE.
            if (type == VAL_CELL_NUMERIC) {
                bool ok = false;
                double d = v.toDouble(&ok);
                if (!ok) {
                    if (!parseNumber(v.toString(), &d)) return UI_ERR_BAD_VALUE;
                }
                it->setData(Qt::EditRole, d);
            } else if (type == VAL_CELL_RING) {
                auto *combo = qobject_cast<QComboBox *>(t->cellWidget(r, col));
                if (!combo) return UI_ERR_BAD_VALUE;
                // A string picks the item with exactly that text; a number is a 0-based index.
                // Example: "B" among A, B, C gives 1; 5 with three items, or a text not found
                // (-1), gives UI_ERR_BAD_VALUE.
                int index = v.typeId() == QMetaType::QString ? combo->findText(v.toString()) : v.toInt();
                if (index < 0 || index >= combo->count()) return UI_ERR_BAD_VALUE;
                combo->setCurrentIndex(index);
                it->setText(combo->currentText());
            } else {
                // Doubles are formatted with numberText and other values use QVariant's text.
                it->setText(v.typeId() == QMetaType::Double ? numberText(v.toDouble()) : v.toString());
            }
            return UI_OK;
        });
}
} // namespace

int SetTableCellVal(int panel, int control, Point cell, int value) {
    return setCell(panel, control, cell, QVariant(value));
}
int SetTableCellVal(int panel, int control, Point cell, double value) {
    return setCell(panel, control, cell, QVariant(value));
}
int SetTableCellVal(int panel, int control, Point cell, const char *value) {
    return setCell(panel, control, cell, QVariant(fromUtf8(value)));
}

// A ring cell reports its 0-based current index, or -1 when it has no drop-down. A string cell
// must parse as a number, or the call returns UI_ERR_BAD_VALUE.
int GetTableCellVal(int panel, int control, Point cell, double *value) {
    return withCell(panel, control, cell,
                    [&](Control &, QTableWidget *t, QTableWidgetItem *it, int r, int col) -> int {
                        if (!value) return UI_ERR_BAD_VALUE;
                        int type = it->data(TypeRole).toInt();
                        if (type == VAL_CELL_NUMERIC)
                            *value = it->data(Qt::EditRole).toDouble();
                        else if (type == VAL_CELL_RING) {
                            auto *combo = qobject_cast<QComboBox *>(t->cellWidget(r, col));
                            *value = combo ? combo->currentIndex() : -1;
                        } else if (!parseNumber(it->text(), value))
                            return UI_ERR_BAD_VALUE;
                        return UI_OK;
                    });
}

int GetTableCellVal(int panel, int control, Point cell, int *value) {
    double d;
    int r = GetTableCellVal(panel, control, cell, &d);
    if (r < 0) return r;
    // The negated form also rejects NaN, since every comparison with NaN is false.
    if (!value || !(d >= INT_MIN && d <= INT_MAX)) return UI_ERR_BAD_VALUE;
    *value = int(std::lround(d));
    return UI_OK;
}

// A numeric cell gives numberText's form of its value; a ring cell with no drop-down gives an
// empty string.
int GetTableCellVal(int panel, int control, Point cell, std::string *value) {
    return withCell(panel, control, cell,
                    [&](Control &, QTableWidget *t, QTableWidgetItem *it, int r, int col) -> int {
                        if (!value) return UI_ERR_BAD_VALUE;
                        int type = it->data(TypeRole).toInt();
                        if (type == VAL_CELL_NUMERIC)
                            *value = numberText(it->data(Qt::EditRole).toDouble()).toStdString();
                        else if (type == VAL_CELL_RING) {
                            auto *combo = qobject_cast<QComboBox *>(t->cellWidget(r, col));
                            *value = combo ? combo->currentText().toStdString() : std::string();
                        } else
                            *value = it->text().toStdString();
                        return UI_OK;
                    });
}

int SetTableCellAttribute(int panel, int control, Point cell, int attribute, int value) {
    return withCell(panel, control, cell,
                    [&](Control &c, QTableWidget *t, QTableWidgetItem *it, int r, int col) -> int {
                        Programmatic g(c);
                        // Changing the type replaces the item, so its text, colours and tooltip go
                        // back to defaults; setting the current type changes nothing. Ring items
                        // come from the column header, not from the old cell.
                        if (attribute == ATTR_CELL_TYPE) {
                            if (value < VAL_CELL_STRING || value > VAL_CELL_RING) return UI_ERR_BAD_VALUE;
                            if (it->data(TypeRole).toInt() == value) return UI_OK;
                            // The old drop-down is removed before the new item is set, so a cell
                            // that is no longer a ring is left without one.
                            t->removeCellWidget(r, col);
                            t->setItem(r, col, newCell(value, columnRing(t, col)));
                            if (value == VAL_CELL_RING) makeRingCell(c, t, r, col, columnRing(t, col));
                            return UI_OK;
                        }
                        if (attribute == ATTR_CELL_DIMMED) {
                            Qt::ItemFlags f = it->flags();
                            // Dimming clears ItemIsEnabled, and any drop-down over the cell is
                            // disabled along with it.
                            it->setFlags(value ? f & ~Qt::ItemIsEnabled : f | Qt::ItemIsEnabled);
                            if (QWidget *w = t->cellWidget(r, col)) w->setEnabled(!value);
                            return UI_OK;
                        }
                        if (attribute == ATTR_TEXT_COLOR) {
                            // Colours use toColor's 0xRRGGBB decoding.
                            it->setForeground(toColor(value));
                            return UI_OK;
                        }
                        if (attribute == ATTR_BACKCOLOR) {
                            it->setBackground(toColor(value));
                            return UI_OK;
                        }
                        return UI_ERR_BAD_ATTRIBUTE;
                    });
}

int GetTableCellAttribute(int panel, int control, Point cell, int attribute, int *value) {
    return withCell(panel, control, cell,
                    [&](Control &, QTableWidget *, QTableWidgetItem *it, int, int) -> int {
                        if (!value) return UI_ERR_BAD_VALUE;
                        // Only the type and the dimmed state can be read back; colours give
                        // UI_ERR_BAD_ATTRIBUTE.
                        if (attribute == ATTR_CELL_TYPE)
                            *value = it->data(TypeRole).toInt();
                        else if (attribute == ATTR_CELL_DIMMED)
                            *value = (it->flags() & Qt::ItemIsEnabled) ? 0 : 1;
                        else
                            return UI_ERR_BAD_ATTRIBUTE;
                        return UI_OK;
                    });
}

int SetTableCellAttribute(int panel, int control, Point cell, int attribute, const char *value) {
    return withCell(panel, control, cell,
                    [&](Control &c, QTableWidget *t, QTableWidgetItem *it, int r, int col) -> int {
                        if (attribute != ATTR_TOOLTIP_TEXT) return UI_ERR_BAD_ATTRIBUTE;
                        Programmatic g(c);
                        // A null value clears the tooltip.
                        const QString text = fromUtf8(value ? value : "");
                        it->setToolTip(text);
                        // A ring cell's drop-down lies over the cell and takes the mouse.
                        if (QWidget *w = t->cellWidget(r, col)) w->setToolTip(text);
                        return UI_OK;
                    });
}

int GetTableCellAttribute(int panel, int control, Point cell, int attribute, std::string *value) {
    return withCell(panel, control, cell,
                    [&](Control &, QTableWidget *, QTableWidgetItem *it, int, int) -> int {
                        if (!value) return UI_ERR_BAD_VALUE;
                        if (attribute != ATTR_TOOLTIP_TEXT) return UI_ERR_BAD_ATTRIBUTE;
                        *value = it->toolTip().toStdString();
                        return UI_OK;
                    });
}

int SetTableColumnAttribute(int panel, int control, int column, int attribute, int value) {
    return withTable(panel, control, [&](Control &c, QTableWidget *t) -> int {
        if (column < 1 || column > t->columnCount()) return UI_ERR_BAD_INDEX;
        if (attribute == ATTR_CELL_TYPE) {
            if (value < VAL_CELL_STRING || value > VAL_CELL_RING) return UI_ERR_BAD_VALUE;
            QTableWidgetItem *h = t->horizontalHeaderItem(column - 1);
            // A missing header item is created, labelled with the column number.
            if (!h) t->setHorizontalHeaderItem(column - 1, h = new QTableWidgetItem(QString::number(column)));
            // The header's type is what rows inserted later take in fillRow.
            h->setData(TypeRole, value);
            // Each existing cell is converted through the public call, and the per-cell return
            // codes are ignored.
            for (int r = 1; r <= t->rowCount(); r++)
                SetTableCellAttribute(panel, control, Point{column, r}, ATTR_CELL_TYPE, value);
            return UI_OK;
        }
        if (attribute == ATTR_WIDTH) {
            // The width is kept at 1 pixel or more.
            t->setColumnWidth(column - 1, std::max(1, value));
            return UI_OK;
        }
        (void)c;
        return UI_ERR_BAD_ATTRIBUTE;
    });
}

int SetTableColumnAttribute(int panel, int control, int column, int attribute, const char *value) {
    return withTable(panel, control, [&](Control &, QTableWidget *t) -> int {
        if (column < 1 || column > t->columnCount()) return UI_ERR_BAD_INDEX;
        if (attribute != ATTR_LABEL_TEXT) return UI_ERR_BAD_ATTRIBUTE;
        QTableWidgetItem *h = t->horizontalHeaderItem(column - 1);
        // A null label gives an empty header text.
        if (!h) t->setHorizontalHeaderItem(column - 1, h = new QTableWidgetItem);
        h->setText(fromUtf8(value));
        return UI_OK;
    });
}

int InsertTableCellRingItem(int panel, int control, Point cell, int index, const char *label) {
    return withCell(panel, control, cell,
                    [&](Control &c, QTableWidget *t, QTableWidgetItem *it, int r, int col) -> int {
                        if (it->data(TypeRole).toInt() != VAL_CELL_RING) return UI_ERR_BAD_CONTROL;
                        auto *combo = qobject_cast<QComboBox *>(t->cellWidget(r, col));
                        if (!combo) return UI_ERR_BAD_CONTROL;
                        // The index is 0-based; -1 or the current item count appends.
                        if (index < -1 || index > combo->count()) return UI_ERR_BAD_INDEX;
                        Programmatic g(c);
                        combo->insertItem(index < 0 ? combo->count() : index, fromUtf8(label));
                        // Inserting into an empty drop-down makes the new item current, so the
                        // cell text then shows it.
                        it->setText(combo->currentText());
                        return UI_OK;
                    });
}

int GetActiveTableCell(int panel, int control, Point *cell) {
    return withTable(panel, control, [&](Control &, QTableWidget *t) -> int {
        if (!cell) return UI_ERR_BAD_VALUE;
        *cell = Point{std::max(1, t->currentColumn() + 1), std::max(1, t->currentRow() + 1)};
        return UI_OK;
    });
}

int SetActiveTableCell(int panel, int control, Point cell) {
    return withTable(panel, control, [&](Control &c, QTableWidget *t) -> int {
        if (cell.y < 1 || cell.y > t->rowCount() || cell.x < 1 || cell.x > t->columnCount())
            return UI_ERR_BAD_INDEX;
        // The index check above runs before the guard is created.
        Programmatic g(c);
        t->setCurrentCell(cell.y - 1, cell.x - 1);
        return UI_OK;
    });
}

int SetTableSelection(int panel, int control, Rect cells) {
    return withTable(panel, control, [&](Control &c, QTableWidget *t) -> int {
        // The selection is cleared first, so an empty rectangle just clears it, and an
        // out-of-range one returns UI_ERR_BAD_INDEX with nothing selected.
        Programmatic g(c);
        t->clearSelection();
        if (cells.height <= 0 || cells.width <= 0) return UI_OK;
        if (cells.top < 1 || cells.left < 1 || cells.top + cells.height - 1 > t->rowCount() ||
            cells.left + cells.width - 1 > t->columnCount())
            return UI_ERR_BAD_INDEX;
        // Example: top 2, left 3, height 2, width 4 selects 0-based rows 1 to 2 and columns 2 to
        // 5.
        t->setRangeSelected(QTableWidgetSelectionRange(cells.top - 1, cells.left - 1,
                                                       cells.top + cells.height - 2,
                                                       cells.left + cells.width - 2),
                            true);
        return UI_OK;
    });
}

int GetTableSelection(int panel, int control, Rect *cells) {
    return withTable(panel, control, [&](Control &, QTableWidget *t) -> int {
        if (!cells) return UI_ERR_BAD_VALUE;
        // Only the first selected range is reported; with none, every field of the result is 0.
        auto ranges = t->selectedRanges();
        if (ranges.isEmpty()) {
            *cells = Rect{0, 0, 0, 0};
            return UI_OK;
        }
        auto r = ranges.first();
        *cells = Rect{r.topRow() + 1, r.leftColumn() + 1, r.rowCount(), r.columnCount()};
        return UI_OK;
    });
}
