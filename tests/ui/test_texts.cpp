// SPDX-License-Identifier: GPL-3.0-or-later
// The toolkit's own texts in both languages: status texts, the language setting, and the titles
// it gives file dialogs called without one.
#include "ui_test_util.h"

#include <climits>
#include <set>

namespace {

// Each case leaves the language as it found it, so cases do not depend on their order.
class ToolkitTexts : public testing::Test {
  protected:
    void SetUp() override { saved_ = GetToolkitLanguage(); }
    void TearDown() override { SetToolkitLanguage(saved_); }

    static std::string statusText(int language, int status) {
        EXPECT_EQ(SetToolkitLanguage(language), UI_OK);
        const char *text = GetUserInterfaceErrorString(status);
        EXPECT_NE(text, nullptr) << status;
        return text ? text : "";
    }

  private:
    int saved_ = UI_LANGUAGE_ENGLISH;
};

// UTF-8 Cyrillic letters (U+0400..U+04FF) start with 0xD0..0xD3.
bool hasCyrillic(const std::string &s) {
    for (unsigned char c : s)
        if (c >= 0xD0 && c <= 0xD3) return true;
    return false;
}

TEST_F(ToolkitTexts, EveryStatusHasItsOwnTextInBothLanguages) {
    // The English texts are those the toolkit has always given. A new status is one more row.
    struct Case {
        int status;
        const char *english;
    };
    const Case cases[] = {
        {UI_OK, "No error"},
        {UI_ERR_BAD_PANEL, "Invalid panel handle"},
        {UI_ERR_BAD_CONTROL, "Invalid control"},
        {UI_ERR_BAD_ATTRIBUTE, "Attribute not valid for this object"},
        {UI_ERR_BAD_VALUE, "Invalid value"},
        {UI_ERR_FILE, "File error"},
        {UI_ERR_RESOURCE, "Resource not found or malformed"},
        {UI_ERR_BAD_INDEX, "Index out of range"},
        {UI_ERR_BAD_MENU, "Invalid menu bar, menu or item"},
        {UI_ERR_BAD_PLOT, "Invalid plot"},
        {UI_ERR_BAD_TOOLBAR, "Invalid tool bar or item"},
        {UI_ERR_NO_MEMORY, "Out of memory"},
        {UI_ERR_NOT_FOUND, "Not found"},
        {UI_ERR_BAD_POOL, "Invalid thread pool or function"},
        {UI_ERR_PRINT, "Printing failed"},
    };
    // Texts seen so far per language, starting with the unknown status's: no known status may
    // fall through to it or share another's text.
    std::set<std::string> russian{statusText(UI_LANGUAGE_RUSSIAN, INT_MIN)};
    std::set<std::string> english{statusText(UI_LANGUAGE_ENGLISH, INT_MIN)};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        const std::string ru = statusText(UI_LANGUAGE_RUSSIAN, c.status);
        const std::string en = statusText(UI_LANGUAGE_ENGLISH, c.status);
        EXPECT_EQ(en, c.english);
        EXPECT_FALSE(ru.empty());
        EXPECT_TRUE(hasCyrillic(ru)) << ru;
        EXPECT_NE(ru, en);
        EXPECT_TRUE(russian.insert(ru).second) << "text shared with another status: " << ru;
        EXPECT_TRUE(english.insert(en).second) << "text shared with another status: " << en;
    }
}

TEST_F(ToolkitTexts, UnknownStatusesGetAClearTextInBothLanguages) {
    const std::string ruUnknown = statusText(UI_LANGUAGE_RUSSIAN, -1000);
    const std::string enUnknown = statusText(UI_LANGUAGE_ENGLISH, -1000);
    EXPECT_EQ(enUnknown, "Unknown user interface error");
    EXPECT_TRUE(hasCyrillic(ruUnknown)) << ruUnknown;
    EXPECT_NE(ruUnknown, enUnknown);
    // Negative: an error the toolkit does not know. Zero and positive: success with a number.
    struct Case {
        int status;
        int likeStatus;
    };
    const Case cases[] = {
        {UI_ERR_PRINT - 1, -1000}, {-99999, -1000}, {INT_MIN, -1000}, {1, UI_OK}, {42, UI_OK},
        {INT_MAX, UI_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        for (int language : {UI_LANGUAGE_RUSSIAN, UI_LANGUAGE_ENGLISH})
            EXPECT_EQ(statusText(language, c.status), statusText(language, c.likeStatus)) << language;
    }
}

TEST_F(ToolkitTexts, LanguageIsRussianOrEnglishAndAnythingElseLeavesIt) {
    for (int language : {UI_LANGUAGE_RUSSIAN, UI_LANGUAGE_ENGLISH}) {
        SCOPED_TRACE(language);
        ASSERT_EQ(SetToolkitLanguage(language), UI_OK);
        EXPECT_EQ(GetToolkitLanguage(), language);
        for (int bad : {-1, 2, 7, INT_MIN, INT_MAX}) {
            EXPECT_EQ(SetToolkitLanguage(bad), UI_ERR_BAD_VALUE) << bad;
            EXPECT_EQ(GetToolkitLanguage(), language) << bad;
        }
    }
}

TEST_F(ToolkitTexts, FileDialogsWithoutATitleGetOneInTheToolkitsLanguage) {
    struct Case {
        int language;
        int buttonKind;
        const char *title; // as the program passes it
        const char *shown; // as the popup log records it
    };
    const Case cases[] = {
        {UI_LANGUAGE_RUSSIAN, VAL_LOAD_BUTTON, "", "Открыть файл"},
        {UI_LANGUAGE_RUSSIAN, VAL_SAVE_BUTTON, nullptr, "Сохранить файл"},
        {UI_LANGUAGE_RUSSIAN, VAL_OK_BUTTON, "", "Открыть файл"},
        {UI_LANGUAGE_ENGLISH, VAL_LOAD_BUTTON, nullptr, "Open file"},
        {UI_LANGUAGE_ENGLISH, VAL_SAVE_BUTTON, "", "Save file"},
        {UI_LANGUAGE_ENGLISH, VAL_OK_BUTTON, nullptr, "Open file"},
        // The program's own title is never translated by the toolkit.
        {UI_LANGUAGE_ENGLISH, VAL_SAVE_BUTTON, "Сохранить конфигурацию", "Сохранить конфигурацию"},
        {UI_LANGUAGE_RUSSIAN, VAL_LOAD_BUTTON, "Open configuration", "Open configuration"},
    };
    ClearPopupScript();
    TakePopupLog();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.language) + " " + std::to_string(c.buttonKind));
        ASSERT_EQ(SetToolkitLanguage(c.language), UI_OK);
        std::string path = "unchanged";
        EXPECT_EQ(FileSelectPopup("/tmp", "*.cfg", "*.cfg", c.title, c.buttonKind, 1, &path),
                  VAL_NO_FILE_SELECTED);
        auto log = TakePopupLog();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].kind, "file");
        EXPECT_EQ(log[0].title, c.shown);
    }
}

} // namespace
