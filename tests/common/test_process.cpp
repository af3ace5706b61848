// SPDX-License-Identifier: GPL-3.0-or-later
// Linked into every test program: tests run in parallel, each opening the same simulated modules, so
// each test process keeps its module locks in a folder of its own (under its scratch folder). A program
// a test starts inherits the folder, so two processes of one test do meet on a module.
#include "test_scratch.h"

#include <cstdlib>

namespace {

const bool lockFolderSet = [] {
    const std::string folder = (tarq::test::processScratch() / "locks").string();
    return setenv("TARQ_LOCK_DIR", folder.c_str(), 1) == 0;
}();

} // namespace
