// SPDX-License-Identifier: GPL-3.0-or-later
// Graph controls on QCustomPlot: waveform and x-y plots, axes, custom labels, cursors, zoom.
// The only unit that includes qcustomplot.h.
#include "ui_internal.h"
#include "waveform_summary.h"

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarq_ui {

// Plot area backed by QCustomPlot that holds the plots by handle, up to ten crosshair cursors,
// axis label lists and the zoom flags. It turns cursor drags and zooms into panel events through
// fire().
class GraphWidget : public QCustomPlot {
  public:
    // One trace. A waveform keeps only its summary and is resampled on every replot. An x-y plot
    // keeps xs and ys for cursor snapping and point counts, and gives its data to the graph once,
    // when it is plotted.
    struct Plot {
        QCPGraph *graph = nullptr;
        bool waveform = false;
        WaveformSummary summary;
        // Sample i of a waveform lies at x0 + i * dx. PlotWaveform only accepts a dx above zero,
        // and the index arithmetic in refreshWaveforms and nearestIndex depends on that.
        double x0 = 0, dx = 1;
        // Draw every pointFrequency-th sample, but only while refreshWaveforms is not reducing
        // samples to per-column minimum and maximum.
        int pointFrequency = 1;
        std::vector<double> xs, ys; // x-y plots
        // The x range and pixel width at the last resampling. The -1 width makes the first refresh
        // after creation always build the graph data.
        QCPRange lastRange;
        int lastWidth = -1;
        // Kept only so GetPlotAttribute can return the colour that was set, rather than reading it
        // back from the pen.
        int color = 0;
        int lineStyle = VAL_SOLID;
    };
    // Cursor position in plot coordinates. plot and index describe the point it is snapped to, and
    // index is -1 while the cursor is free. v and h are the two lines added to the plot that draw
    // it.
    struct Cursor {
        double x = 0, y = 0;
        int color = VAL_BLACK;
        int style = VAL_LONG_CROSS;
        int mode = VAL_FREE_FORM;
        int plot = 0;
        int index = -1;
        QCPItemStraightLine *v = nullptr, *h = nullptr;
    };

    // Every replot first runs refreshWaveforms through beforeReplot. A replot request is therefore
    // enough to make waveform data follow a new range or width.
    explicit GraphWidget(QWidget *parent) : QCustomPlot(parent) {
        setNoAntialiasingOnDrag(true);
        setPlottingHints(QCP::phFastPolylines | QCP::phCacheLabels);
        xAxis->setRange(0, 10);
        yAxis->setRange(0, 10);
        connect(this, &QCustomPlot::beforeReplot, this, [this] { refreshWaveforms(); });
    }

    // Set by graphBind. fire() reports events under these numbers.
    int panel = 0, ctrl = 0;
    // Keys are handles taken from nextPlot. nextPlot only ever grows, so a deleted handle is never
    // handed out again.
    std::map<int, Plot> plots;
    // The values of the last waveform plots deleted (one per trace of a two-channel view): a trace that
    // is deleted and plotted again with as many values (every pass of an acquisition) takes them over
    // instead of allocating anew.
    static constexpr size_t kSpares = 2;
    std::vector<WaveformSummary> spares;
    // Keeps at most kSpares summaries and drops the oldest one first.
    void keepSpare(WaveformSummary &&s) {
        if (spares.size() == kSpares) spares.erase(spares.begin());
        spares.push_back(std::move(s));
    }
    int nextPlot = 1;
    std::vector<Cursor> cursors;
    // 1-based and not kept within the cursor count, so every reader clamps it to
    // 1..cursors.size().
    int active = 1;
    // 1-based number of the cursor under the mouse drag, or 0 when no drag is in progress.
    int dragging = 0;
    bool zoomX = false, zoomY = false;
    // rescale changes an axis only while its mode is VAL_AUTOSCALE. A user zoom or drag sets both
    // modes back to manual.
    int xMode = VAL_MANUAL, yMode = VAL_MANUAL;
    // Indexed directly by the axis constant. Callers accept only VAL_XAXIS and VAL_LEFT_YAXIS, so
    // those two values must lie in 0..1.
    std::vector<std::pair<double, QString>> labels[2];
    // Axis ranges captured at mouse press. The release handler compares against them to tell
    // whether a drag-zoom changed anything.
    QCPRange pressX, pressY;

    // Any value other than VAL_XAXIS selects the left y axis.
    QCPAxis *axis(int which) { return which == VAL_XAXIS ? xAxis : yAxis; }

    // Removes cursors from the end, so the remaining ones keep their numbers. New cursors start at
    // (0,0) as free-form long crosses.
    void setCursorCount(int n) {
        n = std::clamp(n, 0, 10);
        while (int(cursors.size()) > n) {
            removeItem(cursors.back().v);
            removeItem(cursors.back().h);
            cursors.pop_back();
        }
        while (int(cursors.size()) < n) {
            Cursor c;
            c.v = new QCPItemStraightLine(this);
            c.h = new QCPItemStraightLine(this);
            c.v->setSelectable(false);
            c.h->setSelectable(false);
            cursors.push_back(c);
            // The new cursor's 1-based number equals the new size of the list.
            updateCursor(int(cursors.size()));
        }
    }

    // k is 1-based. Each line is defined through two points, (x,0)–(x,1) and (0,y)–(1,y); a
    // straight line item extends past both, so the cursor spans the plot whatever the axis ranges.
    // A transparent colour removes the pen, but the lines remain.
    void updateCursor(int k) {
        Cursor &c = cursors[k - 1];
        QPen pen(toColor(c.color));
        pen.setWidth(1);
        if (c.color & VAL_TRANSPARENT) pen = QPen(Qt::NoPen);
        c.v->setPen(pen);
        c.h->setPen(pen);
        c.v->point1->setCoords(c.x, 0);
        c.v->point2->setCoords(c.x, 1);
        c.h->point1->setCoords(0, c.y);
        c.h->point2->setCoords(1, c.y);
        // A vertical-line style hides only the horizontal line and a horizontal-line style only
        // the vertical one. Every other style shows both lines.
        c.v->setVisible(c.style != VAL_HORIZONTAL_LINE);
        c.h->setVisible(c.style != VAL_VERTICAL_LINE);
    }

    // Fails for an unknown plot or an index outside 0..size-1. For a waveform, x is computed: x0 =
    // 2, dx = 0.5 and index 4 give x = 4.
    bool plotPoint(int plot, long long index, double *x, double *y) {
        auto it = plots.find(plot);
        if (it == plots.end() || index < 0) return false;
        Plot &p = it->second;
        if (p.waveform) {
            if (size_t(index) >= p.summary.size()) return false;
            *x = p.x0 + double(index) * p.dx;
            *y = p.summary.value(size_t(index));
        } else {
            if (size_t(index) >= p.xs.size()) return false;
            *x = p.xs[size_t(index)];
            *y = p.ys[size_t(index)];
        }
        return true;
    }

    // Returns -1 for an unknown or empty plot. A waveform needs no search: x0 = 0, dx = 0.1 and x
    // = 0.26 round 2.6 to index 3, clamped to 0..n-1. An x-y plot is scanned in full for the
    // smallest |xs[i] - x|, and on a tie the first index wins.
    long long nearestIndex(int plot, double x) {
        auto it = plots.find(plot);
        if (it == plots.end()) return -1;
        Plot &p = it->second;
        if (p.waveform) {
            if (p.summary.size() == 0) return -1;
            double i = std::round((x - p.x0) / p.dx);
            // Written as !(i >= 0) so that a NaN quotient also becomes index 0.
            if (!(i >= 0)) i = 0;
            if (i > double(p.summary.size() - 1)) i = double(p.summary.size() - 1);
            return (long long)i;
        }
        long long best = -1;
        double bd = std::numeric_limits<double>::infinity();
        for (size_t i = 0; i < p.xs.size(); i++)
            if (std::fabs(p.xs[i] - x) < bd) bd = std::fabs(p.xs[i] - x), best = (long long)i;
        return best;
    }

    // Hands QCustomPlot about two points per pixel column of the visible range.
    void refreshWaveforms() {
        // Falls back to the widget width when the axis rect has no size yet, and is never below 1
        // so that 2 * width and the column split stay valid.
        const int width = std::max(1, axisRect()->width() > 0 ? axisRect()->width() : this->width());
        const QCPRange r = xAxis->range();
        for (auto &[h, p] : plots) {
            if (!p.waveform) continue;
            // Nothing is resampled when neither the visible range nor the width changed since the
            // last pass. This covers a replot that only moves a cursor.
            if (p.lastWidth == width && p.lastRange == r) continue;
            p.lastWidth = width;
            p.lastRange = r;
            const size_t n = p.summary.size();
            QVector<QCPGraphData> data;
            if (n > 0 && p.dx > 0) {
                // Takes one extra sample beyond each visible edge so lines run out of the plot.
                // Example: x0 = 0, dx = 1 and range [10.5, 20.2] give a = 9 and b = 22 before
                // clamping.
                double a = std::floor((r.lower - p.x0) / p.dx) - 1;
                double b = std::ceil((r.upper - p.x0) / p.dx) + 1;
                a = std::max(0.0, a);
                b = std::min(double(n - 1), b);
                // a > b after clamping means the range lies wholly beyond the data. The graph then
                // gets an empty data set.
                if (a <= b) {
                    const size_t i0 = size_t(a), i1 = size_t(b);
                    const size_t samples = i1 - i0 + 1;
                    const size_t step = size_t(std::max(1, p.pointFrequency));
                    // When the selected samples fit within two points per column, they are drawn
                    // as they are. Otherwise each column gets its minimum and maximum at one key,
                    // which QCustomPlot draws as a vertical stroke. Example: 1,000,000 samples at
                    // width 500 give 2000 samples per column and 1000 points.
                    if (samples / step <= size_t(2 * width)) {
                        data.reserve(int(samples / step + 1));
                        for (size_t i = i0; i <= i1; i += step)
                            data.append(QCPGraphData(p.x0 + double(i) * p.dx, p.summary.value(i)));
                    } else {
                        data.reserve(2 * width);
                        for (int col = 0; col < width; col++) {
                            // Column col covers samples [first, last). last equals the next
                            // column's first, so no sample is counted twice or skipped.
                            size_t first = i0 + size_t((double(samples) * col) / width);
                            size_t last = i0 + size_t((double(samples) * (col + 1)) / width);
                            if (last <= first) continue;
                            double mn, mx;
                            if (!p.summary.minMax(first, last, &mn, &mx)) continue;
                            double key = p.x0 + double(first) * p.dx;
                            data.append(QCPGraphData(key, mn));
                            data.append(QCPGraphData(key, mx));
                        }
                    }
                }
            }
            // Marked as already sorted; this holds because dx > 0 makes every key larger than the
            // one before.
            p.graph->data()->set(data, true);
        }
    }

    // Takes the union of every plot's x and y extent and applies it only to axes in autoscale
    // mode. Waveforms use x0 to their last sample and the summary's minMax. X-y plots use the
    // graph's own key and value ranges. Empty plots are skipped.
    void rescale() {
        bool any = false;
        double xl = 0, xu = 0, yl = 0, yu = 0;
        for (auto &[h, p] : plots) {
            double a, b, c, d;
            if (p.waveform) {
                if (p.summary.size() == 0 || !p.summary.minMax(0, p.summary.size(), &c, &d)) continue;
                a = p.x0;
                b = p.x0 + double(p.summary.size() - 1) * p.dx;
                if (a > b) std::swap(a, b);
            } else {
                bool found = false;
                QCPRange kr = p.graph->getKeyRange(found);
                if (!found) continue;
                QCPRange vr = p.graph->getValueRange(found);
                if (!found) continue;
                a = kr.lower, b = kr.upper, c = vr.lower, d = vr.upper;
            }
            if (!any)
                xl = a, xu = b, yl = c, yu = d, any = true;
            else
                xl = std::min(xl, a), xu = std::max(xu, b), yl = std::min(yl, c), yu = std::max(yu, d);
        }
        if (!any) return;
        // A single point or flat data would give an empty range. x is widened by 1, and a constant
        // y of 3 becomes [2.5, 3.5].
        if (xu <= xl) xu = xl + 1;
        if (yu <= yl) yl -= 0.5, yu += 0.5;
        if (xMode == VAL_AUTOSCALE) xAxis->setRange(xl, xu);
        if (yMode == VAL_AUTOSCALE) yAxis->setRange(yl, yu);
    }

    // With no labels the default numeric ticker comes back. Otherwise the axis shows exactly the
    // given label texts at their values and nothing else.
    void applyLabels(int which) {
        QCPAxis *ax = axis(which);
        if (labels[which].empty()) {
            ax->setTicker(QSharedPointer<QCPAxisTicker>(new QCPAxisTicker));
            return;
        }
        QSharedPointer<QCPAxisTickerText> t(new QCPAxisTickerText);
        for (auto &[v, s] : labels[which])
            t->addTick(v, s);
        ax->setTicker(t);
        if (ax->orientation() == Qt::Horizontal) {
            // QCustomPlot leaves out a tick label that would stick out of the widget, and a label at
            // either end of the range sticks out by half its width: keep that much room on both sides.
            const QFontMetrics metrics(ax->tickLabelFont());
            int half = 0;
            for (auto &[v, s] : labels[which])
                half = std::max(half, metrics.horizontalAdvance(s) / 2 + 2);
            QMargins m = axisRect()->minimumMargins();
            m.setLeft(half);
            m.setRight(half);
            axisRect()->setMinimumMargins(m);
        }
    }

    // Wheel zoom and mouse drag are switched on together and for the same axes. With both flags
    // off, neither interaction is enabled.
    void applyZoom() {
        Qt::Orientations o;
        if (zoomX) o |= Qt::Horizontal;
        if (zoomY) o |= Qt::Vertical;
        axisRect()->setRangeZoom(o);
        axisRect()->setRangeDrag(o);
        setInteraction(QCP::iRangeZoom, zoomX || zoomY);
        setInteraction(QCP::iRangeDrag, zoomX || zoomY);
    }

    // Sends the event for the panel and control set by graphBind.
    void fire(int event, int d1, int d2) { fireCtrl(panel, ctrl, event, d1, d2); }

    // Returns the lowest-numbered cursor whose shown line lies within 5 px of the point, or 0.
    // Locked and transparent cursors cannot be picked up.
    int cursorNear(const QPointF &pos) {
        for (int k = 1; k <= int(cursors.size()); k++) {
            Cursor &c = cursors[k - 1];
            if (c.mode == VAL_LOCKED || (c.color & VAL_TRANSPARENT)) continue;
            double px = xAxis->coordToPixel(c.x), py = yAxis->coordToPixel(c.y);
            bool nearV = c.style != VAL_HORIZONTAL_LINE && std::fabs(pos.x() - px) <= 5;
            bool nearH = c.style != VAL_VERTICAL_LINE && std::fabs(pos.y() - py) <= 5;
            if (nearV || nearH) return k;
        }
        return 0;
    }

    // Turns the mouse position into plot coordinates clamped to the visible ranges. In snap mode
    // the cursor jumps to the nearest point of its own plot. If that plot has been deleted, the
    // lowest-handle plot is used instead. In that case y comes from the data and may lie outside
    // the y range.
    void dragTo(const QPointF &pos) {
        Cursor &c = cursors[dragging - 1];
        double x = xAxis->pixelToCoord(pos.x()), y = yAxis->pixelToCoord(pos.y());
        x = std::clamp(x, xAxis->range().lower, xAxis->range().upper);
        y = std::clamp(y, yAxis->range().lower, yAxis->range().upper);
        if (c.mode == VAL_SNAP_TO_POINT) {
            int plot = c.plot && plots.count(c.plot) ? c.plot : (plots.empty() ? 0 : plots.begin()->first);
            long long i = nearestIndex(plot, x);
            double px, py;
            if (plotPoint(plot, i, &px, &py)) {
                x = px, y = py;
                c.plot = plot;
                // The index is clamped to INT_MAX because Cursor::index and the public index API
                // are int.
                c.index = int(std::min<long long>(i, INT_MAX));
            }
        } else {
            // Free-form and other unlocked modes lose any snapped index when dragged.
            c.index = -1;
        }
        c.x = x;
        c.y = y;
        updateCursor(dragging);
        replot(rpQueuedReplot);
    }

  protected:
    // A left click first takes the cursor near the pointer. Otherwise, inside the plot area, the
    // active cursor jumps to the click unless it is locked or transparent. Both start a drag and
    // report VAL_CHANGED with the 1-based cursor number. Any other press records the ranges and
    // goes to QCustomPlot for zoom and drag.
    void mousePressEvent(QMouseEvent *e) override {
        if (e->button() == Qt::LeftButton && !cursors.empty()) {
            int k = cursorNear(e->position());
            if (!k && axisRect()->rect().contains(e->position().toPoint())) {
                Cursor &a = cursors[std::clamp(active, 1, int(cursors.size())) - 1];
                if (a.mode != VAL_LOCKED && !(a.color & VAL_TRANSPARENT))
                    k = std::clamp(active, 1, int(cursors.size()));
            }
            if (k) {
                active = k;
                dragging = k;
                dragTo(e->position());
                fire(EVENT_VAL_CHANGED, k, 0);
                return;
            }
        }
        pressX = xAxis->range();
        pressY = yAxis->range();
        QCustomPlot::mousePressEvent(e);
    }
    // During a cursor drag every move reports VAL_CHANGED. The move is not passed on, so the plot
    // does not pan at the same time.
    void mouseMoveEvent(QMouseEvent *e) override {
        if (dragging) {
            dragTo(e->position());
            fire(EVENT_VAL_CHANGED, dragging, 0);
            return;
        }
        QCustomPlot::mouseMoveEvent(e);
    }
    // Releasing a cursor drag sends EVENT_COMMIT. After a range drag that changed an axis, both
    // modes become manual, so a later rescale does not undo the zoom, and EVENT_ZOOM is sent.
    void mouseReleaseEvent(QMouseEvent *e) override {
        if (dragging && e->button() == Qt::LeftButton) {
            int k = dragging;
            dragging = 0;
            fire(EVENT_COMMIT, k, 0);
            return;
        }
        QCustomPlot::mouseReleaseEvent(e);
        if ((zoomX || zoomY) && (xAxis->range() != pressX || yAxis->range() != pressY)) {
            xMode = yMode = VAL_MANUAL;
            fire(EVENT_ZOOM, 0, 0);
        }
    }
    // Compares ranges before and after the base handler, which zooms only when zoom is enabled. A
    // wheel turn without zoom therefore sends no event.
    void wheelEvent(QWheelEvent *e) override {
        QCPRange x = xAxis->range(), y = yAxis->range();
        QCustomPlot::wheelEvent(e);
        if (xAxis->range() != x || yAxis->range() != y) {
            xMode = yMode = VAL_MANUAL;
            fire(EVENT_ZOOM, 0, 0);
        }
    }
};

QWidget *createGraph(QWidget *parent) {
    auto *g = new GraphWidget(parent);
    return g;
}

// Gives nullptr for any widget that is not a GraphWidget. withGraph reports that as a bad control.
GraphWidget *asGraph(QWidget *w) {
    return dynamic_cast<GraphWidget *>(w);
}

void graphBind(GraphWidget *g, int panel, int control) {
    if (!g) return;
    g->panel = panel;
    g->ctrl = control;
}

int graphSetAttribute(GraphWidget *g, int attribute, int value) {
    if (!g) return UI_ERR_BAD_CONTROL;
    switch (attribute) {
    case ATTR_NUM_CURSORS:
        // Out-of-range counts are rejected here, even though setCursorCount would clamp them.
        if (value < 0 || value > 10) return UI_ERR_BAD_VALUE;
        g->setCursorCount(value);
        g->replot(QCustomPlot::rpQueuedReplot);
        return UI_OK;
    case ATTR_ZOOM_X:
        g->zoomX = value != 0;
        g->applyZoom();
        return UI_OK;
    case ATTR_ZOOM_Y:
        g->zoomY = value != 0;
        g->applyZoom();
        return UI_OK;
    case ATTR_PLOT_BGCOLOR:
        g->axisRect()->setBackground(QBrush(toColor(value)));
        g->replot(QCustomPlot::rpQueuedReplot);
        return UI_OK;
    case ATTR_GRID_COLOR:
        // A pen width of 0 is QPainter's cosmetic one-pixel line, so the grid keeps that width at
        // any scale.
        g->xAxis->grid()->setPen(QPen(toColor(value), 0, Qt::DotLine));
        g->yAxis->grid()->setPen(QPen(toColor(value), 0, Qt::DotLine));
        g->replot(QCustomPlot::rpQueuedReplot);
        return UI_OK;
    // Only a replot is needed: refreshWaveforms sees the changed width and resamples.
    case ATTR_WIDTH: // geometry changed
        g->replot(QCustomPlot::rpQueuedReplot);
        return UI_OK;
    default:
        return UI_ERR_BAD_ATTRIBUTE;
    }
}

int graphSetAttribute(GraphWidget *g, int attribute, const QString &value) {
    if (!g) return UI_ERR_BAD_CONTROL;
    if (attribute == ATTR_XNAME)
        g->xAxis->setLabel(value);
    else if (attribute == ATTR_YNAME)
        g->yAxis->setLabel(value);
    else
        return UI_ERR_BAD_ATTRIBUTE;
    g->replot(QCustomPlot::rpQueuedReplot);
    return UI_OK;
}

int graphGetAttribute(GraphWidget *g, int attribute, int *value) {
    if (!g) return UI_ERR_BAD_CONTROL;
    switch (attribute) {
    case ATTR_NUM_CURSORS:
        *value = int(g->cursors.size());
        return UI_OK;
    case ATTR_ZOOM_X:
        *value = g->zoomX;
        return UI_OK;
    case ATTR_ZOOM_Y:
        *value = g->zoomY;
        return UI_OK;
    default:
        return UI_ERR_BAD_ATTRIBUTE;
    }
}

int graphGetAttribute(GraphWidget *g, int attribute, QString *value) {
    if (!g) return UI_ERR_BAD_CONTROL;
    if (attribute == ATTR_XNAME)
        *value = g->xAxis->label();
    else if (attribute == ATTR_YNAME)
        *value = g->yAxis->label();
    else
        return UI_ERR_BAD_ATTRIBUTE;
    return UI_OK;
}

namespace {

// Line width comes from the plot style and the dash pattern from the line style. QCustomPlot's
// adaptive sampling is turned off; waveforms are already reduced by refreshWaveforms. Scatter
// drops the line. Scatter and connected points get 5 px markers, and point styles other than solid
// circle and none become squares.
void stylePlot(QCPGraph *graph, int plotStyle, int pointStyle, int lineStyle, int color) {
    QPen pen(toColor(color));
    pen.setWidth(plotStyle == VAL_FAT_LINE ? 2 : 1);
    pen.setStyle(lineStyle == VAL_DASH ? Qt::DashLine : lineStyle == VAL_DOT ? Qt::DotLine : Qt::SolidLine);
    graph->setPen(pen);
    graph->setAdaptiveSampling(false);
    if (plotStyle == VAL_SCATTER) graph->setLineStyle(QCPGraph::lsNone);
    if (plotStyle == VAL_SCATTER || plotStyle == VAL_CONNECTED_POINTS)
        graph->setScatterStyle(QCPScatterStyle(pointStyle == VAL_SOLID_CIRCLE ? QCPScatterStyle::ssDisc
                                               : pointStyle == VAL_NO_POINT   ? QCPScatterStyle::ssNone
                                                                              : QCPScatterStyle::ssSquare,
                                               5));
}

// The element size of `in` must match `type`. The resize can throw bad_alloc, which graphPlotXY
// catches. An unknown type returns false with `out` already resized. With n = 0 it returns true
// whatever the type, so callers check validType first.
bool readValues(const void *in, size_t n, int type, std::vector<double> *out) {
    out->resize(n);
    for (size_t i = 0; i < n; i++) {
        switch (type) {
        case VAL_DOUBLE:
            (*out)[i] = static_cast<const double *>(in)[i];
            break;
        case VAL_FLOAT:
            (*out)[i] = static_cast<const float *>(in)[i];
            break;
        case VAL_INTEGER:
            (*out)[i] = static_cast<const int32_t *>(in)[i];
            break;
        case VAL_SHORT_INTEGER:
            (*out)[i] = static_cast<const int16_t *>(in)[i];
            break;
        case VAL_UNSIGNED_INTEGER:
            (*out)[i] = static_cast<const uint32_t *>(in)[i];
            break;
        default:
            return false;
        }
    }
    return true;
}

// Runs f on the GUI thread through onGui and returns its result. The panel is checked first, then
// that the control exists and has a widget, then that the widget is a graph, each with its own
// error code.
template <class F> int withGraph(int panel, int control, F &&f) {
    return onGui([&]() -> int {
        if (!findPanel(panel)) return UI_ERR_BAD_PANEL;
        Control *c = findControl(panel, control);
        if (!c || !c->widget) return UI_ERR_BAD_CONTROL;
        GraphWidget *g = asGraph(c->widget);
        if (!g) return UI_ERR_BAD_CONTROL;
        return f(*g);
    });
}

// Exactly the five element types that readValues can convert.
bool validType(int t) {
    return t == VAL_DOUBLE || t == VAL_FLOAT || t == VAL_INTEGER || t == VAL_SHORT_INTEGER ||
           t == VAL_UNSIGNED_INTEGER;
}

} // namespace

// count 0 is accepted with null arrays and makes an empty plot. The returned handle is positive
// and comes from nextPlot.
int graphPlotXY(GraphWidget *g, const void *x, const void *y, size_t count, int xType, int yType,
                int plotStyle, int pointStyle, int lineStyle, int color) {
    if (!validType(xType) || !validType(yType) || (count && (!x || !y))) return UI_ERR_BAD_VALUE;
    GraphWidget::Plot p;
    try {
        if (!readValues(x, count, xType, &p.xs) || !readValues(y, count, yType, &p.ys))
            return UI_ERR_BAD_VALUE;
    } catch (const std::bad_alloc &) {
        return UI_ERR_NO_MEMORY;
    }
    p.graph = g->addGraph();
    stylePlot(p.graph, plotStyle, pointStyle, lineStyle, color);
    // QCustomPlot may sort its own copy of the data by key. xs and ys keep the caller's order, so
    // cursor indices refer to the caller's arrays.
    QVector<double> kx(p.xs.begin(), p.xs.end()), vy(p.ys.begin(), p.ys.end());
    p.graph->setData(kx, vy);
    p.color = color;
    int h = g->nextPlot++;
    g->plots[h] = std::move(p);
    g->rescale();
    g->replot(QCustomPlot::rpQueuedReplot);
    return h;
}

} // namespace tarq_ui

