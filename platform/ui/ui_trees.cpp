// SPDX-License-Identifier: GPL-3.0-or-later
// Trees: items by insertion index, parents and children, marks, the active item.
#include "ui_controls.h"

#include <QTreeWidget>

using namespace tarq_ui;

namespace {
// Every public tree function goes through here: withCtrl finds the control, then any control whose
// style is not CTRL_TREE is rejected with UI_ERR_BAD_CONTROL before f runs, so f can cast the
// widget to QTreeWidget.
template <class F> int withTree(int panel, int control, F &&f) {
    return withCtrl(panel, control, [&](Control &c) -> int {
        if (c.style != CTRL_TREE) return UI_ERR_BAD_CONTROL;
        return f(c, static_cast<QTreeWidget *>(c.widget.data()));
    });
}
// Returns the new item's insertion index, its position in c.treeItems, which does not change with
// where the item is shown. For example, after three inserts (indices 0, 1, 2), a VAL_FIRST child
// of item 0 appears above 1 and 2 but still gets index 3.
int treeInsert(int panel, int control, int relation, int relativeIndex, int position, const char *label,
               const QVariant &value) {
    return withTree(panel, control, [&](Control &c, QTreeWidget *t) -> int {
        Programmatic g(c);
        QTreeWidgetItem *parent = nullptr;
        // -1 is accepted here and means "no reference item", so the new item goes to the top
        // level.
        if (relativeIndex >= int(c.treeItems.size()) || relativeIndex < -1) return UI_ERR_BAD_INDEX;
        // VAL_CHILD nests under the reference item. VAL_SIBLING takes the reference item's parent,
        // which is null for a top-level item, so a sibling of a top-level item also lands at the
        // top level.
        if (relation == VAL_CHILD)
            parent = relativeIndex >= 0 ? c.treeItems[relativeIndex] : nullptr;
        else if (relation == VAL_SIBLING)
            parent = relativeIndex >= 0 ? c.treeItems[relativeIndex]->parent() : nullptr;
        else
            return UI_ERR_BAD_VALUE;
        // The item starts unparented; the parent or tree it is inserted into takes ownership
        // below.
        auto *it = new QTreeWidgetItem;
        it->setText(0, fromUtf8(label));
        // setNumeric and getNumeric read the value back from this role to match or report tree
        // items.
        it->setData(0, ValueRole, value);
        if (parent) {
            // VAL_FIRST puts the item at the front; any other position value appends it at the
            // end.
            if (position == VAL_FIRST)
                parent->insertChild(0, it);
            else
                parent->addChild(it);
            // The parent is expanded so the new child is shown at once.
            parent->setExpanded(true);
        } else {
            if (position == VAL_FIRST)
                t->insertTopLevelItem(0, it);
            else
                t->addTopLevelItem(it);
        }
        c.treeItems.push_back(it);
        return int(c.treeItems.size()) - 1;
    });
}
} // namespace

// The pointer is stored as-is in a QVariant; it is never dereferenced here.
int InsertTreeItem(int panel, int control, int relation, int relativeIndex, int position, const char *label,
                   void *value) {
    return treeInsert(panel, control, relation, relativeIndex, position, label, QVariant::fromValue(value));
}
int InsertTreeItem(int panel, int control, int relation, int relativeIndex, int position, const char *label,
                   int value) {
    return treeInsert(panel, control, relation, relativeIndex, position, label, QVariant(value));
}

// Counts every item inserted since the last ClearTree, at all depths, not only top-level items.
int GetNumTreeItems(int panel, int control, int *count) {
    return withTree(panel, control, [&](Control &c, QTreeWidget *) -> int {
        if (!count) return UI_ERR_BAD_VALUE;
        *count = int(c.treeItems.size());
        return UI_OK;
    });
}

namespace {
// Linear search; returns -1 for an item that is not in treeItems.
int indexOf(Control &c, QTreeWidgetItem *it) {
    auto pos = std::find(c.treeItems.begin(), c.treeItems.end(), it);
    return pos == c.treeItems.end() ? -1 : int(pos - c.treeItems.begin());
}
} // namespace

// A top-level item has no parent item, so it reports -1, the same value InsertTreeItem takes for
// the top level.
int GetTreeItemParent(int panel, int control, int index, int *parent) {
    return withTree(panel, control, [&](Control &c, QTreeWidget *) -> int {
        if (!parent) return UI_ERR_BAD_VALUE;
        if (index < 0 || index >= int(c.treeItems.size())) return UI_ERR_BAD_INDEX;
        QTreeWidgetItem *p = c.treeItems[index]->parent();
        *parent = p ? indexOf(c, p) : -1;
        return UI_OK;
    });
}

// An index of -1 stands for the tree root and gives the number of top-level items.
int GetTreeItemNumChildren(int panel, int control, int index, int *count) {
    return withTree(panel, control, [&](Control &c, QTreeWidget *t) -> int {
        if (!count) return UI_ERR_BAD_VALUE;
        if (index == -1) {
            *count = t->topLevelItemCount();
            return UI_OK;
        }
        if (index < 0 || index >= int(c.treeItems.size())) return UI_ERR_BAD_INDEX;
        *count = c.treeItems[index]->childCount();
        return UI_OK;
    });
}

// n counts children in display order, not by insertion. The result is the child's insertion index:
// if item 0 gets child 1 and then child 2 with VAL_FIRST, n = 0 returns 2. An n out of range gives
// a null item and UI_ERR_BAD_INDEX.
int GetTreeItemChild(int panel, int control, int index, int n, int *child) {
    return withTree(panel, control, [&](Control &c, QTreeWidget *t) -> int {
        if (!child) return UI_ERR_BAD_VALUE;
        QTreeWidgetItem *it = nullptr;
        if (index == -1)
            it = t->topLevelItem(n);
        else if (index >= 0 && index < int(c.treeItems.size()))
            it = c.treeItems[index]->child(n);
        if (!it) return UI_ERR_BAD_INDEX;
        *child = indexOf(c, it);
        return UI_OK;
    });
}

