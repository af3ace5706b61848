// SPDX-License-Identifier: GPL-3.0-or-later
// Tool bars: a row of item controls on a small panel of their own over a backing panel.
#include "ui_internal.h"

#include <QAbstractButton>
#include <QFrame>
#include <QMenu>
#include <QToolButton>

namespace tarq_ui {
namespace {

// ctrl is the item's control on the tool bar's panel. A width of 0 means the type default from
// itemWidth. data is the item's callback data.
struct Item {
    int type = TOOLBAR_SEPARATOR;
    int ctrl = 0;
    int active = 1;
    int visible = 1;
    int width = 0;
    int image = 0;
    int menuBar = 0;
    void *data = nullptr;
};

// backing is the panel passed to NewToolBar, and panel is the child panel created to hold the
// items. background is the bitmap value last set for the tool bar itself.
struct ToolBar {
    int handle = 0;
    int backing = 0;
    int panel = 0;
    int buttonSize = 30;
    std::vector<Item> items;
    void *data = nullptr;
    int background = 0;
    QPointer<QLabel> backgroundLabel;
};

std::map<int, std::unique_ptr<ToolBar>> toolBars;
int nextToolBar = 1;

ToolBar *findToolBar(int h) {
    auto it = toolBars.find(h);
    // A tool bar whose panel no longer exists is treated as unknown, even though its map entry
    // remains.
    if (it == toolBars.end() || !findPanel(it->second->panel)) return nullptr;
    return it->second.get();
}

// The defaults are 2 for a separator, 100 for a control item, buttonSize+12 for a menu button and
// buttonSize otherwise. For example, with buttonSize 30 a menu button is 42 wide.
int itemWidth(const ToolBar &tb, const Item &it) {
    if (it.width > 0) return it.width;
    switch (it.type) {
    case TOOLBAR_SEPARATOR:
        return 2;
    case TOOLBAR_CONTROL:
        return 100;
    case TOOLBAR_MENU_BUTTON:
        return tb.buttonSize + 12;
    default:
        return tb.buttonSize;
    }
}

// Items are placed left to right starting at x=2, each at y=2 and buttonSize tall, with a 2 px gap
// between them. For example, two 30-wide buttons land at x=2 and x=34. Hidden items take no space,
// and items whose control is missing are skipped.
void layout(ToolBar &tb) {
    int x = 2;
    for (Item &it : tb.items) {
        Control *c = findControl(tb.panel, it.ctrl);
        if (!c || !c->widget) continue;
        if (!it.visible) {
            c->widget->hide();
            continue;
        }
        const int w = itemWidth(tb, it);
        // The frame style is recomputed on every layout, so changing a separator's width switches
        // it between a line and blank space.
        if (it.type == TOOLBAR_SEPARATOR) // a wider separator is a filler: space, no line
            static_cast<QFrame *>(c->widget.data())
                ->setFrameStyle(w > 2 ? QFrame::NoFrame : (QFrame::VLine | QFrame::Sunken));
        c->widget->setGeometry(x, 2, w, tb.buttonSize);
        if (auto *b = qobject_cast<QAbstractButton *>(c->widget.data()))
            b->setIconSize(QSize(tb.buttonSize - 6, tb.buttonSize - 6));
        c->widget->show();
        x += w + 2;
    }
}

// Index 0 addresses the tool bar itself, and the callback then gets a null item. Items are
// numbered from 1, and an index out of range yields UI_ERR_BAD_TOOLBAR rather than
// UI_ERR_BAD_INDEX.
template <class F> int withItem(int toolBar, int index, F &&f) {
    return onGui([&]() -> int {
        ToolBar *tb = findToolBar(toolBar);
        if (!tb) return UI_ERR_BAD_TOOLBAR;
        if (index == 0) return f(*tb, nullptr);
        if (index < 1 || index > int(tb->items.size())) return UI_ERR_BAD_TOOLBAR;
        return f(*tb, &tb->items[size_t(index - 1)]);
    });
}

} // namespace
} // namespace tarq_ui

using namespace tarq_ui;

int NewToolBar(int panel, int top, int left, int height, int width, int buttonSize) {
    return onGui([&]() -> int {
        Panel *p = findPanel(panel);
        if (!p || !p->widget) return UI_ERR_BAD_PANEL;
        // By default, buttons are 30 px and the height leaves a 2 px margin above and below the
        // buttons. The width fills the rest of the backing panel from left, but is at least 1.
        if (buttonSize <= 0) buttonSize = 30;
        if (height <= 0) height = buttonSize + 4;
        if (width <= 0) width = std::max(1, p->widget->width() - left);
        int tp = NewPanel(panel, "", top, left, height, width);
        // A negative status from NewPanel is returned unchanged.
        if (tp < 0) return tp;
        SetPanelAttribute(tp, ATTR_TITLEBAR_VISIBLE, 0);
        SetPanelAttribute(tp, ATTR_FRAME_STYLE, VAL_NO_FRAME);
        auto tb = std::make_unique<ToolBar>();
        tb->handle = nextToolBar++;
        tb->backing = panel;
        tb->panel = tp;
        tb->buttonSize = buttonSize;
        const int h = tb->handle;
        toolBars[h] = std::move(tb);
        DisplayPanel(tp);
        // On success the positive tool bar handle is returned in place of a status.
        return h;
    });
}

