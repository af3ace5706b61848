// SPDX-License-Identifier: GPL-3.0-or-later
// The SCPI server's network side: raw TCP, lines ending in '\n', at most kMaxConnections clients, on
// one thread with non-blocking sockets. A client's output is bounded: while more than
// kMaxPendingOutput bytes of its replies wait to be sent, its further input is not run; a client that
// takes nothing of a pending reply for kStallSeconds is dropped; one that goes away mid-reply is closed
// and its reply dropped. Nothing here blocks on one client, so a client that never reads or that
// waits for an acquisition holds no other.
#pragma once

#include "scpi_instrument.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace tarq::remote {

constexpr size_t kMaxConnections = 8;
constexpr double kStallSeconds = 30.0;

// "ADDRESS:PORT" (IPv4) into a listening socket; -1 with `error` saying why.
int listenOn(const std::string &address, std::string &error, std::string &bound);

// Serves until `stop` is set (a signal handler sets it and writes to `wakeFd`'s pipe).
void serve(int listenFd, Dispatcher &dispatcher, const std::atomic<bool> &stop, int wakeFd);

} // namespace tarq::remote
