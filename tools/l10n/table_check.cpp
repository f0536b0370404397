#include "table_check.h"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "localization/format_template.h"
#include "localization/translation_record.h"
#include "localization/unicode_text.h"
#include "platform/files.h"

namespace ost::l10n {
namespace {

using Json = nlohmann::ordered_json;

std::string Quoted(const std::string& text) { return Json(text).dump(); }

std::optional<Json> ParseFile(const std::string& path) {
  auto bytes = ReadFile(path);
  if (!bytes) return std::nullopt;
  Json parsed = Json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

std::vector<std::string> CatalogueCodes(const std::string& directory, std::vector<std::string>& faults) {
  std::vector<std::string> codes;
  auto catalogue = ParseFile(JoinPath(directory, "languages.json"));
  if (!catalogue || !catalogue->is_array()) {
    faults.push_back("languages.json: missing, not JSON, or not an array");
    return codes;
  }
  for (size_t i = 0; i < catalogue->size(); ++i) {
    const Json& entry = (*catalogue)[i];
    if (!entry.is_object() || !entry.contains("code") || !entry["code"].is_string()) {
      faults.push_back("languages.json: element " + std::to_string(i) + " has no string \"code\"");
      continue;
    }
    codes.push_back(entry["code"].get<std::string>());
  }
  return codes;
}

void CheckTable(const std::string& name, const Json& table, std::vector<std::string>& faults) {
  if (!table.is_object()) {
    faults.push_back(name + ": the top level is not an object");
    return;
  }
  for (const auto& [key, value] : table.items()) {
    if (!value.is_string()) {
      faults.push_back(name + ": the value of key " + Quoted(key) + " is not a string");
      continue;
    }
    size_t keyCount = FindSpecifiers(ToUtf16(key)).size();
    if (keyCount == 0) continue;
    size_t valueCount = FindSpecifiers(ToUtf16(value.get<std::string>())).size();
    if (valueCount != keyCount)
      faults.push_back(name + ": key " + Quoted(key) + " has " + std::to_string(keyCount) +
                       " format specifiers but its translation has " + std::to_string(valueCount));
  }
}

}  // namespace

CheckSummary CheckResources(const std::string& directory, const std::vector<SourceString>& sources) {
  namespace fs = std::filesystem;
  CheckSummary summary;
  std::vector<std::string> codes = CatalogueCodes(directory, summary.faults);
  std::map<std::string, Json> tables;
  std::error_code error;
  for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    std::string file = it->path().filename().string();
    if (it->path().extension() != ".json" || file == "languages.json") continue;
    auto table = ParseFile(it->path().string());
    if (!table) {
      summary.faults.push_back(file + ": cannot be read or is not valid JSON");
      continue;
    }
    CheckTable(file, *table, summary.faults);
    tables[it->path().stem().string()] = std::move(*table);
  }
  summary.tables = tables.size();
  const Json* english = tables.contains("en") ? &tables["en"] : nullptr;
  for (std::u16string_view prefix : kMessagePrefixes) {
    std::string key = ToUtf8(prefix);
    if (!english || !english->is_object() || !english->contains(key))
      summary.faults.push_back("en.json: lacks the message prefix " + Quoted(key));
  }
  for (const std::string& code : codes) {
    auto table = tables.find(code);
    if (table == tables.end()) {
      summary.faults.push_back("languages.json lists " + Quoted(code) + " but " + code + ".json is missing");
      continue;
    }
    if (!table->second.is_object()) continue;
    for (const SourceString& source : sources)
      if (!table->second.contains(source.text))
        summary.faults.push_back(code + ".json: lacks the source string " + Quoted(source.text) + " (" +
                                 source.location + ")");
  }
  return summary;
}

}  // namespace ost::l10n
