// SPDX-License-Identifier: GPL-3.0-or-later
// Popups answered by the test, ini files, language files, printing to PDF.
#include "file_size_limit.h"
#include "ui_test_util.h"

#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Tests for the UI layer's popups, ini files, language files and printing of panels to PDF. Popups
// are answered from a script queue (ScriptPopupAnswer, ScriptPopupWhileShown), and each popup that
// is shown is appended to a log that TakePopupLog hands back and empties. ModalityFixture builds
// two panels and a plain Qt host window, then clicks through each QWindow to see which windows
// take input while a popup is up. The ini tests put values, write and read a file, and then check
// the getters' status: 1 found, 0 missing, UI_ERR_BAD_VALUE unreadable. readFile and writeFile
// move bytes unchanged, so a BOM, CR LF and NUL bytes reach the parsers as written.
std::string readFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Opened binary and truncated, so the file holds exactly these bytes, including any BOM, CR LF or
// NUL, with nothing left from an earlier test.
void writeFile(const std::string &path, const std::string &text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

TEST(Popups, ScriptedAnswersAndHeadlessDefaults) {
    // Draining the log and the script first keeps entries and answers left by earlier tests from
    // shifting the indexes checked below.
    TakePopupLog();
    ClearPopupScript();
    // A two-button question: Enter is button 1, Escape button 2.
    ScriptPopupAnswer(1);
    EXPECT_EQ(GenericMessagePopup("TARQ", "Завершить работу?", "Да", "Нет", nullptr, 1, 2), 1);
    ScriptPopupAnswer(2);
    EXPECT_EQ(GenericMessagePopup("TARQ", "Close panel?", "OK", "Cancel", nullptr, 1, 2), 2);
    // Unscripted with no display: the escape answer, at once.
    EXPECT_EQ(GenericMessagePopup("TARQ", "Загрузить?", "Да", "Нет", "", 1, 2), 2);
    // With no button text at all the call is refused and, as the count of 8 below shows, not
    // logged.
    EXPECT_EQ(GenericMessagePopup("TARQ", "x", nullptr, nullptr, nullptr, 1, 2), UI_ERR_BAD_VALUE);
    EXPECT_EQ(MessagePopup("TARQ", "Не возможно занять память"), 0);
    // Preset so the checks below can tell whether FileSelectPopup wrote the out string.
    std::string path = "unchanged";
    // The scripted answer carries the path that the popup hands back.
    ScriptPopupAnswer(VAL_EXISTING_FILE_SELECTED, "/tmp/a.cfg");
    EXPECT_EQ(
        FileSelectPopup("/tmp", "*.cfg", "*.cfg", "Открыть конфигурацию панели", VAL_LOAD_BUTTON, 1, &path),
        VAL_EXISTING_FILE_SELECTED);
    EXPECT_EQ(path, "/tmp/a.cfg");
    path = "unchanged";
    ScriptPopupAnswer(VAL_NO_FILE_SELECTED);
    EXPECT_EQ(FileSelectPopup("/tmp", "*.cfg", "*.cfg", "Сохранить", VAL_SAVE_BUTTON, 1, &path),
              VAL_NO_FILE_SELECTED);
    // A no-file answer leaves the caller's string untouched.
    EXPECT_EQ(path, "unchanged");
    // Unscripted and headless, a file dialog answers that no file was selected.
    EXPECT_EQ(FileSelectPopup("/tmp", "*.wfm", "*.wfm", "Экспорт данных в файл", VAL_SAVE_BUTTON, 1, &path),
              VAL_NO_FILE_SELECTED);
    double x[] = {1000, 51000, 101000}, y[] = {-0.1, 0.0, -0.3};
    EXPECT_EQ(XYGraphPopup("АЧХ = 0.3 дБм", x, y, 3, VAL_DOUBLE, VAL_DOUBLE), 0);
    auto log = TakePopupLog();
    // Eight entries: three generic (the call at 43 is refused unlogged), one message, three file
    // selections and one graph, which gives the indexes 0 to 7 used below.
    ASSERT_EQ(log.size(), 8u);
    EXPECT_EQ(log[0].kind, "generic");
    EXPECT_EQ(log[0].message, "Завершить работу?");
    EXPECT_EQ(log[0].answer, 1);
    // Entry 2 is the unscripted headless question, answered with its escape button 2.
    EXPECT_EQ(log[2].answer, 2);
    EXPECT_EQ(log[3].kind, "message");
    EXPECT_EQ(log[3].title, "TARQ");
    EXPECT_EQ(log[4].kind, "file");
    EXPECT_EQ(log[7].kind, "xygraph");
    EXPECT_EQ(log[7].title, "АЧХ = 0.3 дБм");
    // A second take right after the first finds nothing, since taking empties the log.
    EXPECT_TRUE(TakePopupLog().empty());
    // Wait cursor
    SetWaitCursor(1);
    EXPECT_EQ(GetWaitCursorState(), 1);
    SetWaitCursor(0);
    EXPECT_EQ(GetWaitCursorState(), 0);
}

TEST(Popups, ModalPanelInstalledAndRemoved) {
    int about = LoadPanel(0, samplePath().c_str(), "SMALL");
    // The panel is shown, but Qt's window modality is not set to ApplicationModal; the fixture
    // below shows how input to other panels is blocked instead.
    EXPECT_EQ(InstallPopup(about), 0);
    EXPECT_TRUE(GetPanelWidget(about)->isVisible());
    EXPECT_NE(GetPanelWidget(about)->windowModality(), Qt::ApplicationModal);
    // Once no popup is left, the same call fails with UI_ERR_BAD_PANEL.
    EXPECT_EQ(RemovePopup(0), 0);
    EXPECT_FALSE(GetPanelWidget(about)->isVisible());
    EXPECT_EQ(RemovePopup(0), UI_ERR_BAD_PANEL);
    DiscardPanel(about);
}

// While a popup waits, no panel window takes the user's input, but a window of the host that is no
// panel (the bench window, where the user plugs the cable a prompt asks for) does. Clicks go the way
// the window system's do (through QWindow), where Qt's own modality would stop them.
struct ModalityFixture {
    // Panel and control handles, filled in by the constructor and read by clickAll to sort
    // Recorder events by panel.
    int main = 0, floating = 0, mainButton = 0, floatingButton = 0;
    // A plain Qt window that is no panel, standing for a host window that must stay usable while a
    // popup waits; it is destroyed with the fixture, and its child button with it.
    QWidget host;
    QPushButton *hostButton = nullptr;
    // Counted by the clicked connection made in the constructor; clickAll compares it before and
    // after.
    int hostClicks = 0;

    ModalityFixture() {
        main = NewPanel(0, "MAIN", 40, 40, 120, 200);
        floating = NewPanel(0, "MSR", 40, 300, 120, 200);
        mainButton = NewCtrl(main, CTRL_COMMAND_BUTTON, "Пуск", 10, 10);
        floatingButton = NewCtrl(floating, CTRL_COMMAND_BUTTON, "Стоп", 10, 10);
        // Both panel buttons report to the same Recorder, so clickAll tells them apart only by the
        // panel handle in each event.
        for (auto [panel, button] : {std::pair{main, mainButton}, std::pair{floating, floatingButton}})
            InstallCtrlCallback(panel, button, Recorder::callback, nullptr);
        DisplayPanel(main);
        DisplayPanel(floating);
        host.setWindowTitle("Стенд");
        hostButton = new QPushButton("Подключить", &host);
        hostButton->setGeometry(10, 10, 120, 30);
        QObject::connect(hostButton, &QPushButton::clicked, [this] { hostClicks++; });
        // The host is placed away from the two panels.
        host.setGeometry(600, 40, 200, 80);
        host.show();
        // Events are processed so the windows are shown before any click, and the Recorder is then
        // cleared of whatever setup produced.
        ProcessSystemEvents();
        Recorder::reset();
    }
    ~ModalityFixture() {
        DiscardPanel(main);
        DiscardPanel(floating);
    }
    // Sends press and release to the top-level QWindow at the widget's centre, mapped into that
    // window's coordinates, so delivery takes the same path as a click from the window system.
    static void click(QWidget *w) {
        QWidget *window = w->window();
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, w->mapTo(window, w->rect().center()));
    }
    // Clicks each window's button once; returns who took it: main, floating, host.
    std::array<bool, 3> clickAll() {
        Recorder::reset();
        // Only clicks counted during this call show the host took input.
        const int before = hostClicks;
        click(GetCtrlWidget(main, mainButton));
        click(GetCtrlWidget(floating, floatingButton));
        click(hostButton);
        std::array<bool, 3> took{};
        // Any left click counts; an event from a panel other than main is taken to be the floating
        // panel's, slot 1.
        for (const Fired &f : Recorder::events)
            if (f.event == EVENT_LEFT_CLICK) took[f.panel == main ? 0 : 1] = true;
        took[2] = hostClicks > before;
        return took;
    }
};

