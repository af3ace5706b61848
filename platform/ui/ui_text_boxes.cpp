// SPDX-License-Identifier: GPL-3.0-or-later
// Text boxes: lines by index.
#include "ui_controls.h"

#include <QPlainTextEdit>
#include <QTextBlock>

using namespace tarq_ui;

// An empty document still holds one empty block, so an empty box counts as zero lines, not one.
// Index -1 and index equal to the line count both append. For a non-empty box, 0 up to the line
// count are valid.
int InsertTextBoxLine(int panel, int control, int index, const char *text) {
    return withCtrl(panel, control, [&](Control &c) -> int {
        if (c.style != CTRL_TEXT_BOX) return UI_ERR_BAD_CONTROL;
        auto *t = static_cast<QPlainTextEdit *>(c.widget.data());
        QTextDocument *d = t->document();
        const bool empty = d->isEmpty();
        // Without the isEmpty test, a cleared box would report one line, and every index would be
        // off by one.
        const int lines = empty ? 0 : d->blockCount();
        if (index < -1 || index > lines) return UI_ERR_BAD_INDEX;
        Programmatic g(c);
        QTextCursor cur(d);
        const QString s = fromUtf8(text);
        // In an empty box the text fills the single existing block, so the box ends with one line
        // and no trailing empty line.
        if (empty) {
            cur.insertText(s);
        } else if (index < 0 || index == lines) {
            // Appending adds a new block at the end and then writes into it. For example, with
            // lines "a","b" and index 2, the box becomes "a","b","x".
            cur.movePosition(QTextCursor::End);
            cur.insertBlock();
            cur.insertText(s);
        } else {
            // Inserting writes the text at the start of the target block and then splits it, so
            // the old line moves down. For example, with "a","b", index 1 and "x", the result is
            // "a","x","b".
            cur.setPosition(d->findBlockByNumber(index).position());
            cur.insertText(s);
            cur.insertBlock();
        }
        return UI_OK;
    });
}

int GetNumTextBoxLines(int panel, int control, int *count) {
    return withCtrl(panel, control, [&](Control &c) -> int {
        if (c.style != CTRL_TEXT_BOX) return UI_ERR_BAD_CONTROL;
        if (!count) return UI_ERR_BAD_VALUE;
        // The count follows the same empty-box rule as InsertTextBoxLine, so the counts reported
        // by both agree.
        QTextDocument *d = static_cast<QPlainTextEdit *>(c.widget.data())->document();
        *count = d->isEmpty() ? 0 : d->blockCount();
        return UI_OK;
    });
}

int GetTextBoxLine(int panel, int control, int index, std::string *text) {
    return withCtrl(panel, control, [&](Control &c) -> int {
        if (c.style != CTRL_TEXT_BOX) return UI_ERR_BAD_CONTROL;
        if (!text) return UI_ERR_BAD_VALUE;
        QTextDocument *d = static_cast<QPlainTextEdit *>(c.widget.data())->document();
        int lines = d->isEmpty() ? 0 : d->blockCount();
        // Valid indices run from 0 to count-1, so an empty box rejects every index.
        if (index < 0 || index >= lines) return UI_ERR_BAD_INDEX;
        *text = d->findBlockByNumber(index).text().toStdString();
        return UI_OK;
    });
}

int ResetTextBox(int panel, int control, const char *text) {
    return withCtrl(panel, control, [&](Control &c) -> int {
        if (c.style != CTRL_TEXT_BOX) return UI_ERR_BAD_CONTROL;
        Programmatic g(c);
        // The whole content is replaced. A text containing newlines becomes several lines, which
        // the line functions then address by index.
        static_cast<QPlainTextEdit *>(c.widget.data())->setPlainText(fromUtf8(text));
        return UI_OK;
    });
}
