// SPDX-License-Identifier: GPL-3.0-or-later
// VISA subset: resource manager, find lists, attributes and TCP socket message I/O.
#include "visa_session.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarq::visa {
namespace {

// Guards table() and nextHandle. The functions below take it around each use of either.
std::mutex tableMutex;
// Resource managers, find lists and sessions all share this one map and its handle numbers. A
// function-local static is built on first use.
std::map<ViSession, std::shared_ptr<Object>> &table() {
    static std::map<ViSession, std::shared_ptr<Object>> t;
    return t;
}
ViSession nextHandle = 0x1001; // guarded by tableMutex; 0 and 1 are never handed out
// Atomic, so setInstrProvider can replace it while other threads read it. Nothing here deletes the
// provider.
std::atomic<InstrProvider *> provider{nullptr};

std::string upper(std::string s) {
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// snprintf truncates a name longer than VI_FIND_BUFLEN - 1 characters and always terminates it. A
// null desc is skipped, so callers may pass none.
bool copyName(const std::string &name, char *desc) {
    if (!desc) return false;
    std::snprintf(desc, VI_FIND_BUFLEN, "%s", name.c_str());
    return true;
}

class ResourceManager : public Object {
  public:
    ResourceManager() : Object(Kind::ResourceManager) { resourceName = "INSTR0::RM"; }
};

class FindList : public Object {
  public:
    FindList() : Object(Kind::FindList) {}
    std::vector<std::string> names;
    // Starts at 1 because viFindRsrc hands out names[0] itself, so viFindNext continues with
    // names[1].
    size_t next = 1;
};

// --- TCP sockets ----------------------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

class Socket : public Object {
  public:
    Socket() : Object(Kind::Socket) {
        interfaceType = VI_INTF_TCPIP;
        resourceClass = "SOCKET";
    }
    ~Socket() override { closeFd(); }
    // remove() calls this when the handle leaves the table. The socket therefore closes even while
    // other holders of the shared_ptr keep the object alive.
    void closed() override { closeFd(); }

    // Tries each address from getaddrinfo in turn and keeps the first one that connects within
    // timeoutMs. The status stays VI_ERROR_RSRC_NFOUND if the lookup fails or every attempt fails.
    ViStatus connectTo(const std::string &host, const std::string &port) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *list = nullptr;
        if (getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0 || !list) return VI_ERROR_RSRC_NFOUND;
        ViStatus status = VI_ERROR_RSRC_NFOUND;
        for (addrinfo *a = list; a; a = a->ai_next) {
            // The socket is non-blocking from the start. This lets poll bound the connect, and
            // later send and recv return EAGAIN instead of blocking; write and read turn that into
            // waits with a deadline.
            int s = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
            if (s < 0) continue;
            int rc = ::connect(s, a->ai_addr, a->ai_addrlen);
            if (rc < 0 && errno == EINPROGRESS) {
                pollfd p{s, POLLOUT, 0};
                rc = ::poll(&p, 1, static_cast<int>(timeoutMs)) == 1 ? 0 : -1;
                int err = 0;
                socklen_t len = sizeof err;
                // POLLOUT is also raised for a failed connect, so SO_ERROR decides whether the
                // connect worked.
                if (rc == 0 && (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)) rc = -1;
            }
            if (rc == 0) {
                int one = 1;
                // TCP_NODELAY sends short messages at once instead of holding them back to
                // coalesce them.
                setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                fd = s;
                status = VI_SUCCESS;
                break;
            }
            ::close(s);
        }
        freeaddrinfo(list);
        return status;
    }

    // Holds ioMutex for the whole call, so writes on one session do not interleave. The deadline
    // covers the whole message, not each send. On a timeout or lost connection, retCount still
    // reports the bytes already sent.
    ViStatus write(const void *buf, uint32_t count, uint32_t *retCount) override {
        std::lock_guard lock(ioMutex);
        if (retCount) *retCount = 0;
        if (fd < 0) return VI_ERROR_CONN_LOST;
        if (!buf && count) return VI_ERROR_USER_BUF;
        const auto *p = static_cast<const char *>(buf);
        uint32_t done = 0;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (done < count) {
            // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error, reported as a lost
            // connection, instead of a SIGPIPE that would end the process.
            ssize_t n = ::send(fd, p + done, count - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<uint32_t>(n);
                continue;
            }
            // EAGAIN, EWOULDBLOCK and EINTR fall through to waitFor, and so does a send that
            // returns 0.
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                if (retCount) *retCount = done;
                return VI_ERROR_CONN_LOST;
            }
            if (!waitFor(POLLOUT, deadline)) {
                if (retCount) *retCount = done;
                return VI_ERROR_TMO;
            }
        }
        if (retCount) *retCount = done;
        return VI_SUCCESS;
    }

