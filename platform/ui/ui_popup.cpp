// SPDX-License-Identifier: GPL-3.0-or-later
// Popups (scriptable by tests), the wait cursor and printing of panels.
#include "tarq_ui_qt.h"
#include "ui_internal.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

namespace tarq_ui {
namespace {

struct Scripted {
    int answer;
    std::string path;
    bool hasPath;
    std::function<void(QWidget *)> whileShown; // set: the popup is shown for real first
};

std::mutex scriptMutex;
std::deque<Scripted> script;
std::vector<PopupRecord> popupLog;
std::string printFile;
int waitCursor = 0;

bool takeScripted(Scripted *s) {
    std::lock_guard<std::mutex> lock(scriptMutex);
    if (script.empty()) return false;
    *s = script.front();
    script.pop_front();
    return true;
}

void logPopup(const char *kind, const QString &title, const QString &message, int answer) {
    std::lock_guard<std::mutex> lock(scriptMutex);
    popupLog.push_back(PopupRecord{kind, title.toStdString(), message.toStdString(), answer});
}

std::atomic<bool> answerUnscripted{false}; // AnswerUnscriptedPopups

// No display to show a dialog on, or a program under test that asked for it: a popup nobody scripted
// is answered at once (its escape answer) instead of waiting for a user. Tests then run the same on
// every platform plugin; under a display (xcb, for pictures) they would otherwise wait for a click.
bool headless() {
    return answerUnscripted.load() || QGuiApplication::platformName() == QLatin1String("offscreen") ||
           QGuiApplication::platformName() == QLatin1String("minimal");
}

// Popups stand over the panel windows only. Qt's own modality blocks either the whole application
// (which kept the user from plugging, in the host's bench window, the cable a prompt asked for) or one
// window and its parents (which would leave the floating panels open to input). So popups are
// window-modal over the active panel window, and this filter drops the user's input to every other
// top-level panel window while one is up. Events the program sends itself are not the user's and pass.
std::vector<QPointer<QWidget>> modalStack; // panel thread only; the last one takes input

void pruneModalStack() {
    modalStack.erase(std::remove_if(modalStack.begin(), modalStack.end(),
                                    [](const QPointer<QWidget> &w) { return w.isNull(); }),
                     modalStack.end());
}

class PanelModality : public QObject {
  public:
    bool eventFilter(QObject *o, QEvent *e) override {
        if (modalStack.empty() || !e->spontaneous() || !o->isWidgetType()) return false;
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::Close:
            break;
        default:
            return false;
        }
        QWidget *window = static_cast<QWidget *>(o)->window();
        if (!window || !window->property("tarqPanel").isValid()) return false; // not a panel window
        pruneModalStack();
        if (modalStack.empty() || window == modalStack.back()) return false;
        // Blocked: a shortcut is taken as handled (so that it does not fire), the rest is dropped.
        if (e->type() == QEvent::ShortcutOverride) e->accept();
        if (e->type() == QEvent::Close) e->ignore();
        return true;
    }
};

// A dialog of a popup, on the heap: the panel window it stands over may be discarded while it waits,
// and takes the dialog with it (exec() then returns, and the guard is null).
template <class D> struct PopupDialog {
    QPointer<D> dialog;
    explicit PopupDialog(D *d) : dialog(d) {}
    ~PopupDialog() { delete dialog.data(); }
    PopupDialog(const PopupDialog &) = delete;
    PopupDialog &operator=(const PopupDialog &) = delete;
    D *operator->() const { return dialog.data(); }
    // Runs the dialog window-modal over its panel window; a scripted popup calls its hook while it
    // waits, then closes it. Returns exec()'s result, or -1 when the dialog went while waiting.
    int exec(const Scripted *scripted) {
        D *d = dialog.data();
        d->setWindowModality(Qt::WindowModal);
        if (scripted && scripted->whileShown) {
            auto hook = scripted->whileShown;
            QTimer::singleShot(0, d, [d, hook] {
                QPointer<D> guard(d);
                if (d->isVisible()) hook(d);
                if (guard && d->isVisible()) static_cast<QDialog *>(d)->done(QDialog::Rejected);
            });
        }
        beginPanelModal(d);
        const int r = d->exec();
        if (dialog) endPanelModal(dialog.data());
        pruneModalStack();
        return dialog ? r : -1;
    }
};

} // namespace

void beginPanelModal(QWidget *popup) {
    static PanelModality *filter = nullptr;
    if (!filter) {
        filter = new PanelModality;
        filter->setParent(qApp); // goes with the application
        qApp->installEventFilter(filter);
    }
    pruneModalStack();
    if (popup) modalStack.emplace_back(popup);
}