using namespace tarq_ui;

// Returns the new plot handle or a negative error. gain and offset go to the summary's assign
// together with the raw values. The graph gets no data here; the queued replot's refreshWaveforms
// fills it.
int PlotWaveform(int panel, int control, const void *y, size_t count, int dataType, double gain,
                 double offset, double initialX, double xIncrement, int plotStyle, int pointStyle,
                 int lineStyle, int pointFrequency, int color) {
    return withGraph(panel, control, [&](GraphWidget &g) -> int {
        if (!validType(dataType) || (count && !y)) return UI_ERR_BAD_VALUE;
        // A zero, negative or non-finite increment would break the index arithmetic in
        // refreshWaveforms and nearestIndex, so it is rejected.
        if (!std::isfinite(gain) || !std::isfinite(offset) || !std::isfinite(initialX) ||
            !std::isfinite(xIncrement) || xIncrement <= 0)
            return UI_ERR_BAD_VALUE;
        // nextPlot is never a live key, so this always inserts a new entry.
        auto it = g.plots.emplace(g.nextPlot, GraphWidget::Plot{}).first;
        GraphWidget::Plot &p = it->second;
        // Only a spare with exactly count values is reused, which allows the summary's storage to
        // be reused. With count 0 nothing matches.
        auto same = std::find_if(g.spares.begin(), g.spares.end(),
                                 [count](const WaveformSummary &s) { return count && s.size() == count; });
        if (same != g.spares.end()) {
            p.summary = std::move(*same);
            g.spares.erase(same);
        } else {
            g.spares.clear(); // spares of another size are let go before the new values come
        }
        // On failure the entry is removed again and nextPlot is not advanced, so the handle is
        // free for the next call.
        if (!p.summary.assign(y, count, dataType, gain, offset)) {
            g.plots.erase(it);
            return UI_ERR_NO_MEMORY;
        }
        p.waveform = true;
        p.x0 = initialX;
        p.dx = xIncrement;
        p.pointFrequency = std::max(1, pointFrequency);
        p.color = color;
        p.graph = g.addGraph();
        stylePlot(p.graph, plotStyle, pointStyle, lineStyle, color);
        g.rescale();
        g.replot(QCustomPlot::rpQueuedReplot);
        return g.nextPlot++;
    });
}