    // Returns VI_SUCCESS_TERM_CHAR when the termination character ends the data and
    // VI_SUCCESS_MAX_CNT when the buffer fills first. Returns plain VI_SUCCESS when termination is
    // off and some bytes have arrived; otherwise it waits for data until the deadline. A count of
    // zero returns VI_SUCCESS_MAX_CNT at once.
    ViStatus read(void *buf, uint32_t count, uint32_t *retCount) override {
        std::lock_guard lock(ioMutex);
        if (retCount) *retCount = 0;
        if (!buf && count) return VI_ERROR_USER_BUF;
        auto *out = static_cast<char *>(buf);
        uint32_t done = 0;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            // Serve from what has already arrived, up to and with the termination character. The
            // bytes served are skipped, not erased, so a large reply costs its length, not its square.
            if (done < count && pendingAt < pending.size()) {
                const char *from = pending.data() + pendingAt;
                size_t take = std::min<size_t>(count - done, pending.size() - pendingAt);
                // Example: count 10, termination on with a newline, pending holding ABC, newline,
                // DEF. take starts at 7, memchr finds the newline at offset 3, so 4 bytes are
                // returned with TERM_CHAR and DEF stays for the next read.
                const void *term = termCharEnabled ? std::memchr(from, termChar, take) : nullptr;
                if (term) take = static_cast<size_t>(static_cast<const char *>(term) - from) + 1;
                std::memcpy(out + done, from, take);
                done += static_cast<uint32_t>(take);
                pendingAt += take;
                if (pendingAt == pending.size()) {
                    pending.clear();
                    pendingAt = 0;
                }
                if (term) {
                    if (retCount) *retCount = done;
                    return VI_SUCCESS_TERM_CHAR;
                }
            }
            // This check comes after the termination return, so a message whose terminator exactly
            // fills the buffer still reports TERM_CHAR.
            if (done == count) {
                if (retCount) *retCount = done;
                return VI_SUCCESS_MAX_CNT;
            }
            // With termination off, a read returns as soon as it holds any bytes instead of
            // waiting to fill count.
            if (!termCharEnabled && done > 0) {
                if (retCount) *retCount = done;
                return VI_SUCCESS;
            }
            // Reached only when pending is empty, so bytes that arrived before the peer closed are
            // all handed out before VI_ERROR_CONN_LOST.
            if (fd < 0) {
                if (retCount) *retCount = done;
                return VI_ERROR_CONN_LOST;
            }
            char chunk[4096];
            // Receives up to 4096 bytes per call and loops back to serve them, so the termination
            // character is searched in everything buffered.
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n > 0) {
                pending.insert(pending.end(), chunk, chunk + n);
                continue;
            }
            // n == 0 is an orderly close by the peer. Because of short-circuiting, errno is read
            // only when n is negative.
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                closeFd();
                continue; // report what arrived, then the lost connection
            }
            if (!waitFor(POLLIN, deadline)) {
                if (retCount) *retCount = done;
                return VI_ERROR_TMO;
            }
        }
    }

  private:
    // Recomputes the time left on each pass, so retrying after EINTR does not restart the full
    // timeout. Each poll is capped at 1000000 ms to fit poll's int argument. Any event, error or
    // hang-up included, counts as ready, and the next send or recv reports it.
    bool waitFor(short events, Clock::time_point deadline) {
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            pollfd p{fd, events, 0};
            int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000000)));
            if (rc > 0) return true;
            if (rc < 0 && errno != EINTR) return false;
        }
    }
    // Setting fd to -1 makes a second call do nothing, so closed() followed by the destructor
    // closes the descriptor once.
    void closeFd() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    std::mutex ioMutex;
    int fd = -1;
    std::vector<char> pending; // received, not yet read: the bytes from pendingAt on
    size_t pendingAt = 0;
};

