// SPDX-License-Identifier: GPL-3.0-or-later
// Panels: loading from .ui resources, making and discarding, showing and hiding, popups,
// attributes, position and size, callbacks, the active panel and control.
#include "ui_internal.h"

namespace tarq_ui {

namespace {

std::vector<int> popupStack;

// Returns the new handle, or UI_ERR_BAD_PANEL when a parent is named but is missing or has no
// widget. A parent of 0 makes a top-level window.
int newPanelRecord(int parent, const QString &name, const QRect &geometry, const QString &title) {
    Panel *parentPanel = parent ? findPanel(parent) : nullptr;
    if (parent && (!parentPanel || !parentPanel->widget)) return UI_ERR_BAD_PANEL;
    auto p = std::make_unique<Panel>();
    p->handle = newPanelHandle();
    p->parent = parent;
    p->name = name;
    QWidget *w = newPanelWidget(p->handle, parentPanel ? parentPanel->widget.data() : nullptr);
    if (parentPanel) {
        w->setMouseTracking(true);         // edge cursors of a sizable child panel
        w->setFocusPolicy(Qt::ClickFocus); // a click on it makes it the active panel
    }
    w->setWindowTitle(title);
    w->setAutoFillBackground(true);
    p->widget = w;
    // Events are suppressed while the initial geometry is set, so creating the panel reports no
    // size or move.
    p->suppressEvents++;
    if (parentPanel) {
        w->setGeometry(geometry);
        // A child panel stays hidden until it is displayed.
        w->hide();
    } else {
        w->setWindowFlags(Qt::Window);
        w->setGeometry(geometry);
    }
    // knownGeometry is taken from the widget after setGeometry, so later Resize and Move events
    // compare against the geometry actually applied.
    p->knownGeometry = w->geometry();
    p->suppressEvents--;
    // A top-level panel starts with a title bar, a child panel without one, and both start without
    // a frame.
    p->titleBar = parentPanel == nullptr;
    p->frameStyle = VAL_NO_FRAME;
    const int h = p->handle;
    // The table takes ownership, so the handle is copied out before the pointer is moved.
    panelTable()[h] = std::move(p);
    return h;
}

} // namespace

} // namespace tarq_ui

using namespace tarq_ui;

int LoadPanel(int parentPanel, const char *resource, const char *panelName) {
    return onGui([&]() -> int {
        const UiNode *node = nullptr;
        const QString name = fromUtf8(panelName);
        const UiFile *file = findUiResource(resource, name, false, &node);
        if (!file || !node) return UI_ERR_RESOURCE;
        // A geometry with a missing or non-positive width or height falls back to 400 or 300 for
        // that dimension.
        QRect g = node->props.value("geometry").toRect();
        if (g.width() <= 0) g.setWidth(400);
        if (g.height() <= 0) g.setHeight(300);
        int h = newPanelRecord(parentPanel, name, g, node->props.value("windowTitle").toString());
        if (h < 0) return h;
        Panel &p = *findPanel(h);
        p.suppressEvents++;
        const UiNode *content = node;
        // For a main window, the controls are built from its QWidget child; when there are
        // several, the last one is used.
        if (node->cls == "QMainWindow") {
            for (const UiNode &c : node->children)
                if (c.cls == "QWidget") content = &c;
        }
        buildControls(p, *content, p.widget);
        const QVariantMap &props = node->props;
        if (props.contains("titleBar")) p.titleBar = props.value("titleBar").toBool();
        if (props.contains("sizable")) p.sizable = props.value("sizable").toBool();
        if (props.contains("frameStyle")) {
            QString f = props.value("frameStyle").toString();
            // Any frameStyle value other than sunken or raised means no frame.
            p.frameStyle = f == "sunken" ? VAL_SUNKEN_FRAME : f == "raised" ? VAL_RAISED_FRAME : VAL_NO_FRAME;
        }
        if (props.contains("backColor")) {
            QColor c = props.value("backColor").value<QColor>();
            p.backColor = fromColor(c);
            QPalette pal = p.widget->palette();
            pal.setColor(QPalette::Window, c);
            p.widget->setPalette(pal);
        }
        // Flags and decoration are applied only after every property is read. knownGeometry is
        // then re-read, so later events compare against the final geometry.
        applyPanelFlags(p);
        updatePanelDecoration(p);
        p.knownGeometry = p.widget->geometry();
        p.suppressEvents--;
        return h;
    });
}

