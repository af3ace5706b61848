// SPDX-License-Identifier: GPL-3.0-or-later
#include "scpi_reply.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace rssmb {
namespace {

// Only space and tab count as blanks; a carriage return is handled separately, and only at the end
// of a text.
bool blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    // A trailing carriage return is stripped along with blanks, but a leading one is kept and so
    // fails a printable check later.
    while (!s.empty() && (blank(s.back()) || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

bool printable(char c) {
    // Only printable ASCII passes, so a tab, a control byte or any byte of 0x80 and above rejects
    // the field or text that holds it.
    return c >= 0x20 && c <= 0x7E;
}

} // namespace

std::string_view withoutTerminator(std::string_view line) {
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
        // Both "\r\n" and a bare "\n" are removed; a text with no '\n' is returned unchanged, even
        // if it ends in '\r'.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    return line;
}

bool parseIdentity(std::string_view line, Identity &out) {
    if (line.size() > kMaxReply) return false;
    std::vector<std::string_view> fields;
    size_t at = 0;
    for (;;) {
        const size_t comma = line.find(',', at);
        // With no comma left, substr from `at` with npos takes the rest of the line as the last
        // field.
        fields.push_back(trim(line.substr(at, comma == std::string_view::npos ? comma : comma - at)));
        // Splitting stops once five fields exist, so "A,B,C,D,E,F" ends with five and is rejected
        // below rather than being split to the end.
        if (comma == std::string_view::npos || fields.size() > 4) break;
        at = comma + 1;
    }
    if (fields.size() != 4) return false;
    for (std::string_view f : fields) {
        // An empty field such as the second in "A,,C,D" makes the whole identity unreadable, and
        // `out` is left untouched.
        if (f.empty()) return false;
        for (char c : f)
            if (!printable(c)) return false;
    }
    out.manufacturer.assign(fields[0]);
    out.model.assign(fields[1]);
    out.serial.assign(fields[2]);
    out.firmware.assign(fields[3]);
    return true;
}

bool isSmbModel(const Identity &identity) {
    // A prefix test: "SMB100" passes, while "XSMB" and "smb" do not.
    return identity.model.rfind("SMB", 0) == 0;
}

bool parseErrorEntry(std::string_view line, ErrorEntry &out) {
    if (line.size() > kMaxReply) return false;
    line = trim(line);
    const size_t comma = line.find(',');
    if (comma == std::string_view::npos) return false;
    std::string_view number = trim(line.substr(0, comma));
    // One sign at most; from_chars takes '-' but not '+'.
    if (!number.empty() && number.front() == '+') {
        number.remove_prefix(1);
        if (!number.empty() && number.front() == '-') return false;
    }
    // "+5" becomes "5" and passes; "++5" still begins with '+' after one is removed and fails, and
    // "+-5" is refused above.
    if (number.empty() || number.front() == '+') return false;
    int32_t code = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), code);
    // Trailing characters such as "5x", or a code beyond the int32_t range, reject the entry.
    if (ec != std::errc() || end != number.data() + number.size()) return false;

    std::string_view quoted = trim(line.substr(comma + 1));
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return false;
    quoted = quoted.substr(1, quoted.size() - 2);
    std::string text;
    // Example: the quoted text `a""b` yields `a"b`.
    for (size_t i = 0; i < quoted.size(); ++i) {
        const char c = quoted[i];
        if (!printable(c)) return false;
        if (c == '"') {
            // Inside the quotes a quote only ever comes doubled.
            if (i + 1 >= quoted.size() || quoted[i + 1] != '"') return false;
            ++i;
        }
        text += c;
    }
    out.code = code;
    out.text = std::move(text);
    return true;
}

std::string formatErrorEntry(const ErrorEntry &entry) {
    // This is the inverse of parseErrorEntry: code -222 with text `a"b` gives `-222,"a""b"`.
    std::string s = std::to_string(entry.code) + ",\"";
    for (char c : entry.text) {
        s += c;
        if (c == '"') s += '"';
    }
    return s + '"';
}

bool parseNumber(std::string_view line, double &out) {
    if (line.size() > kMaxReply) return false;
    line = trim(line);
    // The grammar first: from_chars alone would also take "inf", "nan" and hexadecimal forms.
    size_t i = 0;
    auto digits = [&] {
        const size_t start = i;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9')
            ++i;
        return i - start;
    };
    if (i < line.size() && (line[i] == '+' || line[i] == '-')) ++i;
    const size_t mantissaStart = i;
    size_t count = digits();
    if (i < line.size() && line[i] == '.') {
        ++i;
        count += digits();
    }
    // At least one digit is needed on either side of the point, so "1." and ".5" pass but "." and
    // "e5" do not.
    if (count == 0) return false;
    if (i < line.size() && (line[i] == 'e' || line[i] == 'E')) {
        ++i;
        if (i < line.size() && (line[i] == '+' || line[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    if (i != line.size()) return false;
    // from_chars takes no '+'; the sign is applied here.
    const bool negative = line[0] == '-';
    double value = 0.0;
    auto [end, ec] = std::from_chars(line.data() + mantissaStart, line.data() + line.size(), value,
                                     std::chars_format::general);
    if (end != line.data() + line.size()) return false;
    if (ec == std::errc::result_out_of_range) return false; // too large, or a denormal-range underflow
    if (ec != std::errc() || !std::isfinite(value)) return false;
    if (value == 9.91e37) return false;
    out = negative ? -value : value;
    return true;
}

std::string formatNumber(double value) {
    // Negative zero compares equal to 0.0, so this replaces it with positive zero.
    if (value == 0.0) value = 0.0; // no "-0"
    char buffer[512];
    // The shortest fixed-point text that reads back exactly, for example 1e9 gives "1000000000"
    // and 0.1 gives "0.1".
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (ec != std::errc()) {
        // Beyond what a fixed-point text of this size holds: the shortest general form instead.
        auto [end2, ec2] = std::to_chars(buffer, buffer + sizeof buffer, value);
        return ec2 == std::errc() ? std::string(buffer, end2) : std::string("0");
    }
    return std::string(buffer, end);
}

} // namespace rssmb
