// SPDX-License-Identifier: GPL-3.0-or-later
// tarq-panel: opens a NEXHOST carrier, shows the TARQ front panel of one of its mezzanines, and closes
// the carrier when the panel ends. On the simulated bench it also shows the bench window: the cables
// between the connectors (plug, unplug) and the signal sources (frequency, level, on/off), so that the
// user can wire what a prompt of the panel asks for; and the state of the bench's signal generators
// (frequency, level, output), followed as their clients set them.
//
//   tarq-panel [resource [position]] [--no-bench] [--shot file.png [--acquire]] [--run]
//
// --shot: no display needed; the panel runs offscreen, its main window is saved as a PNG once it is
// built, and the panel is closed. With --acquire both channels are switched on and one acquisition is
// made first (as a user would: the channel switches and the run button of the tool strip).
// --run: both channels on and a cycling acquisition started once the panel is up (for pictures of a
// running oscillogram).
#include "nexhost.h"
#include "nexhost_bench.h"
#include "tarq.h"
#include "tarq_ui.h"
#include "tarq_ui_qt.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Starts as Russian and is set once by chooseLanguage before any text is produced; every say call
// and the error-message language index (0 Russian, 1 English) follow it.
bool russian = true;
// Returns one of the two literals unchanged, so callers that build widgets wrap it in
// QString::fromUtf8 to keep the Cyrillic text intact.
const char *say(const char *ru, const char *en) {
    return russian ? ru : en;
}

// TARQ_LANG wins over LANG, and an empty TARQ_LANG counts as unset; only a value beginning with
// "en" gives English. For example, LANG=en_US.UTF-8 gives English, while TARQ_LANG=ru with the
// same LANG, or LANG=de_DE, or nothing set at all gives Russian.
void chooseLanguage() {
    const char *lang = std::getenv("TARQ_LANG");
    if (!lang || !*lang) lang = std::getenv("LANG");
    russian = !(lang && std::strncmp(lang, "en", 2) == 0);
}

// Every connector of the bench: the module inputs of each position, the sources' outputs and the
// generators' RF outputs.
std::vector<std::string> connectors() {
    // The order is, for each carrier and each module, the four inputs, then the sources, then the
    // generators; one carrier with two modules, one source and one generator gives 8 + 1 + 1 = 10
    // names.
    std::vector<std::string> out;
    // A snapshot of the bench: connectors plugged or added later appear only on the next call.
    const tarq::bench::BenchDescription bench = tarq::bench::current();
    for (const auto &carrier : bench.carriers)
        for (const auto &module : carrier.modules)
            for (const char *name : {"КН1", "КН2", "ОЧ", "СИНХР"})
                out.push_back(tarq::bench::moduleConnector(carrier.resource, module.position, name));
    for (const auto &source : bench.sources)
        out.push_back(source.name);
    for (const auto &generator : bench.generators)
        out.push_back(generator.name + "/RF");
    return out;
}

// Fixed-point with exactly `decimals` digits, so 1.5e9 Hz / 1e6 with 6 decimals reads
// "1500.000000".
QString number(double value, int decimals) {
    return QString::number(value, 'f', decimals); // C locale whatever the user's
}

