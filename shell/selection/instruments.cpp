// SPDX-License-Identifier: GPL-3.0-or-later
#include "instruments.h"

#include "nexhost.h"
#include "nextarq.h"
#include "visa.h"

#include <cstdlib>
#include <cstring>

namespace tarq::shell {

// Clears the output first, so a false return always leaves an empty list. Each resource the search
// names becomes an entry, even one that cannot be opened; its negative status is kept so that
// callers can skip it.
bool listCarriers(std::vector<CarrierListing> &carriers) {
    carriers.clear();
    ViSession rm = 0;
    if (viOpenDefaultRM(&rm) < 0) return false;
    ViFindList list = 0;
    uint32_t count = 0;
    char name[VI_FIND_BUFLEN] = {};
    // A failed search counts as nothing found: the resource manager is closed and the empty list
    // is returned as a success.
    if (viFindRsrc(rm, "?*INSTR", &list, &count, name) < 0) {
        viClose(rm);
        return true;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // viFindRsrc already delivered the first name, so only the later entries call viFindNext.
        // A failing viFindNext ends the listing early with the entries gathered so far.
        if (i > 0 && viFindNext(list, name) < 0) break;
        CarrierListing c;
        c.resource = name;
        uint32_t nhvi = 0;
        // No identity query and no reset: the modules are only looked at.
        c.status = nexhost_init(name, 0, 0, &nhvi);
        if (c.status >= 0) {
            nexhost_mem_q(nhvi, &c.memoryWords);
            for (uint16_t position = 1; position <= kCarrierPositions; ++position) {
                uint16_t present = 0, type = 0;
                // A position whose query fails is left out of positions rather than recorded as
                // empty.
                if (nexhost_m_type_q(nhvi, position, &present, &type) < 0) continue;
                c.positions.push_back({position, present != 0, type});
            }
        }
        // Closed whenever init handed back a session, even with a negative status.
        if (nhvi) nexhost_close(nhvi);
        carriers.push_back(std::move(c));
    }
    viClose(list);
    viClose(rm);
    return true;
}

int32_t openCarrier(const std::string &resource, uint32_t *session) {
    *session = 0;
    const int32_t status = nexhost_init(resource.c_str(), 1, 1, session);
    // Any nonzero status, warnings included, counts as a failure here. A session that init left
    // open is closed and *session comes back 0, so the caller has nothing to close.
    if (status != 0) {
        if (*session) nexhost_close(*session);
        *session = 0;
    }
    return status;
}

void closeCarrier(uint32_t session) {
    if (session) nexhost_close(session);
}

int32_t moduleAt(uint32_t carrier, uint16_t position, uint16_t *present, uint16_t *type) {
    return nexhost_m_type_q(carrier, position, present, type);
}

std::string carrierNameOf(uint32_t moduleSession) {
    char name[256] = {};
    nexhost_m_get_attribute(moduleSession, NEXHOST_ATTR_CARRIER_NAME, name);
    // Forces termination in case the attribute filled the whole buffer.
    name[255] = '\0';
    return name;
}

std::string statusText(int32_t status, int language) {
    char text[NEXTARQ_TEXT_SIZE] = {};
    // The driver's text comes first. The carrier library's text is used when the driver's call
    // fails or leaves the text empty.
    if (nextarq_error_message_lang(status, language ? 1 : 0, text) < 0 || !text[0])
        nexhost_error_message_lang(status, language ? 1 : 0, text);
    text[NEXTARQ_TEXT_SIZE - 1] = '\0';
    return text;
}

int languageFromEnvironment() {
    const char *lang = std::getenv("TARQ_LANG");
    if (!lang || !*lang) lang = std::getenv("LANG");
    // Only the first two characters are compared, so "en_GB.UTF-8" gives 1. An empty TARQ_LANG
    // falls back to LANG, and with neither set the result is 0.
    return lang && std::strncmp(lang, "en", 2) == 0 ? 1 : 0;
}

} // namespace tarq::shell
