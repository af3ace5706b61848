// SPDX-License-Identifier: GPL-3.0-or-later
// Files written completely or not at all: what the target and its folder hold after success, after a
// failure at each step (a full disk is a file size limit, which stops root too), and after an object
// that was never committed.
#include "atomic_file.h"
#include "file_size_limit.h"
#include "test_scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using tarq::fileio::AtomicFile;
using tarq::fileio::writeFileAtomically;
using tarq::test::FileSizeLimit;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, so a missing target shows as "".
std::string readAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writePlain(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Only the permission, set-id and sticky bits are kept (07777); the file-type bits are dropped.
mode_t modeOf(const std::string &path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

class AtomicFileTest : public ::testing::Test {
  protected:
    std::string dir;

    // Each test gets its own scratch folder named after it, and TearDown removes it with
    // everything in it.
    void SetUp() override { dir = tarq::test::scratchDir(tarq::test::testName()); }
    void TearDown() override { fs::remove_all(dir); }

    std::string at(const std::string &name) const { return dir + "/" + name; }
    // Every name in the folder, hidden ones included, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto &e : fs::directory_iterator(dir))
            out.push_back(e.path().filename().string());
        // The order from directory_iterator is unspecified, so the names are sorted before the
        // tests compare them with literal lists.
        std::sort(out.begin(), out.end());
        return out;
    }
};

} // namespace

TEST_F(AtomicFileTest, SuccessGivesTheNewContentTheOldModeOrTheUmasks) {
    // withZeros is given its length, 6, so its embedded NUL bytes are kept. big is 3<<20 bytes,
    // that is 3 MiB.
    const std::string big(3 << 20, 'x'), withZeros("a\0b\0\0c", 6);
    struct Case {
        const char *what;
        bool existed;
        mode_t oldMode;
        mode_t umask;
        std::string bytes;
        mode_t expectedMode;
    } cases[] = {
        {"new file", false, 0, 022, "hello\n", 0644},
        {"new file, strict umask", false, 0, 077, "hello\n", 0600},
        {"new file, group umask", false, 0, 027, withZeros, 0640},
        {"replaced, private", true, 0600, 022, "new text", 0600},
        {"replaced, open to all", true, 0666, 077, "new text", 0666},
        {"replaced by nothing", true, 0640, 022, "", 0640},
        {"replaced by 3 MiB", true, 0604, 022, big, 0604},
    };
    // New files get 0666 less the umask, so 022 gives 0644, 077 gives 0600 and 027 gives 0640.
    // Replaced files keep their old mode whatever the umask is, which is why 0666 stays 0666 under
    // 077.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = at("target.bin");
        // This removes what the previous case left, so a new-file case really starts without a
        // target.
        fs::remove(path);
        if (c.existed) {
            // The old content is longer than some of the new content, so a target that was only
            // overwritten and not truncated would show.
            writePlain(path, "the old content, longer than some of the new ones");
            ASSERT_EQ(chmod(path.c_str(), c.oldMode), 0);
        }
        // The umask applies to the whole process, so it is set just around the call and restored
        // before any assertion can return.
        const mode_t savedMask = umask(c.umask);
        // The sentinel shows that a successful write leaves the error text alone.
        std::string error = "untouched";
        const bool ok = writeFileAtomically(path, c.bytes, &error);
        umask(savedMask);
        ASSERT_TRUE(ok) << error;
        EXPECT_EQ(error, "untouched") << "no text on success";
        EXPECT_EQ(readAll(path), c.bytes);
        EXPECT_EQ(modeOf(path), c.expectedMode);
        EXPECT_EQ(names(), std::vector<std::string>{"target.bin"}) << "no temporary file left";
    }
}

TEST_F(AtomicFileTest, StreamingFormFilledThroughItsFile) {
    const std::string path = at("data.csv");
    writePlain(path, "old");
    AtomicFile f;
    ASSERT_TRUE(f.open(path));
    ASSERT_NE(f.file(), nullptr);
    // 100000 lines are far more than one stdio buffer, so data reaches the temporary file before
    // the commit.
    for (int i = 0; i < 100000; ++i)
        std::fprintf(f.file(), "%d;%d\n", i, -i);
    EXPECT_EQ(readAll(path), "old") << "nothing shows before the commit";
    EXPECT_EQ(names().size(), 2u) << "the temporary file sits beside the target";
    ASSERT_TRUE(f.commit());
    EXPECT_EQ(f.file(), nullptr);
    const std::string text = readAll(path);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 100000);
    // The last line, "99999;-99999\n", is 13 characters long: 5+1+6+1.
    EXPECT_EQ(text.substr(text.size() - 13), "99999;-99999\n");
    EXPECT_EQ(names(), std::vector<std::string>{"data.csv"});
}