// pointFrequency is accepted for the interface only; x-y plots draw every point.
int PlotXY(int panel, int control, const void *x, const void *y, size_t count, int xType, int yType,
           int plotStyle, int pointStyle, int lineStyle, int pointFrequency, int color) {
    (void)pointFrequency;
    return withGraph(panel, control, [&](GraphWidget &g) -> int {
        return graphPlotXY(&g, x, y, count, xType, yType, plotStyle, pointStyle, lineStyle, color);
    });
}

// Handles are collected first because erasing from the map while looping over it would break the
// loop. Cursors snapped to a deleted plot become free but keep their position. A refresh value
// other than immediate or delayed draw leaves the screen unchanged until the next replot.
int DeleteGraphPlot(int panel, int control, int plot, int refresh) {
    return withGraph(panel, control, [&](GraphWidget &g) -> int {
        std::vector<int> victims;
        if (plot == VAL_ALL_PLOTS) {
            for (auto &[h, p] : g.plots)
                victims.push_back(h);
        } else {
            if (!g.plots.count(plot)) return UI_ERR_BAD_PLOT;
            victims.push_back(plot);
        }
        for (int h : victims) {
            // Waveform values go to keepSpare, so the same trace plotted again with as many
            // samples can take them over.
            if (g.plots[h].waveform && g.plots[h].summary.size()) g.keepSpare(std::move(g.plots[h].summary));
            g.removeGraph(g.plots[h].graph);
            g.plots.erase(h);
            for (auto &c : g.cursors)
                if (c.plot == h) c.plot = 0, c.index = -1;
        }
        if (refresh == VAL_IMMEDIATE_DRAW)
            g.replot(QCustomPlot::rpImmediateRefresh);
        else if (refresh == VAL_DELAYED_DRAW)
            g.replot(QCustomPlot::rpQueuedReplot);
        return UI_OK;
    });
}

