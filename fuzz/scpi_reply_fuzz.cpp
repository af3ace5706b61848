// SPDX-License-Identifier: GPL-3.0-or-later
// The generator's replies as the generator driver reads them. Input: one reply line, given to each
// reader. Contract: a reader that refuses leaves its result untouched; an identity taken has four
// non-empty printable fields without commas or outer blanks and reads back from its fields joined
// again; an error entry taken reads back from its own formatting; a number taken is finite, is what
// strtod makes of the same text in the C locale, and reads back from the driver's own formatting.
#include "fuzz_check.h"
#include "scpi_reply.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

using namespace rssmb;

namespace {

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

void checkIdentity(std::string_view line) {
    Identity id{"m", "n", "s", "f"};
    if (!parseIdentity(line, id)) {
        FUZZ_CHECK(id.manufacturer == "m" && id.model == "n" && id.serial == "s" && id.firmware == "f");
        return;
    }
    FUZZ_CHECK(line.size() <= kMaxReply);
    for (const std::string *f : {&id.manufacturer, &id.model, &id.serial, &id.firmware}) {
        FUZZ_CHECK(!f->empty() && !blank(f->front()) && !blank(f->back()));
        for (char c : *f)
            FUZZ_CHECK(c >= 0x20 && c <= 0x7E && c != ',');
    }
    Identity again;
    FUZZ_CHECK(parseIdentity(id.manufacturer + "," + id.model + "," + id.serial + "," + id.firmware, again));
    FUZZ_CHECK(again.manufacturer == id.manufacturer && again.model == id.model &&
               again.serial == id.serial && again.firmware == id.firmware);
    FUZZ_CHECK(isSmbModel(id) == (id.model.compare(0, 3, "SMB") == 0));
}

void checkErrorEntry(std::string_view line) {
    ErrorEntry e{12345, "untouched"};
    if (!parseErrorEntry(line, e)) {
        FUZZ_CHECK(e.code == 12345 && e.text == "untouched");
        return;
    }
    FUZZ_CHECK(line.size() <= kMaxReply && line.find(',') != std::string_view::npos);
    for (char c : e.text)
        FUZZ_CHECK(c >= 0x20 && c <= 0x7E);
    ErrorEntry again;
    FUZZ_CHECK(parseErrorEntry(formatErrorEntry(e), again));
    FUZZ_CHECK(again.code == e.code && again.text == e.text);
}

void checkNumber(std::string_view line) {
    double v = -7.25;
    if (!parseNumber(line, v)) {
        FUZZ_CHECK(v == -7.25);
        return;
    }
    FUZZ_CHECK(std::isfinite(v) && v != 9.91e37 && v != -9.91e37);
    std::string text;
    for (char c : line) {
        if (blank(c)) continue;
        FUZZ_CHECK(std::string_view("+-.0123456789eE").find(c) != std::string_view::npos);
        text += c;
    }
    errno = 0;
    char *end = nullptr;
    const double reference = std::strtod(text.c_str(), &end); // the process runs in the C locale
    FUZZ_CHECK(end == text.c_str() + text.size());
    FUZZ_CHECK(reference == v);
    double back = 0.0;
    FUZZ_CHECK(parseNumber(formatNumber(v), back) && back == v);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view raw(reinterpret_cast<const char *>(data), size);
    const std::string_view line = withoutTerminator(raw);
    FUZZ_CHECK(raw.substr(0, line.size()) == line && raw.size() - line.size() <= 2);
    checkIdentity(line);
    checkErrorEntry(line);
    checkNumber(line);
    return 0;
}