int NewPanel(int parentPanel, const char *title, int top, int left, int height, int width) {
    return onGui([&]() -> int {
        int h = newPanelRecord(parentPanel, QString(),
                               QRect(left, top, std::max(1, width), std::max(1, height)), fromUtf8(title));
        if (h < 0) return h;
        Panel &p = *findPanel(h);
        applyPanelFlags(p);
        updatePanelDecoration(p);
        return h;
    });
}

int DiscardPanel(int panel) {
    return onGui([&]() -> int {
        Panel *p = findPanel(panel);
        if (!p) return UI_ERR_BAD_PANEL;
        // Children first, so that each gets its discard event while its parent still exists.
        std::vector<int> children;
        // Child handles are collected first because the recursive discards erase entries from the
        // table while it would be iterated.
        for (auto &[h, q] : panelTable())
            if (q->parent == panel) children.push_back(h);
        for (int c : children)
            DiscardPanel(c);
        firePanel(panel, EVENT_DISCARD, 0, 0);
        // A discard callback may discard the panel itself, so the record is looked up again after
        // each round of callbacks and the call returns UI_OK if it is gone.
        p = findPanel(panel);
        if (!p) return UI_OK;
        // Control ids are copied because control callbacks may change the control map.
        std::vector<int> ids;
        for (auto &[id, c] : p->controls)
            ids.push_back(id);
        for (int id : ids)
            fireCtrl(panel, id, EVENT_DISCARD, 0, 0);
        p = findPanel(panel);
        if (!p) return UI_OK;
        menuBarOfPanelDiscarded(panel);
        popupStack.erase(std::remove(popupStack.begin(), popupStack.end(), panel), popupStack.end());
        if (p->widget) endPanelModal(p->widget);
        // The record leaves the table before its timers are stopped and its widgets scheduled for
        // deletion, so findPanel no longer finds it from here on. deleteLater defers deletion to
        // the event loop.
        std::unique_ptr<Panel> owned = std::move(panelTable()[panel]);
        panelTable().erase(panel);
        for (auto &[id, c] : owned->controls)
            if (c->timer) c->timer->stop();
        if (owned->decoration) owned->decoration->deleteLater();
        if (owned->widget) {
            owned->widget->hide();
            owned->widget->deleteLater();
        }
        return UI_OK;
    });
}

int DisplayPanel(int panel) {
    return onGui([&]() -> int {
        Panel *p = findPanel(panel);
        if (!p || !p->widget) return UI_ERR_BAD_PANEL;
        p->suppressEvents++;
        p->shown = true;
        p->widget->show();
        // The offscreen platform skips raise.
        if (QGuiApplication::platformName() != QLatin1String("offscreen")) p->widget->raise();
        if (p->decoration) placeDecoration(*p);
        // The geometry after showing becomes the known geometry, with events suppressed, so
        // showing reports no size or move.
        p->knownGeometry = p->widget->geometry();
        p->suppressEvents--;
        return UI_OK;
    });
}

int HidePanel(int panel) {
    return onGui([&]() -> int {
        Panel *p = findPanel(panel);
        if (!p || !p->widget) return UI_ERR_BAD_PANEL;
        p->shown = false;
        p->widget->hide();
        // The drawn frame and title of a child panel are hidden with it.
        if (p->decoration) p->decoration->hide();
        return UI_OK;
    });
}

int InstallPopup(int panel) {
    return onGui([&]() -> int {
        Panel *p = findPanel(panel);
        if (!p || !p->widget) return UI_ERR_BAD_PANEL;
        if (p->parent) return UI_ERR_BAD_PANEL; // only top-level panels can be popups
        // The panel is hidden before its modality is changed, because Qt applies a modality change
        // only when the window is shown again. It is then pushed on popupStack and made the
        // panel-modal window, and DisplayPanel's result is returned.
        p->widget->hide();
        // Modal to the panels, not to the application: the host's own windows stay usable.
        p->widget->setWindowModality(Qt::WindowModal);
        popupStack.push_back(panel);
        beginPanelModal(p->widget);
        return DisplayPanel(panel);
    });
}

