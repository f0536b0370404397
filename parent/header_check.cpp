// SPDX-License-Identifier: MIT
// Compiled with -Wall -Wextra -Werror -pedantic: both headers stay clean in C++.
#include "ostrelle_parent.hpp"

bool OstHeaderCheckCxx(ostrelle::Companion& companion);
bool OstHeaderCheckCxx(ostrelle::Companion& companion) {
  return companion.running() && companion.send(OST_COMMAND_FEEDBACK);
}
