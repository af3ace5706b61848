// SPDX-License-Identifier: GPL-3.0-or-later
// What every fuzz target shares: a broken contract stops the run with a message (libFuzzer then
// keeps the input as a crash), and parsers that read a path get the input written to a file of
// their own, one per process.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

#define FUZZ_CHECK(condition)                                                                                \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "%s:%d: contract broken: %s\n", __FILE__, __LINE__, #condition);            \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

namespace tarq::fuzz {

// A scratch path in $TMPDIR (default /tmp) unique to this process; `suffix` names its kind.
inline std::string scratchPath(const char *suffix) {
    const char *dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/tarq-fuzz-" + std::to_string(getpid()) + suffix;
}

inline void writeFile(const std::string &path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    FUZZ_CHECK(out.good());
}

inline std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace tarq::fuzz