TEST(Popups, ModalToThePanelsButNotToTheHostsOtherWindows) {
    ModalityFixture f;
    using Took = std::array<bool, 3>;
    // Baseline: with no popup every window takes input, so a later false comes from the popup.
    ASSERT_EQ(f.clickAll(), (Took{true, true, true})) << "every window takes input with no popup";

    // A question the program asks: shown for real, over the main panel, while the test clicks.
    Took whileAsked{};
    QWidget *asked = nullptr;
    // The callback runs while the question is really on screen, then the question is answered with
    // 1.
    ScriptPopupWhileShown(1, [&](QWidget *popup) {
        asked = popup;
        EXPECT_TRUE(popup->isVisible());
        // The question is parented to the main panel's widget.
        EXPECT_EQ(popup->parentWidget(), GetPanelWidget(f.main));
        whileAsked = f.clickAll();
    });
    EXPECT_EQ(GenericMessagePopup("TARQ", "Подключите кабель к КН1", "Да", "Нет", nullptr, 1, 2), 1);
    EXPECT_NE(asked, nullptr);
    // While the question waits, both panels refuse the click and only the host takes it.
    EXPECT_EQ(whileAsked, (Took{false, false, true}));
    EXPECT_EQ(f.clickAll(), (Took{true, true, true})) << "input comes back once the popup is answered";

    // A panel installed as a popup: it takes input, the other panels do not, the host does.
    const int popup = NewPanel(0, "ABOUT", 200, 200, 80, 160);
    const int popupButton = NewCtrl(popup, CTRL_COMMAND_BUTTON, "OK", 10, 10);
    InstallCtrlCallback(popup, popupButton, Recorder::callback, nullptr);
    ASSERT_EQ(InstallPopup(popup), 0);
    EXPECT_EQ(f.clickAll(), (Took{false, false, true}));
    Recorder::reset();
    // The popup's own button must still fire, checked through the Recorder's events for that
    // control.
    ModalityFixture::click(GetCtrlWidget(popup, popupButton));
    EXPECT_EQ(Recorder::kinds(popupButton).empty(), false) << "the popup panel itself takes input";

    // A message shown from the popup panel stands over it and blocks it too.
    Took whileNested{};
    bool popupPanelTook = true;
    // A message opened while the popup panel is up stands over that panel and blocks it as well.
    ScriptPopupWhileShown(1, [&](QWidget *message) {
        EXPECT_EQ(message->parentWidget(), GetPanelWidget(popup));
        whileNested = f.clickAll();
        ModalityFixture::click(GetCtrlWidget(popup, popupButton));
        popupPanelTook = !Recorder::kinds(popupButton).empty();
    });
    EXPECT_EQ(MessagePopup("TARQ", "Не возможно занять память"), 0);
    EXPECT_EQ(whileNested, (Took{false, false, true}));
    // Starting from true, the flag turns false only if the popup panel's click went unrecorded
    // while the message waited.
    EXPECT_FALSE(popupPanelTook);

    // Removing the popup and discarding it each hand input back to all the panels.
    EXPECT_EQ(RemovePopup(popup), 0);
    EXPECT_EQ(f.clickAll(), (Took{true, true, true}));
    ASSERT_EQ(InstallPopup(popup), 0);
    EXPECT_EQ(f.clickAll(), (Took{false, false, true}));
    DiscardPanel(popup); // a discarded popup panel releases the others
    EXPECT_EQ(f.clickAll(), (Took{true, true, true}));
    // The two popups shown here were logged; draining the log leaves it empty for later tests.
    TakePopupLog();
}