// Every row is read from tarq::bench, and edits are written straight back to it. refresh rebuilds
// the combos, cables and sources from the bench's current state. When the bench has generators, a
// 500 ms timer also refreshes their read-only table.
class BenchWindow : public QWidget {
  public:
    BenchWindow() {
        setWindowTitle(QString::fromUtf8(say("Стенд", "Bench")));
        auto *layout = new QVBoxLayout(this);
        auto *cablesBox = new QGroupBox(QString::fromUtf8(say("Кабели", "Cables")));
        auto *cablesLayout = new QVBoxLayout(cablesBox);
        // Two columns hold the cable's ends; the third holds an Unplug button for that row.
        cables_ = new QTableWidget(0, 3);
        cables_->setHorizontalHeaderLabels({QString::fromUtf8(say("От разъёма", "From connector")),
                                            QString::fromUtf8(say("К разъёму", "To connector")), QString()});
        cables_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
        cables_->verticalHeader()->hide();
        cablesLayout->addWidget(cables_);
        auto *plugRow = new QHBoxLayout;
        // Both combos list every connector and are refilled, and so reset to their first entry, on
        // each refresh.
        from_ = new QComboBox;
        to_ = new QComboBox;
        auto *plug = new QPushButton(QString::fromUtf8(say("Подключить", "Plug")));
        plugRow->addWidget(from_, 1);
        plugRow->addWidget(to_, 1);
        plugRow->addWidget(plug);
        cablesLayout->addLayout(plugRow);
        layout->addWidget(cablesBox);
        auto *sourcesBox = new QGroupBox(QString::fromUtf8(say("Источники сигнала", "Signal sources")));
        auto *sourcesLayout = new QVBoxLayout(sourcesBox);
        sources_ = new QTableWidget(0, 4);
        sources_->setHorizontalHeaderLabels({QString::fromUtf8(say("Источник", "Source")),
                                             QString::fromUtf8(say("Частота, МГц", "Frequency, MHz")),
                                             QString::fromUtf8(say("Уровень, дБм", "Level, dBm")),
                                             QString::fromUtf8(say("Вкл", "On"))});
        sources_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
        sources_->verticalHeader()->hide();
        sourcesLayout->addWidget(sources_);
        layout->addWidget(sourcesBox);
        // The generators are set by their clients (a calibration, a test) over SCPI: their state is
        // shown, and followed while the panel runs.
        if (!tarq::bench::current().generators.empty()) {
            auto *generatorsBox = new QGroupBox(QString::fromUtf8(say("Генераторы", "Generators")));
            auto *generatorsLayout = new QVBoxLayout(generatorsBox);
            generators_ = new QTableWidget(0, 4);
            generators_->setHorizontalHeaderLabels({QString::fromUtf8(say("Генератор", "Generator")),
                                                    QString::fromUtf8(say("Частота, МГц", "Frequency, MHz")),
                                                    QString::fromUtf8(say("Уровень, дБм", "Level, dBm")),
                                                    QString::fromUtf8(say("Выход", "Output"))});
            generators_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
            generators_->verticalHeader()->hide();
            // Read-only because the generators' state comes from their clients, not from this
            // window.
            generators_->setEditTriggers(QAbstractItemView::NoEditTriggers);
            // As tall as its rows: a bench has one generator or two.
            const int rows = static_cast<int>(tarq::bench::current().generators.size());
            // The header's height, plus one default row height per generator, plus both frames and
            // 2 px. For example, a 30 px header, two 30 px rows and a 1 px frame give 30 + 60 + 2
            // + 2 = 94 px.
            generators_->setMaximumHeight(generators_->horizontalHeader()->sizeHint().height() +
                                          rows * generators_->verticalHeader()->defaultSectionSize() +
                                          2 * generators_->frameWidth() + 2);
            generatorsLayout->addWidget(generators_);
            layout->addWidget(generatorsBox);
            // Owned by the window, so it stops with it; each tick only rewrites generator cells
            // whose text changed.
            auto *follow = new QTimer(this);
            connect(follow, &QTimer::timeout, this, [this] { refreshGenerators(); });
            follow->start(500);
        }
        // Reads the two combos at click time, then refreshes so the new cable shows in the table.
        connect(plug, &QPushButton::clicked, this, [this] {
            tarq::bench::plug(from_->currentText().toStdString(), to_->currentText().toStdString());
            refresh();
        });
        refresh();
        // generators_ stays null when the bench has no generators, and that selects the shorter
        // window.
        resize(520, generators_ ? 560 : 460);
    }

