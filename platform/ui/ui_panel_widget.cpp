// SPDX-License-Identifier: GPL-3.0-or-later
// The window of a panel: reports the user's closing, sizing, moving, minimising and restoring;
// the frame and title bar around a child panel; the window flags of a top-level panel.
#include "ui_internal.h"

#include <QFrame>
#include <QMouseEvent>

namespace tarq_ui {

namespace {

// Panel widget: reports user closing, sizing, moving, minimising and restoring.

class PanelWidget : public QWidget {
  public:
    // The tarqPanel property holds the handle on the widget itself, so code that only has a window
    // (the active window, or the window of an event) can tell a panel window from any other and
    // find its handle.
    PanelWidget(int handle, QWidget *parent) : QWidget(parent), handle_(handle) {
        setProperty("tarqPanel", handle);
    }

  protected:
    // The Panel record is looked up by handle on every event; once the panel has left the table,
    // events get only default handling and nothing fires.
    bool event(QEvent *e) override {
        Panel *p = findPanel(handle_);
        if (!p) return QWidget::event(e);
        switch (e->type()) {
        case QEvent::Close:
            // The window stays open. A close control that still exists gets EVENT_COMMIT;
            // otherwise the panel gets EVENT_CLOSE.
            e->ignore(); // the program decides what closing means
            if (p->closeCtrl && findControl(handle_, p->closeCtrl))
                fireCtrl(handle_, p->closeCtrl, EVENT_COMMIT, 0, 0);
            else
                firePanel(handle_, EVENT_CLOSE, 0, 0);
            return true;
        case QEvent::Resize:
        case QEvent::Move: {
            // The menu bar is stretched to the full panel width at its hinted height, and the
            // frame and title bar of a child panel are moved to follow the panel.
            bool r = QWidget::event(e);
            if (QMenuBar *mb = p->menuBar ? menuBarWidget(p->menuBar) : nullptr)
                mb->setGeometry(0, 0, width(), mb->sizeHint().height());
            if (p->decoration) placeDecoration(*p);
            QRect g = geometry();
            // An event fires only when no programmatic change is in progress, a previous geometry
            // is known, the geometry differs from it and the panel is visible. A change of size
            // wins over a move: dragging the left edge changes both x and width and reports
            // EVENT_PANEL_SIZE. knownGeometry is updated on both branches, so the next comparison
            // is made against this geometry.
            if (p->suppressEvents == 0 && p->knownGeometry.isValid() && g != p->knownGeometry &&
                isVisible()) {
                bool sized = g.size() != p->knownGeometry.size();
                p->knownGeometry = g;
                firePanel(handle_, sized ? EVENT_PANEL_SIZE : EVENT_PANEL_MOVE, 0, 0);
            } else {
                p->knownGeometry = g;
            }
            return r;
        }
        case QEvent::WindowStateChange: {
            bool r = QWidget::event(e);
            // The event fires only when the minimised state flips relative to the stored flag, so
            // a state change that leaves it unchanged reports nothing.
            bool minimized = windowState() & Qt::WindowMinimized;
            if (minimized != p->minimized) {
                p->minimized = minimized;
                firePanel(handle_, minimized ? EVENT_PANEL_MINIMIZE : EVENT_PANEL_RESTORE, 0, 0);
            }
            return r;
        }
        case QEvent::WindowActivate: {
            bool r = QWidget::event(e);
            // Every activation of the window is reported as EVENT_GOT_FOCUS.
            firePanel(handle_, EVENT_GOT_FOCUS, 0, 0);
            return r;
        }
        default:
            return QWidget::event(e);
        }
    }

    // A child panel the user may size is sized by dragging its edges (a top-level window is
    // sized by the window manager).
    int edgesAt(const QPoint &pos) const {
        // Returns a mask of the edges within 4 pixels of pos: 1 left, 2 right, 4 top, 8 bottom. It
        // is 0 for a top-level or non-sizable panel. With width 200, the point (198, 2) gives 2|4
        // = 6, the top-right corner.
        Panel *p = findPanel(handle_);
        if (!p || !p->parent || !p->sizable) return 0;
        const int m = 4;
        int e = 0;
        if (pos.x() < m) e |= 1;
        if (pos.x() >= width() - m) e |= 2;
        if (pos.y() < m) e |= 4;
        if (pos.y() >= height() - m) e |= 8;
        return e;
    }
    void mousePressEvent(QMouseEvent *e) override {
        if (Panel *p = findPanel(handle_); p && p->parent) setFocus(Qt::MouseFocusReason);
        // Only a left press on an edge starts a drag. The press point is kept in global
        // coordinates because the widget moves under the mouse while it is dragged.
        drag_ = e->button() == Qt::LeftButton ? edgesAt(e->position().toPoint()) : 0;
        start_ = e->globalPosition().toPoint();
        startGeometry_ = geometry();
        if (!drag_) QWidget::mousePressEvent(e);
    }
    void mouseMoveEvent(QMouseEvent *e) override {
        if (!drag_) {
            int edges = edgesAt(e->position().toPoint());
            // Any mix of a horizontal and a vertical edge bit gets the diagonal cursor.
            setCursor((edges & 3) && (edges & 12) ? Qt::SizeFDiagCursor
                      : (edges & 3)               ? Qt::SizeHorCursor
                      : (edges & 12)              ? Qt::SizeVerCursor
                                                  : Qt::ArrowCursor);
            QWidget::mouseMoveEvent(e);
            return;
        }
        // Each move recomputes the geometry from the geometry at the press and the total offset,
        // so no error builds up. The clamps keep at least two pixels between the dragged edge and
        // the opposite one. Setting the geometry raises Resize and Move, which report
        // EVENT_PANEL_SIZE or EVENT_PANEL_MOVE.
        QPoint d = e->globalPosition().toPoint() - start_;
        QRect g = startGeometry_;
        if (drag_ & 1) g.setLeft(std::min(g.left() + d.x(), g.right() - 1));
        if (drag_ & 2) g.setRight(std::max(g.right() + d.x(), g.left() + 1));
        if (drag_ & 4) g.setTop(std::min(g.top() + d.y(), g.bottom() - 1));
        if (drag_ & 8) g.setBottom(std::max(g.bottom() + d.y(), g.top() + 1));
        setGeometry(g);
    }
    void mouseReleaseEvent(QMouseEvent *e) override {
        // Any release ends an edge drag; the base handler sees only releases that did not end one.
        if (!drag_) QWidget::mouseReleaseEvent(e);
        drag_ = 0;
    }

