// SPDX-License-Identifier: GPL-3.0-or-later
// tarq_bench_control: what the Python tests need of the simulated bench and of the driver beside the
// tarq module itself - the bench's open sessions, its faults and triggers, a bench file loaded in the
// running process, and the driver's texts to compare messages with. Built for the tests only; it shares
// libnexhost.so, and so the bench, with the tarq module of the same process.
#include "nexhost_bench.h"
#include "nextarq.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <stdexcept>

namespace py = pybind11;
using namespace py::literals;

namespace {

// Maps each session kind to the label the Python tests see as the first element of every
// open_sessions tuple. A value outside the five named cases falls out of the switch and gets "?".
const char *kindName(tarq::bench::OpenSession::Kind kind) {
    using K = tarq::bench::OpenSession::Kind;
    switch (kind) {
    case K::ResourceManager:
        return "resource manager";
    case K::FindList:
        return "find list";
    case K::Instrument:
        return "instrument";
    case K::Socket:
        return "socket";
    case K::Module:
        return "module";
    }
    return "?";
}

} // namespace

PYBIND11_MODULE(tarq_bench_control, m) {
    m.doc() = "The simulated bench and the driver's texts, for the tests of the tarq module.";
    // Builds one (kind label, resource) tuple per entry that openSessions() returns, in the order
    // it returns them.
    m.def("open_sessions", [] {
        py::list out;
        for (const auto &s : tarq::bench::openSessions())
            out.append(py::make_tuple(kindName(s.kind), s.resource));
        return out;
    });
    m.def(
        "load_bench_file",
        [](const std::string &path) {
            // The file is parsed into a local description first. configure runs only when loading
            // succeeds; otherwise the loader's error text becomes a Python RuntimeError and the
            // process's bench is not reconfigured.
            tarq::bench::BenchDescription d;
            std::string error;
            if (!tarq::bench::loadBenchFile(path, d, error)) throw std::runtime_error(error);
            tarq::bench::configure(d);
        },
        "Replaces the process's bench with the one of a bench file.");
    // Puts back the bench from defaultBench(), for example after a test has loaded one from a
    // file.
    m.def("default_bench", [] { tarq::bench::configure(tarq::bench::defaultBench()); });
    m.def("generator_resource", &tarq::bench::generatorResource);
    m.def(
        "set_generator_faults",
        [](const std::string &name, const std::string &queuedError) {
            // Only queuedError comes from Python. Every other generator fault keeps the default
            // from GeneratorFaults, and the bool from setGeneratorFaults is handed back unchanged.
            tarq::bench::GeneratorFaults f;
            f.queuedError = queuedError;
            return tarq::bench::setGeneratorFaults(name, f);
        },
        "name"_a, py::kw_only(), "queued_error"_a = "");
    m.def("generator_output", [](const std::string &name) {
        tarq::bench::GeneratorState state;
        // An unknown generator name becomes a RuntimeError instead of a default-constructed state.
        if (!tarq::bench::generatorState(name, state)) throw std::runtime_error("no such generator");
        return state.output;
    });
    m.def(
        "set_faults",
        [](int position, int32_t readStreamStatus, uint32_t memoryStuckMask, bool flashBusyStuck) {
            // Targets the module at the given position on carrier PXI0::1::INSTR. All three faults
            // are keyword-only and default to 0, 0 and false, so set_faults() with no arguments
            // writes those defaults to module 1.
            tarq::bench::ModuleFaults f;
            f.readStreamStatus = readStreamStatus;
            f.memoryStuckMask = memoryStuckMask;
            f.flashBusyStuck = flashBusyStuck;
            return tarq::bench::setFaults({"PXI0::1::INSTR", position}, f);
        },
        "position"_a = 1, py::kw_only(), "read_stream_status"_a = 0, "memory_stuck_mask"_a = 0u,
        "flash_busy_stuck"_a = false);
    m.def(
        "true_channel",
        [](int channel, int band) {
            tarq::bench::ChannelTruth t;
            // Always asks about module 1 of the same carrier and returns (gain, offsetVolts).
            if (!tarq::bench::trueChannel({"PXI0::1::INSTR", 1}, channel, band, t))
                throw std::runtime_error("no such module");
            return py::make_tuple(t.gain, t.offsetVolts);
        },
        "channel"_a, "band"_a);
    m.def("driver_text", [](int32_t status, int language) {
        // The zeroed buffer ensures the returned string ends at a terminator within
        // NEXTARQ_TEXT_SIZE. The language number is passed through as given.
        char text[NEXTARQ_TEXT_SIZE] = {};
        nextarq_error_message_lang(status, language, text);
        return std::string(text);
    });
    // These give the Python tests the header's own status values, for example to pass as
    // read_stream_status and then to driver_text.
    m.attr("ERROR_TIMEOUT") = NEXTARQ_ERROR_TIMEOUT;
    m.attr("ERROR_NO_RECORD") = NEXTARQ_ERROR_NO_RECORD;
    m.attr("ERROR_READ") = NEXTARQ_ERROR_READ;
    m.attr("ERROR_FIFO_READ") = NEXTARQ_ERROR_FIFO_READ;
    m.attr("ERROR_FLASH") = NEXTARQ_ERROR_FLASH;
    m.attr("WARN_NOT_SUPPORTED") = NEXTARQ_WARN_NOT_SUPPORTED;
}
