// SPDX-License-Identifier: GPL-3.0-or-later
// The module behind the SCPI server: executes the commands of every connection on one driver
// session, one at a time. Per connection (Client): data format and byte order, the status bytes and
// the error queue, and the line in progress. Per module (Dispatcher): every
// acquisition setting, the running acquisition and the last record. An acquisition runs without
// holding the server: INITiate arms the module and returns; poll() notices its end; a unit that
// needs it finished (*OPC?, *WAI, FETCh, READ, MEASure) leaves its client parked until then, and
// ABORt from any client ends it. Qt-free, on the shell's units, so that the numbers are the panel's.
#pragma once

#include "measure.h"
#include "scpi_program.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace tarq::remote {

constexpr size_t kErrorQueue = 16;
// Replies held for a connection before its further units wait for the socket: a line of many
// FETCh:WAVeform? holds one block at a time, not all of them.
constexpr size_t kMaxPendingOutput = 1 << 20;
// A definite-length block holds at most 9 digits of length: longer ones are refused (-223).
constexpr uint64_t kMaxBlockBytes = 999999999;

// A piece of a reply: text, or a block of samples read by the driver (8-byte aligned storage,
// shared with the dispatcher, which fills it again once the piece has been sent).
struct Piece {
    std::string text;
    std::shared_ptr<std::vector<uint64_t>> storage;
    size_t offset = 0, bytes = 0; // the block's bytes within storage
    bool block = false;
    const char *data() const {
        return block ? reinterpret_cast<const char *>(storage->data()) + offset : text.data();
    }
    size_t size() const { return block ? bytes : text.size(); }
};

struct Client {
    // This connection's formats and status.
    DataFormat format = DataFormat::Real64;
    bool swapped = true; // little-endian, what PyVISA reads by default
    unsigned ese = 0, sre = 0, esr = 0;
    std::deque<std::string> errors;
    bool opcArmed = false;      // *OPC given while an acquisition ran
    uint64_t operationSeen = 0; // acquisitions started when STATus:OPERation was last read
    // The line in progress: its units still to run and the reply made so far.
    std::deque<Command> units;
    std::vector<Piece> reply;
    bool answered = false; // a query of the line has answered
    bool started = false;  // READ/MEASure of the front unit has started its acquisition

    void resetFormats();
};

class Dispatcher {
  public:
    // `vi`: a connected driver session, which the dispatcher uses but does not close.
    explicit Dispatcher(uint32_t vi);
    // A line received (terminator removed): its units are parsed and queued. A line that was too
    // long queues -223 and runs nothing.
    void takeLine(Client &c, std::string_view line, bool tooLong);
    // Runs the client's queued units; finished lines' replies go to `output`. False when the client
    // waits for the running acquisition (parked); true when it has run everything it had, or when
    // its line's reply so far has reached kMaxPendingOutput (it then goes to `output` ahead of the
    // line's end, and the rest of the line runs once the caller has sent it).
    bool run(Client &c, std::vector<Piece> &output);
    // Once per round of the server: notices the end of the running acquisition.
    void poll();
    bool acquiring() const { return acquiring_; }
    // Stops a running acquisition (the server's end).
    void abort();
    // Set from a signal handler: a running RAM test stops at its next packet.
    std::atomic<bool> *stopRequest = nullptr;

  private:
    struct Record {
        bool valid = false;
        uint16_t packets = 0, source = 0;
        uint32_t samples = 0, presamples = 0;
        int band = 0;
    };
    enum class Step { Done, Wait };
    Step execute(Client &c, Command &cmd);
    void error(Client &c, int code, std::string_view detail = {});
    bool driver(Client &c, int32_t status); // false (and -200 queued) for a failed status
    void planPoints();                      // the transform's plan for the points in force, measured ahead
    void answer(Client &c, std::string text);
    bool start(Client &c);
    void fetchWaveform(Client &c, const Command &cmd, long long packet);
    void fetchRow(Client &c, const Command &cmd);
    void setting(Client &c, const Command &cmd);
    void querySetting(Client &c, const Command &cmd);
    void testRam(Client &c, const Command &cmd);
    void selfTest(Client &c);
    void reset(Client &c);
    bool hasGainControl() const;

    uint32_t vi_;
    std::string identity_;
    std::string revision_;
    std::array<bool, 2> channels_ = {true, true};
    bool acquiring_ = false;
    uint64_t started_ = 0; // acquisitions started
    Record record_;
    Record armed_;           // the settings of the running acquisition
    long long measured_ = 1; // the packet FETCh:<row>? measures: 1, or the one last fetched
    // Packet `cachedPacket_` of the record in volts, measured by every row until the next acquisition.
    std::array<std::vector<double>, 2> volts_;
    long long cachedPacket_ = 0;
    shell::MeasureEngine engine_;
    std::string protocol_; // of the last RAM test
    // The storage of the last block, reused by the next one once its reply has gone: the pages of a
    // fresh 128 MiB buffer cost more to map than the driver takes to fill them.
    std::shared_ptr<std::vector<uint64_t>> spare_;
};

} // namespace tarq::remote
