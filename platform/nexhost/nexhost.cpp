// SPDX-License-Identifier: GPL-3.0-or-later
// The carrier library's C interface over the bench. Carrier sessions are VISA INSTR sessions; module
// sessions are VISA objects of their own, and an instrument session becomes an alias of a module
// session once the driver sets NEXHOST_ATTR_ALIAS_SESSION on it.
#include "nexhost.h"

#include "bench_state.h"
#include "visa_session.h"

#include <cstdio>
#include <map>
#include <strings.h>

using tarq::bench::benchLocked;
using tarq::bench::benchMutex;
using tarq::bench::model::Carrier;
using tarq::bench::model::Module;
namespace visa = tarq::visa;

namespace {

// A VISA INSTR object for one carrier, stamped with the bench generation current when it was
// opened. carrierSession later rejects it once the bench generation has moved on.
class CarrierSession : public visa::Object {
  public:
    // The resource name is copied from the carrier's spec, so a session opened by nexhost_init and
    // one opened through the provider report the same name.
    CarrierSession(std::shared_ptr<Carrier> c, uint64_t gen)
        : Object(visa::Kind::Instr), carrier(std::move(c)), generation(gen) {
        resourceName = carrier->spec.resource;
        resourceClass = "INSTR";
        interfaceType = VI_INTF_PXI;
    }
    std::shared_ptr<Carrier> carrier;
    // Compared with benchLocked().generation on every lookup: a mismatch makes each carrier call
    // return NEXHOST_ERROR_SESSION.
    uint64_t generation;
};

// One open module session. record, trigLengthEnabled, trigLength and alias belong to this session,
// not to the module: two sessions on the same position keep separate values, while stream state
// lives in the shared Module.
class ModuleSession : public visa::Object {
  public:
    ModuleSession(std::shared_ptr<Carrier> c, std::shared_ptr<Module> m, uint64_t gen)
        : Object(visa::Kind::Module), carrier(std::move(c)), module(std::move(m)), generation(gen) {
        resourceName = carrier->spec.resource;
        resourceClass = "INSTR";
        interfaceType = VI_INTF_PXI;
    }
    std::shared_ptr<Carrier> carrier;
    std::shared_ptr<Module> module;
    uint64_t generation;
    // Opaque value stored and returned as a uintptr_t through NEXHOST_ATTR_USER_RECORD.
    uintptr_t record = 0;
    uint32_t trigLengthEnabled = 0;
    uint32_t trigLength = 0;
    // The handle most recently registered as this session's alias. It stays 0 until
    // NEXHOST_ATTR_ALIAS_SESSION is set.
    uint32_t alias = 0;
    bool open = true;
};

// Maps alias handle to module-session handle. Callers must hold the bench mutex. The
// function-local static is built on first use, which avoids depending on static-initialisation
// order. Entries are dropped only by nexhost_m_close.
std::map<uint32_t, uint32_t> &aliases() { // alias session -> module session (bench mutex)
    static std::map<uint32_t, uint32_t> a;
    return a;
}

// Lets the VISA layer list and open carriers as INSTR resources, under the bench mutex.
class BenchProvider : public visa::InstrProvider {
  public:
    // Registration happens when the global provider below is constructed, during static
    // initialisation of this file.
    BenchProvider() { visa::setInstrProvider(this); }
    std::vector<std::string> instrResources() override {
        std::lock_guard lock(benchMutex());
        std::vector<std::string> names;
        for (const auto &c : benchLocked().carriers)
            names.push_back(c->spec.resource);
        return names;
    }
    // Unlike nexhost_init, a carrier that refuses to open yields no session here: the call returns
    // VI_ERROR_RSRC_LOCKED and leaves out untouched.
    ViStatus openInstr(const std::string &name, std::shared_ptr<visa::Object> &out) override {
        std::lock_guard lock(benchMutex());
        auto &bench = benchLocked();
        auto carrier = bench.carrier(name);
        if (!carrier) return VI_ERROR_RSRC_NFOUND;
        if (carrier->spec.refusesOpen) return VI_ERROR_RSRC_LOCKED;
        out = std::make_shared<CarrierSession>(carrier, bench.generation);
        return VI_SUCCESS;
    }
};
// The single provider instance; its construction is what registers it.
BenchProvider provider;

// A carrier session of the current bench.
std::shared_ptr<CarrierSession> carrierSession(uint32_t nhvi) {
    auto object = visa::get(nhvi);
    // The kind check guards the downcast: objects of Kind::Instr are treated as CarrierSession.
    // Callers must already hold the bench mutex, because benchLocked() is read below.
    if (!object || object->kind != visa::Kind::Instr) return nullptr;
    auto session = std::static_pointer_cast<CarrierSession>(object);
    return session->generation == benchLocked().generation ? session : nullptr;
}

// The module session behind s, directly or through an alias.
std::shared_ptr<ModuleSession> moduleSession(uint32_t s) {
    auto object = visa::get(s);
    // A handle that is not a module session, including a carrier handle, falls back to the alias
    // map. The map is resolved one level only, so its targets must be real module handles.
    if (!object || object->kind != visa::Kind::Module) {
        auto it = aliases().find(s);
        if (it == aliases().end()) return nullptr;
        object = visa::get(it->second);
        if (!object || object->kind != visa::Kind::Module) return nullptr;
    }
    auto session = std::static_pointer_cast<ModuleSession>(object);
    return session->generation == benchLocked().generation ? session : nullptr;
}

// Streams 0 and 1 are single streams; 2 means both and passes only when bothAllowed. For example,
// stream 2 in nexhost_m_alloc fails, while in nexhost_m_start it passes.
bool validStream(uint16_t stream, bool bothAllowed) {
    return stream <= 1 || (bothAllowed && stream == 2);
}

// Declares a lock_guard named lock in the caller's scope, so the bench mutex is held for the rest
// of the function. It can appear only once per scope and must come before any access to module
// state.
#define MODULE_OR_FAIL(var, s)                                                                               \
    std::lock_guard lock(benchMutex());                                                                      \
    auto var = moduleSession(s);                                                                             \
    if (!var) return NEXHOST_ERROR_SESSION

} // namespace