int RefreshGraph(int panel, int control) {
    return withGraph(panel, control, [&](GraphWidget &g) -> int {
        g.replot(QCustomPlot::rpImmediateRefresh);
        return UI_OK;
    });
}

// Starts from the graph's current pen, so setting one attribute keeps the other two. An unknown
// attribute returns before the pen is touched.
int SetPlotAttribute(int panel, int control, int plot, int attribute, int value) {
    return withGraph(panel, control, [&](GraphWidget &g) -> int {
        auto it = g.plots.find(plot);
        if (it == g.plots.end()) return UI_ERR_BAD_PLOT;
        QPen pen = it->second.graph->pen();
        if (attribute == ATTR_TRACE_COLOR)
            pen.setColor(toColor(value)), it->second.color = value;
        else if (attribute == ATTR_PLOT_THICKNESS)
            pen.setWidth(std::max(1, value));
        else if (attribute == ATTR_LINE_STYLE) {
            pen.setStyle(value == VAL_DASH ? Qt::DashLine : value == VAL_DOT ? Qt::DotLine : Qt::SolidLine);
            it->second.lineStyle = value;
        } else
            return UI_ERR_BAD_ATTRIBUTE;
        it->second.graph->setPen(pen);
        g.replot(QCustomPlot::rpQueuedReplot);
        return UI_OK;
    });
}