int DiscardToolBar(int toolBar) {
    return onGui([&]() -> int {
        auto it = toolBars.find(toolBar);
        if (it == toolBars.end()) return UI_ERR_BAD_TOOLBAR;
        int panel = it->second->panel;
        // The entry is dropped before the panel is discarded, and the panel is discarded only if
        // it still exists.
        toolBars.erase(it);
        if (findPanel(panel)) DiscardPanel(panel);
        return UI_OK;
    });
}

int GetToolBarPanel(int toolBar, int *panel) {
    return onGui([&]() -> int {
        ToolBar *tb = findToolBar(toolBar);
        if (!tb) return UI_ERR_BAD_TOOLBAR;
        if (!panel) return UI_ERR_BAD_VALUE;
        *panel = tb->panel;
        return UI_OK;
    });
}

int InsertToolBarItem(int toolBar, int position, int itemType, int active, const char *description,
                      int callbackKind, CtrlCallbackPtr callback, void *callbackData) {
    return onGui([&]() -> int {
        ToolBar *tb = findToolBar(toolBar);
        if (!tb) return UI_ERR_BAD_TOOLBAR;
        // Position -1 appends. Otherwise positions 1 up to one past the last item are valid.
        if (position != -1 && (position < 1 || position > int(tb->items.size()) + 1)) return UI_ERR_BAD_INDEX;
        int style;
        switch (itemType) {
        case TOOLBAR_SEPARATOR:
            style = CTRL_DECORATION;
            break;
        case TOOLBAR_COMMAND_BUTTON:
        case TOOLBAR_MENU_BUTTON:
            style = CTRL_PICTURE_BUTTON;
            break;
        case TOOLBAR_TOGGLE_BUTTON:
            style = CTRL_PICTURE_TOGGLE_BUTTON;
            break;
        // A control item gets a plain decoration control, like a separator. Only separators get
        // the line style below.
        case TOOLBAR_CONTROL:
            style = CTRL_DECORATION;
            break;
        default:
            return UI_ERR_BAD_VALUE;
        }
        // The control is created at 2,2, and layout sets its real geometry afterwards.
        int ctrl = NewCtrl(tb->panel, style, nullptr, 2, 2);
        if (ctrl < 0) return ctrl;
        Control *c = findControl(tb->panel, ctrl);
        if (auto *f = qobject_cast<QFrame *>(c->widget.data())) {
            f->setFrameStyle(itemType == TOOLBAR_SEPARATOR ? (QFrame::VLine | QFrame::Sunken)
                                                           : QFrame::NoFrame);
        }
        if (auto *b = qobject_cast<QToolButton *>(c->widget.data())) {
            b->setAutoRaise(true);
            b->setFocusPolicy(Qt::NoFocus);
            if (description) b->setText(fromUtf8(description)); // shown until an image is given
        }
        c->callback = callback;
        c->callbackData = callbackData;
        // commitOnly is set only when callbackKind is TOOLBAR_CALLBACK_COMMIT.
        c->commitOnly = callbackKind == TOOLBAR_CALLBACK_COMMIT;
        // The tooltip holds the description. GetToolBarItemAttribute reads ATTR_TB_DESCRIPTION
        // back from it.
        c->widget->setToolTip(fromUtf8(description));
        c->widget->setEnabled(active != 0);
        Item it;
        it.type = itemType;
        it.ctrl = ctrl;
        it.active = active != 0;
        it.data = callbackData;
        // at is the 0-based slot, so an append lands after the last item.
        size_t at = position < 0 ? tb->items.size() : size_t(position - 1);
        tb->items.insert(tb->items.begin() + long(at), it);
        // Inserting shifts the later items, so every control's 1-based toolBarItem is renumbered.
        // GetToolBarFromCtrl and GetToolBarCallbackData depend on these numbers.
        for (size_t i = 0; i < tb->items.size(); i++)
            if (Control *x = findControl(tb->panel, tb->items[i].ctrl)) {
                x->toolBar = toolBar;
                x->toolBarItem = int(i) + 1;
            }
        layout(*tb);
        // The 1-based position of the new item is returned in place of a status.
        return int(at) + 1;
    });
}

