// Bitmaps: the table of bitmap handles and the functions that load and discard them.
#include "ui_internal.h"

namespace tarq_ui {

namespace {
std::map<int, QPixmap> bitmaps;
int nextBitmap = 1;
}  // namespace

int storeBitmap(const QPixmap &p) {
    int h = nextBitmap++;
    bitmaps[h] = p;
    return h;
}
const QPixmap *bitmap(int handle) {
    auto it = bitmaps.find(handle);
    return it == bitmaps.end() ? nullptr : &it->second;
}

}  // namespace tarq_ui

using namespace tarq_ui;

int GetBitmapFromFile(const char *path, int *bitmapHandle) {
    return onGui([&]() -> int {
        if (!bitmapHandle) return UI_ERR_BAD_VALUE;
        QPixmap p;
        if (!path || !p.load(fromUtf8(path))) return UI_ERR_FILE;
        *bitmapHandle = storeBitmap(p);
        return UI_OK;
    });
}

int DiscardBitmap(int bitmapHandle) {
    return onGui([&]() -> int { return bitmaps.erase(bitmapHandle) ? UI_OK : UI_ERR_BAD_VALUE; });
}
