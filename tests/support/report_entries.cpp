// SPDX-License-Identifier: MIT
#include "tests/support/report_entries.h"

#include "platform/files.h"
#include "reports/report_queue.h"

namespace ost::test {
// Every entry gets the same version and platform; only id, code, count and first vary.
PlistDict Entry(const std::string& id, const std::string& code, int64_t count, int64_t first) {
  PlistDict entry;
  Set(entry, "id", id);
  Set(entry, "code", code);
  Set(entry, "version", "1.0.0");
  Set(entry, "platform", "Linux 6.1.0");
  Set(entry, "first", first);
  Set(entry, "count", count);
  return entry;
}

bool IsSent(const PlistValue& entry) {
  const auto* dict = entry.as<PlistDict>();
  // A non-dictionary is never sent; a dictionary counts as sent when Find locates "sent" in it,
  // and that value is not read here.
  return dict && Find(*dict, "sent");
}

}  // namespace ost::test
