// SPDX-License-Identifier: GPL-3.0-or-later
// The lock that keeps a module to one program (module_lock.cpp).
#pragma once

#include <cstdint>
#include <string>

namespace nextarq {

struct ModuleHolder {
    long pid = 0; // 0: nobody else; -1: held by a program that did not say who it is
    std::string program;
};

// The folder of the lock files: $TARQ_LOCK_DIR, else $XDG_RUNTIME_DIR/tarq, else /tmp/tarq-<uid>.
std::string lockFolder();
// Takes the lock of the module at `position` of the carrier `resource` for the module session
// `session`; sessions of this process share it. NEXTARQ_ERROR_IN_USE when another program holds it
// (lastRefusal() says who); 0 otherwise, also when no lock file can be made.
int32_t lockModule(uint32_t session, const std::string &resource, uint16_t position);
// Lets the session's share of the lock go; the last share of this process releases the lock.
void unlockModule(uint32_t session);
// Who holds the module, when it is another program (pid 0 when the module is free or this process's).
ModuleHolder moduleHolder(const std::string &resource, uint16_t position);
// The holder named by this process's latest refusal.
ModuleHolder lastRefusal();

} // namespace nextarq
