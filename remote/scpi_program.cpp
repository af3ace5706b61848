// SPDX-License-Identifier: GPL-3.0-or-later
#include "scpi_program.h"

#include "acquisition_math.h"
#include "scpi_header.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace tarq::remote {
namespace {

using scpi::Node;
using shell::MeasureParameter;

// What a header takes: a query, a setting, or both.
enum Form : unsigned { kQuery = 1, kSet = 2, kBoth = 3 };

// A header the parser knows. form is a bitmask of kQuery and kSet. row is set only for the
// measurement headers under FETCh and MEASure.
struct Pattern {
    Id id;
    unsigned form;
    std::vector<Node> nodes;
    MeasureParameter row = MeasureParameter::None;
};

// parseLine takes the first pattern that allows the unit's form and matches its nodes. The table
// is the 23 fixed headers followed by two patterns for each of the 24 rows.
std::vector<Pattern> makePatterns() {
    std::vector<Pattern> t = {
        {Id::SystemError, kQuery, {{"SYSTem"}, {"ERRor"}, {"NEXT", true}}},
        {Id::SystemVersion, kQuery, {{"SYSTem"}, {"VERSion"}}},
        {Id::OperationEvent, kQuery, {{"STATus"}, {"OPERation"}, {"EVENt", true}}},
        {Id::QuestionableEvent, kQuery, {{"STATus"}, {"QUEStionable"}, {"EVENt", true}}},
        {Id::StatusPreset, kSet, {{"STATus"}, {"PRESet"}}},
        {Id::Packets, kBoth, {{"ACQuire"}, {"PACKets"}}},
        {Id::Points, kBoth, {{"ACQuire"}, {"POINts"}}},
        {Id::Presamples, kBoth, {{"ACQuire"}, {"PRESamples"}}},
        {Id::Band, kBoth, {{"ACQuire"}, {"BAND"}}},
        {Id::ChannelState, kBoth, {{"CHANnel", false, 2}, {"STATe"}}},
        {Id::ChannelGain, kBoth, {{"CHANnel", false, 2}, {"GAIN"}}},
        {Id::TriggerSource, kBoth, {{"TRIGger"}, {"SOURce"}}},
        {Id::TriggerSlope, kBoth, {{"TRIGger"}, {"SLOPe"}}},
        {Id::TriggerLevel, kBoth, {{"TRIGger"}, {"LEVel"}}},
        {Id::Initiate, kSet, {{"INITiate"}, {"IMMediate", true}}},
        {Id::Abort, kSet, {{"ABORt"}}},
        {Id::FormatData, kBoth, {{"FORMat"}, {"DATA", true}}},
        {Id::FormatBorder, kBoth, {{"FORMat"}, {"BORDer"}}},
        {Id::FetchWaveform, kQuery, {{"FETCh"}, {"WAVeform"}}},
        {Id::Preamble, kQuery, {{"WAVeform"}, {"PREamble"}}},
        {Id::ReadWaveform, kQuery, {{"READ"}, {"WAVeform"}}},
        {Id::TestRam, kQuery, {{"TEST"}, {"RAM"}}},
        {Id::TestRamProtocol, kQuery, {{"TEST"}, {"RAM"}, {"PROTocol"}}},
    };
    // One header per measurement row, under FETCh (the last acquisition) and MEASure (a new one).
    const std::pair<std::vector<Node>, MeasureParameter> rows[] = {
        {{{"MEAN"}}, MeasureParameter::Mean},
        {{{"MAXimum"}}, MeasureParameter::Max},
        {{{"MINimum"}}, MeasureParameter::Min},
        {{{"XMAXimum"}}, MeasureParameter::XMax},
        {{{"XMINimum"}}, MeasureParameter::XMin},
        {{{"PTPeak"}}, MeasureParameter::PeakToPeak},
        {{{"AREA"}}, MeasureParameter::Area},
        {{{"AC"}}, MeasureParameter::Ac},
        {{{"DC"}}, MeasureParameter::Dc},
        {{{"STDDev"}}, MeasureParameter::StdDev},
        {{{"RMS"}}, MeasureParameter::Rms},
        {{{"POWer"}}, MeasureParameter::Power},
        {{{"RATio"}}, MeasureParameter::Ratio},
        {{{"PERiod"}}, MeasureParameter::Period},
        {{{"FREQuency"}}, MeasureParameter::Frequency},
        {{{"PHASe"}}, MeasureParameter::PhaseDegrees},
        {{{"PHASe"}, {"RADian"}}, MeasureParameter::PhaseRadians},
        {{{"THD"}}, MeasureParameter::Thd},
        {{{"SNR"}}, MeasureParameter::Snr},
        {{{"SFDR"}}, MeasureParameter::Sfdr},
        {{{"SFDR"}, {"ALL"}}, MeasureParameter::SfdrAll},
        {{{"SINAD"}}, MeasureParameter::Sinad},
        {{{"BAND"}}, MeasureParameter::BandPower},
        {{{"DENSity"}}, MeasureParameter::BandDensity},
    };
    // Each row is prefixed by both roots. For example, PHASe:RADian gives FETCh:PHASe:RADian
    // (FetchRow) and MEASure:PHASe:RADian (MeasureRow).
    for (const auto &[nodes, row] : rows)
        for (const auto &[id, root] :
             {std::pair{Id::FetchRow, "FETCh"}, std::pair{Id::MeasureRow, "MEASure"}}) {
            Pattern p{id, kQuery, {{root}}, row};
            p.nodes.insert(p.nodes.end(), nodes.begin(), nodes.end());
            t.push_back(std::move(p));
        }
    return t;
}

const std::vector<Pattern> &patterns() {
    // The table is built once, at the first call, as a function-local static.
    static const std::vector<Pattern> table = makePatterns();
    return table;
}

// Parameters split at commas outside quoted strings, each trimmed; none for an empty text.
std::vector<std::string> splitParameters(std::string_view text) {
    std::vector<std::string> out;
    if (text.empty()) return out;
    size_t start = 0;
    char quote = 0;
    // The loop runs one step past the end so the last parameter is flushed. For example, `CH1,
    // "a,b" ,2` gives CH1, "a,b" (quotes kept) and 2. Empty pieces are kept, so "1,,2" later
    // reports -109. An unclosed quote runs to the end of the text.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size()) {
            const char c = text[i];
            if (quote) {
                if (c == quote) quote = 0;
                continue;
            }
            if (c == '"' || c == '\'') quote = c;
            if (c != ',') continue;
        }
        out.push_back(scpi::trim(text.substr(start, i - start)));
        start = i + 1;
    }
    return out;
}

