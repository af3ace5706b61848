// SPDX-License-Identifier: GPL-3.0-or-later
// Shared by the fuzz targets that need the toolkit's widgets: one offscreen application for the
// whole run, and the deferred deletions of discarded panels delivered after each input (a fuzz run
// has no event loop that would deliver them).
#pragma once

#include <QApplication>
#include <QEvent>

#include <cstdlib>

namespace tarq::fuzz {

inline void ensureApplication() {
    static QApplication *app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "tarq-fuzz";
        static char *argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    (void)app;
}

inline void deliverDeletions() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace tarq::fuzz
