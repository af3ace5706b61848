// SPDX-License-Identifier: GPL-3.0-or-later
// The generator driver: SCPI lines over a VISA socket session, each reply read whole and checked
// before anything is taken from it.
#include "rssmb.h"

#include "scpi_reply.h"
#include "visa.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// A failed setter drains the generator's error queue so that its leftovers are not blamed on the
// next command; the queue of the family holds a few dozen entries at most.
constexpr int kMaxQueueReads = 32;
// What a call throws away before it asks (late replies of an earlier call); more than this is a peer
// that talks on its own, not a late reply.
constexpr size_t kMaxStale = 1 << 20;

struct Session {
    std::mutex mutex;
    ViSession rm = 0;
    ViSession vi = 0;
    bool closed = false;
    std::deque<rssmb::ErrorEntry> errors; // read by the last failed setter, not yet asked for
    uint32_t owed = 0;                    // replies of questions whose call gave up waiting
};

std::mutex tableMutex;
std::map<uint32_t, std::shared_ptr<Session>> &table() {
    static std::map<uint32_t, std::shared_ptr<Session>> t;
    return t;
}

std::shared_ptr<Session> findSession(uint32_t vi) {
    std::lock_guard lock(tableMutex);
    auto it = table().find(vi);
    return it == table().end() ? nullptr : it->second;
}

// One call's traffic on a session: every wait is cut to what is left of the call's time-out, and the
// session's time-out attribute is given back when the call ends.
//
// Each question is one line and gets one reply line. The session counts the replies it is owed (those
// of questions whose call gave up waiting), and a call first reads and throws away that many lines, and
// whatever else has arrived unasked, so a late reply is never taken for the answer to a later question.
// Owed replies that do not come within the call's time-out are given up: the call reports the time-out
// and the next one starts afresh (a generator that lost a question never answers it).
class Exchange {
  public:
    Exchange(ViSession vi, uint32_t &owed) : vi_(vi), owed_(owed) {
        if (viGetAttribute(vi_, VI_ATTR_TMO_VALUE, &timeoutMs_) != VI_SUCCESS) timeoutMs_ = 2000;
        deadline_ = Clock::now() + std::chrono::milliseconds(timeoutMs_);
        // Replies are lines: a read must stop at the end of one, never take the start of the next.
        viSetAttribute(vi_, VI_ATTR_TERMCHAR, '\n');
        viSetAttribute(vi_, VI_ATTR_TERMCHAR_EN, 1);
    }
    ~Exchange() { viSetAttribute(vi_, VI_ATTR_TMO_VALUE, timeoutMs_); }
    Exchange(const Exchange &) = delete;
    Exchange &operator=(const Exchange &) = delete;

    // Reads the replies still owed, and throws away whatever has arrived unasked.
    ViStatus discardStale() {
        char buffer[4096];
        size_t total = 0;
        for (;;) {
            if (owed_ > 0)
                setRemaining();
            else
                viSetAttribute(vi_, VI_ATTR_TMO_VALUE, 0); // only what is already here
            uint32_t n = 0;
            const ViStatus st = viRead(vi_, buffer, sizeof buffer, &n);
            total += n;
            if (st == VI_SUCCESS_TERM_CHAR && owed_ > 0) --owed_;
            if (st == VI_ERROR_TMO) {
                if (owed_ == 0) return VI_SUCCESS;
                owed_ = 0;
                return VI_ERROR_TMO;
            }
            if (st < 0) return st;
            if (total > kMaxStale) return RSSMB_ERROR_REPLY;
        }
    }

    // Lines out; `questions` of them expect a reply.
    ViStatus send(const std::string &lines, uint32_t questions) {
        setRemaining();
        uint32_t n = 0;
        const ViStatus st = viWrite(vi_, lines.data(), static_cast<uint32_t>(lines.size()), &n);
        if (st == VI_SUCCESS) owed_ += questions;
        return st;
    }

    // One reply line, without its terminator.
    ViStatus receive(std::string &line) {
        line.clear();
        char buffer[1024];
        for (;;) {
            setRemaining();
            uint32_t n = 0;
            const size_t room = std::min(sizeof buffer, rssmb::kMaxReply + 1 - line.size());
            const ViStatus st = viRead(vi_, buffer, static_cast<uint32_t>(room), &n);
            line.append(buffer, n);
            if (st < 0) return st;
            if (!line.empty() && line.back() == '\n') {
                if (owed_ > 0) --owed_;
                line.assign(rssmb::withoutTerminator(line));
                return VI_SUCCESS;
            }
            // Still owed: the rest of the line, with its terminator, is thrown away by the next call.
            if (line.size() > rssmb::kMaxReply) return RSSMB_ERROR_REPLY;
        }
    }