// A decimal number in the C locale: 0, or -104 (not a number) / -222 (not finite).
int parseNumber(const std::string &text, double &out) {
    const char *b = text.data(), *e = text.data() + text.size();
    // A leading '+' is skipped because from_chars does not accept one.
    if (b != e && *b == '+') ++b;
    double v = 0.0;
    const auto [p, ec] = std::from_chars(b, e, v);
    // The whole text must be the number: "1.5V" gives -104. "inf" and "nan" parse but are not
    // finite, so they give -222, as does "1e999". out is left unchanged on any failure.
    if (p == b || p != e) return -104;
    if (ec == std::errc::result_out_of_range || !std::isfinite(v)) return -222;
    if (ec != std::errc()) return -104;
    out = v;
    return 0;
}

// A whole number (a decimal without a fraction) from lo to hi: 0, -104 or -222.
int parseWhole(const std::string &text, long long lo, long long hi, long long &out) {
    double v = 0.0;
    if (const int code = parseNumber(text, v)) return code;
    // "2.0" and "1e3" count as whole numbers, and "2.5" gives -104. The range is checked on the
    // double before the cast, so a huge value cannot overflow the cast.
    if (v != std::floor(v)) return -104;
    if (v < static_cast<double>(lo) || v > static_cast<double>(hi)) return -222;
    out = static_cast<long long>(v);
    return 0;
}

// Which of the words (long forms, short form in capitals) `text` names; -1 when none.
int parseChoice(const std::string &text, std::initializer_list<Node> words) {
    // The result is the word's position in the list, and callers rely on that order.
    int i = 0;
    for (const Node &w : words) {
        if (scpi::nodeMatches(w, text)) return i;
        ++i;
    }
    return -1;
}