int RemovePopup(int panel) {
    return onGui([&]() -> int {
        if (popupStack.empty()) return UI_ERR_BAD_PANEL;
        // A handle of 0 means the most recently installed popup: with popupStack [3, 7],
        // RemovePopup(0) removes 7. A handle that is not in the stack is an error.
        int h = panel ? panel : popupStack.back();
        auto it = std::find(popupStack.begin(), popupStack.end(), h);
        if (it == popupStack.end()) return UI_ERR_BAD_PANEL;
        // The handle leaves the stack before the record is checked, so a popup whose panel has
        // gone is still removed from the stack.
        popupStack.erase(it);
        Panel *p = findPanel(h);
        if (!p) return UI_ERR_BAD_PANEL;
        HidePanel(h);
        endPanelModal(p->widget);
        p->widget->setWindowModality(Qt::NonModal);
        return UI_OK;
    });
}

namespace {

// TOP and LEFT move the panel and keep its size. WIDTH and HEIGHT resize it from its top-left
// corner, with a minimum of 1. Any other attribute leaves the geometry as it is and only reapplies
// it.
int setPanelGeometry(Panel &p, int attribute, int value) {
    QRect g = p.widget->geometry();
    switch (attribute) {
    case ATTR_TOP:
        g.moveTop(value);
        break;
    case ATTR_LEFT:
        g.moveLeft(value);
        break;
    case ATTR_WIDTH:
        g.setWidth(std::max(1, value));
        break;
    case ATTR_HEIGHT:
        g.setHeight(std::max(1, value));
        break;
    }
    p.suppressEvents++;
    // A non-sizable top-level window has a fixed size, so that size is updated first; otherwise
    // setGeometry would be held to the old size.
    if (!p.sizable && !p.parent) p.widget->setFixedSize(g.size());
    p.widget->setGeometry(g);
    p.knownGeometry = p.widget->geometry();
    if (p.decoration) placeDecoration(p);
    p.suppressEvents--;
    return UI_OK;
}

} // namespace

int SetPanelAttribute(int panel, int attribute, int value) {
    return onGui([&]() -> int {
        Panel *p = findPanel(panel);
        if (!p || !p->widget) return UI_ERR_BAD_PANEL;
        switch (attribute) {
        case ATTR_TOP:
        case ATTR_LEFT:
        case ATTR_WIDTH:
        case ATTR_HEIGHT:
            return setPanelGeometry(*p, attribute, value);
        case ATTR_VISIBLE:
            return value ? DisplayPanel(panel) : HidePanel(panel);
        case ATTR_DIMMED:
            // A dimmed panel is a disabled widget, which also disables its controls.
            p->widget->setEnabled(!value);
            return UI_OK;
        case ATTR_TITLEBAR_VISIBLE:
            p->titleBar = value != 0;
            applyPanelFlags(*p);
            updatePanelDecoration(*p);
            return UI_OK;
        case ATTR_SIZABLE:
            p->sizable = value != 0;
            applyPanelFlags(*p);
            // Changing only sizable needs the window flags and not the decoration.
            return UI_OK;
        case ATTR_FRAME_STYLE:
            if (value < VAL_NO_FRAME || value > VAL_SUNKEN_FRAME) return UI_ERR_BAD_VALUE;
            p->frameStyle = value;
            updatePanelDecoration(*p);
            return UI_OK;
        case ATTR_BACKCOLOR: {
            p->backColor = value;
            QPalette pal = p->widget->palette();
            pal.setColor(QPalette::Window, toColor(value));
            p->widget->setPalette(pal);
            return UI_OK;
        }
        case ATTR_WINDOW_ZOOM:
            if (p->parent) return UI_ERR_BAD_ATTRIBUTE;
            // Only a top-level window can be minimised; any value other than VAL_MINIMIZE restores
            // the normal state.
            p->widget->setWindowState(value == VAL_MINIMIZE ? Qt::WindowMinimized : Qt::WindowNoState);
            return UI_OK;
        case ATTR_ACTIVE_CTRL:
            return SetActiveCtrl(panel, value);
        case ATTR_CLOSE_CTRL:
            // A value of 0 clears the close control; any other value must name an existing control
            // of this panel.
            if (value && !findControl(panel, value)) return UI_ERR_BAD_CONTROL;
            p->closeCtrl = value;
            return UI_OK;
        case ATTR_CALLBACK_DATA:
            // The integer is widened to a pointer-sized integer and stored as the callback data.
            p->callbackData = reinterpret_cast<void *>(static_cast<intptr_t>(value));
            return UI_OK;
        default:
            return UI_ERR_BAD_ATTRIBUTE;
        }
    });
}

