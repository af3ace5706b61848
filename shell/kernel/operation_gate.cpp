// SPDX-License-Identifier: GPL-3.0-or-later
#include "operation_gate.h"

namespace tarq::shell {

OperationGate::Token &OperationGate::Token::operator=(Token &&other) noexcept {
    if (this != &other) {
        end();
        gate_ = other.gate_;
        kind_ = other.kind_;
        other.gate_ = nullptr;
    }
    return *this;
}

void OperationGate::Token::end() {
    if (!gate_) return;
    OperationGate *gate = gate_;
    gate_ = nullptr;
    gate->end(kind_);
}

bool OperationGate::mayBegin(Operation kind) const {
    if (kind == Operation::None || quit_.load()) return false;
    // One view operation at a time: a second zoom or build inside the first's step would redraw the
    // plots the first is working on.
    if (view_ != Operation::None) return false;
    if (isView(kind)) return true;
    return module_.load() == Operation::None;
}

OperationGate::Token OperationGate::tryBegin(Operation kind) {
    if (!mayBegin(kind)) return {};
    if (module_.load() == Operation::None) stop_.store(false);
    if (isView(kind))
        view_ = kind;
    else
        module_.store(kind);
    return Token(this, kind);
}

bool OperationGate::running(Operation kind) const {
    return kind != Operation::None && (module_.load() == kind || view_ == kind);
}

void OperationGate::end(Operation kind) {
    if (isView(kind)) {
        if (view_ == kind) view_ = Operation::None;
    } else if (module_.load() == kind) {
        module_.store(Operation::None);
    }
}

} // namespace tarq::shell
