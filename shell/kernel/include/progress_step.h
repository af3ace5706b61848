// SPDX-License-Identifier: GPL-3.0-or-later
// How a long computation of the front panel lets the panel breathe: it calls the step after each unit
// of work (a packet, a chunk) with what is done out of the total; the panel processes its events there
// and answers false when the user asked to stop. An empty step never stops.
#pragma once

#include <cstdint>
#include <functional>

namespace tarq::shell {

using StepCallback = std::function<bool(uint64_t done, uint64_t total)>;

inline bool keepGoing(const StepCallback &step, uint64_t done, uint64_t total) {
    return !step || step(done, total);
}

} // namespace tarq::shell
