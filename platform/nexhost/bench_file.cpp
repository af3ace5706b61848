// SPDX-License-Identifier: GPL-3.0-or-later
// Bench files: a small INI-like text (see docs/bench-file.md). Numbers are read in the C locale.
#include "nexhost_bench.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarq::bench {
namespace model {
// Declared here and applied to both ends of every [cables] line before they are matched against
// the connector names collected after the parse loop.
std::string canonicalConnector(const std::string &name);
}

namespace {

// Strips spaces, tabs and carriage returns from both ends. The '\r' matters because getline splits
// only on '\n', so a CRLF file leaves one on every line. An all-blank string gives an empty
// result: "  a b\r" becomes "a b" and " \t" becomes "".
std::string trim(const std::string &s) {
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

std::string lower(std::string s) {
    // The cast to unsigned char keeps bytes above 0x7F, such as those of UTF-8 names, a valid
    // argument to tolower.
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// std::from_chars does not depend on the locale, which is how numbers get the C-locale reading.
// The whole string must be consumed, so "1.5x" fails because p stops at 'x'. A leading '+' or
// blank also fails. Out-of-range text sets ec, and isfinite rejects "inf" and "nan".
bool parseDouble(const std::string &s, double &out) {
    const char *b = s.data(), *e = s.data() + s.size();
    auto [p, ec] = std::from_chars(b, e, out);
    return ec == std::errc() && p == e && std::isfinite(out);
}

// A "0x"/"0X" prefix switches to base 16 only when digits follow it. The bare "0x" stays base 10
// and fails when parsing stops at 'x', and "0x1F" gives 31. Unsigned from_chars takes no sign, so
// "-1" fails. Overflow past 64 bits sets ec, and out is then checked against max. An empty string
// fails through the explicit empty check.
bool parseUnsigned(const std::string &s, uint64_t max, uint64_t &out) {
    int base = 10;
    std::string digits = s;
    if (digits.size() > 2 && (digits.rfind("0x", 0) == 0 || digits.rfind("0X", 0) == 0)) {
        base = 16;
        digits = digits.substr(2);
    }
    const char *b = digits.data(), *e = digits.data() + digits.size();
    auto [p, ec] = std::from_chars(b, e, out, base);
    return !digits.empty() && ec == std::errc() && p == e && out <= max;
}

// A comment may also end a line: '#' or ';' after a space or a tab, as the documented example writes.
std::string withoutComment(const std::string &t) {
    // The scan starts at index 1 because the caller has already trimmed t and skipped lines that
    // begin with '#' or ';'. The cut falls at the first marker that follows a blank, so "seed = 5
    // # x" becomes "seed = 5", while "a#b" is kept whole. Because t[0] is never blank, the result
    // is never empty.
    for (size_t i = 1; i < t.size(); ++i)
        if ((t[i] == '#' || t[i] == ';') && (t[i - 1] == ' ' || t[i - 1] == '\t'))
            return trim(t.substr(0, i));
    return t;
}

// Carrier resources and source names are connector names too: printable, without the characters
// that delimit sections, keys and connectors.
bool goodName(const std::string &name, bool asciiOnly) {
    // The slash, brackets and '=' are refused because they split connectors, section headers and
    // key lines. With asciiOnly, bytes above 0x7E are refused too, which leaves carrier resources
    // plain ASCII while source names may hold UTF-8. An empty name fails at the final return.
    for (unsigned char c : name)
        if (c <= 0x20 || c == 0x7F || (asciiOnly && c > 0x7E) || c == '[' || c == ']' || c == '/' || c == '=')
            return false;
    return !name.empty();
}

bool parseBool(const std::string &s, bool &out) {
    // Matching is case-insensitive, so "Yes" and "OFF" are accepted. out is written only when the
    // word is recognised.
    std::string v = lower(s);
    if (v == "yes" || v == "true" || v == "1" || v == "on")
        out = true;
    else if (v == "no" || v == "false" || v == "0" || v == "off")
        out = false;
    else
        return false;
    return true;
}

// Items of a comma-separated list, trimmed; an empty value is an empty list.
std::vector<std::string> splitList(const std::string &s) {
    // Only a value that is blank throughout gives an empty list. "a,,b" and "a," still produce
    // empty items, which the callers then reject when parsing them as numbers. For example, "-30,
    // -40" gives {"-30", "-40"}.
    std::vector<std::string> items;
    if (trim(s).empty()) return items;
    size_t start = 0;
    for (;;) {
        const size_t comma = s.find(',', start);
        items.push_back(
            trim(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos) return items;
        start = comma + 1;
    }
}

bool validGeneratorName(const std::string &s) {
    // Accepts 1 to 64 characters. isalnum gets its argument cast to unsigned char like the other
    // character tests here.
    if (s.empty() || s.size() > 64) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    });
}

// A field of the generator's identity reply: printable ASCII that cannot split the reply.
bool validIdentityField(const std::string &s) {
    // Accepts 1 to 64 characters. A space is allowed, while ',', ';' and '"' are not.
    if (s.empty() || s.size() > 64) return false;
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return c >= 0x20 && c < 0x7F && c != ',' && c != ';' && c != '"'; });
}

