// SPDX-License-Identifier: GPL-3.0-or-later
// What the commands of tarq-cli share: the language of its texts, the driver's statuses, a connected
// module session, and the acquisition options with the acquisition itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarq::cli {

extern bool russian; // texts in Russian (TARQ_LANG or LANG not starting with "en")
const char *tr(const char *ru, const char *en);

// A JSON string: quotes, backslashes and control characters escaped; the UTF-8 bytes kept.
std::string jsonString(std::string_view text);
// The driver's text of a status, in the chosen language.
std::string statusText(int32_t status);
// True for a status that is not an error; otherwise prints "function: text (code)" and says false.
bool report(const char *function, int32_t status);

// Position 1 to 4; false with a message otherwise.
bool parsePosition(const char *text, long &position);
// Numbers in the C locale, whole or with a point; false for anything else (and for non-finite).
bool parseNumber(const char *text, double &out);
bool parseWhole(const char *text, long long &out);

// A connected driver session, closed on leaving.
struct Module {
    uint32_t nhvi = 0, vi = 0;
    bool ok = false;
    Module(const char *resource, long position);
    ~Module();
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;
};

struct AcquireOptions {
    long long packets = 1, samples = 1024, presamples = 256, trigger = 0, slope = 1, band = 2;
    long long first = 1, count = 1, format = 5;
    double level = 0.0, gain[2] = {0.0, 0.0};
    bool gainGiven[2] = {false, false};
    std::string out, out2;
};

// The acquisition options from argv[from] on; a command that writes files needs --format and --out.
bool parseAcquireOptions(int argc, char **argv, int from, AcquireOptions &o, bool needsOutput);
// Programs band, time base, trigger and gains, starts the acquisition and waits until the packets
// are in (forcing a trigger that does not come within 10 s); false with a message on failure.
bool startAndWait(uint32_t vi, const AcquireOptions &o);

// tarq-cli measure <resource> <position> [acquisition options] [--rows ...] [--json]
int measureCommand(const char *resource, const char *positionText, int argc, char **argv);
// tarq-cli measure --in <file> [--in2 <file>] [--packet P] [--samples N] [--band B] [--rows ...]
// [--json]: a stored packet instead of an acquisition; the options from argv[2] on.
int measureFileCommand(int argc, char **argv);
// tarq-cli calibrate <resource> <position> --channel 1|2 --generator <resource> [--write] [--serial N]
// [--samples N]; tarq-cli coefficients <resource> <position> [--reset-working]
int calibrateCommand(const char *resource, const char *positionText, int argc, char **argv);
int coefficientsCommand(const char *resource, const char *positionText, int argc, char **argv);

} // namespace tarq::cli
