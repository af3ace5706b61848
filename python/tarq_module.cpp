// SPDX-License-Identifier: GPL-3.0-or-later
// The Python module tarq: the driver, the measurement engine, the spectrum and the test and
// calibration procedures for scripts and notebooks. One more host of the shell's Qt-free units beside
// tarq-cli and the front panel: the procedures are theirs, this file only turns Python values into
// their arguments and their results into Python values.
//
// Threads: every call that waits for the module (connecting, acquiring, reading, the tests, the
// calibration, the flash) runs with the GIL released; the waits take it back briefly to let Python
// handle its signals, so that Ctrl-C ends them at their next step.
#include "calibration.h"
#include "calibration_run.h"
#include "instruments.h"
#include "measure.h"
#include "nexhost.h"
#include "nextarq.h"
#include "ram_tests.h"
#include "rssmb.h"
#include "spectrum.h"
#include "test_tree.h"
#include "visa.h"

#include <pybind11/eval.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace py = pybind11;
using namespace py::literals;

namespace {

namespace shell = tarq::shell;

// The sample interval in seconds: the `dt` of every record, and the default `dt` of the
// module-level `measure` and `spectrum`.
constexpr double kDt = shell::kSampleInterval;
// Upper bound for the packet count, checked by `packetsArgument`.
constexpr uint16_t kMaxPackets = 8192;
// Bounds both the samples per packet and the product packets × samples. `configure` forms that
// product in 64 bits, because 8192 × 2147483640 does not fit in 32.
constexpr uint64_t kMaxWords = 0x7FFFFFFFu; // packets x samples the module takes
// Indexed by the driver's trigger source code, so the order matters: code 0 is the software
// trigger, which `acquire` and `measure` test for as `source == 0`. The `TRIGGERS` tuple made at
// import lists the same names and must stay in step.
constexpr const char *kTriggerNames[] = {"software", "ch1", "ch2", "sync", "carrier"};

// ---- errors ------------------------------------------------------------------------------------

py::object errorType; // tarq.Error, made when the module is imported

// A driver status that failed; turned into tarq.Error with the driver's text in the user's language.
struct DriverError {
    // The driver's status, always negative when thrown through `check`. It becomes
    // `tarq.Error.status`.
    int32_t status;
    // The driver call that returned it. It becomes `tarq.Error.function`.
    std::string function;
};

// The buffer is zero-filled, so it is still a terminated string if the driver writes nothing.
// `configure` also uses this for a positive status, to turn the gain warning into a Python
// warning.
std::string driverText(int32_t status) {
    char text[NEXTARQ_TEXT_SIZE] = {};
    nextarq_error_message_lang(status, shell::languageFromEnvironment(), text);
    return text;
}

// A failure that is not a driver status (a generator's, a check's, the spectrum's): its own text.
struct TextError {
    std::string text;
    // Empty when the failure has no code, which makes `.status` None in the translator.
    std::optional<int32_t> status;
};

// Only negative statuses throw. Positive driver warnings pass through, and `configure` and
// `settings` rely on that to read them.
void check(const char *function, int32_t status) {
    if (status < 0) throw DriverError{status, function};
}

// Picks the Russian text when the environment's language code is 0, and the English text for any
// other code.
const char *tr(const char *ru, const char *en) {
    return shell::languageFromEnvironment() == 0 ? ru : en;
}

// ---- Ctrl-C while the GIL is released ----------------------------------------------------------

// Asked from a wait with the GIL released: takes the GIL, lets Python run its signal handlers (at
// most every 20 ms), and keeps the exception a handler raised (KeyboardInterrupt) to be raised once
// the wait is over. True once a handler raised.
struct Interrupt {
    // Owned references from `PyErr_Fetch`. Either `raiseIfPending` hands them back to Python, or
    // the destructor drops them.
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    // Time of the last signal check. It defaults to the clock's epoch, so the first `poll` always
    // checks.
    std::chrono::steady_clock::time_point last{};

    bool pending() const { return type != nullptr; }
    // Must be called without the GIL, since it takes the GIL itself. Once a handler has raised, it
    // answers true without touching Python again. The 20 ms throttle keeps a tight wait loop from
    // taking the GIL on every turn.
    bool poll() {
        if (pending()) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now - last < std::chrono::milliseconds(20)) return false;
        last = now;
        py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() != 0) PyErr_Fetch(&type, &value, &traceback);
        return pending();
    }
    // Adapter for the shell's C-style callbacks: `self` is the `Interrupt` passed as their context
    // pointer, as in `armAndWait` and `acquireWithDriver`.
    static bool callback(void *self) { return static_cast<Interrupt *>(self)->poll(); }
    // With the GIL held: raise what a handler raised.
    void raiseIfPending() {
        if (!pending()) return;
        PyErr_Restore(type, value, traceback);
        type = value = traceback = nullptr;
        throw py::error_already_set();
    }
    // Reached with a pending exception only when it was never raised, for example when another C++
    // exception left the scope first. Taking the GIL here also works when the caller already holds
    // it.
    ~Interrupt() {
        if (pending()) {
            py::gil_scoped_acquire gil;
            Py_XDECREF(type);
            Py_XDECREF(value);
            Py_XDECREF(traceback);
        }
    }
};

// ---- argument checks ---------------------------------------------------------------------------

[[noreturn]] void badValue(const std::string &what) {
    // Becomes a Python `ValueError`.
    throw py::value_error(what);
}

// A Python bool is an int subclass, so `True` is refused explicitly. An int beyond 64 bits, such
// as `2**70`, fails the cast and is reported as out of range rather than as a type error.
long long wholeArgument(const py::handle &value, const char *name) {
    if (py::isinstance<py::bool_>(value) || !py::isinstance<py::int_>(value))
        throw py::type_error(std::string(name) + " must be an int");
    try {
        return value.cast<long long>();
    } catch (const py::cast_error &) {
        // `badValue` never returns, so no value is needed after it.
        badValue(std::string(name) + " is out of range");
    }
}

// The packet count and the samples per packet, as configure and the RAM tests take them.
uint16_t packetsArgument(const py::handle &value) {
    // For example, 0 and 8193 are refused and 8192 is accepted.
    const long long v = wholeArgument(value, "packets");
    if (v < 1 || v > kMaxPackets) badValue("packets must be 1 to 8192");
    return static_cast<uint16_t>(v);
}
uint32_t samplesArgument(const py::handle &value) {
    const long long v = wholeArgument(value, "samples");
    // For example, 8 is accepted and 12 is refused. 2147483640 is the largest multiple of 8 not
    // above `kMaxWords`.
    if (v < 8 || v > static_cast<long long>(kMaxWords) || v % 8 != 0)
        badValue("samples must be a multiple of 8 from 8 to 2147483640");
    return static_cast<uint32_t>(v);
}

// Accepts Python ints and floats but not bools. NaN and the infinities are refused, so every
// caller's range check compares finite values.
double numberArgument(const py::handle &value, const char *name) {
    if (py::isinstance<py::bool_>(value) ||
        !(py::isinstance<py::int_>(value) || py::isinstance<py::float_>(value)))
        throw py::type_error(std::string(name) + " must be a number");
    const double v = value.cast<double>();
    if (!std::isfinite(v)) badValue(std::string(name) + " must be finite");
    return v;
}

// A pair for channels 1 and 2 (a tuple or a list of two).
std::array<py::object, 2> pairArgument(const py::handle &value, const char *name) {
    // Only a tuple or a list is taken. Any other iterable, a numpy array among them, is a
    // `TypeError`.
    if (!py::isinstance<py::tuple>(value) && !py::isinstance<py::list>(value))
        throw py::type_error(std::string(name) + " must be a pair (channel 1, channel 2)");
    // Borrowed, not owned: `value` keeps the object alive for the call.
    const py::sequence s = py::reinterpret_borrow<py::sequence>(value);
    if (py::len(s) != 2) badValue(std::string(name) + " must hold two values, for channels 1 and 2");
    return {py::reinterpret_borrow<py::object>(s[0]), py::reinterpret_borrow<py::object>(s[1])};
}