int GetPlotAttribute(int panel, int control, int plot, int attribute, int *value) {
    return withGraph(panel, control, [&](GraphWidget &g) -> int {
        auto it = g.plots.find(plot);
        if (it == g.plots.end()) return UI_ERR_BAD_PLOT;
        if (!value) return UI_ERR_BAD_VALUE;
        if (attribute == ATTR_TRACE_COLOR)
            *value = it->second.color;
        else if (attribute == ATTR_PLOT_THICKNESS)
            *value = it->second.graph->pen().width();
        else if (attribute == ATTR_LINE_STYLE)
            *value = it->second.lineStyle;
        else if (attribute == ATTR_NUM_POINTS) {
            // Counts the stored samples or pairs, not the points on screen, clamped to fit an int.
            size_t n = it->second.waveform ? it->second.summary.size() : it->second.xs.size();
            *value = int(std::min<size_t>(n, INT_MAX));
        } else
            return UI_ERR_BAD_ATTRIBUTE;
        return UI_OK;
    });
}

// Both modes must lie between VAL_MANUAL and VAL_NO_CHANGE. Manual needs finite limits with min <
// max. NO_CHANGE keeps that axis's mode and range. rescale then refits any axis left in autoscale:
// xMode = VAL_AUTOSCALE with yMode = VAL_NO_CHANGE refits x only.
int SetAxisRange(int panel, int control, int xMode, double xMin, double xMax, int yMode, double yMin,
                 double yMax) {
    return withGraph(panel, control, [&](GraphWidget &g) -> int {
        for (int m : {xMode, yMode})
            if (m < VAL_MANUAL || m > VAL_NO_CHANGE) return UI_ERR_BAD_VALUE;
        if (xMode == VAL_MANUAL && !(std::isfinite(xMin) && std::isfinite(xMax) && xMin < xMax))
            return UI_ERR_BAD_VALUE;
        if (yMode == VAL_MANUAL && !(std::isfinite(yMin) && std::isfinite(yMax) && yMin < yMax))
            return UI_ERR_BAD_VALUE;
        if (xMode != VAL_NO_CHANGE) g.xMode = xMode;
        if (yMode != VAL_NO_CHANGE) g.yMode = yMode;
        if (xMode == VAL_MANUAL) g.xAxis->setRange(xMin, xMax);
        if (yMode == VAL_MANUAL) g.yAxis->setRange(yMin, yMax);
        g.rescale();
        g.replot(QCustomPlot::rpQueuedReplot);
        return UI_OK;
    });
}

