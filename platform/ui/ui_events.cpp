// SPDX-License-Identifier: GPL-3.0-or-later
// Events: callbacks fired for controls and panels, the router that turns mouse, wheel, key and
// focus changes into callback events, event processing, deferred calls and the run loop.
#include "ui_internal.h"

#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QThread>
#include <QWheelEvent>

namespace tarq_ui {

namespace {
int callbacksRunning = 0; // panel thread only
} // namespace

CallbackScope::CallbackScope() {
    ++callbacksRunning;
}
CallbackScope::~CallbackScope() {
    --callbacksRunning;
}

int fireCtrl(int panel, int control, int event, int data1, int data2) {
    Control *c = findControl(panel, control);
    if (!c || !c->callback) return 0;
    if (c->commitOnly && event != EVENT_COMMIT) return 0;
    CtrlCallbackPtr cb = c->callback;
    void *data = c->callbackData;
    CallbackScope scope;
    return cb(panel, control, event, data, data1, data2); // c may be gone afterwards
}

int firePanel(int panel, int event, int data1, int data2) {
    Panel *p = findPanel(panel);
    if (!p || !p->callback) return 0;
    PanelCallbackPtr cb = p->callback;
    void *data = p->callbackData;
    CallbackScope scope;
    return cb(panel, event, data, data1, data2);
}

namespace {

class EventRouter : public QObject {
  public:
    bool eventFilter(QObject *o, QEvent *e) override {
        const QEvent::Type t = e->type();
        if (t != QEvent::MouseButtonPress && t != QEvent::MouseButtonDblClick &&
            t != QEvent::MouseButtonRelease && t != QEvent::Wheel && t != QEvent::KeyPress)
            return false;
        if (!o->isWidgetType()) return false;
        // Qt offers an event the control ignored to its parents (as a copy with the same time
        // stamp and position): a control answers each user action once.
        auto *ie = static_cast<QInputEvent *>(e);
        auto *w = static_cast<QWidget *>(o);
        Control *c = controlOfWidget(w);
        if (!c || !c->callback) return false;
        QPointF where;
        if (t == QEvent::Wheel)
            where = static_cast<QWheelEvent *>(e)->globalPosition();
        else if (t != QEvent::KeyPress)
            where = static_cast<QMouseEvent *>(e)->globalPosition();
        if (t == lastType_ && ie->timestamp() == lastStamp_ && where == lastWhere_ &&
            c->panel == lastPanel_ && c->id == lastCtrl_ && t != QEvent::KeyPress)
            return lastResult_;
        lastType_ = t;
        lastStamp_ = ie->timestamp();
        lastWhere_ = where;
        lastPanel_ = c->panel;
        lastCtrl_ = c->id;
        lastResult_ = false;
        Panel *p = findPanel(c->panel);
        if (!p || !p->widget) return false;
        const int panel = c->panel, ctrl = c->id;
        int result = 0;
        if (t == QEvent::KeyPress) {
            auto *ke = static_cast<QKeyEvent *>(e);
            result = fireCtrl(panel, ctrl, EVENT_KEYPRESS, ke->key(), int(ke->modifiers()));
        } else if (t == QEvent::Wheel) {
            auto *we = static_cast<QWheelEvent *>(e);
            QPoint pos = p->widget->mapFromGlobal(we->globalPosition().toPoint());
            int delta = we->angleDelta().y() != 0 ? we->angleDelta().y() : we->angleDelta().x();
            if (delta == 0) return false;
            result = fireCtrl(panel, ctrl, EVENT_MOUSE_WHEEL,
                              delta > 0 ? MOUSE_WHEEL_LARGER : MOUSE_WHEEL_SMALLER, pos.x());
        } else {
            auto *me = static_cast<QMouseEvent *>(e);
            QPoint pos = p->widget->mapFromGlobal(me->globalPosition().toPoint());
            int ev = EVENT_NONE;
            if (t == QEvent::MouseButtonPress)
                ev = me->button() == Qt::LeftButton    ? EVENT_LEFT_CLICK
                     : me->button() == Qt::RightButton ? EVENT_RIGHT_CLICK
                                                       : EVENT_NONE;
            else if (t == QEvent::MouseButtonDblClick)
                ev = me->button() == Qt::LeftButton    ? EVENT_LEFT_DOUBLE_CLICK
                     : me->button() == Qt::RightButton ? EVENT_RIGHT_DOUBLE_CLICK
                                                       : EVENT_NONE;
            else if (me->button() == Qt::LeftButton)
                ev = EVENT_LEFT_CLICK_UP;
            if (ev == EVENT_NONE) return false;
            result = fireCtrl(panel, ctrl, ev, pos.y(), pos.x());
        }
        lastResult_ = result != 0;
        return lastResult_;
    }

