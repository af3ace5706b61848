// SPDX-License-Identifier: GPL-3.0-or-later
// The FFT wisdom file: one line "tarq-fftw-wisdom 1 <length> <checksum>" (decimal length, FNV-1a 64 of
// the text in 16 hex digits), then the text FFTW exported. FFTW's importer trusts what it reads: a
// wisdom text with a changed flag field imports without complaint and aborts the process at its first
// matching plan, on every later run too. So only a text whose checksum holds, exactly as this program
// wrote it, reaches the importer; anything else is set aside by the loader.
#pragma once

#include <string>
#include <string_view>

namespace tarq::analysis {

std::string WrapWisdom(std::string_view fftwText);
// True when `file` is a whole wisdom file: the header line, then exactly `length` bytes whose
// checksum matches, holding no NUL byte (the importer reads a C string). `fftwText` is only set then.
bool UnwrapWisdom(std::string_view file, std::string *fftwText);

} // namespace tarq::analysis
