// SPDX-License-Identifier: GPL-3.0-or-later
// The spectrum view: the amplitude spectra of the records the channels hold, in dBm, plotted from the
// first bin visible on the frequency axis at the bins' true frequencies (the upper band mirrored), the
// peak mode of the measurement cursors, and the view's two handlers.
//
// The computation is SpectrumBuilder's (no toolkit). Events are let through only before its results are
// used, so a handler that runs inside a progress step here never finds them half used; a build asked for
// meanwhile is made once this one is done.
#include "spectrum_view.h"
#include "analysis.h"
#include "panel_instrument.h"
#include "panel_session.h"

#include <algorithm>
#include <span>

namespace tarq::shell {
namespace {

constexpr int kSpectrumView = 1;
constexpr int kSpectrumProgressKind = 4;

bool viewShown(const PanelSession *r) {
    const GraphView &v = r->views[kSpectrumView];
    return v.base && v.base->node.shown && v.graph > 0;
}

// The samples channel k holds from the last read, or none (off, never read, or read no more).
std::span<const double> heldRecord(const PanelSession *r, int k) {
    const ChannelData &c = r->channelData[k];
    if (!r->config.channel[k].enabled || !c.dataValid || c.samples.empty()) return {};
    return c.samples;
}

// Cursor k+1 follows the highest bin of channel k among those plotted.
void placePeakCursor(PanelSession *r, int k, std::span<const double> plotted) {
    GraphView &v = r->views[kSpectrumView];
    double max = 0.0, min = 0.0;
    int64_t imax = -1, imin = -1;
    if (plotted.empty() || MaxMin1D(plotted.data(), static_cast<int64_t>(plotted.size()), &max, &imax, &min,
                                    &imin) != TARQ_ANALYSIS_SUCCESS)
        return;
    if (imax < 0 || imax > INT32_MAX) return;
    CursorEntry &e = v.cursors[k];
    e.peakIndex = static_cast<int32_t>(imax);
    SetGraphCursorIndex(v.base->panel, v.graph, k + 1, v.plots[k][0], e.peakIndex);
    GetGraphCursor(v.base->panel, v.graph, k + 1, &e.x, &e.y);
}

// One build and its plots; false when it was stopped or failed (plots unchanged).
bool buildOnce(PanelSession *r) {
    GraphView &v = r->views[kSpectrumView];
    const std::span<const double> records[2] = {heldRecord(r, 0), heldRecord(r, 1)};
    if (records[0].empty() && records[1].empty()) return true; // nothing to show: the old plots stay
    const size_t n = !records[0].empty() ? records[0].size() : records[1].size();
    ProgressBegin(r, kSpectrumProgressKind, static_cast<int32_t>(std::min<size_t>(n / 2, INT32_MAX)));
    struct EndProgress {
        PanelSession *r;
        ~EndProgress() { ProgressEnd(r); }
    } end{r};
    if (ProgressStep(r, 0)) return false;
    SpectrumSettings s;
    s.window = r->config.fftWindow;
    s.spanCode = r->config.spanCode;
    s.wantPhase = false; // the view shows levels only
    s.floorDbm = v.yResetBottom;
    // Read again after the step: a handler inside it may have hidden the view or changed the record.
    if (!viewShown(r)) return true;
    const std::span<const double> now[2] = {heldRecord(r, 0), heldRecord(r, 1)};
    // The builder keeps its block while records keep their length; a record of another length lets the
    // old block go first, so that a long record once built does not stay held beside a short one.
    const size_t length = !now[0].empty() ? now[0].size() : now[1].size();
    if (length != SpectrumOf(r).recordLength) SpectrumOf(r).builder.release();
    SpectrumOf(r).recordLength = length;
    const SpectrumStatus status = SpectrumOf(r).builder.build(now[0], now[1], s);
    if (status != SpectrumStatus::Ok) {
        // Once per run: in a cycle the same refusal after every pass would leave the user no moment
        // to reach Stop.
        const std::string message = spectrumMessage(status, r->language);
        const bool repeated = r->gate.running(Operation::Run) && message == SpectrumOf(r).messageShown;
        if (!message.empty() && !repeated) ShowMessage(r, message);
        SpectrumOf(r).messageShown = message;
        return status == SpectrumStatus::NothingToDo;
    }
    // From here on nothing lets events through until the plots are made from the builder's results.
    const int panel = v.base->panel;
    const bool upper = isUpperBand(s.spanCode);
    double df = 0.0;
    for (int k = 0; k < 2; ++k)
        if (SpectrumOf(r).builder.channel(k).transformed) df = SpectrumOf(r).builder.channel(k).df;
    if (!(df > 0.0)) return true;
    v.sampleInterval = df;
    double xmin = 0.0, xmax = 0.0;
    GetAxisRange(panel, v.graph, nullptr, &xmin, &xmax, nullptr, nullptr, nullptr);
    const bool peak = v.cursorsOn && v.peakMode;
    bool drawn = false;
    for (int k = 0; k < 2; ++k) {
        const ChannelSpectrum &c = SpectrumOf(r).builder.channel(k);
        if (!c.transformed) continue; // no plot from a channel without a result in this pass
        const int64_t bins = static_cast<int64_t>(c.dbm.size());
        const int64_t first = firstVisibleBin(xmin, c.df, upper, bins);
        if (first < 0) continue; // the whole spectrum lies left of the axis
        for (int slot = 0; slot < kPlotSlots; ++slot) {
            int &handle = v.plots[k][slot];
            if (handle > 0) DeleteGraphPlot(panel, v.graph, handle, VAL_NO_DRAW);
            handle = 0;
        }
        const std::span<const double> plotted = c.dbm.subspan(static_cast<size_t>(first));
        const int handle = PlotWaveform(panel, v.graph, plotted.data(), plotted.size(), VAL_DOUBLE, 1.0, 0.0,
                                        binFrequency(first, c.df, upper), c.df, VAL_THIN_LINE, VAL_NO_POINT,
                                        VAL_SOLID, 1, r->channelData[k].color);
        v.plots[k][0] = handle > 0 ? handle : 0;
        if (handle > 0 && peak) placePeakCursor(r, k, plotted);
        drawn = true;
    }
    if (drawn) {
        RefreshGraph(panel, v.graph);
        ShowCursors(r, kSpectrumView);
    }
    return true;
}

} // namespace

void SetSpectrumLevelRange(PanelSession *r) {
    r->views[1].yResetTop = SpectrumTopDbm(r);
    r->views[1].yResetBottom = r->views[1].yResetTop - 130.0;
}

void SpectrumRunBegins(PanelSession *r) {
    SpectrumOf(r).messageShown.clear();
}

int BuildSpectrum(PanelSession *r) {
    if (!r || !viewShown(r)) return 0; // a hidden view computes nothing
    // A run posted but not begun builds the spectrum itself.
    if (r->gate.module() == Operation::Run && r->progress.kinds.empty()) return 0;
    if (r->gate.running(Operation::Spectrum)) {
        SpectrumOf(r).again = 1; // the running build makes it when it is done
        return 0;
    }
    const OperationGate::Token op = r->gate.tryBegin(Operation::Spectrum);
    if (!op) return 0; // a zoom or a measurement redraws the views meanwhile
    // A few rounds at most: each is a handler's change made while the previous one let events through.
    for (int round = 0; round < 4; ++round) {
        SpectrumOf(r).again = 0;
        if (!buildOnce(r) || !SpectrumOf(r).again || r->gate.quitRequested()) break;
    }
    return 0;
}

int FFTCallback(int panel, int control, int event, void *data, int, int) {
    if (event != EVENT_COMMIT) return 0;
    PanelSession *r = LookupRecordFromToolBar(data, panel, control);
    if (r) BuildSpectrum(r);
    return 0;
}

int FFTWCallback(int panel, int control, int event, void *data, int, int) {
    if (event != EVENT_VAL_CHANGED) return 0;
    PanelSession *r = LookupRecord(data, panel);
    if (!r) return 0;
    int index = 0;
    if (GetCtrlIndex(panel, control, &index) < 0 || index < 0 || index >= kSpectrumWindowCount) return 0;
    r->config.fftWindow = static_cast<uint16_t>(index);
    BuildSpectrum(r); // a running acquisition goes on: no progress display is ended here
    return 0;
}

} // namespace tarq::shell