TEST_F(AtomicFileTest, FullDiskLeavesTheOldFileAndNoTemporary) {
    // Past the limit in one large write, in small buffered writes that fail only when flushed, and in
    // the whole-buffer form.
    enum class How { OneWrite, SmallWrites, WholeBuffer };
    for (How how : {How::OneWrite, How::SmallWrites, How::WholeBuffer}) {
        SCOPED_TRACE(static_cast<int>(how));
        const std::string path = at("state");
        writePlain(path, "the old, complete content");
        const std::string bytes(64 << 10, 'n');
        bool ok = true;
        std::string error;
        int err = 0;
        {
            // The limit lives only inside this block, so readAll and the checks below run without
            // it.
            FileSizeLimit limit(1000);
            // 64<<10 is 65536 bytes, and 300 writes of 10 bytes are 3000 bytes. Both are past the
            // 1000-byte limit.
            if (how == How::WholeBuffer) {
                ok = writeFileAtomically(path, bytes, &error);
                // errno is taken right after the call, before any later call can change it.
                err = errno;
            } else {
                AtomicFile f;
                ASSERT_TRUE(f.open(path));
                if (how == How::OneWrite) {
                    std::fwrite(bytes.data(), 1, bytes.size(), f.file()); // its failure is left to commit()
                } else {
                    for (int i = 0; i < 300; ++i)
                        std::fputs("0123456789", f.file());
                }
                ok = f.commit(&error);
                err = errno;
            }
        }
        EXPECT_FALSE(ok);
        EXPECT_NE(err, 0);
        // The error text has to name the target path.
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_EQ(readAll(path), "the old, complete content");
        EXPECT_EQ(names(), std::vector<std::string>{"state"});
    }
}

TEST_F(AtomicFileTest, ObjectLeftWithoutCommitLeavesNoTrace) {
    const std::string kept = at("kept"), fresh = at("fresh");
    writePlain(kept, "before");
    {
        // a replaces an existing file and b creates a new one. b is even finished before both go
        // out of scope uncommitted.
        AtomicFile a, b;
        ASSERT_TRUE(a.open(kept));
        ASSERT_TRUE(b.open(fresh));
        std::fputs("never to be seen", a.file());
        std::fputs("never to be seen", b.file());
        ASSERT_TRUE(b.finish()) << "finished but not renamed";
        // The folder holds kept and the two temporaries.
        EXPECT_EQ(names().size(), 3u);
    }
    // Both temporaries are gone and fresh was never created.
    EXPECT_EQ(names(), std::vector<std::string>{"kept"});
    EXPECT_EQ(readAll(kept), "before");

    // discard(), a second open() and a move-assignment give up what the object held.
    AtomicFile c, d;
    ASSERT_TRUE(c.open(kept));
    c.discard();
    EXPECT_EQ(c.file(), nullptr);
    EXPECT_FALSE(c.commit()) << "nothing left to commit";
    // Opening kept again after discard() works. Opening fresh next gives up the temporary for
    // kept.
    ASSERT_TRUE(c.open(kept));
    ASSERT_TRUE(c.open(fresh));
    ASSERT_TRUE(d.open(kept));
    // The move-assignment drops d's own temporary for kept and takes over c's temporary for fresh.
    d = std::move(c);
    EXPECT_EQ(names().size(), 2u) << "only the moved-in temporary remains";
    std::fputs("moved", d.file());
    ASSERT_TRUE(d.commit());
    EXPECT_EQ(readAll(fresh), "moved");
    EXPECT_EQ(readAll(kept), "before");
    EXPECT_EQ(names(), (std::vector<std::string>{"fresh", "kept"}));
}