int SetPanelAttribute(int panel, int attribute, const char *value) {
    return onGui([&]() -> int {
        Panel *p = findPanel(panel);
        if (!p || !p->widget) return UI_ERR_BAD_PANEL;
        if (attribute != ATTR_TITLE) return UI_ERR_BAD_ATTRIBUTE;
        p->widget->setWindowTitle(fromUtf8(value));
        // A child panel's drawn title bar shows the same text as the window title.
        if (p->titleLabel) p->titleLabel->setText(fromUtf8(value));
        return UI_OK;
    });
}

int SetPanelAttribute(int panel, int attribute, void *value) {
    return onGui([&]() -> int {
        Panel *p = findPanel(panel);
        if (!p) return UI_ERR_BAD_PANEL;
        if (attribute == ATTR_CALLBACK_DATA)
            p->callbackData = value;
        else if (attribute == ATTR_CALLBACK_FUNCTION_POINTER)
            p->callback = reinterpret_cast<PanelCallbackPtr>(value);
        else
            return UI_ERR_BAD_ATTRIBUTE;
        return UI_OK;
    });
}

int SetPanelAttribute(int panel, int attribute, PanelCallbackPtr value) {
    return onGui([&]() -> int {
        Panel *p = findPanel(panel);
        if (!p) return UI_ERR_BAD_PANEL;
        if (attribute != ATTR_CALLBACK_FUNCTION_POINTER) return UI_ERR_BAD_ATTRIBUTE;
        p->callback = value;
        return UI_OK;
    });
}

int GetPanelAttribute(int panel, int attribute, int *value) {
    return onGui([&]() -> int {
        Panel *p = findPanel(panel);
        if (!p || !p->widget) return UI_ERR_BAD_PANEL;
        if (!value) return UI_ERR_BAD_VALUE;
        // VISIBLE reports the shown flag set by DisplayPanel and HidePanel, not the widget's own
        // visibility. WINDOW_ZOOM reports the minimised flag that the window's state events keep.
        QRect g = p->widget->geometry();
        switch (attribute) {
        case ATTR_TOP:
            *value = g.top();
            break;
        case ATTR_LEFT:
            *value = g.left();
            break;
        case ATTR_WIDTH:
            *value = g.width();
            break;
        case ATTR_HEIGHT:
            *value = g.height();
            break;
        case ATTR_VISIBLE:
            *value = p->shown ? 1 : 0;
            break;
        case ATTR_DIMMED:
            *value = p->widget->isEnabled() ? 0 : 1;
            break;
        case ATTR_TITLEBAR_VISIBLE:
            *value = p->titleBar ? 1 : 0;
            break;
        case ATTR_SIZABLE:
            *value = p->sizable ? 1 : 0;
            break;
        case ATTR_FRAME_STYLE:
            *value = p->frameStyle;
            break;
        case ATTR_BACKCOLOR:
            *value = fromColor(p->widget->palette().color(QPalette::Window));
            break;
        case ATTR_PANEL_PARENT:
            *value = p->parent;
            break;
        case ATTR_WINDOW_ZOOM:
            *value = p->minimized ? VAL_MINIMIZE : VAL_NO_ZOOM;
            break;
        case ATTR_ACTIVE_CTRL:
            *value = GetActiveCtrl(panel);
            break;
        case ATTR_CLOSE_CTRL:
            *value = p->closeCtrl;
            break;
        default:
            return UI_ERR_BAD_ATTRIBUTE;
        }
        return UI_OK;
    });
}