TEST(IniFiles, RoundTripKeepsOrderAndTypes) {
    const std::string path = scratchPath("ui_settings.ini");
    IniText ini = Ini_New(0);
    // Duplicate checking is off, but the keys written here are all distinct.
    Ini_SetDuplicateChecking(ini, 0);
    const char *keys[] = {"Language", "OSC", "FFT", "MSR", "ACP", "CLB", "TST", "ARM", "Wmain", "Hmain"};
    for (int k = 0; k < 10; k++)
        Ini_PutInt(ini, "DEFINES", keys[k], k * 10 - 20);
    Ini_PutDouble(ini, "EXTRA", "Level", -12.5);
    // Cyrillic text, the numero sign and embedded double quotes test how strings are quoted and
    // read back.
    Ini_PutString(ini, "EXTRA", "Name", "мез.№ 1 на \"PXI0\"");
    ASSERT_EQ(Ini_WriteToFile(ini, path.c_str()), 0);
    Ini_Dispose(ini);
    const std::string text = readFile(path);
    // The section header comes first in the text, so every key sits past offset 0.
    size_t last = 0;
    for (const char *k : keys) {
        size_t at = text.find(std::string(k) + " = ");
        ASSERT_NE(at, std::string::npos) << k;
        EXPECT_GT(at, last) << k; // written in insertion order
        last = at;
    }
    EXPECT_NE(text.find("Level = -12.5"), std::string::npos);

    IniText back = Ini_New(0);
    ASSERT_EQ(Ini_ReadFromFile(back, path.c_str()), 0);
    int v = 0;
    for (int k = 0; k < 10; k++) {
        EXPECT_EQ(Ini_GetInt(back, "DEFINES", keys[k], &v), 1);
        EXPECT_EQ(v, k * 10 - 20);
    }
    // Lower-case section and key names still find the entry.
    EXPECT_EQ(Ini_GetInt(back, "defines", "language", &v), 1); // names compare without case
    double d = 0;
    EXPECT_EQ(Ini_GetDouble(back, "EXTRA", "Level", &d), 1);
    EXPECT_DOUBLE_EQ(d, -12.5);
    std::string s;
    EXPECT_EQ(Ini_GetString(back, "EXTRA", "Name", &s), 1);
    EXPECT_EQ(s, "мез.№ 1 на \"PXI0\"");
    // A missing key returns 0 and a key whose text is no integer returns UI_ERR_BAD_VALUE; both
    // leave the preset 77 in place.
    v = 77;
    EXPECT_EQ(Ini_GetInt(back, "DEFINES", "Missing", &v), 0);
    EXPECT_EQ(v, 77);
    EXPECT_EQ(Ini_GetInt(back, "EXTRA", "Name", &v), UI_ERR_BAD_VALUE);
    EXPECT_EQ(v, 77);
    Ini_Dispose(back);
}