// CH1 or CH2 (CHANnel1 too).
bool parseChannel(const std::string &text, unsigned &channel) {
    for (const Node &n : {Node{"CH", false, 2}, Node{"CHANnel", false, 2}})
        if (scpi::nodeMatches(n, text, &channel)) return true;
    return false;
}

void refuse(Command &c, int code, std::string detail = {}) {
    c.error = code;
    c.detail = std::move(detail);
}

// The parameters of a command that has matched its header.
void parseParameters(Command &c, const std::vector<std::string> &p) {
    auto count = [&](size_t lo, size_t hi) {
        // The lambda refuses too few parameters with -109, too many with -108, and any empty one
        // with -109. It returns whether the command is still free of errors.
        if (p.size() < lo)
            refuse(c, -109);
        else if (p.size() > hi)
            refuse(c, -108);
        else
            for (const std::string &s : p)
                if (s.empty()) return refuse(c, -109), false;
        return c.error == 0;
    };
    auto whole = [&](const std::string &s, long long lo, long long hi) {
        if (const int code = parseWhole(s, lo, hi, c.whole)) refuse(c, code);
    };
    auto number = [&](const std::string &s, double lo, double hi) {
        if (const int code = parseNumber(s, c.number)) return refuse(c, code);
        if (c.number < lo || c.number > hi) refuse(c, -222);
    };
    if (c.query) {
        switch (c.id) {
        case Id::FetchWaveform:
            // The accepted forms are: channel; channel and packet; or channel, packet, first and
            // count. Three parameters are refused because first needs its count.
            if (!count(1, 4)) return;
            if (!parseChannel(p[0], c.channel)) return refuse(c, -224, "CH1 or CH2");
            if (p.size() == 3) return refuse(c, -109, "first and count go together");
            if (p.size() >= 2 && parseWhole(p[1], 1, 8192, c.packet) != 0) return refuse(c, -222, "packet");
            if (p.size() == 4) {
                if (const int code = parseWhole(p[2], 0, 0x7FFFFFFF, c.first))
                    return refuse(c, code, "first");
                if (const int code = parseWhole(p[3], 1, 0x7FFFFFFF, c.count))
                    return refuse(c, code, "count");
            }
            return;
        case Id::ReadWaveform:
            if (!count(1, 1)) return;
            if (!parseChannel(p[0], c.channel)) refuse(c, -224, "CH1 or CH2");
            return;
        case Id::FetchRow:
        case Id::MeasureRow: {
            // The number of extra arguments depends on the row. For example, POWer takes a load,
            // which must be above 0 ohm.
            const size_t arguments = static_cast<size_t>(shell::parameterArgumentCount(c.row.parameter));
            if (!count(1 + arguments, 1 + arguments)) return;
            if (!parseChannel(p[0], c.channel)) return refuse(c, -224, "CH1 or CH2");
            double *args[] = {&c.row.argument1, &c.row.argument2};
            for (size_t k = 0; k < arguments; ++k)
                if (const int code = parseNumber(p[1 + k], *args[k])) return refuse(c, code);
            if (c.row.parameter == MeasureParameter::Power && c.row.argument1 <= 0.0)
                refuse(c, -222, "the load must be above 0 ohm");
            return;
        }
        case Id::TestRam:
            if (!count(1, 1)) return;
            // VOLume is stored as kind 5, beyond the numbered kinds 0..4.
            if (parseChoice(p[0], {Node{"VOLume"}}) == 0) {
                c.whole = 5;
                return;
            }
            whole(p[0], 0, 4);
            return;
        default:
            if (!p.empty()) refuse(c, -108);
            return;
        }
    }
    switch (c.id) {
    case Id::Packets:
        if (count(1, 1)) whole(p[0], 1, 8192);
        return;
    case Id::Points:
        if (!count(1, 1)) return;
        whole(p[0], shell::kMinPacketSamples, shell::kLargestPacket);
        // For example, 4096 points pass and 5000 points are refused with -222.
        if (!c.error && c.whole % shell::kMinPacketSamples != 0) refuse(c, -222, "a multiple of 1024");
        return;
    case Id::Presamples:
        if (!count(1, 1)) return;
        whole(p[0], 0, shell::kLargestPacket - shell::kPreTriggerStep);
        if (!c.error && c.whole % shell::kPreTriggerStep != 0) refuse(c, -222, "a multiple of 8");
        return;
    case Id::Band:
        if (count(1, 1)) whole(p[0], 0, 4);
        return;
    case Id::ChannelState:
        if (!count(1, 1)) return;
        // Choices are OFF=0, ON=1, "0"=2, "1"=3; an odd index means on.
        c.choice = parseChoice(p[0], {Node{"OFF"}, Node{"ON"}, Node{"0"}, Node{"1"}});
        if (c.choice < 0) return refuse(c, -224);
        c.on = c.choice % 2 == 1;
        return;
    case Id::ChannelGain:
        if (!count(1, 1)) return;
        number(p[0], 0.0, 20.0);
        // The gain must be an exact multiple of 0.25: 1.75 passes and 1.3 is refused.
        if (!c.error && std::fmod(c.number, 0.25) != 0.0) refuse(c, -222, "steps of 0.25 dB");
        return;
    case Id::TriggerSource:
        if (!count(1, 1)) return;
        // The index is stored as the driver's source number, in the order of kSources.
        c.choice =
            parseChoice(p[0], {Node{"SOFTware"}, Node{"CH1"}, Node{"CH2"}, Node{"SYNC"}, Node{"CARRier"}});
        if (c.choice < 0) refuse(c, -224);
        return;
    case Id::TriggerSlope:
        if (!count(1, 1)) return;
        c.choice = parseChoice(p[0], {Node{"NEGative"}, Node{"POSitive"}});
        if (c.choice < 0) refuse(c, -224);
        return;
    case Id::TriggerLevel:
        if (count(1, 1)) number(p[0], shell::kMinTriggerLevelDbm, shell::kMaxTriggerLevelDbm);
        return;
    case Id::FormatData: {
        if (!count(1, 2)) return;
        const int kind = parseChoice(p[0], {Node{"REAL"}, Node{"INTeger"}});
        // The bit count defaults to 64 for REAL and 16 for INTeger. For example, "REAL,32" selects
        // REAL,32, while "INTeger,32" and "REAL,16" are refused with -224.
        long long bits = kind == 1 ? 16 : 64;
        if (kind < 0) return refuse(c, -224);
        if (p.size() == 2 && parseWhole(p[1], 0, 64, bits) != 0) return refuse(c, -224);
        if (kind == 0 && bits == 64)
            c.format = DataFormat::Real64;
        else if (kind == 0 && bits == 32)
            c.format = DataFormat::Real32;
        else if (kind == 1 && bits == 16)
            c.format = DataFormat::Int16;
        else
            refuse(c, -224, "REAL,64, REAL,32 or INTeger,16");
        return;
    }
    case Id::FormatBorder:
        if (!count(1, 1)) return;
        c.choice = parseChoice(p[0], {Node{"NORMal"}, Node{"SWAPped"}});
        if (c.choice < 0) return refuse(c, -224);
        c.on = c.choice == 1;
        return;
    case Id::Ese:
    case Id::Sre:
        if (count(1, 1)) whole(p[0], 0, 255);
        return;
    default:
        if (!p.empty()) refuse(c, -108);
        return;
    }
}

