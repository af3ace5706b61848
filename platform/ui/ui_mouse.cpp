// SPDX-License-Identifier: GPL-3.0-or-later
// Mouse state as the toolkit reports it: the real buttons and modifiers, or those a test
// simulates (graph tests cannot hold a real button down).
#include "ui_internal.h"

#include <mutex>

namespace tarq_ui {

namespace {
std::mutex mouseMutex;
bool mouseSimulated = false;
int simLeft = 0, simRight = 0, simModifiers = 0;
} // namespace

void currentMouseState(int *left, int *right, int *modifiers) {
    {
        std::lock_guard<std::mutex> lock(mouseMutex);
        if (mouseSimulated) {
            *left = simLeft;
            *right = simRight;
            *modifiers = simModifiers;
            return;
        }
    }
    Qt::MouseButtons b = QGuiApplication::mouseButtons();
    Qt::KeyboardModifiers k = QGuiApplication::queryKeyboardModifiers();
    *left = (b & Qt::LeftButton) ? 1 : 0;
    *right = (b & Qt::RightButton) ? 1 : 0;
    *modifiers = ((k & Qt::ControlModifier) ? VAL_MENUKEY_MODIFIER : 0) |
                 ((k & Qt::ShiftModifier) ? VAL_SHIFT_MODIFIER : 0);
}

} // namespace tarq_ui

using namespace tarq_ui;

void SimulateMouseState(int active, int leftDown, int rightDown, int keyModifiers) {
    std::lock_guard<std::mutex> lock(mouseMutex);
    mouseSimulated = active != 0;
    simLeft = leftDown ? 1 : 0;
    simRight = rightDown ? 1 : 0;
    simModifiers = keyModifiers;
}
