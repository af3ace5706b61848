// SPDX-License-Identifier: GPL-3.0-or-later
#include "atomic_file.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tarq::fileio {
namespace {

// Sets errno to `err` (the cleanup before may have changed it) and says what failed.
bool fail(std::string *error, const std::string &what, int err) {
    if (error) {
        char buffer[128];
        *error = what + ": " + strerror_r(err, buffer, sizeof buffer);
    }
    errno = err;
    return false;
}

// Six characters of a name; a collision only costs another try.
std::string randomSuffix() {
    static std::atomic<uint64_t> counter{0};
    uint64_t x = 0;
    if (getrandom(&x, sizeof x, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof x)) {
        timespec t{};
        clock_gettime(CLOCK_REALTIME, &t);
        x = static_cast<uint64_t>(t.tv_nsec) ^ static_cast<uint64_t>(t.tv_sec) << 30 ^
            static_cast<uint64_t>(getpid()) << 40;
    }
    x ^= counter.fetch_add(1) * 0x9E3779B97F4A7C15ull;
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string s(6, ' ');
    for (char &c : s) {
        c = kChars[x % 62];
        x /= 62;
    }
    return s;
}

std::string folderOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The rename is only durable once the folder's entry is on the disk too.
void syncFolder(const std::string &folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// A privileged writer keeps the old file's owner and group. Anyone else may hand a file only to one of
// their own groups; failing that, the new file is the writer's, as any file it creates.
void keepOwner(int fd, const struct stat &old) {
    struct stat mine {};
    if (fstat(fd, &mine) != 0 || (mine.st_uid == old.st_uid && mine.st_gid == old.st_gid)) return;
    if (fchown(fd, old.st_uid, old.st_gid) == 0 || mine.st_gid == old.st_gid) return;
    [[maybe_unused]] const int groupKept = fchown(fd, static_cast<uid_t>(-1), old.st_gid);
}

} // namespace

AtomicFile::~AtomicFile() {
    discard();
}

AtomicFile::AtomicFile(AtomicFile &&other) noexcept
    : target_(std::move(other.target_)), temporary_(std::move(other.temporary_)), file_(other.file_),
      finished_(other.finished_) {
    other.reset();
}

AtomicFile &AtomicFile::operator=(AtomicFile &&other) noexcept {
    if (this != &other) {
        discard();
        target_ = std::move(other.target_);
        temporary_ = std::move(other.temporary_);
        file_ = other.file_;
        finished_ = other.finished_;
        other.reset();
    }
    return *this;
}

void AtomicFile::reset() {
    target_.clear();
    temporary_.clear();
    file_ = nullptr;
    finished_ = false;
}

bool AtomicFile::open(const std::string &path, std::string *error) {
    discard();
    if (path.empty() || path.back() == '/') return fail(error, "not a file name: \"" + path + "\"", EINVAL);
    std::string target = path;
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // Replacing the link itself would cut it off from the file it stands for.
        if (char *resolved = realpath(path.c_str(), nullptr)) {
            target = resolved;
            std::free(resolved);
        }
    }
    const bool exists = stat(target.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) {
        const int err = errno;
        return fail(error, "cannot reach " + target, err);
    }
    if (exists && S_ISDIR(st.st_mode)) return fail(error, "cannot write " + target, EISDIR);
    if (exists && !S_ISREG(st.st_mode)) return openInPlace(target, error);
    if (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
        const int err = errno;
        return fail(error, "cannot write " + target, err);
    }

    // Not mkstemp: it creates the file 0600, and the umask that a new file should get instead cannot be
    // read without changing it under the feet of other threads. O_EXCL with 0666 lets the kernel apply
    // the umask (and the folder's default ACL) as it does to any new file.
    const size_t slash = target.rfind('/');
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    const std::string stem = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) +
                             "." + name.substr(0, NAME_MAX - 16) + ".";
    int fd = -1;
    std::string temporary;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = stem + randomSuffix();
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        const int err = errno;
        return fail(error, "cannot create a temporary file in " + folderOf(target), err);
    }
    int err = 0;
    if (exists) {
        keepOwner(fd, st);
        if (fchmod(fd, st.st_mode & 0777) != 0) err = errno;
    }
    if (!err && !(file_ = fdopen(fd, "wb"))) err = errno;
    if (err) {
        close(fd);
        unlink(temporary.c_str());
        return fail(error, "cannot prepare " + temporary, err);
    }
    target_ = target;
    temporary_ = temporary;
    return true;
}

bool AtomicFile::openInPlace(const std::string &target, std::string *error) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 || !(file_ = fdopen(fd, "wb"))) {
        const int err = errno;
        if (fd >= 0) close(fd);
        return fail(error, "cannot open " + target, err);
    }
    target_ = target;
    return true;
}

bool AtomicFile::finish(std::string *error) {
    if (finished_) return true;
    if (!file_) return fail(error, "no file open", EBADF);
    int err = 0;
    if (std::fflush(file_) != 0)
        err = errno;
    else if (std::ferror(file_))
        err = EIO; // an earlier write failed; its errno is long gone
    else if (!temporary_.empty() && fsync(fileno(file_)) != 0)
        err = errno;
    const int closed = std::fclose(file_);
    file_ = nullptr;
    if (!err && closed != 0) err = errno;
    if (err) {
        const std::string target = target_;
        discard();
        return fail(error, "cannot write " + target, err);
    }
    finished_ = true;
    return true;
}

bool AtomicFile::commit(std::string *error) {
    if (!finish(error)) return false;
    if (!temporary_.empty()) {
        if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
            const int err = errno;
            const std::string target = target_;
            discard();
            return fail(error, "cannot replace " + target, err);
        }
        syncFolder(folderOf(target_));
    }
    reset();
    return true;
}

void AtomicFile::discard() {
    if (file_) std::fclose(file_);
    if (!temporary_.empty()) unlink(temporary_.c_str());
    reset();
}

bool writeFileAtomically(const std::string &path, std::string_view bytes, std::string *error) {
    AtomicFile file;
    if (!file.open(path, error)) return false;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.file()) != bytes.size()) {
        const int err = errno;
        file.discard();
        return fail(error, "cannot write " + path, err);
    }
    return file.commit(error);
}

} // namespace tarq::fileio
