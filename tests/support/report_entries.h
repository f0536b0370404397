// SPDX-License-Identifier: MIT
#pragma once
// Report queue entries as the companion writes them. Tests that include this
// also get the temporary home, the loopback HTTPS server and the waiters.

#include <string>

#include "platform/plist_value.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_server.h"
#include "tests/support/wait.h"

namespace ost::test {

// A report entry as the companion writes it.
PlistDict Entry(const std::string& id, const std::string& code, int64_t count = 1, int64_t first = 1700000000);
bool IsSent(const PlistValue& entry);

}  // namespace ost::test
