// SPDX-License-Identifier: GPL-3.0-or-later
// The FFT wisdom file: only a file exactly as written reaches FFTW's importer (which aborts the
// process on damaged wisdom at its first matching plan), and a damaged one is set aside. A program of
// its own: the library reads the wisdom file once per process.
#include "analysis.h"
#include "analysis_test_util.h"
#include "test_scratch.h"
#include "wisdom_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fftw3.h>
#include <filesystem>
#include <fstream>
#include <vector>

using tarq::analysis::UnwrapWisdom;
using tarq::analysis::WrapWisdom;

namespace {

// FFTW's own export after measuring one length: wisdom as the library writes it.
std::string realWisdom() {
    const int n = 96;
    std::vector<double> in(n);
    std::vector<fftw_complex> out(n / 2 + 1);
    fftw_plan p = fftw_plan_dft_r2c_1d(n, in.data(), out.data(), FFTW_MEASURE);
    fftw_destroy_plan(p);
    char *w = fftw_export_wisdom_to_string();
    std::string text(w);
    std::free(w);
    fftw_forget_wisdom();
    return text;
}

// A changed flag field: the first "#x" number of the first solver line, one digit altered.
std::string withChangedFlag(std::string file) {
    const size_t solver = file.find("\n  (");
    const size_t flag = file.find("#x", solver);
    file[flag + 2] = file[flag + 2] == '1' ? '3' : '1';
    return file;
}

} // namespace

TEST(WisdomFile, OnlyTheFileAsWrittenPasses) {
    const std::string text = realWisdom();
    ASSERT_EQ(text.rfind("(fftw-3", 0), 0u);
    const std::string file = WrapWisdom(text);
    std::string back;
    ASSERT_TRUE(UnwrapWisdom(file, &back));
    EXPECT_EQ(back, text);

    std::string withNul = file;
    withNul[withNul.size() - 2] = '\0';
    const std::string wrappedNul = WrapWisdom(std::string("(fftw\0", 6));
    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"a changed flag field", withChangedFlag(file)},
        {"FFTW's bare text (an older file)", text},
        {"cut short", file.substr(0, file.size() - 5)},
        {"a byte appended", file + " "},
        {"empty", ""},
        {"the header alone", file.substr(0, file.find('\n') + 1)},
        {"a NUL in the text", withNul},
        {"a NUL wrapped with a valid checksum", wrappedNul},
        {"the length spelled with a plus", "tarq-fftw-wisdom 1 +" + file.substr(19)},
    };
    for (const Case &c : cases) {
        std::string out = "untouched";
        EXPECT_FALSE(UnwrapWisdom(c.bytes, &out)) << c.what;
        EXPECT_EQ(out, "untouched") << c.what;
    }
}

TEST(WisdomFile, ADamagedFileIsSetAsideAndTransformsWork) {
    namespace fs = std::filesystem;
    const fs::path root = tarq::test::scratchDir("analysis-damaged-wisdom");
    fs::create_directories(root / "tarq");
    const fs::path file = root / "tarq" / "fftw3-wisdom";
    const std::string damaged = withChangedFlag(WrapWisdom(realWisdom()));
    std::ofstream(file, std::ios::binary) << damaged;
    setenv("XDG_CACHE_HOME", root.c_str(), 1);
    ASSERT_EQ(TarqAnalysisConfigure(1, 0.0), TARQ_ANALYSIS_SUCCESS);

    const size_t n = 96;
    std::vector<double> x = tarq_test::Tone(n, 5.0, 1.0), s(n / 2);
    double df = 0;
    ASSERT_EQ(AutoPowerSpectrum(x.data(), n, 1.0, s.data(), &df), TARQ_ANALYSIS_SUCCESS);
    EXPECT_NEAR(s[5], 0.5, 1e-9); // a 1 V peak sine: 0.5 V^2 in its bin
    EXPECT_FALSE(fs::exists(file));
    std::ifstream aside(root / "tarq" / "fftw3-wisdom.damaged", std::ios::binary);
    const std::string kept((std::istreambuf_iterator<char>(aside)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, damaged); // set aside as it was, for whoever wants to look at it

    TarqAnalysisConfigure(0, 0.0);
    unsetenv("XDG_CACHE_HOME");
    fs::remove_all(root);
}