// An entry of the SCPI error queue: <code>,"<text>".
bool validErrorEntry(const std::string &s) {
    // The code reads an optional '-', then 1 to 6 digits, then ',"', then text, then a closing
    // '"', with at most 255 bytes in all. Tracing -241,"text" (11 bytes): i=1, digits stops at 4
    // (three digits), s[4] is ',', s[5] is '"', and the text is substr(6, 11-4-3=4), which is
    // "text". The shortest accepted entry is 0,"" with empty text. Since the text excludes '"',
    // the last byte is the only closing quote.
    size_t i = s[0] == '-' ? 1 : 0;
    size_t digits = i;
    while (digits < s.size() && std::isdigit(static_cast<unsigned char>(s[digits])))
        ++digits;
    if (digits == i || digits - i > 6 || s.size() > 255) return false;
    if (s.size() < digits + 3 || s[digits] != ',' || s[digits + 1] != '"' || s.back() != '"') return false;
    const std::string text = s.substr(digits + 2, s.size() - digits - 3);
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F && c != '"'; });
}

// Memory faults of a module line, a list without spaces: "<first>[-<last>]:<mask>:<0|1>,..." and
// "<address>:<alias>,...", addresses decimal or 0x hex below 2^35 (what the address register reaches).
constexpr uint64_t kMaxWordAddress = (1ull << 35) - 1;
// Each stuck list and each alias list of a module holds at most this many entries, counted
// separately.
constexpr size_t kMaxMemoryFaults = 64;

// Unlike splitList, splitOn neither trims nor drops anything. An empty input yields one empty
// part, and "a,,b" yields {"a", "", "b"}, so an empty or doubled item makes the field count checks
// below fail.
std::vector<std::string> splitOn(const std::string &s, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = s.find(separator, start);
        parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

// out is cleared first, so the list holds only this value's items. The count is checked before
// each item is added, so a 65th item fails. For example, "0x10-0x1F:0xFF:1" gives first 16, last
// 31, mask 255, high true.
bool parseStuckList(const std::string &value, std::vector<MemoryStuckBits> &out) {
    out.clear();
    for (const std::string &item : splitOn(value, ',')) {
        const std::vector<std::string> fields = splitOn(item, ':');
        if (fields.size() != 3 || out.size() == kMaxMemoryFaults) return false;
        MemoryStuckBits f;
        // "0x10-0x1F": the range's dash cannot be part of a number.
        const size_t dash = fields[0].find('-');
        uint64_t mask = 0;
        // With no dash, substr(0, npos) takes the whole field as a single address, and last then
        // equals first.
        if (!parseUnsigned(fields[0].substr(0, dash), kMaxWordAddress, f.first)) return false;
        f.last = f.first;
        if (dash != std::string::npos &&
            (!parseUnsigned(fields[0].substr(dash + 1), kMaxWordAddress, f.last) || f.last < f.first))
            return false;
        // The mask must fit in 32 bits and be nonzero. The third field must be exactly "0" or "1",
        // with no other spelling.
        if (!parseUnsigned(fields[1], 0xFFFFFFFFu, mask) || mask == 0) return false;
        if (fields[2] != "0" && fields[2] != "1") return false;
        f.mask = static_cast<uint32_t>(mask);
        f.high = fields[2] == "1";
        out.push_back(f);
    }
    return true;
}

// Each item is exactly <address>:<alias>. Both must lie within the word-address limit and differ,
// so "5:9" is accepted and "5:5" is refused.
bool parseAliasList(const std::string &value, std::vector<MemoryAlias> &out) {
    out.clear();
    for (const std::string &item : splitOn(value, ',')) {
        const std::vector<std::string> fields = splitOn(item, ':');
        MemoryAlias a;
        if (fields.size() != 2 || out.size() == kMaxMemoryFaults ||
            !parseUnsigned(fields[0], kMaxWordAddress, a.address) ||
            !parseUnsigned(fields[1], kMaxWordAddress, a.alias) || a.address == a.alias)
            return false;
        out.push_back(a);
    }
    return true;
}

} // namespace