int GetNumToolBarItems(int toolBar, int *count) {
    return withItem(toolBar, 0, [&](ToolBar &tb, Item *) -> int {
        if (!count) return UI_ERR_BAD_VALUE;
        *count = int(tb.items.size());
        return UI_OK;
    });
}

int GetToolBarItemCtrl(int toolBar, int index, int *panel, int *control) {
    return withItem(toolBar, index, [&](ToolBar &tb, Item *it) -> int {
        if (!it) return UI_ERR_BAD_TOOLBAR;
        if (panel) *panel = tb.panel;
        if (control) *control = it->ctrl;
        return UI_OK;
    });
}

int SetToolBarItemAttribute(int toolBar, int index, int attribute, int value) {
    return withItem(toolBar, index, [&](ToolBar &tb, Item *it) -> int {
        if (!it) {
            // The tool bar itself supports only a background image. A value of 0 clears it, and an
            // unknown bitmap is rejected.
            if (attribute != ATTR_TB_BACKGROUND_IMAGE) return UI_ERR_BAD_ATTRIBUTE;
            Panel *p = findPanel(tb.panel);
            const QPixmap *pm = value ? bitmap(value) : nullptr;
            if (value && !pm) return UI_ERR_BAD_VALUE;
            if (!tb.backgroundLabel) {
                // The label is created on first use as a child of the tool bar panel.
                tb.backgroundLabel = new QLabel(p->widget);
                tb.backgroundLabel->setScaledContents(true);
            }
            tb.background = value;
            tb.backgroundLabel->setPixmap(pm ? *pm : QPixmap());
            // The label covers the panel's current rect and sits below the items, so buttons stay
            // on top.
            tb.backgroundLabel->setGeometry(p->widget->rect());
            tb.backgroundLabel->setVisible(pm != nullptr);
            tb.backgroundLabel->lower();
            return UI_OK;
        }
        Control *c = findControl(tb.panel, it->ctrl);
        if (!c) return UI_ERR_BAD_TOOLBAR;
        switch (attribute) {
        case ATTR_TB_ACTIVE:
            it->active = value != 0;
            c->widget->setEnabled(it->active);
            return UI_OK;
        case ATTR_TB_VISIBLE:
            it->visible = value != 0;
            layout(tb);
            return UI_OK;
        case ATTR_TB_WIDTH:
            // Setting the width to 0 restores the type default.
            if (value < 0) return UI_ERR_BAD_VALUE;
            it->width = value;
            layout(tb);
            return UI_OK;
        case ATTR_TB_IMAGE: {
            // The bitmap is applied to the control first. If that fails, the stored image stays
            // unchanged.
            int r = SetCtrlBitmap(tb.panel, it->ctrl, value);
            if (r < 0) return r;
            it->image = value;
            if (auto *b = qobject_cast<QToolButton *>(c->widget.data()))
                b->setToolButtonStyle(value ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextOnly);
            return UI_OK;
        }
        case ATTR_TB_STATE:
            // A toggle item's state is its control value, normalised to 0 or 1.
            if (it->type == TOOLBAR_TOGGLE_BUTTON) return SetCtrlVal(tb.panel, it->ctrl, value ? 1 : 0);
            if (auto *b = qobject_cast<QAbstractButton *>(c->widget.data())) {
                b->setDown(value != 0); // a command button shown pressed while its work runs
                return UI_OK;
            }
            return UI_ERR_BAD_ATTRIBUTE;
        case ATTR_TB_MENU_BAR: {
            auto *b = qobject_cast<QToolButton *>(c->widget.data());
            if (!b || it->type != TOOLBAR_MENU_BUTTON) return UI_ERR_BAD_ATTRIBUTE;
            // A value of 0 detaches the menu.
            QMenu *m = value ? menuForPullDown(value) : nullptr;
            if (value && !m) return UI_ERR_BAD_MENU;
            it->menuBar = value;
            if (value) setMenuBarOwner(value, tb.panel);
            b->setMenu(m);
            // InstantPopup opens the menu as soon as the button is pressed.
            b->setPopupMode(QToolButton::InstantPopup);
            layout(tb);
            return UI_OK;
        }
        default:
            return UI_ERR_BAD_ATTRIBUTE;
        }
    });
}

int SetToolBarItemAttribute(int toolBar, int index, int attribute, const char *value) {
    return withItem(toolBar, index, [&](ToolBar &tb, Item *it) -> int {
        // Only items have a description, and setting it updates both the tooltip and the button
        // text.
        if (!it || attribute != ATTR_TB_DESCRIPTION) return UI_ERR_BAD_ATTRIBUTE;
        Control *c = findControl(tb.panel, it->ctrl);
        if (!c) return UI_ERR_BAD_TOOLBAR;
        c->widget->setToolTip(fromUtf8(value));
        if (auto *b = qobject_cast<QToolButton *>(c->widget.data())) b->setText(fromUtf8(value));
        return UI_OK;
    });
}