TEST(IniFiles, FailedWriteKeepsTheOldFile) {
    const std::string path = scratchPath("ui_kept.ini"), old = "[DEFINES]\nLanguage = 1\n";
    writeFile(path, old);
    IniText ini = Ini_New(0);
    // Two hundred keys make the text far longer than the 100-byte limit set below.
    for (int k = 0; k < 200; k++)
        Ini_PutInt(ini, "DEFINES", ("Key" + std::to_string(k)).c_str(), k);
    {
        // The limit holds only inside this block; the write fails with UI_ERR_FILE.
        tarq::test::FileSizeLimit full(100); // a full disk, which stops root too
        EXPECT_EQ(Ini_WriteToFile(ini, path.c_str()), UI_ERR_FILE);
    }
    // The failed write leaves the old text whole.
    EXPECT_EQ(readFile(path), old);
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    // rfind with position 0 matches only at the start of the name, so this checks that no file
    // starting with the temporary prefix is left.
    for (const auto &e : std::filesystem::directory_iterator(folder))
        EXPECT_NE(e.path().filename().string().rfind(".ui_kept.ini.", 0), 0u)
            << "a temporary file left: " << e.path();
    // A write into a missing directory fails without creating that directory.
    EXPECT_EQ(Ini_WriteToFile(ini, (folder / "missing" / "x.ini").c_str()), UI_ERR_FILE);
    EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
    // With the limit lifted, the same write succeeds and the last key reads back.
    ASSERT_EQ(Ini_WriteToFile(ini, path.c_str()), 0);
    int v = 0;
    IniText back = Ini_New(0);
    ASSERT_EQ(Ini_ReadFromFile(back, path.c_str()), 0);
    EXPECT_EQ(Ini_GetInt(back, "DEFINES", "Key199", &v), 1);
    EXPECT_EQ(v, 199);
    Ini_Dispose(back);
    Ini_Dispose(ini);
}

