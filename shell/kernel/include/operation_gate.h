// SPDX-License-Identifier: GPL-3.0-or-later
// The one place that knows what holds the front panel: which operation runs, whether a Stop or a close
// was asked for, and whether a stopped operation is still unwinding. Every command asks it before it
// touches the module; the token it gets back is the operation, and the operation ends with it.
//
// Module operations (a run, the instrument selection, a calibration, a test run, a file transfer, a
// packet read, a short command that programs the module) exclude each other: the module is used by one
// at a time, and a Stop does not free it before the stopped operation has unwound. View operations (a
// zoom, a spectrum built on its own) only compute from and draw records the panel holds: they may run
// inside a module operation's step, one at a time, and while one runs on its own no module operation
// starts (it would replace the record under it).
//
// The panel thread begins and ends operations; a Stop or a close may come from any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace tarq::shell {

enum class Operation : uint8_t {
    None,
    Run,         // an acquisition, single or cycle, from Start until its loop has ended
    Selection,   // the instrument selection dialog
    Calibration, // a calibration, the frequency response, a coefficient read, write or reset
    Tests,       // a run of the checked self-tests
    Transfer,    // a waveform export or import
    Read,        // a packet read back from the module's memory
    Command,     // a command that programs the module and lets no events through meanwhile
    Zoom,        // a zoom loop of a graph
    Spectrum,    // a spectrum built on its own (the view's command, a window change)
    Measure,     // the measurement panel's rows measured on their own (its tool bar's command)
};

// True for the operations that only draw and compute from what the panel holds.
constexpr bool isView(Operation kind) {
    return kind == Operation::Zoom || kind == Operation::Spectrum || kind == Operation::Measure;
}

class OperationGate {
  public:
    // An operation that began; ending (or destroying) it ends the operation. Empty when refused.
    class Token {
      public:
        Token() = default;
        Token(Token &&other) noexcept : gate_(other.gate_), kind_(other.kind_) { other.gate_ = nullptr; }
        Token &operator=(Token &&other) noexcept;
        Token(const Token &) = delete;
        Token &operator=(const Token &) = delete;
        ~Token() { end(); }
        explicit operator bool() const { return gate_ != nullptr; }
        Operation kind() const { return gate_ ? kind_ : Operation::None; }
        void end();

      private:
        friend class OperationGate;
        Token(OperationGate *gate, Operation kind) : gate_(gate), kind_(kind) {}
        OperationGate *gate_ = nullptr;
        Operation kind_ = Operation::None;
    };

    OperationGate() = default;
    OperationGate(const OperationGate &) = delete;
    OperationGate &operator=(const OperationGate &) = delete;

    // Begins `kind` when nothing stands in its way (see the file's comment); refused while the panel
    // is closing. An operation begun with nothing else running clears an earlier Stop: a Stop ends what
    // runs when it is given, not what the user starts afterwards.
    Token tryBegin(Operation kind);
    // Whether tryBegin(kind) would begin it now.
    bool mayBegin(Operation kind) const;

    // The module operation that holds the gate (running or unwinding), or None.
    Operation module() const { return module_.load(); }
    bool running(Operation kind) const;
    // Nothing at all holds the gate.
    bool idle() const { return module_.load() == Operation::None && view_ == Operation::None; }
    // A module operation holds the gate and a Stop or a close has been asked for: it is unwinding.
    bool unwinding() const { return module_.load() != Operation::None && stopRequested(); }

    // The user's Stop: what runs ends at its next step, and every operation nested in it too.
    void requestStop() { stop_.store(true); }
    // A close of the panel: a Stop that stays, and nothing begins any more.
    void requestQuit() {
        quit_.store(true);
        stop_.store(true);
    }
    // A new display of the panel: an earlier close no longer applies.
    void clearQuit() {
        quit_.store(false);
        stop_.store(false);
    }
    bool stopRequested() const { return stop_.load() || quit_.load(); }
    bool quitRequested() const { return quit_.load(); }

  private:
    void end(Operation kind);

    std::atomic<Operation> module_{Operation::None};
    Operation view_ = Operation::None;
    std::atomic<bool> stop_{false};
    std::atomic<bool> quit_{false};
};

} // namespace tarq::shell
