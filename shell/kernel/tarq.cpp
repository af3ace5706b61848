// SPDX-License-Identifier: GPL-3.0-or-later
// The four entry points, the registry of live records and the record lookup of the callbacks.
#include "tarq.h"

#include "instruments.h"
#include "nextarq.h"
#include "panel_instrument.h"
#include "panel_session.h"
#include "visa.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace tarq::shell {
namespace {

// Records and panel bases are looked up by address in these sets, never through the pointer, so a
// stale or foreign handle is recognised without reading freed or unrelated memory.
std::mutex registryMutex;
std::unordered_set<const void *> &records() {
    static std::unordered_set<const void *> set;
    return set;
}
std::unordered_map<const void *, PanelSession *> &basesByAddress() {
    static std::unordered_map<const void *, PanelSession *> map;
    return map;
}

PanelSession *recordOf(void *data) {
    if (!data) return nullptr;
    std::lock_guard lock(registryMutex);
    if (records().count(data)) return static_cast<PanelSession *>(data);
    const auto it = basesByAddress().find(data);
    return it == basesByAddress().end() ? nullptr : it->second;
}

struct SessionCall {
    PanelSession *record;
    void (*function)(PanelSession *);
};

void runSessionCall(void *data) {
    std::unique_ptr<SessionCall> call(static_cast<SessionCall *>(data));
    if (!call->record->ending.load()) call->function(call->record);
    call->record->pendingCalls.fetch_sub(1);
}

constexpr const char *kConfigFile = "tarq.cfg";
constexpr const char *kSettingsFile = "tarq.ini";

} // namespace

// The quit sequence and the release of the record, in the panel thread. The files are written only
// after panels that were built: a display that could not build them never read tarq.cfg and would
// have replaced the user's configuration and window settings with the defaults.
void EndDisplay(PanelSession *record, bool saveFiles) {
    for (ChannelData &c : record->channelData)
        std::vector<double>().swap(c.samples);
    CloseDriver(record);
    ReleaseCarrierSession(record);
    // Missing or unwritable files are skipped silently; the old file then stays as it was.
    if (saveFiles) {
        saveConfigFile(kConfigFile, record->config);
        saveSettingsFile(kSettingsFile, CollectSettings(record));
    }
    record->gate.requestQuit();
    record->ending.store(1);
    DiscardPanels(record);
    // Deferred calls posted for the record run (as no-ops) before it goes; bounded, in case a call
    // is stuck somewhere it can never be dispatched.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (record->pendingCalls.load() > 0 && std::chrono::steady_clock::now() < limit)
        ProcessSystemEvents();
    unregisterRecord(record);
    for (auto &b : record->bases)
        unregisterBase(b.get());
    if (record->pendingCalls.load() == 0) delete record;
    // else: leaked on purpose rather than freed under a call that may still come.
}

void registerRecord(PanelSession *record) {
    std::lock_guard lock(registryMutex);
    records().insert(record);
}
void unregisterRecord(PanelSession *record) {
    std::lock_guard lock(registryMutex);
    records().erase(record);
}
bool isLiveRecord(const void *data) {
    std::lock_guard lock(registryMutex);
    return data && records().count(data);
}
bool requestQuit(const void *data) {
    std::lock_guard lock(registryMutex);
    if (!data || !records().count(data)) return false;
    auto *record = static_cast<PanelSession *>(const_cast<void *>(data));
    if (record->signature != kSignature) return false;
    record->gate.requestQuit();
    return true;
}
void registerBase(PanelBase *base) {
    std::lock_guard lock(registryMutex);
    basesByAddress()[base] = base->record;
}
void unregisterBase(PanelBase *base) {
    std::lock_guard lock(registryMutex);
    basesByAddress().erase(base);
}

PanelSession *LookupRecord(void *callbackData, int panel) {
    if (PanelSession *r = recordOf(callbackData)) return r;
    void *panelData = nullptr;
    if (panel > 0 && GetPanelAttribute(panel, ATTR_CALLBACK_DATA, &panelData) >= 0)
        return recordOf(panelData);
    return nullptr;
}

