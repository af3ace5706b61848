// SPDX-License-Identifier: GPL-3.0-or-later
// Files written completely or not at all.
//
// The new content goes into a temporary file in the target's own folder, named
// ".<target name>.<random>", so that it is on the same file system and the final rename replaces the
// target in one step. Committing flushes the temporary file, syncs it to the disk, closes it, renames
// it over the target and then syncs the folder, so that after a power cut the target holds either the
// old or the new content, never a mix or an empty file.
//
//  - After success the target holds exactly the bytes written. It keeps the read, write and execute
//    bits of the file it replaced (not set-id bits), and its owner and group where the process may set
//    them; a new file gets 0666 less the umask, as any program's new file does.
//  - After a failure, at any step, the target is as it was (old content, or still absent) and the
//    temporary file is gone. An AtomicFile destroyed without commit() closes and removes its temporary
//    file. Only a crash of the process itself can leave a temporary file behind, beside the target,
//    under its dotted name.
//  - A target that is a symbolic link is resolved: the file it points to is replaced and the link
//    stays. An existing target the process may not write is refused (as writing it in place would
//    be), and so is a folder. A target that exists and is not a regular file (/dev/null, a pipe) is
//    written in place: there is nothing to replace there, and such a file must never be replaced.
//  - Once the rename has happened the write counts as done: a failure to sync the folder after it is
//    not reported.
//
// Errors are reported as false, with errno set to the cause and, if asked, a text in *error that
// names the step and the path ("cannot write /data/a.csv: No space left on device").
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace tarq::fileio {

// The whole file at once; the bytes may hold anything, zeros included.
bool writeFileAtomically(const std::string &path, std::string_view bytes, std::string *error = nullptr);

// The streaming form, for files too big to assemble in memory: open() creates the temporary file, the
// caller fills file() with stdio (fwrite, fprintf, or a library that takes a FILE *), then commit()
// puts it in place. Every write error the FILE * has seen makes commit() fail, so the caller may
// leave the individual writes unchecked.
//
// Writing two files that belong together: finish() both, then commit() both. finish() does every step
// that can run out of disk space, so only the second rename is left to fail after the first target has
// been replaced.
class AtomicFile {
  public:
    AtomicFile() = default;
    // Without commit(): the temporary file is closed and removed, the target left as it was.
    ~AtomicFile();
    AtomicFile(AtomicFile &&other) noexcept;
    AtomicFile &operator=(AtomicFile &&other) noexcept; // discards what this object held
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    // Creates the temporary file for the target `path` (discarding any earlier one of this object).
    bool open(const std::string &path, std::string *error = nullptr);
    // The temporary file to fill; null unless open() succeeded and neither finish() nor commit() nor
    // discard() has been called since.
    FILE *file() const { return file_; }
    // Flushes, syncs and closes the temporary file. On failure the temporary file is removed.
    bool finish(std::string *error = nullptr);
    // finish() if not done yet, then renames the temporary file over the target and syncs the folder.
    bool commit(std::string *error = nullptr);
    // Closes and removes the temporary file; the target stays as it was.
    void discard();

  private:
    bool openInPlace(const std::string &target, std::string *error);
    void reset();

    std::string target_;    // the file to replace, symbolic links resolved
    std::string temporary_; // empty when the target is written in place, or no longer there
    FILE *file_ = nullptr;
    bool finished_ = false; // closed and synced, waiting for the rename
};

} // namespace tarq::fileio
