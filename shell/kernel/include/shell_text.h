// SPDX-License-Identifier: GPL-3.0-or-later
// Texts of the front panel that need no toolkit: the number formatter of measured values, axis labels
// and scale read-outs, and the cutting of message texts to what a popup holds.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarq::shell {

constexpr int kFormatPlain = 0;
constexpr int kFormatScientific = 1;
constexpr int kFormatEngineering = 2; // exponent in steps of 3

constexpr std::size_t kFormatTextChars = 99; // the formatter's text holds at most this many characters
constexpr int kFormatMaxDecimals = 15;       // more decimals than a double carries are not shown

// The value in the chosen notation with `decimals` digits after the point (clamped to 0 to 15), then a
// blank and `unit` when one is given. The rounded value is written back into `value`.
//  - Not a number, or infinite: "-", value unchanged.
//  - The mantissa lies between 1 and the base (10, or 1000 in engineering notation), both included;
//    the digits are rounded half toward zero (a fraction of exactly one half is dropped).
//  - Below 1e-17, or below 1e-12 once normalised: "0" and 0 written back.
//  - Plain notation with decimals shows the value rounded to `decimals` places in fixed point, whatever
//    its magnitude (-103.27 with 2 decimals is "-103.27"; the nearest such number to the double, an
//    exact tie to the even digit), and writes that number back. A value that is not 0 but shows only
//    zeros shows "0.000..." and is written back with its significant digits as above; a number too
//    long for the text falls back to the exponent form. The result never exceeds kFormatTextChars
//    characters; a long unit is cut on a character boundary.
std::string FormatNumber(int mode, double &value, int decimals, std::string_view unit = {});

// The SI prefix that brings a magnitude into [1, 1000): a power of 1000 from 1e-12 ("p"/"п") to 1e9
// ("G"/"Г"), micro written "µ" in English and "мк" in Russian (language 0); no prefix for 0 or a
// magnitude that is not finite.
struct SiPrefix {
    double scale = 1.0;
    const char *symbol = "";
};
SiPrefix siPrefix(double magnitude, int language);
// Decimals that make the last digit of a number in units of `scale` no coarser than `step` (0 to 9; 3
// when step is not a positive number).
int decimalsForStep(double step, double scale);
// A value in its unit with an SI prefix, "4.8828 MHz", "2.048 мкс": the prefix from the larger of |value|
// and step, the decimals from step (decimalsForStep); "-" for a value that is not finite.
std::string formatPrefixed(double value, double step, std::string_view unit, int language);

// Number of characters (UTF-8 code points; a byte that starts none counts as one) in a text.
std::size_t countCharacters(std::string_view text);
// The text cut to at most maxChars characters, never inside a character.
std::string cutToCharacters(std::string_view text, std::size_t maxChars);
constexpr std::size_t kMessageChars = 255; // what a message popup holds

// The frequency range of a band code 0 to 9 ("DC-50 МГц" … "450-500 МГц"; English with "MHz" when
// language is 1), "?" for any other code.
const char *bandRangeText(int band, int language);

} // namespace tarq::shell
