// Texts the toolkit makes itself: the texts of its statuses.
#include "ui_internal.h"

const char *GetUserInterfaceErrorString(int status) {
    switch (status) {
    case UI_OK: return "No error";
    case UI_ERR_BAD_PANEL: return "Invalid panel handle";
    case UI_ERR_BAD_CONTROL: return "Invalid control";
    case UI_ERR_BAD_ATTRIBUTE: return "Attribute not valid for this object";
    case UI_ERR_BAD_VALUE: return "Invalid value";
    case UI_ERR_FILE: return "File error";
    case UI_ERR_RESOURCE: return "Resource not found or malformed";
    case UI_ERR_BAD_INDEX: return "Index out of range";
    case UI_ERR_BAD_MENU: return "Invalid menu bar, menu or item";
    case UI_ERR_BAD_PLOT: return "Invalid plot";
    case UI_ERR_BAD_TOOLBAR: return "Invalid tool bar or item";
    case UI_ERR_NO_MEMORY: return "Out of memory";
    case UI_ERR_NOT_FOUND: return "Not found";
    case UI_ERR_BAD_POOL: return "Invalid thread pool or function";
    case UI_ERR_PRINT: return "Printing failed";
    default: return status < 0 ? "Unknown error" : "No error";
    }
}
