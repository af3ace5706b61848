// SPDX-License-Identifier: GPL-3.0-or-later
// The sample panels' folder, compiled into this file alone (see CMakeLists.txt).
#include <string>

std::string samplePath(const std::string &name) {
    return std::string(TARQ_UI_SAMPLES) + (name.empty() ? "" : "/" + name);
}
