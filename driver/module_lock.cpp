// SPDX-License-Identifier: GPL-3.0-or-later
// One program per module: connecting resets a module, so a program that connects to a module another
// program uses would break that program's acquisition or calibration. A connection takes an advisory
// lock on a file named after the carrier resource and the position, in the user's runtime folder;
// the system lets go of it when the program ends, however it ends. Sessions of one program share the
// lock (the panel opens its new session before it closes the old one).
//
// The locks are open file description locks (F_OFD_SETLK): they belong to the open file, not to the
// process, so that a second open of the file within this process conflicts as another program's would
// (the count below is what lets this process's sessions share one), and so that whether a module is
// held can be asked (F_OFD_GETLK) without taking the lock even for a moment.
#include "module_lock.h"

#include "nextarq.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nextarq {
namespace {

struct Held {
    int fd = -1;
    int sessions = 0;
};

struct Locks {
    std::mutex mutex;
    pid_t owner = 0;                  // the process the entries belong to (a forked child's are not its own)
    std::map<std::string, Held> held; // by lock file path
    std::map<uint32_t, std::string> bySession;
    ModuleHolder lastRefusal;
};

Locks &locks() {
    static Locks *l = new Locks; // used until the process ends, also from other objects' destructors
    return *l;
}

// With the mutex held: entries inherited through fork() belong to the parent; its locks stay its own
// (closing the child's copies of the descriptors does not release them).
void forgetInherited(Locks &l) {
    const pid_t self = getpid();
    if (l.owner == self) return;
    for (auto &[path, h] : l.held)
        if (h.fd >= 0) ::close(h.fd);
    l.held.clear();
    l.bySession.clear();
    l.owner = self;
}

// "pxi0%3a%3a1%3a%3ainstr-1.lock": resources match without case, and every other character is kept
// apart by its code, so that two resources never share a file.
std::string lockFileName(const std::string &resource, uint16_t position) {
    std::string name;
    for (unsigned char c : resource) {
        c = static_cast<unsigned char>(std::tolower(c));
        if (std::isalnum(c) || c == '.' || c == '_') {
            name += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02x", c);
            name += escaped;
        }
    }
    return name + "-" + std::to_string(position) + ".lock";
}

bool makeFolder(const std::string &path) {
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) {
        struct stat st {};
        // Only a folder of this user's own: a shared temporary folder could hold a planted link.
        return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
    }
    return false;
}

int openLockFile(const std::string &path, bool create) {
    return ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
}

struct flock wholeFile(short type) {
    struct flock f {};
    f.l_type = type;
    f.l_whence = SEEK_SET;
    return f;
}

// What the holder wrote into the file: "<pid> <program>\n". A holder that has the lock but has not
// written yet is given a moment.
ModuleHolder readHolder(int fd) {
    ModuleHolder holder;
    for (int attempt = 0; attempt < 20; ++attempt) {
        char text[300] = {};
        const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
        if (n > 0) {
            char *end = nullptr;
            const long pid = std::strtol(text, &end, 10);
            if (end && end != text && *end == ' ' && pid > 0) {
                std::string program(end + 1, text + n);
                while (!program.empty() && (program.back() == '\n' || program.back() == '\r'))
                    program.pop_back();
                holder.pid = pid;
                holder.program = program;
                return holder;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return holder;
}

} // namespace

std::string lockFolder() {
    const char *chosen = std::getenv("TARQ_LOCK_DIR");
    if (chosen && *chosen) return chosen;
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) return std::string(runtime) + "/tarq";
    return "/tmp/tarq-" + std::to_string(::getuid());
}

int32_t lockModule(uint32_t session, const std::string &resource, uint16_t position) {
    Locks &l = locks();
    std::lock_guard guard(l.mutex);
    forgetInherited(l);
    const std::string folder = lockFolder();
    const std::string path = folder + "/" + lockFileName(resource, position);
    Held &h = l.held[path];
    if (h.sessions > 0) {
        ++h.sessions;
        l.bySession[session] = path;
        return 0;
    }
    // A folder or file that cannot be made leaves the module unlocked: the lock must never be the
    // reason an instrument cannot be used.
    int fd = makeFolder(folder) ? openLockFile(path, true) : -1;
    if (fd >= 0) {
        struct flock f = wholeFile(F_WRLCK);
        if (::fcntl(fd, F_OFD_SETLK, &f) != 0) {
            const bool taken = errno == EAGAIN || errno == EACCES;
            if (taken) l.lastRefusal = readHolder(fd);
            ::close(fd);
            l.held.erase(path);
            if (taken) return NEXTARQ_ERROR_IN_USE;
            fd = -1;
        }
    }
    if (fd >= 0) {
        char text[300];
        const int n = std::snprintf(text, sizeof text, "%ld %s\n", static_cast<long>(getpid()),
                                    program_invocation_short_name);
        if (::ftruncate(fd, 0) == 0 && n > 0) [[maybe_unused]]
            const ssize_t written =
                ::pwrite(fd, text, static_cast<size_t>(std::min<int>(n, sizeof text - 1)), 0);
    }
    h.fd = fd;
    h.sessions = 1;
    l.bySession[session] = path;
    return 0;
}

void unlockModule(uint32_t session) {
    Locks &l = locks();
    std::lock_guard guard(l.mutex);
    forgetInherited(l);
    auto s = l.bySession.find(session);
    if (s == l.bySession.end()) return;
    auto h = l.held.find(s->second);
    l.bySession.erase(s);
    if (h == l.held.end() || --h->second.sessions > 0) return;
    if (h->second.fd >= 0) {
        // Emptied before it is let go: a file that names a holder names one that holds it.
        [[maybe_unused]] const int truncated = ::ftruncate(h->second.fd, 0);
        ::close(h->second.fd);
    }
    l.held.erase(h);
}

ModuleHolder moduleHolder(const std::string &resource, uint16_t position) {
    Locks &l = locks();
    std::lock_guard guard(l.mutex);
    forgetInherited(l);
    const std::string path = lockFolder() + "/" + lockFileName(resource, position);
    auto mine = l.held.find(path);
    if (mine != l.held.end() && mine->second.sessions > 0) return {};
    const int fd = openLockFile(path, false);
    if (fd < 0) return {};
    ModuleHolder holder;
    struct flock f = wholeFile(F_WRLCK);
    if (::fcntl(fd, F_OFD_GETLK, &f) == 0 && f.l_type != F_UNLCK) {
        holder = readHolder(fd);
        if (holder.pid <= 0) holder.pid = -1; // held, by a program that did not say who it is
    }
    ::close(fd);
    return holder;
}

ModuleHolder lastRefusal() {
    Locks &l = locks();
    std::lock_guard guard(l.mutex);
    return l.lastRefusal;
}

} // namespace nextarq
