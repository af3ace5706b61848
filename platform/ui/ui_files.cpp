// SPDX-License-Identifier: GPL-3.0-or-later
// Ini files and language files.
#include "ui_controls.h"
#include "ui_internal.h"

#include "atomic_file.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFile>
#include <QListWidget>
#include <QMenu>
#include <QTableWidget>
#include <QTreeWidget>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

// ---------------------------------------------------------------------------------------------
// Ini files

struct IniTextRecord {
    // Sections keep the name they were created with, so a later "[main]" that matches "Main"
    // case-insensitively reuses "Main" as written; entries stay in insertion order unless the
    // record sorts them.
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;
    };
    // Sections are listed in order of creation, and Ini_WriteToFile writes them in that order;
    // findSection appends here, so a pointer to a Section can be invalidated by the next new
    // section.
    std::vector<Section> sections;
    // When true, put overwrites the value of a key that matches case-insensitively; when false, a
    // second entry with the same key is appended, and lookups still find only the first one.
    bool checkDuplicates = true;
    // When true, each appended entry triggers a stable sort of its section by byte-wise key order,
    // which is case-sensitive ("B" sorts before "a") even though lookups are not.
    bool sorted = false;
};

namespace {

// Case folding uses tolower on each byte, so only single-byte letters fold: "Width" matches
// "WIDTH", and strings of different lengths never match.
bool sameName(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Strips spaces, tabs, CR and LF from both ends; a string of only such characters gives an empty
// result, e.g. "  a b \r" gives "a b".
std::string trim(const std::string &s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// Linear search for the first case-insensitive match; with create set, an unknown name is appended
// and a pointer to the new back element is returned.
IniTextRecord::Section *findSection(IniText ini, const std::string &name, bool create) {
    for (auto &s : ini->sections)
        if (sameName(s.name, name)) return &s;
    if (!create) return nullptr;
    ini->sections.push_back({name, {}});
    return &ini->sections.back();
}

// Returns a pointer to the stored value of the first matching key, or null when any argument is
// null or nothing matches; it is valid only until the record is next changed.
const std::string *findValue(IniText ini, const char *section, const char *key) {
    if (!ini || !section || !key) return nullptr;
    IniTextRecord::Section *s = findSection(ini, section, false);
    if (!s) return nullptr;
    for (auto &e : s->entries)
        if (sameName(e.first, key)) return &e.second;
    return nullptr;
}

// Section and key as whole strings: the reader passes names it has read, which must not be cut at
// an inner NUL (looked up cut short, such a name used to add a section and leave the reader's pointer
// to the current one dangling).
int put(IniText ini, const std::string &section, const std::string &key, const std::string &value) {
    // The key is trimmed and then refused if empty or if it contains '=', CR, LF, '[' or NUL; the
    // search set is built with an explicit length so that the NUL is part of it. Any of these
    // would break the "key = value" line the writer produces or be read back as a header.
    std::string k = trim(key);
    if (k.empty() || k.find_first_of(std::string("=\r\n[\0", 5)) != std::string::npos)
        return UI_ERR_BAD_VALUE;
    // An empty section name is allowed, but ']' is refused because the reader ends a header name
    // at the first ']'.
    std::string sec = trim(section);
    if (sec.find_first_of(std::string("]\r\n\0", 4)) != std::string::npos) return UI_ERR_BAD_VALUE;
    IniTextRecord::Section *s = findSection(ini, sec, true);
    // Only the first duplicate is overwritten; with checking off, the loop is skipped and the new
    // pair is always appended.
    if (ini->checkDuplicates) {
        for (auto &e : s->entries)
            if (sameName(e.first, k)) {
                e.second = value;
                return UI_OK;
            }
    }
    s->entries.emplace_back(k, value);
    if (ini->sorted)
        std::stable_sort(s->entries.begin(), s->entries.end(),
                         [](auto &a, auto &b) { return a.first < b.first; });
    return UI_OK;
}

// An empty key is refused here, while a key of only blanks gets through and is refused by the
// string overload after trimming.
int put(IniText ini, const char *section, const char *key, const std::string &value) {
    if (!ini || !section || !key || !*key) return UI_ERR_BAD_VALUE;
    return put(ini, std::string(section), std::string(key), value);
}

} // namespace

// Allocation failure returns null instead of throwing; any nonzero automaticSorting turns sorting
// on.
IniText Ini_New(int automaticSorting) {
    auto *ini = new (std::nothrow) IniTextRecord;
    if (ini) ini->sorted = automaticSorting != 0;
    return ini;
}

void Ini_Dispose(IniText ini) {
    delete ini;
}

int Ini_SetDuplicateChecking(IniText ini, int check) {
    if (!ini) return UI_ERR_BAD_VALUE;
    ini->checkDuplicates = check != 0;
    return UI_OK;
}

// Entries are merged into whatever the record already holds through put, so the duplicate and
// sorting settings apply to the file's lines as well.
int Ini_ReadFromFile(IniText ini, const char *path) {
    if (!ini || !path) return UI_ERR_BAD_VALUE;
    std::ifstream in(path, std::ios::binary);
    if (!in) return UI_ERR_FILE;
    std::string line;
    // The current section by name: a pointer into the section list would dangle once a later
    // section is added.
    std::optional<std::string> current;
    bool first = true;
    while (std::getline(in, line)) {
        // A UTF-8 byte order mark is removed only from the first line; on any later line it would
        // stay part of the text.
        if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        first = false;
        std::string t = trim(line);
        if (t.empty() || t[0] == ';' || t[0] == '#') continue;
        if (t[0] == '[') {
            size_t close = t.find(']');
            // The name is the trimmed text between '[' and the first ']', and anything after ']'
            // is ignored: "[ Main ] x" selects section "Main".
            std::string name = close == std::string::npos ? std::string() : trim(t.substr(1, close - 1));
            // A broken header, or a name the C interface could never ask for (an inner NUL): its
            // lines belong to no section.
            if (close == std::string::npos || name.find('\0') != std::string::npos) {
                current.reset();
                continue;
            }
            // Takes the stored name of the section found, so later lookups by this name resolve to
            // the same section.
            current = findSection(ini, name, true)->name;
            continue;
        }
        size_t eq = t.find('=');
        // Lines without '=', and key lines before any valid header or after a broken one, are
        // dropped.
        if (eq == std::string::npos || !current) continue; // not understood: skipped
        std::string key = trim(t.substr(0, eq));
        if (key.empty()) continue;
        std::string value = trim(t.substr(eq + 1));
        put(ini, *current, key, value); // a key holding a NUL is refused there, and skipped
    }
    // Reaching end of file is the normal way out; only a stream read failure gives UI_ERR_FILE.
    return in.bad() ? UI_ERR_FILE : UI_OK;
}

// Values are written exactly as stored, so quoting comes only from Ini_PutString; the reader trims
// unquoted values, which loses their outer blanks. The whole text is built first and passed to
// writeFileAtomically in one call, whose failure gives UI_ERR_FILE.
int Ini_WriteToFile(IniText ini, const char *path) {
    if (!ini || !path || !*path) return UI_ERR_BAD_VALUE;
    std::ostringstream out;
    bool firstSection = true;
    for (auto &s : ini->sections) {
        if (!firstSection) out << "\n";
        firstSection = false;
        out << "[" << s.name << "]\n";
        for (auto &e : s.entries)
            out << e.first << " = " << e.second << "\n";
    }
    return tarq::fileio::writeFileAtomically(path, out.str()) ? UI_OK : UI_ERR_FILE;
}

int Ini_PutInt(IniText ini, const char *section, const char *key, int value) {
    return put(ini, section, key, std::to_string(value));
}

// The last byte of the buffer is kept back for the terminating NUL; 17 significant digits in
// general format are enough to read the same double back, e.g. 0.1 is written as
// "0.10000000000000001".
int Ini_PutDouble(IniText ini, const char *section, const char *key, double value) {
    char buf[64];
    // to_chars ignores the process locale: a decimal point whatever LC_NUMERIC says.
    auto r = std::to_chars(buf, buf + sizeof buf - 1, value, std::chars_format::general, 17);
    *r.ptr = '\0';
    return put(ini, section, key, buf);
}

// The value is wrapped in double quotes, with quote and backslash escaped by a backslash and CR
// and LF written as \r and \n, so it stays on one line: a"b is stored as "a\"b".
int Ini_PutString(IniText ini, const char *section, const char *key, const char *value) {
    if (!value) return UI_ERR_BAD_VALUE;
    std::string v = "\"";
    for (const char *p = value; *p; p++) {
        if (*p == '"' || *p == '\\')
            v += '\\', v += *p;
        else if (*p == '\n')
            v += "\\n";
        else if (*p == '\r')
            v += "\\r";
        else
            v += *p;
    }
    v += '"';
    return put(ini, section, key, v);
}

// Returns 1 when a value is read, 0 when the key is missing (value untouched), and
// UI_ERR_BAD_VALUE for a null output or a value that is not an integer.
int Ini_GetInt(IniText ini, const char *section, const char *key, int *value) {
    const std::string *v = findValue(ini, section, key);
    if (!v) return 0;
    if (!value) return UI_ERR_BAD_VALUE;
    // Decimal, or hexadecimal after 0x; a leading zero does not make a number octal ("010" is 10).
    const char *s = v->c_str();
    // The optional sign is skipped only to choose the base and to test the first digit; strtoll
    // still parses the whole string, sign included.
    const char *digits = s + (*s == '-' || *s == '+');
    const int base = digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X') ? 16 : 10;
    // Requiring a digit right after the sign or "0x" rejects empty values, leading blanks and a
    // bare "0x", which strtoll would accept or stop short on; in base 10 a letter passes here but
    // fails the end check below.
    if (!std::isxdigit(static_cast<unsigned char>(digits[base == 16 ? 2 : 0]))) return UI_ERR_BAD_VALUE;
    char *end = nullptr;
    errno = 0;
    long long n = std::strtoll(s, &end, base);
    // The whole string has to be consumed and must fit in an int: "-0x1F" gives -31, while
    // "2147483648" or "12ab" is refused.
    if (end != s + v->size() || errno == ERANGE || n < INT_MIN || n > INT_MAX) return UI_ERR_BAD_VALUE;
    *value = int(n);
    return 1;
}

int Ini_GetDouble(IniText ini, const char *section, const char *key, double *value) {
    const std::string *v = findValue(ini, section, key);
    if (!v) return 0;
    if (!value) return UI_ERR_BAD_VALUE;
    const char *s = v->c_str();
    const char *end = s + v->size();
    // Only one leading '+' is skipped, so "+2.5" reads as 2.5 while "+-5" still fails in
    // from_chars.
    if (*s == '+' && s[1] != '-') s++; // from_chars takes no '+', and "+-5" is no number
    double d = 0;
    auto r = std::from_chars(s, end, d);
    // Only finite numbers: "nan" and "inf" are words from_chars knows, not values a setting holds.
    if (r.ec != std::errc() || r.ptr != end || !std::isfinite(d)) return UI_ERR_BAD_VALUE;
    *value = d;
    return 1;
}

// A value in double quotes is unescaped and stripped of its quotes; any other value is returned
// exactly as stored.
int Ini_GetString(IniText ini, const char *section, const char *key, std::string *value) {
    const std::string *v = findValue(ini, section, key);
    if (!v) return 0;
    if (!value) return UI_ERR_BAD_VALUE;
    const std::string &s = *v;
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') {
        std::string out;
        for (size_t i = 1; i + 1 < s.size(); i++) {
            // The escaped character has to come before the closing quote, so a backslash right
            // before it is kept literally; \n and \r become line breaks, and any other escaped
            // character stands for itself, e.g. "a\"b" gives a"b.
            if (s[i] == '\\' && i + 2 < s.size()) {
                char c = s[++i];
                out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
            } else
                out += s[i];
        }
        *value = out;
    } else {
        *value = s;
    }
    return 1;
}

// An unknown section counts as zero items rather than an error.
int Ini_NumberOfItems(IniText ini, const char *section) {
    if (!ini || !section) return UI_ERR_BAD_VALUE;
    IniTextRecord::Section *s = findSection(ini, section, false);
    return s ? int(s->entries.size()) : 0;
}

// Removes only the first matching key; with duplicate checking off, later entries with the same
// key remain.
int Ini_RemoveItem(IniText ini, const char *section, const char *key) {
    if (!ini || !section || !key) return UI_ERR_BAD_VALUE;
    IniTextRecord::Section *s = findSection(ini, section, false);
    if (!s) return 0;
    for (auto it = s->entries.begin(); it != s->entries.end(); ++it)
        if (sameName(it->first, key)) {
            s->entries.erase(it);
            return 1;
        }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Language files

namespace tarq_ui {
namespace {

// Splits "left = right" at the first '=' that is not escaped and not inside quotes.
bool splitEntry(const QString &line, QString *left, QString *right) {
    // A backslash skips the next character, so \= and \" neither split nor toggle quoting: in
    // "a\=b" = c the split falls after the closing quote.
    bool quoted = false;
    for (int i = 0; i < line.size(); i++) {
        QChar c = line[i];
        if (c == '\\') {
            i++;
            continue;
        }
        if (c == '"') quoted = !quoted;
        if (c == '=' && !quoted) {
            *left = line.left(i);
            *right = line.mid(i + 1);
            return true;
        }
    }
    return false;
}

// Trims, drops one pair of surrounding quotes, then decodes \n and \t; any other escaped character
// stands for itself, and a trailing lone backslash is kept.
QString unescape(QString s) {
    s = s.trimmed();
    if (s.size() >= 2 && s.startsWith('"') && s.endsWith('"')) s = s.mid(1, s.size() - 2);
    QString out;
    for (int i = 0; i < s.size(); i++) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            QChar c = s[++i];
            out += c == 'n' ? QChar('\n') : c == 't' ? QChar('\t') : c;
        } else
            out += s[i];
    }
    return out;
}

// Empty text is never looked up; text without an entry is returned unchanged.
QString translate(const Translation &t, const QString &s) {
    if (s.isEmpty()) return s;
    auto it = t.find(s);
    return it == t.end() ? s : it->second;
}

// Walks child widgets recursively and stops at any widget tagged with a different panel, so a
// child panel is localized only by its own call.
void localizeWidgets(QWidget *w, int panel, const Translation &t) {
    for (QObject *o : w->children()) {
        auto *c = qobject_cast<QWidget *>(o);
        if (!c) continue;
        QVariant owner = c->property("tarqPanel");
        if (owner.isValid() && owner.toInt() != panel) continue; // a child panel: its own file
        if (!c->toolTip().isEmpty()) c->setToolTip(translate(t, c->toolTip()));
        if (auto *l = qobject_cast<QLabel *>(c)) {
            if (!l->text().isEmpty()) l->setText(translate(t, l->text()));
        } else if (auto *b = qobject_cast<QAbstractButton *>(c)) {
            // Button text is passed through even when empty, which translate returns unchanged.
            b->setText(translate(t, b->text()));
        } else if (auto *cb = qobject_cast<QComboBox *>(c)) {
            for (int i = 0; i < cb->count(); i++)
                cb->setItemText(i, translate(t, cb->itemText(i)));
        } else if (auto *lw = qobject_cast<QListWidget *>(c)) {
            for (int i = 0; i < lw->count(); i++)
                lw->item(i)->setText(translate(t, lw->item(i)->text()));
        } else if (auto *tw = qobject_cast<QTreeWidget *>(c)) {
            // An explicit stack visits every tree item depth-first without recursion; only column
            // 0 is translated.
            std::vector<QTreeWidgetItem *> stack;
            for (int i = 0; i < tw->topLevelItemCount(); i++)
                stack.push_back(tw->topLevelItem(i));
            while (!stack.empty()) {
                QTreeWidgetItem *it = stack.back();
                stack.pop_back();
                it->setText(0, translate(t, it->text(0)));
                for (int i = 0; i < it->childCount(); i++)
                    stack.push_back(it->child(i));
            }
        } else if (auto *table = qobject_cast<QTableWidget *>(c)) {
            // The table's control has its programmatic count raised while the cells are changed
            // and lowered again at the end, so the two stay paired.
            QVariant ctrl = table->property("tarqCtrl");
            Control *control = ctrl.isValid() ? findControl(panel, ctrl.toInt()) : nullptr;
            if (control) control->programmatic++;
            for (int k = 0; k < table->columnCount(); k++) {
                if (auto *h = table->horizontalHeaderItem(k)) {
                    h->setText(translate(t, h->text()));
                    // The list of strings each header holds under RingRole is translated too, not
                    // just its visible text.
                    QStringList ring = h->data(RingRole).toStringList();
                    for (QString &s : ring)
                        s = translate(t, s);
                    h->setData(RingRole, ring);
                }
            }
            for (int r = 0; r < table->rowCount(); r++) {
                if (auto *h = table->verticalHeaderItem(r)) h->setText(translate(t, h->text()));
                for (int k = 0; k < table->columnCount(); k++)
                    if (auto *combo = qobject_cast<QComboBox *>(table->cellWidget(r, k))) {
                        for (int i = 0; i < combo->count(); i++)
                            combo->setItemText(i, translate(t, combo->itemText(i)));
                        // After its items are translated, the cell item's text is set to the
                        // combo's current text so the two show the same string.
                        if (auto *item = table->item(r, k)) item->setText(combo->currentText());
                    }
            }
            if (control) control->programmatic--;
            // Skipping the recursion keeps the general pass from translating the cell combos a
            // second time.
            continue; // its cell widgets are done
        }
        localizeWidgets(c, panel, t);
    }
}

// Submenus are handled recursively through their own titles; separators are skipped.
void localizeMenu(QMenu *m, const Translation &t) {
    m->setTitle(translate(t, m->title()));
    for (QAction *a : m->actions()) {
        if (a->menu())
            localizeMenu(a->menu(), t);
        else if (!a->isSeparator())
            a->setText(translate(t, a->text()));
    }
}

} // namespace

// Lines are read as UTF-8; only entries in the section whose name equals section (case-sensitive)
// or in the "*" section are kept, and entries of the named section overwrite those already in t.
int loadTranslation(const char *file, const QString &section, Translation *t) {
    if (!file) return UI_ERR_BAD_VALUE;
    QFile f(QString::fromUtf8(file));
    if (!f.open(QIODevice::ReadOnly)) return UI_ERR_FILE;
    const QString text = QString::fromUtf8(f.readAll());
    QString current;
    Translation general;
    for (QString line : text.split('\n')) {
        line = line.trimmed();
        // Trimming runs first, so a byte order mark is removed only when it is the first character
        // left on the line.
        if (line.startsWith(QChar(0xFEFF))) line.remove(0, 1);
        if (line.isEmpty() || line.startsWith('#')) continue;
        // A header has to start with '[' and end with ']'; a line that only starts with '[' is
        // parsed as an entry.
        if (line.startsWith('[') && line.endsWith(']')) {
            current = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        QString left, right;
        if (!splitEntry(line, &left, &right)) continue;
        QString from = unescape(left);
        QString to = unescape(right);
        // A line without its translation yet keeps the original text rather than blanking it.
        if (from.isEmpty() || to.isEmpty()) continue;
        if (current == section)
            (*t)[from] = to;
        else if (current == "*")
            general[from] = to;
    }
    // emplace adds a "*" entry only where no entry for that text exists yet, e.g. with "[*] OK =
    // Oui" and "[Main] OK = D'accord", panel Main gets "D'accord".
    for (auto &[k, v] : general)
        t->emplace(k, v); // the panel's own section wins
    return UI_OK;
}

} // namespace tarq_ui

using namespace tarq_ui;

// Runs on the GUI thread through onGui and looks texts up in the section named after the panel; a
// missing panel or unreadable file leaves every text as it was.
int LocalizePanel(int panel, const char *languageFile) {
    return onGui([&]() -> int {
        Panel *p = findPanel(panel);
        if (!p || !p->widget) return UI_ERR_BAD_PANEL;
        Translation t;
        int r = loadTranslation(languageFile, p->name, &t);
        if (r < 0) return r;
        p->widget->setWindowTitle(translate(t, p->widget->windowTitle()));
        // The title label copies the window title that has already been translated, rather than
        // being looked up separately.
        if (p->titleLabel) p->titleLabel->setText(p->widget->windowTitle());
        localizeWidgets(p->widget, panel, t);
        // Labels are placed again after all texts change, since a translated text can differ in
        // length.
        for (auto &[id, c] : p->controls)
            placeLabel(*c);
        return UI_OK;
    });
}

// The section is the menu bar's object name; only actions on the bar that carry a menu are passed
// to localizeMenu.
int LocalizeMenuBar(int menuBar, const char *languageFile) {
    return onGui([&]() -> int {
        QMenuBar *bar = menuBarWidget(menuBar);
        if (!bar) return UI_ERR_BAD_MENU;
        Translation t;
        int r = loadTranslation(languageFile, bar->objectName(), &t);
        if (r < 0) return r;
        for (QAction *a : bar->actions())
            if (a->menu()) localizeMenu(a->menu(), t);
        return UI_OK;
    });
}