PanelSession *LookupRecordFromToolBar(void *callbackData, int panel, int control) {
    if (PanelSession *r = recordOf(callbackData)) return r;
    void *toolBarData = nullptr;
    if (GetToolBarCallbackData(panel, control, &toolBarData) >= 0)
        if (PanelSession *r = recordOf(toolBarData)) return r;
    return LookupRecord(nullptr, panel);
}

void PostSessionCall(PanelSession *record, void (*function)(PanelSession *)) {
    record->pendingCalls.fetch_add(1);
    if (PostDeferredCall(runSessionCall, new SessionCall{record, function}) < 0)
        record->pendingCalls.fetch_sub(1);
}

} // namespace tarq::shell

using namespace tarq::shell;

extern "C" int32_t tarq_init(uint32_t nhvi, uint16_t m_num, uint16_t IDquery, uint16_t doReset, void **data) {
    if (!data) return -1;
    *data = nullptr;
    uint16_t present = 0, type = 0;
    const int32_t typeStatus = moduleAt(nhvi, m_num, &present, &type);
    if (typeStatus < 0) return typeStatus;
    if (!present || type != kModuleType) return typeStatus;
    char resource[256] = {};
    const int32_t nameStatus = viGetAttribute(nhvi, VI_ATTR_RSRC_NAME, resource);
    if (nameStatus < 0) return nameStatus;
    resource[255] = '\0';
    uint32_t vi = 0;
    int32_t status = nextarq_init(resource, IDquery, doReset, &vi);
    if (status < 0) {
        if (vi) nextarq_close(vi);
        return status;
    }
    status = nextarq_connect(vi, nhvi, m_num, IDquery, doReset);
    if (status < 0) {
        nextarq_close(vi); // tarq_init's failure paths close what they opened
        return status;
    }
    auto *record = new (std::nothrow) PanelSession;
    if (!record) {
        nextarq_close(vi);
        MessagePopup("TARQ", "Не возможно занять память");
        return 4;
    }
    UseModule(record, vi);
    record->carrierSession = nhvi;
    record->mezzanineNumber = m_num;
    record->moduleType = kModuleType;
    record->channelData[0].name = "Канал 1";
    record->channelData[1].name = "Канал 2";
    record->channelData[0].color = 0xE7E809;
    record->channelData[1].color = 0x33EE33;
    record->title = "мез.№ " + std::to_string(m_num) + " на " + carrierNameOf(vi);
    registerRecord(record);
    *data = record;
    return 0;
}

extern "C" int32_t tarq_display(void *data) {
    if (!isLiveRecord(data)) return -1;
    auto *record = static_cast<PanelSession *>(data);
    if (record->displaying) {
        // A second call while this record's loop runs: show the panel, leave the loop to the first.
        if (record->mainBase) {
            SetPanelAttribute(record->mainBase->panel, ATTR_TITLE, record->title.c_str());
            DisplayPanel(record->mainBase->panel);
        }
        return 0;
    }
    record->displaying = 1;
    // An earlier tarq_close is cleared here, before the panels are built, so that a close from
    // another thread that arrives while they are being built is not lost.
    record->gate.clearQuit();
    if (!record->panelsLoaded) {
        if (!LoadPanels(record)) {
            // A main panel that cannot be built ends the display with an error instead of a loop
            // with no window; the record is released all the same.
            const int32_t status = UI_ERR_RESOURCE;
            ShowMessage(record, Text(record, "Панели TARQ не загружены: ресурсы панелей не найдены",
                                     "The TARQ panels could not be loaded: the panel resources are missing"));
            record->displaying = 0;
            EndDisplay(record, false);
            return status;
        }
        record->panelsLoaded = 1;
    }
    while (!record->gate.quitRequested()) {
        ProcessSystemEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    record->displaying = 0;
    EndDisplay(record, true);
    return 0;
}

extern "C" int32_t tarq_hide(void *data) {
    if (!isLiveRecord(data)) return -1;
    auto *record = static_cast<PanelSession *>(data);
    if (!record->panelsLoaded) return 0;
    HidePanels(record);
    return 0;
}

extern "C" int32_t tarq_close(void **data) {
    if (!data || !requestQuit(*data)) return -1;
    // A popup or file dialog that waits for the user would hold the panel thread: it is closed as
    // cancelled, so the panel ends within a round of its loop.
    CancelPopups();
    return 0;
}
