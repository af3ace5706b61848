// SPDX-License-Identifier: GPL-3.0-or-later
#include "wisdom_file.h"

#include <charconv>
#include <cinttypes>
#include <cstdint>
#include <cstdio>

namespace tarq::analysis {
namespace {

constexpr std::string_view kTag = "tarq-fftw-wisdom 1 ";

// FNV-1a over the raw bytes with the standard 64-bit offset basis and prime: each byte is XORed in
// before the multiply, and the multiply wraps modulo 2^64.
uint64_t Fnv1a(std::string_view text) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

std::string Header(std::string_view text) {
    char line[80];
    // For a 5-byte text the line is the tag, then "5 ", then the checksum as 16 lowercase
    // zero-padded hex digits, then a newline.
    std::snprintf(line, sizeof line, "%zu %016" PRIx64 "\n", text.size(), Fnv1a(text));
    return std::string(kTag) + line;
}

} // namespace

std::string WrapWisdom(std::string_view fftwText) {
    return Header(fftwText) + std::string(fftwText);
}

bool UnwrapWisdom(std::string_view file, std::string *fftwText) {
    const size_t eol = file.find('\n');
    if (eol == std::string_view::npos || file.substr(0, kTag.size()) != kTag) return false;
    const std::string_view numbers = file.substr(kTag.size(), eol - kTag.size());
    size_t length = 0;
    auto [end, ec] = std::from_chars(numbers.data(), numbers.data() + numbers.size(), length);
    // from_chars stops at the space before the checksum; the length must equal every byte after
    // the first newline, so a cut or padded file fails here.
    if (ec != std::errc() || end == numbers.data() || length != file.size() - eol - 1) return false;
    const std::string_view text = file.substr(eol + 1);
    // The header is compared as this program writes it, so that no other spelling of it passes.
    if (file.substr(0, eol + 1) != Header(text) || text.find('\0') != std::string_view::npos) return false;
    if (fftwText) fftwText->assign(text);
    return true;
}

} // namespace tarq::analysis