int bandArgument(const py::handle &value) {
    const long long band = wholeArgument(value, "band");
    // 0 to 4 are the bands from DC and 5 to 9 the upper band; anything else is refused before the
    // module or the engine sees it.
    if (band < 0 || band > 9) badValue("band must be 0 to 4, or 5 to 9 for the upper band (250-500 MHz)");
    return static_cast<int>(band);
}

// ---- measurement rows --------------------------------------------------------------------------

struct Rows {
    // Runs parallel to `rows`: `texts[i]` is the result key for `rows[i]`.
    std::vector<std::string> texts; // as passed: the result's keys
    std::vector<shell::MeasureRow> rows;
};

// With `None`, the default row set is parsed in language 1 and its error text is not used. Each
// key is re-formatted from its parsed row one at a time, so the keys are the canonical spellings.
// Otherwise, each string is parsed in the user's language and checked against every earlier row.
Rows parseRows(const py::object &rows) {
    Rows out;
    if (rows.is_none()) {
        std::string error;
        shell::parseMeasureRows(shell::kDefaultScriptRows, out.rows, error, 1);
        for (const shell::MeasureRow &r : out.rows) {
            std::vector<shell::MeasureRow> one = {r};
            out.texts.push_back(shell::formatMeasureRows(one));
        }
        return out;
    }
    // A Python str is itself a sequence and would be walked character by character, so it is
    // refused here.
    if (py::isinstance<py::str>(rows) || !py::isinstance<py::sequence>(rows))
        throw py::type_error("rows must be a list of row strings, e.g. [\"rms\", \"band:10e6:1e6\"]");
    for (const py::handle &item : rows) {
        if (!py::isinstance<py::str>(item)) throw py::type_error("each row must be a string");
        const std::string text = item.cast<std::string>();
        std::vector<shell::MeasureRow> parsed;
        std::string error;
        // A comma would make one string parse into several rows, while only the first parsed row
        // is kept below.
        if (text.find(',') != std::string::npos) badValue("one row per string (no commas): " + text);
        // The parser's message, in the user's language, becomes the `ValueError` text.
        if (!shell::parseMeasureRows(text, parsed, error, shell::languageFromEnvironment())) badValue(error);
        // Two rows clash when their strings are equal or when they parse to the same row. So two
        // spellings of one measurement are refused as well.
        for (size_t i = 0; i < out.rows.size(); ++i)
            if (out.texts[i] == text || out.rows[i] == parsed[0]) badValue("row given twice: " + text);
        out.texts.push_back(text);
        // With commas refused, the string holds a single row, and `parsed[0]` is that row.
        out.rows.push_back(parsed[0]);
    }
    // An empty list reaches this point with nothing parsed and is refused.
    if (out.rows.empty()) badValue("no rows to measure");
    return out;
}

// {1: {row: value}, 2: {row: value}}, None where the table shows "-".
py::dict measureChannels(const std::array<std::span<const double>, 2> &volts,
                         const std::array<bool, 2> &present, const Rows &rows, double dt, int band,
                         double leftTime) {
    // The engine runs with the GIL released. The spans must stay valid meanwhile: they point into
    // numpy arrays or vectors that the caller holds for the whole call.
    shell::MeasurePass pass;
    {
        py::gil_scoped_release release;
        // A fresh engine for every call, so nothing carries over between measurements.
        shell::MeasureEngine engine;
        pass = shell::measurePacket(engine, volts, present, rows.rows, band, leftTime,
                                    shell::languageFromEnvironment(), dt);
    }
    py::dict out;
    for (int k = 0; k < 2; ++k) {
        py::dict channel;
        for (size_t r = 0; r < rows.rows.size(); ++r) {
            // `pass.rows[k][r]` is row `r` of channel `k`, in the order `parseRows` produced. A
            // value that is not finite becomes None.
            const double v = pass.rows[k][r].value;
            channel[py::str(rows.texts[r])] = std::isfinite(v) ? py::object(py::float_(v)) : py::none();
        }
        // The result is keyed by the ints 1 and 2, not by the channel index.
        out[py::int_(k + 1)] = channel;
    }
    return out;
}

// One packet given by a script: its own float64 array when it is one and contiguous (read in place),
// else a converted copy that the returned array keeps.
using Packet = py::array_t<double, py::array::c_style | py::array::forcecast>;
// `ensure` returns an empty handle when the object cannot be converted, which is reported as a
// `TypeError`. A 2-D acquisition array is refused, so a script must index one packet out of it. An
// empty array is refused too.
Packet samplesOf(const py::object &array, const char *name) {
    Packet a = Packet::ensure(array);
    if (!a) throw py::type_error(std::string(name) + " must be an array of numbers");
    if (a.ndim() != 1)
        badValue(std::string(name) +
                 " must be one packet (a 1-D array; ch1[p] picks packet p of an acquisition)");
    if (a.size() < 1) badValue(std::string(name) + " is empty");
    return a;
}

// A view only: it is valid while the `Packet` it was taken from lives.
std::span<const double> spanOf(const Packet &a) {
    return {a.data(), static_cast<size_t>(a.size())};
}

// ---- the module --------------------------------------------------------------------------------

double secondsArgument(const py::object &timeout) {
    // `None` means no time limit. Infinity is passed down as the wait's limit, and 0 is allowed.
    if (timeout.is_none()) return std::numeric_limits<double>::infinity();
    const double t = numberArgument(timeout, "timeout");
    if (t < 0) badValue("timeout must be 0 or more seconds");
    return t;
}

// A timezone-aware UTC datetime from Python's `datetime` module. It needs the GIL.
py::object utcNow() {
    return py::module_::import("datetime")
        .attr("datetime")
        .attr("now")(py::module_::import("datetime").attr("timezone").attr("utc"));
}

// The arrays of recent acquisitions. A fresh array's pages are mapped as the driver first writes them,
// which costs more than the transfer itself (a channel of 16M samples is 128 MiB of new pages). So the
// module keeps references to the arrays of its last two acquisitions (a loop `ch1, ch2 = m.acquire()`
// still holds the previous pair while the next is made), and an acquisition of the same shape fills
// one that nothing else refers to any more - the script has dropped it and no view of it exists -
// instead of a new one. The arrays are numpy's own (np.empty); the module's references go when the
// shape changes and when it closes. Used with the GIL held.
class ArrayPool {
  public:
    // First drops every kept array whose dtype or shape differs; `i--` revisits the slot an erase
    // shifted into. It then reuses one whose only reference is the pool's. Since the returned
    // array is referenced by the caller, channel 2 never gets channel 1's array in the same
    // acquisition. Otherwise it makes a new array and evicts the oldest once four are kept.
    template <typename T> py::array take(uint16_t packets, uint32_t samples) {
        const std::array<py::ssize_t, 2> shape = {packets, static_cast<py::ssize_t>(samples)};
        const py::dtype type = py::dtype::of<T>();
        for (size_t i = 0; i < kept_.size(); ++i) {
            py::array &a = kept_[i];
            if (!a.dtype().is(type) || a.shape(0) != shape[0] || a.shape(1) != shape[1]) {
                kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(i--));
                continue;
            }
        }
        for (py::array &a : kept_)
            if (a.ref_count() == 1) return a; // only the pool refers to it
        // Uninitialized memory. The driver overwrites every sample, as it does the old contents of
        // a reused array.
        py::array fresh = py::array_t<T>({shape[0], shape[1]});
        if (kept_.size() >= kKept) kept_.erase(kept_.begin());
        kept_.push_back(fresh);
        return fresh;
    }
    // Drops only the pool's references. Arrays a script still holds stay valid.
    void release() { kept_.clear(); }

  private:
    // Four arrays: two acquisitions of two channels.
    static constexpr size_t kKept = 4; // two acquisitions of two channels
    std::vector<py::array> kept_;
};