int GetPanelAttribute(int panel, int attribute, std::string *value) {
    return onGui([&]() -> int {
        Panel *p = findPanel(panel);
        if (!p || !p->widget) return UI_ERR_BAD_PANEL;
        if (!value) return UI_ERR_BAD_VALUE;
        if (attribute == ATTR_TITLE)
            *value = p->widget->windowTitle().toStdString();
        else if (attribute == ATTR_CONSTANT_NAME)
            *value = p->name.toStdString();
        else
            return UI_ERR_BAD_ATTRIBUTE;
        return UI_OK;
    });
}

int GetPanelAttribute(int panel, int attribute, void **value) {
    return onGui([&]() -> int {
        Panel *p = findPanel(panel);
        if (!p) return UI_ERR_BAD_PANEL;
        if (!value) return UI_ERR_BAD_VALUE;
        if (attribute == ATTR_CALLBACK_DATA)
            *value = p->callbackData;
        else if (attribute == ATTR_CALLBACK_FUNCTION_POINTER)
            *value = reinterpret_cast<void *>(p->callback);
        else
            return UI_ERR_BAD_ATTRIBUTE;
        return UI_OK;
    });
}

int SetPanelPos(int panel, int top, int left) {
    return onGui([&]() -> int {
        Panel *p = findPanel(panel);
        if (!p || !p->widget) return UI_ERR_BAD_PANEL;
        p->suppressEvents++;
        // The position is that of the client area; the size is kept and events are suppressed, so
        // the move reports nothing.
        p->widget->setGeometry(QRect(QPoint(left, top), p->widget->size())); // client area, not frame
        p->knownGeometry = p->widget->geometry();
        if (p->decoration) placeDecoration(*p);
        p->suppressEvents--;
        return UI_OK;
    });
}

int SetPanelSize(int panel, int height, int width) {
    return onGui([&]() -> int {
        Panel *p = findPanel(panel);
        if (!p || !p->widget) return UI_ERR_BAD_PANEL;
        // The height is set first, then the width; the result of the second step is returned.
        setPanelGeometry(*p, ATTR_HEIGHT, height);
        return setPanelGeometry(*p, ATTR_WIDTH, width);
    });
}

int InstallPanelCallback(int panel, PanelCallbackPtr function, void *callbackData) {
    return onGui([&]() -> int {
        Panel *p = findPanel(panel);
        if (!p) return UI_ERR_BAD_PANEL;
        p->callback = function;
        p->callbackData = callbackData;
        return UI_OK;
    });
}

int GetActivePanel() {
    return onGui([&]() -> int {
        QWidget *w = QApplication::activeWindow();
        if (!w) return 0;
        QVariant v = w->property("tarqPanel");
        // Returns 0 when there is no active window or the active window is not a panel.
        return v.isValid() ? v.toInt() : 0;
    });
}

int GetActiveCtrl(int panel) {
    return onGui([&]() -> int {
        Panel *p = findPanel(panel);
        if (!p || !p->widget) return UI_ERR_BAD_PANEL;
        // A focused widget that belongs to a control of this panel updates the stored active
        // control. Otherwise the last one is kept, and it is reset to 0 if that control no longer
        // exists.
        if (QWidget *f = p->widget->focusWidget())
            if (Control *c = controlOfWidget(f))
                if (c->panel == panel) p->activeCtrl = c->id;
        if (!findControl(panel, p->activeCtrl)) p->activeCtrl = 0;
        return p->activeCtrl;
    });
}

int SetActiveCtrl(int panel, int control) {
    return onGui([&]() -> int {
        Control *c = findControl(panel, control);
        // A missing control is UI_ERR_BAD_CONTROL when the panel exists and UI_ERR_BAD_PANEL when
        // it does not.
        if (!c) return findPanel(panel) ? UI_ERR_BAD_CONTROL : UI_ERR_BAD_PANEL;
        findPanel(panel)->activeCtrl = control;
        if (c->widget) c->widget->setFocus(Qt::OtherFocusReason);
        return UI_OK;
    });
}

int GetPanelHandleFromName(const char *panelName) {
    return onGui([&]() -> int {
        const QString n = fromUtf8(panelName);
        // The first panel found in the table with that name is returned.
        for (auto &[h, p] : panelTable())
            if (p->name == n) return h;
        return UI_ERR_BAD_PANEL;
    });
}