void endPanelModal(QWidget *popup) {
    modalStack.erase(std::remove_if(modalStack.begin(), modalStack.end(),
                                    [popup](const QPointer<QWidget> &w) { return w.isNull() || w == popup; }),
                     modalStack.end());
}

QWidget *popupParentWindow() {
    pruneModalStack();
    // Over the popup that waits already, else over the active panel window, else over the first panel
    // window shown.
    if (!modalStack.empty() && modalStack.back()->isVisible()) return modalStack.back();
    if (QWidget *active = QApplication::activeWindow();
        active && active->property("tarqPanel").isValid() && active->isVisible())
        return active;
    for (auto &[handle, p] : panelTable())
        if (!p->parent && p->widget && p->widget->isVisible()) return p->widget;
    return nullptr;
}

} // namespace tarq_ui

using namespace tarq_ui;

void ScriptPopupAnswer(int answer, const char *path) {
    std::lock_guard<std::mutex> lock(scriptMutex);
    script.push_back(Scripted{answer, path ? path : "", path != nullptr, {}});
}

void ScriptPopupWhileShown(int answer, std::function<void(QWidget *popup)> whileShown, const char *path) {
    std::lock_guard<std::mutex> lock(scriptMutex);
    script.push_back(Scripted{answer, path ? path : "", path != nullptr, std::move(whileShown)});
}

void AnswerUnscriptedPopups(int on) {
    answerUnscripted.store(on != 0);
}

void ClearPopupScript() {
    std::lock_guard<std::mutex> lock(scriptMutex);
    script.clear();
}

std::vector<PopupRecord> TakePopupLog() {
    std::lock_guard<std::mutex> lock(scriptMutex);
    std::vector<PopupRecord> r;
    r.swap(popupLog);
    return r;
}

void CancelPopups() {
    const auto cancel = [] {
        pruneModalStack();
        // A copy: each dialog leaves the stack as its wait returns.
        const std::vector<QPointer<QWidget>> waiting = modalStack;
        for (auto it = waiting.rbegin(); it != waiting.rend(); ++it)
            if (auto *dialog = qobject_cast<QDialog *>(it->data())) dialog->done(QDialog::Rejected);
    };
    if (!qApp) return;
    if (QThread::currentThread() == qApp->thread())
        cancel();
    else
        QMetaObject::invokeMethod(qApp, cancel, Qt::QueuedConnection);
}

int MessagePopup(const char *title, const char *message) {
    return onGui([&]() -> int {
        const QString t = fromUtf8(title), m = fromUtf8(message);
        Scripted s;
        const bool scripted = takeScripted(&s);
        if ((scripted && !s.whileShown) || (!scripted && headless())) {
            logPopup("message", t, m, 1);
            return UI_OK;
        }
        PopupDialog box(new QMessageBox(QMessageBox::NoIcon, t, m, QMessageBox::Ok, popupParentWindow()));
        box->button(QMessageBox::Ok)->setText(toolkitText(ToolkitText::Ok));
        box.exec(scripted ? &s : nullptr);
        logPopup("message", t, m, 1);
        return UI_OK;
    });
}

int GenericMessagePopup(const char *title, const char *message, const char *button1, const char *button2,
                        const char *button3, int enterButton, int escapeButton) {
    return onGui([&]() -> int {
        const QString t = fromUtf8(title), m = fromUtf8(message);
        const char *labels[3] = {button1, button2, button3};
        int count = 0;
        for (const char *l : labels)
            if (l && *l) count++;
        if (count == 0) return UI_ERR_BAD_VALUE;
        if (escapeButton < 1 || escapeButton > count) escapeButton = count;
        if (enterButton < 1 || enterButton > count) enterButton = 1;
        Scripted s;
        const bool scripted = takeScripted(&s);
        const auto scriptedAnswer = [&] {
            return s.answer >= 1 && s.answer <= count ? s.answer : escapeButton;
        };
        if (scripted && !s.whileShown) {
            const int a = scriptedAnswer();
            logPopup("generic", t, m, a);
            return a;
        }
        if (!scripted && headless()) {
            logPopup("generic", t, m, escapeButton);
            return escapeButton;
        }
        PopupDialog box(
            new QMessageBox(QMessageBox::Question, t, m, QMessageBox::NoButton, popupParentWindow()));
        QPushButton *buttons[3] = {nullptr, nullptr, nullptr};
        for (int i = 0; i < count; i++)
            buttons[i] = box->addButton(fromUtf8(labels[i]), QMessageBox::ActionRole);
        box->setDefaultButton(buttons[enterButton - 1]);
        box->setEscapeButton(buttons[escapeButton - 1]);
        box.exec(scripted ? &s : nullptr);
        int answer = escapeButton;
        if (scripted)
            answer = scriptedAnswer();
        else if (box.dialog)
            for (int i = 0; i < count; i++)
                if (box->clickedButton() == buttons[i]) answer = i + 1;
        logPopup("generic", t, m, answer);
        return answer;
    });
}

