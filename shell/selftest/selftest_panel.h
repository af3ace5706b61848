// SPDX-License-Identifier: GPL-3.0-or-later
// What the test panel keeps for its record: the tree of checks with its marks and results (for the
// session), and the volume test's size.
#pragma once

#include "panel_session.h"
#include "test_tree.h"

#include <cstdint>

namespace tarq::shell {

struct TestPanelState {
    TestTree tree = TestTree::standard();
    uint16_t volumePackets = 0; // 0: the volume test's own size
    uint32_t volumeSamples = 0;
};

inline TestPanelState &TestPanelOf(PanelSession *record) {
    return record->features.of<TestPanelState>();
}
inline const TestPanelState &TestPanelOf(const PanelSession *record) {
    return record->features.of<TestPanelState>();
}

} // namespace tarq::shell