int SetToolBarItemAttribute(int toolBar, int index, int attribute, void *value) {
    return withItem(toolBar, index, [&](ToolBar &tb, Item *it) -> int {
        if (attribute != ATTR_TB_CALLBACK_DATA) return UI_ERR_BAD_ATTRIBUTE;
        // Index 0 stores the tool bar's data. GetToolBarCallbackData falls back to it when an
        // item's own data is null.
        if (!it) {
            tb.data = value;
            return UI_OK;
        }
        it->data = value;
        // The control's callbackData is updated too, so its callback receives the new pointer.
        if (Control *c = findControl(tb.panel, it->ctrl)) c->callbackData = value;
        return UI_OK;
    });
}

int GetToolBarItemAttribute(int toolBar, int index, int attribute, int *value) {
    return withItem(toolBar, index, [&](ToolBar &tb, Item *it) -> int {
        if (!value) return UI_ERR_BAD_VALUE;
        if (!it) {
            if (attribute == ATTR_TB_BACKGROUND_IMAGE) {
                *value = tb.background;
                return UI_OK;
            }
            return UI_ERR_BAD_ATTRIBUTE;
        }
        switch (attribute) {
        case ATTR_TB_ACTIVE:
            *value = it->active;
            return UI_OK;
        case ATTR_TB_VISIBLE:
            *value = it->visible;
            return UI_OK;
        case ATTR_TB_WIDTH:
            *value = itemWidth(tb, *it);
            return UI_OK;
        case ATTR_TB_IMAGE:
            *value = it->image;
            return UI_OK;
        case ATTR_TB_MENU_BAR:
            *value = it->menuBar;
            return UI_OK;
        case ATTR_TB_ITEM_TYPE:
            *value = it->type;
            return UI_OK;
        case ATTR_TB_STATE:
            if (it->type == TOOLBAR_TOGGLE_BUTTON) return GetCtrlVal(tb.panel, it->ctrl, value);
            if (auto *b = qobject_cast<QAbstractButton *>(findControl(tb.panel, it->ctrl)->widget.data())) {
                *value = b->isDown() ? 1 : 0;
                return UI_OK;
            }
            return UI_ERR_BAD_ATTRIBUTE;
        default:
            return UI_ERR_BAD_ATTRIBUTE;
        }
    });
}

int GetToolBarItemAttribute(int toolBar, int index, int attribute, std::string *value) {
    return withItem(toolBar, index, [&](ToolBar &tb, Item *it) -> int {
        if (!value) return UI_ERR_BAD_VALUE;
        if (!it || attribute != ATTR_TB_DESCRIPTION) return UI_ERR_BAD_ATTRIBUTE;
        Control *c = findControl(tb.panel, it->ctrl);
        if (!c) return UI_ERR_BAD_TOOLBAR;
        *value = c->widget->toolTip().toStdString();
        return UI_OK;
    });
}

int GetToolBarItemAttribute(int toolBar, int index, int attribute, void **value) {
    return withItem(toolBar, index, [&](ToolBar &tb, Item *it) -> int {
        if (!value) return UI_ERR_BAD_VALUE;
        if (attribute != ATTR_TB_CALLBACK_DATA) return UI_ERR_BAD_ATTRIBUTE;
        *value = it ? it->data : tb.data;
        return UI_OK;
    });
}

int GetToolBarFromCtrl(int panel, int control, int *toolBar, int *index) {
    return onGui([&]() -> int {
        Control *c = findControl(panel, control);
        // A missing control on an existing panel is reported as a bad control, and otherwise as a
        // bad panel.
        if (!c) return findPanel(panel) ? UI_ERR_BAD_CONTROL : UI_ERR_BAD_PANEL;
        // The call fails for a control that was never a tool bar item, or whose tool bar is gone.
        if (!c->toolBar || !findToolBar(c->toolBar)) return UI_ERR_BAD_TOOLBAR;
        if (toolBar) *toolBar = c->toolBar;
        if (index) *index = c->toolBarItem;
        return UI_OK;
    });
}

int GetToolBarCallbackData(int panel, int control, void **callbackData) {
    return onGui([&]() -> int {
        if (!callbackData) return UI_ERR_BAD_VALUE;
        int tb = 0, index = 0;
        int r = GetToolBarFromCtrl(panel, control, &tb, &index);
        if (r < 0) return r;
        ToolBar *t = findToolBar(tb);
        // The item's data is used if set, and otherwise the tool bar's own data.
        void *data = t->items[size_t(index - 1)].data;
        *callbackData = data ? data : t->data;
        return UI_OK;
    });
}
