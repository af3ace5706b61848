// SPDX-License-Identifier: GPL-3.0-or-later
// SCPI program messages taken apart: a line into its program units (';' outside quoted strings), a
// unit into header, query mark and parameter text, a header into its nodes (a header without a
// leading ':' continues the path of the unit before it), and nodes matched against a command tree
// given as long forms with the short form in capitals ("FREQuency": FREQ or FREQUENCY, in any case).
// No sockets, no instrument: the bench's generator and the module's server each keep their own
// command table and state on top of it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarq::scpi {

std::string upper(std::string_view text);
// Without leading and trailing blanks (space, tab, carriage return).
std::string trim(std::string_view text);

// The units of one line, trimmed, empty ones left out; ';' inside "..." or '...' does not split.
std::vector<std::string> splitUnits(std::string_view line);

struct Unit {
    std::string header;    // without the query mark
    std::string parameter; // trimmed; empty when none
    bool query = false;    // the header ended in '?'
    bool common = false;   // an IEEE 488.2 common command (*IDN?, *RST)
};
Unit splitUnit(std::string_view unit);

// The nodes of a (non-common) header: after a leading ':' from the root, otherwise appended to
// `path`. False when a node is empty or holds anything but letters and digits (-113).
bool headerNodes(std::string_view header, const std::vector<std::string> &path,
                 std::vector<std::string> &nodes);

// One node of a command tree.
struct Node {
    const char *name;       // long form, short form in capitals: "CHANnel"
    bool optional = false;  // may be left out ([:IMMediate])
    unsigned maxSuffix = 0; // a numeric suffix 1 to maxSuffix is taken (CHANnel2); none means 1
};

// Whether `token` names `node`: its short or long form in any case, with a numeric suffix where the
// node takes one (without leading zeros). *suffix gets the suffix (1 when none was written).
bool nodeMatches(const Node &node, std::string_view token, unsigned *suffix = nullptr);

// Whether `tokens` name the pattern `nodes` (optional nodes may be left out). suffixes gets one entry
// per node of the pattern: its suffix, 1 where none was written or the node was left out.
bool matches(const std::vector<std::string> &tokens, const std::vector<Node> &nodes,
             std::vector<unsigned> *suffixes = nullptr);

// The path a relative header after a unit with these nodes continues from: all but the last node.
std::vector<std::string> continuationPath(const std::vector<std::string> &nodes);

} // namespace tarq::scpi
