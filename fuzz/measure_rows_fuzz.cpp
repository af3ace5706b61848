// SPDX-License-Identifier: GPL-3.0-or-later
// The measurement rows of tarq-cli (--rows). Contract: any text parses or is refused without harm; a
// refusal leaves the rows as they were and says why in both languages; what parses are known
// parameters with their own number of finite arguments, at most kMaxScriptRows, and the rows written
// back as text parse again to exactly the same rows.
#include "fuzz_check.h"
#include "measure.h"

#include <cmath>
#include <cstring>

using namespace tarq::shell;

namespace {

bool same(const std::vector<MeasureRow> &a, const std::vector<MeasureRow> &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].parameter != b[i].parameter ||
            std::memcmp(&a[i].argument1, &b[i].argument1, sizeof(double)) != 0 ||
            std::memcmp(&a[i].argument2, &b[i].argument2, sizeof(double)) != 0)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t n) {
    const std::string_view text(reinterpret_cast<const char *>(input), n);
    const std::vector<MeasureRow> before = {MeasureRow{MeasureParameter::Rms}};
    for (int language : {0, 1}) {
        std::vector<MeasureRow> rows = before;
        std::string error;
        if (!parseMeasureRows(text, rows, error, language)) {
            FUZZ_CHECK(same(rows, before));
            FUZZ_CHECK(!error.empty());
            continue;
        }
        FUZZ_CHECK(error.empty());
        FUZZ_CHECK(!rows.empty() && rows.size() <= kMaxScriptRows);
        for (const MeasureRow &r : rows) {
            FUZZ_CHECK(r.parameter != MeasureParameter::None);
            FUZZ_CHECK(static_cast<int>(r.parameter) < kMeasureParameterCount);
            FUZZ_CHECK(std::isfinite(r.argument1) && std::isfinite(r.argument2));
            if (parameterArgumentCount(r.parameter) < 2) FUZZ_CHECK(r.argument2 == 0.0);
            if (parameterArgumentCount(r.parameter) < 1) FUZZ_CHECK(r.argument1 == 0.0);
        }
        std::vector<MeasureRow> again;
        FUZZ_CHECK(parseMeasureRows(formatMeasureRows(rows), again, error, language));
        FUZZ_CHECK(same(rows, again));
    }
    // A stored row (from the settings file) is always some row, and its stored text reads back to it.
    const MeasureRow stored = parseStoredRow(text);
    FUZZ_CHECK(static_cast<int>(stored.parameter) >= 0 &&
               static_cast<int>(stored.parameter) < kMeasureParameterCount);
    FUZZ_CHECK(std::isfinite(stored.argument1) && std::isfinite(stored.argument2));
    const MeasureRow back = parseStoredRow(formatStoredRow(stored));
    FUZZ_CHECK(back.parameter == stored.parameter);
    if (parameterArgumentCount(stored.parameter) > 0) FUZZ_CHECK(same({back}, {stored}));
    return 0;
}