    ViStatus query(const std::string &question, std::string &reply) {
        ViStatus st = discardStale();
        if (st == VI_SUCCESS) st = send(question + "\n", 1);
        if (st == VI_SUCCESS) st = receive(reply);
        return st;
    }

  private:
    void setRemaining() {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
        viSetAttribute(vi_, VI_ATTR_TMO_VALUE, static_cast<ViAttrState>(left > 0 ? left : 0));
    }
    ViSession vi_;
    uint32_t &owed_;
    uint32_t timeoutMs_ = 2000;
    Clock::time_point deadline_;
};

// The session of a call, held for the whole call; null with the status when there is none.
class SessionCall {
  public:
    explicit SessionCall(uint32_t vi) : session_(findSession(vi)) {
        if (!session_) return;
        lock_ = std::unique_lock(session_->mutex);
        if (session_->closed) session_.reset();
    }
    explicit operator bool() const { return session_ != nullptr; }
    Session *operator->() const { return session_.get(); }

  private:
    std::shared_ptr<Session> session_;
    std::unique_lock<std::mutex> lock_;
};

template <typename F> int32_t guarded(F &&body) {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return VI_ERROR_ALLOC;
    } catch (...) {
        return VI_ERROR_SYSTEM_ERROR;
    }
}

void copyText(char *to, const std::string &from) {
    if (to) std::snprintf(to, RSSMB_TEXT_SIZE, "%s", from.c_str());
}

// Asks "SYST:ERR?" and reads its entry.
ViStatus readErrorEntry(Exchange &io, rssmb::ErrorEntry &entry) {
    std::string reply;
    const ViStatus st = io.query("SYST:ERR?", reply);
    if (st < 0) return st;
    return rssmb::parseErrorEntry(reply, entry) ? VI_SUCCESS : RSSMB_ERROR_REPLY;
}

// One command and its error check. A command the generator rejected is a failure; its error stays
// with the session for rssmb_error_query, with the rest of the queue behind it.
int32_t command(uint32_t vi, const std::string &line) {
    SessionCall s(vi);
    if (!s) return VI_ERROR_INV_OBJECT;
    s->errors.clear();
    Exchange io(s->vi, s->owed);
    ViStatus st = io.discardStale();
    if (st == VI_SUCCESS) st = io.send(line + "\nSYST:ERR?\n", 1);
    std::string reply;
    if (st == VI_SUCCESS) st = io.receive(reply);
    if (st < 0) return st;
    rssmb::ErrorEntry entry;
    if (!rssmb::parseErrorEntry(reply, entry)) return RSSMB_ERROR_REPLY;
    if (entry.code == 0) return VI_SUCCESS;
    s->errors.push_back(entry);
    for (int i = 0; i < kMaxQueueReads; ++i) {
        if (readErrorEntry(io, entry) != VI_SUCCESS || entry.code == 0) break;
        s->errors.push_back(entry);
    }
    return RSSMB_ERROR_INSTRUMENT;
}

void closeSession(ViSession rm, ViSession vi) {
    if (vi) viClose(vi);
    if (rm) viClose(rm);
}

struct StatusText {
    int32_t code;
    const char *ru, *en;
};

constexpr StatusText kStatusTexts[] = {
    {RSSMB_SUCCESS, "Успешное завершение", "Success"},
    {RSSMB_ERROR_ID_QUERY, "Прибор не является генератором семейства SMB",
     "The instrument is not an SMB-family generator"},
    {RSSMB_ERROR_INSTRUMENT, "Генератор отверг команду (см. его очередь ошибок)",
     "The generator rejected the command (see its error queue)"},
    {RSSMB_ERROR_REPLY, "Ответ генератора не распознан", "The generator's reply cannot be read"},
    {VI_ERROR_TMO, "Генератор не ответил за отведённое время", "The generator did not answer in time"},
    {VI_ERROR_CONN_LOST, "Связь с генератором потеряна", "The connection to the generator was lost"},
    {VI_ERROR_RSRC_NFOUND, "Генератор не найден или не принимает соединение",
     "The generator is not found or refuses the connection"},
    {VI_ERROR_INV_RSRC_NAME, "Неверное имя ресурса генератора (нужно TCPIP0::<адрес>::<порт>::SOCKET)",
     "Invalid generator resource name (expected TCPIP0::<host>::<port>::SOCKET)"},
    {VI_ERROR_INV_OBJECT, "Неверный сеанс генератора", "Invalid generator session"},
    {VI_ERROR_ALLOC, "Недостаточно памяти", "Insufficient memory"},
    {VI_ERROR_IO, "Ошибка ввода-вывода", "Input/output error"},
    {VI_ERROR_SYSTEM_ERROR, "Системная ошибка", "System error"},
};

} // namespace

