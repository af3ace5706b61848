// SPDX-License-Identifier: GPL-3.0-or-later
// The progress display: a long operation runs in the panel thread and lets events through at every
// step, so Stop and tarq_close are seen there; one worker animates the status text every 100 ms.
//
// The display shows progress only: what may run, and whether a Stop was asked for, is the operation
// gate's to say. Only the panel thread ends a display; the worker only animates the text.
#include "panel_session.h"
#include "shell_text.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace tarq::shell {
namespace {

constexpr int kTextThreshold = 32768; // operations of more units than this show their name
constexpr std::size_t kDotsCut = 30;

// Wakes the workers when a display ends: the panel thread waits for its worker, and a worker that
// looked at the end only every 10 ms added up to that much to every short operation (a spectrum view
// of a million samples is about 30 ms of work).
std::mutex g_wakeMutex;
std::condition_variable g_wake;

int animate(void *data) {
    auto *record = static_cast<PanelSession *>(data);
    int lastKind = -1;
    std::size_t dots = 0;
    while (!record->progress.ended.load()) {
        const int kind = record->progress.kind.load();
        ProgressEntry &e = record->progress.entries[kind >= 0 && kind < 10 ? kind : 0];
        e.shown.store(e.done.load());
        const char *name = ProgressText(record, kind);
        if (record->progress.statusPanel > 0 && e.total.load() > kTextThreshold && name) {
            // The text is made from the kind in force, never read back from the control: a write of
            // this thread that lands after the panel thread changed the display (a nested operation
            // began or ended) is put right at the next turn instead of living on with more dots.
            if (kind != lastKind) dots = 0;
            lastKind = kind;
            // Counted in characters: the Russian names take two bytes a letter.
            if (countCharacters(name) + ++dots > kDotsCut + 1) dots = 1;
            const std::string text = std::string(name) + std::string(dots, '.');
            if (!record->progress.ended.load())
                SetCtrlVal(record->progress.statusPanel, record->progress.statusControl, text.c_str());
        }
        std::unique_lock lock(g_wakeMutex);
        g_wake.wait_for(lock, std::chrono::milliseconds(100),
                        [record] { return record->progress.ended.load() != 0; });
    }
    return 0;
}

} // namespace

void RequestStop(PanelSession *record) {
    record->gate.requestStop();
}

const char *ProgressText(const PanelSession *r, int kind) {
    switch (kind) {
    case 1:
        return Text(r, "Чтение данных", "Data reading");
    case 2:
        return Text(r, "Запись данных", "Data writing");
    case 4:
        return Text(r, "Построение спектра", "Spectrum building");
    case 5:
        return Text(r, "Измерение", "Measurement");
    case 7:
        return Text(r, "Рисование сигнала", "Signal drawing");
    case 8:
        return Text(r, "Измерение сигнала", "Signal measurement");
    case 9:
        return Text(r, "Проверка ОЗУ", "RAM testing");
    default:
        return nullptr;
    }
}

void ProgressBegin(PanelSession *record, int kind, int32_t total, int32_t) {
    if (kind < 0 || kind > 9) kind = 0;
    record->progress.kind.store(kind);
    ProgressEntry &e = record->progress.entries[kind];
    e.total.store(total);
    e.shown.store(0);
    e.done.store(0);
    record->progress.kinds.push_back(kind);
    if (!record->progress.pool) {
        record->progress.ended.store(0);
        if (NewThreadPool(1, &record->progress.pool) >= 0) {
            ScheduleThreadPoolFunction(record->progress.pool, animate, record, &record->progress.function);
        } else {
            record->progress.pool = 0;
        }
    }
    const char *text = ProgressText(record, kind);
    if (record->progress.statusPanel > 0 && total > kTextThreshold && text)
        SetCtrlVal(record->progress.statusPanel, record->progress.statusControl, text);
    SetRunLook(record, true);
    ProcessSystemEvents();
    ProcessDrawEvents();
}

int ProgressStep(PanelSession *record, int32_t done) {
    const int kind = record->progress.kind.load();
    record->progress.entries[kind >= 0 && kind < 10 ? kind : 0].done.store(done);
    ProcessSystemEvents();
    if (record->gate.stopRequested()) {
        SetRunLook(record, false);
        return 1;
    }
    return 0;
}

void ProgressEnd(PanelSession *record) {
    const int kind = record->progress.kind.load();
    record->progress.entries[kind >= 0 && kind < 10 ? kind : 0].total.store(0);
    // The end of a nested display (a redraw inside a run) leaves the outer operation running, with its
    // own kind and text back.
    if (record->progress.kinds.size() > 1) {
        record->progress.kinds.pop_back();
        const int outer = record->progress.kinds.back();
        record->progress.kind.store(outer);
        const char *text = ProgressText(record, outer);
        if (record->progress.statusPanel > 0)
            SetCtrlVal(record->progress.statusPanel, record->progress.statusControl,
                       text && record->progress.entries[outer].total.load() > kTextThreshold ? text : "");
        return;
    }
    record->progress.kinds.clear();
    if (record->progress.pool) {
        {
            std::lock_guard lock(g_wakeMutex);
            record->progress.ended.store(1);
        }
        g_wake.notify_all();
        DiscardThreadPool(record->progress.pool); // waits for the worker, in the panel thread
        record->progress.pool = 0;
        record->progress.function = 0;
    }
    // Cleared once the worker is gone: a text it had on its way would otherwise land afterwards.
    if (record->progress.statusPanel > 0)
        SetCtrlVal(record->progress.statusPanel, record->progress.statusControl, "");
    SetRunLook(record, false);
}

} // namespace tarq::shell
