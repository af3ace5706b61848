// SPDX-License-Identifier: GPL-3.0-or-later
// The progress display: a long operation runs in the panel thread and lets events through at every
// step, so Stop and tarq_close are seen there; one worker animates the status text every 100 ms.
//
// Only the panel thread ends a display (the worker never writes `busy`), and a stop request stays set
// until the user starts the next long operation: a nested ProgressBegin (an operation started inside
// another, or a redraw inside a run) does not clear it.
#include "panel_session.h"
#include "shell_text.h"

#include <chrono>
#include <thread>

namespace tarq::shell {
namespace {

constexpr int kTextThreshold = 32768; // operations of more units than this show their name
constexpr std::size_t kDotsCut = 30;

int animate(void *data) {
    auto *record = static_cast<PanelSession *>(data);
    while (!record->progressEnded.load() && record->busy.load()) {
        const int kind = record->progressKind.load();
        ProgressEntry &e = record->progress[kind >= 0 && kind < 10 ? kind : 0];
        e.shown.store(e.done.load());
        if (record->statusPanel > 0 && e.total.load() > kTextThreshold) {
            std::string text;
            if (GetCtrlVal(record->statusPanel, record->statusControl, &text) >= 0 && !text.empty()) {
                // Counted in characters: the Russian names take two bytes a letter.
                if (countCharacters(text) > kDotsCut && text.find('.') != std::string::npos)
                    text.erase(text.find('.'));
                text += '.';
                if (!record->progressEnded.load())
                    SetCtrlVal(record->statusPanel, record->statusControl, text.c_str());
            }
        }
        for (int i = 0; i < 10 && !record->progressEnded.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

} // namespace

void RequestStop(PanelSession *record) {
    record->stopRequest.store(1);
    record->busy.store(0);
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
    record->progressKind.store(kind);
    ProgressEntry &e = record->progress[kind];
    e.total.store(total);
    e.shown.store(0);
    e.done.store(0);
    if (record->progressDepth++ == 0 && !record->busy.load()) {
        // The outermost operation the user starts clears an earlier stop, unless the panel is closing.
        if (!record->quitRequest.load()) record->stopRequest.store(0);
    }
    if (!record->progressPool) {
        record->progressEnded.store(0);
        if (NewThreadPool(1, &record->progressPool) >= 0) {
            record->busy.store(1);
            ScheduleThreadPoolFunction(record->progressPool, animate, record, &record->progressFunction);
        } else {
            record->progressPool = 0;
        }
    }
    const char *text = ProgressText(record, kind);
    if (record->statusPanel > 0 && total > kTextThreshold && text)
        SetCtrlVal(record->statusPanel, record->statusControl, text);
    record->busy.store(1);
    record->stopped.store(record->quitRequest.load() || record->stopRequest.load() ? 1 : 0);
    SetRunLook(record, true);
    ProcessSystemEvents();
    ProcessDrawEvents();
}

int ProgressStep(PanelSession *record, int32_t done) {
    const int kind = record->progressKind.load();
    record->progress[kind >= 0 && kind < 10 ? kind : 0].done.store(done);
    ProcessSystemEvents();
    const bool stop = record->quitRequest.load() || record->stopRequest.load() || !record->busy.load();
    record->stopped.store(stop ? 1 : 0);
    if (stop) {
        SetRunLook(record, false);
        return 1;
    }
    return 0;
}

void ProgressEnd(PanelSession *record) {
    const int kind = record->progressKind.load();
    record->progress[kind >= 0 && kind < 10 ? kind : 0].total.store(0);
    // The end of a nested display (a redraw inside a run) leaves the outer operation running.
    if (record->progressDepth > 1) {
        --record->progressDepth;
        return;
    }
    record->progressDepth = 0;
    if (record->progressPool) {
        record->progressEnded.store(1);
        DiscardThreadPool(record->progressPool); // waits for the worker, in the panel thread
        record->progressPool = 0;
        record->progressFunction = 0;
    }
    // Cleared once the worker is gone: a text it had on its way would otherwise land afterwards.
    if (record->statusPanel > 0) SetCtrlVal(record->statusPanel, record->statusControl, "");
    record->busy.store(0);
    record->stopped.store(1);
    SetRunLook(record, false);
}

} // namespace tarq::shell