int GetAxisRange(int panel, int control, int *xMode, double *xMin, double *xMax, int *yMode, double *yMin,
                 double *yMax) {
    // Any output pointer may be null; that value is skipped.
    return withGraph(panel, control, [&](GraphWidget &g) -> int {
        if (xMode) *xMode = g.xMode;
        if (xMin) *xMin = g.xAxis->range().lower;
        if (xMax) *xMax = g.xAxis->range().upper;
        if (yMode) *yMode = g.yMode;
        if (yMin) *yMin = g.yAxis->range().lower;
        if (yMax) *yMax = g.yAxis->range().upper;
        return UI_OK;
    });
}

// Sets one axis and passes VAL_NO_CHANGE for the other. Axes other than x and the left y axis are
// rejected.
int SetAxisScalingMode(int panel, int control, int axis, int mode, double min, double max) {
    if (axis == VAL_XAXIS) return SetAxisRange(panel, control, mode, min, max, VAL_NO_CHANGE, 0, 0);
    if (axis == VAL_LEFT_YAXIS) return SetAxisRange(panel, control, VAL_NO_CHANGE, 0, 0, mode, min, max);
    return UI_ERR_BAD_VALUE;
}

int GetAxisScalingMode(int panel, int control, int axis, int *mode, double *min, double *max) {
    if (axis == VAL_XAXIS) return GetAxisRange(panel, control, mode, min, max, nullptr, nullptr, nullptr);
    if (axis == VAL_LEFT_YAXIS)
        return GetAxisRange(panel, control, nullptr, nullptr, nullptr, mode, min, max);
    return UI_ERR_BAD_VALUE;
}

