#pragma once
// The checks of the translation resources a translator runs before shipping.

#include <string>
#include <vector>

#include "source_scan.h"

namespace ost::l10n {

struct CheckSummary {
  std::vector<std::string> faults;  // one clear message each
  size_t tables = 0;
};

// Checks the resources in `resourceDirectory`:
// - languages.json is an array of objects with a string "code";
// - every table (*.json) is an object whose values are all strings;
// - every template key's translation has as many specifiers as the key;
// - the English table holds both message prefixes;
// - every catalogue code has a table;
// - every string in `sources` is a key of every catalogue code's table.
CheckSummary CheckResources(const std::string& resourceDirectory, const std::vector<SourceString>& sources);

}  // namespace ost::l10n
