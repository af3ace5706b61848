// SPDX-License-Identifier: GPL-3.0-or-later
// Texts the toolkit makes itself, in Russian and English: status texts and the captions it adds
// to popups and dialogs, in the language the host sets.
#include "ui_internal.h"

#include <atomic>
#include <iterator>

namespace tarq_ui {
namespace {

// Read in any thread (status texts) and by popups in the panel thread; set by the host.
std::atomic<int> language{UI_LANGUAGE_ENGLISH};

struct TextPair {
    const char *ru;
    const char *en;
};

const char *inLanguage(const TextPair &t) {
    return language.load(std::memory_order_relaxed) == UI_LANGUAGE_RUSSIAN ? t.ru : t.en;
}

struct StatusText {
    int status;
    TextPair text;
};

constexpr TextPair noError = {"Нет ошибки", "No error"};

constexpr StatusText statusTexts[] = {
    {UI_OK, noError},
    {UI_ERR_BAD_PANEL, {"Недопустимый дескриптор панели", "Invalid panel handle"}},
    {UI_ERR_BAD_CONTROL, {"Недопустимый элемент управления", "Invalid control"}},
    {UI_ERR_BAD_ATTRIBUTE, {"Атрибут недопустим для этого объекта", "Attribute not valid for this object"}},
    {UI_ERR_BAD_VALUE, {"Недопустимое значение", "Invalid value"}},
    {UI_ERR_FILE, {"Ошибка файла", "File error"}},
    {UI_ERR_RESOURCE, {"Ресурс не найден или повреждён", "Resource not found or malformed"}},
    {UI_ERR_BAD_INDEX, {"Индекс вне допустимого диапазона", "Index out of range"}},
    {UI_ERR_BAD_MENU, {"Недопустимая строка меню, меню или пункт меню", "Invalid menu bar, menu or item"}},
    {UI_ERR_BAD_PLOT, {"Недопустимый график", "Invalid plot"}},
    {UI_ERR_BAD_TOOLBAR, {"Недопустимая панель инструментов или её кнопка", "Invalid tool bar or item"}},
    {UI_ERR_NO_MEMORY, {"Недостаточно памяти", "Out of memory"}},
    {UI_ERR_NOT_FOUND, {"Не найдено", "Not found"}},
    {UI_ERR_BAD_POOL, {"Недопустимый пул потоков или функция", "Invalid thread pool or function"}},
    {UI_ERR_PRINT, {"Ошибка печати", "Printing failed"}},
};

constexpr TextPair unknownError = {"Неизвестная ошибка интерфейса пользователя",
                                   "Unknown user interface error"};

// In the order of ToolkitText.
constexpr TextPair toolkitTexts[] = {
    {"ОК", "OK"},                       // Ok
    {"Открыть файл", "Open file"},      // OpenFileTitle
    {"Сохранить файл", "Save file"},    // SaveFileTitle
    {"Все файлы (*)", "All files (*)"}, // AllFilesFilter
    {"Папка:", "Look in:"},             // LookIn
    {"Имя файла:", "File name:"},       // FileName
    {"Тип файлов:", "Files of type:"},  // FileType
    {"Открыть", "Open"},                // OpenButton
    {"Сохранить", "Save"},              // SaveButton
    {"Отмена", "Cancel"},               // CancelButton
    {"Печать", "Print"},                // PrintTitle
};
static_assert(std::size(toolkitTexts) == size_t(ToolkitText::Count));

} // namespace

QString toolkitText(ToolkitText id) {
    return QString::fromUtf8(inLanguage(toolkitTexts[size_t(id)]));
}

} // namespace tarq_ui

using namespace tarq_ui;

int SetToolkitLanguage(int lang) {
    if (lang != UI_LANGUAGE_RUSSIAN && lang != UI_LANGUAGE_ENGLISH) return UI_ERR_BAD_VALUE;
    language.store(lang, std::memory_order_relaxed);
    return UI_OK;
}

int GetToolkitLanguage() {
    return language.load(std::memory_order_relaxed);
}

const char *GetUserInterfaceErrorString(int status) {
    for (const StatusText &s : statusTexts)
        if (s.status == status) return inLanguage(s.text);
    // Positive statuses are successes that carry a number (a handle, a count, an answer).
    return inLanguage(status < 0 ? unknownError : noError);
}
