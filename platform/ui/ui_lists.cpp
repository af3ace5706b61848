// SPDX-License-Identifier: GPL-3.0-or-later
// Rings and list boxes: items with labels and values, the current index.
#include "ui_controls.h"

#include <QComboBox>
#include <QListWidget>
#include <QTreeWidget>

#include <cmath>

namespace tarq_ui {

QVariantList itemValues(Control &c) {
    QVariantList l;
    if (c.style == CTRL_RING) {
        auto *b = static_cast<QComboBox *>(c.widget.data());
        for (int i = 0; i < b->count(); i++)
            l << b->itemData(i);
    } else if (c.style == CTRL_LIST_BOX) {
        auto *b = static_cast<QListWidget *>(c.widget.data());
        for (int i = 0; i < b->count(); i++)
            l << b->item(i)->data(ValueRole);
    }
    return l;
}

int currentIndex(Control &c) {
    if (c.style == CTRL_RING) return static_cast<QComboBox *>(c.widget.data())->currentIndex();
    if (c.style == CTRL_LIST_BOX) return static_cast<QListWidget *>(c.widget.data())->currentRow();
    return -1;
}

// Rejects any index outside 0 to count-1, so on an empty control every index fails; with 3 items,
// index 3 gives UI_ERR_BAD_INDEX and nothing changes.
int setIndex(Control &c, int index) {
    Programmatic g(c);
    if (c.style == CTRL_RING) {
        auto *b = static_cast<QComboBox *>(c.widget.data());
        if (index < 0 || index >= b->count()) return UI_ERR_BAD_INDEX;
        b->setCurrentIndex(index);
        return UI_OK;
    }
    if (c.style == CTRL_LIST_BOX) {
        auto *b = static_cast<QListWidget *>(c.widget.data());
        if (index < 0 || index >= b->count()) return UI_ERR_BAD_INDEX;
        b->setCurrentRow(index);
        return UI_OK;
    }
    return UI_ERR_BAD_CONTROL;
}

double variantNumber(const QVariant &v) {
    if (v.typeId() == QMetaType::VoidStar) return double(reinterpret_cast<intptr_t>(v.value<void *>()));
    return v.toDouble();
}

} // namespace tarq_ui

using namespace tarq_ui;

namespace {
// Index -1 appends, and so does an index equal to the count; with 2 items, index 2 appends, while
// 3 or -2 give UI_ERR_BAD_INDEX. The value keeps the QVariant type of the overload that was
// called.
int insertItem(int panel, int control, int index, const char *label, const QVariant &v) {
    return withCtrl(panel, control, [&](Control &c) -> int {
        Programmatic g(c);
        const QString text = fromUtf8(label);
        if (c.style == CTRL_RING) {
            auto *b = static_cast<QComboBox *>(c.widget.data());
            if (index < -1 || index > b->count()) return UI_ERR_BAD_INDEX;
            b->insertItem(index < 0 ? b->count() : index, text, v);
            return UI_OK;
        }
        if (c.style == CTRL_LIST_BOX) {
            auto *b = static_cast<QListWidget *>(c.widget.data());
            if (index < -1 || index > b->count()) return UI_ERR_BAD_INDEX;
            auto *it = new QListWidgetItem(text);
            it->setData(ValueRole, v);
            b->insertItem(index < 0 ? b->count() : index, it);
            // A list box, unlike a combo box, does not make its first item current by itself, so
            // the first insert into an empty one selects row 0 and later inserts leave the current
            // row alone.
            if (b->currentRow() < 0) b->setCurrentRow(0);
            return UI_OK;
        }
        return UI_ERR_BAD_CONTROL;
    });
}
} // namespace

// The stored type decides which GetValueFromIndex overload can read the item back exactly: only
// items stored through the void* overload satisfy the void** reader.
int InsertListItem(int panel, int control, int index, const char *label, int value) {
    return insertItem(panel, control, index, label, QVariant(value));
}
int InsertListItem(int panel, int control, int index, const char *label, double value) {
    return insertItem(panel, control, index, label, QVariant(value));
}
int InsertListItem(int panel, int control, int index, const char *label, void *value) {
    return insertItem(panel, control, index, label, QVariant::fromValue(value));
}

// A negative count deletes from index to the end; otherwise the range is cut at the end. With 5
// items, index 1 and count 10 give last 5 and remove items 4 to 1; count 2 gives last 3 and
// removes 2 and 1; count 0 removes nothing and still returns UI_OK.
int DeleteListItem(int panel, int control, int index, int count) {
    return withCtrl(panel, control, [&](Control &c) -> int {
        // Trees keep an index table of their items; deleting single items from one is not offered
        // (ClearTree empties it), so only rings and list boxes get here.
        if (c.style != CTRL_RING && c.style != CTRL_LIST_BOX) return UI_ERR_BAD_CONTROL;
        Programmatic g(c);
        int n = 0;
        // The style was checked just above, so this count cannot fail here and its result is not
        // tested.
        GetNumListItems(panel, control, &n);
        if (index < 0 || index >= n) return UI_ERR_BAD_INDEX;
        int last = count < 0 ? n : std::min(n, index + count);
        // Deleting from the highest index down keeps the indices still to be deleted pointing at
        // the same items; takeItem hands the item back, which is why it is deleted.
        for (int i = last - 1; i >= index; i--) {
            if (c.style == CTRL_RING)
                static_cast<QComboBox *>(c.widget.data())->removeItem(i);
            else
                delete static_cast<QListWidget *>(c.widget.data())->takeItem(i);
        }
        return UI_OK;
    });
}

