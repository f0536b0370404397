// SPDX-License-Identifier: MIT
#pragma once
// The checks of the translation resources a translator runs before shipping.

#include <string>
#include <vector>

#include "source_scan.h"

namespace ost::l10n {

struct CheckSummary {
  std::vector<std::string> faults;  // one clear message each
  size_t tables = 0;                // tables that could be read
};

// Checks the resources in `resourceDirectory`:
// - languages.json is an array of objects with a string "code";
// - every table (*.json) is an object whose values are all strings, with
//   no key written twice (only the last value of a repeated key is used);
// - every template key's translation has as many specifiers as the key;
// - the English table holds both message prefixes;
// - every catalogue code has a table;
// - every string in `sources` is a key of every catalogue code's table.
// A table that cannot be read is reported once; the checks that need its
// content pass over it.
CheckSummary CheckResources(const std::string& resourceDirectory, const std::vector<SourceString>& sources);

// Checks that a scan of a source tree found something to check against:
// the folder exists, holds C++ files, and passes literals to OstLocalized.
std::vector<std::string> CheckSourceScan(const std::string& root, const SourceTreeScan& scan);

}  // namespace ost::l10n