// Splits "TCPIP[n]::host::port::SOCKET"; false when the name is not of that form.
bool parseSocketName(const std::string &name, std::string &host, std::string &port) {
    // Splits on every "::", and an empty field still counts as a part. "TCPIP0::h::7::SOCKET"
    // gives four parts and passes; "TCPIP::h::7" gives three and fails.
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t pos = name.find("::", start);
        parts.push_back(name.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
        if (pos == std::string::npos) break;
        start = pos + 2;
    }
    if (parts.size() != 4) return false;
    std::string intf = upper(parts[0]);
    // The interface may be TCPIP alone or TCPIP followed only by digits, in any letter case: tcpip
    // and TCPIP12 pass, TCPIPX does not.
    if (intf.rfind("TCPIP", 0) != 0) return false;
    for (size_t i = 5; i < intf.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(intf[i]))) return false;
    if (upper(parts[3]) != "SOCKET" || parts[1].empty() || parts[2].empty()) return false;
    // The port must be all digits, so a service name is refused even though getaddrinfo would
    // accept one.
    for (char c : parts[2])
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    host = parts[1];
    port = parts[2];
    return true;
}

} // namespace

// Hands out handles upward from 0x1001 under tableMutex. After the counter wraps, it restarts at
// 2, which keeps 0 (VI_NULL) and 1 out.
ViSession add(std::shared_ptr<Object> object) {
    std::lock_guard lock(tableMutex);
    ViSession h = nextHandle++;
    if (nextHandle < 2) nextHandle = 2; // wrap-around of a very long run: still never 0 or 1
    table()[h] = std::move(object);
    return h;
}

// Returns a copy of the shared_ptr, so the object stays alive through the caller's operation even
// if another thread removes the handle meanwhile.
std::shared_ptr<Object> get(ViSession handle) {
    std::lock_guard lock(tableMutex);
    auto it = table().find(handle);
    return it == table().end() ? nullptr : it->second;
}

// Copies the pairs under the lock, so callers can walk this snapshot while the table changes.
std::vector<std::pair<ViSession, std::shared_ptr<Object>>> openObjects() {
    std::lock_guard lock(tableMutex);
    return {table().begin(), table().end()};
}

// Erases under the lock but calls closed() only after releasing it. std::mutex is not recursive,
// so closed() can use the table functions without deadlocking. Returns null for an unknown handle.
std::shared_ptr<Object> remove(ViSession handle) {
    std::shared_ptr<Object> object;
    {
        std::lock_guard lock(tableMutex);
        auto it = table().find(handle);
        if (it == table().end()) return nullptr;
        object = std::move(it->second);
        table().erase(it);
    }
    object->closed();
    return object;
}

void setInstrProvider(InstrProvider *p) {
    provider.store(p);
}
InstrProvider *instrProvider() {
    return provider.load();
}

