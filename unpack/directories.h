// The folders of the cache: the target directory's check at start, the folders that
// extraction makes below and above it, and which of them are real directories. Win32.
#pragma once

#include <array>
#include <cstddef>

#include "base/buffers.h"
#include "base/wide.h"

// The folders of one target directory. Directories found or made are remembered for the
// object's lifetime, so that each is asked for or made once; the driver owns the one object
// of a run, which lives as long as the process (the memo's copies are never freed).
class CacheDirectories {
  public:
    // targetDirectory (a full path, or empty) is read where it is, whenever it is needed: it
    // must outlive the object.
    explicit CacheDirectories(const PathBuffer& targetDirectory) : target_(targetDirectory) {}
    ~CacheDirectories();
    CacheDirectories(const CacheDirectories&) = delete;
    CacheDirectories& operator=(const CacheDirectories&) = delete;

    // At start, before any file is looked at: ends with MessageTargetNotPrivate unless each
    // existing folder above the target directory that lies outside the user's profile (the
    // profile folder itself and what is above it included, the drive or share root excluded)
    // is the user's alone; when the target directory exists, holds it (see TargetFinalPath)
    // and ends the same way unless it is the user's alone. Notes which of its levels are
    // missing: each of them is checked once it is made (by the launcher or by someone else in
    // between), wherever it lies, and the target directory is held once it is made.
    void CheckTarget();
    // The target directory's final path, taken from the handle that holds it, or nullptr while
    // it is not held (it did not exist yet). The handle is open without FILE_SHARE_DELETE from
    // the check until the object ends, after the child has started: meanwhile nobody can
    // rename, remove or replace the folder that was checked, so every file below it that the
    // launcher checks, writes and runs is in that folder.
    const WideChar* TargetFinalPath() const;
    // Right before the child starts: ends with MessageTargetNotPrivate unless the folder at the
    // target directory's path is still the one held. Windows refuses to rename or replace a
    // folder held this way, so there this never fails; Wine does not check the share modes of
    // folders and lets another process move the held folder away and put another in its place.
    void ConfirmTarget() const;
    // Writes the final path that the file at path, below the target directory, has when it is
    // what its path says: the held target directory's final path and the rest of path. False
    // while the target directory is not held, for a path not below it, or when it does not fit
    // in capacity units.
    bool ExpectedFinalPath(const WideChar* path, WideChar* expected, std::size_t capacity) const;
    // Makes sure the directory exists (remembered); false when it could not be created.
    bool EnsureDirectory(const WideChar* path);
    // Makes sure the directory containing path exists, creating missing ancestors first.
    bool EnsureParentDirectories(const WideChar* path);
    // Whether every folder between the target directory and path is a real directory, not a
    // link; a file below a link is never taken as intact.
    bool EntryDirectoriesAreReal(const WideChar* path);

    static constexpr int MemoCapacity = 1024;

  private:
    void HoldTarget();
    void Remember(const WideChar* path);
    void SeedHome();
    bool TrySeedHome();
    void CheckLevelsAbove();
    bool IsKnown(const WideChar* path) const;
    bool IsBelowTarget(const WideChar* path) const;
    bool IsMadeForTarget(const WideChar* path) const;
    bool IsBelowProfile(const WideChar* path) const;
    bool EnsureParentsUpward(const WideChar* path);

    const PathBuffer& target_;
    // Length of the part of the target directory that existed when it was checked at start;
    // the levels beyond it are made for it during this run.
    std::size_t existingTargetLength_ = 0;
    // Directories found or made in this run, in the order they were added. Entry 0 is the
    // home folder, so the upward walk never goes above it; it is looked up the first time a
    // directory is to be made and stays empty until then, so a start that makes nothing
    // (every file intact) never asks the shell for it.
    int known_ = 1; // entry 0 is kept for the home folder
    std::array<WideChar*, MemoCapacity> memo_{};
    // The held target directory and its final path (empty until it is held).
    void* targetHandle_ = nullptr;
    PathBuffer targetFinal_{};
};