int ClearListCtrl(int panel, int control) {
    return withCtrl(panel, control, [&](Control &c) -> int {
        Programmatic g(c);
        if (c.style == CTRL_RING)
            static_cast<QComboBox *>(c.widget.data())->clear();
        else if (c.style == CTRL_LIST_BOX)
            static_cast<QListWidget *>(c.widget.data())->clear();
        else if (c.style == CTRL_TREE)
            return ClearTree(panel, control);
        else
            return UI_ERR_BAD_CONTROL;
        return UI_OK;
    });
}

// The null pointer is rejected before the style, and a tree's count is the size of its index table
// rather than anything read from the widget.
int GetNumListItems(int panel, int control, int *count) {
    return withCtrl(panel, control, [&](Control &c) -> int {
        if (!count) return UI_ERR_BAD_VALUE;
        if (c.style == CTRL_RING)
            *count = static_cast<QComboBox *>(c.widget.data())->count();
        else if (c.style == CTRL_LIST_BOX)
            *count = static_cast<QListWidget *>(c.widget.data())->count();
        else if (c.style == CTRL_TREE)
            *count = int(c.treeItems.size());
        else
            return UI_ERR_BAD_CONTROL;
        return UI_OK;
    });
}

// For rings and list boxes the index is -1 when nothing is current.
int GetCtrlIndex(int panel, int control, int *index) {
    return withCtrl(panel, control, [&](Control &c) -> int {
        if (!index) return UI_ERR_BAD_VALUE;
        if (c.style == CTRL_TREE) return GetActiveTreeItem(panel, control, index);
        if (c.style != CTRL_RING && c.style != CTRL_LIST_BOX) return UI_ERR_BAD_CONTROL;
        *index = currentIndex(c);
        return UI_OK;
    });
}

int SetCtrlIndex(int panel, int control, int index) {
    return withCtrl(panel, control, [&](Control &c) -> int {
        if (c.style == CTRL_TREE) return SetActiveTreeItem(panel, control, index);
        return setIndex(c, index);
    });
}

// Styles other than rings, list boxes and trees leave n at 0 because GetNumListItems fails, so
// they report UI_ERR_BAD_INDEX for any index rather than UI_ERR_BAD_CONTROL.
int GetLabelFromIndex(int panel, int control, int index, std::string *label) {
    return withCtrl(panel, control, [&](Control &c) -> int {
        if (!label) return UI_ERR_BAD_VALUE;
        if (c.style == CTRL_TREE) return GetTreeItemAttribute(panel, control, index, ATTR_LABEL, label);
        int n = 0;
        GetNumListItems(panel, control, &n);
        if (index < 0 || index >= n) return UI_ERR_BAD_INDEX;
        if (c.style == CTRL_RING)
            *label = static_cast<QComboBox *>(c.widget.data())->itemText(index).toStdString();
        else
            *label = static_cast<QListWidget *>(c.widget.data())->item(index)->text().toStdString();
        return UI_OK;
    });
}

namespace {
int valueAt(int panel, int control, int index, QVariant *v) {
    return withCtrl(panel, control, [&](Control &c) -> int {
        if (c.style == CTRL_TREE) {
            if (index < 0 || index >= int(c.treeItems.size())) return UI_ERR_BAD_INDEX;
            *v = c.treeItems[index]->data(0, ValueRole);
            return UI_OK;
        }
        // itemValues returns an empty list for any other style, and the style is then rejected on
        // the next line before the list is indexed.
        QVariantList l = itemValues(c);
        if (c.style != CTRL_RING && c.style != CTRL_LIST_BOX) return UI_ERR_BAD_CONTROL;
        if (index < 0 || index >= l.size()) return UI_ERR_BAD_INDEX;
        *v = l[index];
        return UI_OK;
    });
}
} // namespace

// Errors from valueAt are negative and come back before the output pointer is checked. The value
// is rounded half away from zero: 2.5 gives 3 and -2.5 gives -3.
int GetValueFromIndex(int panel, int control, int index, int *value) {
    QVariant v;
    int r = valueAt(panel, control, index, &v);
    if (r < 0) return r;
    if (!value) return UI_ERR_BAD_VALUE;
    *value = int(std::lround(variantNumber(v)));
    return UI_OK;
}
int GetValueFromIndex(int panel, int control, int index, double *value) {
    QVariant v;
    int r = valueAt(panel, control, index, &v);
    if (r < 0) return r;
    if (!value) return UI_ERR_BAD_VALUE;
    *value = variantNumber(v);
    return UI_OK;
}
int GetValueFromIndex(int panel, int control, int index, void **value) {
    QVariant v;
    int r = valueAt(panel, control, index, &v);
    if (r < 0) return r;
    if (!value) return UI_ERR_BAD_VALUE;
    // Items stored as int or double are refused here rather than converted to a pointer.
    if (v.typeId() != QMetaType::VoidStar) return UI_ERR_BAD_VALUE;
    *value = v.value<void *>();
    return UI_OK;
}
