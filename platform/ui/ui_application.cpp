// SPDX-License-Identifier: GPL-3.0-or-later
// The Qt application the toolkit runs in: made on the first call when the host made none, with
// numbers in the C locale and the event routing installed once; the host project's directory.
#include "ui_internal.h"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>

#include <clocale>
#include <cstdlib>
#include <mutex>

namespace tarq_ui {

namespace {

bool initialized = false;

void initOnce() {
    if (initialized) return;
    initialized = true;
    // Qt set the process locale from the environment; numbers stay in the C locale.
    std::setlocale(LC_NUMERIC, "C");
    installEventRouting();
}

int argcStore = 1;
char argv0[] = "tarq";
char *argvStore[] = {argv0, nullptr};

} // namespace

void ensureApplication() {
    if (!QCoreApplication::instance()) {
        // Without a display Qt would abort; such a process gets the offscreen platform.
        if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        new QApplication(argcStore, argvStore);
    }
    if (!initialized) {
        if (QThread::currentThread() == qApp->thread())
            initOnce();
        else
            QMetaObject::invokeMethod(
                qApp, [] { initOnce(); }, Qt::BlockingQueuedConnection);
    }
}

} // namespace tarq_ui

using namespace tarq_ui;

int InitUserInterface() {
    ensureApplication();
    std::setlocale(LC_NUMERIC, "C");
    return UI_OK;
}

namespace {
std::mutex projectMutex;
std::string projectDir;
} // namespace

int GetProjectDir(std::string *directory) {
    if (!directory) return UI_ERR_BAD_VALUE;
    {
        std::lock_guard<std::mutex> lock(projectMutex);
        if (!projectDir.empty()) {
            *directory = projectDir;
            return UI_OK;
        }
    }
    if (const char *env = std::getenv("TARQ_PROJECT_DIR"); env && *env) {
        *directory = env;
        return UI_OK;
    }
    ensureApplication();
    *directory = QCoreApplication::applicationDirPath().toStdString();
    if (directory->empty()) *directory = QDir::currentPath().toStdString();
    return UI_OK;
}

int SetProjectDir(const char *directory) {
    std::lock_guard<std::mutex> lock(projectMutex);
    projectDir = directory ? directory : "";
    return UI_OK;
}

namespace {
QList<QScreen *> screensPrimaryFirst() {
    QList<QScreen *> screens = QGuiApplication::screens();
    QScreen *primary = QGuiApplication::primaryScreen();
    if (primary && screens.removeOne(primary)) screens.prepend(primary);
    return screens;
}
} // namespace

int GetScreenCount(int *count) {
    if (!count) return UI_ERR_BAD_VALUE;
    return onGui([&]() -> int {
        *count = static_cast<int>(screensPrimaryFirst().size());
        return UI_OK;
    });
}

int GetScreenArea(int index, int *top, int *left, int *height, int *width) {
    if (!top || !left || !height || !width) return UI_ERR_BAD_VALUE;
    return onGui([&]() -> int {
        const QList<QScreen *> screens = screensPrimaryFirst();
        if (index < 0 || index >= screens.size()) return UI_ERR_BAD_VALUE;
        const QRect r = screens[index]->availableGeometry();
        *top = r.top();
        *left = r.left();
        *height = r.height();
        *width = r.width();
        return UI_OK;
    });
}

int GetScreenSize(int *height, int *width) {
    if (!height || !width) return UI_ERR_BAD_VALUE;
    return onGui([&]() -> int {
        const QScreen *screen = QGuiApplication::primaryScreen();
        const QRect r = screen ? screen->availableGeometry() : QRect(0, 0, 1366, 768);
        *height = r.height();
        *width = r.width();
        return UI_OK;
    });
}
