// SPDX-License-Identifier: GPL-3.0-or-later
// The ADC setup panel's raw register fields (address, data, command) as the user types them. Contract:
// whatever the text, the parser answers one of its statuses and stores a value only when it accepts
// the text; an accepted value lies within the field's maximum and is read back the same from the hex
// text the panel shows and from its decimal form; the message for a refusal is not empty.
#include "adc_setup.h"
#include "fuzz_check.h"

#include <string>
#include <string_view>

using namespace tarq::shell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the field; the rest is the text.
    const uint32_t maxima[3] = {kAdcAddressMax, kAdcDataMax, kAdcCommandMax};
    const uint32_t maximum = maxima[data[0] % 3];
    const std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);
    constexpr uint32_t kUntouched = 0xA5A5A5A5u;
    uint32_t value = kUntouched;
    const int status = parseRegisterEntry(text, maximum, value);
    FUZZ_CHECK(status == kEntryOk || status == kEntryEmpty || status == kEntryBadNumber ||
               status == kEntryOutOfRange);
    if (status != kEntryOk) {
        FUZZ_CHECK(value == kUntouched);
        FUZZ_CHECK(!registerEntryMessage(status, "field", maximum, data[0] & 1).empty());
        return 0;
    }
    FUZZ_CHECK(value <= maximum);
    uint32_t again = kUntouched;
    FUZZ_CHECK(parseRegisterEntry(formatRegisterValue(value, 3), maximum, again) == kEntryOk &&
               again == value);
    again = kUntouched;
    FUZZ_CHECK(parseRegisterEntry(std::to_string(value), maximum, again) == kEntryOk && again == value);
    return 0;
}
