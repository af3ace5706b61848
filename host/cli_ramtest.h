// SPDX-License-Identifier: GPL-3.0-or-later
// tarq-cli ramtest: the test panel's RAM tests for scripted production checks.
#pragma once

namespace tarq::cli {

// tarq-cli ramtest <resource> <position> --kind 0-4|volume [--packets N] [--samples N]
// argv[0] is the program, argv[1] "ramtest". Prints the protocol (language 0 Russian) and returns the
// exit status: 0 НОРМА, 3 НЕ НОРМА, 1 no module, 2 bad arguments.
int ramTest(int argc, char **argv, int language);

} // namespace tarq::cli