int SetTreeItemAttribute(int panel, int control, int index, int attribute, int value) {
    return withTree(panel, control, [&](Control &c, QTreeWidget *) -> int {
        if (index < 0 || index >= int(c.treeItems.size())) return UI_ERR_BAD_INDEX;
        Programmatic g(c);
        QTreeWidgetItem *it = c.treeItems[index];
        if (attribute == ATTR_MARK_TYPE) {
            // The state is set to Unchecked only when the item has none yet, so reapplying
            // VAL_MARK_CHECK keeps an existing mark.
            if (value == VAL_MARK_CHECK) {
                it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
                if (it->data(0, Qt::CheckStateRole).isNull()) it->setCheckState(0, Qt::Unchecked);
            } else {
                // Removing the flag and clearing the check-state role together hide the box;
                // clearing only the flag would leave a state behind.
                it->setFlags(it->flags() & ~Qt::ItemIsUserCheckable);
                it->setData(0, Qt::CheckStateRole, QVariant());
            }
            return UI_OK;
        }
        if (attribute == ATTR_MARK_STATE) {
            // The mark state can only be set after ATTR_MARK_TYPE has made the item checkable.
            if (!(it->flags() & Qt::ItemIsUserCheckable)) return UI_ERR_BAD_ATTRIBUTE;
            // VAL_MARK_PARTLY is tested first and gives partial; any other nonzero value gives
            // checked, and zero gives unchecked.
            it->setCheckState(0, value == VAL_MARK_PARTLY ? Qt::PartiallyChecked
                                 : value                  ? Qt::Checked
                                                          : Qt::Unchecked);
            return UI_OK;
        }
        if (attribute == ATTR_DIMMED) {
            it->setDisabled(value != 0);
            return UI_OK;
        }
        if (attribute == ATTR_TEXT_COLOR) {
            it->setForeground(0, toColor(value));
            return UI_OK;
        }
        return UI_ERR_BAD_ATTRIBUTE;
    });
}

// The string overload supports only ATTR_LABEL, the text in column 0.
int SetTreeItemAttribute(int panel, int control, int index, int attribute, const char *value) {
    return withTree(panel, control, [&](Control &c, QTreeWidget *) -> int {
        if (index < 0 || index >= int(c.treeItems.size())) return UI_ERR_BAD_INDEX;
        if (attribute != ATTR_LABEL) return UI_ERR_BAD_ATTRIBUTE;
        Programmatic g(c);
        c.treeItems[index]->setText(0, fromUtf8(value));
        return UI_OK;
    });
}

// Reverse of the setter: checked reads as 1, partial as VAL_MARK_PARTLY, anything else as 0.
int GetTreeItemAttribute(int panel, int control, int index, int attribute, int *value) {
    return withTree(panel, control, [&](Control &c, QTreeWidget *) -> int {
        if (!value) return UI_ERR_BAD_VALUE;
        if (index < 0 || index >= int(c.treeItems.size())) return UI_ERR_BAD_INDEX;
        QTreeWidgetItem *it = c.treeItems[index];
        if (attribute == ATTR_MARK_TYPE)
            *value = (it->flags() & Qt::ItemIsUserCheckable) ? VAL_MARK_CHECK : VAL_MARK_NONE;
        else if (attribute == ATTR_MARK_STATE)
            *value = it->checkState(0) == Qt::Checked            ? 1
                     : it->checkState(0) == Qt::PartiallyChecked ? VAL_MARK_PARTLY
                                                                 : 0;
        else if (attribute == ATTR_DIMMED)
            *value = it->isDisabled() ? 1 : 0;
        else
            return UI_ERR_BAD_ATTRIBUTE;
        return UI_OK;
    });
}

int GetTreeItemAttribute(int panel, int control, int index, int attribute, std::string *value) {
    return withTree(panel, control, [&](Control &c, QTreeWidget *) -> int {
        if (!value) return UI_ERR_BAD_VALUE;
        if (index < 0 || index >= int(c.treeItems.size())) return UI_ERR_BAD_INDEX;
        if (attribute != ATTR_LABEL) return UI_ERR_BAD_ATTRIBUTE;
        *value = c.treeItems[index]->text(0).toStdString();
        return UI_OK;
    });
}

int SetActiveTreeItem(int panel, int control, int index) {
    return withTree(panel, control, [&](Control &c, QTreeWidget *t) -> int {
        if (index < 0 || index >= int(c.treeItems.size())) return UI_ERR_BAD_INDEX;
        Programmatic g(c);
        t->setCurrentItem(c.treeItems[index]);
        return UI_OK;
    });
}

// Reports -1 when no item is current.
int GetActiveTreeItem(int panel, int control, int *index) {
    return withTree(panel, control, [&](Control &c, QTreeWidget *t) -> int {
        if (!index) return UI_ERR_BAD_VALUE;
        *index = t->currentItem() ? indexOf(c, t->currentItem()) : -1;
        return UI_OK;
    });
}

// The widget and treeItems are cleared in the same call, so treeItems never keeps pointers to
// deleted items, and the next insert starts again at index 0.
int ClearTree(int panel, int control) {
    return withTree(panel, control, [&](Control &c, QTreeWidget *t) -> int {
        Programmatic g(c);
        t->clear();
        c.treeItems.clear();
        return UI_OK;
    });
}
