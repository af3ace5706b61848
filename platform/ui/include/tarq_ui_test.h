// SPDX-License-Identifier: GPL-3.0-or-later
// Test hooks of the panel toolkit: scripted popup answers, the log of popups shown, a simulated
// mouse state and menu items fired as if chosen. Tests and screenshot programs use them; the front
// panel itself never does, so they live apart from the toolkit's interface.
#pragma once

#include "tarq_ui.h"

#include <functional>
#include <string>
#include <vector>

class QWidget;

#pragma GCC visibility push(default)

struct PopupRecord {
    std::string kind; // "message", "generic", "file", "xygraph", "print"
    std::string title;
    std::string message;
    int answer;
};
// Queues the answer of the next popup: a button number, or for file popups the
// VAL_*_SELECTED result with `path`.
void ScriptPopupAnswer(int answer, const char *path = nullptr);
// Shows the next popup for real, even without a display, and calls `whileShown` from inside its wait
// once it is up (the popup's window as argument); then the popup is closed and answered as
// ScriptPopupAnswer would answer it.
void ScriptPopupWhileShown(int answer, std::function<void(QWidget *popup)> whileShown,
                           const char *path = nullptr);
void ClearPopupScript();
// On (not 0): a popup nobody scripted is answered at once, as without a display (the escape button,
// no file, no printer), on every platform plugin; the popup log records it all the same. Tests turn it
// on so that they run the same offscreen and under a display.
void AnswerUnscriptedPopups(int on);
std::vector<PopupRecord> TakePopupLog(); // popups shown since the last call
// While active, mouse-state queries report these values instead of the real mouse.
void SimulateMouseState(int active, int leftDown, int rightDown, int keyModifiers);
// Fires a menu item as if the user chose it.
int ActivateMenuItem(int menuBar, int menuItem);
// Forgets every panel resource (.ui file) read so far, so that a file rewritten in place is read
// again: the toolkit otherwise reads each file once per process. Only while no panel or menu bar
// loaded from a resource exists.
void ForgetPanelResources();

#pragma GCC visibility pop