// The text is read line by line into a local description, which is moved into out only after every
// line and every cable has passed. On failure, out is left as it was and error reads
// "<fileName>:<line>: <message>". language 1 selects the English message, and any other value
// selects Russian. Section headers set the current section and the entry that its keys fill. Cable
// ends are checked after the loop, once every source, generator and module is known.
bool parseBenchText(const std::string &text, const std::string &fileName, BenchDescription &out,
                    std::string &error, int language) {
    BenchDescription spec;
    std::istringstream in(text);
    std::string line, section, sectionName;
    int number = 0;
    // number is captured by reference, so a message carries the line being read. After the loop,
    // number is set back to each cable's own line.
    auto fail = [&](const std::string &ru, const std::string &en) {
        error = fileName + ":" + std::to_string(number) + ": " + (language == 1 ? en : ru);
        return false;
    };
    // Each of these pointers is set right after its own vector grows and is cleared at the next
    // header. Only that vector's last element is ever pointed to, and that vector does not grow
    // again within the section, so no later emplace_back leaves a pointer stale.
    CarrierDescription *carrier = nullptr;
    SourceDescription *source = nullptr;
    GeneratorDescription *generator = nullptr;
    // This records the line of each cable in step with spec.cables, for errors that are found
    // after the loop.
    std::vector<int> cableLines;
    std::set<std::string> keysSeen; // of the section at hand ([bench] counts as one section)
    // Unlike keysSeen, this set is never cleared, so a second [bench] section cannot repeat a key
    // from the first.
    std::set<std::string> benchKeys;
    std::set<int> positions; // of the carrier at hand, "none" included
    while (std::getline(in, line)) {
        ++number;
        // A NUL or another control byte has no place in a text file; names that differ only after
        // one would otherwise pass for different names.
        for (unsigned char c : line)
            if (c < 0x20 && c != '\t' && c != '\r')
                return fail("управляющий символ в строке", "control character in the line");
        std::string t = trim(line);
        // Whole-line comments are dropped here, before withoutComment. That function only looks
        // for markers after a blank.
        if (t.empty() || t[0] == '#' || t[0] == ';') continue;
        t = withoutComment(t);
        // t cannot be empty here, because withoutComment never returns an empty string for
        // non-empty input.
        if (t.front() == '[') {
            if (t.back() != ']') return fail("заголовок раздела без ']'", "section header without ']'");
            // The first word is the section kind, matched without case, and the rest is the name.
            // "[Carrier  R1 ]" gives section "carrier" and sectionName "R1". "[]" gives an empty
            // kind, which ends at the unknown-section error.
            std::string head = trim(t.substr(1, t.size() - 2));
            size_t space = head.find_first_of(" \t");
            section = lower(head.substr(0, space));
            sectionName = space == std::string::npos ? std::string() : trim(head.substr(space));
            // A header closes the previous section, so keys after it cannot reach the earlier
            // entry or count against its keys and positions.
            carrier = nullptr;
            source = nullptr;
            generator = nullptr;
            keysSeen.clear();
            positions.clear();
            if (section == "carrier") {
                if (sectionName.empty())
                    return fail("раздел носителя без имени ресурса",
                                "carrier section without a resource name");
                if (!goodName(sectionName, true))
                    return fail("недопустимое имя ресурса '" + sectionName + "'",
                                "invalid resource name '" + sectionName + "'");
                // Carrier resources must differ without regard to case, matching how cable ends
                // are resolved to carriers. Sources and generators are compared exactly.
                for (const auto &c : spec.carriers)
                    if (lower(c.resource) == lower(sectionName))
                        return fail("носитель " + sectionName + " описан дважды",
                                    "carrier " + sectionName + " described twice");
                spec.carriers.emplace_back();
                carrier = &spec.carriers.back();
                carrier->resource = sectionName;
                // This default display name holds unless a name key follows in the section.
                carrier->name = "NEXHOST " + sectionName;
            } else if (section == "source") {
                if (!goodName(sectionName, false))
                    return fail("раздел источника требует имени без '/', '[', ']', '=' и пробелов",
                                "source section needs a name without '/', '[', ']', '=' and spaces");
                for (const auto &s : spec.sources)
                    if (s.name == sectionName)
                        return fail("источник " + sectionName + " описан дважды",
                                    "source " + sectionName + " described twice");
                spec.sources.emplace_back();
                source = &spec.sources.back();
                source->name = sectionName;
            } else if (section == "generator") {
                if (!validGeneratorName(sectionName))
                    return fail("разделу генератора нужно имя из букв, цифр, '_' и '-'",
                                "generator section needs a name of letters, digits, '_' and '-'");
                for (const auto &g : spec.generators)
                    if (g.name == sectionName)
                        return fail("генератор " + sectionName + " описан дважды",
                                    "generator " + sectionName + " described twice");
                spec.generators.emplace_back();
                generator = &spec.generators.back();
                generator->name = sectionName;
            } else if (section != "bench" && section != "cables") {
                return fail("неизвестный раздел [" + head + "]", "unknown section [" + head + "]");
            } else if (!sectionName.empty()) {
                return fail("раздел [" + section + "] не имеет имени",
                            "section [" + section + "] takes no name");
            }
            continue;
        }
        // The line is split at the first '=', so a value may itself contain '=', as a cable end or
        // a module attribute does.
        size_t eq = t.find('=');
        if (eq == std::string::npos) return fail("ожидается 'ключ = значение'", "expected 'key = value'");
        std::string key = trim(t.substr(0, eq)), value = trim(t.substr(eq + 1));
        std::string k = lower(key);
        if (section.empty()) return fail("'" + key + "' вне раздела", "'" + key + "' outside a section");
        // A key given twice is a mistake either way round; "module N" lines are checked by position.
        if (section != "cables" && k.rfind("module", 0) != 0 &&
            !(section == "bench" ? benchKeys : keysSeen).insert(k).second)
            return fail("ключ '" + key + "' задан дважды", "key '" + key + "' given twice");
        if (section == "bench") {
            if (k == "time_factor") {
                // On failure the field has already been written, but the whole parse is abandoned,
                // so the value is never used.
                if (!parseDouble(value, spec.timeFactor) || spec.timeFactor <= 0)
                    return fail("time_factor должен быть положительным числом",
                                "time_factor must be a positive number");
                // Durations are multiplied by it: 1e308 overflows them, a denormal stops time.
                if (spec.timeFactor < 1e-9 || spec.timeFactor > 1e9)
                    return fail("time_factor должен быть от 1e-9 до 1e9", "time_factor must be 1e-9 to 1e9");
            } else if (k == "seed") {
                // The full 64-bit range is accepted, in decimal or 0x hex.
                if (!parseUnsigned(value, UINT64_MAX, spec.seed))
                    return fail("seed должен быть целым без знака", "seed must be an unsigned integer");
            } else if (k == "state_directory") {
                // The value is stored as written; nothing here checks it.
                spec.stateDirectory = value;
            } else {
                return fail("неизвестный ключ '" + key + "' в [bench]",
                            "unknown key '" + key + "' in [bench]");
            }
        } else if (section == "carrier") {
            // This is scratch space for integer values, narrowed into each field only after its
            // range check.
            uint64_t u = 0;
            if (k == "name") {
                // This limit is the only check on a carrier's display name.
                if (value.size() > 255)
                    return fail("name длиннее 255 символов", "name longer than 255 characters");
                carrier->name = value;
            } else if (k == "memory_words") {
                // At least one page of the carrier's memory: less holds no acquisition at all.
                if (!parseUnsigned(value, 0xFFFFFFFFu, u) || u < 4096)
                    return fail("memory_words должно быть от 4096 до 4294967295",
                                "memory_words must be 4096 to 4294967295");
                carrier->memoryWords = static_cast<uint32_t>(u);
            } else if (k == "refuses_open") {
                if (!parseBool(value, carrier->refusesOpen))
                    return fail("refuses_open должно быть yes или no", "refuses_open must be yes or no");
            } else if (k == "fails_identity") {
                if (!parseBool(value, carrier->failsIdentity))
                    return fail("fails_identity должно быть yes или no", "fails_identity must be yes or no");
            } else if (k.rfind("module", 0) == 0) {
                // Any text after the six letters of "module" is trimmed and read as the position,
                // so "module 2", "module2" and "module 0x2" all give 2. Zero is refused
                // explicitly, and the maximum of 4 caps the top.
                uint64_t position = 0;
                if (!parseUnsigned(trim(key.substr(6)), 4, position) || position < 1)
                    return fail("в 'module N' нужна позиция от 1 до 4", "'module N' needs a position 1 to 4");
                // A "none" position is recorded too, so it cannot be described a second time.
                if (!positions.insert(static_cast<int>(position)).second)
                    return fail("позиция " + std::to_string(position) + " описана дважды",
                                "position " + std::to_string(position) + " described twice");
                // The value is split on whitespace. The first word is the kind, and each later
                // word is one attribute=value pair, which therefore cannot contain blanks.
                std::istringstream words(value);
                std::string kind;
                words >> kind;
                kind = lower(kind);
                // Here continue moves on to the next line of the file: the position stays taken,
                // but no module is added, so it has no connectors.
                if (kind == "none") continue;
                ModuleDescription m;
                m.position = static_cast<int>(position);
                // Each kind sets its own default type code, which a type= attribute later on the
                // line replaces.
                if (kind == "tarq")
                    m.type = 0x49;
                else if (kind == "other")
                    m.type = 0x21;
                else
                    return fail("вид модуля должен быть tarq, other или none",
                                "module kind must be tarq, other or none");
                std::string item;
                std::set<std::string> attributes;
                while (words >> item) {
                    size_t e2 = item.find('=');
                    if (e2 == std::string::npos)
                        return fail("в атрибуте модуля '" + item + "' нужен '='",
                                    "module attribute '" + item + "' needs '='");
                    // The attribute name is matched without case. Its value keeps its spelling,
                    // except for flash, which is lowercased below.
                    std::string ak = lower(item.substr(0, e2)), av = item.substr(e2 + 1);
                    if (!attributes.insert(ak).second)
                        return fail("атрибут модуля '" + ak + "' задан дважды",
                                    "module attribute '" + ak + "' given twice");
                    if (ak == "serial") {
                        if (!parseUnsigned(av, 0xFFFFFFFFu, u))
                            return fail("serial должен быть от 0 до 4294967295",
                                        "serial must be 0 to 4294967295");
                        m.serial = static_cast<uint32_t>(u);
                    } else if (ak == "version") {
                        // This two-bit range allows 0 to 3.
                        if (!parseUnsigned(av, 3, u))
                            return fail("version должна быть от 0 до 3", "version must be 0 to 3");
                        m.hardwareVersion = static_cast<int>(u);
                    } else if (ak == "type") {
                        // The type must be nonzero and fit in 16 bits.
                        if (!parseUnsigned(av, 0xFFFF, u) || u == 0)
                            return fail("type должен быть от 1 до 0xFFFF", "type must be 1 to 0xFFFF");
                        m.type = static_cast<uint16_t>(u);
                    } else if (ak == "gain_error_1" || ak == "gain_error_2") {
                        // The last character selects the slot: "gain_error_1" writes index 0 and
                        // "gain_error_2" writes index 1. The bounds are strict, so ±0.5 itself
                        // fails.
                        double &v = m.gainError[ak.back() - '1'];
                        if (!parseDouble(av, v) || std::abs(v) >= 0.5)
                            return fail(ak + " должна быть больше -0.5 и меньше 0.5",
                                        ak + " must be above -0.5 and below 0.5");
                    } else if (ak == "offset_volts_1" || ak == "offset_volts_2") {
                        double &v = m.offsetVolts[ak.back() - '1'];
                        // The bounds are inclusive here, so ±1 V passes, unlike the strict gain
                        // bounds.
                        if (!parseDouble(av, v) || std::abs(v) > 1.0)
                            return fail(ak + " должно быть от -1 до 1", ak + " must be -1 to 1");
                    } else if (ak == "memory_words") {
                        // At least one packet region (2^19 words), at most what the address register reaches.
                        if (!parseUnsigned(av, 1ull << 35, u) || u < (1u << 19))
                            return fail("memory_words модуля должно быть от 524288 до 34359738368",
                                        "module memory_words must be 524288 to 34359738368");
                        // The value is stored in full, with no narrowing, because the upper bound
                        // 2^35 does not fit in 32 bits.
                        m.memoryWords = u;
                    } else if (ak == "flash") {
                        const std::string fv = lower(av);
                        if (fv != "factory" && fv != "unity" && fv != "unity-once")
                            return fail("flash должно быть factory, unity или unity-once",
                                        "flash must be factory, unity or unity-once");
                        // "factory" leaves both flags false, and the other two choices each set
                        // exactly one.
                        m.unityFlash = fv == "unity";
                        m.unityFlashOnce = fv == "unity-once";
                    } else if (ak == "stuck") {
                        // The attribute name must be unique on the line, so a module carries a
                        // single stuck list of up to 64 entries.
                        if (!parseStuckList(av, m.memoryStuck))
                            return fail("stuck: до 64 записей <первый>[-<последний>]:<маска>:<0|1> через "
                                        "запятую (адреса слов модуля, маска не 0)",
                                        "stuck: up to 64 items <first>[-<last>]:<mask>:<0|1> separated by "
                                        "commas (module word addresses, a mask other than 0)");
                    } else if (ak == "alias") {
                        if (!parseAliasList(av, m.memoryAliases))
                            return fail("alias: до 64 пар <адрес>:<псевдоним> через запятую (два разных "
                                        "адреса слов модуля)",
                                        "alias: up to 64 pairs <address>:<alias> separated by commas (two "
                                        "different module word addresses)");
                    } else {
                        return fail("неизвестный атрибут модуля '" + ak + "'",
                                    "unknown module attribute '" + ak + "'");
                    }
                }
                // Faults lie within the module's memory, whichever order the attributes came in.
                uint64_t beyond = 0; // the highest word address a fault names
                // This check runs after all attributes are read, so memory_words may come after
                // stuck or alias. With memory_words=524288, a fault at word 524288 gives beyond =
                // 524288, which is not below 524288, and the line fails.
                for (const MemoryStuckBits &f : m.memoryStuck)
                    beyond = std::max(beyond, f.last);
                for (const MemoryAlias &a : m.memoryAliases)
                    beyond = std::max({beyond, a.address, a.alias});
                if (beyond >= m.memoryWords)
                    return fail("адрес слова " + std::to_string(beyond) + " за пределами памяти модуля (" +
                                    std::to_string(m.memoryWords) + " слов)",
                                "word address " + std::to_string(beyond) + " beyond the module's memory (" +
                                    std::to_string(m.memoryWords) + " words)");
                // The module is added only after every attribute and the address check have
                // passed.
                carrier->modules.push_back(m);
            } else {
                return fail("неизвестный ключ '" + key + "' в [carrier]",
                            "unknown key '" + key + "' in [carrier]");
            }
        } else if (section == "source") {
            if (k == "kind") {
                std::string v = lower(value);
                // The kind is matched without case, and only sine and dc are known.
                if (v == "sine")
                    source->kind = SourceDescription::Kind::Sine;
                else if (v == "dc")
                    source->kind = SourceDescription::Kind::Dc;
                else
                    return fail("kind должен быть sine или dc", "kind must be sine or dc");
            } else if (k == "frequency_hz") {
                // The frequency range is 0 to 6e9 Hz inclusive, so 0 is allowed for a source,
                // unlike the generator's 9e3 floor.
                if (!parseDouble(value, source->frequencyHz) || source->frequencyHz < 0 ||
                    source->frequencyHz > 6e9)
                    return fail("frequency_hz должна быть от 0 до 6e9", "frequency_hz must be 0 to 6e9");
            } else if (k == "level_dbm") {
                if (!parseDouble(value, source->levelDbm) || source->levelDbm < -150 || source->levelDbm > 30)
                    return fail("level_dbm должен быть от -150 до 30", "level_dbm must be -150 to 30");
            } else if (k == "dc_volts") {
                if (!parseDouble(value, source->dcVolts) || std::abs(source->dcVolts) > 100)
                    return fail("dc_volts должно быть от -100 до 100", "dc_volts must be -100 to 100");
            } else if (k == "harmonics_dbc") {
                // "-30, -40, ...": the 2nd harmonic first.
                source->harmonicsDbc.clear();
                // The list is refilled from this value. An empty value gives an empty list. A
                // ninth item is refused before it is added, and each level must lie in -200 to 0.
                for (const std::string &item : splitList(value)) {
                    double v = 0.0;
                    if (source->harmonicsDbc.size() == 8 || !parseDouble(item, v) || v < -200 || v > 0)
                        return fail("harmonics_dbc: до 8 уровней от -200 до 0 через запятую",
                                    "harmonics_dbc: up to 8 levels of -200 to 0, separated by commas");
                    source->harmonicsDbc.push_back(v);
                }
            } else if (k == "spurs") {
                // "<Hz>:<dBm>, ...".
                source->spurs.clear();
                for (const std::string &item : splitList(value)) {
                    // Each item is split at its first colon, and both sides are trimmed, so "1e6 :
                    // -80" gives a spur at 1 MHz, -80 dBm. The list holds at most 16 pairs.
                    const size_t colon = item.find(':');
                    SourceDescription::Spur spur;
                    if (source->spurs.size() == 16 || colon == std::string::npos ||
                        !parseDouble(trim(item.substr(0, colon)), spur.frequencyHz) ||
                        !parseDouble(trim(item.substr(colon + 1)), spur.levelDbm) || spur.frequencyHz < 0 ||
                        spur.frequencyHz > 6e9 || spur.levelDbm < -200 || spur.levelDbm > 30)
                        return fail(
                            "spurs: до 16 пар <Гц>:<дБм> (0…6e9, -200…30) через запятую",
                            "spurs: up to 16 pairs <Hz>:<dBm> (0 to 6e9, -200 to 30), separated by commas");
                    source->spurs.push_back(spur);
                }
            } else if (k == "noise_dbm_per_hz") {
                // The density must lie in -200 to -60 dBm/Hz inclusive.
                if (!parseDouble(value, source->noiseDbmPerHz) || source->noiseDbmPerHz < -200 ||
                    source->noiseDbmPerHz > -60)
                    return fail("noise_dbm_per_hz должен быть от -200 до -60",
                                "noise_dbm_per_hz must be -200 to -60");
            } else if (k == "phase_degrees" || k == "split_phase_degrees") {
                // One check serves both keys: the reference selects the field that the parsed
                // value is written into, and the error message uses the key as written.
                double &v = k == "phase_degrees" ? source->phaseDegrees : source->splitPhaseDegrees;
                if (!parseDouble(value, v) || std::abs(v) > 360)
                    return fail(key + " должна быть от -360 до 360", key + " must be -360 to 360");
            } else if (k == "split_delay_s") {
                // The delay must be within ±1 ms inclusive.
                if (!parseDouble(value, source->splitDelaySeconds) ||
                    std::abs(source->splitDelaySeconds) > 1e-3)
                    return fail("split_delay_s должна быть от -1e-3 до 1e-3",
                                "split_delay_s must be -1e-3 to 1e-3");
            } else if (k == "enabled") {
                if (!parseBool(value, source->enabled))
                    return fail("enabled должно быть yes или no", "enabled must be yes or no");
            } else {
                return fail("неизвестный ключ '" + key + "' в [source]",
                            "unknown key '" + key + "' in [source]");
            }
        } else if (section == "generator") {
            uint64_t u = 0;
            GeneratorFaults &f = generator->faults;
            // The four identity keys share one validation. The pointer selects the field to store
            // the value in, and stays null for every other key.
            std::string *identity = k == "manufacturer" ? &generator->manufacturer
                                    : k == "model"      ? &generator->model
                                    : k == "serial"     ? &generator->serial
                                    : k == "firmware"   ? &generator->firmware
                                                        : nullptr;
            if (identity) {
                if (!validIdentityField(value))
                    return fail(key + ": до 64 печатных символов без ',', ';' и '\"'",
                                key + ": up to 64 printable characters without ',', ';' and '\"'");
                *identity = value;
            } else if (k == "port") {
                // The full 16-bit range is accepted, including 0.
                if (!parseUnsigned(value, 65535, u))
                    return fail("port должен быть от 0 до 65535", "port must be 0 to 65535");
                generator->port = static_cast<uint16_t>(u);
            } else if (k == "frequency_hz") {
                // The frequency range is 9e3 to 6e9 Hz inclusive.
                if (!parseDouble(value, generator->frequencyHz) || generator->frequencyHz < 9e3 ||
                    generator->frequencyHz > 6e9)
                    return fail("frequency_hz должна быть от 9e3 до 6e9", "frequency_hz must be 9e3 to 6e9");
            } else if (k == "level_dbm") {
                if (!parseDouble(value, generator->levelDbm) || generator->levelDbm < -145 ||
                    generator->levelDbm > 30)
                    return fail("level_dbm должен быть от -145 до 30", "level_dbm must be -145 to 30");
            } else if (k == "output" || k == "refuses_connections" || k == "no_answer" ||
                       k == "garbage_identity" || k == "closes_mid_reply") {
                // As with the identity fields, one yes/no parse serves five keys. The reference
                // picks output or the matching fault flag.
                bool &flag = k == "output"                ? generator->output
                             : k == "refuses_connections" ? f.refusesConnections
                             : k == "no_answer"           ? f.noAnswer
                             : k == "garbage_identity"    ? f.garbageIdentity
                                                          : f.closesMidReply;
                if (!parseBool(value, flag))
                    return fail(key + " должно быть yes или no", key + " must be yes or no");
            } else if (k == "reply_delay_ms") {
                // The delay range is 0 to 60000 ms, which then fits the 32-bit field.
                if (!parseUnsigned(value, 60000, u))
                    return fail("reply_delay_ms должно быть от 0 до 60000",
                                "reply_delay_ms must be 0 to 60000");
                f.replyDelayMs = static_cast<uint32_t>(u);
            } else if (k == "queued_error") {
                if (!validErrorEntry(value))
                    return fail("queued_error должна иметь вид -241,\"текст\"",
                                "queued_error must read like -241,\"text\"");
                // The entry is stored exactly as written once its shape has passed
                // validErrorEntry.
                f.queuedError = value;
            } else {
                return fail("неизвестный ключ '" + key + "' в [generator]",
                            "unknown key '" + key + "' in [generator]");
            }
        } else { // cables
            // The key is one end and the value the other, both trimmed and comment-stripped.
            // Because the line is split at the first '=', only the second end could contain one.
            if (key.empty() || value.empty())
                return fail("кабелю нужны два соединителя", "a cable needs two connectors");
            spec.cables.push_back({model::canonicalConnector(key), model::canonicalConnector(value)});
            // The line is recorded in step with spec.cables, so a failure found later points to
            // this line.
            cableLines.push_back(number);
        }
    }
    // Every cable end must exist, and a connector takes one cable.
    std::set<std::string> outputs; // of the sources (with their splitter outputs) and generators
    // Each source offers three outputs, its bare name plus two splitter outputs, so source "S1"
    // gives "S1", "S1/SPLIT1" and "S1/SPLIT2". Each generator offers "<name>/RF".
    for (const auto &s : spec.sources)
        for (const char *output : {"", "/SPLIT1", "/SPLIT2"})
            outputs.insert(s.name + output);
    for (const auto &g : spec.generators)
        outputs.insert(g.name + "/RF");
    std::set<std::string> known = outputs;
    // Each present module adds four connectors named "<resource>/<position>/<name>". A position
    // described as none added no module, so it has none.
    for (const auto &c : spec.carriers)
        for (const auto &m : c.modules)
            for (const char *n : {"КН1", "КН2", "ОЧ", "СИНХР"})
                known.insert(c.resource + "/" + std::to_string(m.position) + "/" + n);
    std::set<std::string> used;
    // Cables are checked in file order, and number is set so that a failure names the cable's own
    // line.
    for (size_t i = 0; i < spec.cables.size(); ++i) {
        number = cableLines[i];
        // The loop goes through pointers so that the rewrite below changes the stored cable, which
        // is then compared and kept.
        for (std::string *end : {&spec.cables[i].first, &spec.cables[i].second}) {
            // The resource part of a module connector matches as carriers do, without case.
            const size_t slash = end->find('/');
            // Only the part before the first slash is compared, without case. It is replaced by
            // the carrier's own spelling, so "r1/2/..." resolves to a carrier declared as "R1".
            if (slash != std::string::npos)
                for (const auto &c : spec.carriers)
                    if (lower(c.resource) == lower(end->substr(0, slash)))
                        *end = c.resource + end->substr(slash);
            if (!known.count(*end))
                return fail("неизвестный соединитель '" + *end + "'", "unknown connector '" + *end + "'");
            // Each connector may appear on only one cable, counting both ends of all cables. A
            // cable from a connector to itself therefore fails at its second end.
            if (!used.insert(*end).second)
                return fail("к соединителю '" + *end + "' уже подключен кабель",
                            "connector '" + *end + "' already has a cable");
        }
        const std::string &a = spec.cables[i].first, &b = spec.cables[i].second;
        // A splitter or generator output counts as a source: it cannot drive another source.
        const bool aModule = !outputs.count(a), bModule = !outputs.count(b);
        if (!aModule && !bModule)
            return fail("кабель между двумя источниками", "a cable between two sources");
        // Both channel inputs of one module: nothing would drive either of them.
        auto channelOf = [](const std::string &c, std::string &module) {
            const size_t last = c.rfind('/');
            module = c.substr(0, last);
            const std::string name = c.substr(last + 1);
            return name == "КН1" || name == "КН2";
        };
        std::string moduleA, moduleB;
        // Short-circuiting calls channelOf only when both ends are module connectors. moduleA and
        // moduleB are filled by those calls before they are compared.
        if (aModule && bModule && channelOf(a, moduleA) && channelOf(b, moduleB) && moduleA == moduleB)
            return fail("кабель между двумя входами одного модуля",
                        "a cable between two channel inputs of one module");
    }
    // out is replaced only here, after every line and cable has passed.
    out = std::move(spec);
    return true;
}

