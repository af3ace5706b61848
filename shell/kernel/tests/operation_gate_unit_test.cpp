// SPDX-License-Identifier: GPL-3.0-or-later
// The operation gate's rules on their own: which operation may begin beside which, what a Stop and a
// close do, and that an operation's end is its token's end.
#include "operation_gate.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tarq::shell;

namespace {

constexpr Operation kModuleKinds[] = {Operation::Run,    Operation::Selection, Operation::Calibration,
                                      Operation::Tests,  Operation::Transfer,  Operation::Read,
                                      Operation::Command};
constexpr Operation kViewKinds[] = {Operation::Zoom, Operation::Spectrum, Operation::Measure};

TEST(OperationGate, WhatMayBeginBesideWhat) {
    // Every pair: a module operation excludes every other module operation and is not begun under a view
    // operation of its own; a view operation nests in a module operation, but one view at a time.
    std::vector<Operation> all(std::begin(kModuleKinds), std::end(kModuleKinds));
    all.insert(all.end(), std::begin(kViewKinds), std::end(kViewKinds));
    for (Operation held : all)
        for (Operation asked : all) {
            OperationGate gate;
            OperationGate::Token first = gate.tryBegin(held);
            ASSERT_TRUE(first);
            const bool expected = !isView(held) && isView(asked);
            EXPECT_EQ(gate.mayBegin(asked), expected) << int(held) << " then " << int(asked);
            OperationGate::Token second = gate.tryBegin(asked);
            EXPECT_EQ(static_cast<bool>(second), expected) << int(held) << " then " << int(asked);
            second.end();
            first.end();
            EXPECT_TRUE(gate.idle());
            EXPECT_TRUE(gate.tryBegin(asked)) << "free again once the first has ended";
        }
    OperationGate gate;
    EXPECT_FALSE(gate.tryBegin(Operation::None));
}

TEST(OperationGate, AStoppedOperationHoldsThePanelUntilItHasUnwound) {
    OperationGate gate;
    OperationGate::Token calibration = gate.tryBegin(Operation::Calibration);
    EXPECT_FALSE(gate.unwinding());
    gate.requestStop();
    EXPECT_TRUE(gate.stopRequested());
    EXPECT_TRUE(gate.unwinding());
    EXPECT_EQ(gate.module(), Operation::Calibration);
    for (Operation kind : kModuleKinds)
        EXPECT_FALSE(gate.tryBegin(kind)) << int(kind);
    // A redraw nested in it sees the Stop too: it does not clear it.
    {
        OperationGate::Token redraw = gate.tryBegin(Operation::Spectrum);
        EXPECT_TRUE(redraw);
        EXPECT_TRUE(gate.stopRequested());
    }
    calibration.end();
    EXPECT_FALSE(gate.unwinding());
    EXPECT_TRUE(gate.stopRequested()) << "a Stop stays until the next operation begins";
    OperationGate::Token run = gate.tryBegin(Operation::Run);
    EXPECT_TRUE(run);
    EXPECT_FALSE(gate.stopRequested()) << "a Stop given before does not end what begins after it";
}

TEST(OperationGate, ACloseStopsEverythingAndNothingBeginsAfterIt) {
    OperationGate gate;
    OperationGate::Token run = gate.tryBegin(Operation::Run);
    std::thread host([&] { gate.requestQuit(); }); // tarq_close comes from the host's thread
    host.join();
    EXPECT_TRUE(gate.stopRequested());
    run.end();
    for (Operation kind : {Operation::Run, Operation::Spectrum, Operation::Command})
        EXPECT_FALSE(gate.tryBegin(kind));
    EXPECT_TRUE(gate.stopRequested()) << "a refused begin does not clear the close's stop";
    gate.clearQuit(); // the panel is displayed again
    EXPECT_TRUE(gate.tryBegin(Operation::Run));
}

TEST(OperationGate, ATokenMovedOnEndsTheOperationOnce) {
    OperationGate gate;
    OperationGate::Token posted = gate.tryBegin(Operation::Run);
    OperationGate::Token loop = std::move(posted); // from Start to the loop's dispatch
    EXPECT_FALSE(posted);
    EXPECT_EQ(loop.kind(), Operation::Run);
    posted.end(); // harmless
    EXPECT_TRUE(gate.running(Operation::Run));
    OperationGate::Token other;
    other = std::move(loop);
    EXPECT_TRUE(gate.running(Operation::Run));
    other = OperationGate::Token{}; // assigning over a live token ends it
    EXPECT_TRUE(gate.idle());
}

} // namespace
