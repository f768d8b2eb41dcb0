// Who may write to the TargetDirectory. A file there whose CRC-32 matches the archive is run as
// the application (forging a CRC-32 takes four bytes), so the directory and the folders made
// for it must belong to the user, the Administrators group or SYSTEM, and grant write access to
// nobody else. The security calls live in ADVAPI32, which the launcher does not import: they
// are looked up at run time in the copy loaded from System32 (base/system_dll.h).
#pragma once

#include <windows.h>

#include "base/wide.h"

// True when the object at path (a link itself, not what it points to, unless followLink) is
// owned by the user, Administrators or SYSTEM and no access-allowed entry of its DACL gives
// anyone else a right to write, delete or change permissions. False when it cannot be read.
bool IsPrivateToUser(const WideChar* path, bool followLink);

// The same for an object open with READ_CONTROL access.
bool IsHandlePrivateToUser(HANDLE object);

// Whether the directory at path, and what it resolves to when it is a link, is private to the
// user.
bool IsPrivateDirectory(const WideChar* path);

// Ends with MessageTargetNotPrivate unless IsPrivateDirectory(path).
void RequirePrivateDirectory(const WideChar* path);

// Attributes that create a folder with a protected DACL giving full access to the user,
// Administrators and SYSTEM only (inherited by what is made inside); nullptr, which means the
// default security, when they cannot be built.
SECURITY_ATTRIBUTES* OwnerOnlySecurity();