// The file is read whole, with at most 1 MiB accepted, and the text goes to parseBenchText with
// the path as the name in its messages. Errors before parsing name the path without a line number.
bool loadBenchFile(const std::string &path, BenchDescription &out, std::string &error, int language) {
    constexpr size_t kMaxBytes = 1u << 20;
    // Opened without waiting (a FIFO would wait for a writer) and judged by what was opened, so that
    // only a regular file is read: a directory, a FIFO or a device is refused before any read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = path + (language == 1 ? ": cannot open the bench file" : ": не удается открыть файл стенда");
        return false;
    }
    struct stat st {};
    // fstat checks the descriptor rather than the path, so the test applies to the object that was
    // actually opened.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = path + (language == 1 ? ": not a regular file" : ": не обычный файл");
        return false;
    }
    std::string text;
    bool readError = false;
    char buffer[65536];
    // The loop continues while the text holds at most the limit. A file of exactly 1 MiB therefore
    // reads to end of file and is accepted, while a larger one stops after the chunk that crosses
    // the limit. At most kMaxBytes plus one buffer is ever held.
    while (text.size() <= kMaxBytes) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is simply retried.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) readError = true;
        // A return of 0 means end of file, and after a real error the loop stops with readError
        // set.
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    if (readError) {
        error =
            path + (language == 1 ? ": cannot read the bench file" : ": не удается прочитать файл стенда");
        return false;
    }
    // Any text left over past the limit means the file was larger than 1 MiB, so it is refused
    // rather than parsed in part.
    if (text.size() > kMaxBytes) {
        error = path + (language == 1 ? ": bench file larger than 1 MiB" : ": файл стенда больше 1 МиБ");
        return false;
    }
    return parseBenchText(text, path, out, error, language);
}

} // namespace tarq::bench