    // Rebuilds from the bench each time. setRowCount and setCellWidget replace the old items and
    // the old button and spin-box widgets, so no pointer to them may be kept across a refresh.
    void refresh() {
        const std::vector<std::string> all = connectors();
        from_->clear();
        to_->clear();
        for (const std::string &c : all) {
            from_->addItem(QString::fromStdString(c));
            to_->addItem(QString::fromStdString(c));
        }
        const auto wired = tarq::bench::cables();
        cables_->setRowCount(static_cast<int>(wired.size()));
        for (int i = 0; i < static_cast<int>(wired.size()); ++i) {
            cables_->setItem(i, 0, new QTableWidgetItem(QString::fromStdString(wired[i].first)));
            cables_->setItem(i, 1, new QTableWidgetItem(QString::fromStdString(wired[i].second)));
            auto *unplug = new QPushButton(QString::fromUtf8(say("Отключить", "Unplug")));
            // Copied by value because `wired` dies when refresh returns, and the lambda runs
            // later.
            const std::string end = wired[i].first;
            connect(unplug, &QPushButton::clicked, this, [this, end] {
                tarq::bench::unplug(end);
                // Deferred to the event loop because an immediate refresh would replace this very
                // button while its clicked signal is still being delivered.
                QTimer::singleShot(0, this, [this] { refresh(); });
            });
            cables_->setCellWidget(i, 2, unplug);
        }
        const auto bench = tarq::bench::current();
        sources_->setRowCount(static_cast<int>(bench.sources.size()));
        for (int i = 0; i < static_cast<int>(bench.sources.size()); ++i) {
            // A copy, so the captured name stays valid after `bench` is gone.
            const tarq::bench::SourceDescription source = bench.sources[i];
            sources_->setItem(i, 0, new QTableWidgetItem(QString::fromStdString(source.name)));
            auto *frequency = new QDoubleSpinBox;
            // The range is 0–6000 MHz in steps of 0.001 MHz (1 kHz); a stored value outside it is
            // clamped by setValue.
            frequency->setRange(0.0, 6000.0);
            frequency->setDecimals(3);
            // The bench holds Hz and the box shows MHz: 10e6 Hz shows as 10.000.
            frequency->setValue(source.frequencyHz / 1e6);
            auto *level = new QDoubleSpinBox;
            level->setRange(-120.0, 20.0);
            level->setDecimals(1);
            level->setValue(source.levelDbm);
            auto *on = new QCheckBox;
            // Set before the toggled connection below, so filling the table does not write back to
            // the bench.
            on->setChecked(source.enabled);
            sources_->setCellWidget(i, 1, frequency);
            sources_->setCellWidget(i, 2, level);
            sources_->setCellWidget(i, 3, on);
            // Rereads the bench's sources at call time and writes the one with this name, taking
            // all three widgets together, so editing one field keeps the others as displayed.
            auto apply = [name = source.name, frequency, level, on] {
                auto all = tarq::bench::current().sources;
                // By value: the edited copy is what setSource receives.
                for (auto s : all)
                    if (s.name == name) {
                        s.frequencyHz = frequency->value() * 1e6;
                        s.levelDbm = level->value();
                        s.enabled = on->isChecked();
                        tarq::bench::setSource(s);
                    }
            };
            // Spin boxes apply on editingFinished, so typing a number sends one update, not one
            // per keystroke.
            connect(frequency, &QDoubleSpinBox::editingFinished, this, apply);
            connect(level, &QDoubleSpinBox::editingFinished, this, apply);
            connect(on, &QCheckBox::toggled, this, apply);
        }
        // Keeps the generator table in step with the rest after a plug or an unplug.
        refreshGenerators();
    }

    // Safe to call from the timer when no generator table exists. Cells are created only when
    // missing and rewritten only when their text differs, so unchanged rows are left alone on
    // every tick.
    void refreshGenerators() {
        if (!generators_) return;
        const auto bench = tarq::bench::current();
        generators_->setRowCount(static_cast<int>(bench.generators.size()));
        for (int i = 0; i < static_cast<int>(bench.generators.size()); ++i) {
            const std::string &name = bench.generators[i].name;
            tarq::bench::GeneratorState state;
            // When generatorState reports the state as unknown, the frequency, level and output
            // cells show "-".
            const bool known = tarq::bench::generatorState(name, state);
            const QString texts[4] = {QString::fromStdString(name),
                                      known ? number(state.frequencyHz / 1e6, 6) : QStringLiteral("-"),
                                      known ? number(state.levelDbm, 2) : QStringLiteral("-"),
                                      QString::fromUtf8(!known         ? "-"
                                                        : state.output ? say("вкл", "on")
                                                                       : say("выкл", "off"))};
            for (int k = 0; k < 4; ++k) {
                if (QTableWidgetItem *item = generators_->item(i, k)) {
                    if (item->text() != texts[k]) item->setText(texts[k]);
                } else {
                    generators_->setItem(i, k, new QTableWidgetItem(texts[k]));
                }
            }
        }
    }

  private:
    QTableWidget *cables_ = nullptr;
    QTableWidget *sources_ = nullptr;
    QTableWidget *generators_ = nullptr;
    QComboBox *from_ = nullptr;
    QComboBox *to_ = nullptr;
};

struct Options {
    // Defaults used when no positional argument is given: this resource, position 1, bench window
    // shown.
    std::string resource = "PXI0::1::INSTR";
    int position = 1;
    bool benchWindow = true;
    std::string shot;
    bool acquire = false;
    bool run = false;
};