extern "C" {

// *nhvi is zeroed first, so every early failure hands back handle 0. reset is only range-checked
// here.
int32_t nexhost_init(const char *rsrcName, uint16_t idQuery, uint16_t reset, uint32_t *nhvi) {
    if (nhvi) *nhvi = 0;
    if (!rsrcName || !nhvi) return NEXHOST_ERROR_PARAMETER;
    if (idQuery > 1 || reset > 1) return NEXHOST_ERROR_PARAMETER;
    std::lock_guard lock(benchMutex());
    auto &bench = benchLocked();
    std::shared_ptr<Carrier> carrier;
    // Matching ignores case and does not stop early, so if two carriers share a name the last one
    // wins.
    for (const auto &c : bench.carriers)
        if (strcasecmp(c->spec.resource.c_str(), rsrcName) == 0) carrier = c;
    if (!carrier) return VI_ERROR_RSRC_NFOUND;
    // A carrier that fails its own start still hands back the session it opened: the caller closes it.
    *nhvi = visa::add(std::make_shared<CarrierSession>(carrier, bench.generation));
    // Both failures below still leave a live handle in *nhvi. refusesOpen is tested first; the
    // identity failure is reported only when idQuery is 1.
    if (carrier->spec.refusesOpen) return NEXHOST_ERROR_OPEN;
    if (idQuery && carrier->spec.failsIdentity) return VI_ERROR_FAIL_ID_QUERY;
    return 0;
}

// No bench lock and no generation check, so a carrier session from an earlier bench can still be
// closed.
int32_t nexhost_close(uint32_t nhvi) {
    auto object = visa::get(nhvi);
    if (!object || object->kind != visa::Kind::Instr) return NEXHOST_ERROR_SESSION;
    visa::remove(nhvi);
    return 0;
}

// Positions 1 to 4 map to modules[0..3]. The session is checked before the position, and the
// position before the pointers, which fixes which error code a call with several bad arguments
// receives.
int32_t nexhost_m_type_q(uint32_t nhvi, uint16_t position, uint16_t *present, uint16_t *type) {
    std::lock_guard lock(benchMutex());
    auto session = carrierSession(nhvi);
    if (!session) return NEXHOST_ERROR_SESSION;
    if (position < 1 || position > 4) return NEXHOST_ERROR_POSITION;
    if (!present || !type) return NEXHOST_ERROR_PARAMETER;
    // An empty slot reports present 0 and type 0.
    const auto &m = session->carrier->modules[position - 1];
    *present = m ? 1 : 0;
    *type = m ? m->spec.type : 0;
    return 0;
}

// Reports the carrier's total memory from its spec, not what is left after stream allocations.
int32_t nexhost_mem_q(uint32_t nhvi, uint32_t *size) {
    std::lock_guard lock(benchMutex());
    auto session = carrierSession(nhvi);
    if (!session) return NEXHOST_ERROR_SESSION;
    if (!size) return NEXHOST_ERROR_PARAMETER;
    *size = session->carrier->spec.memoryWords;
    return 0;
}

// *msess is zeroed before any check, so failures return handle 0. The new session inherits the
// carrier session's generation.
int32_t nexhost_m_init(uint32_t nhvi, uint16_t position, uint32_t *msess) {
    if (msess) *msess = 0;
    std::lock_guard lock(benchMutex());
    auto session = carrierSession(nhvi);
    if (!session) return NEXHOST_ERROR_SESSION;
    if (position < 1 || position > 4) return NEXHOST_ERROR_POSITION;
    if (!msess) return NEXHOST_ERROR_PARAMETER;
    auto module = session->carrier->modules[position - 1];
    if (!module) return NEXHOST_ERROR_NO_MODULE;
    // Counts open module sessions. nexhost_m_close decrements it and resets the module's streams
    // when it reaches zero.
    ++module->sessions;
    *msess = visa::add(std::make_shared<ModuleSession>(session->carrier, module, session->generation));
    return 0;
}

// Accepts either a module handle or an alias. Both resolve to the same module session, which is
// then closed together with every alias that points at it.
int32_t nexhost_m_close(uint32_t s) {
    MODULE_OR_FAIL(session, s);
    uint32_t handle = s;
    // If the handle's own object is not the resolved session, s was an alias, so the real module
    // handle is read from the map. s is known to be present there, so operator[] inserts nothing.
    if (visa::get(s).get() != session.get()) handle = aliases()[s];
    // erase returns the next iterator, so the loop advances correctly whether or not it erases.
    for (auto it = aliases().begin(); it != aliases().end();)
        it = it->second == handle ? aliases().erase(it) : std::next(it);
    visa::remove(handle);
    // Clamps at zero so extra closes cannot drive the count negative.
    if (--session->module->sessions <= 0) {
        session->module->sessions = 0;
        session->module->resetStreams(); // the carrier memory goes back when nobody uses the module
    }
    return 0;
}

int32_t nexhost_m_set_attribute(uint32_t s, uint32_t attr, uintptr_t value) {
    MODULE_OR_FAIL(session, s);
    switch (attr) {
    case NEXHOST_ATTR_USER_RECORD:
        session->record = value;
        return 0;
    case NEXHOST_ATTR_TRIG_LENGTH_EN:
        session->trigLengthEnabled = static_cast<uint32_t>(value);
        return 0;
    case NEXHOST_ATTR_ALIAS_SESSION: {
        // The alias must fit in 32 bits and be above 1. For example, 0, 1 and 0x100000000 all
        // return NEXHOST_ERROR_PARAMETER.
        if (value > 0xFFFFFFFFu || value <= 1) return NEXHOST_ERROR_PARAMETER;
        uint32_t handle = s;
        // The alias is pointed at the underlying module handle even when set through another
        // alias, so no chains form. This matters because moduleSession follows only one hop.
        if (visa::get(s).get() != session.get()) handle = aliases()[s];
        session->alias = static_cast<uint32_t>(value);
        aliases()[session->alias] = handle;
        return 0;
    }
    default:
        return NEXHOST_ERROR_ATTRIBUTE;
    }
}

// The buffer type depends on attr: uintptr_t for the user record, uint32_t for the trigger-length
// flag and the alias, and at least 256 chars for the carrier name. NEXHOST_ATTR_CARRIER_NAME can
// only be read.
int32_t nexhost_m_get_attribute(uint32_t s, uint32_t attr, void *value) {
    MODULE_OR_FAIL(session, s);
    if (!value) return NEXHOST_ERROR_PARAMETER;
    switch (attr) {
    case NEXHOST_ATTR_USER_RECORD:
        *static_cast<uintptr_t *>(value) = session->record;
        return 0;
    case NEXHOST_ATTR_TRIG_LENGTH_EN:
        *static_cast<uint32_t *>(value) = session->trigLengthEnabled;
        return 0;
    case NEXHOST_ATTR_ALIAS_SESSION:
        *static_cast<uint32_t *>(value) = session->alias;
        return 0;
    case NEXHOST_ATTR_CARRIER_NAME:
        // snprintf truncates the name to 255 chars and always terminates it.
        std::snprintf(static_cast<char *>(value), 256, "%s", session->carrier->spec.name.c_str());
        return 0;
    default:
        return NEXHOST_ERROR_ATTRIBUTE;
    }
}

// Any length is stored, zero included, and it is kept per session.
int32_t nexhost_m_trig_length(uint32_t s, uint32_t length) {
    MODULE_OR_FAIL(session, s);
    session->trigLength = length;
    return 0;
}

int32_t nexhost_m_in16(uint32_t s, uint16_t reg, uint16_t *value) {
    MODULE_OR_FAIL(session, s);
    // Offsets must be even and between 0x02 and 0x3E. For example, 0x00, 0x03 and 0x40 are
    // rejected.
    if (reg < 0x02 || reg > 0x3E || (reg & 1)) return NEXHOST_ERROR_REGISTER;
    if (!value) return NEXHOST_ERROR_PARAMETER;
    // The module's own status is passed straight back to the caller.
    return session->module->in16(reg, *value);
}

int32_t nexhost_m_out16(uint32_t s, uint16_t reg, uint16_t value) {
    MODULE_OR_FAIL(session, s);
    if (reg < 0x02 || reg > 0x3E || (reg & 1)) return NEXHOST_ERROR_REGISTER;
    return session->module->out16(reg, value);
}

// Stream 0 or 1 stops and frees that stream only; stream 2 does both.
int32_t nexhost_m_reset(uint32_t s, uint16_t stream) {
    MODULE_OR_FAIL(session, s);
    if (!validStream(stream, true)) return NEXHOST_ERROR_STREAM;
    auto &m = *session->module;
    m.stopStream(stream);
    // Example: with stream 0, the first test is true and the second false, so only streamSize[0]
    // is cleared.
    if (stream != 1) m.streamSize[0] = 0;
    if (stream != 0) m.streamSize[1] = 0;
    return 0;
}

// Takes one stream only, and the fourth argument is not read.
int32_t nexhost_m_alloc(uint32_t s, uint16_t stream, uint32_t size, uint32_t) {
    MODULE_OR_FAIL(session, s);
    if (!validStream(stream, false)) return NEXHOST_ERROR_STREAM;
    auto &m = *session->module;
    // The stream is stopped and freed before any check, so a refused request leaves it with size
    // 0. Size 0 simply frees it.
    m.stopStream(stream);
    m.streamSize[stream] = 0;
    if (size == 0) return 0;
    const auto &f = m.faults;
    if (f.refuseAllStreamSizes || (f.refuseStreamSizesAbove && size > f.refuseStreamSizesAbove))
        return NEXHOST_ERROR_NO_MEMORY;
    // allocated() is read after this stream's size was zeroed. Example: 1000 words, 600 allocated,
    // and a request of 500 gives 1100 > 1000, so NEXHOST_ERROR_NO_MEMORY.
    if (session->carrier->allocated() + size > session->carrier->spec.memoryWords)
        return NEXHOST_ERROR_NO_MEMORY;
    m.streamSize[stream] = size;
    return 0;
}

// Each generated function has an unnamed value parameter. It checks only the session and that the
// stream is 0 or 1.
#define STREAM_SETTING(name, type)                                                                           \
    int32_t name(uint32_t s, uint16_t stream, type) {                                                        \
        MODULE_OR_FAIL(session, s);                                                                          \
        return validStream(stream, false) ? 0 : NEXHOST_ERROR_STREAM;                                        \
    }
// The stream's width, mode, packet size, delays, clock and trigger are the carrier's business: the
// bench only checks that the stream exists.
STREAM_SETTING(nexhost_m_sample_width, uint16_t)
STREAM_SETTING(nexhost_m_mode, uint16_t)
STREAM_SETTING(nexhost_m_packet_size, uint32_t)
STREAM_SETTING(nexhost_m_first_delay, uint16_t)
STREAM_SETTING(nexhost_m_clock, uint16_t)
STREAM_SETTING(nexhost_m_config_trigger, uint16_t)

int32_t nexhost_m_start(uint32_t s, uint16_t stream) {
    // Stream 2 needs both streams allocated. For example, with streamSize {256, 0}, starting
    // stream 0 succeeds while starting 1 or 2 fails with NEXHOST_ERROR_NOT_ALLOCATED.
    MODULE_OR_FAIL(session, s);
    if (!validStream(stream, true)) return NEXHOST_ERROR_STREAM;
    auto &m = *session->module;
    if ((stream != 1 && m.streamSize[0] == 0) || (stream != 0 && m.streamSize[1] == 0))
        return NEXHOST_ERROR_NOT_ALLOCATED;
    m.startStream(stream);
    return 0;
}

int32_t nexhost_m_stop(uint32_t s, uint16_t stream) {
    MODULE_OR_FAIL(session, s);
    if (!validStream(stream, true)) return NEXHOST_ERROR_STREAM;
    session->module->stopStream(stream);
    return 0;
}

int32_t nexhost_m_async_stop(uint32_t s, uint16_t stream) {
    MODULE_OR_FAIL(session, s);
    if (!validStream(stream, true)) return NEXHOST_ERROR_STREAM;
    // When the fault is set, the call fails before stopping, so the stream keeps running.
    if (session->module->faults.asyncStopFails) return NEXHOST_ERROR_STREAM_FAILED;
    session->module->stopStream(stream);
    return 0;
}

// *got is zeroed before the session check, so it reads 0 after every error. buffer may be null
// only when words is 0. No stream is named: the module chooses what to read.
int32_t nexhost_m_read_packet(uint32_t s, uint32_t words, uint32_t *buffer, uint32_t *got) {
    if (got) *got = 0;
    MODULE_OR_FAIL(session, s);
    // got is checked after the session, so a bad session reports NEXHOST_ERROR_SESSION even when
    // got is null.
    if (!got || (!buffer && words)) return NEXHOST_ERROR_PARAMETER;
    return session->module->readStream(words, buffer, *got);
}

int32_t nexhost_m_write_packet(uint32_t s, uint32_t words, const uint32_t *buffer, uint32_t *put) {
    if (put) *put = 0;
    MODULE_OR_FAIL(session, s);
    if (!put || (!buffer && words)) return NEXHOST_ERROR_PARAMETER;
    return session->module->writeStream(words, buffer, *put);
}

// Stream 1 reports the free space for writing; stream 0 reports the words ready to read.
int32_t nexhost_m_howmuch_data_q(uint32_t s, uint16_t stream, uint32_t *words) {
    MODULE_OR_FAIL(session, s);
    if (!validStream(stream, false)) return NEXHOST_ERROR_STREAM;
    if (!words) return NEXHOST_ERROR_PARAMETER;
    *words = stream == 1 ? session->module->streamFree() : session->module->streamReady();
    return 0;
}

// Language 1 selects English and any other value Russian. text must hold 256 bytes, and the call
// returns 0 whenever text is non-null.
int32_t nexhost_error_message_lang(int32_t status, int32_t language, char text[256]) {
    if (!text) return NEXHOST_ERROR_PARAMETER;
    struct Entry {
        int32_t code;
        const char *ru, *en;
    };
    static const Entry entries[] = {
        {0, "Успешное завершение", "Success"},
        {NEXHOST_ERROR_SESSION, "Неверный сеанс носителя или мезонина",
         "Invalid carrier or mezzanine session"},
        {NEXHOST_ERROR_POSITION, "Неверный номер позиции мезонина", "Invalid mezzanine position"},
        {NEXHOST_ERROR_NO_MODULE, "В позиции нет мезонина", "No mezzanine at this position"},
        {NEXHOST_ERROR_REGISTER, "Неверный адрес регистра мезонина", "Invalid mezzanine register offset"},
        {NEXHOST_ERROR_STREAM, "Неверный номер потока", "Invalid stream number"},
        {NEXHOST_ERROR_NO_MEMORY, "Недостаточно памяти носителя для потока",
         "Not enough carrier memory for the stream"},
        {NEXHOST_ERROR_NOT_ALLOCATED, "Потоку не выделена память", "The stream has no memory allocated"},
        {NEXHOST_ERROR_ATTRIBUTE, "Неверный атрибут", "Invalid attribute"},
        {NEXHOST_ERROR_PARAMETER, "Неверный параметр", "Invalid parameter"},
        {NEXHOST_ERROR_BUS, "Мезонин не отвечает", "The mezzanine does not answer"},
        {NEXHOST_ERROR_STREAM_FAILED, "Ошибка передачи потока", "Stream transfer failed"},
        {NEXHOST_ERROR_OPEN, "Носитель не открывается", "The carrier cannot be opened"},
        {VI_ERROR_TMO, "Истекло время ожидания", "Timeout expired before the operation completed"},
        {VI_ERROR_INV_SETUP, "Нет записи сеанса инструмента",
         "Invalid setup: the instrument session record is missing"},
        {VI_ERROR_ALLOC, "Недостаточно памяти", "Insufficient memory"},
        {VI_ERROR_FAIL_ID_QUERY, "Ошибка идентификации инструмента",
         "Instrument identification query failed"},
        {VI_ERROR_INV_OBJECT, "Неверный сеанс VISA", "Invalid VISA session"},
        {VI_ERROR_RSRC_NFOUND, "Ресурс не найден", "Resource not found"},
        {VI_ERROR_INV_RSRC_NAME, "Неверное имя ресурса", "Invalid resource name"},
        {VI_ERROR_RSRC_LOCKED, "Ресурс занят", "The resource is locked"},
        {VI_ERROR_NSUP_ATTR, "Атрибут не поддерживается", "Attribute not supported"},
        {VI_ERROR_CONN_LOST, "Связь потеряна", "Connection lost"},
        {VI_ERROR_IO, "Ошибка ввода-вывода", "Input/output error"},
    };
    // Linear search; the first entry with a matching code wins.
    for (const Entry &e : entries)
        if (e.code == status) {
            std::snprintf(text, 256, "%s", language == 1 ? e.en : e.ru);
            return 0;
        }
    // Unknown codes are shown as the hex bit pattern; for example, status -1 prints 0xFFFFFFFF.
    std::snprintf(text, 256, language == 1 ? "Unknown status 0x%08X" : "Неизвестный код ошибки 0x%08X",
                  static_cast<unsigned>(status));
    return 0;
}

// The session handle is ignored and the text is always Russian.
int32_t nexhost_error_message(uint32_t, int32_t status, char text[256]) {
    return nexhost_error_message_lang(status, 0, text);
}

} // extern "C"
