// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated signal generator: its SCPI command interpreter (no sockets, testable line by line)
// and the loopback TCP server that feeds it. The server runs one thread per generator and never
// touches the bench mutex, so a bench that is being replaced can stop it while holding that mutex.
#pragma once

#include "nexhost_bench.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarq::bench::model {

// The instrument behind the port: settings, error queue, identity.
class ScpiInstrument {
  public:
    static constexpr size_t kErrorQueue = 16; // the last entry becomes -350 when it overflows

    explicit ScpiInstrument(const GeneratorDescription &spec);
    // Executes one line (terminator removed). True when it holds a query: `reply` is then the
    // response, the answers of several queries joined by ';'.
    bool execute(const std::string &line, std::string &reply, const GeneratorFaults &faults);
    void queueError(int code, const char *text);
    void queueError(const std::string &entry); // "<code>,"<text>"" as given
    GeneratorState state() const { return state_; }
    bool pendingErrorArmed = false; // queue `pendingError` after the next command
    std::string pendingError;

  private:
    bool command(const std::string &unit, std::vector<std::string> &path, std::string &reply, bool &query,
                 const GeneratorFaults &faults);
    void reset();

    GeneratorDescription spec_;
    GeneratorState state_;
    std::deque<std::string> errors_;
};

class Generator {
  public:
    static constexpr size_t kMaxLine = 4096;             // longer lines are refused (-223)
    static constexpr size_t kMaxPendingOutput = 1 << 16; // a client that does not read is not read either
    static constexpr size_t kMaxConnections = 8;
    static constexpr size_t kLogLines = 4096;

    Generator(const GeneratorDescription &spec, std::atomic<uint64_t> &changes);
    ~Generator(); // stops the thread, closes every socket
    Generator(const Generator &) = delete;
    Generator &operator=(const Generator &) = delete;

    // Binds the port and starts serving; false with a reason (Russian, English) when it cannot.
    bool start(std::string &errorRu, std::string &errorEn);
    const std::string &name() const { return spec_.name; }
    uint16_t port() const { return port_; }
    GeneratorState state() const;
    void setFaults(const GeneratorFaults &faults);
    std::vector<std::string> takeLog();

  private:
    struct Connection;
    void run();
    void wake();
    bool openListener(bool listening); // with mutex_ held
    void lineReceived(Connection &c, const std::string &line, bool tooLong);

    const GeneratorDescription spec_;
    std::atomic<uint64_t> &changes_;
    mutable std::mutex mutex_; // instrument_, faults_, log_, listen socket changes
    ScpiInstrument instrument_;
    GeneratorFaults faults_;
    std::deque<std::string> log_;
    uint16_t port_ = 0;
    int listen_ = -1;
    bool listening_ = false;
    // Only the serving thread replaces the listening socket: a socket closed while another thread
    // polls it stays bound until that poll returns, and binding its port again would fail.
    std::condition_variable listenerSettled_;
    bool serving_ = false;
    int wakePipe_[2] = {-1, -1};
    bool stop_ = false;
    std::thread thread_;
};

} // namespace tarq::bench::model
