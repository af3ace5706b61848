// SPDX-License-Identifier: GPL-3.0-or-later
// Linked into every test program: tests run in parallel, each opening the same simulated modules, so
// each test process keeps its module locks in a folder of its own (under its scratch folder). A program
// a test starts inherits the folder, so two processes of one test do meet on a module.
// Tests also neither read nor write the FFT wisdom of the user's cache, nor measure plans in the
// background behind their own backs (a test that is about wisdom or planning says so itself). This is
// set here rather than in the tests' ENVIRONMENT: the test discovery passes only the first entry of a
// list there.
#include "test_scratch.h"

#include <cstdlib>

namespace {

const bool lockFolderSet = [] {
    const std::string folder = (tarq::test::processScratch() / "locks").string();
    return setenv("TARQ_LOCK_DIR", folder.c_str(), 1) == 0;
}();

// Before main, so before the analysis library first reads its settings. A value given from outside
// (a developer's own run) stands.
const bool quietTransforms =
    setenv("TARQ_FFTW_WISDOM", "0", 0) == 0 && setenv("TARQ_FFTW_MEASURE_SECONDS", "0", 0) == 0;

} // namespace
