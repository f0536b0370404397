// SPDX-License-Identifier: MIT
#pragma once
// A generated translation table the size of a large product's: plain
// phrases of ideographs and template keys with one to three specifiers.

#include <string>
#include <utility>
#include <vector>

namespace ost::bench {

struct GeneratedTable {
  std::vector<std::pair<std::string, std::string>> entries;  // key, translation (UTF-8)
  std::string wholeMatch;     // a plain key
  std::string miss;           // 40 characters that no key fits or occurs in
  std::string templateInput;  // a template key with its specifiers filled
};

GeneratedTable GenerateTable(size_t keys, size_t templateKeys, unsigned seed);

// The table as JSON text.
std::string TableJson(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace ost::bench
