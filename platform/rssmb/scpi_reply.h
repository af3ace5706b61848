// SPDX-License-Identifier: GPL-3.0-or-later
// Readers of the generator's SCPI replies: identity, error-queue entries and numbers. Pure functions
// over one reply line, which is outside input: each either takes the whole line or refuses it, and
// never reads past it. The driver and the fuzz target of the replies reach them through the static
// library rssmb_scpi.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rssmb {

// Longest reply line the driver accepts (terminator included); a longer one is not a reply of ours.
constexpr size_t kMaxReply = 4096;

// The line without its terminator: one trailing "\n", and a '\r' before it, removed.
std::string_view withoutTerminator(std::string_view line);

// "*IDN?": four fields separated by commas, manufacturer, model, serial number and firmware. Each
// field is trimmed of spaces and tabs and must then be non-empty printable ASCII (0x20 to 0x7E).
struct Identity {
    std::string manufacturer, model, serial, firmware;
};
bool parseIdentity(std::string_view line, Identity &out);
// The generators this driver speaks to: a model field that starts with "SMB".
bool isSmbModel(const Identity &identity);

// "SYST:ERR?": <code>,"<text>" with an integer code of at most 32 bits and a quoted text of printable
// ASCII in which "" stands for one quote; spaces and tabs around the parts. Code 0 is "no error".
struct ErrorEntry {
    int32_t code = 0;
    std::string text;
};
bool parseErrorEntry(std::string_view line, ErrorEntry &out);
// The entry as an instrument sends it (quotes in the text doubled): parseErrorEntry reads it back.
std::string formatErrorEntry(const ErrorEntry &entry);

// A decimal number as SCPI writes it (NR1, NR2 or NR3: optional sign, digits with an optional point,
// optional exponent), read in the C locale, with spaces and tabs around. Refused: anything else, a
// value beyond the range of a double (too large or too small to hold), and 9.91E37, which is SCPI's
// "not a number".
bool parseNumber(std::string_view line, double &out);

// The shortest fixed-point text that reads back as `value` (C locale); "-0" is written "0". For the
// parameters the driver sends; callers keep values within a few thousand of zero or 1e12.
std::string formatNumber(double value);

} // namespace rssmb