Command commonCommand(const scpi::Unit &u, const std::vector<std::string> &p) {
    struct Entry {
        const char *name;
        Id id;
        unsigned form;
    };
    static const Entry kCommon[] = {
        {"*IDN", Id::Idn, kQuery}, {"*RST", Id::Rst, kSet},  {"*CLS", Id::Cls, kSet},
        {"*OPC", Id::Opc, kBoth},  {"*WAI", Id::Wai, kSet},  {"*ESR", Id::Esr, kQuery},
        {"*ESE", Id::Ese, kBoth},  {"*SRE", Id::Sre, kBoth}, {"*STB", Id::Stb, kQuery},
        {"*TST", Id::Tst, kQuery},
    };
    Command c;
    c.query = u.query;
    const std::string name = scpi::upper(u.header);
    // The name must match in capitals and the entry must allow the unit's form. For example,
    // "*rst" matches, but "*RST?" is -113 because *RST is a setting only.
    for (const Entry &e : kCommon)
        if (name == e.name && (e.form & (u.query ? kQuery : kSet))) {
            c.id = e.id;
            parseParameters(c, p);
            return c;
        }
    refuse(c, -113);
    return c;
}

} // namespace

std::vector<Command> parseLine(std::string_view line) {
    std::vector<Command> out;
    std::vector<std::string> path;
    for (const std::string &text : scpi::splitUnits(line)) {
        const scpi::Unit u = scpi::splitUnit(text);
        const std::vector<std::string> p = splitParameters(u.parameter);
        if (u.common) {
            out.push_back(commonCommand(u, p));
            continue;
        }
        Command c;
        c.query = u.query;
        std::vector<std::string> nodes;
        const Pattern *found = nullptr;
        std::vector<unsigned> suffixes;
        // A matched header's nodes become the path for the next units of the line. Unmatched units
        // and common commands leave the path as it was.
        if (scpi::headerNodes(u.header, path, nodes))
            for (const Pattern &pattern : patterns())
                if ((pattern.form & (u.query ? kQuery : kSet)) &&
                    scpi::matches(nodes, pattern.nodes, &suffixes)) {
                    found = &pattern;
                    break;
                }
        if (!found) {
            refuse(c, -113);
            out.push_back(std::move(c));
            continue;
        }
        path = scpi::continuationPath(nodes);
        c.id = found->id;
        c.row.parameter = found->row;
        // Only the CHANnel headers carry a numeric suffix, and it becomes the channel.
        if (c.id == Id::ChannelState || c.id == Id::ChannelGain) c.channel = suffixes[0];
        parseParameters(c, p);
        out.push_back(std::move(c));
    }
    return out;
}