int FileSelectPopup(const char *defaultDirectory, const char *pattern, const char *typeList,
                    const char *title, int buttonKind, int allowCancel, std::string *path) {
    return onGui([&]() -> int {
        if (!path) return UI_ERR_BAD_VALUE;
        const bool save = buttonKind == VAL_SAVE_BUTTON;
        const QString t = title && *title
                              ? fromUtf8(title)
                              : toolkitText(save ? ToolkitText::SaveFileTitle : ToolkitText::OpenFileTitle);
        Scripted s;
        const bool scripted = takeScripted(&s);
        const auto answerAsScripted = [&] {
            int a = s.answer;
            if (a != VAL_EXISTING_FILE_SELECTED && a != VAL_NEW_FILE_SELECTED) a = VAL_NO_FILE_SELECTED;
            if (a != VAL_NO_FILE_SELECTED) *path = s.path;
            logPopup("file", t, QString::fromStdString(s.path), a);
            return a;
        };
        if (scripted && !s.whileShown) return answerAsScripted();
        if (!scripted && headless()) {
            logPopup("file", t, QString(), VAL_NO_FILE_SELECTED);
            return VAL_NO_FILE_SELECTED;
        }
        QString dir = fromUtf8(defaultDirectory);
        if (dir.isEmpty()) {
            std::string d;
            GetProjectDir(&d);
            dir = QString::fromStdString(d);
        }
        QStringList filters;
        for (const QString &filter : fromUtf8(typeList).split(';', Qt::SkipEmptyParts))
            filters << filter.trimmed();
        filters << toolkitText(ToolkitText::AllFilesFilter);
        const QString defaultName = fromUtf8(pattern);
        PopupDialog dialog(new QFileDialog(popupParentWindow(), t, dir));
        dialog->setNameFilters(filters);
        if (!defaultName.isEmpty() && !defaultName.contains('*')) dialog->selectFile(defaultName);
        dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        dialog->setOption(QFileDialog::DontUseNativeDialog); // a native dialog takes no labels
        dialog->setLabelText(QFileDialog::LookIn, toolkitText(ToolkitText::LookIn));
        dialog->setLabelText(QFileDialog::FileName, toolkitText(ToolkitText::FileName));
        dialog->setLabelText(QFileDialog::FileType, toolkitText(ToolkitText::FileType));
        const ToolkitText accept = save                          ? ToolkitText::SaveButton
                                   : buttonKind == VAL_OK_BUTTON ? ToolkitText::Ok
                                                                 : ToolkitText::OpenButton;
        dialog->setLabelText(QFileDialog::Accept, toolkitText(accept));
        dialog->setLabelText(QFileDialog::Reject, toolkitText(ToolkitText::CancelButton));
        (void)allowCancel;
        const int result = dialog.exec(scripted ? &s : nullptr);
        if (scripted) return answerAsScripted();
        if (result != QDialog::Accepted || !dialog.dialog || dialog->selectedFiles().isEmpty()) {
            logPopup("file", t, QString(), VAL_NO_FILE_SELECTED);
            return VAL_NO_FILE_SELECTED;
        }
        const QString chosen = dialog->selectedFiles().first();
        *path = chosen.toStdString();
        int a = QFileInfo::exists(chosen) ? VAL_EXISTING_FILE_SELECTED : VAL_NEW_FILE_SELECTED;
        logPopup("file", t, chosen, a);
        return a;
    });
}

