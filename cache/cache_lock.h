// Launchers of one build that start at the same time unpack into the same TargetDirectory.
// Unserialised, one of them can truncate a file that another is still writing, or start its
// child while another still rewrites one of the child's files. The check-and-write pass is
// therefore taken in turns, under a named mutex derived from the TargetDirectory.
//
// The name is "Local\pyxaro-onefile-" and 16 hexadecimal digits: the FNV-1a 64-bit hash of the
// UTF-16LE bytes of the full TargetDirectory, upper-cased (the file system ignores case, so two
// spellings of one directory share the lock). Mutex names cannot hold backslashes after the
// namespace and are limited in length, hence the hash. "Local" is the session's namespace: all
// launchers of one user's logon session meet there; another session is not serialised.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "base/wide.h"

// Room for the name and its NUL: 21 characters of prefix, 16 digits.
inline constexpr std::size_t CacheLockNameCapacity = 40;

// The FNV-1a 64-bit hash of the code units, each taken as two bytes, low byte first.
std::uint64_t CacheLockHash(const WideChar* text);

// Writes the mutex name for the TargetDirectory into name (CacheLockNameCapacity units).
void MakeCacheLockName(const WideChar* targetDirectory, WideChar* name);

// How long a launcher waits for the lock before it goes on without it: long enough for
// another launcher's cold unpack of a large application, short enough that a stuck or
// suspended holder does not stop every later start for good.
inline constexpr unsigned long CacheLockWaitMs = 60000;
// The wait is taken in slices of this length, up to the bound.
inline constexpr unsigned long CacheLockSliceMs = 500;

// Holds the lock of one TargetDirectory for its lifetime. Waits at most waitMs; a holder that
// ended without releasing it (the process died or reported an error) leaves it abandoned,
// which counts as acquired: its partly written file is found by the checksum and written
// again. When the mutex cannot be created or waited for, or the wait reaches its bound, the
// pass goes on without it: the lock only narrows a race between launchers and must never
// stop a launcher that would otherwise run.
class CacheLock {
  public:
    explicit CacheLock(const WideChar* targetDirectory, unsigned long waitMs = CacheLockWaitMs);
    ~CacheLock();
    CacheLock(const CacheLock&) = delete;
    CacheLock& operator=(const CacheLock&) = delete;

    // Whether the lock was taken (the tests look at it; the launcher goes on either way).
    bool held() const { return held_; }

  private:
    HANDLE mutex_ = nullptr;
    bool held_ = false;
};

// Every launcher marks its TargetDirectory as in use from before it looks at the folder until it
// ends, with a named event "Local\pyxaro-onefile-u-" and the same 16 digits as the lock: a
// newer version's launcher never removes a folder whose mark exists. The mark alone leaves a
// race (a removal that looked before the mark was made), so the launcher then waits for the
// folder's lock once, which a removal holds until its rename is done: afterwards the folder is
// either kept for good or already gone, and then it is unpacked afresh.
class InUseMark {
  public:
    explicit InUseMark(const WideChar* targetDirectory);
    ~InUseMark();
    InUseMark(const InUseMark&) = delete;
    InUseMark& operator=(const InUseMark&) = delete;

  private:
    HANDLE event_ = nullptr;
};

// Whether a launcher holds the in-use mark of the folder.
bool FolderInUse(const WideChar* folder);