TEST(IniFiles, DuplicatesAndTolerantReading) {
    IniText a = Ini_New(0);
    Ini_PutInt(a, "S", "K", 1);
    // With duplicate checking on by default, a second put of the same key replaces the value, so
    // the count stays 1.
    Ini_PutInt(a, "S", "K", 2); // replaced in place
    EXPECT_EQ(Ini_NumberOfItems(a, "S"), 1);
    Ini_SetDuplicateChecking(a, 0);
    // With checking off, the same key is appended as a second item, and lookup still finds the
    // first, whose value is 2.
    Ini_PutInt(a, "S", "K", 3); // appended
    EXPECT_EQ(Ini_NumberOfItems(a, "S"), 2);
    int v = 0;
    Ini_GetInt(a, "S", "K", &v);
    EXPECT_EQ(v, 2);
    // A key holding '=' or an empty key is refused.
    EXPECT_EQ(Ini_PutInt(a, "S", "bad=key", 1), UI_ERR_BAD_VALUE);
    EXPECT_EQ(Ini_PutInt(a, "S", "", 1), UI_ERR_BAD_VALUE);
    Ini_Dispose(a);

    const std::string path = scratchPath("ui_bad.ini");
    // The text holds a BOM, a comment, a key before any section, a noise line, a CR LF ending, a
    // line with no key, a broken header, a repeated section, an integer that overflows and a hex
    // value.
    writeFile(path, "\xEF\xBB\xBF; comment\nstray = 1\n[DEFINES]\nLanguage = 1\nthis line is noise\n"
                    "OSC=0\r\n= 5\n[broken\nARM = 9\n[DEFINES]\nWmain = 99999999999\nHmain = 0x20\n");
    IniText b = Ini_New(0);
    ASSERT_EQ(Ini_ReadFromFile(b, path.c_str()), 0);
    EXPECT_EQ(Ini_GetInt(b, "DEFINES", "Language", &v), 1);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(Ini_GetInt(b, "DEFINES", "OSC", &v), 1);
    EXPECT_EQ(v, 0);
    // ARM follows the broken header, so it is not put into DEFINES.
    EXPECT_EQ(Ini_GetInt(b, "DEFINES", "ARM", &v), 0);                  // under a broken header
    // The overflowing text is kept as an item, but as an integer it reads as UI_ERR_BAD_VALUE.
    EXPECT_EQ(Ini_GetInt(b, "DEFINES", "Wmain", &v), UI_ERR_BAD_VALUE); // out of range
    EXPECT_EQ(Ini_GetInt(b, "DEFINES", "Hmain", &v), 1);
    EXPECT_EQ(v, 32);
    // Four items: Language, OSC, Wmain and Hmain, the repeated header adding to the same section;
    // the stray key, the keyless line, the noise and ARM are not counted.
    EXPECT_EQ(Ini_NumberOfItems(b, "DEFINES"), 4);
    Ini_Dispose(b);
    IniText c = Ini_New(0);
    EXPECT_EQ(Ini_ReadFromFile(c, "/nonexistent/tarq.ini"), UI_ERR_FILE);
    EXPECT_EQ(Ini_WriteToFile(c, "/nonexistent/dir/tarq.ini"), UI_ERR_FILE);
    Ini_Dispose(c);
    // A null handle reads as a missing key, returning 0.
    EXPECT_EQ(Ini_GetInt(nullptr, "S", "K", &v), 0);
}

