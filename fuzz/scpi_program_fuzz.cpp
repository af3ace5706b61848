// SPDX-License-Identifier: GPL-3.0-or-later
// The SCPI server's input as it arrives from the network. Input: one line (its '\n's are taken as
// part of it, as a too-long line's rest never is). Contract: every unit is either refused with an
// SCPI error code whose standard text exists, or it carries parameters within what the command
// takes (the module is only ever handed checked, finite numbers); every error entry is printable
// ASCII with its quotes doubled; every NR3 answer reads back to its number.
#include "fuzz_check.h"
#include "scpi_program.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace tarq::remote;

namespace {

void checkEntry(int code, const std::string &detail) {
    const std::string e = errorEntry(code, detail);
    FUZZ_CHECK(e.rfind(std::to_string(code) + ",\"", 0) == 0 && e.back() == '"');
    const std::string text = e.substr(e.find('"') + 1, e.size() - e.find('"') - 2);
    for (size_t i = 0; i < text.size(); ++i) {
        FUZZ_CHECK(text[i] >= 0x20 && text[i] <= 0x7E);
        if (text[i] == '"') {
            FUZZ_CHECK(i + 1 < text.size() && text[i + 1] == '"');
            ++i;
        }
    }
}

void checkNumber(double v) {
    const std::string s = nr3(v);
    if (!std::isfinite(v)) {
        FUZZ_CHECK(s == "9.91E37");
        return;
    }
    FUZZ_CHECK(std::strtod(s.c_str(), nullptr) == v);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > kMaxLine) return 0;
    const std::string line(reinterpret_cast<const char *>(data), size);
    for (const Command &c : parseLine(line)) {
        if (c.error != 0) {
            FUZZ_CHECK(c.error < -100 && c.error > -400 && *errorText(c.error) != '\0');
            checkEntry(c.error, c.detail);
            continue;
        }
        FUZZ_CHECK(c.channel == 1 || c.channel == 2);
        if (c.query) {
            if (c.id == Id::FetchWaveform) {
                FUZZ_CHECK(c.packet >= 0 && c.packet <= 8192);
                FUZZ_CHECK(c.first >= 0 && (c.count == -1 || c.count >= 1));
            }
            if (c.id == Id::FetchRow || c.id == Id::MeasureRow) {
                FUZZ_CHECK(std::isfinite(c.row.argument1) && std::isfinite(c.row.argument2));
                checkNumber(c.row.argument1);
            }
            if (c.id == Id::TestRam) FUZZ_CHECK(c.whole >= 0 && c.whole <= 5);
            continue;
        }
        switch (c.id) {
        case Id::Packets:
            FUZZ_CHECK(c.whole >= 1 && c.whole <= 8192);
            break;
        case Id::Points:
            FUZZ_CHECK(c.whole >= 1024 && c.whole % 1024 == 0 && c.whole <= 0x7FFFFFFF);
            break;
        case Id::Presamples:
            FUZZ_CHECK(c.whole >= 0 && c.whole % 8 == 0 && c.whole <= 0x7FFFFFFF);
            break;
        case Id::Band:
            FUZZ_CHECK(c.whole >= 0 && c.whole <= 4);
            break;
        case Id::ChannelGain:
            FUZZ_CHECK(c.number >= 0.0 && c.number <= 20.0 && std::fmod(c.number, 0.25) == 0.0);
            break;
        case Id::TriggerLevel:
            FUZZ_CHECK(c.number >= -40.0 && c.number <= 0.0);
            checkNumber(c.number);
            break;
        case Id::TriggerSource:
            FUZZ_CHECK(c.choice >= 0 && c.choice <= 4);
            break;
        case Id::TriggerSlope:
            FUZZ_CHECK(c.choice == 0 || c.choice == 1);
            break;
        case Id::Ese:
        case Id::Sre:
            FUZZ_CHECK(c.whole >= 0 && c.whole <= 255);
            break;
        default:
            break;
        }
    }
    return 0;
}
