// SPDX-License-Identifier: MIT
#include "generated_table.h"

#include <nlohmann/json.hpp>
#include <random>
#include <set>

#include "localization/unicode_text.h"

namespace ost::bench {
namespace {

// Keys are drawn from the first 600 ideographs of the block; the miss from
// ideographs well beyond them, so that no key occurs in it.
std::string Ideographs(std::mt19937& random, size_t count, char16_t from, char16_t span) {
  std::u16string text;
  for (size_t i = 0; i < count; ++i) text += static_cast<char16_t>(from + random() % span);
  return l10n::ToUtf8(text);
}

std::string Latin(std::mt19937& random, size_t words) {
  static const char* kWords[] = {"file", "folder", "session", "helper", "restore", "connect", "remote", "device"};
  std::string text;
  for (size_t i = 0; i < words; ++i) text += (i ? " " : "") + std::string(kWords[random() % std::size(kWords)]);
  return text;
}

}  // namespace

GeneratedTable GenerateTable(size_t keys, size_t templateKeys, unsigned seed) {
  std::mt19937 random(seed);
  GeneratedTable table;
  std::set<std::string> seen;
  while (table.entries.size() < keys - templateKeys) {
    std::string key = Ideographs(random, 2 + random() % 9, 0x4E00, 600);
    if (seen.insert(key).second) table.entries.emplace_back(key, Latin(random, 1 + random() % 4));
  }
  const char* specifiers[] = {"%d", "%@", "%lld", "%1$@"};
  size_t plain = table.entries.size();
  while (table.entries.size() < keys) {
    size_t count = 1 + random() % 3;
    // One template in eight begins with its specifier: it has no head.
    std::string key = random() % 8 == 0 ? "" : Ideographs(random, 1 + random() % 4, 0x4E00, 600);
    std::string value = Latin(random, 1);
    for (size_t i = 0; i < count; ++i) {
      const char* specifier = specifiers[random() % std::size(specifiers)];
      key += std::string(specifier) + Ideographs(random, 1 + random() % 4, 0x4E00, 600);
      value += " %@ " + Latin(random, 1);
    }
    if (seen.insert(key).second) table.entries.emplace_back(key, value);
  }
  table.wholeMatch = table.entries[plain / 2].first;
  table.miss = Ideographs(random, 40, 0x7000, 600);
  // The last template key, filled with short arguments.
  std::string filled = table.entries.back().first;
  for (const char* specifier : {"%1$@", "%lld", "%d", "%@"}) {
    for (size_t at = filled.find(specifier); at != std::string::npos; at = filled.find(specifier))
      filled.replace(at, std::string(specifier).size(), "42");
  }
  table.templateInput = filled;
  return table;
}

std::string TableJson(const std::vector<std::pair<std::string, std::string>>& entries) {
  // Written member by member: a JSON object built in memory would keep its
  // members in order by searching them at every insertion.
  std::string text = "{";
  for (const auto& [key, value] : entries) {
    if (text.size() > 1) text += ",";
    text += "\n " + nlohmann::json(key).dump() + ": " + nlohmann::json(value).dump();
  }
  return text + "\n}";
}

}  // namespace ost::bench