// Numbers as a hand-edited file may hold them: what each getter makes of the text.
TEST(IniFiles, NumbersAreDecimalOrHexAndFinite) {
    const std::string path = scratchPath("ui_numbers.ini");
    // Expected status and value for each getter; a value is compared only where its status is 1.
    struct Case {
        const char *text;
        int intStatus;
        int intValue;
        int doubleStatus;
        double doubleValue;
    } cases[] = {
        {"010", 1, 10, 1, 10.0}, // a leading zero is no octal
        {"-010", 1, -10, 1, -10.0},
        {"0x10", 1, 16, UI_ERR_BAD_VALUE, 0},
        {"+7", 1, 7, 1, 7.0},
        {"+-5", UI_ERR_BAD_VALUE, 0, UI_ERR_BAD_VALUE, 0},
        {"--5", UI_ERR_BAD_VALUE, 0, UI_ERR_BAD_VALUE, 0},
        {"0x", UI_ERR_BAD_VALUE, 0, UI_ERR_BAD_VALUE, 0},
        {"nan", UI_ERR_BAD_VALUE, 0, UI_ERR_BAD_VALUE, 0},
        {"-inf", UI_ERR_BAD_VALUE, 0, UI_ERR_BAD_VALUE, 0},
        {"+infinity", UI_ERR_BAD_VALUE, 0, UI_ERR_BAD_VALUE, 0},
        {"1e999", UI_ERR_BAD_VALUE, 0, UI_ERR_BAD_VALUE, 0},
        {"2.5e-3", UI_ERR_BAD_VALUE, 0, 1, 2.5e-3},
    };
    // Each case rewrites the file, so each text is read on its own. "0x10" is an integer but no
    // double, and "2.5e-3" a double but no integer.
    for (const Case &c : cases) {
        writeFile(path, std::string("[S]\nK = ") + c.text + "\n");
        IniText ini = Ini_New(0);
        ASSERT_EQ(Ini_ReadFromFile(ini, path.c_str()), 0);
        // The -99 sentinels are not compared against; values are checked only on success.
        int i = -99;
        double d = -99;
        EXPECT_EQ(Ini_GetInt(ini, "S", "K", &i), c.intStatus) << c.text;
        if (c.intStatus == 1) {
            EXPECT_EQ(i, c.intValue) << c.text;
        }
        EXPECT_EQ(Ini_GetDouble(ini, "S", "K", &d), c.doubleStatus) << c.text;
        if (c.doubleStatus == 1) {
            EXPECT_EQ(d, c.doubleValue) << c.text;
        }
        Ini_Dispose(ini);
    }
}

// Names with a NUL byte in them: a section looked up cut short used to be appended anew while the
// reader still pointed into the old list (heap use after free). Such names are not understood, and
// the lines under them belong to no section.
TEST(IniFiles, NamesWithANulByteAreSkipped) {
    const std::string path = scratchPath("ui_nul.ini");
    // The text has NUL bytes inside names; sizeof minus 1 drops only the terminating NUL, so every
    // embedded NUL reaches the file.
    const char text[] = "[\0]\nC=\nC=\n[A\0B]\nK = 1\n[Ok]\nK\0x = 2\nL = 3\n";
    writeFile(path, std::string(text, sizeof text - 1));
    IniText ini = Ini_New(0);
    ASSERT_EQ(Ini_ReadFromFile(ini, path.c_str()), 0);
    // Neither the empty section nor "A" gains items, and in Ok only L counts, since the key
    // holding a NUL is skipped.
    EXPECT_EQ(Ini_NumberOfItems(ini, ""), 0);
    EXPECT_EQ(Ini_NumberOfItems(ini, "A"), 0);
    EXPECT_EQ(Ini_NumberOfItems(ini, "Ok"), 1);
    int v = 0;
    EXPECT_EQ(Ini_GetInt(ini, "Ok", "L", &v), 1);
    EXPECT_EQ(v, 3);
    Ini_Dispose(ini);
}