// Compares case-insensitively. On a mismatch after a '*', the star is retried one character
// further into the name. For "a*c" against "abc": a matches, the star records name position 1, c
// fails against b, the star then takes b, and c matches c.
bool matchExpression(const std::string &expr, const std::string &name) {
    // Iterative glob with backtracking over the last '*'.
    size_t e = 0, n = 0, star = std::string::npos, mark = 0;
    auto eq = [](char a, char b) {
        return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
    };
    while (n < name.size()) {
        if (e < expr.size() && (expr[e] == '?' || eq(expr[e], name[n]))) {
            ++e;
            ++n;
        } else if (e < expr.size() && expr[e] == '*') {
            star = e++;
            mark = n;
        } else if (star != std::string::npos) {
            e = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    // Trailing stars match an empty rest, so "abc*" matches "abc".
    while (e < expr.size() && expr[e] == '*')
        ++e;
    return e == expr.size();
}

} // namespace tarq::visa

using namespace tarq::visa;

extern "C" {

// Each call creates a new, independent resource manager.
ViStatus viOpenDefaultRM(ViSession *rm) {
    if (!rm) return VI_ERROR_INV_PARAMETER;
    *rm = add(std::make_shared<ResourceManager>());
    return VI_SUCCESS;
}

// The access mode and open timeout are ignored. A non-null vi is set to VI_NULL first, so any
// failure leaves VI_NULL there.
ViStatus viOpen(ViSession rm, const char *rsrcName, uint32_t, uint32_t, ViSession *vi) {
    if (vi) *vi = VI_NULL;
    auto manager = get(rm);
    if (!manager || manager->kind != Kind::ResourceManager) return VI_ERROR_INV_OBJECT;
    if (!rsrcName || !vi) return VI_ERROR_INV_PARAMETER;
    std::string name(rsrcName);
    std::shared_ptr<Object> object;
    std::string host, port;
    // Names of the TCP socket form are opened here. Any other name is looked up among the
    // provider's INSTR resources.
    if (parseSocketName(name, host, port)) {
        auto socket = std::make_shared<Socket>();
        socket->resourceName = name;
        ViStatus status = socket->connectTo(host, port);
        // On failure the socket is never added to the table, so no handle is handed out and its
        // destructor closes the descriptor.
        if (status < 0) return status;
        object = socket;
    } else {
        InstrProvider *p = instrProvider();
        if (!p) return VI_ERROR_RSRC_NFOUND;
        std::string canonical;
        // Matches case-insensitively and opens the provider's own spelling. With no break, the
        // last equal entry wins.
        for (const auto &r : p->instrResources())
            if (upper(r) == upper(name)) canonical = r;
        if (canonical.empty()) {
            // A name containing "::" counts as well formed but absent. A name without it is
            // reported as invalid.
            bool looksLikeName = name.find("::") != std::string::npos;
            return looksLikeName ? VI_ERROR_RSRC_NFOUND : VI_ERROR_INV_RSRC_NAME;
        }
        ViStatus status = p->openInstr(canonical, object);
        // A success status with no object is reported as VI_ERROR_SYSTEM_ERROR instead of
        // registering an empty handle.
        if (status < 0 || !object) return status < 0 ? status : VI_ERROR_SYSTEM_ERROR;
    }
    // owner ties the session to rm, so viClose(rm) closes it as well.
    object->owner = rm;
    *vi = add(object);
    return VI_SUCCESS;
}

ViStatus viClose(ViObject vi) {
    auto object = remove(vi);
    if (!object) return VI_ERROR_INV_OBJECT;
    if (object->kind == Kind::ResourceManager) {
        // Closing a resource manager closes every session it opened.
        std::vector<ViSession> owned;
        {
            // Handles are gathered under the lock and removed after it is released, because
            // remove() takes tableMutex itself.
            std::lock_guard lock(tableMutex);
            for (auto &[h, o] : table())
                if (o->owner == vi) owned.push_back(h);
        }
        for (ViSession h : owned)
            remove(h);
    }
    return VI_SUCCESS;
}

ViStatus viFindRsrc(ViSession rm, const char *expr, ViFindList *findList, uint32_t *count,
                    char desc[VI_FIND_BUFLEN]) {
    if (findList) *findList = VI_NULL;
    if (count) *count = 0;
    auto manager = get(rm);
    if (!manager || manager->kind != Kind::ResourceManager) return VI_ERROR_INV_OBJECT;
    if (!expr) return VI_ERROR_INV_EXPR;
    auto list = std::make_shared<FindList>();
    // Without a provider the list stays empty, and the call returns VI_ERROR_RSRC_NFOUND.
    if (InstrProvider *p = instrProvider())
        for (const auto &r : p->instrResources())
            if (matchExpression(expr, r)) list->names.push_back(r);
    if (list->names.empty()) return VI_ERROR_RSRC_NFOUND;
    // count is the total number of matches. The first match is returned in desc right away.
    if (count) *count = static_cast<uint32_t>(list->names.size());
    copyName(list->names.front(), desc);
    list->owner = rm;
    ViSession h = add(list);
    // A caller that passes no findList gets no handle, so the list is removed at once instead of
    // staying in the table.
    if (findList)
        *findList = h;
    else
        remove(h);
    return VI_SUCCESS;
}

ViStatus viFindNext(ViFindList findList, char desc[VI_FIND_BUFLEN]) {
    auto object = get(findList);
    if (!object || object->kind != Kind::FindList) return VI_ERROR_INV_OBJECT;
    auto *list = static_cast<FindList *>(object.get());
    // Returns VI_ERROR_RSRC_NFOUND once every name has been handed out. The list stays in the
    // table until it is closed.
    if (list->next >= list->names.size()) return VI_ERROR_RSRC_NFOUND;
    copyName(list->names[list->next++], desc);
    return VI_SUCCESS;
}

ViStatus viGetAttribute(ViObject vi, ViAttr attr, void *value) {
    auto object = get(vi);
    if (!object) return VI_ERROR_INV_OBJECT;
    if (!value) return VI_ERROR_USER_BUF;
    switch (attr) {
    // String attributes are written with a 256-byte limit, so value must point to at least that
    // much space.
    case VI_ATTR_RSRC_NAME:
        std::snprintf(static_cast<char *>(value), 256, "%s", object->resourceName.c_str());
        return VI_SUCCESS;
    case VI_ATTR_RSRC_CLASS:
        std::snprintf(static_cast<char *>(value), 256, "%s", object->resourceClass.c_str());
        return VI_SUCCESS;
    case VI_ATTR_USER_DATA:
        *static_cast<ViAttrState *>(value) = object->userData;
        return VI_SUCCESS;
    case VI_ATTR_TMO_VALUE:
        *static_cast<uint32_t *>(value) = object->timeoutMs;
        return VI_SUCCESS;
    case VI_ATTR_INTF_TYPE:
        // Only objects opened as resources report an interface type; a manager or find list
        // refuses it.
        if (object->kind == Kind::ResourceManager || object->kind == Kind::FindList)
            return VI_ERROR_NSUP_ATTR;
        *static_cast<uint16_t *>(value) = object->interfaceType;
        return VI_SUCCESS;
    case VI_ATTR_TERMCHAR:
        *static_cast<uint8_t *>(value) = object->termChar;
        return VI_SUCCESS;
    case VI_ATTR_TERMCHAR_EN:
        *static_cast<uint16_t *>(value) = object->termCharEnabled ? 1 : 0;
        return VI_SUCCESS;
    default:
        // Attributes not handled here are passed to the object's own getAttribute.
        return object->getAttribute(attr, value);
    }
}

ViStatus viSetAttribute(ViObject vi, ViAttr attr, ViAttrState value) {
    auto object = get(vi);
    if (!object) return VI_ERROR_INV_OBJECT;
    switch (attr) {
    case VI_ATTR_RSRC_NAME:
    case VI_ATTR_RSRC_CLASS:
    case VI_ATTR_INTF_TYPE:
        // The name, class and interface type are set when the object is created and cannot be
        // changed here.
        return VI_ERROR_ATTR_READONLY;
    case VI_ATTR_USER_DATA:
        object->userData = value;
        return VI_SUCCESS;
    case VI_ATTR_TMO_VALUE:
        // ViAttrState is pointer-sized, so timeouts beyond 32 bits are refused instead of
        // truncated.
        if (value > 0xFFFFFFFFu) return VI_ERROR_NSUP_ATTR_STATE;
        object->timeoutMs = static_cast<uint32_t>(value);
        return VI_SUCCESS;
    case VI_ATTR_TERMCHAR:
        if (value > 0xFF) return VI_ERROR_NSUP_ATTR_STATE;
        object->termChar = static_cast<uint8_t>(value);
        return VI_SUCCESS;
    case VI_ATTR_TERMCHAR_EN:
        // Only 0 and 1 are accepted for this boolean.
        if (value > 1) return VI_ERROR_NSUP_ATTR_STATE;
        object->termCharEnabled = value != 0;
        return VI_SUCCESS;
    default:
        return object->setAttribute(attr, value);
    }
}

ViStatus viWrite(ViSession vi, const void *buf, uint32_t count, uint32_t *retCount) {
    // retCount is zeroed before the handle check, so it reads 0 even for an invalid session.
    if (retCount) *retCount = 0;
    auto object = get(vi);
    if (!object) return VI_ERROR_INV_OBJECT;
    return object->write(buf, count, retCount);
}

ViStatus viRead(ViSession vi, void *buf, uint32_t count, uint32_t *retCount) {
    if (retCount) *retCount = 0;
    auto object = get(vi);
    if (!object) return VI_ERROR_INV_OBJECT;
    return object->read(buf, count, retCount);
}

ViStatus viStatusDesc(ViObject, ViStatus status, char desc[256]) {
    if (!desc) return VI_ERROR_USER_BUF;
    const char *text = nullptr;
    switch (status) {
    case VI_SUCCESS:
        text = "Operation completed successfully.";
        break;
    case VI_SUCCESS_TERM_CHAR:
        text = "The specified termination character was read.";
        break;
    case VI_SUCCESS_MAX_CNT:
        text = "The number of bytes read is equal to the input count.";
        break;
    case VI_ERROR_INV_OBJECT:
        text = "The given session or object reference is invalid.";
        break;
    case VI_ERROR_RSRC_LOCKED:
        text = "The resource is locked or cannot be opened.";
        break;
    case VI_ERROR_INV_EXPR:
        text = "Invalid search expression.";
        break;
    case VI_ERROR_RSRC_NFOUND:
        text = "Insufficient location information or the resource is not present.";
        break;
    case VI_ERROR_INV_RSRC_NAME:
        text = "Invalid resource reference specified.";
        break;
    case VI_ERROR_TMO:
        text = "Timeout expired before operation completed.";
        break;
    case VI_ERROR_ATTR_READONLY:
        text = "The attribute is read-only.";
        break;
    case VI_ERROR_NSUP_ATTR:
        text = "The attribute is not supported by the referenced session.";
        break;
    case VI_ERROR_NSUP_ATTR_STATE:
        text = "The attribute state is not supported.";
        break;
    case VI_ERROR_INV_SETUP:
        text = "Unable to start operation because setup is invalid.";
        break;
    case VI_ERROR_ALLOC:
        text = "Insufficient system resources to perform the allocation.";
        break;
    case VI_ERROR_IO:
        text = "Could not perform operation because of an I/O error.";
        break;
    case VI_ERROR_NSUP_OPER:
        text = "The operation is not supported by this session.";
        break;
    case VI_ERROR_USER_BUF:
        text = "A specified user buffer is not valid.";
        break;
    case VI_ERROR_INV_PARAMETER:
        text = "The value of a parameter is invalid.";
        break;
    case VI_ERROR_CONN_LOST:
        text = "The connection for the given session has been lost.";
        break;
    case VI_ERROR_FAIL_ID_QUERY:
        text = "Instrument identification query failed.";
        break;
    default:
        break;
    }
    // Unknown statuses still get text, with the code in hex, so the call returns VI_SUCCESS for
    // any non-null desc.
    if (text)
        std::snprintf(desc, 256, "%s", text);
    else
        std::snprintf(desc, 256, "Unknown status 0x%08X.", static_cast<unsigned>(status));
    return VI_SUCCESS;
}

} // extern "C"
