// SPDX-License-Identifier: MIT
#pragma once
// The owner of an open folder stream: closedir on destruction (which also
// closes a descriptor fdopendir took over). See platform/owned.h.

#include <dirent.h>

#include "platform/owned.h"

namespace ost {

using ScopedDir = Owned<DIR, closedir>;

}  // namespace ost
