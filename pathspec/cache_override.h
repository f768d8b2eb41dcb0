// The run-time override of {CACHE_DIR}: which values of the environment variable that a build
// names the launcher takes in place of the local application-data folder. No Win32 here: the
// native tests hold the rule to a table of values.
#pragma once

#include "base/wide.h"

// Whether value is a full path that can stand for {CACHE_DIR}: a drive's (`D:\apps`, with
// either separator after the colon) or a network share's (`\\server\share`, `\\server\share\x`).
// Anything else is refused rather than taken: a relative path (it would resolve against the
// current folder of whoever starts the launcher, a folder others may write to), a
// drive-relative one (`D:apps`), one rooted on whatever drive is current (`\apps`), a share
// without a share name (`\\server`), and the device namespaces `\\.\` and `\\?\` (devices, and
// paths that skip the system's normalisation of `.`, `..` and `/`).
bool IsFullFolderPath(const WideChar* value);
