// SPDX-License-Identifier: GPL-3.0-or-later
#include "scpi_header.h"

#include <cctype>

namespace tarq::scpi {
namespace {

// Carriage return counts as blank, so a line still holding its '\r' trims clean.
bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// Backtracking match of tokens from t against nodes from n: node n first tries to take token t,
// and if that fails or the rest then fails, an optional node is skipped with the same token.
// Success needs both lists used up. Example: pattern [SOURce optional, FREQuency], tokens
// ["FREQ"]: SOURce refuses "FREQ", so it is skipped and FREQuency takes it.
bool matchFrom(const std::vector<std::string> &tokens, size_t t, const std::vector<Node> &nodes, size_t n,
               std::vector<unsigned> *suffixes) {
    if (n == nodes.size()) return t == tokens.size();
    unsigned suffix = 1;
    if (t < tokens.size() && nodeMatches(nodes[n], tokens[t], &suffix)) {
        if (suffixes) (*suffixes)[n] = suffix;
        if (matchFrom(tokens, t + 1, nodes, n + 1, suffixes)) return true;
    }
    // Reset, so a skipped node reports 1 even after a failed try wrote its suffix.
    if (suffixes) (*suffixes)[n] = 1;
    return nodes[n].optional && matchFrom(tokens, t, nodes, n + 1, suffixes);
}

} // namespace

std::string upper(std::string_view text) {
    std::string s(text);
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(std::string_view text) {
    size_t a = 0, b = text.size();
    while (a < b && blank(text[a]))
        ++a;
    while (b > a && blank(text[b - 1]))
        --b;
    return std::string(text.substr(a, b - a));
}

std::vector<std::string> splitUnits(std::string_view line) {
    std::vector<std::string> units;
    size_t start = 0;
    char quote = 0;
    // The loop runs one past the end so the last unit, which has no ';', is flushed. An unclosed
    // quote keeps the rest of the line in one unit. Example: A "x;y";B gives A "x;y" and B.
    for (size_t i = 0; i <= line.size(); ++i) {
        if (i < line.size()) {
            const char c = line[i];
            if (quote) {
                if (c == quote) quote = 0;
                continue;
            }
            if (c == '"' || c == '\'') {
                quote = c;
                continue;
            }
            if (c != ';') continue;
        }
        std::string unit = trim(line.substr(start, i - start));
        if (!unit.empty()) units.push_back(std::move(unit));
        start = i + 1;
    }
    return units;
}

Unit splitUnit(std::string_view text) {
    Unit u;
    // The header ends at the first blank; "*IDN?" gives header *IDN, query and common true, and an
    // empty parameter.
    size_t space = 0;
    while (space < text.size() && !blank(text[space]))
        ++space;
    u.header = std::string(text.substr(0, space));
    u.parameter = trim(text.substr(space));
    u.query = !u.header.empty() && u.header.back() == '?';
    if (u.query) u.header.pop_back();
    u.common = !u.header.empty() && u.header[0] == '*';
    return u;
}

bool headerNodes(std::string_view header, const std::vector<std::string> &path,
                 std::vector<std::string> &nodes) {
    // An empty header, "::" or a trailing ':' yields an empty token and is refused.
    const bool absolute = !header.empty() && header[0] == ':';
    nodes = absolute ? std::vector<std::string>() : path;
    size_t at = absolute ? 1 : 0;
    for (;;) {
        const size_t colon = header.find(':', at);
        const std::string_view token =
            header.substr(at, colon == std::string_view::npos ? std::string_view::npos : colon - at);
        if (token.empty()) return false;
        for (char c : token)
            if (!std::isalnum(static_cast<unsigned char>(c))) return false;
        nodes.emplace_back(token);
        if (colon == std::string_view::npos) return true;
        at = colon + 1;
    }
}

bool nodeMatches(const Node &node, std::string_view token, unsigned *suffix) {
    unsigned value = 1;
    // Trailing digits are split off only for nodes taking a suffix. Leading zero or more than
    // three digits is refused, so the value stays at most 999. Example: CHANnel with maxSuffix 4
    // and "chan2" gives suffix 2 and token "chan"; "CHAN0" fails.
    if (node.maxSuffix > 0) {
        size_t digits = token.size();
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(token[digits - 1])))
            --digits;
        const std::string_view number = token.substr(digits);
        if (!number.empty()) {
            if (number[0] == '0' || number.size() > 3) return false;
            value = 0;
            for (char c : number)
                value = value * 10 + static_cast<unsigned>(c - '0');
            if (value > node.maxSuffix) return false;
            token = token.substr(0, digits);
        }
    }
    // Capitals and digits of the name form the short form: "FREQuency" gives FREQ and FREQUENCY.
    std::string shortForm, longForm;
    for (const char *p = node.name; *p; ++p) {
        if (std::isupper(static_cast<unsigned char>(*p)) || std::isdigit(static_cast<unsigned char>(*p)))
            shortForm += *p;
        longForm += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    }
    const std::string t = upper(token);
    if (t != shortForm && t != longForm) return false;
    if (suffix) *suffix = value;
    return true;
}

bool matches(const std::vector<std::string> &tokens, const std::vector<Node> &nodes,
             std::vector<unsigned> *suffixes) {
    // Sized here so matchFrom can write by node index.
    if (suffixes) suffixes->assign(nodes.size(), 1);
    return matchFrom(tokens, 0, nodes, 0, suffixes);
}

std::vector<std::string> continuationPath(const std::vector<std::string> &nodes) {
    // An empty list gives an empty path.
    return nodes.empty() ? nodes : std::vector<std::string>(nodes.begin(), nodes.end() - 1);
}

} // namespace tarq::scpi
