// SPDX-License-Identifier: GPL-3.0-or-later
// Time: delays, the monotonic timer, and the date and time as texts.
#include "ui_internal.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

void Delay(double seconds) {
    // The negated test also returns at once for zero, negative values and NaN.
    if (!(seconds > 0)) return;
    // A delay is capped at one million seconds.
    std::this_thread::sleep_for(std::chrono::duration<double>(std::min(seconds, 1e6)));
}

double Timer() {
    // The start point is fixed on the first call, so the first call returns 0 and later calls
    // measure from it.
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

const char *DateStr() {
    // Each thread has its own buffer, and the returned pointer stays valid until that thread calls
    // again.
    thread_local char buffer[32];
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    // The format is month-day-year. tm_mon counts from 0 and tm_year counts from 1900, hence the
    // offsets.
    std::snprintf(buffer, sizeof buffer, "%02d-%02d-%04d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
    return buffer;
}

const char *TimeStr() {
    thread_local char buffer[32];
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buffer;
}
