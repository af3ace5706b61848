// SPDX-License-Identifier: GPL-3.0-or-later
#include "scpi_instrument.h"

#include "acquisition_math.h"
#include "calibration_run.h"
#include "instruments.h"
#include "nextarq.h"
#include "ram_tests.h"
#include "spectrum.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

namespace tarq::remote {
namespace {

// Indexed by the driver's trigger source number. The order matches the SOFTware, CH1, CH2, SYNC,
// CARRier choices the parser stores as that number, so a set source reads back under its own name.
constexpr const char *kSources[] = {"SOFT", "CH1", "CH2", "SYNC", "CARR"};

// Bytes per sample in a block: 8 for REAL,64, 4 for REAL,32, and 2 for anything else, which is
// INT,16.
size_t sampleBytes(DataFormat f) {
    return f == DataFormat::Real64 ? 8 : f == DataFormat::Real32 ? 4 : 2;
}

const char *formatName(DataFormat f) {
    return f == DataFormat::Real64 ? "REAL,64" : f == DataFormat::Real32 ? "REAL,32" : "INT,16";
}

// "#<digits><length>" of an IEEE 488.2 definite-length block.
std::string blockHeader(size_t bytes) {
    // The first digit counts the length's digits. For example, 1200 bytes gives "#41200" and 0
    // bytes gives "#10".
    const std::string length = std::to_string(bytes);
    std::string header(1, '#');
    header += std::to_string(length.size());
    header += length;
    return header;
}

// Reverses the bytes of each of `count` values of `width` bytes (big-endian on this machine).
void swapBytes(char *data, size_t count, size_t width) {
    for (size_t i = 0; i < count; ++i)
        std::reverse(data + i * width, data + (i + 1) * width);
}

// A null flag means no stop can be requested, so the test runs on.
bool stopRequested(void *flag) {
    return flag && static_cast<std::atomic<bool> *>(flag)->load();
}

} // namespace

// These match the defaults a new Client starts with, so *RST returns a connection to its opening
// state.
void Client::resetFormats() {
    format = DataFormat::Real64;
    swapped = true;
}

// If the revision query fails, revision_ stays empty: the identity then shows "0" and
// hasGainControl() is false. A failed coefficient read shows serial 0. The spectrum plan is made
// here so that the first measurement does not pay for it.
Dispatcher::Dispatcher(uint32_t vi) : vi_(vi) {
    char driver[NEXTARQ_TEXT_SIZE] = {}, instrument[NEXTARQ_TEXT_SIZE] = {};
    if (nextarq_revision_query(vi, driver, instrument) >= 0) revision_ = instrument;
    char date[NEXTARQ_COEFFICIENT_DATE_SIZE] = {};
    uint32_t serial = 0;
    if (nextarq_readCoefficientInfo(vi, date, &serial) < 0) serial = 0;
    identity_ = "TARQ,TARQ-" + (revision_.empty() ? std::string("0") : revision_) + "," +
                std::to_string(serial) + "," + NEXTARQ_DRIVER_REVISION;
    planPoints();
}

// The measurements transform records of the length in force: its plan is measured from the moment
// the length is known.
void Dispatcher::planPoints() {
    // If the driver cannot report the time settings, no plan is made, and no error is queued
    // because there is no client to hold it.
    uint16_t packets = 0;
    uint32_t samples = 0, presamples = 0;
    if (nextarq_configTime_q(vi_, &packets, &samples, &presamples) >= 0) shell::planSpectrumAhead(samples);
}

// Each error sets the event status bit of its SCPI class. For example, -222 falls in -200..-299
// and sets 0x10. Codes outside the three ranges set no bit.
void Dispatcher::error(Client &c, int code, std::string_view detail) {
    if (code <= -100 && code > -200)
        c.esr |= 0x20; // command error
    else if (code <= -200 && code > -300)
        c.esr |= 0x10; // execution error
    else if (code <= -300 && code > -400)
        c.esr |= 0x08; // device-specific error
    // When the queue is full, its last entry is replaced by -350. The queue stays at kErrorQueue
    // entries and ends with the overflow, and later errors keep overwriting that same slot.
    if (c.errors.size() >= kErrorQueue) {
        c.errors.back() = errorEntry(-350);
        return;
    }
    c.errors.push_back(errorEntry(code, detail));
}

// Only negative statuses fail, so driver warnings pass. The failure is queued as -200, with the
// driver's own message (language 1) as its detail.
bool Dispatcher::driver(Client &c, int32_t status) {
    if (status >= 0) return true;
    char text[NEXTARQ_TEXT_SIZE] = {};
    nextarq_error_message_lang(status, 1, text);
    error(c, -200, text);
    return false;
}

void Dispatcher::answer(Client &c, std::string text) {
    // Every answer after the first one of a line is preceded by ';'. For example, "*OPC?;*ESR?"
    // replies "1;0" and then a newline.
    if (c.answered) text.insert(text.begin(), ';');
    c.answered = true;
    Piece p;
    p.text = std::move(text);
    c.reply.push_back(std::move(p));
}

void Dispatcher::takeLine(Client &c, std::string_view line, bool tooLong) {
    // An overlong line queues only the error and no end marker, so it gives no reply at all.
    if (tooLong) {
        error(c, -223);
        return;
    }
    // Dropping a trailing CR lets CRLF-terminated lines parse like LF-terminated ones.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<Command> units = parseLine(line);
    // A line's units run as one; an empty line still ends the line (no reply).
    for (Command &u : units)
        c.units.push_back(std::move(u));
    // This marker lets run() know where the line ends, so it can close the line's reply with a
    // newline and send the reply whole.
    Command end;
    end.endOfLine = true;
    c.units.push_back(end);
}

bool Dispatcher::run(Client &c, std::vector<Piece> &output) {
    while (!c.units.empty()) {
        // *OPC given during an acquisition sets the operation-complete bit at the first unit run
        // after the acquisition has ended.
        if (c.opcArmed && !acquiring_) {
            c.opcArmed = false;
            c.esr |= 0x01;
        }
        size_t held = 0;
        for (const Piece &p : c.reply)
            held += p.size();
        // Past the cap, the partial reply is sent without the newline. answered stays true, so
        // later answers of the line still get their ';' and the newline still comes at the line's
        // end.
        if (held >= kMaxPendingOutput) {
            for (Piece &p : c.reply)
                output.push_back(std::move(p));
            c.reply.clear();
            return true;
        }
        Command &cmd = c.units.front();
        if (cmd.endOfLine) {
            // Only a line that answered at least one query sends anything. A line of settings
            // alone leaves the output untouched.
            if (c.answered) {
                Piece nl;
                nl.text = "\n";
                c.reply.push_back(std::move(nl));
                for (Piece &p : c.reply)
                    output.push_back(std::move(p));
            }
            c.reply.clear();
            c.answered = false;
            c.units.pop_front();
            continue;
        }
        // Parse errors are queued when their unit is reached, so they take their place among the
        // effects of the line's earlier units.
        if (cmd.error != 0) {
            error(c, cmd.error, cmd.detail);
            c.units.pop_front();
            continue;
        }
        // A waiting unit stays at the front with c.started kept, so the next run() resumes the
        // same unit. started is cleared only once the unit has finished.
        if (execute(c, cmd) == Step::Wait) return false;
        c.started = false;
        c.units.pop_front();
    }
    return true;
}

void Dispatcher::poll() {
    if (!acquiring_) return;
    uint16_t busy = 0;
    const int32_t s = nextarq_ready_q(vi_, &busy);
    // If the driver cannot tell whether the module is busy, the acquisition is stopped and no
    // record is made. start() already left record_ invalid.
    if (s < 0) {
        nextarq_stop(vi_);
        acquiring_ = false;
        return;
    }
    if (busy) return;
    acquiring_ = false;
    // The settings read when the acquisition was armed become the record's description, together
    // with the data now in the module.
    record_ = armed_;
    record_.valid = true;
}

void Dispatcher::abort() {
    // An aborted acquisition leaves record_ invalid. A parked READ or MEASure then reports -230,
    // and FETCh reports "no acquisition".
    if (!acquiring_) return;
    nextarq_stop(vi_);
    acquiring_ = false;
}

bool Dispatcher::start(Client &c) {
    if (!channels_[0] && !channels_[1]) {
        error(c, -221, "both channels are off");
        return false;
    }
    // The settings are read before arming, so the record describes what the module was armed with.
    // Any driver failure returns before anything changes.
    Record r;
    double level = 0.0;
    uint16_t slope = 0;
    int16_t band = 0;
    if (!driver(c, nextarq_configTime_q(vi_, &r.packets, &r.samples, &r.presamples)) ||
        !driver(c, nextarq_configTrigger_q(vi_, &r.source, &slope, &level)) ||
        !driver(c, nextarq_configSpanF_q(vi_, &band)))
        return false;
    r.band = band;
    // The old record and its cached volts are dropped before arming. A failed arm therefore leaves
    // no stale record behind. measured_ returns to packet 1.
    record_.valid = false;
    cachedPacket_ = 0;
    measured_ = 1;
    if (!driver(c, shell::armModule(vi_, r.source == 0))) return false;
    armed_ = r;
    acquiring_ = true;
    // Each start advances started_. This count latches the operation event bit for every client
    // until that client reads it.
    ++started_;
    return true;
}

bool Dispatcher::hasGainControl() const {
    // Gain control is assumed only for a known revision other than "0".
    return !revision_.empty() && revision_ != "0";
}

Dispatcher::Step Dispatcher::execute(Client &c, Command &cmd) {
    // What needs the running acquisition finished waits for it; settings are refused meanwhile.
    const bool waits = cmd.id == Id::Opc ? cmd.query
                                         : cmd.id == Id::Wai || cmd.id == Id::FetchWaveform ||
                                               cmd.id == Id::FetchRow || cmd.id == Id::Preamble ||
                                               cmd.id == Id::ReadWaveform || cmd.id == Id::MeasureRow;
    // A waiting unit leaves its client parked. Settings are not in this list: setting() refuses
    // them with -221 while an acquisition runs.
    if (acquiring_ && waits) return Step::Wait;
    switch (cmd.id) {
    case Id::Idn:
        answer(c, identity_);
        return Step::Done;
    case Id::Rst:
        reset(c);
        return Step::Done;
    case Id::Cls:
        c.errors.clear();
        c.esr = 0;
        c.opcArmed = false;
        // Setting operationSeen to started_ clears this client's latched operation event.
        c.operationSeen = started_;
        return Step::Done;
    case Id::Opc:
        if (cmd.query)
            answer(c, "1");
        else if (acquiring_)
            c.opcArmed = true;
        else
            c.esr |= 0x01;
        return Step::Done;
    case Id::Wai:
        return Step::Done;
    // Reading the event status register clears it.
    case Id::Esr:
        answer(c, nr1(c.esr));
        c.esr = 0;
        return Step::Done;
    case Id::Ese:
    case Id::Sre:
        if (cmd.query)
            answer(c, nr1(cmd.id == Id::Ese ? c.ese : c.sre));
        else
            (cmd.id == Id::Ese ? c.ese : c.sre) = static_cast<unsigned>(cmd.whole);
        return Step::Done;
    case Id::Stb: {
        // The status byte is built from: bit 2 for a non-empty error queue, bit 5 when an event
        // bit enabled by *ESE is set, and bit 7 during an acquisition. Bit 6 is set when any other
        // bit is enabled by *SRE. For example, queued errors with *SRE 4 give 4|64 = 68.
        unsigned stb = 0;
        if (!c.errors.empty()) stb |= 0x04;
        if (c.esr & c.ese) stb |= 0x20;
        if (acquiring_) stb |= 0x80;
        if (stb & c.sre & ~0x40u) stb |= 0x40;
        answer(c, nr1(stb));
        return Step::Done;
    }
    case Id::Tst:
        selfTest(c);
        return Step::Done;
    case Id::SystemError:
        // The oldest error comes first. An empty queue answers 0,"No error".
        if (c.errors.empty()) {
            answer(c, errorEntry(0));
        } else {
            answer(c, c.errors.front());
            c.errors.pop_front();
        }
        return Step::Done;
    case Id::SystemVersion:
        answer(c, "1999.0");
        return Step::Done;
    case Id::OperationEvent:
        // Bit 4: measuring, latched from each start until read.
        answer(c, nr1(acquiring_ || c.operationSeen != started_ ? 16 : 0));
        c.operationSeen = started_;
        return Step::Done;
    case Id::QuestionableEvent:
        answer(c, "0");
        return Step::Done;
    case Id::StatusPreset:
        c.operationSeen = started_;
        return Step::Done;
    case Id::Initiate:
        // If start() fails, it has already queued its own error.
        if (acquiring_)
            error(c, -213);
        else
            start(c);
        return Step::Done;
    case Id::Abort:
        abort();
        return Step::Done;
    case Id::FormatData:
        if (cmd.query)
            answer(c, formatName(c.format));
        else
            c.format = cmd.format;
        return Step::Done;
    case Id::FormatBorder:
        if (cmd.query)
            answer(c, c.swapped ? "SWAP" : "NORM");
        else
            c.swapped = cmd.on;
        return Step::Done;
    case Id::FetchWaveform:
        // A packet of 0 (none given) means packet 1.
        fetchWaveform(c, cmd, cmd.packet ? cmd.packet : 1);
        return Step::Done;
    case Id::Preamble: {
        // Without a valid record, the preamble describes the settings now in force, read from the
        // driver.
        Record r = record_;
        if (!r.valid) {
            int16_t band = 0;
            double level = 0.0;
            uint16_t slope = 0;
            if (!driver(c, nextarq_configTime_q(vi_, &r.packets, &r.samples, &r.presamples)) ||
                !driver(c, nextarq_configTrigger_q(vi_, &r.source, &slope, &level)) ||
                !driver(c, nextarq_configSpanF_q(vi_, &band)))
                return Step::Done;
            r.band = band;
        }
        // The trigger's sample index is 0 for the software source; otherwise it is presamples
        // clamped to the points. The answer's first field is 0, 1 or 2 for REAL,64, REAL,32 or
        // INT,16.
        const uint32_t trigger = r.source == 0 ? 0 : std::min(r.presamples, r.samples);
        answer(c, std::string(c.format == DataFormat::Real64   ? "0"
                              : c.format == DataFormat::Real32 ? "1"
                                                               : "2") +
                      "," + nr1(r.samples) + "," + nr1(r.packets) + "," + nr3(shell::kSampleInterval) + "," +
                      nr1(r.presamples) + "," + nr1(trigger) + "," + nr1(r.band));
        return Step::Done;
    }
    case Id::ReadWaveform:
    case Id::MeasureRow:
        // Acquire with the present settings, wait (parked), then fetch packet 1.
        if (!c.started) {
            if (!start(c)) return Step::Done;
            c.started = true;
            return Step::Wait;
        }
        if (!record_.valid) {
            error(c, -230, "the acquisition was aborted");
            return Step::Done;
        }
        if (cmd.id == Id::ReadWaveform)
            fetchWaveform(c, cmd, 1);
        else
            fetchRow(c, cmd);
        return Step::Done;
    case Id::FetchRow:
        fetchRow(c, cmd);
        return Step::Done;
    case Id::TestRam:
        testRam(c, cmd);
        return Step::Done;
    case Id::TestRamProtocol: {
        // The protocol of the last RAM test is sent as a definite-length block. Before any test it
        // is empty, and the answer is "#10".
        answer(c, blockHeader(protocol_.size()) + protocol_);
        return Step::Done;
    }
    default:
        if (cmd.query)
            querySetting(c, cmd);
        else
            setting(c, cmd);
        return Step::Done;
    }
}

void Dispatcher::reset(Client &c) {
    // The client's formats are reset even if the driver reset fails. Channels and the record are
    // reset only after the driver reset succeeds.
    abort();
    c.resetFormats();
    if (!driver(c, nextarq_reset(vi_))) return;
    channels_ = {true, true};
    record_.valid = false;
    cachedPacket_ = 0;
}

void Dispatcher::querySetting(Client &c, const Command &cmd) {
    uint16_t packets = 0, source = 0, slope = 0;
    uint32_t samples = 0, presamples = 0;
    double level = 0.0;
    switch (cmd.id) {
    case Id::Packets:
    case Id::Points:
    case Id::Presamples:
        if (!driver(c, nextarq_configTime_q(vi_, &packets, &samples, &presamples))) return;
        answer(c, nr1(cmd.id == Id::Packets ? packets : cmd.id == Id::Points ? samples : presamples));
        return;
    case Id::Band: {
        int16_t band = 0;
        if (driver(c, nextarq_configSpanF_q(vi_, &band))) answer(c, nr1(band));
        return;
    }
    case Id::ChannelState:
        // cmd.channel is 1 or 2 (the CHANnel suffix), so it indexes the two-element array.
        answer(c, channels_[cmd.channel - 1] ? "1" : "0");
        return;
    case Id::ChannelGain: {
        // -241 is given both when the revision suggests no gain control and when the driver
        // reports the gain as unsupported.
        if (!hasGainControl()) return error(c, -241);
        double gain = 0.0;
        const int32_t s = nextarq_configGain_q(vi_, static_cast<int16_t>(cmd.channel - 1), &gain);
        if (s == NEXTARQ_WARN_NOT_SUPPORTED) return error(c, -241);
        if (driver(c, s)) answer(c, nr3(gain));
        return;
    }
    case Id::TriggerSource:
    case Id::TriggerSlope:
    case Id::TriggerLevel:
        if (!driver(c, nextarq_configTrigger_q(vi_, &source, &slope, &level))) return;
        if (cmd.id == Id::TriggerSource)
            answer(c, source < 5 ? kSources[source] : "SOFT");
        else if (cmd.id == Id::TriggerSlope)
            answer(c, slope ? "POS" : "NEG");
        else
            answer(c, nr3(level));
        return;
    default:
        error(c, -113);
    }
}

void Dispatcher::setting(Client &c, const Command &cmd) {
    // A setting changed under a running acquisition would not describe the record it makes.
    if (acquiring_) return error(c, -221);
    // Time and trigger settings are written as one driver call each. The current values are read,
    // one of them is replaced, and the whole set is written back.
    uint16_t packets = 0, source = 0, slope = 0;
    uint32_t samples = 0, presamples = 0;
    double level = 0.0;
    switch (cmd.id) {
    case Id::Packets:
    case Id::Points:
    case Id::Presamples: {
        if (!driver(c, nextarq_configTime_q(vi_, &packets, &samples, &presamples))) return;
        if (cmd.id == Id::Packets) packets = static_cast<uint16_t>(cmd.whole);
        if (cmd.id == Id::Points) samples = static_cast<uint32_t>(cmd.whole);
        if (cmd.id == Id::Presamples) presamples = static_cast<uint32_t>(cmd.whole);
        // The product is computed in 64 bits so it cannot wrap before the comparison.
        if (uint64_t{packets} * samples > 0x7FFFFFFFu)
            return error(c, -221, "packets x points above 2147483647");
        // Presamples of 0 always pass. Otherwise they must leave at least kPreTriggerStep samples
        // of the packet after them. For example, with 1024 points and a step of 8, presamples of
        // 1024 are refused and 1016 pass.
        if (presamples > 0 && presamples > samples - shell::kPreTriggerStep)
            return error(c, -221, "presamples above points - 8");
        // The spectrum plan is remade only when the new length has actually been set.
        if (driver(c, nextarq_configTime(vi_, packets, samples, presamples))) planPoints();
        return;
    }
    case Id::Band:
        driver(c, nextarq_configSpanF(vi_, static_cast<int16_t>(cmd.whole)));
        return;
    case Id::ChannelState:
        // Channel state lives only in the dispatcher. It chooses which buffers the driver fills on
        // reads and which channels are measured.
        channels_[cmd.channel - 1] = cmd.on;
        return;
    case Id::ChannelGain: {
        if (!hasGainControl()) return error(c, -241);
        const int32_t s = nextarq_configGain(vi_, static_cast<int16_t>(cmd.channel - 1), cmd.number);
        if (s == NEXTARQ_WARN_NOT_SUPPORTED) return error(c, -241);
        driver(c, s);
        return;
    }
    case Id::TriggerSource:
    case Id::TriggerSlope:
    case Id::TriggerLevel:
        if (!driver(c, nextarq_configTrigger_q(vi_, &source, &slope, &level))) return;
        if (cmd.id == Id::TriggerSource) source = static_cast<uint16_t>(cmd.choice);
        if (cmd.id == Id::TriggerSlope) slope = static_cast<uint16_t>(cmd.choice);
        if (cmd.id == Id::TriggerLevel) level = cmd.number;
        driver(c, nextarq_configTrigger(vi_, source, slope, level));
        return;
    default:
        error(c, -113);
    }
}

void Dispatcher::fetchWaveform(Client &c, const Command &cmd, long long packet) {
    // A negative count (none given) means the whole packet. first plus count must stay within it:
    // for example, first 1000 with count 100 of 1024 points is refused.
    if (!record_.valid) return error(c, -230, "no acquisition");
    const int k = static_cast<int>(cmd.channel) - 1;
    if (!channels_[k]) return error(c, -221, "the channel is off");
    if (packet > record_.packets) return error(c, -222, "packet");
    const uint64_t first = static_cast<uint64_t>(cmd.first);
    const uint64_t count = cmd.count < 0 ? record_.samples : static_cast<uint64_t>(cmd.count);
    if (first + count > record_.samples) return error(c, -222, "first + count above the points");
    const size_t width = sampleBytes(c.format);
    // The request is refused before any allocation if its length would need more than nine digits
    // in the block header.
    if (count * width > kMaxBlockBytes) return error(c, -223, "ask for a range");
    Piece block;
    block.block = true;
    const bool codes = c.format == DataFormat::Int16;
    // The storage is counted in 64-bit words. Volts take one word per sample; INT,16 codes take
    // two bytes per sample, rounded up. For example, 1025 samples need (2050+7)/8 = 257 words.
    const size_t words = codes ? (size_t{record_.samples} * 2 + 7) / 8 : record_.samples;
    // The previous buffer is reused only when no reply piece still holds it (use count 1) and it
    // is at most twice the needed size. A much larger leftover buffer is released instead.
    if (spare_ && spare_.use_count() == 1 && spare_->size() >= words && spare_->size() <= 2 * words) {
        block.storage = spare_;
    } else {
        spare_.reset();
        try {
            block.storage = std::make_shared<std::vector<uint64_t>>(words);
        } catch (const std::bad_alloc &) {
            return error(c, -225);
        }
        spare_ = block.storage;
    }
    void *dst = block.storage->data();
    // The driver fills only the requested channel's pointer; the other channel is passed null.
    if (!driver(c, nextarq_readData(vi_, static_cast<int16_t>(packet), 1, k == 0 ? dst : nullptr,
                                    k == 1 ? dst : nullptr,
                                    codes ? NEXTARQ_FORMAT_CODES : NEXTARQ_FORMAT_VOLTS)))
        return;
    char *bytes = reinterpret_cast<char *>(block.storage->data());
    // The driver wrote doubles, and each is narrowed in place to a float at index*4. Moving
    // upward, each write lands at or below its own read position, so no double is overwritten
    // before it is read.
    if (c.format == DataFormat::Real32)
        for (uint64_t i = first; i < first + count; ++i) {
            double d = 0.0;
            std::memcpy(&d, bytes + i * 8, 8);
            const float f = static_cast<float>(d);
            std::memcpy(bytes + i * 4, &f, 4);
        }
    // The reply points into the storage at the requested range, so no samples are copied.
    block.offset = first * width;
    block.bytes = count * width;
    // Samples are sent in native order when swapped is set; each value is byte-reversed only for
    // NORM.
    if (!c.swapped) swapBytes(bytes + block.offset, count, width);
    // Later FETCh:<row>? queries measure the packet fetched last.
    measured_ = packet;
    answer(c, blockHeader(block.bytes));
    c.reply.push_back(std::move(block));
}

void Dispatcher::fetchRow(Client &c, const Command &cmd) {
    if (!record_.valid) return error(c, -230, "no acquisition");
    const int k = static_cast<int>(cmd.channel) - 1;
    if (!channels_[k]) return error(c, -221, "the channel is off");
    // The volts of one packet are cached across row queries. cachedPacket_ 0 means nothing is
    // cached, and it stays 0 after a failed read so the next query reads again. Channels that are
    // off get empty vectors, which measurePacket then treats as off.
    if (cachedPacket_ != measured_) {
        try {
            for (int j = 0; j < 2; ++j)
                volts_[j].assign(channels_[j] ? record_.samples : 0, 0.0);
        } catch (const std::bad_alloc &) {
            volts_ = {};
            return error(c, -225);
        }
        cachedPacket_ = 0;
        if (!driver(c, nextarq_readData(vi_, static_cast<int16_t>(measured_), 1,
                                        channels_[0] ? volts_[0].data() : nullptr,
                                        channels_[1] ? volts_[1].data() : nullptr, NEXTARQ_FORMAT_VOLTS)))
            return;
        cachedPacket_ = measured_;
    }
    const shell::MeasurePass pass = shell::measurePacket(
        engine_, {volts_[0], volts_[1]},
        {channels_[0] && !volts_[0].empty(), channels_[1] && !volts_[1].empty()}, {cmd.row}, record_.band,
        shell::firstSampleTime(record_.source, record_.samples, record_.presamples), 1);
    // Only one row is asked for, so its value is at index 0 of the requested channel.
    answer(c, nr3(pass.rows[k][0].value));
}

void Dispatcher::selfTest(Client &c) {
    if (acquiring_) return error(c, -221);
    int16_t result = 0;
    char message[NEXTARQ_MESSAGE_SIZE] = {};
    const int32_t s = nextarq_self_test(vi_, &result, message);
    // A failed self-test answers "1" without an error entry. Other driver failures also queue
    // -200. Any non-zero status, warnings included, answers "1".
    if (s < 0 && s != NEXTARQ_ERROR_SELF_TEST) driver(c, s);
    answer(c, s == 0 ? "0" : "1");
}

void Dispatcher::testRam(Client &c, const Command &cmd) {
    if (acquiring_) return error(c, -221);
    // The kind is 0..4, or 5 for VOLume, as parsed.
    const int kind = static_cast<int>(cmd.whole);
    const int language = shell::languageFromEnvironment();
    shell::RamTestSession session;
    session.vi = vi_;
    session.language = language;
    session.config = shell::moduleSettings(vi_);
    std::atomic<bool> *stop = stopRequest;
    // The step callback tells the test to go on until a stop is requested. It holds its own copy
    // of the flag pointer.
    session.step = [stop](uint64_t, uint64_t) { return !stopRequested(stop); };
    const shell::ProtocolledRamTest run = shell::ramTestWithProtocol(session, kind);
    // The protocol is kept for TEST:RAM:PROTocol? until the next test replaces it.
    protocol_ = run.protocol;
    // The test used the module's memory: the record it held is gone.
    record_.valid = false;
    cachedPacket_ = 0;
    answer(c, run.result.verdict == shell::Verdict::Pass ? "0" : "1");
}

} // namespace tarq::remote
