// SPDX-License-Identifier: GPL-3.0-or-later
// Control of the simulated bench behind the carrier library: what is plugged where, what the sources
// produce, how fast time runs, which faults to inject, and what the driver wrote. Tests and hosts use
// it; the driver never does (it sees the bench only through the carrier API).
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#if defined(__GNUC__)
#define TARQ_BENCH_API __attribute__((visibility("default")))
#else
#define TARQ_BENCH_API
#endif

namespace tarq::bench {

// A signal source of the bench; its name is the name of its output connector.
struct SourceDescription {
    enum class Kind { Sine, Dc };
    std::string name;
    Kind kind = Kind::Sine;
    double frequencyHz = 0.0; // sine
    double levelDbm = 0.0;    // sine, into 50 ohms: 0 dBm is 0.2236 V rms
    double dcVolts = 0.0;     // dc
    bool enabled = true;
    // Sine only, each optional:
    std::vector<double> harmonicsDbc{}; // levels of the 2nd, 3rd, ... 9th harmonic (at most 8), in dBc
    struct Spur {
        double frequencyHz = 0.0;
        double levelDbm = 0.0;
    };
    std::vector<Spur> spurs{};
    // Additive white noise, independent on each input it reaches, over the whole converter band;
    // NaN: none (the converter's own noise is always there).
    double noiseDbmPerHz = std::numeric_limits<double>::quiet_NaN();
    // Phase of the fundamental at the first sample of each acquisition; NaN: random per acquisition
    // (from the bench seed).
    double phaseDegrees = std::numeric_limits<double>::quiet_NaN();
    // The splitter outputs "<name>/SPLIT1" and "<name>/SPLIT2" carry the source at its level, with one
    // random (or fixed) phase for both; the second lags the first by splitDelaySeconds and leads it by
    // splitPhaseDegrees of the fundamental (as a delay for every component).
    double splitPhaseDegrees = 0.0;
    double splitDelaySeconds = 0.0;
};

// Memory faults of a module, at module word addresses (the memory address register counts units of 8
// words; the driver starts packet p of S samples at word (p - 1) x ceil(S / 2^19) x 2^19).
struct MemoryStuckBits {
    uint64_t first = 0, last = 0; // word addresses, inclusive
    uint32_t mask = 0;
    bool high = false; // stuck at 1 (else at 0)
};
struct MemoryAlias {
    uint64_t address = 0, alias = 0; // writes to and reads of `alias` reach the word at `address`
};

struct ModuleDescription {
    int position = 1;        // 1 to 4
    uint16_t type = 0x49;    // 0x49 TARQ; any other value is a foreign module type
    uint32_t serial = 0;     // also names the module's flash state file
    int hardwareVersion = 1; // 0: no channel gain control
    // Errors of each channel (index 0: channel 1) for a calibration to find. NaN: the module's own
    // small errors, set by its serial number (a gain error within +-0.6 %, an offset within +-3 mV).
    double gainError[2] = {std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::quiet_NaN()}; // 0.05: reads 5 % high
    double offsetVolts[2] = {std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::quiet_NaN()}; // at the converter
    // The flash starts with a block of unity gains and zero offsets instead of the factory block
    // (which corrects the module's errors), replacing what the state file held.
    bool unityFlash = false;
    // The unity block only when the module has no state file yet (a new or damaged one): a block
    // stored in an earlier run is kept.
    bool unityFlashOnce = false;
    // Words of the module's acquisition memory (not the carrier's stream memory). The default holds
    // the self-test's volume test: 100 packets of 21,473,280 samples at their 41-page spacing.
    uint64_t memoryWords = 1ull << 32;
    // Memory faults the module starts with (ModuleFaults::memoryStuck and memoryAliases; setFaults
    // replaces them).
    std::vector<MemoryStuckBits> memoryStuck{};
    std::vector<MemoryAlias> memoryAliases{};
};

struct CarrierDescription {
    std::string resource = "PXI0::1::INSTR";
    std::string name = "NEXHOST";     // text of the carrier-name attribute
    uint32_t memoryWords = 64u << 20; // 256 MiB of 32-bit words
    bool refusesOpen = false;         // nexhost_init fails (and still hands back a session to close)
    bool failsIdentity = false;       // nexhost_init with an identity query fails with 0xBFFC0011
    std::vector<ModuleDescription> modules;
};

// Faults of a simulated signal generator, for the failure paths of its clients.
struct GeneratorFaults {
    bool refusesConnections = false; // the port is bound but does not listen: connections are refused
    bool noAnswer = false;           // commands are executed, queries get no reply
    bool garbageIdentity = false;    // *IDN? answers with a line that is not an identity
    bool closesMidReply = false;     // the next reply is cut off half way and the connection closed
    uint32_t replyDelayMs = 0;       // every reply leaves this much later (0 to 60000)
    // Non-empty: queued after the next command other than a common command (*IDN?, *RST, *CLS, *OPC,
    // *WAI) or an error query, e.g. -241,"Hardware missing"; a generator whose description has one
    // starts with it armed.
    std::string queuedError;
};

// A simulated signal generator of the SMB family, speaking SCPI on a loopback TCP port. Its RF
// output is the connector "<name>/RF": a sine at the set frequency and level while the output is on,
// reaching whatever a cable joins to that connector.
struct GeneratorDescription {
    std::string name;  // letters, digits, '_' and '-'
    uint16_t port = 0; // loopback TCP port; 0: a free one chosen when the bench starts
    std::string manufacturer = "TARQ-BENCH";
    std::string model = "SMB-SIM"; // starts with "SMB": the generator driver checks it
    std::string serial = "100001";
    std::string firmware = "1.0";
    double frequencyHz = 1e9; // state at start and after *RST
    double levelDbm = -30.0;
    bool output = false;
    GeneratorFaults faults;
};

struct BenchDescription {
    std::vector<CarrierDescription> carriers; // search order
    std::vector<SourceDescription> sources;
    std::vector<GeneratorDescription> generators;
    std::vector<std::pair<std::string, std::string>> cables;
    double timeFactor = 1.0;    // scales acquisition durations only
    uint64_t seed = 1;          // phases and noise of the acquisitions
    std::string stateDirectory; // flash state files; empty: $XDG_STATE_HOME/tarq/bench
};

// The built-in bench: one carrier PXI0::1::INSTR with a TARQ at position 1, channel 1 fed by a
// 5 MHz and channel 2 by a 6 MHz sine of 0 dBm.
TARQ_BENCH_API BenchDescription defaultBench();
// Bench files: see docs/bench-file.md. On failure error holds "<file>:<line>: <what>", in Russian
// (language 0) or English (1).
TARQ_BENCH_API bool parseBenchText(const std::string &text, const std::string &fileName,
                                   BenchDescription &out, std::string &error, int language = 1);
TARQ_BENCH_API bool loadBenchFile(const std::string &path, BenchDescription &out, std::string &error,
                                  int language = 1);

// Replaces the whole bench. Sessions opened on the previous bench get session errors from then on;
// the previous bench's generators stop listening and drop their connections before this returns.
TARQ_BENCH_API void configure(const BenchDescription &spec);
// The bench in use (built from TARQ_BENCH or the default on first use).
TARQ_BENCH_API BenchDescription current();
// Why the bench file named by TARQ_BENCH could not be used (empty when it could), in Russian
// (language 0) or English (1); the bench is then empty, so no instrument is found.
TARQ_BENCH_API std::string benchError(int language = 1);

// "TCPIP0::127.0.0.1::<port>::SOCKET" of the generator of that name; empty when the bench has no
// such generator or its port could not be bound (benchError then says why).
TARQ_BENCH_API std::string generatorResource(const std::string &name);
// The generator's settings now (after what its clients sent); false for an unknown name.
struct GeneratorState {
    double frequencyHz = 0.0;
    double levelDbm = 0.0;
    bool output = false;
};
TARQ_BENCH_API bool generatorState(const std::string &name, GeneratorState &state);
TARQ_BENCH_API bool setGeneratorFaults(const std::string &name, const GeneratorFaults &faults);
// Lines the generator received since the last call (terminators removed; at most the last 4096,
// an over-long line logged by its first 64 bytes and "...").
TARQ_BENCH_API std::vector<std::string> takeGeneratorLog(const std::string &name);

// Module connectors are named "<resource>/<position>/<name>" with the names КН1, КН2 (channel
// inputs), ОЧ (reference) and СИНХР (synchronisation); CH1, CH2, REF and SYNC are accepted too.
TARQ_BENCH_API std::string moduleConnector(const std::string &resource, int position,
                                           const std::string &name);

// A connector takes one cable: plugging a cable first removes any cable at either end.
TARQ_BENCH_API bool plug(const std::string &a, const std::string &b);
TARQ_BENCH_API void unplug(const std::string &connector);
TARQ_BENCH_API std::vector<std::pair<std::string, std::string>> cables();
// Adds a source or replaces the one of that name.
TARQ_BENCH_API void setSource(const SourceDescription &source);
TARQ_BENCH_API void setTimeFactor(double factor);

// A register access that fails: after `skip` matching accesses, the next `count` ones (-1: all)
// return `status` and do nothing.
struct RegisterFault {
    uint16_t reg = 0;
    bool onRead = true;
    bool onWrite = true;
    int32_t status = static_cast<int32_t>(0xBFFA000A);
    int32_t skip = 0;
    int32_t count = -1;
};

struct ModuleFaults {
    std::vector<RegisterFault> registers;
    int idOverride = -1;           // register 0x02 reads this (another module's ID)
    int versionOverride = -1;      // hardware version bits of register 0x04
    bool adcPortBusy = false;      // the ADC port never finishes a command
    bool controllerHangs = false;  // the controller start never completes
    int controllerDoneValue = -1;  // register 0x08 reads this after the start instead of 2
    uint16_t stuckCommandBits = 0; // bits of register 0x20 that never clear
    bool referenceNeverLocks = false;
    uint16_t eventReadbackXor = 0;  // register 0x14 reads back the written value XOR this
    bool readStreamStalls = false;  // stream 0 delivers nothing
    int32_t readStreamStatus = 0;   // non-zero: every stream 0 read fails with it
    bool asyncStopFails = false;    // nexhost_m_async_stop fails
    bool writeStreamStalls = false; // the module takes no words from stream 1
    bool refuseAllStreamSizes = false;
    uint32_t refuseStreamSizesAbove = 0; // non-zero: allocations above this many words are refused
    bool flashBusyStuck = false;         // the flash always reports busy
    bool flashEraseHangs = false;        // a sector erase never completes
    bool flashProgramHangs = false;      // a page program never completes
    bool flashProtectionStuck = false;   // writing the status does not clear the protection bits
    uint32_t memoryStuckMask = 0;        // bits of every memory word stuck ...
    bool memoryStuckHigh = false;        // ... at 1 (else at 0)
    using StuckBits = MemoryStuckBits;
    std::vector<StuckBits> memoryStuck; // bits stuck at some words only
    using Alias = MemoryAlias;
    std::vector<Alias> memoryAliases; // address-line faults
};

struct ModuleRef {
    std::string resource = "PXI0::1::INSTR";
    int position = 1;
};

TARQ_BENCH_API bool setFaults(const ModuleRef &module, const ModuleFaults &faults);
TARQ_BENCH_API ModuleFaults faults(const ModuleRef &module);
TARQ_BENCH_API bool setTemperatures(const ModuleRef &module, double sensor1, double sensor2);
// External trigger present on the synchronisation input (source 3) / from the carrier (source 4).
TARQ_BENCH_API bool setExternalTriggers(const ModuleRef &module, bool syncInput, bool carrier);

struct RegisterAccess {
    uint16_t reg;
    uint16_t value;
    bool write;
    int32_t status;
};
TARQ_BENCH_API bool setRegisterLog(const ModuleRef &module, bool on);
TARQ_BENCH_API std::vector<RegisterAccess> takeRegisterLog(const ModuleRef &module);

// Raw views of the module's parts, bypassing the register protocol.
TARQ_BENCH_API std::vector<uint8_t> flashContent(const ModuleRef &module, uint32_t address, uint32_t size);
TARQ_BENCH_API bool setFlashContent(const ModuleRef &module, uint32_t address,
                                    const std::vector<uint8_t> &bytes);
TARQ_BENCH_API int adcRegister(const ModuleRef &module, uint16_t address);    // -1: no such module
TARQ_BENCH_API int64_t moduleRegister(const ModuleRef &module, uint16_t reg); // last written; -1: none
// False beyond the module's memory; faults apply as to a read through the stream.
TARQ_BENCH_API bool readMemory(const ModuleRef &module, uint64_t wordAddress, uint32_t count, uint32_t *out);

// Changes a channel's errors (channel 0 or 1; |gainError| < 0.5, |offsetVolts| <= 1, finite) from the
// next acquisition on. The flash keeps whatever block it holds.
TARQ_BENCH_API bool setModuleErrors(const ModuleRef &module, int channel, double gainError,
                                    double offsetVolts);
// The truth a calibration is compared with, for channel 0 or 1 and band 0 to 9 (band centre 25 + 50 x band
// MHz) at 0 dB front-end gain: a sine of A volts at the band centre reads gain x A, and an open input
// reads offsetVolts, in volts computed with unity coefficients (gain 1, offset 0). The coefficients that
// correct them are 1 / gain and -offsetVolts / gain.
struct ChannelTruth {
    double gain = 1.0;
    double offsetVolts = 0.0;
};
TARQ_BENCH_API bool trueChannel(const ModuleRef &module, int channel, int band, ChannelTruth &truth);
// A coefficient block of unity gains and zero offsets, as the option unityFlash writes it.
TARQ_BENCH_API std::vector<uint8_t> unityBlock(uint32_t serial);

// Sessions open now in the carrier library and its VISA subset (resource managers, find lists, carrier
// and instrument sessions, module sessions, sockets), so that tests can show that nothing leaks.
struct OpenSession {
    enum class Kind { ResourceManager, FindList, Instrument, Socket, Module };
    uint32_t handle = 0;
    Kind kind = Kind::Instrument;
    std::string resource; // resource name ("" for a resource manager's own)
};
TARQ_BENCH_API std::vector<OpenSession> openSessions();

// The factory coefficient block a module of that serial number leaves the factory with (345 bytes):
// coefficients that correct its own frequency response and offsets at the band centres. A module whose
// description sets its errors leaves the factory with a block that corrects those.
TARQ_BENCH_API std::vector<uint8_t> factoryBlock(uint32_t serial);

} // namespace tarq::bench