extern "C" {

RSSMB_API int32_t rssmb_init(const char *resourceName, uint16_t idQuery, uint16_t reset, uint32_t *vi) {
    if (vi) *vi = 0;
    if (!resourceName) return RSSMB_ERROR_PARAMETER1;
    if (idQuery > 1) return RSSMB_ERROR_PARAMETER2;
    if (reset > 1) return RSSMB_ERROR_PARAMETER3;
    if (!vi) return RSSMB_ERROR_PARAMETER4;
    ViSession rm = 0, session = 0;
    const int32_t status = guarded([&]() -> int32_t {
        ViStatus st = viOpenDefaultRM(&rm);
        if (st < 0) return st;
        st = viOpen(rm, resourceName, 0, 0, &session);
        if (st < 0) return st;
        char resourceClass[256] = {};
        if (viGetAttribute(session, VI_ATTR_RSRC_CLASS, resourceClass) != VI_SUCCESS ||
            std::strcmp(resourceClass, "SOCKET") != 0)
            return VI_ERROR_INV_RSRC_NAME; // a carrier or other instrument, not a generator's socket
        auto record = std::make_shared<Session>();
        record->rm = rm;
        record->vi = session;
        Exchange io(session, record->owed);
        std::string reply;
        if (idQuery) {
            // Before the reset: another instrument is left as it was.
            st = io.query("*IDN?", reply);
            if (st < 0) return st;
            rssmb::Identity identity;
            if (!rssmb::parseIdentity(reply, identity)) return RSSMB_ERROR_REPLY;
            if (!rssmb::isSmbModel(identity)) return RSSMB_ERROR_ID_QUERY;
        }
        if (reset) {
            st = io.send("*RST;*CLS\n", 0);
            if (st == VI_SUCCESS) st = io.query("*OPC?", reply);
            if (st < 0) return st;
            double done = 0.0;
            if (!rssmb::parseNumber(reply, done) || done != 1.0) return RSSMB_ERROR_REPLY;
        }
        std::lock_guard lock(tableMutex);
        table()[session] = std::move(record);
        return VI_SUCCESS;
    });
    if (status < 0) {
        closeSession(rm, session);
        return status;
    }
    *vi = session;
    return status;
}

RSSMB_API int32_t rssmb_close(uint32_t vi) {
    std::shared_ptr<Session> s;
    {
        std::lock_guard lock(tableMutex);
        auto it = table().find(vi);
        if (it == table().end()) return VI_ERROR_INV_OBJECT;
        s = std::move(it->second);
        table().erase(it);
    }
    std::lock_guard lock(s->mutex); // the call in flight ends first
    s->closed = true;
    closeSession(s->rm, s->vi);
    return VI_SUCCESS;
}

RSSMB_API int32_t rssmb_error_message_lang(int32_t status, int32_t language, char text[256]) {
    if (!text) return RSSMB_ERROR_PARAMETER3;
    const bool english = language == 1;
    if (status <= RSSMB_ERROR_PARAMETER8 && status >= RSSMB_ERROR_PARAMETER1) {
        const int n = status - RSSMB_ERROR_PARAMETER1 + 1;
        std::snprintf(text, RSSMB_TEXT_SIZE,
                      english ? "Parameter %d out of range" : "Параметр %d вне допустимых значений", n);
        return VI_SUCCESS;
    }
    for (const StatusText &t : kStatusTexts)
        if (t.code == status) {
            std::snprintf(text, RSSMB_TEXT_SIZE, "%s", english ? t.en : t.ru);
            return VI_SUCCESS;
        }
    std::snprintf(text, RSSMB_TEXT_SIZE, english ? "Unknown status 0x%08X" : "Неизвестный код ошибки 0x%08X",
                  static_cast<unsigned>(status));
    return VI_SUCCESS;
}

RSSMB_API int32_t rssmb_error_message(uint32_t, int32_t status, char text[256]) {
    return rssmb_error_message_lang(status, 0, text);
}

RSSMB_API int32_t rssmb_error_query(uint32_t vi, int32_t *code, char text[256]) {
    if (code) *code = 0;
    if (text) text[0] = '\0';
    return guarded([&]() -> int32_t {
        SessionCall s(vi);
        if (!s) return VI_ERROR_INV_OBJECT;
        rssmb::ErrorEntry entry;
        if (!s->errors.empty()) {
            entry = s->errors.front();
            s->errors.pop_front();
        } else {
            Exchange io(s->vi, s->owed);
            const ViStatus st = readErrorEntry(io, entry);
            if (st < 0) return st;
        }
        if (code) *code = entry.code;
        copyText(text, entry.text);
        return VI_SUCCESS;
    });
}

RSSMB_API int32_t rssmb_IdentificationQuery(uint32_t vi, char manufacturer[256], char model[256],
                                            char serial[256], char firmware[256]) {
    for (char *field : {manufacturer, model, serial, firmware})
        if (field) field[0] = '\0';
    return guarded([&]() -> int32_t {
        SessionCall s(vi);
        if (!s) return VI_ERROR_INV_OBJECT;
        Exchange io(s->vi, s->owed);
        std::string reply;
        const ViStatus st = io.query("*IDN?", reply);
        if (st < 0) return st;
        rssmb::Identity identity;
        if (!rssmb::parseIdentity(reply, identity)) return RSSMB_ERROR_REPLY;
        copyText(manufacturer, identity.manufacturer);
        copyText(model, identity.model);
        copyText(serial, identity.serial);
        copyText(firmware, identity.firmware);
        return VI_SUCCESS;
    });
}

RSSMB_API int32_t rssmb_confRFFreq(uint32_t vi, double frequencyHz, double reserved3, int32_t reserved4,
                                   double reserved5) {
    if (!findSession(vi)) return VI_ERROR_INV_OBJECT;
    if (!std::isfinite(frequencyHz) || frequencyHz <= 0.0 || frequencyHz > 1e12)
        return RSSMB_ERROR_PARAMETER2;
    if (reserved3 != 0.0) return RSSMB_ERROR_PARAMETER3;
    if (reserved4 != 0) return RSSMB_ERROR_PARAMETER4;
    if (reserved5 != 0.0) return RSSMB_ERROR_PARAMETER5;
    return guarded(
        [&] { return command(vi, "SOUR:FREQ:MODE CW;:SOUR:FREQ:CW " + rssmb::formatNumber(frequencyHz)); });
}

RSSMB_API int32_t rssmb_confRFLevel(uint32_t vi, double levelDbm, double reserved3, double reserved4,
                                    int32_t reserved5, double reserved6, int32_t reserved7,
                                    int32_t reserved8) {
    if (!findSession(vi)) return VI_ERROR_INV_OBJECT;
    if (!std::isfinite(levelDbm) || std::fabs(levelDbm) > 1000.0) return RSSMB_ERROR_PARAMETER2;
    if (reserved3 != 0.0) return RSSMB_ERROR_PARAMETER3;
    if (reserved4 != 0.0) return RSSMB_ERROR_PARAMETER4;
    if (reserved5 != 0) return RSSMB_ERROR_PARAMETER5;
    if (reserved6 != 0.0) return RSSMB_ERROR_PARAMETER6;
    if (reserved7 != 0) return RSSMB_ERROR_PARAMETER7;
    if (reserved8 != 1) return RSSMB_ERROR_PARAMETER8;
    return guarded([&] { return command(vi, "SOUR:POW:LEV:IMM:AMPL " + rssmb::formatNumber(levelDbm)); });
}

RSSMB_API int32_t rssmb_SetOutputState(uint32_t vi, uint16_t on) {
    if (!findSession(vi)) return VI_ERROR_INV_OBJECT;
    if (on > 1) return RSSMB_ERROR_PARAMETER2;
    return guarded([&] { return command(vi, on ? "OUTP:STAT ON" : "OUTP:STAT OFF"); });
}

} // extern "C"
