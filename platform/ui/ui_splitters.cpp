// SPDX-License-Identifier: GPL-3.0-or-later
// Splitters: bars the user drags, and the edges of the controls that follow them.
#include "ui_controls.h"

#include <QFrame>
#include <QMouseEvent>

namespace tarq_ui {
namespace {

// A splitter is a thin bar the user drags; the edges of the controls added to it follow.
class SplitterBar : public QFrame {
  public:
    // Drawn as a raised panel with a filled background, so the bar shows up against the panel
    // behind it.
    explicit SplitterBar(QWidget *parent) : QFrame(parent) {
        setFrameStyle(QFrame::Panel | QFrame::Raised);
        setAutoFillBackground(true);
    }
    // Orientation comes from shape: a bar at least as wide as it is tall counts as horizontal and
    // moves up and down. Example: a 200x4 bar is horizontal, so drags change its y.
    bool horizontal() const { return width() >= height(); }

  protected:
    void mousePressEvent(QMouseEvent *e) override {
        if (e->button() == Qt::LeftButton) {
            dragging_ = true;
            // Kept in global coordinates, so the bar moving under the cursor does not skew the
            // next offset.
            start_ = e->globalPosition().toPoint();
        }
    }
    void mouseMoveEvent(QMouseEvent *e) override {
        if (!dragging_) return;
        QPoint p = e->globalPosition().toPoint();
        int offset = horizontal() ? p.y() - start_.y() : p.x() - start_.x();
        if (offset == 0) return;
        // The start point is reset on each move, so offsets add up step by step; commit is false
        // because only the release commits.
        start_ = p;
        moveBy(offset, false);
    }
    void mouseReleaseEvent(QMouseEvent *e) override {
        if (e->button() == Qt::LeftButton && dragging_) {
            dragging_ = false;
            // One commit event per drag, sent on release of the left button.
            if (Control *c = controlOfWidget(this)) fireCtrl(c->panel, c->id, EVENT_COMMIT, 0, 0);
        }
    }

  public:
    void moveBy(int offset, bool commit);

  private:
    bool dragging_ = false;
    QPoint start_;
};

// Moves the bar along its axis by offset and shifts the chosen edge of each attached control by
// the same amount. Attached controls that no longer exist are skipped. Example: offset 10 on a
// horizontal bar moves it 10 down and moves a TOP_EDGE control's top down 10, so that control
// loses 10 pixels of height.
void SplitterBar::moveBy(int offset, bool commit) {
    Control *c = controlOfWidget(this);
    if (!c) return;
    const bool h = horizontal();
    move(h ? x() : x() + offset, h ? y() + offset : y());
    for (auto [id, edge] : c->splitterCtrls) {
        Control *o = findControl(c->panel, id);
        if (!o) continue;
        QRect g = ctrlGeometry(*o);
        switch (edge) {
        case VAL_TOP_EDGE:
            g.setTop(g.top() + offset);
            break;
        case VAL_BOTTOM_EDGE:
            g.setBottom(g.bottom() + offset);
            break;
        case VAL_LEFT_EDGE:
            g.setLeft(g.left() + offset);
            break;
        case VAL_RIGHT_EDGE:
            g.setRight(g.right() + offset);
            break;
        }
        setCtrlGeometry(*o, g);
    }
    // panel and id are copied before the events fire, so the fireCtrl calls do not read them
    // through c.
    const int panel = c->panel, id = c->id;
    fireCtrl(panel, id, EVENT_VAL_CHANGED, offset, 0);
    if (commit) fireCtrl(panel, id, EVENT_COMMIT, 0, 0);
}

} // namespace

QWidget *newSplitterBar(QWidget *parent) {
    return new SplitterBar(parent);
}

// The static_cast requires bar to be a widget made by newSplitterBar.
bool splitterHorizontal(const QWidget *bar) {
    return static_cast<const SplitterBar *>(bar)->horizontal();
}

void moveSplitter(QWidget *bar, int offset, bool commit) {
    static_cast<SplitterBar *>(bar)->moveBy(offset, commit);
}

} // namespace tarq_ui

using namespace tarq_ui;

// The control must exist and differ from the splitter, and edge must lie in the TOP..RIGHT range.
// Duplicates are not checked, so a control added twice has its edge moved twice per step.
int AddCtrlToSplitter(int panel, int splitter, int control, int edge) {
    return withCtrl(panel, splitter, [&](Control &c) -> int {
        if (c.style != CTRL_SPLITTER) return UI_ERR_BAD_CONTROL;
        if (!findControl(panel, control) || control == splitter) return UI_ERR_BAD_CONTROL;
        if (edge < VAL_TOP_EDGE || edge > VAL_RIGHT_EDGE) return UI_ERR_BAD_VALUE;
        c.splitterCtrls.emplace_back(control, edge);
        return UI_OK;
    });
}

// Moves the bar as a drag would, then fires both the value-changed and the commit events.
int OperateSplitter(int panel, int splitter, int offset) {
    return withCtrl(panel, splitter, [&](Control &c) -> int {
        if (c.style != CTRL_SPLITTER) return UI_ERR_BAD_CONTROL;
        static_cast<SplitterBar *>(c.widget.data())->moveBy(offset, true);
        return UI_OK;
    });
}