const char *errorText(int code) {
    switch (code) {
    case 0:
        return "No error";
    case -104:
        return "Data type error";
    case -108:
        return "Parameter not allowed";
    case -109:
        return "Missing parameter";
    case -113:
        return "Undefined header";
    case -200:
        return "Execution error";
    case -213:
        return "Init ignored";
    case -221:
        return "Settings conflict";
    case -222:
        return "Data out of range";
    case -223:
        return "Too much data";
    case -224:
        return "Illegal parameter value";
    case -225:
        return "Out of memory";
    case -230:
        return "Data corrupt or stale";
    case -241:
        return "Hardware missing";
    case -330:
        return "Self-test failed";
    case -350:
        return "Queue overflow";
    default:
        // Codes not listed fall back by class: -100..-199 read "Command error", and all others
        // read "Execution error".
        return code < -99 && code > -200 ? "Command error" : "Execution error";
    }
}

std::string errorEntry(int code, std::string_view detail) {
    // The entry takes the form code,"text;detail". Embedded quotes are doubled, newline and tab
    // become spaces, and other control or non-ASCII bytes are dropped. For example, -222 with the
    // detail "packet" gives -222,"Data out of range;packet".
    std::string text = errorText(code);
    if (!detail.empty()) {
        text += ';';
        text.append(detail);
    }
    std::string out = std::to_string(code);
    out += ",\"";
    for (char ch : text) {
        if (ch == '"')
            out += "\"\"";
        else if (ch >= 0x20 && ch <= 0x7E)
            out += ch;
        else if (ch == '\n' || ch == '\t')
            out += ' ';
    }
    return out + "\"";
}

std::string nr1(long long value) {
    return std::to_string(value);
}

std::string nr3(double value) {
    // Non-finite values are sent as 9.91E37, SCPI's not-a-number value.
    if (!std::isfinite(value)) return "9.91E37";
    char text[40];
    // Shortest round-trip scientific form with a capital E: for example, 0.5 gives "5E-01". Forty
    // characters hold any double in this form.
    const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
    std::string s(text, r.ptr);
    for (char &ch : s)
        if (ch == 'e') ch = 'E';
    return s;
}

} // namespace tarq::remote
