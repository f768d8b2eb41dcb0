// Every header of the packer library at once, for the few programs outside packer/ that still
// include it (a fuzz seed writer, a payload round-trip test, a bench tool). New code includes
// the header of the one job it needs.
#pragma once

#include "packer/error.h"
#include "packer/folder.h"
#include "packer/inspect.h"
#include "packer/launcher_info.h"
#include "packer/mapped_file.h"
#include "packer/names.h"
#include "packer/writer.h"