  private:
    QEvent::Type lastType_ = QEvent::None;
    quint64 lastStamp_ = 0;
    QPointF lastWhere_;
    int lastPanel_ = 0, lastCtrl_ = 0;
    bool lastResult_ = false;
};

// The panel a widget belongs to (its own panel for a panel widget), 0 for none.
int panelOfWidget(const QWidget *w) {
    for (const QWidget *x = w; x; x = x->parentWidget()) {
        QVariant panel = x->property("tarqPanel");
        if (panel.isValid()) return panel.toInt();
    }
    return 0;
}

void focusChanged(QWidget *old, QWidget *now) {
    // Child panels have no window to activate: they gain and lose the focus with their controls
    // (top-level panels report window activation instead).
    const int oldPanel = old ? panelOfWidget(old) : 0, newPanel = now ? panelOfWidget(now) : 0;
    if (oldPanel != newPanel) {
        if (Panel *p = findPanel(oldPanel); p && p->parent) firePanel(oldPanel, EVENT_LOST_FOCUS, 0, 0);
        if (Panel *p = findPanel(newPanel); p && p->parent) firePanel(newPanel, EVENT_GOT_FOCUS, 0, 0);
    }
    Control *a = old ? controlOfWidget(old) : nullptr;
    Control *b = now ? controlOfWidget(now) : nullptr;
    int ap = a ? a->panel : 0, ac = a ? a->id : 0;
    int bp = b ? b->panel : 0, bc = b ? b->id : 0;
    if (ap == bp && ac == bc) return;
    if (b) {
        if (Panel *p = findPanel(bp)) p->activeCtrl = bc;
    }
    if (a) fireCtrl(ap, ac, EVENT_LOST_FOCUS, 0, 0);
    if (b) fireCtrl(bp, bc, EVENT_GOT_FOCUS, 0, 0);
}

} // namespace

void installEventRouting() {
    // Owned by the application, so that it goes with it (it was left behind at exit).
    auto *router = new EventRouter;
    router->setParent(qApp);
    qApp->installEventFilter(router);
    QObject::connect(qApp, &QApplication::focusChanged, focusChanged);
}

} // namespace tarq_ui

using namespace tarq_ui;

int ProcessSystemEvents() {
    return onGui([&]() -> int {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // Discarded panels and menu bars are handed to deleteLater, and Qt deletes such objects only
        // when an event loop returns: a program that drives its display with ProcessSystemEvents alone
        // (the front panel's display loop) runs none, and ~500 KB per discarded panel stayed. They are
        // deleted here, but only from the top: inside a callback, the widget whose event called it
        // may be one of them.
        if (callbacksRunning == 0 && QThread::currentThread()->loopLevel() == 0)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return UI_OK;
    });
}

int ProcessDrawEvents() {
    return onGui([&]() -> int {
        for (auto &[h, p] : panelTable())
            if (p->widget && p->widget->isVisible()) p->widget->repaint();
        return UI_OK;
    });
}

int PostDeferredCall(DeferredCallbackPtr function, void *callbackData) {
    if (!function) return UI_ERR_BAD_VALUE;
    ensureApplication();
    QMetaObject::invokeMethod(
        qApp,
        [function, callbackData] {
            CallbackScope scope;
            function(callbackData);
        },
        Qt::QueuedConnection);
    return UI_OK;
}

namespace {
std::vector<QEventLoop *> runLoops;
}

int RunUserInterface() {
    return onGui([&]() -> int {
        QEventLoop loop;
        runLoops.push_back(&loop);
        int code = loop.exec();
        runLoops.pop_back();
        return code;
    });
}

int QuitUserInterface(int returnCode) {
    return onGui([&]() -> int {
        if (runLoops.empty()) return UI_ERR_BAD_VALUE;
        runLoops.back()->exit(returnCode);
        return UI_OK;
    });
}
