// SPDX-License-Identifier: GPL-3.0-or-later
// The arithmetic of the ADC setup panel, without the toolkit: the down-converters' shift frequency at the
// resolution the user enters it, and the raw register entries (address, data, command) typed in hex or
// decimal. The panel and tarq-cli share them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarq::shell {

// ---- DDC shift frequency ----
// The driver takes a shift frequency in whole MHz (it truncates towards zero) and stores it as a 12-bit
// word of 500/4096 MHz steps; its query reports the word's exact frequency (100 MHz comes back as
// 99.9755859375). Entered again unchanged, that value would truncate to 99 MHz, and 249 MHz would come
// back as 249.0234375, which the driver refuses. One MHz spans more than eight word steps, so every word
// the driver writes has exactly one whole MHz that makes it: that is what the panel shows.
constexpr double kDdcMinMhz = -250.0;
constexpr double kDdcMaxMhz = 249.0;
// The word the driver writes for `mhz` (truncated to whole MHz, folded into one 500 MHz turn).
int16_t ddcWordForMhz(double mhz);
// The frequency a word stands for, as the driver's query reports it.
double ddcMhzOfWord(int16_t word);
// The whole MHz to show for a read-back frequency: the one whose word it is, within the driver's range.
// A word no whole MHz makes (only a raw register write leaves one) shows the nearest whole MHz.
double ddcShownMhz(double readBack);

// ---- raw register entries ----
// The converter's register space is 12 bits wide; its registers hold 8 bits; a command is a 16-bit
// word.
constexpr uint32_t kAdcAddressMax = 0xFFF;
constexpr uint32_t kAdcDataMax = 0xFF;
constexpr uint32_t kAdcCommandMax = 0xFFFF;

enum RegisterEntryStatus : int {
    kEntryOk = 0,
    kEntryEmpty = -1,      // nothing typed
    kEntryBadNumber = -2,  // not a decimal number nor 0x followed by hex digits
    kEntryOutOfRange = -3, // a number above the field's maximum
};

// A field as typed: blanks around it are ignored; "0x" or "0X" starts hexadecimal digits, anything else is
// decimal digits only (no sign, no fraction). The value is stored only when the status is kEntryOk.
int parseRegisterEntry(std::string_view text, uint32_t maximum, uint32_t &value);
// Text of a status for the field named `field` (e.g. "Адрес"/"Address"), in Russian (language 0) or
// English, with the allowed range in hex.
std::string registerEntryMessage(int status, const char *field, uint32_t maximum, int language);
// How the panel shows a register value: "0x%0*X" with `digits` hex digits, C locale.
std::string formatRegisterValue(uint32_t value, int digits);

} // namespace tarq::shell
