// SPDX-License-Identifier: GPL-3.0-or-later
// A full disk for the tests: under a file size limit every write past it fails with EFBIG, for root as
// well (CI runs as root, and a read-only folder does not stop root).
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace tarq::test {

class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN); // or the process would be killed
        rlimit lower = saved_;
        lower.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lower), 0);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

  private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

} // namespace tarq::test