// Flags may sit anywhere among at most two positional arguments. An unknown option fails, and so
// does a trailing "--shot" with no file, because it then reaches the '-' test. --acquire is
// accepted without --shot, but main uses it only when shooting.
bool parse(int argc, char **argv, Options &o) {
    std::vector<std::string> plain;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--no-bench")
            o.benchWindow = false;
        else if (a == "--shot" && i + 1 < argc)
            o.shot = argv[++i];
        else if (a == "--acquire")
            o.acquire = true;
        else if (a == "--run")
            o.run = true;
        else if (!a.empty() && a[0] == '-')
            return false;
        else
            plain.push_back(a);
    }
    if (plain.size() > 2) return false;
    if (!plain.empty()) o.resource = plain[0];
    if (plain.size() == 2) {
        char *end = nullptr;
        const long p = std::strtol(plain[1].c_str(), &end, 10);
        // The position must be an entire decimal in 1..4: "3" passes, "2x" fails on *end, "5"
        // fails on the range, and "" parses as 0 and fails.
        if (!end || *end || p < 1 || p > 4) return false;
        o.position = static_cast<int>(p);
    }
    return true;
}

// takeShot is called through PostDeferredCall with a null pointer, so the panel handle, the path
// and the result pass through these globals; main reads shotSaved after tarq_display returns.
void *shotPanel = nullptr;
std::string shotPath;
bool shotSaved = false;

// The buttons `control` of every live panel named `panel` (the two channel panels are both "CH").
QList<QAbstractButton *> panelButtons(const char *panel, const char *control) {
    QList<QAbstractButton *> found;
    for (int handle = 1; handle < 4096; ++handle) {
        std::string name;
        if (GetPanelAttribute(handle, ATTR_CONSTANT_NAME, &name) < 0 || name != panel) continue;
        const int id = GetCtrlId(handle, control);
        if (auto *b = qobject_cast<QAbstractButton *>(id > 0 ? GetCtrlWidget(handle, id) : nullptr))
            found.push_back(b);
    }
    return found;
}

// Channels on, one acquisition, then the picture once the run button is released again (or after 20 s).
void acquireThenShoot(void (*shoot)(void *)) {
    for (QAbstractButton *on : panelButtons("CH", "ON"))
        if (!on->isChecked()) on->click();
    const auto run = panelButtons("ARM", "RUN");
    if (run.isEmpty()) {
        // Without a run button the picture is taken at once, with no acquisition.
        PostDeferredCall(shoot, nullptr);
        return;
    }
    run.front()->click();
    auto *poll = new QTimer;
    // Shared so the count survives between timer ticks of the by-value lambda. It is reset to 1
    // while the run button is down and counts up while it is up. Traced: a run seen and then
    // released shoots on the second released tick (count 2, then 3); a run never seen shoots on
    // the third tick, about 150 ms after the click.
    auto started = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, [poll, started, shoot] {
        const auto buttons = panelButtons("ARM", "RUN");
        const bool running = !buttons.isEmpty() && buttons.front()->isChecked();
        if ((!running && ++*started > 2) || *started > 400 || buttons.isEmpty()) {
            poll->stop();
            // The timer has no parent, so it deletes itself once it has fired the shot.
            poll->deleteLater();
            PostDeferredCall(shoot, nullptr);
        } else if (running) {
            *started = 1;
        }
    });
    poll->start(50);
}

// Channels on, the cycle switch on, and Start: the oscillogram runs until the user stops it.
void startCycle() {
    // The order is channels, then the cycle switch, then run, each clicked only if unchecked, so a
    // button already on stays on.
    for (QAbstractButton *on : panelButtons("CH", "ON"))
        if (!on->isChecked()) on->click();
    for (QAbstractButton *cycle : panelButtons("ARM", "CIKL"))
        if (!cycle->isChecked()) cycle->click();
    for (QAbstractButton *run : panelButtons("ARM", "RUN"))
        if (!run->isChecked()) run->click();
}

// Grabs the MAIN panel's widget to the PNG and then closes the panel. If there is no MAIN panel or
// the save fails, shotSaved stays false and main exits with 1.
void takeShot(void *) {
    QWidget *main = GetPanelWidget(GetPanelHandleFromName("MAIN"));
    if (main) shotSaved = main->grab().save(QString::fromStdString(shotPath), "PNG");
    // A local copy, because tarq_close takes the address of the handle.
    void *handle = shotPanel;
    tarq_close(&handle);
}

} // namespace

