// SPDX-License-Identifier: GPL-3.0-or-later
// What the tests of the whole front panel share: a fresh bench per test with the scratch folder as the
// current directory (where tarq.cfg and tarq.ini live), and a display run while another thread acts
// and then closes it.
#pragma once

#include "nexhost.h"
#include "nexhost_bench.h"
#include "tarq.h"
#include "tarq_ui.h"
#include "tarq_ui_qt.h"
#include "test_scratch.h"

#include <QApplication>
#include <QMetaObject>
#include <QPixmap>
#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace tarq::test {

// Runs `during` on another thread while tarq_display runs here, then closes the panel from that
// thread. A watchdog ends the process if the display never returns (it would hang the suite).
inline int32_t displayWhile(void *panel, const std::function<void()> &during) {
    using namespace std::chrono_literals;
    std::atomic<bool> returned{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 1200 && !returned; ++i)
            std::this_thread::sleep_for(50ms);
        if (!returned) {
            std::fprintf(stderr, "tarq_display did not return after tarq_close\n");
            std::_Exit(3);
        }
    });
    std::thread closer([&] {
        // Until the panel is built (slow on a loaded machine), then a little for it to settle.
        for (int i = 0; i < 400 && GetPanelHandleFromName("MAIN") <= 0; ++i)
            std::this_thread::sleep_for(50ms);
        std::this_thread::sleep_for(200ms);
        during();
        void *handle = panel;
        tarq_close(&handle);
    });
    const int32_t status = tarq_display(panel);
    returned = true;
    closer.join();
    watchdog.join();
    return status;
}

// Runs f in the panel thread and waits for it (for Qt calls from the closer thread).
inline void inPanelThread(const std::function<void()> &f) {
    QMetaObject::invokeMethod(qApp, f, Qt::BlockingQueuedConnection);
}

// Pictures for review: when TARQ_SHOT_DIR is set, saves the window holding `panel` there as `file`
// (PNG). Callable from the panel thread or another one; the grab itself runs in the panel thread.
inline void saveShot(int panel, const std::string &file) {
    const char *dir = std::getenv("TARQ_SHOT_DIR");
    if (!dir || !*dir || panel <= 0) return;
    const auto grab = [&] {
        if (QWidget *w = GetPanelWidget(panel))
            w->window()->grab().save(QString::fromStdString(std::string(dir) + "/" + file), "PNG");
    };
    if (QThread::currentThread() == qApp->thread())
        grab();
    else
        inPanelThread(grab);
}

class PanelTest : public ::testing::Test {
  protected:
    bench::BenchDescription spec;
    uint32_t nhvi = 0;
    std::string dir;
    std::filesystem::path previous;

    virtual void adjust(bench::BenchDescription &) {}
    void SetUp() override {
        dir = scratchDir(testName());
        spec = bench::defaultBench();
        spec.stateDirectory = dir + "/state";
        adjust(spec);
        bench::configure(spec);
        ASSERT_EQ(nexhost_init("PXI0::1::INSTR", 0, 0, &nhvi), 0);
        // tarq.cfg and tarq.ini live in the current directory.
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir);
    }
    void TearDown() override {
        std::filesystem::current_path(previous);
        if (nhvi) nexhost_close(nhvi);
    }
    void *open() {
        void *panel = nullptr;
        EXPECT_EQ(tarq_init(nhvi, 1, 1, 1, &panel), 0);
        EXPECT_NE(panel, nullptr);
        return panel;
    }
};

} // namespace tarq::test
