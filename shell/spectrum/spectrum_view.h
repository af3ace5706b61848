// SPDX-License-Identifier: GPL-3.0-or-later
// What the spectrum view keeps for its record: the builder with its buffers (kept between builds of the
// same length), and what a build asked for while one runs and a run's repeated refusals need.
#pragma once

#include "panel_session.h"
#include "spectrum.h"

#include <cstddef>
#include <string>

namespace tarq::shell {

struct SpectrumState {
    SpectrumBuilder builder;
    std::size_t recordLength = 0; // record length of the builder's block
    // A build asked for while one runs (from a handler inside its progress step) is made by the running
    // one afterwards.
    bool again = false;
    std::string messageShown; // the refusal the last build showed (a run shows each once)
};

inline SpectrumState &SpectrumOf(PanelSession *record) {
    return record->features.of<SpectrumState>();
}
inline const SpectrumState &SpectrumOf(const PanelSession *record) {
    return record->features.of<SpectrumState>();
}

} // namespace tarq::shell
