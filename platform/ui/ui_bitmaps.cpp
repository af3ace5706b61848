// SPDX-License-Identifier: GPL-3.0-or-later
// Bitmaps: the table of bitmap handles, loading and discarding them, and the bitmaps of picture
// controls and buttons.
#include "ui_controls.h"

#include <QAbstractButton>
#include <QLabel>

namespace tarq_ui {

namespace {
// Bitmap handles map to pixmaps; handles come from a counter that starts at 1 and are never
// reused, so 0 is free to mean no bitmap, as SetCtrlBitmap takes it.
std::map<int, QPixmap> bitmaps;
int nextBitmap = 1;
} // namespace

// Every call hands out a new handle, even for a pixmap already stored, so each stored pixmap stays
// until DiscardBitmap erases its handle.
int storeBitmap(const QPixmap &p) {
    int h = nextBitmap++;
    bitmaps[h] = p;
    return h;
}
// The pointer points into the map and stays valid only until that handle is erased; an unknown
// handle gives null.
const QPixmap *bitmap(int handle) {
    auto it = bitmaps.find(handle);
    return it == bitmaps.end() ? nullptr : &it->second;
}

} // namespace tarq_ui

using namespace tarq_ui;

int GetBitmapFromFile(const char *path, int *bitmapHandle) {
    return onGui([&]() -> int {
        if (!bitmapHandle) return UI_ERR_BAD_VALUE;
        QPixmap p;
        // A null path and a file Qt cannot read as an image both give UI_ERR_FILE and leave
        // *bitmapHandle unchanged.
        if (!path || !p.load(fromUtf8(path))) return UI_ERR_FILE;
        *bitmapHandle = storeBitmap(p);
        return UI_OK;
    });
}

int DiscardBitmap(int bitmapHandle) {
    // erase returns how many entries went, so an unknown or already discarded handle yields
    // UI_ERR_BAD_VALUE.
    return onGui([&]() -> int { return bitmaps.erase(bitmapHandle) ? UI_OK : UI_ERR_BAD_VALUE; });
}

int SetCtrlBitmap(int panel, int control, int bitmapHandle) {
    return withCtrl(panel, control, [&](Control &c) -> int {
        const QPixmap *pm = bitmapHandle ? bitmap(bitmapHandle) : nullptr;
        if (bitmapHandle && !pm) return UI_ERR_BAD_VALUE;
        QPixmap p = pm ? *pm : QPixmap();
        if (auto *b = qobject_cast<QAbstractButton *>(c.widget.data())) {
            b->setIcon(QIcon(p));
            b->setIconSize(c.widget->size() - QSize(6, 6));
        } else if (c.style == CTRL_PICTURE) {
            static_cast<QLabel *>(c.widget.data())->setPixmap(p);
        } else {
            return UI_ERR_BAD_CONTROL;
        }
        return UI_OK;
    });
}

int GetCtrlBitmap(int panel, int control, int *bitmapHandle) {
    return withCtrl(panel, control, [&](Control &c) -> int {
        if (!bitmapHandle) return UI_ERR_BAD_VALUE;
        QPixmap p;
        if (auto *b = qobject_cast<QAbstractButton *>(c.widget.data())) {
            if (!b->icon().isNull()) p = b->icon().pixmap(b->iconSize());
        } else if (c.style == CTRL_PICTURE) {
            p = static_cast<QLabel *>(c.widget.data())->pixmap();
        } else {
            return UI_ERR_BAD_CONTROL;
        }
        if (p.isNull()) return UI_ERR_NOT_FOUND;
        *bitmapHandle = storeBitmap(p);
        return UI_OK;
    });
}