// index -1 appends; 0..size inserts before that position. The list is kept in call order, and
// applyLabels rebuilds the ticker from it each time.
int InsertAxisItem(int panel, int control, int axis, int index, const char *label, double value) {
    return withGraph(panel, control, [&](GraphWidget &g) -> int {
        if (axis != VAL_XAXIS && axis != VAL_LEFT_YAXIS) return UI_ERR_BAD_VALUE;
        auto &l = g.labels[axis];
        if (index < -1 || index > int(l.size())) return UI_ERR_BAD_INDEX;
        l.insert(index < 0 ? l.end() : l.begin() + index, {value, fromUtf8(label)});
        g.applyLabels(axis);
        g.replot(QCustomPlot::rpQueuedReplot);
        return UI_OK;
    });
}

int ReplaceAxisItem(int panel, int control, int axis, int index, const char *label, double value) {
    return withGraph(panel, control, [&](GraphWidget &g) -> int {
        if (axis != VAL_XAXIS && axis != VAL_LEFT_YAXIS) return UI_ERR_BAD_VALUE;
        auto &l = g.labels[axis];
        if (index < 0 || index >= int(l.size())) return UI_ERR_BAD_INDEX;
        l[index] = {value, fromUtf8(label)};
        g.applyLabels(axis);
        g.replot(QCustomPlot::rpQueuedReplot);
        return UI_OK;
    });
}

int DeleteAxisItem(int panel, int control, int axis, int index, int count) {
    return withGraph(panel, control, [&](GraphWidget &g) -> int {
        if (axis != VAL_XAXIS && axis != VAL_LEFT_YAXIS) return UI_ERR_BAD_VALUE;
        auto &l = g.labels[axis];
        if (index < 0 || index >= int(l.size())) return UI_ERR_BAD_INDEX;
        // A negative count deletes to the end, and a large count stops at the end. Example: 5
        // labels, index 3 and count 10 erase labels 3 and 4.
        size_t last = count < 0 ? l.size() : std::min(l.size(), size_t(index) + size_t(count));
        l.erase(l.begin() + index, l.begin() + long(last));
        g.applyLabels(axis);
        g.replot(QCustomPlot::rpQueuedReplot);
        return UI_OK;
    });
}

int GetNumAxisItems(int panel, int control, int axis, int *count) {
    return withGraph(panel, control, [&](GraphWidget &g) -> int {
        if (axis != VAL_XAXIS && axis != VAL_LEFT_YAXIS) return UI_ERR_BAD_VALUE;
        if (!count) return UI_ERR_BAD_VALUE;
        *count = int(g.labels[axis].size());
        return UI_OK;
    });
}

namespace {
// Cursor numbers are 1-based and checked against the current cursor count before f sees the
// cursor.
template <class F> int withCursor(int panel, int control, int cursor, F &&f) {
    return withGraph(panel, control, [&](GraphWidget &g) -> int {
        if (cursor < 1 || cursor > int(g.cursors.size())) return UI_ERR_BAD_INDEX;
        return f(g, g.cursors[cursor - 1]);
    });
}
} // namespace

int SetCursorAttribute(int panel, int control, int cursor, int attribute, int value) {
    return withCursor(panel, control, cursor, [&](GraphWidget &g, GraphWidget::Cursor &c) -> int {
        switch (attribute) {
        case ATTR_CURSOR_COLOR:
            // Accepts 24-bit colours or VAL_TRANSPARENT exactly. updateCursor and the mouse
            // handlers test the transparency bit with &.
            if (value < 0 || (value > 0xFFFFFF && value != VAL_TRANSPARENT)) return UI_ERR_BAD_VALUE;
            c.color = value;
            break;
        case ATTR_CROSS_HAIR_STYLE:
            if (value < VAL_LONG_CROSS || value > VAL_SHORT_CROSS) return UI_ERR_BAD_VALUE;
            c.style = value;
            break;
        case ATTR_CURSOR_MODE:
            if (value < VAL_FREE_FORM || value > VAL_LOCKED) return UI_ERR_BAD_VALUE;
            c.mode = value;
            // Locking the cursor that is being dragged ends the drag at once, and no EVENT_COMMIT
            // is sent for it.
            if (g.dragging == cursor && value == VAL_LOCKED) g.dragging = 0;
            break;
        default:
            return UI_ERR_BAD_ATTRIBUTE;
        }
        g.updateCursor(cursor);
        g.replot(QCustomPlot::rpQueuedReplot);
        return UI_OK;
    });
}