class Module {
  public:
    // The position is checked before any session opens. The sessions open in order: the carrier
    // through `nexhost`, then the module, then the connection at the position. `failing` names the
    // step that failed. On failure, `closeSessions` closes whatever was opened. A `nexhost` status
    // has no text in the module driver, so it is turned into text by `nexhost`'s own message
    // function.
    Module(std::string resource, long long position) : resource_(std::move(resource)), position_(position) {
        if (position < 1 || position > shell::kCarrierPositions) badValue("position must be 1 to 4");
        int32_t status = 0;
        const char *failing = "";
        {
            py::gil_scoped_release release;
            // The GIL is released, so other Python threads run while the driver opens and
            // connects.
            status = nexhost_init(resource_.c_str(), 1, 1, &nhvi_);
            failing = "nexhost_init";
            if (status >= 0) {
                failing = "nextarq_init";
                status = nextarq_init(resource_.c_str(), 1, 1, &vi_);
            }
            if (status >= 0) {
                failing = "nextarq_connect";
                status = nextarq_connect(vi_, nhvi_, static_cast<uint16_t>(position), 1, 1);
            }
        }
        if (status < 0) {
            closeSessions();
            if (std::strcmp(failing, "nexhost_init") == 0) {
                char text[256] = {};
                nexhost_error_message_lang(status, shell::languageFromEnvironment(), text);
                throw TextError{text, status};
            }
            throw DriverError{status, failing};
        }
        char date[NEXTARQ_COEFFICIENT_DATE_SIZE] = {};
        uint32_t serial = 0;
        // When the coefficient block cannot be read, the serial stays 0 and the open still
        // succeeds.
        if (nextarq_readCoefficientInfo(vi_, date, &serial) >= 0) serial_ = serial;
        char driver[NEXTARQ_TEXT_SIZE] = {}, instrument[NEXTARQ_TEXT_SIZE] = {};
        // When the revision query fails, the revision stays empty. `settings` treats only the
        // value "0" as a module without gain control.
        if (nextarq_revision_query(vi_, driver, instrument) >= 0) revision_ = instrument;
        int32_t read = 0;
        // The table this session assumes the driver converts with. The status it reports in `read`
        // is not looked at.
        working_ = shell::tableToStartFrom(vi_, nullptr, read);
    }
    // With the GIL held (the pool's arrays are Python objects).
    ~Module() {
        // The pool's arrays are Python objects, so they go first, while the GIL is held. After
        // `close()` both handles are 0 and `closeSessions` does nothing.
        buffers_.release();
        closeSessions();
    }

    void close() {
        // The references are dropped with the GIL held; only the driver close runs without it. A
        // second `close` finds both handles at 0.
        buffers_.release();
        py::gil_scoped_release release;
        closeSessions();
    }
    // True only after `close`: a failed open throws instead of making a closed object.
    bool closed() const { return vi_ == 0; }
    const std::string &resource() const { return resource_; }
    long long position() const { return position_; }
    uint32_t serial() const {
        // Refuses a closed module even though the cached serial is still there.
        session();
        return serial_;
    }
    const std::string &revision() const {
        session();
        return revision_;
    }
    py::object lastRecord() const { return lastRecord_; }

    // A closed module shows no serial or revision, since those describe a live session.
    std::string repr() const {
        return "<tarq.Module TARQ at " + resource_ + " position " + std::to_string(position_) +
               (closed() ? ", closed>"
                         : ", serial " + std::to_string(serial_) + ", revision " + revision_ + ">");
    }

    void configure(const py::object &packets, const py::object &samples, const py::object &presamples,
                   const py::object &band, const py::object &trigger, const py::object &slope,
                   const py::object &levelDbm, const py::object &gainDb, const py::object &channels) {
        // The current time base and trigger are read first, so every setting not given keeps the
        // module's value. For example, `configure(samples=1024)` on a module at 100 packets and
        // 512 presamples sends (100, 1024, 512).
        const uint32_t vi = session();
        // Everything is checked against the settings the module holds before anything is sent.
        uint16_t p = 0;
        uint32_t n = 0, pre = 0;
        check("nextarq_configTime_q", nextarq_configTime_q(vi, &p, &n, &pre));
        uint16_t source = 0, edge = 0;
        double level = 0.0;
        check("nextarq_configTrigger_q", nextarq_configTrigger_q(vi, &source, &edge, &level));
        // If any one of the three is given, all three are sent and checked, including the module's
        // current values. So `configure(samples=1024)` with presamples 2048 already set is
        // refused.
        const bool timeGiven = !packets.is_none() || !samples.is_none() || !presamples.is_none();
        if (!packets.is_none()) p = packetsArgument(packets);
        if (!samples.is_none()) n = samplesArgument(samples);
        if (!presamples.is_none()) {
            const long long v = wholeArgument(presamples, "presamples");
            if (v < 0 || v % 8 != 0) badValue("presamples must be a multiple of 8, 0 or more");
            // Very large values are clamped to fit 32 bits. The clamped value is still above
            // `samples - 8`, so the check below refuses it.
            pre = static_cast<uint32_t>(std::min<long long>(v, UINT32_MAX));
        }
        if (timeGiven && static_cast<uint64_t>(p) * n > kMaxWords)
            badValue("packets x samples must be at most 2147483647");
        // Presamples 0 always passes. Otherwise, for example, samples 1024 allows at most 1016.
        if (timeGiven && pre > 0 && pre > n - 8) badValue("presamples must be at most samples - 8");
        std::optional<int> spanCode;
        if (!band.is_none()) spanCode = bandArgument(band);
        if (!trigger.is_none()) {
            if (!py::isinstance<py::str>(trigger))
                throw py::type_error(
                    "trigger must be \"software\", \"ch1\", \"ch2\", \"sync\" or \"carrier\"");
            const std::string t = trigger.cast<std::string>();
            int found = -1;
            // The matching index is the driver's source code, given by the order of
            // `kTriggerNames`.
            for (int i = 0; i < 5; ++i)
                if (t == kTriggerNames[i]) found = i;
            if (found < 0)
                badValue("trigger must be \"software\", \"ch1\", \"ch2\", \"sync\" or \"carrier\"");
            source = static_cast<uint16_t>(found);
        }
        if (!slope.is_none()) {
            if (!py::isinstance<py::str>(slope))
                throw py::type_error("slope must be \"rising\" or \"falling\"");
            const std::string s = slope.cast<std::string>();
            if (s != "rising" && s != "falling") badValue("slope must be \"rising\" or \"falling\"");
            // This file codes rising as 1 and falling as 0. `settings` reads any nonzero value
            // back as "rising".
            edge = s == "rising" ? 1 : 0;
        }
        if (!levelDbm.is_none()) {
            level = numberArgument(levelDbm, "level_dbm");
            if (level < -40.0 || level > 0.0) badValue("level_dbm must be -40 to 0 dBm");
        }
        std::array<std::optional<double>, 2> gains;
        if (!gainDb.is_none()) {
            const auto pair = pairArgument(gainDb, "gain_db");
            for (int k = 0; k < 2; ++k) {
                if (pair[k].is_none()) continue;
                const double g = numberArgument(pair[k], "gain_db");
                // 0.25 is a power of two, so `fmod` is exact for these values. For example, 1.25
                // passes and 1.3 is refused.
                if (g < 0.0 || g > 20.0 || std::fmod(g, 0.25) != 0.0)
                    badValue("gain_db must be 0 to 20 dB in steps of 0.25 dB");
                gains[k] = g;
            }
        }
        // The channel switch lives only in this object and is never sent to the module. It decides
        // which arrays `acquire` makes and which pointers it passes as null.
        std::array<bool, 2> on = channels_;
        if (!channels.is_none()) {
            const auto pair = pairArgument(channels, "channels");
            for (int k = 0; k < 2; ++k) {
                // Only real bools: 0 and 1 are refused.
                if (!py::isinstance<py::bool_>(pair[k]))
                    throw py::type_error("channels must be a pair of bools");
                on[k] = pair[k].cast<bool>();
            }
        }
        // As with the time base, any one trigger setting sends all three.
        const bool triggerGiven = !trigger.is_none() || !slope.is_none() || !levelDbm.is_none();
        int32_t gainStatus = 0;
        {
            py::gil_scoped_release release;
            // Sent in this order: band, time base, trigger, gains. A failure throws out of the
            // block, leaving the calls already made applied on the module, while `spanCode_` and
            // `channels_` keep their old values.
            if (spanCode) check("nextarq_configSpanF", shell::applySpanCode(vi, *spanCode));
            if (timeGiven) check("nextarq_configTime", nextarq_configTime(vi, p, n, pre));
            if (triggerGiven) check("nextarq_configTrigger", nextarq_configTrigger(vi, source, edge, level));
            // `k` is the channel index 0 or 1, as the driver takes it.
            for (int16_t k = 0; k < 2; ++k)
                if (gains[k]) {
                    // Holds the status of the last gain call made. When both gains are given,
                    // channel 2's status replaces channel 1's.
                    gainStatus = nextarq_configGain(vi, k, *gains[k]);
                    check("nextarq_configGain", gainStatus);
                }
        }
        // A module without gain control takes no gain: the driver's warning, as a Python warning.
        if (gainStatus > 0 && PyErr_WarnEx(PyExc_UserWarning, driverText(gainStatus).c_str(), 1) < 0)
            throw py::error_already_set();
        // Kept because the driver reports every upper band as 5. `band()` uses it to give back the
        // code actually set.
        if (spanCode) spanCode_ = *spanCode;
        // Updated only once every driver call has succeeded.
        channels_ = on;
        // Records of this length will be transformed (spectrum, measure).
        shell::planSpectrumAhead(n);
    }

