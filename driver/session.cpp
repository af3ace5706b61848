// SPDX-License-Identifier: GPL-3.0-or-later
// Sessions: opening, connecting, resetting and closing; the record table; status texts; the ADC port.
#include "internal.h"
#include "module_lock.h"

#include "visa.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

namespace nextarq {

// A record and what it takes to hold it. The record itself keeps its layout and its address (the value
// of the handles' attributes); the lock and the close's marks live beside it.
struct RecordEntry {
    Record record{};
    uint32_t resourceManager = 0;
    std::mutex mutex;
    std::atomic<bool> closing{false}; // a close waits for the mutex or holds it
    std::atomic<bool> closed{false};  // that close is over: the handle answers as a closed one
};

namespace {

std::mutex &tableMutex() {
    static std::mutex m;
    return m;
}
std::map<uintptr_t, std::shared_ptr<RecordEntry>> &table() {
    static std::map<uintptr_t, std::shared_ptr<RecordEntry>> t;
    return t;
}

uintptr_t keyOf(const Record *record) {
    return reinterpret_cast<uintptr_t>(record);
}

std::shared_ptr<RecordEntry> knownEntry(uintptr_t value) {
    std::lock_guard lock(tableMutex());
    auto it = table().find(value);
    return it == table().end() ? nullptr : it->second;
}

// The entry a handle names, without locking it (statuses as SessionGuard::connected / attached say).
int32_t findEntry(uint32_t vi, bool connected, std::shared_ptr<RecordEntry> &entry) {
    if (connected) {
        uintptr_t value = 0;
        if (nexhost_m_get_attribute(vi, NEXHOST_ATTR_USER_RECORD, &value) < 0 || value == 0)
            return NEXTARQ_ERROR_NO_RECORD;
        entry = knownEntry(value);
        return entry ? 0 : NEXTARQ_ERROR_SESSION;
    }
    ViAttrState value = 0;
    int32_t status = viGetAttribute(vi, VI_ATTR_USER_DATA, &value);
    if (status < 0) return status;
    entry = value ? knownEntry(value) : nullptr;
    return entry ? 0 : NEXTARQ_ERROR_NO_RECORD;
}

constexpr uint32_t kTrigLengthAttribute = NEXHOST_ATTR_TRIG_LENGTH_EN;

} // namespace

Record *createRecord(uint32_t resourceManager) {
    try {
        auto entry = std::make_shared<RecordEntry>();
        entry->resourceManager = resourceManager;
        entry->record.magic = kMagic;
        Record *raw = &entry->record;
        std::lock_guard lock(tableMutex());
        table()[keyOf(raw)] = std::move(entry);
        return raw;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void destroyRecord(Record *record) {
    std::lock_guard lock(tableMutex());
    table().erase(keyOf(record));
}

SessionGuard SessionGuard::connected(uint32_t vi) {
    return acquire(vi, true, false);
}
SessionGuard SessionGuard::attached(uint32_t vi) {
    return acquire(vi, false, false);
}

SessionGuard SessionGuard::closing(uint32_t vi) {
    // Not bound to a module (never connected, or the connection failed): the record still hangs on the
    // VISA session and is released all the same.
    SessionGuard guard = acquire(vi, true, true);
    if (guard) return guard;
    return acquire(vi, false, true);
}

SessionGuard SessionGuard::acquire(uint32_t vi, bool connected, bool close) {
    // Another look follows only the end of a close, after which the handle no longer names the record;
    // the bound keeps a handle that somehow still did from turning this into a loop.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::shared_ptr<RecordEntry> entry;
        int32_t status = findEntry(vi, connected, entry);
        if (status < 0) return SessionGuard(status);
        // Only one close goes ahead; another close, or any call, waits until it is over.
        if (close ? entry->closing.exchange(true) : entry->closing.load()) {
            entry->closed.wait(false);
            continue;
        }
        std::unique_lock lock(entry->mutex);
        if (close) return SessionGuard(std::move(entry), std::move(lock), true);
        if (entry->closing.load()) {
            lock.unlock();
            entry->closed.wait(false);
            continue;
        }
        const Record &r = entry->record;
        if (r.magic != kMagic) break;
        // A connection that failed while this call waited has let go of the module: the call gets what
        // one that starts now gets.
        if (connected && r.moduleSession == 0) return SessionGuard(NEXTARQ_ERROR_NO_RECORD);
        return SessionGuard(std::move(entry), std::move(lock), false);
    }
    return SessionGuard(connected ? NEXTARQ_ERROR_SESSION : NEXTARQ_ERROR_NO_RECORD);
}

SessionGuard::SessionGuard(std::shared_ptr<RecordEntry> entry, std::unique_lock<std::mutex> lock, bool close)
    : entry_(std::move(entry)), lock_(std::move(lock)), record_(&entry_->record), close_(close) {}

SessionGuard::SessionGuard(SessionGuard &&other) noexcept
    : entry_(std::move(other.entry_)), lock_(std::move(other.lock_)),
      record_(std::exchange(other.record_, nullptr)), status_(other.status_),
      close_(std::exchange(other.close_, false)) {}

SessionGuard::~SessionGuard() {
    if (lock_.owns_lock()) lock_.unlock();
    if (close_ && entry_) {
        entry_->closed.store(true);
        entry_->closed.notify_all();
    }
}

uint32_t SessionGuard::resourceManager() const {
    return entry_ ? entry_->resourceManager : 0;
}

void SessionGuard::retire() {
    record_->magic = 0;
    destroyRecord(record_);
}

void setDefaultCoefficients(Record &record) {
    for (auto &c : record.coefficients)
        for (int b = 0; b < NEXTARQ_BANDS; ++b) {
            c.gain[b] = 1.0;
            c.offset[b] = 0.0;
        }
}

int32_t wr32(uint32_t vi, uint16_t reg, uint32_t value) {
    int32_t status = wr(vi, reg, static_cast<uint16_t>(value >> 16));
    if (status < 0) return status;
    return wr(vi, reg, static_cast<uint16_t>(value & 0xFFFF));
}

int32_t rd32(uint32_t vi, uint16_t reg, uint32_t &value) {
    uint16_t high = 0, low = 0;
    int32_t status = rd(vi, reg, high);
    if (status < 0) return status;
    status = rd(vi, reg, low);
    if (status < 0) return status;
    value = static_cast<uint32_t>(high) << 16 | low;
    return status;
}

void pause(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// The waits below look at the clock before each poll and give up only after a poll that started late:
// a process that was descheduled past the limit still gets one look at the hardware.
int32_t commandBit(uint32_t vi, uint16_t reg, uint16_t mask, double seconds) {
    Stopwatch clock;
    uint16_t value = 0;
    int32_t status = rd(vi, reg, value);
    if (status < 0) return status;
    status = wr(vi, reg, static_cast<uint16_t>(value | mask));
    if (status < 0) return status;
    for (;;) {
        const bool late = clock.seconds() > seconds;
        status = rd(vi, reg, value);
        if (status < 0) return status;
        if (!(value & mask)) return status;
        if (late) return NEXTARQ_ERROR_TIMEOUT;
    }
}

int32_t synchroniseConverter(uint32_t vi) {
    int32_t status = wr(vi, kRegController, 0x1000);
    if (status < 0) return status;
    return commandBit(vi, kRegCommand, 0x200, 1.0);
}

namespace {

constexpr double kAdcPortSeconds = 5.0;

int32_t waitAdcPort(uint32_t vi, const Stopwatch &clock) {
    for (;;) {
        const bool late = clock.seconds() > kAdcPortSeconds;
        uint16_t value = 0;
        int32_t status = rd(vi, kRegAdcCommand, value);
        if (status < 0) return status;
        if (value == 0) return status;
        if (late) return NEXTARQ_ERROR_BUSY;
    }
}

int32_t adcCommandTimed(uint32_t vi, uint16_t command, const Stopwatch &clock) {
    int32_t status = wr(vi, kRegAdcCommand, command);
    if (status < 0) return status;
    return waitAdcPort(vi, clock);
}

int32_t adcWriteTimed(uint32_t vi, uint16_t address, uint8_t data, const Stopwatch &clock) {
    int32_t status = wr(vi, kRegAdcAddress, address);
    if (status < 0) return status;
    status = wr(vi, kRegAdcData, data);
    if (status < 0) return status;
    return adcCommandTimed(vi, 1, clock);
}

int32_t adcReadTimed(uint32_t vi, uint16_t address, uint8_t &data, const Stopwatch &clock) {
    int32_t status = wr(vi, kRegAdcAddress, address);
    if (status < 0) return status;
    status = adcCommandTimed(vi, 8, clock);
    if (status < 0) return status;
    uint16_t value = 0;
    int32_t readStatus = rd(vi, kRegAdcData, value);
    if (readStatus < 0) return readStatus;
    data = static_cast<uint8_t>(value & 0xFF);
    return readStatus;
}

} // namespace

int32_t adcCommandUnchecked(uint32_t vi, uint16_t command) {
    return adcCommandTimed(vi, command, Stopwatch());
}
int32_t adcWriteUnchecked(uint32_t vi, uint16_t address, uint8_t data) {
    return adcWriteTimed(vi, address, data, Stopwatch());
}
int32_t adcReadUnchecked(uint32_t vi, uint16_t address, uint8_t &data) {
    return adcReadTimed(vi, address, data, Stopwatch());
}

namespace {

// Stream settings shared by the connection and the reset.
int32_t configureStreams(uint32_t vi) {
    for (int i = 0; i < 2; ++i) {
        int32_t status = nexhost_m_set_attribute(vi, kTrigLengthAttribute, 1);
        if (status < 0) return status;
        status = nexhost_m_trig_length(vi, 1);
        if (status < 0) return status;
    }
    for (uint16_t stream = 0; stream < 2; ++stream) {
        int32_t status = nexhost_m_sample_width(vi, stream, 1);
        if (status >= 0) status = nexhost_m_mode(vi, stream, 2);
        if (status >= 0) status = nexhost_m_packet_size(vi, stream, 0);
        if (status >= 0) status = nexhost_m_first_delay(vi, stream, 6);
        if (status >= 0) status = nexhost_m_clock(vi, stream, 6);
        if (status >= 0) status = nexhost_m_config_trigger(vi, stream, 0);
        if (status < 0) return status;
    }
    return 0;
}

int32_t startControllers(uint32_t vi, Record &r) {
    uint16_t value = 0;
    int32_t status = rd(vi, kRegController, value);
    if (status < 0) return status;
    if (value != 0x8000) {
        status = wr(vi, kRegController, 1);
        if (status < 0) return status;
        Stopwatch clock;
        for (;;) {
            const bool late = clock.seconds() > 4.0;
            status = rd(vi, kRegController, value);
            if (status < 0) return status;
            if (!(value & 1) || late) break;
        }
        if (value != 2) { // still starting (bit 0), or finished in a state other than "done"
            locked::reset(vi, r);
            return NEXTARQ_ERROR_CONTROLLER;
        }
    }
    status = wr(vi, kRegController, 0x10);
    if (status < 0) return status;
    status = rd(vi, kRegController, value);
    if (status < 0) return status;
    if (value != 0x8000) {
        locked::reset(vi, r);
        return NEXTARQ_ERROR_CONTROLLER;
    }
    return status;
}

// Offers half the carrier memory to stream 0, shrinking by a quarter while refused, then splits the
// accepted size between both streams.
int32_t negotiateStreams(uint32_t vi, uint32_t nhvi, Record &r) {
    int32_t status = nexhost_m_alloc(vi, 0, 0, 0);
    if (status < 0) return status;
    status = nexhost_m_alloc(vi, 1, 0, 0);
    if (status < 0) return status;
    uint32_t size = 0;
    status = nexhost_mem_q(nhvi, &size);
    if (status < 0) return status;
    size /= 2;
    status = nexhost_m_alloc(vi, 0, size, 0);
    while (status != 0) {
        size = (size / 4) * 3;
        if (size <= 0x400000) break;
        status = nexhost_m_alloc(vi, 0, size, 0);
    }
    if (status < 0) return status;
    r.inputStreamSize = r.outputStreamSize = size / 2;
    status = nexhost_m_alloc(vi, 0, r.inputStreamSize, 0);
    if (status < 0) return status;
    return nexhost_m_alloc(vi, 1, r.outputStreamSize, 0);
}

// The connection after the module session exists; any negative status ends it.
int32_t connectModule(uint32_t vi, uint32_t nhvi, uint16_t idQuery, Record &r) {
    uint16_t value = 0;
    int32_t status = 0;
    if (idQuery == 1) {
        status = rd(vi, kRegId, value);
        if (status < 0) return status;
        if ((value & 0xFF) != 0x49) return NEXTARQ_ERROR_ID_QUERY;
    }
    status = rd(vi, kRegVersion, value);
    if (status < 0) return status;
    r.hardwareVersion = static_cast<int16_t>((value & 0x300) >> 8);
    status = wr(vi, kRegControl, kControlStop);
    if (status < 0) return status;
    status = startControllers(vi, r);
    if (status < 0) return status;
    // A missing or damaged block leaves the default coefficients: the module works uncalibrated.
    locked::readCoefficients(vi, r, 1, r.coefficients, NEXTARQ_COEFFICIENT_SIZE);
    status = negotiateStreams(vi, nhvi, r);
    if (status < 0) return status;
    status = configureStreams(vi);
    if (status < 0) return status;
    nexhost_m_start(vi, 0);
    nexhost_m_stop(vi, 2);
    nexhost_m_start(vi, 1);
    nexhost_m_stop(vi, 2);
    status = locked::reset(vi, r);
    if (status < 0) return status;
    status = commandBit(vi, kRegCommand, 0x100, 1.0);
    if (status < 0) return status;
    r.flags |= kFlagConnected;
    return status;
}

// Lets go of the module session bound to the record (a failed or repeated connection, a close).
int32_t releaseModule(Record &r) {
    if (!r.moduleSession) return 0;
    nexhost_m_set_attribute(r.moduleSession, NEXHOST_ATTR_USER_RECORD, 0);
    unlockModule(r.moduleSession);
    int32_t status = nexhost_m_close(r.moduleSession);
    r.moduleSession = 0;
    r.flags &= static_cast<uint16_t>(~kFlagConnected);
    return status;
}

} // namespace

namespace locked {

int32_t reset(uint32_t vi, Record &r) {
    stop(vi);
    int32_t status = wr(vi, kRegController, 0x1000);
    if (status < 0) return status;
    pause(0.001);
    status = nexhost_m_reset(vi, 2);
    if (status < 0) return status;
    status = nexhost_m_alloc(vi, 0, r.inputStreamSize, 0);
    if (status < 0) return status;
    status = nexhost_m_alloc(vi, 1, r.outputStreamSize, 0);
    if (status < 0) return status;
    status = configureStreams(vi);
    if (status < 0) return status;
    status = synchroniseConverter(vi);
    if (status < 0) return status;
    status = commandBit(vi, kRegCommand, 0x100, 1.0);
    if (status < 0) return status;

    status = configBaseF(vi, 0);
    if (status < 0) return status;
    status = configSpanF(vi, r, 2);
    if (status < 0) return status;
    status = configMode(vi, 0);
    if (status < 0) return status;
    status = configTime(vi, 1, 1024, 256);
    if (status < 0) return status;
    status = configTrigger(vi, r, 0, 0, 0.0);
    if (status < 0) return status;
    status = trigger(vi);
    if (status < 0) return status;
    pause(0.001);
    readData(vi, r, 1, 1, nullptr, nullptr, NEXTARQ_FORMAT_VOLTS);
    return stop(vi);
}

int32_t ready_q(uint32_t vi, uint16_t *busy) {
    if (!busy) return NEXTARQ_ERROR_PARAMETER2;
    uint16_t value = 0;
    int32_t status = rd(vi, kRegControl, value);
    if (status < 0) return status;
    *busy = value & 1;
    return status;
}

} // namespace locked

namespace {

struct StatusText {
    int32_t code;
    const char *ru;
    const char *en;
};

const StatusText kStatusTexts[] = {
    {NEXTARQ_ERROR_PARAMETER1, "Ошибка параметра 1", "Parameter 1 error"},
    {NEXTARQ_ERROR_PARAMETER2, "Ошибка параметра 2", "Parameter 2 error"},
    {NEXTARQ_ERROR_PARAMETER3, "Ошибка параметра 3", "Parameter 3 error"},
    {NEXTARQ_ERROR_PARAMETER4, "Ошибка параметра 4", "Parameter 4 error"},
    {NEXTARQ_ERROR_PARAMETER5, "Ошибка параметра 5", "Parameter 5 error"},
    {NEXTARQ_ERROR_PARAMETER6, "Ошибка параметра 6", "Parameter 6 error"},
    {NEXTARQ_ERROR_PARAMETER7, "Ошибка параметра 7", "Parameter 7 error"},
    {NEXTARQ_ERROR_PARAMETER8, "Ошибка параметра 8", "Parameter 8 error"},
    {NEXTARQ_ERROR_PARAMETER9, "Ошибка параметра 9", "Parameter 9 error"},
    {NEXTARQ_ERROR_SESSION, "Ошибка номера сеанса", "Session number error"},
    {NEXTARQ_ERROR_BUSY, "Инструмент занят", "Instrument busy"},
    {NEXTARQ_ERROR_FIFO_READ, "Ошибка чтения данных FIFO", "FIFO data read error"},
    {NEXTARQ_ERROR_FIFO_WRITE, "Ошибка записи данных FIFO", "FIFO data write error"},
    {NEXTARQ_ERROR_CONTROLLER, "Ошибка контроллеров", "Controller error"},
    {NEXTARQ_ERROR_FLASH, "Ошибка РПЗУ", "Coefficient memory error"},
    {NEXTARQ_ERROR_SELF_TEST, "Ошибка самоконтроля", "Self-test error"},
    {NEXTARQ_ERROR_REFERENCE_TEST, "Ошибка контроля \"ОК отключен\"", "Error of the \"reference off\" check"},
    {NEXTARQ_ERROR_READ, "Ошибка чтения ", "Read error "},
    {NEXTARQ_ERROR_WRITE, "Ошибка записи", "Write error"},
    {NEXTARQ_ERROR_FILE_WRITE, "Ошибка записи в файл", "File write error"},
    {NEXTARQ_ERROR_IN_USE, "Модуль занят другой программой", "The module is in use by another program"},
    {NEXTARQ_WARN_NOT_READY, "Мезонин не готов", "Mezzanine not ready"},
    {NEXTARQ_WARN_NO_FLASH_DATA, "Нет данных РПЗУ", "No coefficient memory data"},
    {NEXTARQ_WARN_STOPPED, "Процесс остановлен пользователем", "Process stopped by the user"},
    {NEXTARQ_WARN_NOT_SUPPORTED, "Функция не поддерживается данной версией инструмента",
     "Function not supported by this instrument version"},
};

// The refusal of a module in use names its holder, as the latest refusal of this process found it.
void inUseText(int32_t language, char text[256]) {
    const ModuleHolder holder = lastRefusal();
    if (holder.pid > 0)
        std::snprintf(text, NEXTARQ_TEXT_SIZE,
                      language == 1 ? "The module is in use by %s, pid %ld"
                                    : "Модуль занят программой %s, pid %ld",
                      holder.program.c_str(), holder.pid);
    else
        std::snprintf(text, NEXTARQ_TEXT_SIZE, "%s",
                      language == 1 ? "The module is in use by another program"
                                    : "Модуль занят другой программой");
}

} // namespace
} // namespace nextarq

using namespace nextarq;

extern "C" {

NEXTARQ_API int32_t nextarq_init(const char *rsrcName, uint16_t idQuery, uint16_t reset, uint32_t *vi) {
    if (idQuery > 1) return NEXTARQ_ERROR_PARAMETER2;
    if (reset > 1) return NEXTARQ_ERROR_PARAMETER3;
    if (!vi) return NEXTARQ_ERROR_PARAMETER4;
    *vi = 0;
    ViSession rm = 0, session = 0;
    int32_t status = viOpenDefaultRM(&rm);
    if (status < 0) return status;
    status = viOpen(rm, rsrcName, 0, 0, &session);
    if (status < 0) {
        viClose(rm);
        return status;
    }
    Record *r = createRecord(rm);
    if (!r) {
        viClose(session);
        viClose(rm);
        return NEXTARQ_ERROR_ALLOC;
    }
    // Filled in before the session's attribute names it: from then on only a guard touches it.
    r->instrumentSession = session;
    setDefaultCoefficients(*r);
    status = viSetAttribute(session, VI_ATTR_USER_DATA, reinterpret_cast<ViAttrState>(r));
    if (status < 0) {
        destroyRecord(r);
        viClose(session);
        viClose(rm);
        return status;
    }
    *vi = session;
    return 0;
}

NEXTARQ_API int32_t nextarq_connect(uint32_t vi, uint32_t nhvi, uint16_t position, uint16_t idQuery,
                                    uint16_t reset) {
    SessionGuard session = SessionGuard::attached(vi);
    if (!session) return session.status();
    if (nhvi == 0) return NEXTARQ_ERROR_PARAMETER2;
    if (idQuery > 1) return NEXTARQ_ERROR_PARAMETER4;
    if (reset > 1) return NEXTARQ_ERROR_PARAMETER5;
    Record &r = *session;
    // Connecting again replaces the earlier binding instead of leaking its module session.
    releaseModule(r);
    uint32_t module = 0;
    int32_t status = nexhost_m_init(nhvi, position, &module);
    if (status < 0) return status;
    // Before anything reaches the module: another program's module is not reset under it.
    char resource[256] = {};
    if (viGetAttribute(nhvi, VI_ATTR_RSRC_NAME, resource) < 0) resource[0] = '\0';
    status = lockModule(module, resource, position);
    if (status < 0) {
        nexhost_m_close(module);
        return status;
    }
    uint16_t interfaceType = 0;
    viGetAttribute(nhvi, VI_ATTR_INTF_TYPE, &interfaceType);
    r.magic = kMagic;
    r.moduleSession = module;
    r.carrierSession = nhvi;
    r.position = position;
    status = nexhost_m_set_attribute(module, NEXHOST_ATTR_USER_RECORD, reinterpret_cast<uintptr_t>(&r));
    if (status >= 0) status = nexhost_m_set_attribute(module, NEXHOST_ATTR_ALIAS_SESSION, vi);
    if (status >= 0) status = connectModule(vi, nhvi, idQuery, r);
    if (status < 0) releaseModule(r);
    return status;
}

// Waits for the call in flight on the session (the guard); calls that arrive meanwhile wait for the
// close and then get what any call on a closed session gets.
NEXTARQ_API int32_t nextarq_close(uint32_t vi) {
    SessionGuard session = SessionGuard::closing(vi);
    if (!session) return session.status();
    Record &r = *session;
    int32_t status = 0;
    if (r.moduleSession) {
        wr(vi, kRegControl, 0);
        status = releaseModule(r);
    }
    const uint32_t instrument = r.instrumentSession;
    const uint32_t rm = session.resourceManager();
    viSetAttribute(instrument, VI_ATTR_USER_DATA, 0);
    session.retire();
    viClose(instrument);
    if (rm) viClose(rm);
    return status;
}

NEXTARQ_API int32_t nextarq_reset(uint32_t vi) {
    SessionGuard session = SessionGuard::connected(vi);
    if (!session) return session.status();
    return locked::reset(vi, *session);
}

NEXTARQ_API int32_t nextarq_ready_q(uint32_t vi, uint16_t *busy) {
    SessionGuard session = SessionGuard::connected(vi);
    if (!session) return session.status();
    return locked::ready_q(vi, busy);
}

NEXTARQ_API int32_t nextarq_event(uint32_t vi) {
    SessionGuard session = SessionGuard::connected(vi);
    if (!session) return session.status();
    return wr(vi, kRegEvent, 1);
}

NEXTARQ_API int32_t nextarq_status_q(uint32_t vi, uint16_t *value) {
    SessionGuard session = SessionGuard::connected(vi);
    if (!session) return session.status();
    if (!value) return NEXTARQ_ERROR_PARAMETER2;
    return rd(vi, kRegControl, *value);
}

NEXTARQ_API int32_t nextarq_error_message_lang(int32_t status, int32_t language, char text[256]) {
    if (!text) return NEXTARQ_ERROR_PARAMETER3;
    if (status == NEXTARQ_ERROR_IN_USE) {
        inUseText(language, text);
        return 0;
    }
    for (const StatusText &t : kStatusTexts)
        if (t.code == status) {
            std::snprintf(text, NEXTARQ_TEXT_SIZE, "%s", language == 1 ? t.en : t.ru);
            return 0;
        }
    char carrierText[256] = {};
    nexhost_error_message_lang(status, language == 1 ? 1 : 0, carrierText);
    std::snprintf(text, NEXTARQ_TEXT_SIZE, "%s", carrierText);
    return 0;
}

NEXTARQ_API int32_t nextarq_error_message(uint32_t, int32_t status, char text[256]) {
    if (!text) return NEXTARQ_ERROR_PARAMETER3;
    if (status == NEXTARQ_ERROR_IN_USE) {
        inUseText(0, text);
        return 0;
    }
    for (const StatusText &t : kStatusTexts)
        if (t.code == status) {
            std::snprintf(text, NEXTARQ_TEXT_SIZE, "%s", t.ru);
            return 0;
        }
    char carrierText[256] = {};
    nexhost_error_message(0, status, carrierText);
    std::snprintf(text, NEXTARQ_TEXT_SIZE, "%s", carrierText);
    return 0;
}

NEXTARQ_API int32_t nextarq_error_query(uint32_t, int32_t *code, char text[256]) {
    if (code) *code = 0;
    if (text) text[0] = '\0';
    return NEXTARQ_WARN_NSUP_ERROR_QUERY;
}

NEXTARQ_API int32_t nextarq_revision_query(uint32_t vi, char driverRevision[256],
                                           char instrumentRevision[256]) {
    if (!driverRevision) return NEXTARQ_ERROR_PARAMETER2;
    if (!instrumentRevision) return NEXTARQ_ERROR_PARAMETER3;
    std::snprintf(driverRevision, NEXTARQ_TEXT_SIZE, "%s", NEXTARQ_DRIVER_REVISION);
    instrumentRevision[0] = '\0';
    if (vi == 0) return 0;
    SessionGuard session = SessionGuard::connected(vi);
    if (!session) return session.status();
    // "%i" of an integer is the same in every locale.
    std::snprintf(instrumentRevision, NEXTARQ_TEXT_SIZE, "%i", static_cast<int>(session->hardwareVersion));
    return 0;
}

// The ADC port's time limit counts from when the call has the session, not from when it started to
// wait for it.
NEXTARQ_API int32_t nextarq_adcCommand(uint32_t vi, uint16_t command) {
    SessionGuard session = SessionGuard::connected(vi);
    if (!session) return session.status();
    return adcCommandUnchecked(vi, command);
}

NEXTARQ_API int32_t nextarq_adcWrite(uint32_t vi, uint16_t address, int16_t data) {
    SessionGuard session = SessionGuard::connected(vi);
    if (!session) return session.status();
    return adcWriteUnchecked(vi, address, static_cast<uint8_t>(data & 0xFF));
}

NEXTARQ_API int32_t nextarq_adcRead(uint32_t vi, uint16_t address, uint16_t *data) {
    SessionGuard session = SessionGuard::connected(vi);
    if (!session) return session.status();
    if (!data) return NEXTARQ_ERROR_PARAMETER3;
    uint8_t value = 0;
    int32_t status = adcReadUnchecked(vi, address, value);
    if (status >= 0) *data = value;
    return status;
}

NEXTARQ_API int32_t nextarq_adcReset(uint32_t vi) {
    return nextarq_adcCommand(vi, 2);
}
NEXTARQ_API int32_t nextarq_adcAuto(uint32_t vi) {
    return nextarq_adcCommand(vi, 4);
}

NEXTARQ_API int32_t nextarq_moduleHolder_q(const char *rsrcName, uint16_t position, int32_t *pid,
                                           char program[256]) {
    if (!rsrcName) return NEXTARQ_ERROR_PARAMETER1;
    if (position < 1 || position > 4) return NEXTARQ_ERROR_PARAMETER2;
    if (!pid) return NEXTARQ_ERROR_PARAMETER3;
    if (!program) return NEXTARQ_ERROR_PARAMETER4;
    // Asked of the lock file alone: nothing is opened on the carrier, and the module is not taken even
    // for a moment (a program connecting meanwhile is not refused because of the question).
    const ModuleHolder holder = moduleHolder(rsrcName, position);
    *pid = static_cast<int32_t>(holder.pid);
    std::snprintf(program, NEXTARQ_TEXT_SIZE, "%s", holder.program.c_str());
    return 0;
}

} // extern "C"
