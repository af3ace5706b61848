// SPDX-License-Identifier: GPL-3.0-or-later
// What the tests of a built panel share when they act on the panel record directly (in the panel
// thread, without tarq_display): the record, event processing until the panel is idle, acting on
// controls and tool-bar items as the user does, and the module's arms seen in the bench's register log.
// Each test class loads its own panels (language, tarq.ini) in its SetUp.
#pragma once

#include "nexhost_bench.h"
#include "panel_fixture.h"
#include "panel_session.h"
#include "tarq_ui.h"

#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace tarq::test {

// Runs f inside the event processing of whatever waits next (a dialog's loop, a run's progress step).
inline void later(std::function<void()> f) {
    auto *call = new std::function<void()>(std::move(f));
    PostDeferredCall(
        [](void *data) {
            std::unique_ptr<std::function<void()>> g(static_cast<std::function<void()> *>(data));
            (*g)();
        },
        call);
}

// Runs `step` every few milliseconds of event processing from now on (a run's progress steps included)
// until it says done: the way a user acts while an operation occupies the panel thread. A timer, not a
// deferred call posting itself again, which the same round of event processing would run at once.
inline void whenever(std::function<bool()> step) {
    QTimer::singleShot(2, qApp, [step] {
        if (!step()) whenever(step);
    });
}

class SessionPanelTest : public PanelTest {
  protected:
    static constexpr uint16_t kRegControl = 0x0A,
                              kRegPackets = 0x16; // kRegPackets: written by configTime only
    shell::PanelSession *r = nullptr;

    void settle(int rounds = 5) {
        for (int i = 0; i < rounds; ++i) {
            ProcessSystemEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Lets deferred calls run until the panel is idle (or the time is up).
    bool waitIdle(double seconds = 20.0) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            ProcessSystemEvents();
            if (r->gate.idle() && r->pendingCalls.load() == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // An item of the main tool bar, pressed.
    void pressItem(int index) {
        const shell::ToolBarItem &it = r->mainToolBar[index];
        ASSERT_TRUE(it.callback);
        it.callback(it.itemPanel, it.itemControl, EVENT_COMMIT, r, 0, 0);
    }
    // Fires a control's callback as the toolkit does after the user changed it.
    void fire(int panel, int c, int event = EVENT_COMMIT) {
        void *function = nullptr, *data = nullptr;
        GetCtrlAttribute(panel, c, ATTR_CALLBACK_FUNCTION_POINTER, &function);
        GetCtrlAttribute(panel, c, ATTR_CALLBACK_DATA, &data);
        ASSERT_NE(function, nullptr);
        reinterpret_cast<CtrlCallbackPtr>(function)(panel, c, event, data, 0, 0);
    }
    template <class T> T value(int panel, const char *name) {
        T v{};
        GetCtrlVal(panel, GetCtrlId(panel, name), &v);
        return v;
    }
    // Arms of the module (and writes of its packet count, which only the time-base setting makes) since the
    // test began.
    int arms() {
        for (const auto &a : bench::takeRegisterLog({})) {
            if (a.write && a.reg == kRegControl && a.value == 0x81) ++armsSeen;
            if (a.write && a.reg == kRegPackets) ++configWrites;
        }
        return armsSeen;
    }
    int armsSeen = 0, configWrites = 0;
    // Both channel switches (tool strip and tool bar) and the configuration, as a loaded panel has them.
    void enableChannels(int a, int b) {
        const int on[2] = {a, b};
        for (int k = 0; k < 2; ++k) {
            r->config.channel[k].enabled = static_cast<int16_t>(on[k]);
            SetCtrlVal(r->channelData[k].panel, GetCtrlId(r->channelData[k].panel, "ON"), on[k]);
            const shell::ToolBarItem &item = r->mainToolBar[k == 0 ? 7 : 9];
            SetToolBarItemAttribute(item.toolBar, item.itemIndex, ATTR_TB_STATE, on[k]);
        }
    }
};

} // namespace tarq::test
