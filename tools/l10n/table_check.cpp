// SPDX-License-Identifier: MIT
#include "table_check.h"

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <unordered_map>

#include "localization/format_template.h"
#include "localization/translation_record.h"
#include "localization/translation_table.h"
#include "localization/unicode_text.h"
#include "platform/files.h"

namespace ost::l10n {
namespace {

using Json = nlohmann::json;

// The text as a JSON string, with quotes, backslashes and control characters escaped.
std::string Quoted(const std::string& text) { return Json(text).dump(); }

std::vector<std::string> CatalogueCodes(const std::string& directory, std::vector<std::string>& faults) {
  std::vector<std::string> codes;
  auto bytes = ReadFile(JoinPath(directory, "languages.json"));
  // Parsing without exceptions turns bad JSON into a discarded value, which is not an array, so
  // one fault covers a missing file, bad JSON and a wrong top level.
  Json catalogue = bytes ? Json::parse(*bytes, nullptr, /*allow_exceptions=*/false) : Json(Json::value_t::discarded);
  if (!catalogue.is_array()) {
    faults.push_back("languages.json: missing, not JSON, or not an array");
    return codes;
  }
  // Elements without a string code are reported by index and skipped; the others keep their order,
  // duplicates included.
  for (size_t i = 0; i < catalogue.size(); ++i) {
    const Json& entry = catalogue[i];
    if (!entry.is_object() || !entry.contains("code") || !entry["code"].is_string()) {
      faults.push_back("languages.json: element " + std::to_string(i) + " has no string \"code\"");
      continue;
    }
    codes.push_back(entry["code"].get<std::string>());
  }
  return codes;
}

void CheckSpecifiers(const std::string& name, const std::string& key, const std::string& value,
                     std::vector<std::string>& faults) {
  size_t keyCount = FindSpecifiers(ToUtf16(key)).size();
  // Only a key with specifiers is checked, and only their count: key "%d of %d" (2) with
  // translation "%d" (1) is a fault, while a translation adding specifiers to a plain key is not.
  if (keyCount == 0) return;
  size_t valueCount = FindSpecifiers(ToUtf16(value)).size();
  if (valueCount != keyCount)
    faults.push_back(name + ": key " + Quoted(key) + " has " + std::to_string(keyCount) +
                     " format specifiers but its translation has " + std::to_string(valueCount));
}

// The keys of a table file, with its faults; nothing (and one fault) when
// the file is not a table at all.
std::optional<std::set<std::string>> CheckTable(const std::string& name, const std::optional<std::string>& bytes,
                                                std::vector<std::string>& faults) {
  if (!bytes) {
    faults.push_back(name + ": cannot be read");
    return std::nullopt;
  }
  std::vector<std::string> found;
  std::vector<std::string> order;
  std::unordered_map<std::string, size_t> times;
  // Member faults gather in found and reach faults only when the file reads as a table; otherwise
  // a single fault stands for the file.
  bool read = VisitTableMembers(*bytes, [&](std::string key, const std::string* value) {
    if (value) CheckSpecifiers(name, key, *value, found);
    else found.push_back(name + ": the value of key " + Quoted(key) + " is not a string");
    // order keeps each key at its first appearance, so the duplicate faults come out in file
    // order.
    if (times[key]++ == 0) order.push_back(std::move(key));
  });
  if (!read) {
    // Json::accept tells valid JSON with a wrong top level from text that is not JSON.
    faults.push_back(name + (Json::accept(*bytes) ? ": the top level is not an object" : ": not valid JSON"));
    return std::nullopt;
  }
  for (const std::string& key : order)
    if (times[key] > 1)
      found.push_back(name + ": key " + Quoted(key) + " is written " + std::to_string(times[key]) +
                      " times; only the last value is used");
  faults.insert(faults.end(), found.begin(), found.end());
  return std::set<std::string>(order.begin(), order.end());
}

}  // namespace

CheckSummary CheckResources(const std::string& directory, const std::vector<SourceString>& sources) {
  namespace fs = std::filesystem;
  CheckSummary summary;
  std::vector<std::string> codes = CatalogueCodes(directory, summary.faults);
  std::map<std::string, std::optional<std::set<std::string>>> tables;  // by code; nothing when unreadable
  std::error_code error;
  std::vector<fs::path> files;
  // The table's code is the file stem ("fr.json" gives "fr"); the files are sorted so the faults
  // come out in a fixed order.
  for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error))
    if (it->path().extension() == ".json" && it->path().filename() != "languages.json") files.push_back(it->path());
  std::sort(files.begin(), files.end());
  for (const fs::path& path : files) {
    auto& keys = tables[path.stem().string()] =
        CheckTable(path.filename().string(), ReadFile(path.string()), summary.faults);
    // Only tables that read as tables are counted.
    if (keys) ++summary.tables;
  }
  auto english = tables.find("en");
  // English is required whether or not the catalogue lists it; an unreadable en.json was already
  // reported and is not checked for prefixes.
  if (english == tables.end()) {
    summary.faults.push_back("en.json: missing; the English table must hold both message prefixes");
  } else if (english->second) {
    for (std::u16string_view prefix : kMessagePrefixes)
      if (!english->second->contains(ToUtf8(prefix)))
        summary.faults.push_back("en.json: lacks the message prefix " + Quoted(ToUtf8(prefix)));
  }
  for (const std::string& code : codes) {
    auto table = tables.find(code);
    if (table == tables.end()) {
      // A missing en.json is not reported twice.
      if (code != "en") summary.faults.push_back("languages.json lists " + Quoted(code) + " but " + code + ".json is missing");
      continue;
    }
    if (!table->second) continue;  // reported with the table
    // Only catalogued languages are checked for source strings; a table the catalogue does not
    // list is checked for its format only.
    for (const SourceString& source : sources)
      if (!table->second->contains(source.text))
        summary.faults.push_back(code + ".json: lacks the source string " + Quoted(source.text) + " (" +
                                 source.location + ")");
  }
  return summary;
}

std::vector<std::string> CheckSourceScan(const std::string& root, const SourceTreeScan& scan) {
  // The checks run in order and the first that fails gives the single fault.
  if (!scan.folder) return {"--sources " + root + ": no such folder"};
  if (scan.files == 0) return {root + ": no C++ files under app/, reports/, feedback/ or localization/"};
  if (scan.strings.empty())
    return {root + ": no string literal is passed to OstLocalized in its " + std::to_string(scan.files) + " C++ files"};
  return {};
}

}  // namespace ost::l10n