int GetCursorAttribute(int panel, int control, int cursor, int attribute, int *value) {
    return withCursor(panel, control, cursor, [&](GraphWidget &, GraphWidget::Cursor &c) -> int {
        if (!value) return UI_ERR_BAD_VALUE;
        if (attribute == ATTR_CURSOR_COLOR)
            *value = c.color;
        else if (attribute == ATTR_CROSS_HAIR_STYLE)
            *value = c.style;
        else if (attribute == ATTR_CURSOR_MODE)
            *value = c.mode;
        else
            return UI_ERR_BAD_ATTRIBUTE;
        return UI_OK;
    });
}

// The position is not clamped to the axis ranges. Clearing index marks the cursor as no longer on
// a point; GetGraphCursorIndex then reports plot 0.
int SetGraphCursor(int panel, int control, int cursor, double x, double y) {
    return withCursor(panel, control, cursor, [&](GraphWidget &g, GraphWidget::Cursor &c) -> int {
        if (!std::isfinite(x) || !std::isfinite(y)) return UI_ERR_BAD_VALUE;
        c.x = x;
        c.y = y;
        c.index = -1;
        g.updateCursor(cursor);
        g.replot(QCustomPlot::rpQueuedReplot);
        return UI_OK;
    });
}

int GetGraphCursor(int panel, int control, int cursor, double *x, double *y) {
    return withCursor(panel, control, cursor, [&](GraphWidget &, GraphWidget::Cursor &c) -> int {
        if (x) *x = c.x;
        if (y) *y = c.y;
        return UI_OK;
    });
}

// Places the cursor exactly on the point in any mode, not only in snap mode.
int SetGraphCursorIndex(int panel, int control, int cursor, int plot, int index) {
    return withCursor(panel, control, cursor, [&](GraphWidget &g, GraphWidget::Cursor &c) -> int {
        if (!g.plots.count(plot)) return UI_ERR_BAD_PLOT;
        double x, y;
        if (!g.plotPoint(plot, index, &x, &y)) return UI_ERR_BAD_INDEX;
        c.x = x;
        c.y = y;
        c.plot = plot;
        c.index = index;
        g.updateCursor(cursor);
        g.replot(QCustomPlot::rpQueuedReplot);
        return UI_OK;
    });
}

int GetGraphCursorIndex(int panel, int control, int cursor, int *plot, int *index) {
    return withCursor(panel, control, cursor, [&](GraphWidget &, GraphWidget::Cursor &c) -> int {
        // The plot is reported only while the cursor sits on a point, because plot can outlast a
        // cleared index.
        if (plot) *plot = c.index >= 0 ? c.plot : 0;
        if (index) *index = c.index;
        return UI_OK;
    });
}

int SetActiveGraphCursor(int panel, int control, int cursor) {
    return withCursor(panel, control, cursor, [&](GraphWidget &g, GraphWidget::Cursor &) -> int {
        g.active = cursor;
        return UI_OK;
    });
}

// Reports the active cursor clamped to the existing cursors, the same clamping the mouse handler
// uses.
int GetActiveGraphCursor(int panel, int control, int *cursor) {
    return withGraph(panel, control, [&](GraphWidget &g) -> int {
        if (!cursor) return UI_ERR_BAD_VALUE;
        if (g.cursors.empty()) return UI_ERR_BAD_INDEX;
        *cursor = std::clamp(g.active, 1, int(g.cursors.size()));
        return UI_OK;
    });
}

// The pixel is given relative to the panel widget and is mapped into graph coordinates before
// conversion. withGraph has already checked that the panel exists.
int GetGraphCoordsFromPoint(int panel, int control, Point pixel, double *x, double *y) {
    return withGraph(panel, control, [&](GraphWidget &g) -> int {
        Panel *p = findPanel(panel);
        QPoint local = g.mapFrom(p->widget, QPoint(pixel.x, pixel.y));
        if (x) *x = g.xAxis->pixelToCoord(local.x());
        if (y) *y = g.yAxis->pixelToCoord(local.y());
        return UI_OK;
    });
}

int GetGraphPointFromCoords(int panel, int control, double x, double y, Point *pixel) {
    return withGraph(panel, control, [&](GraphWidget &g) -> int {
        if (!pixel) return UI_ERR_BAD_VALUE;
        Panel *p = findPanel(panel);
        // The plot position is rounded to the nearest whole pixel, then mapped to panel
        // coordinates.
        QPoint local(int(std::lround(g.xAxis->coordToPixel(x))), int(std::lround(g.yAxis->coordToPixel(y))));
        QPoint pp = g.mapTo(p->widget, local);
        *pixel = Point{pp.x(), pp.y()};
        return UI_OK;
    });
}

// The position is relative to the panel, not to the control, and is read from the global pointer
// position. A control of 0 skips the control check. Button and modifier state come from
// currentMouseState.
int GetRelativeMouseState(int panel, int control, int *x, int *y, int *leftDown, int *rightDown,
                          int *keyModifiers) {
    return onGui([&]() -> int {
        Panel *p = findPanel(panel);
        if (!p || !p->widget) return UI_ERR_BAD_PANEL;
        if (control && !findControl(panel, control)) return UI_ERR_BAD_CONTROL;
        QPoint pos = p->widget->mapFromGlobal(QCursor::pos());
        int l, r, m;
        currentMouseState(&l, &r, &m);
        if (x) *x = pos.x();
        if (y) *y = pos.y();
        if (leftDown) *leftDown = l;
        if (rightDown) *rightDown = r;
        if (keyModifiers) *keyModifiers = m;
        return UI_OK;
    });
}
