// SPDX-License-Identifier: GPL-3.0-or-later
// The states of the panel's features, kept by the panel record without the record knowing them: each
// feature declares its state struct in its own header and reaches it through an accessor of its own
// (MeasureOf, SpectrumOf, ...) that asks this holder. A state is made on its first use and freed with
// the record, so a feature whose panel was never built costs nothing and needs no set-up call.
#pragma once

#include <memory>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

namespace tarq::shell {

class FeatureStates {
  public:
    FeatureStates() = default;
    FeatureStates(const FeatureStates &) = delete;
    FeatureStates &operator=(const FeatureStates &) = delete;

    // The record's `State`, default-constructed on first use. The panel thread alone calls it.
    template <class State> State &of() {
        std::shared_ptr<void> &slot = states_[std::type_index(typeid(State))];
        if (!slot) slot = std::make_shared<State>();
        return *static_cast<State *>(slot.get());
    }

    // Whether the feature has used its state yet.
    template <class State> bool has() const { return states_.count(std::type_index(typeid(State))) != 0; }

  private:
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

} // namespace tarq::shell