int XYGraphPopup(const char *title, const void *x, const void *y, size_t count, int xType, int yType) {
    return onGui([&]() -> int {
        const QString t = fromUtf8(title);
        int panel = NewPanel(0, title, 100, 100, 400, 560);
        if (panel < 0) return panel;
        int graph = NewCtrl(panel, CTRL_GRAPH, nullptr, 5, 5);
        SetCtrlAttribute(panel, graph, ATTR_WIDTH, 550);
        SetCtrlAttribute(panel, graph, ATTR_HEIGHT, 350);
        SetAxisRange(panel, graph, VAL_AUTOSCALE, 0, 0, VAL_AUTOSCALE, 0, 0);
        int plot = PlotXY(panel, graph, x, y, count, xType, yType, VAL_CONNECTED_POINTS, VAL_SOLID_CIRCLE,
                          VAL_SOLID, 1, VAL_BLUE);
        if (plot < 0) {
            DiscardPanel(panel);
            return plot;
        }
        Scripted s;
        const bool scripted = takeScripted(&s);
        if ((scripted && !s.whileShown) || (!scripted && headless())) {
            logPopup("xygraph", t, QString::number(qulonglong(count)), 1);
            DiscardPanel(panel);
            return UI_OK;
        }
        PopupDialog dialog(new QDialog(popupParentWindow()));
        dialog->setWindowTitle(t);
        auto *layout = new QVBoxLayout(dialog.dialog.data());
        QPointer<QWidget> w = GetPanelWidget(panel);
        w->setParent(dialog.dialog.data());
        w->setWindowFlags(Qt::Widget);
        w->setMinimumSize(560, 360);
        w->show();
        layout->addWidget(w);
        auto *box = new QDialogButtonBox(QDialogButtonBox::Ok);
        box->button(QDialogButtonBox::Ok)->setText(toolkitText(ToolkitText::Ok));
        QObject::connect(box, &QDialogButtonBox::accepted, dialog.dialog.data(), &QDialog::accept);
        layout->addWidget(box);
        dialog.exec(scripted ? &s : nullptr);
        if (w) w->setParent(nullptr); // the panel is discarded below, not with the dialog
        logPopup("xygraph", t, QString::number(qulonglong(count)), 1);
        DiscardPanel(panel);
        return UI_OK;
    });
}

int SetWaitCursor(int on) {
    return onGui([&]() -> int {
        if (on && !waitCursor) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        if (!on && waitCursor) QGuiApplication::restoreOverrideCursor();
        waitCursor = on ? 1 : 0;
        return UI_OK;
    });
}

int GetWaitCursorState() {
    return onGui([&]() -> int { return waitCursor; });
}

int SetPrintOutputFile(const char *pdfPath) {
    std::lock_guard<std::mutex> lock(scriptMutex);
    printFile = pdfPath ? pdfPath : "";
    return UI_OK;
}

int PrintPanel(int panel, const char *outputFile, int scaleToPaper, int promptUser) {
    return onGui([&]() -> int {
        Panel *p = findPanel(panel);
        if (!p || !p->widget) return UI_ERR_BAD_PANEL;
        QString file = fromUtf8(outputFile);
        if (file.isEmpty()) {
            std::lock_guard<std::mutex> lock(scriptMutex);
            file = QString::fromStdString(printFile);
        }
        if (file.isEmpty())
            if (const char *env = std::getenv("TARQ_PRINT_PDF")) file = QString::fromUtf8(env);
        QPrinter printer(QPrinter::HighResolution);
        printer.setPageOrientation(p->widget->width() > p->widget->height() ? QPageLayout::Landscape
                                                                            : QPageLayout::Portrait);
        if (!file.isEmpty()) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(file);
        } else if (headless() || !promptUser) {
            if (headless()) {
                logPopup("print", p->widget->windowTitle(), QString(), 0);
                return UI_ERR_PRINT;
            }
        } else {
            PopupDialog dialog(new QPrintDialog(&printer, popupParentWindow()));
            dialog->setWindowTitle(toolkitText(ToolkitText::PrintTitle));
            if (dialog.exec(nullptr) != QDialog::Accepted) return UI_OK; // the user cancelled
            p = findPanel(panel); // the panel may have gone while the dialog waited
            if (!p || !p->widget) return UI_ERR_BAD_PANEL;
        }
        // The panel is drawn as shown (a hidden panel is laid out at its size first).
        QPixmap image = p->widget->grab();
        QPainter painter;
        if (!painter.begin(&printer)) return UI_ERR_PRINT;
        QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
        QRect target(QPoint(0, 0), page.size());
        QSize size = image.size();
        if (scaleToPaper || size.width() > target.width() || size.height() > target.height())
            size.scale(target.size(), Qt::KeepAspectRatio);
        painter.drawPixmap(QRect(QPoint(0, 0), size), image);
        painter.end();
        logPopup("print", p->widget->windowTitle(), file, 1);
        return UI_OK;
    });
}