    py::dict settings() const {
        const uint32_t vi = session();
        uint16_t packets = 0, source = 0, slope = 0;
        uint32_t samples = 0, presamples = 0;
        double level = 0.0;
        check("nextarq_configTime_q", nextarq_configTime_q(vi, &packets, &samples, &presamples));
        check("nextarq_configTrigger_q", nextarq_configTrigger_q(vi, &source, &slope, &level));
        // Hardware version 0 has no gain control: its gain register means nothing.
        py::list gains;
        for (int16_t k = 0; k < 2; ++k) {
            double g = 0.0;
            // A negative status throws. A positive one, such as the not-supported warning, still
            // lets the pair be built.
            const int32_t s = nextarq_configGain_q(vi, k, &g);
            check("nextarq_configGain_q", s);
            // Either the hardware version "0" or the driver's not-supported warning shows that the
            // channel has no gain to report.
            const bool none = revision_ == "0" || s == NEXTARQ_WARN_NOT_SUPPORTED;
            gains.append(none ? py::object(py::none()) : py::object(py::float_(g)));
        }
        return py::dict("packets"_a = packets, "samples"_a = samples, "presamples"_a = presamples,
                        "band"_a = band(vi), "trigger"_a = source < 5 ? kTriggerNames[source] : "?",
                        "slope"_a = slope ? "rising" : "falling", "level_dbm"_a = level,
                        "gain_db"_a = py::tuple(gains),
                        "channels"_a = py::make_tuple(channels_[0], channels_[1]));
    }

    // All checks and queries come before the module is armed. The arrays are taken from the pool
    // beforehand, because the driver writes straight into their memory with the GIL released. The
    // local `arrays` holds them meanwhile. A switched-off channel passes a null pointer.
    py::tuple acquire(bool codes, const py::object &timeout) {
        const uint32_t vi = session();
        const double seconds = secondsArgument(timeout);
        if (!channels_[0] && !channels_[1])
            badValue("both channels are switched off (configure(channels=...))");
        uint16_t packets = 0, source = 0, slope = 0;
        uint32_t samples = 0, presamples = 0;
        double level = 0.0;
        check("nextarq_configTime_q", nextarq_configTime_q(vi, &packets, &samples, &presamples));
        check("nextarq_configTrigger_q", nextarq_configTrigger_q(vi, &source, &slope, &level));
        // The arrays handed to numpy, filled by the driver where they are.
        std::array<py::array, 2> arrays;
        std::array<void *, 2> data = {nullptr, nullptr};
        for (int k = 0; k < 2; ++k) {
            if (!channels_[k]) continue;
            arrays[k] =
                codes ? buffers_.take<int16_t>(packets, samples) : buffers_.take<double>(packets, samples);
            data[k] = arrays[k].mutable_data();
        }
        // Source code 0 is the software trigger: the wait then triggers the module itself.
        armAndWait(vi, source == 0, seconds);
        {
            py::gil_scoped_release release;
            // Reads from packet 1 for the configured packet count. The count fits `int16_t`, since
            // packets never exceed 8192.
            check("nextarq_readData", nextarq_readData(vi, 1, static_cast<int16_t>(packets), data[0], data[1],
                                                       codes ? NEXTARQ_FORMAT_CODES : NEXTARQ_FORMAT_VOLTS));
        }
        // Set only after a successful read, so a failed or interrupted acquisition leaves the
        // previous record in place.
        lastRecord_ = record(vi, packets, samples, presamples, source, codes);
        return py::make_tuple(channels_[0] ? py::object(arrays[0]) : py::none(),
                              channels_[1] ? py::object(arrays[1]) : py::none());
    }

    py::dict measure(const py::object &rowsArgument, const py::object &timeout) {
        const uint32_t vi = session();
        // Rows and timeout are checked before the module is touched, so a bad row never arms it.
        const Rows rows = parseRows(rowsArgument);
        const double seconds = secondsArgument(timeout);
        if (!channels_[0] && !channels_[1])
            badValue("both channels are switched off (configure(channels=...))");
        uint16_t packets = 0, source = 0, slope = 0;
        uint32_t samples = 0, presamples = 0;
        double level = 0.0;
        check("nextarq_configTime_q", nextarq_configTime_q(vi, &packets, &samples, &presamples));
        check("nextarq_configTrigger_q", nextarq_configTrigger_q(vi, &source, &slope, &level));
        armAndWait(vi, source == 0, seconds);
        // As tarq-cli measure: packet 1 of the acquisition, in volts.
        std::array<std::vector<double>, 2> volts;
        {
            py::gil_scoped_release release;
            for (int k = 0; k < 2; ++k)
                if (channels_[k]) volts[k].resize(samples);
            check("nextarq_readData",
                  nextarq_readData(vi, 1, 1, channels_[0] ? volts[0].data() : nullptr,
                                   channels_[1] ? volts[1].data() : nullptr, NEXTARQ_FORMAT_VOLTS));
        }
        // The record describes what was read: one packet, in volts.
        lastRecord_ = record(vi, 1, samples, presamples, source, false);
        return measureChannels({volts[0], volts[1]}, channels_, rows, kDt, band(vi),
                               shell::firstSampleTime(source, samples, presamples));
    }

    py::tuple selftest() {
        const uint32_t vi = session();
        int16_t result = 0;
        char message[NEXTARQ_MESSAGE_SIZE] = {};
        int32_t status = 0;
        {
            py::gil_scoped_release release;
            // A single blocking driver call: no Ctrl-C poll is possible until it returns.
            status = nextarq_self_test(vi, &result, message);
        }
        // The driver's self-test is one call: Ctrl-C during it takes effect when it returns.
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        // A failed check of the test itself is reported as `passed == False`; any other negative
        // status raises. Since `passed` needs a status of exactly 0, a positive warning also
        // reports False.
        if (status < 0 && status != NEXTARQ_ERROR_SELF_TEST) check("nextarq_self_test", status);
        const std::string protocol = shell::procedureText(shell::protocolText(message, NEXTARQ_MESSAGE_SIZE),
                                                          shell::languageFromEnvironment());
        return py::make_tuple(status == 0, protocol);
    }