int main(int argc, char **argv) {
    // First, so the usage text and every later message are in the chosen language.
    chooseLanguage();
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "%s",
                     say("Использование: tarq-panel [ресурс [позиция 1-4]] [--no-bench] [--shot файл.png "
                         "[--acquire]]\n",
                         "Usage: tarq-panel [resource [position 1-4]] [--no-bench] [--shot file.png "
                         "[--acquire]] [--run]\n"));
        // Exit code 2 is for bad arguments; every other failure returns 1.
        return 2;
    }
    // Must come before QApplication is constructed, which is when Qt picks its platform plugin.
    if (!o.shot.empty()) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Checked before the carrier is opened, so a bench problem ends the run with nothing to close.
    const std::string benchProblem = tarq::bench::benchError(russian ? 0 : 1);
    if (!benchProblem.empty()) {
        std::fprintf(stderr, "%s\n", benchProblem.c_str());
        return 1;
    }
    QApplication app(argc, argv);
    SetToolkitLanguage(russian ? UI_LANGUAGE_RUSSIAN : UI_LANGUAGE_ENGLISH);
    uint32_t nhvi = 0;
    // A negative status is an error, but a handle may still have been returned, and it is closed
    // below when nonzero.
    const int32_t open = nexhost_init(o.resource.c_str(), 0, 0, &nhvi);
    if (open < 0) {
        // A zeroed 256-byte buffer for the message text.
        char text[256] = {};
        nexhost_error_message_lang(open, russian ? 0 : 1, text);
        std::fprintf(stderr, "%s %s: %s\n", say("Носитель не открыт:", "Cannot open the carrier"),
                     o.resource.c_str(), text);
        if (nhvi) nexhost_close(nhvi);
        return 1;
    }
    void *panel = nullptr;
    const int32_t status = tarq_init(nhvi, static_cast<uint16_t>(o.position), 1, 1, &panel);
    // A negative status is an opening error; success with a null panel means the position holds no
    // TARQ module.
    if (status < 0 || !panel) {
        if (status < 0) {
            char text[256] = {};
            nexhost_error_message_lang(status, russian ? 0 : 1, text);
            std::fprintf(stderr, "%s: %s\n",
                         say("Модуль TARQ не подключён", "The TARQ module cannot be opened"), text);
        } else {
            std::fprintf(stderr,
                         say("На позиции %d носителя %s нет модуля TARQ.\n",
                             "There is no TARQ module at position %d of the carrier %s.\n"),
                         o.position, o.resource.c_str());
        }
        // Each failure after the carrier opens closes it before returning.
        nexhost_close(nhvi);
        return 1;
    }
    BenchWindow *bench = nullptr;
    // With --shot the bench window is never built, so the offscreen picture holds only the panel.
    if (o.benchWindow && o.shot.empty()) {
        bench = new BenchWindow;
        bench->show();
        // Beside the panel's main window where the screen has room; otherwise at the bottom left,
        // over the graph rather than over the tool strip the user works with. Above the panel once it
        // is built.
        QTimer::singleShot(800, bench, [bench] {
            int height = 0, width = 0, mainLeft = 0, mainWidth = 0;
            GetScreenSize(&height, &width);
            const int main = GetPanelHandleFromName("MAIN");
            if (main > 0) {
                GetPanelAttribute(main, ATTR_LEFT, &mainLeft);
                GetPanelAttribute(main, ATTR_WIDTH, &mainWidth);
            }
            const int right = width - bench->width() - 10;
            if (right >= mainLeft + mainWidth + 10)
                bench->move(right, 40);
            else
                bench->move(10, std::max(0, height - bench->height() - 60));
            bench->raise();
        });
    }
    // 1500 ms gives the panel time to be built before its buttons are looked up; --run is ignored
    // when shooting.
    if (o.run && o.shot.empty()) QTimer::singleShot(1500, [] { startCycle(); });
    if (!o.shot.empty()) {
        shotPanel = panel;
        shotPath = o.shot;
        // Both paths go through PostDeferredCall, so the grab and close run from the toolkit's
        // deferred-call queue and not inside the timer.
        if (o.acquire)
            QTimer::singleShot(1500, [] { acquireThenShoot(takeShot); });
        else
            QTimer::singleShot(1500, [] { PostDeferredCall(takeShot, nullptr); });
    }
    // Returns when the panel ends; only then are the bench window deleted and the carrier closed,
    // on success and on failure alike.
    const int32_t shown = tarq_display(panel);
    delete bench;
    nexhost_close(nhvi);
    if (shown < 0) {
        std::fprintf(stderr, "%s (%d)\n", say("Панель не построена", "The panel could not be built"), shown);
        return 1;
    }
    // A shot run reports failure when the picture was not written, even though the panel itself
    // ran.
    if (!o.shot.empty()) {
        if (!shotSaved) {
            std::fprintf(stderr, "%s %s\n", say("Снимок не записан:", "The picture was not written:"),
                         o.shot.c_str());
            return 1;
        }
        std::printf("%s %s\n", say("Снимок панели:", "Panel picture:"), o.shot.c_str());
    }
    return 0;
}