// The expected errno covers a missing folder, a folder as target, a trailing slash and an empty
// name.
TEST_F(AtomicFileTest, TargetsThatCannotBeWrittenFailCleanly) {
    fs::create_directory(at("folder"));
    struct Case {
        const char *what;
        std::string path;
        int err;
    } cases[] = {
        {"missing folder", at("missing/target"), ENOENT},
        {"folder as target", at("folder"), EISDIR},
        {"folder name", at("folder") + "/", EINVAL},
        {"empty name", "", EINVAL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_FALSE(writeFileAtomically(c.path, "x", &error));
        // errno is checked before the AtomicFile below runs its own open.
        EXPECT_EQ(errno, c.err);
        EXPECT_FALSE(error.empty());
        AtomicFile f;
        EXPECT_FALSE(f.open(c.path));
        EXPECT_EQ(f.file(), nullptr);
    }
    EXPECT_EQ(names(), std::vector<std::string>{"folder"});
    // The folder is still empty, so no temporary was left inside it either.
    EXPECT_TRUE(fs::is_empty(at("folder")));
}

TEST_F(AtomicFileTest, FailedRenameRemovesTheTemporary) {
    // The target turns into a folder with something in it between finish() and commit().
    const std::string path = at("target");
    writePlain(path, "old");
    AtomicFile f;
    ASSERT_TRUE(f.open(path));
    std::fputs("new", f.file());
    ASSERT_TRUE(f.finish());
    // Renaming a file over a folder that is not empty fails, so commit() has to report it and
    // remove its temporary.
    fs::remove(path);
    fs::create_directory(path);
    writePlain(path + "/inside", "");
    std::string error;
    EXPECT_FALSE(f.commit(&error));
    EXPECT_NE(error.find("cannot replace"), std::string::npos) << error;
    EXPECT_EQ(names(), std::vector<std::string>{"target"});
}

TEST_F(AtomicFileTest, ReadOnlyFolderOrFileRefusedWithoutPrivileges) {
    // Root gets past permission bits, so the refusals below would not happen.
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
    const std::string locked = at("locked"), readOnly = at("read-only");
    fs::create_directory(locked);
    writePlain(locked + "/target", "old");
    writePlain(readOnly, "old");
    // A 0555 folder allows no new file in it, so no temporary can be made there.
    ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
    ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
    EXPECT_FALSE(writeFileAtomically(locked + "/target", "new"));
    EXPECT_EQ(errno, EACCES);
    // Replacing the file would only need a writable folder. The read-only file is still refused.
    EXPECT_FALSE(writeFileAtomically(readOnly, "new")) << "as writing it in place would be";
    EXPECT_EQ(errno, EACCES);
    // Write permission on the folder comes back so the listing below and the removal in TearDown
    // work.
    chmod(locked.c_str(), 0755);
    EXPECT_EQ(readAll(locked + "/target"), "old");
    EXPECT_EQ(readAll(readOnly), "old");
    EXPECT_EQ(fs::directory_iterator(locked)->path().filename(), "target");
    EXPECT_EQ(names(), (std::vector<std::string>{"locked", "read-only"}));
}

TEST_F(AtomicFileTest, OwnerKeptWhenWrittenByRoot) {
    if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
    const std::string path = at("users-file");
    writePlain(path, "old");
    // The file is handed to another user and group, and the replacement must carry both instead of
    // root's.
    ASSERT_EQ(chown(path.c_str(), 4242, 4243), 0);
    ASSERT_TRUE(writeFileAtomically(path, "new"));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4242u);
    EXPECT_EQ(st.st_gid, 4243u);
}

TEST_F(AtomicFileTest, LinksAreFollowedAndSpecialFilesWrittenInPlace) {
    // A symbolic link stays a link; the file it names gets the content, the temporary file its folder.
    fs::create_directory(at("real"));
    writePlain(at("real/settings.ini"), "old");
    // The link target is relative, so it resolves against the folder of the link.
    fs::create_symlink("real/settings.ini", at("link.ini"));
    ASSERT_TRUE(writeFileAtomically(at("link.ini"), "new"));
    EXPECT_TRUE(fs::is_symlink(at("link.ini")));
    EXPECT_EQ(readAll(at("real/settings.ini")), "new");
    // Only settings.ini is left in real, so the temporary made there was renamed or removed.
    EXPECT_EQ(fs::directory_iterator(at("real"))->path().filename(), "settings.ini");

    // A pipe is written into, never replaced by a file.
    const std::string fifo = at("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The read end is opened without blocking first. Opening a pipe for writing blocks until there
    // is a reader.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(writeFileAtomically(fifo, "through the pipe"));
    // The zeroed buffer stays NUL-terminated after the 16 bytes of "through the pipe" are read, so
    // EXPECT_STREQ can compare it.
    char buffer[64] = {};
    EXPECT_EQ(read(reader, buffer, sizeof buffer), 16);
    EXPECT_STREQ(buffer, "through the pipe");
    close(reader);
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(names(), (std::vector<std::string>{"link.ini", "pipe", "real"}));
}

TEST_F(AtomicFileTest, RelativeNameIsWrittenInTheCurrentFolder) {
    const fs::path saved = fs::current_path();
    // The current folder applies to the whole process. It is restored before any assertion, so a
    // failure does not leave it inside the folder that TearDown deletes.
    fs::current_path(dir);
    const bool ok = writeFileAtomically("plain.txt", "relative");
    fs::current_path(saved);
    ASSERT_TRUE(ok);
    EXPECT_EQ(readAll(at("plain.txt")), "relative");
    EXPECT_EQ(names(), std::vector<std::string>{"plain.txt"});
}
