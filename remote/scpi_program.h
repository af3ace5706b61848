// SPDX-License-Identifier: GPL-3.0-or-later
// The server's command set and its parameters, taken from a line of network input without the
// module: each program unit becomes a Command whose parameters are parsed and checked for form, range
// and finiteness, or carries the SCPI error that refuses it. Checks that need the module's present
// settings (packets x points, presamples below points) are the dispatcher's, still before the module
// is touched. The fuzz target of the server's input reaches everything here.
#pragma once

#include "measure.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::remote {

constexpr size_t kMaxLine = 64 * 1024; // a longer line is skipped with -223

enum class Id {
    Idn,
    Rst,
    Cls,
    Opc,
    Wai,
    Esr,
    Ese,
    Sre,
    Stb,
    Tst,
    SystemError,
    SystemVersion,
    OperationEvent,
    QuestionableEvent,
    StatusPreset,
    Packets,
    Points,
    Presamples,
    Band,
    ChannelState,
    ChannelGain,
    TriggerSource,
    TriggerSlope,
    TriggerLevel,
    Initiate,
    Abort,
    FormatData,
    FormatBorder,
    FetchWaveform,
    Preamble,
    ReadWaveform,
    FetchRow,
    MeasureRow,
    TestRam,
    TestRamProtocol,
};

enum class DataFormat { Real64, Real32, Int16 };

struct Command {
    Id id = Id::Idn;
    bool query = false;
    unsigned channel = 1;   // CHANnel<n>, or CH<n> of a FETCh/READ/MEASure parameter
    int error = 0;          // an SCPI error code: the unit is refused
    bool endOfLine = false; // not a unit: the line's reply goes out here (the dispatcher's marker)
    std::string detail;     // what the error adds after ';' (empty: nothing)
    // Parsed parameters, as the command takes them.
    long long whole = 0; // ACQ:*, *ESE, *SRE, ACQ:BAND, TEST:RAM? kind (5: volume)
    double number = 0.0; // CHAN:GAIN, TRIG:LEV
    bool on = false;     // CHAN:STAT, FORM:BORD (true: swapped)
    int choice = 0;      // TRIG:SOUR 0-4, TRIG:SLOP 1 rising
    DataFormat format = DataFormat::Real64;
    long long packet = 0;            // FETC:WAV? packet (0: the default)
    long long first = 0, count = -1; // FETC:WAV? range; count -1: the whole packet
    shell::MeasureRow row;           // FETC:<row>? / MEAS:<row>?
};

// The units of one line (without its terminator). Each line starts at the root; within it, a header
// without a leading ':' continues the path of the unit before.
std::vector<Command> parseLine(std::string_view line);

// The standard text of an SCPI error code ("Undefined header").
const char *errorText(int code);
// An error queue entry: <code>,"<text>[;<detail>]" in printable ASCII, quotes doubled.
std::string errorEntry(int code, std::string_view detail = {});
// Numbers as answers: NR1, and NR3 with the fewest digits that read back to the same double
// (9.91E37, SCPI's not-a-number, for what is not a number).
std::string nr1(long long value);
std::string nr3(double value);

} // namespace tarq::remote
