// SPDX-License-Identifier: GPL-3.0-or-later
// The RAM tests of the test panel, without the panel: the pattern tests, which write known 32-bit words
// into every packet of the module memory, read them back and compare them word by word; and the memory
// volume test, which lets the module fill its memory with the converter's ramp and checks that each
// packet of both channels shows the ramp's 30.5 kHz tone. Both run against a driver session, with a
// step after each packet (the panel processes its events there; false stops the test, and the module
// is restored as on any other exit), and give a verdict and the protocol message.
//
// Verdicts: a test that did not run is never "НОРМА". With no module (demo mode) the pattern tests are
// not run; a driver failure before the test proper (setup) is НЕ НОРМА with the driver's text; out of
// memory is a failure (0xBFFF003C), never a silent pass.
#pragma once

#include "panel_config.h"
#include "progress_step.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::shell {

// ---- protocol lines -----------------------------------------------------------------------------------

enum class Verdict {
    Pass,           // "НОРМА"
    Fail,           // "НЕ НОРМА"
    NotRunDeclined, // "НЕ ПРОВЕДЕН (отказ оператора)": the operator declined a prompt
    NotRunDemo,     // "НЕ ПРОВЕДЕН (деморежим)": no module to test
};
const char *verdictText(Verdict verdict, int language);

// The platform's date and time texts: "MM-DD-YYYY" and "HH:MM:SS".
std::string protocolDate(const std::tm &when);
std::string protocolTime(const std::tm &when);
// ">> name * date time *"
std::string protocolBeginLine(std::string_view name, const std::tm &when);
// "<< name - verdict * date time *\n": the line feed leaves an empty line after each test.
std::string protocolEndLine(std::string_view name, Verdict verdict, const std::tm &when, int language);

// What the driver's self-test procedures hand back: a buffer of NEXTARQ_MESSAGE_SIZE (512) bytes. The
// text is taken up to its first NUL (or the whole buffer when there is none) and cut on a character
// boundary to at most 511 bytes, so a line never ends in half a character.
constexpr std::size_t kProtocolBytes = 512;
std::string protocolText(const char *buffer, std::size_t size = kProtocolBytes);
// A text cut to at most maxBytes bytes, never inside a UTF-8 character.
std::string cutToBytes(std::string_view text, std::size_t maxBytes);

// The module's settings as the panel would hold them (time base, trigger, test pattern, reference,
// converter mode), so that a test run from a host without a panel restores exactly these.
PanelConfig moduleSettings(uint32_t vi);

// ---- the tests ----------------------------------------------------------------------------------------

// Pattern kinds (the test item's parameter).
enum PatternKind : int {
    kRunningZero = 0, // "Тест "бегущий 0"": all ones but one bit
    kRunningOne = 1,  // "Тест "бегущая 1"": one bit
    kIncrement16 = 2, // "Тест "инкремент-16"": the 16-bit address in both halves
    kIncrement32 = 3, // "Тест "инкремент-32"": the 31-bit address
    kReadOnly = 4,    // "Чтение данных из ОЗУ": every packet read, nothing compared
};

// Names of the test items, as the tree and the protocol show them.
const char *patternTestName(int kind, int language);
const char *volumeTestName(int language);

// Fills words[0 .. S-1] with packet p's pattern (p from 1; base = S x (p - 1)); `bit` is the running
// bit counter, which advances by one per word, wraps from 31 to 0 and runs on across packets.
void fillPattern(int kind, uint32_t packet, uint32_t samples, uint32_t *words, uint32_t &bit);

struct RamTestSession {
    uint32_t vi = 0;    // driver session: greater than 1 a module, 1 demo mode, 0 none
    PanelConfig config; // the panel's settings, restored into the module at the end
    int language = 0;   // 0 Russian
    StepCallback step;  // after each packet; false stops
    // Demo mode of the volume test: fills n values of channel 0 or 1 (the panel's synthetic record);
    // false stops. Without it the volume test is not run in demo mode.
    std::function<bool(int channel, double *values, std::size_t n)> demoData;
};

struct RamTestResult {
    Verdict verdict = Verdict::Pass;
    int32_t status = 0;  // 0, the test's own 0xBFFC0850, a driver status, 0xBFFF003C, or -1 (stopped)
    std::string message; // the protocol text between the begin and end lines; empty when none
    int16_t result() const { return verdict == Verdict::Fail ? 1 : 0; }
};

// The module word address of word `offset` (from 0) of packet `packet` (from 1) of `samples` samples
// each, as the driver lays packets out with the software trigger: each starts on a page of 2^19 words,
// so packet p starts at (p - 1) x ceil(samples / 2^19) x 2^19.
uint64_t moduleWordAddress(uint32_t packet, uint32_t samples, uint32_t offset);

// One pattern test over the module's current time base (packets and samples of nextarq_configTime_q
// after setup): test signal off, software trigger, the panel's time base, internal reference; then the
// panel's mode, trigger, time base and reference again. A mismatch names the packet, the word within it
// (eight hexadecimal digits), its module word address (hexadecimal and decimal), the written and the
// read word.
RamTestResult memoryPatternTest(const RamTestSession &session, int kind);

struct VolumeTestSize {
    uint16_t packets = 100;
    uint32_t samples = 21473280; // 0x147A800
    // Waiting for the module after arming: the acquisition's own duration plus this margin (redraw,
    // the bench's time factor).
    double marginSeconds = 1.0;
};

constexpr double kVolumeToneHz = 30500.0;
constexpr double kVolumeToleranceHz = 200.0;

// The memory volume test: converter mode 1, its ramp, software trigger, `size`'s time base, internal
// reference; each packet read in volts into two buffers of one packet, kept for the test and released
// at its end, and its peak (flat-top window, amplitude spectrum, bins 1 to n/2 - 1) checked against
// 30.5 kHz +- 200 Hz on both channels. Restores the converter mode and signal input as well.
RamTestResult memoryVolumeTest(const RamTestSession &session, const VolumeTestSize &size = {});

// One RAM test as the hosts without a panel run it (the Python module, tarq-scpi): kind 0 to 4 a
// pattern test, 5 the volume test of `size`; with its protocol, the begin line (local time), the
// test's message when it has one and the end line, joined by '\n'.
struct ProtocolledRamTest {
    RamTestResult result;
    std::string protocol;
};
ProtocolledRamTest ramTestWithProtocol(const RamTestSession &session, int kind,
                                       const VolumeTestSize &size = {});

// The peak frequency of one channel's record, as the volume test measures it (Hz); negative on failure
// (an analysis status).
double volumePeakFrequency(const double *samples, std::size_t n, double dt, std::vector<double> &work);

} // namespace tarq::shell