    py::tuple ramtest(const py::object &kindArgument, const py::object &packets, const py::object &samples) {
        const uint32_t vi = session();
        int kind = -1;
        // "volume" maps to kind 5; ints 0 to 4 map to themselves; a bool is refused. An int
        // outside 0 to 4 is a `ValueError`, while any other type, including another string, is a
        // `TypeError`.
        if (py::isinstance<py::str>(kindArgument) && kindArgument.cast<std::string>() == "volume") {
            kind = 5;
        } else if (py::isinstance<py::int_>(kindArgument) && !py::isinstance<py::bool_>(kindArgument)) {
            const long long k = kindArgument.cast<long long>();
            if (k >= 0 && k <= 4) kind = static_cast<int>(k);
        } else {
            throw py::type_error("kind must be 0 to 4 or \"volume\"");
        }
        if (kind < 0) badValue("kind must be 0 to 4 or \"volume\"");
        std::optional<uint16_t> p;
        std::optional<uint32_t> n;
        if (!packets.is_none()) p = packetsArgument(packets);
        if (!samples.is_none()) n = samplesArgument(samples);
        const int language = shell::languageFromEnvironment();
        // Declared outside the released scope, so it outlives the test and can raise once the GIL
        // is back.
        Interrupt interrupt;
        shell::ProtocolledRamTest run;
        {
            py::gil_scoped_release release;
            shell::RamTestSession session;
            session.vi = vi;
            session.language = language;
            session.config = shell::moduleSettings(vi);
            // The test continues while this returns true; the progress counts it is given are not
            // used.
            session.step = [&interrupt](uint64_t, uint64_t) { return !interrupt.poll(); };
            // A copy of the module's settings from before the run, used to put the time base back
            // afterwards.
            const shell::PanelConfig settings = session.config;
            shell::VolumeTestSize size;
            // The volume test takes its size from the arguments and otherwise uses
            // `VolumeTestSize`'s own defaults. The pattern tests instead run over a changed panel
            // time base.
            if (kind == 5) {
                if (p) size.packets = *p;
                if (n) size.samples = *n;
            } else {
                // The pattern tests run over the panel's time base: the one asked for, restored after.
                if (p) session.config.packetCount = *p;
                if (n) session.config.packetSamples = *n;
            }
            run = shell::ramTestWithProtocol(session, kind, size);
            // The time base is rewritten only when the run left it different from the copy, with
            // the copy's presamples.
            if (session.config.packetCount != settings.packetCount ||
                session.config.packetSamples != settings.packetSamples)
                nextarq_configTime(vi, settings.packetCount, settings.packetSamples, settings.preTrigger);
        }
        // An interrupted test raises `KeyboardInterrupt` here and returns no protocol.
        interrupt.raiseIfPending();
        const shell::RamTestResult &r = run.result;
        const std::string &protocol = run.protocol;
        // Only a Pass verdict counts as passed.
        return py::make_tuple(r.verdict == shell::Verdict::Pass, protocol);
    }

    py::array coefficients() const {
        const uint32_t vi = session();
        shell::WorkingCoefficients t{};
        int32_t status = 0;
        {
            py::gil_scoped_release release;
            // The block is read into a table of exactly `sizeof t` bytes. Its status is checked
            // only after the GIL is back, because `check` may throw.
            status = nextarq_readCoefficients(vi, 1, &t, sizeof t);
        }
        check("nextarq_readCoefficients", status);
        return table(t);
    }

    py::array writeCoefficients(const py::object &tableArgument, const py::object &serialArgument) {
        const uint32_t vi = session();
        // Shape and type are checked before the serial, and both before anything is written.
        const shell::WorkingCoefficients t = tableOf(tableArgument);
        uint32_t entered = 0;
        if (!serialArgument.is_none()) {
            const long long s = wholeArgument(serialArgument, "serial");
            if (s < 0 || s > 0xFFFFFFFFll) badValue("serial must be 0 to 4294967295");
            entered = static_cast<uint32_t>(s);
        }
        // Without a serial, `store` keeps the serial already stored.
        store(vi, t, !serialArgument.is_none(), entered);
        // Returns the block as the module now holds it, read back through the driver.
        return coefficients();
    }

    py::array calibrate(long long channel, const std::string &generator, bool write, long long samples,
                        const py::object &serialArgument);

  private:
    // Every public call that needs the module goes through here first, so a closed module raises
    // `tarq.Error` before any other work.
    uint32_t session() const {
        if (!vi_) throw DriverError{NEXTARQ_ERROR_NO_RECORD, "tarq.Module"};
        return vi_;
    }
    // The module session closes before the carrier session. Zeroing both makes repeated calls do
    // nothing.
    void closeSessions() {
        if (vi_) nextarq_close(vi_);
        if (nhvi_) nexhost_close(nhvi_);
        vi_ = nhvi_ = 0;
    }
    static std::tm now() {
        const std::time_t t = std::time(nullptr);
        std::tm tm{};
        localtime_r(&t, &tm);
        return tm;
    }
    // The span code as the panel means it: the driver names every upper band 5, the code set is kept.
    int band(uint32_t vi) const {
        int16_t b = 0;
        check("nextarq_configSpanF_q", nextarq_configSpanF_q(vi, &b));
        return b >= 5 && spanCode_ >= 5 ? spanCode_ : b;
    }
    // Arms and waits with the GIL released; Ctrl-C and the time-out stop the module (its settings
    // stay) and raise.
    void armAndWait(uint32_t vi, bool softwareTrigger, double seconds) {
        Interrupt interrupt;
        int32_t status = 0;
        {
            py::gil_scoped_release release;
            status = shell::armAndWait(vi, softwareTrigger, &Interrupt::callback, &interrupt, seconds);
        }
        interrupt.raiseIfPending();
        check("nextarq_ready_q", status);
    }
    py::dict record(uint32_t vi, uint16_t packets, uint32_t samples, uint32_t presamples, uint16_t source,
                    bool codes) const {
        const int b = band(vi);
        // Clamped into the coefficient table's band range, so an unexpected driver value still
        // indexes `working_` within bounds.
        const int index = std::min(std::max(b, 0), NEXTARQ_BANDS - 1);
        // A software trigger marks sample 0. A hardware trigger marks the presamples, capped at
        // the packet length. Every packet gets the same value.
        const uint32_t trigger = source == 0 ? 0 : std::min(presamples, samples);
        py::list triggers;
        for (uint16_t i = 0; i < packets; ++i)
            triggers.append(trigger);
        py::object applied = py::none();
        // Codes are not converted, so no coefficients are reported for them.
        if (!codes)
            applied = py::dict(
                "gain"_a = py::make_tuple(working_.channel[0].gain[index], working_.channel[1].gain[index]),
                "offset"_a =
                    py::make_tuple(working_.channel[0].offset[index], working_.channel[1].offset[index]));
        return py::dict(
            "dt"_a = kDt, "packets"_a = packets, "samples"_a = samples, "presamples"_a = presamples,
            "trigger"_a = kTriggerNames[source < 5 ? source : 0], "trigger_index"_a = py::tuple(triggers),
            "first_sample_time"_a = shell::firstSampleTime(source, samples, presamples), "band"_a = b,
            "codes"_a = codes, "channels"_a = py::make_tuple(channels_[0], channels_[1]),
            "resource"_a = resource_, "position"_a = position_, "serial"_a = serial_,
            "coefficients"_a = applied, "time"_a = utcNow());
    }
    // Copies `sizeof t` bytes into 2 × 2 × `kCoefficientBands` doubles. The table struct must be
    // exactly that many doubles, in channel, gain/offset, band order.
    static py::array table(const shell::WorkingCoefficients &t) {
        py::array_t<double> a({2, 2, shell::kCoefficientBands});
        std::memcpy(a.mutable_data(), &t, sizeof t);
        return a;
    }
    static shell::WorkingCoefficients tableOf(const py::object &value) {
        // `forcecast` with `c_style` converts, for example, a float32 or Fortran-ordered array
        // into a C-ordered float64 copy, so the `memcpy` below reads the expected layout.
        const auto a = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(value);
        if (!a) throw py::type_error("the table must be an array of numbers of shape (2, 2, 10)");
        if (a.ndim() != 3 || a.shape(0) != 2 || a.shape(1) != 2 || a.shape(2) != shell::kCoefficientBands)
            badValue("the table must have shape (2, 2, 10): channel, gain/offset, band");
        shell::WorkingCoefficients t{};
        std::memcpy(&t, a.data(), sizeof t);
        return t;
    }
    // The write as the panel checks it: values and serial first, the block read back after.
    void store(uint32_t vi, const shell::WorkingCoefficients &t, bool serialGiven, uint32_t entered) {
        // The stored serial is read first; a failed read counts as serial 0. `checkWrite` checks
        // the values and chooses the serial, and a problem is a `ValueError` before the flash is
        // touched. `storeAndVerify` then writes the block and compares the read-back: a driver
        // failure raises `DriverError`, and a mismatch raises `TextError` with the flash status.
        // Only success updates `working_` and `serial_`.
        const int language = shell::languageFromEnvironment();
        char date[NEXTARQ_COEFFICIENT_DATE_SIZE] = {};
        uint32_t stored = 0;
        if (nextarq_readCoefficientInfo(vi, date, &stored) != 0) stored = 0;
        // Without a serial argument, the stored one is passed as the entered serial too.
        shell::WriteResult w = shell::checkWrite(t, stored, serialGiven ? entered : stored, serialGiven);
        if (w.check.problem != shell::CalibrationProblem::None)
            badValue(shell::calibrationMessage(w.check.problem, language, w.check.channel, w.check.band));
        {
            py::gil_scoped_release release;
            w = shell::storeAndVerify(vi, t, w.serial);
        }
        // `w.function` names whichever driver call of the write or the read-back failed.
        check(w.function, w.status);
        if (w.check.problem != shell::CalibrationProblem::None)
            throw TextError{shell::calibrationMessage(w.check.problem, language), NEXTARQ_ERROR_FLASH};
        working_ = t;
        serial_ = w.serial;
    }