TEST(LanguageFiles, AppliedToAPanelAndAMenuBar) {
    int panel = LoadPanel(0, samplePath().c_str(), "SAMPLE");
    // A missing language file returns UI_ERR_FILE and changes nothing.
    EXPECT_EQ(LocalizePanel(panel, samplePath("missing.lwl").c_str()), UI_ERR_FILE);
    std::string s;
    GetPanelAttribute(panel, ATTR_TITLE, &s);
    EXPECT_EQ(s, "Образец панели"); // a missing file leaves the Russian text

    ASSERT_EQ(LocalizePanel(panel, samplePath("sample.lwl").c_str()), 0);
    GetPanelAttribute(panel, ATTR_TITLE, &s);
    EXPECT_EQ(s, "Sample panel");
    GetCtrlAttribute(panel, GetCtrlId(panel, "NUM"), ATTR_LABEL_TEXT, &s);
    EXPECT_EQ(s, "GAIN,dB");
    GetCtrlAttribute(panel, GetCtrlId(panel, "TOGGLE"), ATTR_LABEL_TEXT, &s);
    EXPECT_EQ(s, "Run");
    GetLabelFromIndex(panel, GetCtrlId(panel, "RING"), 0, &s);
    EXPECT_EQ(s, "One");
    GetLabelFromIndex(panel, GetCtrlId(panel, "RING"), 1, &s);
    EXPECT_EQ(s, "Two"); // from the [*] section
    GetLabelFromIndex(panel, GetCtrlId(panel, "RING"), 2, &s);
    // Items with no entry keep their original text.
    EXPECT_EQ(s, "Три"); // no entry: unchanged
    const int table = GetCtrlId(panel, "TABLE");
    // The cell is set to 1 and read back as the text of the translated item.
    SetTableCellVal(panel, table, MakePoint(1, 1), 1);
    GetTableCellVal(panel, table, MakePoint(1, 1), &s);
    EXPECT_EQ(s, "Mean value,V");
    auto *tw = static_cast<QTableWidget *>(GetCtrlWidget(panel, table));
    EXPECT_EQ(tw->horizontalHeaderItem(0)->text(), QString("Parameter"));
    GetTreeItemAttribute(panel, GetCtrlId(panel, "TREE"), 0, ATTR_LABEL, &s);
    EXPECT_EQ(s, "Self-test");
    // New rows take the translated ring items.
    InsertTableRows(panel, table, -1, 1, -1);
    EXPECT_EQ(SetTableCellVal(panel, table, MakePoint(1, 4), "Mean value,V"), 0);
    DiscardPanel(panel);

    int bar = LoadMenuBar(0, samplePath().c_str(), "MENU");
    ASSERT_EQ(LocalizeMenuBar(bar, samplePath("sample.lwl").c_str()), 0);
    GetMenuBarAttribute(bar, GetMenuItemId(bar, "FILE"), ATTR_ITEM_NAME, &s);
    EXPECT_EQ(s, "File");
    GetMenuBarAttribute(bar, GetMenuItemId(bar, "OPEN"), ATTR_ITEM_NAME, &s);
    EXPECT_EQ(s, "Open configuration");
    GetMenuBarAttribute(bar, GetMenuItemId(bar, "SAVE"), ATTR_ITEM_NAME, &s);
    // SAVE has no entry and keeps its Russian name.
    EXPECT_EQ(s, "Сохранить конфигурацию");
    EXPECT_EQ(LocalizeMenuBar(bar, samplePath("missing.lwl").c_str()), UI_ERR_FILE);
    DiscardMenuBar(bar);
}

TEST(LanguageFiles, QuotesEscapesAndNoise) {
    const std::string path = scratchPath("ui_escapes.lwl");
    // A BOM, a comment, a line with no '=', quoted text with trailing spaces, an escaped '=', an
    // escaped newline and an empty source, all under a section named P.
    writeFile(path, "\xEF\xBB\xBF# comment\nno equals sign here\n[P]\n"
                    "\"Сброс экрана \" = \"Reset screen \"\n"
                    "a\\=b = a=b\n"
                    "Две\\nстроки = Two\\nlines\n"
                    " = empty source\n");
    // The empty name matches no section, so [P] does not apply.
    int p = NewPanel(0, "", 10, 10, 100, 300);
    int a = NewCtrl(p, CTRL_COMMAND_BUTTON, "Сброс экрана ", 10, 10);
    int b = NewCtrl(p, CTRL_TEXT_MSG, "a=b", 40, 10);
    int c = NewCtrl(p, CTRL_TEXT_MSG, "Две\nстроки", 70, 10);
    // A panel made at run time has no constant name: only [*] would apply, so nothing changes.
    EXPECT_EQ(LocalizePanel(p, path.c_str()), 0);
    std::string s;
    GetCtrlAttribute(p, a, ATTR_LABEL_TEXT, &s);
    EXPECT_EQ(s, "Сброс экрана ");
    DiscardPanel(p);
    // The same entries under [*] apply to any panel.
    writeFile(path, "[*]\n\"Сброс экрана \" = \"Reset screen \"\na\\=b = a=b\nДве\\nстроки = Two\\nlines\n");
    p = NewPanel(0, "", 10, 10, 100, 300);
    a = NewCtrl(p, CTRL_COMMAND_BUTTON, "Сброс экрана ", 10, 10);
    b = NewCtrl(p, CTRL_TEXT_MSG, "a=b", 40, 10);
    c = NewCtrl(p, CTRL_TEXT_MSG, "Две\nстроки", 70, 10);
    EXPECT_EQ(LocalizePanel(p, path.c_str()), 0);
    GetCtrlAttribute(p, a, ATTR_LABEL_TEXT, &s);
    EXPECT_EQ(s, "Reset screen ");
    GetCtrlVal(p, b, &s);
    // Source and translation are the same text here, so this only checks that the escaped '='
    // still reads as a plain "a=b".
    EXPECT_EQ(s, "a=b");
    GetCtrlVal(p, c, &s);
    // The \n escape turns into a newline both when matching and in the translation.
    EXPECT_EQ(s, "Two\nlines");
    DiscardPanel(p);
}

