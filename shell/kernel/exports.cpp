// SPDX-License-Identifier: GPL-3.0-or-later
// libtarq.so is the panels library whole (tarq_shell_panels); its exports are defined in tarq.cpp and
// listed in exports.map.
#include "tarq.h"