    std::string resource_;
    long long position_ = 0;
    // The carrier (`nhvi_`) and module (`vi_`) driver sessions. 0 means not open, and `closed()`
    // tests `vi_`.
    uint32_t nhvi_ = 0, vi_ = 0;
    uint32_t serial_ = 0;
    std::string revision_;
    // The last band code set through `configure`, used by `band()` to tell the upper bands apart.
    int spanCode_ = 0;
    // Both channels are on until `configure(channels=...)` changes them. The setting lives only in
    // this object.
    std::array<bool, 2> channels_ = {true, true};
    shell::WorkingCoefficients working_{}; // what the driver converts with, as far as this session knows
    // The dict of the last successful acquisition, or None before the first one.
    py::object lastRecord_ = py::none();
    ArrayPool buffers_;
};

// ---- calibration -------------------------------------------------------------------------------

std::string generatorText(int32_t status) {
    // The generator driver's own error text, in the user's language.
    char text[RSSMB_TEXT_SIZE] = {};
    rssmb_error_message_lang(status, shell::languageFromEnvironment(), text);
    return text;
}

// The calibration's host for a script: the generator through rssmb, records through the driver, and
// Ctrl-C between steps and while waiting for a record. Runs with the GIL released.
class ScriptHost : public shell::CalibrationHost {
  public:
    // Takes over the generator session: the destructor closes it.
    ScriptHost(uint32_t vi, uint32_t generator, Interrupt &interrupt)
        : vi_(vi), generator_(generator), interrupt_(interrupt) {}
    ~ScriptHost() override {
        if (generator_) rssmb_close(generator_);
    }
    int32_t setGenerator(double hz, double dbm, bool on) override {
        // Without a generator session, it returns the VISA invalid-object status instead of
        // calling the generator.
        if (!generator_) return VI_ERROR_INV_OBJECT;
        shell::GeneratorFailure f;
        // On failure, the text is kept for the `TextError` that `calibrate` raises. When the
        // instrument was queried and reported a nonzero code, its own message is appended.
        if (const int32_t s = shell::tuneGenerator(generator_, hz, dbm, on, f); s < 0) {
            failure = generatorText(s);
            if (f.queried && f.code != 0) failure += " (" + f.text + ")";
            failureStatus = s;
            return s;
        }
        // Waits for the generator's output to settle after each successful change. This blocks the
        // calling thread, which does not hold the GIL.
        std::this_thread::sleep_for(std::chrono::duration<double>(shell::kGeneratorSettleSeconds));
        return 0;
    }
    int32_t acquire(int channel, std::vector<double> &volts) override {
        const int32_t s = shell::acquireWithDriver(vi_, channel, volts, &Interrupt::callback, &interrupt_);
        // `kRunStopped` is the stop a Ctrl-C causes, so it is not recorded as a driver failure.
        if (s != 0 && s != shell::kRunStopped) {
            failureStatus = s;
            failureFunction = "nextarq_readData";
        }
        return s;
    }
    // Answers true once a Ctrl-C is pending.
    bool stepDone(int, int, const shell::WorkingCoefficients *) override { return interrupt_.poll(); }
    // Records the failing call, so `calibrate` can raise `DriverError` with its name.
    void driverFailed(const char *function, int32_t status) override {
        failureStatus = status;
        failureFunction = function;
    }
    // Read back by `calibrate` once the run has ended, before the host goes out of scope.
    std::string failure;
    const char *failureFunction = "";
    int32_t failureStatus = 0;

  private:
    uint32_t vi_;
    uint32_t generator_;
    Interrupt &interrupt_;
};

py::array Module::calibrate(long long channel, const std::string &generator, bool write, long long samples,
                            const py::object &serialArgument) {
    // Channel, generator, sample count and serial are all checked before any instrument is opened.
    // The sample-count message is taken in language 1, whatever the environment says.
    const uint32_t vi = session();
    if (channel != 1 && channel != 2) badValue("channel must be 1 or 2");
    if (generator.empty())
        badValue("generator must be a VISA resource, e.g. TCPIP0::127.0.0.1::5025::SOCKET");
    if (samples < static_cast<long long>(shell::kMinCalibrationRecord) || samples > 16 * 1024 * 1024 ||
        samples % 8)
        badValue(shell::calibrationMessage(shell::CalibrationProblem::RecordTooShort, 1) +
                 " (samples: a multiple of 8 from 1024 to 16777216)");
    uint32_t entered = 0;
    if (!serialArgument.is_none()) {
        const long long s = wholeArgument(serialArgument, "serial");
        if (s < 0 || s > 0xFFFFFFFFll) badValue("serial must be 0 to 4294967295");
        entered = static_cast<uint32_t>(s);
    }
    const int language = shell::languageFromEnvironment();
    Interrupt interrupt;
    shell::CalibrationResult r;
    std::string failure;
    const char *failureFunction = "";
    int32_t failureStatus = 0, opened = 0;
    {
        // Everything in this block runs without the GIL. The host, and with it the generator
        // session, is destroyed at the block's end, so the generator is closed before Python runs
        // again.
        py::gil_scoped_release release;
        uint32_t gen = 0;
        opened = rssmb_init(generator.c_str(), 1, 0, &gen);
        if (opened >= 0) {
            // A 10 s VISA timeout on the generator session.
            viSetAttribute(gen, VI_ATTR_TMO_VALUE, 10000);
            ScriptHost host(vi, gen, interrupt);
            int32_t status = 0;
            // This session's working table is the one held: the other channel keeps what it has.
            const shell::WorkingCoefficients start = shell::tableToStartFrom(vi, &working_, status);
            r = shell::runCalibration(vi, static_cast<int>(channel) - 1, start, working_,
                                      serialArgument.is_none() ? serial_ : entered,
                                      static_cast<uint32_t>(samples), host);
            // Copied out because `host` is destroyed at the end of the block.
            failure = host.failure;
            failureFunction = host.failureFunction;
            failureStatus = host.failureStatus;
        } else if (gen) {
            rssmb_close(gen);
        }
    }
    if (opened < 0)
        throw TextError{std::string(tr("Нет связи с внешним генератором сигнала",
                                       "No connection with the external signal generator")) +
                            ": " + generatorText(opened),
                        opened};
    // A Ctrl-C raises `KeyboardInterrupt` before the run's end state is looked at.
    interrupt.raiseIfPending();
    switch (r.end) {
    case shell::RunEnd::Done:
        break;
    case shell::RunEnd::RecordRefused:
        throw TextError{shell::calibrationMessage(r.problem, language, static_cast<int>(channel) - 1, r.band),
                        {}};
    case shell::RunEnd::GeneratorFailed:
        throw TextError{failure, failureStatus};
    // Any other end: a recorded driver failure raises `DriverError` with its function; otherwise
    // the generic "did not finish" text is raised, with the run's status when it is nonzero.
    default:
        if (failureStatus < 0) throw DriverError{failureStatus, failureFunction};
        throw TextError{tr("Калибровка не завершена; коэффициенты не изменены",
                           "The calibration did not finish; the coefficients are unchanged"),
                        r.status ? std::optional<int32_t>(r.status) : std::nullopt};
    }
    // Reached only for a finished run. From here on, the session's records report the new table,
    // whether or not it is written.
    working_ = r.table;
    // With `write`, the new table goes through the same checks and read-back as
    // `write_coefficients`.
    if (write) store(vi, r.table, !serialArgument.is_none(), entered);
    return table(r.table);
}

// ---- module-level functions --------------------------------------------------------------------

