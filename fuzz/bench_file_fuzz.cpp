// SPDX-License-Identifier: GPL-3.0-or-later
// Bench files. Contract: a file is refused with "<file>:<line>: <what>" and leaves the description
// untouched, or is taken with every value within its documented range: positions 1 to 4 once per
// carrier, carriers and sources named once with names that delimit nothing, a module's memory faults
// (stuck bits, aliases) within its memory, every cable end an existing connector used once, no cable
// between two sources or the two inputs of one module. Parsing is deterministic.
#include "fuzz_check.h"
#include "nexhost_bench.h"

#include <cmath>
#include <set>

using namespace tarq::bench;

namespace {

void checkRanges(const BenchDescription &b) {
    FUZZ_CHECK(b.timeFactor >= 1e-9 && b.timeFactor <= 1e9);
    std::set<std::string> connectors, resources;
    for (const CarrierDescription &c : b.carriers) {
        FUZZ_CHECK(!c.resource.empty());
        FUZZ_CHECK(resources.insert(c.resource).second);
        FUZZ_CHECK(c.memoryWords >= 4096);
        for (unsigned char ch : c.resource)
            FUZZ_CHECK(ch > 0x20 && ch < 0x7F && ch != '[' && ch != ']' && ch != '/' && ch != '=');
        std::set<int> positions;
        for (const ModuleDescription &m : c.modules) {
            FUZZ_CHECK(m.position >= 1 && m.position <= 4);
            FUZZ_CHECK(positions.insert(m.position).second);
            FUZZ_CHECK(m.hardwareVersion >= 0 && m.hardwareVersion <= 3);
            FUZZ_CHECK(m.type != 0);
            FUZZ_CHECK(!(m.unityFlash && m.unityFlashOnce));
            // Memory faults: at most 64 of each kind, within the module's memory, ranges forward,
            // masks of some bits, an alias another word than its cell.
            FUZZ_CHECK(m.memoryStuck.size() <= 64 && m.memoryAliases.size() <= 64);
            for (const MemoryStuckBits &f : m.memoryStuck)
                FUZZ_CHECK(f.first <= f.last && f.last < m.memoryWords && f.mask != 0);
            for (const MemoryAlias &a : m.memoryAliases)
                FUZZ_CHECK(a.address != a.alias && a.address < m.memoryWords && a.alias < m.memoryWords);
            for (const char *name : {"КН1", "КН2", "ОЧ", "СИНХР"})
                connectors.insert(moduleConnector(c.resource, m.position, name));
        }
    }
    std::set<std::string> sources;
    for (const SourceDescription &s : b.sources) {
        FUZZ_CHECK(!s.name.empty() && s.name.find('/') == std::string::npos);
        FUZZ_CHECK(sources.insert(s.name).second);
        FUZZ_CHECK(s.frequencyHz >= 0 && s.frequencyHz <= 6e9);
        FUZZ_CHECK(s.levelDbm >= -150 && s.levelDbm <= 30);
        FUZZ_CHECK(std::abs(s.dcVolts) <= 100);
        for (const char *output : {"", "/SPLIT1", "/SPLIT2"})
            sources.insert(s.name + output);
    }
    for (const GeneratorDescription &g : b.generators) {
        // A queued error is one SCPI error entry: <code>,"<text>".
        const std::string &e = g.faults.queuedError;
        FUZZ_CHECK(e.empty() || (e.size() <= 255 && e.find(",\"") != std::string::npos && e.back() == '"'));
        sources.insert(g.name + "/RF");
    }
    connectors.insert(sources.begin(), sources.end());
    std::set<std::string> used;
    for (const auto &[a, z] : b.cables) {
        for (const std::string &end : {a, z}) {
            FUZZ_CHECK(connectors.count(end) == 1);
            FUZZ_CHECK(used.insert(end).second);
        }
        FUZZ_CHECK(!sources.count(a) || !sources.count(z)); // never two sources (outputs of any kind)
        const std::string ma = a.substr(0, a.rfind('/')), mz = z.substr(0, z.rfind('/'));
        const bool channels =
            (a.ends_with("/КН1") || a.ends_with("/КН2")) && (z.ends_with("/КН1") || z.ends_with("/КН2"));
        FUZZ_CHECK(!(channels && ma == mz)); // nor the two inputs of one module
    }
}

bool same(const BenchDescription &a, const BenchDescription &b) {
    if (a.carriers.size() != b.carriers.size() || a.sources.size() != b.sources.size()) return false;
    for (size_t i = 0; i < a.carriers.size(); ++i)
        if (a.carriers[i].resource != b.carriers[i].resource || a.carriers[i].name != b.carriers[i].name ||
            a.carriers[i].modules.size() != b.carriers[i].modules.size())
            return false;
    for (size_t i = 0; i < a.carriers.size(); ++i)
        for (size_t k = 0; k < a.carriers[i].modules.size(); ++k) {
            const ModuleDescription &x = a.carriers[i].modules[k], &y = b.carriers[i].modules[k];
            if (x.memoryStuck.size() != y.memoryStuck.size() ||
                x.memoryAliases.size() != y.memoryAliases.size() || x.unityFlash != y.unityFlash ||
                x.unityFlashOnce != y.unityFlashOnce)
                return false;
            for (size_t j = 0; j < x.memoryStuck.size(); ++j)
                if (x.memoryStuck[j].first != y.memoryStuck[j].first ||
                    x.memoryStuck[j].last != y.memoryStuck[j].last ||
                    x.memoryStuck[j].mask != y.memoryStuck[j].mask ||
                    x.memoryStuck[j].high != y.memoryStuck[j].high)
                    return false;
            for (size_t j = 0; j < x.memoryAliases.size(); ++j)
                if (x.memoryAliases[j].address != y.memoryAliases[j].address ||
                    x.memoryAliases[j].alias != y.memoryAliases[j].alias)
                    return false;
        }
    return a.cables == b.cables && a.timeFactor == b.timeFactor && a.seed == b.seed &&
           a.stateDirectory == b.stateDirectory;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t n) {
    const std::string text(reinterpret_cast<const char *>(input), n);
    for (int language : {0, 1}) {
        BenchDescription out;
        out.seed = 77; // a marker: a refused file leaves it
        std::string error;
        if (!parseBenchText(text, "fuzz.bench", out, error, language)) {
            FUZZ_CHECK(error.rfind("fuzz.bench:", 0) == 0 && error.size() > 12);
            FUZZ_CHECK(out.seed == 77 && out.carriers.empty());
            continue;
        }
        FUZZ_CHECK(error.empty());
        checkRanges(out);
        BenchDescription again;
        std::string error2;
        FUZZ_CHECK(parseBenchText(text, "fuzz.bench", again, error2, language));
        FUZZ_CHECK(same(out, again));
    }
    return 0;
}
