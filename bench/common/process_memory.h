// SPDX-License-Identifier: GPL-3.0-or-later
// This process's resident memory, for the memory targets of the benchmarks.
#pragma once

#include <cstdio>

namespace tarq::benchmem {

// Resident and peak resident memory of this process in bytes (/proc/self/status).
inline void Memory(double *rss, double *hwm) {
    *rss = *hwm = 0;
    if (FILE *f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            double kb;
            if (std::sscanf(line, "VmRSS: %lf", &kb) == 1)
                *rss = kb * 1024;
            else if (std::sscanf(line, "VmHWM: %lf", &kb) == 1)
                *hwm = kb * 1024;
        }
        std::fclose(f);
    }
}

// Resets the peak resident size to the current one, so that a later peak is the operation's own.
inline void ResetPeak() {
    if (FILE *f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

} // namespace tarq::benchmem
