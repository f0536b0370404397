// SPDX-License-Identifier: MIT
#pragma once

namespace ost {

// The companion's whole life: arms the parent watch, prepares the process,
// and runs the event loop until the exit handling ends the process. Returns
// 1 when start-up is refused (no parent, or it could not be watched); then
// no file was created and no preference read.
int RunCompanion(int argc, char** argv);  // in companion_root.cpp

}  // namespace ost