  private:
    int handle_;
    // Mask of the edges being dragged, in the same bits as edgesAt; 0 when no edge drag is in
    // progress.
    int drag_ = 0;
    QPoint start_;
    QRect startGeometry_;
};

// Title bar of a child panel: dragging it moves the panel.
class TitleBar : public QLabel {
  public:
    TitleBar(int panel, QWidget *parent) : QLabel(parent), panel_(panel) {}

  protected:
    void mousePressEvent(QMouseEvent *e) override {
        tarq_ui::Panel *p = findPanel(panel_); // (QFrame has a Panel of its own)
        // Only a left press starts a move. The global press point and the panel's position at the
        // press are recorded.
        if (e->button() != Qt::LeftButton || !p || !p->widget) return;
        dragging_ = true;
        start_ = e->globalPosition().toPoint();
        startPos_ = p->widget->pos();
    }
    void mouseMoveEvent(QMouseEvent *e) override {
        tarq_ui::Panel *p = findPanel(panel_); // (QFrame has a Panel of its own)
        if (!dragging_ || !p || !p->widget) return;
        // Moving the panel widget raises its Move event, and the panel's event handling then
        // places the decoration, with this title bar in it, around the new position.
        p->widget->move(startPos_ + e->globalPosition().toPoint() - start_);
    }
    void mouseReleaseEvent(QMouseEvent *) override { dragging_ = false; }

  private:
    int panel_;
    bool dragging_ = false;
    QPoint start_, startPos_;
};

} // namespace

// The decoration surrounds the panel with 2 pixels of frame (none for VAL_NO_FRAME) and 20 pixels
// of title above. For a panel at (50,60) of 200x100 with both, it is placed at (48,38) and is
// 204x124. It is shown only while the panel is visible in its parent and there is a frame or a
// title to draw. It is kept under the panel.
void placeDecoration(Panel &p) {
    if (!p.decoration || !p.widget) return;
    const int frame = p.frameStyle == VAL_NO_FRAME ? 0 : 2;
    const int title = p.titleBar ? 20 : 0;
    QRect g = p.widget->geometry();
    p.decoration->setGeometry(g.x() - frame, g.y() - frame - title, g.width() + 2 * frame,
                              g.height() + 2 * frame + title);
    if (p.titleLabel) {
        p.titleLabel->setGeometry(frame, frame, g.width(), title);
        p.titleLabel->setVisible(title > 0);
    }
    p.decoration->setVisible(p.widget->isVisibleTo(p.widget->parentWidget()) && (frame > 0 || title > 0));
    p.decoration->stackUnder(p.widget);
}

// Only child panels get a drawn decoration. It is created the first time a frame or title bar is
// needed and kept afterwards; every call then sets its frame style and places it.
void updatePanelDecoration(Panel &p) {
    if (!p.widget || !p.parent) return;
    if (!p.decoration) {
        if (p.frameStyle == VAL_NO_FRAME && !p.titleBar) return;
        auto *frame = new QFrame(p.widget->parentWidget());
        frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        frame->setLineWidth(2);
        auto *title = new TitleBar(p.handle, frame);
        title->setAutoFillBackground(true);
        QPalette pal = title->palette();
        pal.setColor(QPalette::Window, QColor(0x30, 0x50, 0x90));
        pal.setColor(QPalette::WindowText, Qt::white);
        title->setPalette(pal);
        title->setIndent(4);
        title->setText(p.widget->windowTitle());
        p.decoration = frame;
        p.titleLabel = title;
    }
    auto *frame = static_cast<QFrame *>(p.decoration.data());
    frame->setFrameStyle(p.frameStyle == VAL_NO_FRAME       ? QFrame::NoFrame
                         : p.frameStyle == VAL_RAISED_FRAME ? (QFrame::Panel | QFrame::Raised)
                                                            : (QFrame::Panel | QFrame::Sunken));
    placeDecoration(p);
}

// Only top-level panels get window flags. Visibility and geometry are saved first because
// setWindowFlags hides the widget, and they are restored after. A non-sizable window is fixed at
// its current size.
void applyPanelFlags(Panel &p) {
    if (!p.widget || p.parent) return;
    Qt::WindowFlags f = Qt::Window;
    if (!p.titleBar)
        f |= Qt::FramelessWindowHint;
    else
        f |= Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
             Qt::WindowCloseButtonHint | (p.sizable ? Qt::WindowMaximizeButtonHint : Qt::WindowType(0));
    bool visible = p.widget->isVisible();
    QRect g = p.widget->geometry();
    p.widget->setWindowFlags(f);
    if (p.sizable) {
        p.widget->setMinimumSize(1, 1);
        p.widget->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        p.widget->setFixedSize(g.size());
    }
    p.widget->setGeometry(g);
    if (visible) p.widget->show();
}

QWidget *newPanelWidget(int handle, QWidget *parent) {
    return new PanelWidget(handle, parent);
}

} // namespace tarq_ui