py::list instruments() {
    std::vector<shell::CarrierListing> carriers;
    {
        py::gil_scoped_release release;
        // The carrier listing runs without the GIL. The docstring states that listing does not
        // connect to any module.
        shell::listCarriers(carriers);
    }
    py::list out;
    for (const shell::CarrierListing &c : carriers)
        for (const auto &p : c.positions)
            if (p.present)
                out.append(py::dict("resource"_a = c.resource, "position"_a = p.position,
                                    "type"_a = p.type == NEXHOST_TYPE_TARQ ? py::object(py::str("TARQ"))
                                                                           : py::object(py::int_(p.type))));
    return out;
}

py::dict measureArrays(const py::object &ch1, const py::object &ch2, const py::object &rowsArgument,
                       double dt, const py::object &bandArgumentValue) {
    // Rows, `dt` and band are checked before the arrays are converted.
    const Rows rows = parseRows(rowsArgument);
    if (!std::isfinite(dt) || dt <= 0.0) badValue("dt must be a positive number of seconds");
    const int band = bandArgument(bandArgumentValue);
    // Channel 1 is required; channel 2 counts as present only when given.
    const std::array<bool, 2> present = {true, !ch2.is_none()};
    const Packet a = samplesOf(ch1, "ch1");
    const Packet b = present[1] ? samplesOf(ch2, "ch2") : Packet();
    if (present[1] && b.size() != a.size()) badValue("ch1 and ch2 must be of one length");
    // A time offset of 0 means that time rows count from the first sample, since arrays from a
    // script carry no trigger position.
    return measureChannels({spanOf(a), present[1] ? spanOf(b) : std::span<const double>()}, present, rows, dt,
                           band, 0.0);
}

py::tuple spectrum(const py::object &samples, const std::string &window, double dt,
                   const py::object &bandValue) {
    // A window's index here is the index the spectrum builder takes, so the order must match
    // `kSpectrumWindowCount`'s table and the `WINDOWS` tuple made at import.
    static const char *const kWindows[shell::kSpectrumWindowCount] = {
        "none", "hanning", "hamming", "blackman-harris", "exact-blackman", "blackman", "flattop"};
    int w = -1;
    for (int i = 0; i < shell::kSpectrumWindowCount; ++i)
        if (window == kWindows[i]) w = i;
    if (w < 0)
        badValue("window must be one of \"none\", \"hanning\", \"hamming\", \"blackman-harris\", "
                 "\"exact-blackman\", \"blackman\", \"flattop\"");
    if (!std::isfinite(dt) || dt <= 0.0) badValue("dt must be a positive number of seconds");
    const int band = bandArgument(bandValue);
    const Packet packet = samplesOf(samples, "samples");
    const std::span<const double> x = spanOf(packet);
    // A single sample gives no spectrum to compute, so it is refused.
    if (x.size() < 2) badValue("samples must hold at least 2 values");
    shell::SpectrumSettings settings;
    settings.window = w;
    settings.spanCode = band;
    settings.dt = dt;
    shell::SpectrumBuilder builder;
    shell::SpectrumStatus status;
    {
        py::gil_scoped_release release;
        // Built for one channel, with the second left empty.
        status = builder.build(x, {}, settings);
    }
    if (status == shell::SpectrumStatus::TooLarge)
        badValue(shell::spectrumMessage(status, shell::languageFromEnvironment()));
    // `std::bad_alloc` reaches Python as `MemoryError`.
    if (status == shell::SpectrumStatus::OutOfMemory) throw std::bad_alloc();
    if (status != shell::SpectrumStatus::Ok)
        throw TextError{shell::spectrumMessage(status, shell::languageFromEnvironment()), {}};
    const shell::ChannelSpectrum &c = builder.channel(0);
    // One value per bin from the builder's first channel.
    const auto n = static_cast<py::ssize_t>(c.dbm.size());
    py::array_t<double> hz(n), dbm(n);
    double *f = hz.mutable_data();
    const bool upper = shell::isUpperBand(band);
    for (py::ssize_t j = 0; j < n; ++j)
        f[j] = shell::binFrequency(j, c.df, upper);
    std::memcpy(dbm.mutable_data(), c.dbm.data(), static_cast<size_t>(n) * sizeof(double));
    return py::make_tuple(hz, dbm);
}

// Python source, run in the module's namespace at import, that defines `tarq.Error` with its
// `status` and `function` attributes.
const char *kErrorClass = R"(
class Error(Exception):
    """A call of the module failed.

    str(error) is the driver's (or generator's) text in the language tarq-cli uses (TARQ_LANG, then
    LANG: English when it starts with "en", Russian otherwise); .status is the driver's status code
    (a negative int, e.g. -1074003967 for 0xBFFC0801), or None for a failure that has no status;
    .function names the call that failed, when there is one.
    """

    def __init__(self, message, status=None, function=None):
        super().__init__(message)
        self.status = status
        self.function = function
)";

} // namespace