// A line whose translation is not written yet keeps the original text instead of blanking it.
TEST(LanguageFiles, EmptyTranslationsKeepTheText) {
    const std::string path = scratchPath("ui_empty_translation.lwl");
    // An empty value, bare or quoted, keeps the original label; only Сброс is translated.
    writeFile(path, "[*]\nПуск =\nСтоп = \"\"\nСброс = Reset\n");
    int p = NewPanel(0, "", 10, 10, 100, 300);
    int a = NewCtrl(p, CTRL_COMMAND_BUTTON, "Пуск", 10, 10);
    int b = NewCtrl(p, CTRL_COMMAND_BUTTON, "Стоп", 40, 10);
    int c = NewCtrl(p, CTRL_COMMAND_BUTTON, "Сброс", 70, 10);
    EXPECT_EQ(LocalizePanel(p, path.c_str()), 0);
    std::string s;
    GetCtrlAttribute(p, a, ATTR_LABEL_TEXT, &s);
    EXPECT_EQ(s, "Пуск");
    GetCtrlAttribute(p, b, ATTR_LABEL_TEXT, &s);
    EXPECT_EQ(s, "Стоп");
    GetCtrlAttribute(p, c, ATTR_LABEL_TEXT, &s);
    EXPECT_EQ(s, "Reset");
    DiscardPanel(p);
}

TEST(Printing, PanelToPdfFile) {
    int panel = LoadPanel(0, samplePath().c_str(), "SAMPLE");
    const std::string pdf = scratchPath("ui_panel.pdf");
    // Removing any stale file first means the checks below see only what this print wrote.
    std::remove(pdf.c_str());
    ASSERT_EQ(PrintPanel(panel, pdf.c_str(), 1, 0), 0);
    std::string data = readFile(pdf);
    // More than 1000 bytes and the "%PDF-" header show a real document was written, not an empty
    // file.
    ASSERT_GT(data.size(), 1000u);
    EXPECT_EQ(data.substr(0, 5), "%PDF-");
    // The dialog path with no display: a file set beforehand, else refused.
    const std::string second = scratchPath("ui_panel_dialog.pdf");
    std::remove(second.c_str());
    // On the dialog path with no display, the file set beforehand takes the place of the user's
    // choice.
    SetPrintOutputFile(second.c_str());
    EXPECT_EQ(PrintPanel(panel, nullptr, 1, 1), 0);
    EXPECT_EQ(readFile(second).substr(0, 5), "%PDF-");
    SetPrintOutputFile(nullptr);
    // The variable is cleared too, so the refusal below does not depend on the environment the
    // test runs in.
    unsetenv("TARQ_PRINT_PDF");
    EXPECT_EQ(PrintPanel(panel, nullptr, 1, 1), UI_ERR_PRINT);
    // An unwritable path and a bad panel handle fail with their own codes.
    EXPECT_EQ(PrintPanel(panel, "/nonexistent/dir/x.pdf", 1, 0), UI_ERR_PRINT);
    EXPECT_EQ(PrintPanel(-1, pdf.c_str(), 1, 0), UI_ERR_BAD_PANEL);
    DiscardPanel(panel);
}

} // namespace
