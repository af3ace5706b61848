// SPDX-License-Identifier: GPL-3.0-or-later
// The bench as a whole: its description (built in or from a file), connectors and cables, and the
// control API for tests and hosts. One mutex guards the whole model.
#include "bench_state.h"
#include "visa_session.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <strings.h>

namespace tarq::bench {

using model::Bench;
using model::Module;

namespace model {

// Sums both stream sizes of every occupied slot; casting the first term widens the addition to 64
// bits.
uint64_t Carrier::allocated() const {
    uint64_t total = 0;
    for (const auto &m : modules)
        if (m) total += static_cast<uint64_t>(m->streamSize[0]) + m->streamSize[1];
    return total;
}

// Only the part after the last slash is normalised, and a name without a slash comes back
// unchanged. Latin names match in any case, but Cyrillic ones only in the spellings listed, since
// toupper works byte by byte. For example "pxi0::1::instr/1/ch1" becomes "pxi0::1::instr/1/КН1":
// the head is kept as written. An unknown last part returns the whole name in its original case.
std::string canonicalConnector(const std::string &name) {
    size_t slash = name.rfind('/');
    if (slash == std::string::npos) return name;
    std::string last = name.substr(slash + 1), head = name.substr(0, slash + 1);
    std::string up;
    for (char c : last)
        up += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (up == "RF" || up == "SPLIT1" || up == "SPLIT2") return head + up;
    if (up == "CH1" || last == "КН1" || last == "кн1") return head + "КН1";
    if (up == "CH2" || last == "КН2" || last == "кн2") return head + "КН2";
    if (up == "REF" || last == "ОЧ" || last == "оч") return head + "ОЧ";
    if (up == "SYNC" || last == "СИНХР" || last == "Синхр" || last == "Синхр." || last == "синхр")
        return head + "СИНХР";
    return name;
}

Bench::Bench(const BenchDescription &s) : spec(s) {
    // Cables are made canonical once here, so every later lookup compares canonical names on both
    // sides.
    for (auto &c : spec.cables)
        c = {canonicalConnector(c.first), canonicalConnector(c.second)};
    for (const CarrierDescription &cs : spec.carriers) {
        auto carrier = std::make_shared<Carrier>();
        carrier->spec = cs;
        // Only positions 1 to 4 with a nonzero type get a module; other entries are skipped
        // without an error, and their slots stay null.
        for (const ModuleDescription &ms : cs.modules)
            if (ms.position >= 1 && ms.position <= 4 && ms.type != 0)
                carrier->modules[ms.position - 1] =
                    std::make_shared<Module>(*this, cs.resource, ms, spec.seed);
        carriers.push_back(carrier);
    }
    for (const GeneratorDescription &g : spec.generators) {
        auto generator = std::make_unique<Generator>(g, generatorChanges);
        std::string ru, en;
        // Only the first generator that fails to start records its Russian and English messages;
        // later failures leave them as they are.
        if (!generator->start(ru, en) && generatorError[1].empty()) {
            generatorError[0] = ru;
            generatorError[1] = en;
        }
        generators.push_back(std::move(generator));
    }
    // Lets every module see the wiring it starts with.
    wiringChanged();
}

// Exact, case-sensitive name match; the first match wins, and null means no such generator.
Generator *Bench::generator(const std::string &name) const {
    for (const auto &g : generators)
        if (g->name() == name) return g.get();
    return nullptr;
}

// Resources match case-insensitively, unlike generator names.
std::shared_ptr<Carrier> Bench::carrier(const std::string &resource) const {
    for (const auto &c : carriers)
        if (strcasecmp(c->spec.resource.c_str(), resource.c_str()) == 0) return c;
    return nullptr;
}

// Null for an unknown carrier, a position outside 1 to 4, or an empty slot.
std::shared_ptr<Module> Bench::module(const ModuleRef &ref) const {
    auto c = carrier(ref.resource);
    if (!c || ref.position < 1 || ref.position > 4) return nullptr;
    return c->modules[ref.position - 1];
}

// The description's own directory wins, then $XDG_STATE_HOME, then $HOME; a variable that is set
// but empty counts as unset. With none of them the result is empty, and the caller has to handle
// that.
std::string Bench::stateDirectory() const {
    if (!spec.stateDirectory.empty()) return spec.stateDirectory;
    const char *xdg = std::getenv("XDG_STATE_HOME");
    if (xdg && *xdg) return std::string(xdg) + "/tarq/bench";
    const char *home = std::getenv("HOME");
    if (home && *home) return std::string(home) + "/.local/state/tarq/bench";
    return {};
}

namespace {

// Converts dBm to peak volts: the RMS voltage of 0 dBm, scaled by 10^(dBm/20) and by √2. At 20 dBm
// that is ten times kZeroDbmVrms times √2.
double peakVolts(double dbm) {
    return std::sqrt(2.0) * kZeroDbmVrms * std::pow(10.0, dbm / 20.0);
}

// The components of a sine source: fundamental, harmonics, spurs and noise. A plain output keeps
// today's tone with a phase of its own per input; a splitter output or a fixed phase shares the
// source's phase.
void addSource(SignalAtConnector &in, const SourceDescription &s, int index, bool split, bool second) {
    // Only shared sines get source, component, delay and start phase; a plain sine leaves them at
    // their defaults.
    const bool shared = split || !std::isnan(s.phaseDegrees);
    double delay = 0.0;
    if (second) {
        delay = s.splitDelaySeconds;
        // The split phase becomes a time shift: 90° at 5 MHz subtracts 0.25 / 5e6 = 50 ns. With no
        // positive frequency this term is skipped, avoiding a division by zero.
        if (s.frequencyHz > 0) delay -= s.splitPhaseDegrees / 360.0 / s.frequencyHz;
    }
    // A NaN phase stays NaN, meaning no fixed start; otherwise degrees become cycles, so 90° gives
    // 0.25.
    const double start =
        std::isnan(s.phaseDegrees) ? std::numeric_limits<double>::quiet_NaN() : s.phaseDegrees / 360.0;
    auto add = [&](double frequency, double dbm, int component, double startCycles) {
        SignalAtConnector::Sine sine{frequency, peakVolts(dbm)};
        if (shared) {
            sine.source = index;
            sine.component = component;
            sine.delaySeconds = delay;
            sine.startPhaseCycles = startCycles;
        }
        in.sines.push_back(sine);
    };
    add(s.frequencyHz, s.levelDbm, 0, start);
    // Harmonic k keeps k times the fundamental's phase, as a distorted sine does.
    for (size_t h = 0; h < s.harmonicsDbc.size() && h < 8; ++h)
        add(s.frequencyHz * static_cast<double>(h + 2), s.levelDbm + s.harmonicsDbc[h],
            static_cast<int>(h + 1), start * static_cast<double>(h + 2));
    // Spurs are numbered from 16, so they never share a component number with harmonics. Each gets
    // a NaN start, so none has a fixed phase.
    for (size_t k = 0; k < s.spurs.size(); ++k)
        add(s.spurs[k].frequencyHz, s.spurs[k].levelDbm, static_cast<int>(16 + k),
            std::numeric_limits<double>::quiet_NaN());
    if (!std::isnan(s.noiseDbmPerHz))
        in.noiseVoltsSquaredPerHz += 50.0 * 1e-3 * std::pow(10.0, s.noiseDbmPerHz / 10.0);
}

} // namespace

// Adds up everything reaching the connector over every cable that touches it. The far end may be
// an enabled source (bare name, /SPLIT1 or /SPLIT2), a generator's RF output, or a module
// connector, and one far end can match more than one of these.
SignalAtConnector Bench::signalInto(const std::string &connector) const {
    SignalAtConnector in;
    const std::string here = canonicalConnector(connector);
    for (const auto &[a, b] : spec.cables) {
        // Takes the other end of the cable, whichever side the connector is on.
        const std::string *far = a == here ? &b : b == here ? &a : nullptr;
        if (!far) continue;
        for (size_t i = 0; i < spec.sources.size(); ++i) {
            const SourceDescription &s = spec.sources[i];
            if (!s.enabled) continue;
            const bool split1 = *far == s.name + "/SPLIT1", split2 = *far == s.name + "/SPLIT2";
            if (*far != s.name && !split1 && !split2) continue;
            // A DC source adds its voltage whether it arrives plain or through a splitter.
            if (s.kind == SourceDescription::Kind::Dc) {
                in.dcVolts += s.dcVolts;
                continue;
            }
            addSource(in, s, static_cast<int>(i), split1 || split2, split2);
        }
        // A generator's RF output: "<generator>/RF".
        if (far->size() > 3 && far->compare(far->size() - 3, 3, "/RF") == 0)
            if (const Generator *g = generator(far->substr(0, far->size() - 3))) {
                const GeneratorState st = g->state();
                // A generator's sine has no source index, so its phase never ties to any other
                // sine.
                if (st.output) in.sines.push_back({st.frequencyHz, peakVolts(st.levelDbm)});
            }
        // A module connector: "<resource>/<position>/<name>".
        size_t s2 = far->rfind('/');
        // s1 is the slash before the last one, and the s2 == 0 check keeps s2 - 1 from wrapping.
        // For "PXI0::1::INSTR/1/КН1" this gives the resource "PXI0::1::INSTR", position 1 and name
        // "КН1". Non-numeric text makes atoi return 0, which module() rejects.
        size_t s1 = s2 == std::string::npos || s2 == 0 ? std::string::npos : far->rfind('/', s2 - 1);
        if (s1 != std::string::npos) {
            int position = std::atoi(far->substr(s1 + 1, s2 - s1 - 1).c_str());
            if (auto m = module({far->substr(0, s1), position})) {
                // Only the module output's sines and DC level are taken over.
                SignalAtConnector out = m->output(far->substr(s2 + 1));
                in.sines.insert(in.sines.end(), out.sines.begin(), out.sines.end());
                in.dcVolts += out.dcVolts;
            }
        }
    }
    return in;
}

// Must run after any change to cables or sources, so that modules rebuild what they see.
void Bench::wiringChanged() {
    for (const auto &c : carriers)
        for (const auto &m : c->modules)
            if (m) m->wiringChanged();
}

} // namespace model

// --- global state --------------------------------------------------------------------------------

std::recursive_mutex &benchMutex() {
    // Recursive, so a thread holding the lock can call other functions here that lock it again.
    static std::recursive_mutex m;
    return m;
}

namespace {
// Built lazily by benchLocked() and replaced by configure().
std::unique_ptr<Bench> gBench;
std::string gBenchError[2]; // Russian, English
// Rises with each bench built, so each new bench can be told apart from the previous one by its
// generation.
uint64_t gGeneration = 0;
} // namespace

// The caller must hold benchMutex(). The first call builds the bench: from the built-in
// description, or from the file named by TARQ_BENCH. An English load error is also what stops
// generator errors from replacing the message.
Bench &benchLocked() {
    if (!gBench) {
        BenchDescription spec = defaultBench();
        const char *file = std::getenv("TARQ_BENCH");
        if (file && *file) {
            BenchDescription loaded;
            if (loadBenchFile(file, loaded, gBenchError[1], 1)) {
                spec = loaded;
            } else {
                // Loads again only to get the Russian text of the same error.
                loadBenchFile(file, loaded, gBenchError[0], 0);
                // A file that fails to load gives an empty bench, not the built-in one.
                spec = BenchDescription{};
            }
        }
        gBench = std::make_unique<Bench>(spec);
        gBench->generation = ++gGeneration;
        if (gBenchError[1].empty()) {
            gBenchError[0] = gBench->generatorError[0];
            gBenchError[1] = gBench->generatorError[1];
        }
    }
    return *gBench;
}

// One carrier with a module in position 1 and two enabled sine sources, each cabled to one of the
// module's inputs under their canonical names.
BenchDescription defaultBench() {
    BenchDescription b;
    CarrierDescription c;
    c.resource = "PXI0::1::INSTR";
    c.name = "NEXHOST PXI0::1::INSTR";
    c.modules.push_back(ModuleDescription{1, 0x49, 1001, 1});
    b.carriers.push_back(c);
    b.sources.push_back({"SRC1", SourceDescription::Kind::Sine, 5e6, 0.0, 0.0, true});
    b.sources.push_back({"SRC2", SourceDescription::Kind::Sine, 6e6, 0.0, 0.0, true});
    b.cables.push_back({"SRC1", "PXI0::1::INSTR/1/КН1"});
    b.cables.push_back({"SRC2", "PXI0::1::INSTR/1/КН2"});
    return b;
}

void configure(const BenchDescription &spec) {
    std::lock_guard lock(benchMutex());
    gBench.reset(); // the old generators give up their ports before the new ones bind them
    gBench = std::make_unique<Bench>(spec);
    gBench->generation = ++gGeneration;
    // Generator errors overwrite any earlier message, including a failed load from TARQ_BENCH.
    gBenchError[0] = gBench->generatorError[0];
    gBenchError[1] = gBench->generatorError[1];
}

std::string generatorResource(const std::string &name) {
    std::lock_guard lock(benchMutex());
    const model::Generator *g = benchLocked().generator(name);
    if (!g || g->port() == 0) return {};
    return "TCPIP0::127.0.0.1::" + std::to_string(g->port()) + "::SOCKET";
}

bool generatorState(const std::string &name, GeneratorState &state) {
    std::lock_guard lock(benchMutex());
    const model::Generator *g = benchLocked().generator(name);
    if (!g) return false;
    state = g->state();
    return true;
}

bool setGeneratorFaults(const std::string &name, const GeneratorFaults &faults) {
    std::lock_guard lock(benchMutex());
    model::Generator *g = benchLocked().generator(name);
    if (!g) return false;
    // Delays above one minute are refused, and the generator's faults are left unchanged.
    if (faults.replyDelayMs > 60000) return false;
    g->setFaults(faults);
    return true;
}

std::vector<std::string> takeGeneratorLog(const std::string &name) {
    std::lock_guard lock(benchMutex());
    model::Generator *g = benchLocked().generator(name);
    return g ? g->takeLog() : std::vector<std::string>{};
}

BenchDescription current() {
    std::lock_guard lock(benchMutex());
    // A copy of the live description, including cables, sources and the time factor changed since
    // it was built.
    return benchLocked().spec;
}

std::string benchError(int language) {
    std::lock_guard lock(benchMutex());
    // Builds the bench if needed, so a load error is already known before it is read.
    benchLocked();
    return gBenchError[language == 1 ? 1 : 0];
}

// For example ("PXI0::1::INSTR", 1, "ch1") gives "PXI0::1::INSTR/1/КН1".
std::string moduleConnector(const std::string &resource, int position, const std::string &name) {
    return model::canonicalConnector(resource + "/" + std::to_string(position) + "/" + name);
}

bool plug(const std::string &a, const std::string &b) {
    std::lock_guard lock(benchMutex());
    Bench &bench = benchLocked();
    const std::string ca = model::canonicalConnector(a), cb = model::canonicalConnector(b);
    if (ca.empty() || cb.empty() || ca == cb) return false;
    auto &cs = bench.spec.cables;
    // Each connector holds at most one cable: plugging A to B removes any cable on A or B first,
    // so an existing A–C cable is dropped.
    std::erase_if(cs, [&](const auto &c) {
        return c.first == ca || c.second == ca || c.first == cb || c.second == cb;
    });
    cs.push_back({ca, cb});
    bench.wiringChanged();
    return true;
}

void unplug(const std::string &connector) {
    std::lock_guard lock(benchMutex());
    Bench &bench = benchLocked();
    const std::string c = model::canonicalConnector(connector);
    // An unknown connector removes nothing, but the modules are still notified.
    std::erase_if(bench.spec.cables, [&](const auto &x) { return x.first == c || x.second == c; });
    bench.wiringChanged();
}

std::vector<std::pair<std::string, std::string>> cables() {
    std::lock_guard lock(benchMutex());
    return benchLocked().spec.cables;
}

void setSource(const SourceDescription &source) {
    std::lock_guard lock(benchMutex());
    Bench &bench = benchLocked();
    bool replaced = false;
    // Every source with that name is replaced; if none exists, the new one is appended.
    for (auto &s : bench.spec.sources)
        if (s.name == source.name) {
            s = source;
            replaced = true;
        }
    if (!replaced) bench.spec.sources.push_back(source);
    bench.wiringChanged();
}

void setTimeFactor(double factor) {
    std::lock_guard lock(benchMutex());
    // Non-finite or non-positive factors are ignored without a report.
    if (std::isfinite(factor) && factor > 0.0) benchLocked().spec.timeFactor = factor;
}

template <typename F>
static auto withModule(const ModuleRef &ref, F &&f, decltype(f(std::declval<Module &>())) fallback) {
    std::lock_guard lock(benchMutex());
    auto m = benchLocked().module(ref);
    return m ? f(*m) : fallback;
}

bool setFaults(const ModuleRef &ref, const ModuleFaults &f) {
    return withModule(
        ref,
        [&](Module &m) {
            m.faults = f;
            return true;
        },
        false);
}

ModuleFaults faults(const ModuleRef &ref) {
    return withModule(
        ref, [](Module &m) { return m.faults; }, ModuleFaults{});
}

bool setTemperatures(const ModuleRef &ref, double t1, double t2) {
    return withModule(
        ref,
        [&](Module &m) {
            m.temperature[0] = t1;
            m.temperature[1] = t2;
            return true;
        },
        false);
}

bool setExternalTriggers(const ModuleRef &ref, bool syncInput, bool carrier) {
    return withModule(
        ref,
        [&](Module &m) {
            m.syncTrigger = syncInput;
            m.carrierTrigger = carrier;
            return true;
        },
        false);
}

bool setRegisterLog(const ModuleRef &ref, bool on) {
    return withModule(
        ref,
        [&](Module &m) {
            m.logging = on;
            // Any earlier log is dropped whether logging is turned on or off.
            m.log.clear();
            return true;
        },
        false);
}

std::vector<RegisterAccess> takeRegisterLog(const ModuleRef &ref) {
    return withModule(
        ref, [](Module &m) { return std::exchange(m.log, {}); }, std::vector<RegisterAccess>{});
}

std::vector<uint8_t> flashContent(const ModuleRef &ref, uint32_t address, uint32_t size) {
    return withModule(
        ref, [&](Module &m) { return m.flashContent(address, size); }, std::vector<uint8_t>{});
}

bool setFlashContent(const ModuleRef &ref, uint32_t address, const std::vector<uint8_t> &bytes) {
    return withModule(
        ref,
        [&](Module &m) {
            m.setFlashContent(address, bytes);
            return true;
        },
        false);
}

int adcRegister(const ModuleRef &ref, uint16_t address) {
    return withModule(
        ref, [&](Module &m) { return address < 0x1000 ? static_cast<int>(m.adcRegister(address)) : 0; }, -1);
}

int64_t moduleRegister(const ModuleRef &ref, uint16_t reg) {
    return withModule(
        ref, [&](Module &m) { return m.lastWritten(reg); }, int64_t{-1});
}

bool readMemory(const ModuleRef &ref, uint64_t wordAddress, uint32_t count, uint32_t *out) {
    // A null buffer is allowed only when nothing is to be read.
    if (!out && count) return false;
    return withModule(
        ref, [&](Module &m) { return m.readMemory(wordAddress, count, out); }, false);
}

std::vector<uint8_t> model::layOutBlock(uint32_t serial, const double gains[2][10],
                                        const double offsets[2][10]) {
    // 345 bytes in all. Channel c keeps its 10 gains at bytes (20c + b)·8 and its 10 offsets 80
    // bytes later, as host-order doubles, so channel 0 fills bytes 0–159 and channel 1 fills
    // 160–319. The serial follows, low byte first, at 320–323, then the fixed text at 324. Byte
    // 344 is the low byte of the sum of bytes 0–343.
    std::vector<uint8_t> block(345, 0);
    for (int c = 0; c < 2; ++c) {
        for (int b = 0; b < 10; ++b) {
            std::memcpy(&block[static_cast<size_t>((c * 20 + b) * 8)], &gains[c][b], 8);
            std::memcpy(&block[static_cast<size_t>((c * 20 + 10 + b) * 8)], &offsets[c][b], 8);
        }
    }
    for (int i = 0; i < 4; ++i)
        block[320 + i] = static_cast<uint8_t>(serial >> (8 * i));
    std::memcpy(&block[324], "01-15-2026 10:00:00", 19);
    unsigned sum = 0;
    for (int i = 0; i < 344; ++i)
        sum += block[i];
    if ((sum & 0xFF) == 0) {
        block[342] = 1; // a zero checksum would read as invalid
        ++sum;
    }
    block[344] = static_cast<uint8_t>(sum);
    return block;
}

std::vector<uint8_t> factoryBlock(uint32_t serial) {
    return model::coefficientBlock(
        serial,
        [&](int c, double f) {
            // Gain is 1 plus the module's default gain error plus its response shape at frequency
            // f, for channel c.
            return 1.0 + Module::defaultGainError(serial, c) + Module::responseShape(serial, c, f);
        },
        [&](int c) { return Module::defaultOffsetVolts(serial, c); });
}

std::vector<OpenSession> openSessions() {
    std::vector<OpenSession> out;
    // Lists every VISA object that is open. The resource manager is listed with an empty resource
    // name.
    for (const auto &[handle, object] : visa::openObjects()) {
        OpenSession s;
        s.handle = handle;
        switch (object->kind) {
        case visa::Kind::ResourceManager:
            s.kind = OpenSession::Kind::ResourceManager;
            break;
        case visa::Kind::FindList:
            s.kind = OpenSession::Kind::FindList;
            break;
        case visa::Kind::Instr:
            s.kind = OpenSession::Kind::Instrument;
            break;
        case visa::Kind::Socket:
            s.kind = OpenSession::Kind::Socket;
            break;
        case visa::Kind::Module:
            s.kind = OpenSession::Kind::Module;
            break;
        }
        s.resource = object->kind == visa::Kind::ResourceManager ? std::string() : object->resourceName;
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<uint8_t> unityBlock(uint32_t serial) {
    // Gain 1 and offset 0 for every channel and frequency.
    return model::coefficientBlock(
        serial, [](int, double) { return 1.0; }, [](int) { return 0.0; });
}

bool setModuleErrors(const ModuleRef &ref, int channel, double gainError, double offsetVolts) {
    // Channel must be 0 or 1. Both values must be finite, with a gain error below 0.5 in size and
    // an offset of at most 1 V. Only tarq modules accept the errors.
    if (channel < 0 || channel > 1 || !std::isfinite(gainError) || !std::isfinite(offsetVolts) ||
        std::abs(gainError) >= 0.5 || std::abs(offsetVolts) > 1.0)
        return false;
    return withModule(
        ref,
        [&](Module &m) {
            if (!m.isTarq()) return false;
            m.setErrors(channel, gainError, offsetVolts);
            return true;
        },
        false);
}

bool trueChannel(const ModuleRef &ref, int channel, int band, ChannelTruth &truth) {
    if (channel < 0 || channel > 1 || band < 0 || band > 9) return false;
    return withModule(
        ref,
        [&](Module &m) {
            if (!m.isTarq()) return false;
            // Band b is read at 25 MHz + 50 MHz·b: band 0 at 25 MHz, band 9 at 475 MHz.
            truth.gain = m.response(channel, 25e6 + 50e6 * band);
            truth.offsetVolts = m.offsetVolts(channel);
            return true;
        },
        false);
}

} // namespace tarq::bench