PYBIND11_MODULE(tarq, m) {
    m.doc() =
        R"(The TARQ digitizer from Python: acquire straight into numpy arrays, measure, calibrate and test.

    >>> import tarq
    >>> tarq.instruments()
    [{'resource': 'PXI0::1::INSTR', 'position': 1, 'type': 'TARQ'}]
    >>> with tarq.open("PXI0::1::INSTR", 1) as m:
    ...     m.configure(samples=65536, presamples=0, band=0)
    ...     ch1, ch2 = m.acquire()
    ...     rows = tarq.measure(ch1[0], ch2[0], rows=["rms", "freq", "thd"])

The simulated bench is used unless TARQ_BENCH names a bench file, as for tarq-cli.)";
    // Runs the class definition into the module's own dict, so the class becomes `tarq.Error`.
    py::exec(kErrorClass, m.attr("__dict__"));
    // Kept for the process, so the exception translator can build errors at any time.
    errorType = m.attr("Error");
    m.attr("Error").attr("__module__") = "tarq";
    m.attr("DRIVER_REVISION") = NEXTARQ_DRIVER_REVISION;
    // Splits the default row text at its commas. For example, "rms,freq" gives `["rms", "freq"]`.
    // A missing comma makes `find` return `npos`, which is clamped to the text's end and ends the
    // loop.
    m.attr("DEFAULT_ROWS") = [] {
        py::list rows;
        std::string text = shell::kDefaultScriptRows;
        for (size_t start = 0; start <= text.size();) {
            const size_t comma = std::min(text.find(',', start), text.size());
            rows.append(text.substr(start, comma - start));
            start = comma + 1;
        }
        return rows;
    }();
    // Must list the same names in the same order as the tables in `spectrum` and `kTriggerNames`.
    m.attr("WINDOWS") = py::make_tuple("none", "hanning", "hamming", "blackman-harris", "exact-blackman",
                                       "blackman", "flattop");
    m.attr("TRIGGERS") = py::make_tuple("software", "ch1", "ch2", "sync", "carrier");

    // Turns the two C++ failure types into `tarq.Error`. Any other exception is not caught here
    // and goes on to pybind11's other translators.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const DriverError &e) {
            // The error object carries the driver text, the status and the failing function.
            const py::object error = errorType(driverText(e.status), e.status, e.function);
            PyErr_SetObject(errorType.ptr(), error.ptr());
        } catch (const TextError &e) {
            // A text failure has no function. Its status is given only when it has one.
            const py::object error = errorType(
                e.text, e.status ? py::object(py::int_(*e.status)) : py::object(py::none()), py::none());
            PyErr_SetObject(errorType.ptr(), error.ptr());
        }
    });

    m.def("instruments", &instruments, R"(instruments() -> list of dict

Every occupied mezzanine position of every carrier (the bench's, or the one TARQ_BENCH names):
{"resource": str, "position": 1-4, "type": "TARQ" or the module type code (int)}. Modules are only
looked at, never connected (connecting resets a module).)");

    // `open` returns a `unique_ptr`, which matches the class's default holder.
    py::class_<Module>(
        m, "Module", R"(A connected TARQ module (tarq.open). A context manager: leaving the with block closes
it. After close() every call raises tarq.Error; a second close() does nothing.)")
        .def_property_readonly("resource", &Module::resource, "The carrier's VISA resource.")
        .def_property_readonly("position", &Module::position, "The mezzanine position, 1 to 4.")
        .def_property_readonly("serial", &Module::serial,
                               "The serial number of the module's coefficient block.")
        .def_property_readonly("revision", &Module::revision,
                               "The module's hardware version, as the driver reports it.")
        .def_property_readonly("closed", &Module::closed, "True once the module is closed.")
        .def_property_readonly("last_record", &Module::lastRecord,
                               R"(What the last acquisition (acquire or measure) was, or None:
a dict with dt (s), packets, samples, presamples, trigger (source name), trigger_index (the trigger's
sample in each packet: presamples with a hardware trigger, 0 with the software trigger),
first_sample_time (s, from the trigger), band, codes, channels, resource, position, serial,
coefficients ({"gain": (ch1, ch2), "offset": (ch1, ch2)} of the band applied to volts; None for
codes) and time (UTC datetime of the end of the acquisition).)")
        .def_property_readonly("settings", &Module::settings,
                               R"(The settings read back from the module: a dict with packets,
samples, presamples, band, trigger, slope, level_dbm, gain_db (a pair; None on a module without
gain control) and channels (a pair of bools).)")
        .def("close", &Module::close, "Closes the driver session. Closing again does nothing.")
        .def(
            "__enter__", [](Module &self) -> Module & { return self; }, py::return_value_policy::reference)
        .def("__exit__",
             [](Module &self, const py::object &, const py::object &, const py::object &) {
                 // Closes on every exit. Returning False lets an exception raised in the block
                 // propagate.
                 self.close();
                 return false;
             })
        .def("__repr__", &Module::repr)
        .def("configure", &Module::configure, py::kw_only(), "packets"_a = py::none(),
             "samples"_a = py::none(), "presamples"_a = py::none(), "band"_a = py::none(),
             "trigger"_a = py::none(), "slope"_a = py::none(), "level_dbm"_a = py::none(),
             "gain_db"_a = py::none(), "channels"_a = py::none(),
             R"(configure(*, packets=None, samples=None, presamples=None, band=None, trigger=None, slope=None,
          level_dbm=None, gain_db=None, channels=None)

Sets any subset of the acquisition settings; what is not given stays. Every value is checked
before the module is touched (ValueError, TypeError):
  packets     1 to 8192 packets per acquisition
  samples     samples per packet, a multiple of 8 from 8 (packets x samples at most 2**31 - 1)
  presamples  samples before the trigger, a multiple of 8, at most samples - 8 (hardware triggers)
  band        0 to 4 (50 MHz bands from DC), 5 to 9 the bands of 250-500 MHz
  trigger     "software", "ch1", "ch2", "sync" or "carrier"
  slope       "rising" or "falling"
  level_dbm   trigger level, -40 to 0 dBm
  gain_db     (ch1, ch2): 0 to 20 dB in steps of 0.25 dB; None in the pair keeps that channel's
  channels    (ch1, ch2): which channels acquire returns (a switched-off one gives None)
A driver failure raises tarq.Error.)")
        .def("acquire", &Module::acquire, "codes"_a = false, "timeout"_a = py::none(),
             R"(acquire(codes=False, timeout=None) -> (ch1, ch2)

Arms the module with its settings, triggers it (software trigger) or waits for its trigger, and
reads every packet straight into numpy arrays of shape (packets, samples): float64 volts through
the module's coefficients, or int16 converter codes with codes=True. A switched-off channel gives
None. timeout (seconds) ends a wait for a trigger that does not come with tarq.Error (the module is
stopped, its settings kept); None waits until Ctrl-C, which stops the module and raises
KeyboardInterrupt. See last_record.)")
        .def("measure", &Module::measure, "rows"_a = py::none(), "timeout"_a = py::none(),
             R"(measure(rows=None, timeout=None) -> {1: {row: value}, 2: {row: value}}

Acquires with the current settings and measures packet 1 of both channels as `tarq-cli measure`
does: rows are strings in the syntax of `tarq-cli measure --rows` ("rms", "thd", "power:50",
"band:10e6:1e6"; docs/measurements.md), the result is keyed by the strings as given, None where
the measurement table shows "-" (and for a switched-off channel). None: tarq.DEFAULT_ROWS.
A row given twice is a ValueError. timeout and Ctrl-C end the wait for a trigger as in acquire.)")
        .def("selftest", &Module::selftest, R"(selftest() -> (passed, protocol)

The module's self-test and its protocol text. A driver failure other than a failed check raises
tarq.Error. The self-test is one driver call: Ctrl-C takes effect when it returns.)")
        .def("ramtest", &Module::ramtest, "kind"_a, py::kw_only(), "packets"_a = py::none(),
             "samples"_a = py::none(),
             R"(ramtest(kind, *, packets=None, samples=None) -> (passed, protocol)

A RAM test as tarq-cli ramtest runs it: kind 0 "running 0", 1 "running 1", 2 "increment-16",
3 "increment-32", 4 RAM read, or "volume" (by default 100 packets of 21473280 samples); packets and
samples set the test's time base. The module's settings are restored afterwards. Ctrl-C stops the
test after the packet in progress and raises KeyboardInterrupt.)")
        .def_property_readonly("coefficients", &Module::coefficients,
                               R"(The coefficient block of the module's flash as
an array of shape (2, 2, 10): [channel, 0 gain / 1 offset, band], the block's own order. An erased or
damaged block raises tarq.Error.)")
        .def("write_coefficients", &Module::writeCoefficients, "table"_a, "serial"_a = py::none(),
             R"(write_coefficients(table, serial=None) -> table

Stores a (2, 2, 10) table in the module's flash and makes it the session's working coefficients,
checked as the calibration panel checks a write: gains finite and above 0, offsets finite within
the input range, serial not 0 (None keeps the stored serial) - ValueError otherwise; the block is
read back and compared after the write (tarq.Error when it differs). Returns the table read back.)")
        .def("calibrate", &Module::calibrate, "channel"_a, "generator"_a, "write"_a = false,
             "samples"_a = 8192, "serial"_a = py::none(),
             R"(calibrate(channel, generator, write=False, samples=8192, serial=None) -> table

Calibrates channel 1 or 2 against a signal generator of the SMB family (a VISA resource such as
"TCPIP0::127.0.0.1::5025::SOCKET", cabled to the channel) by the procedure tarq-cli calibrate uses:
the gain at 0 dBm in bands 0 to 4, then the offset with the output off. Returns the new (2, 2, 10)
table, which the session works with from then on; write=True also stores it as write_coefficients
does. A run that does not finish leaves the coefficients as they were and raises tarq.Error (or
KeyboardInterrupt for Ctrl-C, which stops it at its next step).)");

    m.def(
        "open",
        [](const std::string &resource, long long position) {
            // A constructor failure throws, so no `Module` is ever made for a module that could
            // not be connected.
            return std::make_unique<Module>(resource, position);
        },
        "resource"_a, "position"_a, R"(open(resource, position) -> Module

Connects to the TARQ module at `position` (1 to 4) of the carrier `resource` (e.g.
"PXI0::1::INSTR"), which resets it. Use it in a with block, or call close(). A module that cannot be
connected raises tarq.Error with the driver's text.)");

    // `ch2` is optional, and `dt` and `band` default to the module's sample interval and band 0.
    m.def("measure", &measureArrays, "ch1"_a, "ch2"_a = py::none(), "rows"_a = py::none(), "dt"_a = kDt,
          "band"_a = 0,
          R"(measure(ch1, ch2=None, rows=None, dt=2e-9, band=0) -> {1: {...}, 2: {...}}

Measures one packet of each channel (1-D arrays of volts, one length) as `tarq-cli measure --in`
does: the same rows, keys and None for "-" as Module.measure; time rows count from the first sample.
band 5 to 9 reads frequencies in the upper band (250-500 MHz, mirrored). Channel 2's rows are None
when ch2 is not given.)");
    m.def("spectrum", &spectrum, "samples"_a, "window"_a = "blackman", "dt"_a = kDt, "band"_a = 0,
          R"(spectrum(samples, window="blackman", dt=2e-9, band=0) -> (frequencies_hz, dbm)

The front panel's amplitude spectrum of one packet (a 1-D array of volts) in dBm into 50 ohms:
N/2 bins at their true frequencies (in the upper band, bands 5 to 9, from 250 MHz up). Windows:
"none", "hanning", "hamming", "blackman-harris", "exact-blackman", "blackman" (the panel's
default), "flattop".)");
}
