// SPDX-License-Identifier: GPL-3.0-or-later
// The main of the front panel's GUI tests: one QApplication for all, offscreen unless a platform is
// asked for (QT_QPA_PLATFORM=xcb under Xvfb, for pictures), popups answered the same on either.
#include "tarq_ui_test.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // A popup a test does not script is answered at once under a display too, as offscreen.
    AnswerUnscriptedPopups(1);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
