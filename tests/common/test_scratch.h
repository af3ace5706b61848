// SPDX-License-Identifier: GPL-3.0-or-later
// Scratch folders for tests: under TARQ_TEST_SCRATCH (set by the build for every test), one folder per
// process, so tests running in parallel never share one.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace tarq::test {

// The folder <scratch>/p<pid> of this process, made when missing (never emptied).
inline std::filesystem::path processScratch() {
    const char *root = std::getenv("TARQ_TEST_SCRATCH");
    std::string process = "p";
    process += std::to_string(getpid());
    std::filesystem::path dir =
        std::filesystem::path(root && *root ? root : "/tmp/tarq-test-scratch") / process;
    std::filesystem::create_directories(dir);
    return dir;
}

// An empty folder <scratch>/p<pid>/<leaf>, made anew.
inline std::string scratchDir(const std::string &leaf) {
    const std::filesystem::path dir = processScratch() / leaf;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

// "Suite.Name" of the running test, usable as a file name.
inline std::string testName() {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char &c : name)
        if (c == '/') c = '_';
    return name;
}

// A file's bytes (empty when it cannot be read), and a file written with exactly these bytes.
inline std::string readAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
inline void writeAll(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace tarq::test
