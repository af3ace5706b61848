// SPDX-License-Identifier: GPL-3.0-or-later
// The FFT wisdom file. Contract: only a file exactly as this program writes it passes the check (so
// nothing else reaches FFTW's importer, which aborts on damaged wisdom); what passes holds no NUL and
// wraps back into the same file; any text wrapped is taken back unchanged.
#include "fuzz_check.h"
#include "wisdom_file.h"

using namespace tarq::analysis;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t n) {
    const std::string_view file(reinterpret_cast<const char *>(input), n);
    std::string text = "untouched";
    if (UnwrapWisdom(file, &text)) {
        FUZZ_CHECK(text.find('\0') == std::string::npos);
        FUZZ_CHECK(WrapWisdom(text) == file);
    } else {
        FUZZ_CHECK(text == "untouched");
    }
    std::string back;
    const bool clean = file.find('\0') == std::string_view::npos;
    FUZZ_CHECK(UnwrapWisdom(WrapWisdom(file), &back) == clean);
    if (clean) FUZZ_CHECK(back == file);
    return 0;
}
