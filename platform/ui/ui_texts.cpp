// Texts the toolkit makes itself, in Russian and English: status texts, in the language the host
// sets.
#include "ui_internal.h"

#include <atomic>

namespace tarq_ui {
namespace {

// Read by popups in the panel thread while the host may set it from another.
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

}  // namespace
}  // namespace tarq_ui

using namespace tarq_ui;

int SetToolkitLanguage(int lang) {
    if (lang != UI_LANGUAGE_RUSSIAN && lang != UI_LANGUAGE_ENGLISH) return UI_ERR_BAD_VALUE;
    language.store(lang, std::memory_order_relaxed);
    return UI_OK;
}

int GetToolkitLanguage() { return language.load(std::memory_order_relaxed); }

const char *GetUserInterfaceErrorString(int status) {
    for (const StatusText &s : statusTexts)
        if (s.status == status) return inLanguage(s.text);
    // Positive statuses are successes that carry a number (a handle, a count, an answer).
    return inLanguage(status < 0 ? unknownError : noError);
}
