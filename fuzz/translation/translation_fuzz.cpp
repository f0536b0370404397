// SPDX-License-Identifier: MIT
// Translation tables, the lookup and the templates, against their
// step-by-step forms.
//
// The input is split at each byte 0xFF (never part of UTF-8): the English
// table's file bytes, the language table's file bytes, then texts to
// translate. For each table, the one-pass reader must agree with a JSON
// document built in memory; for each text, the fast lookup must give what
// the step-by-step lookup gives, and the template index what the
// step-by-step template fit gives. A disagreement aborts.

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "localization/formatted_translation.h"
#include "localization/straightforward_lookup.h"
#include "localization/translation_record.h"
#include "localization/translation_table.h"
#include "localization/unicode_text.h"

namespace {

using namespace ost::l10n;

// Tables and texts are small; the step-by-step lookup recurses once per
// message prefix and compiles every template at every call.
constexpr size_t kMaxInput = 8192;
// The in-memory document is only built for shallow input.
constexpr size_t kMaxBracketsForDocument = 256;

void Require(bool condition) {
  if (!condition) abort();
}

std::vector<std::string_view> Split(std::string_view input) {
  std::vector<std::string_view> parts;
  for (size_t at = input.find('\xff'); at != std::string_view::npos; at = input.find('\xff')) {
    parts.push_back(input.substr(0, at));
    input.remove_prefix(at + 1);
  }
  parts.push_back(input);
  return parts;
}

// The table as a JSON document in member order (a repeated key keeps its
// first place and takes its last value) must hold what the reader read.
void CheckReader(std::string_view bytes, const TranslationTable& table) {
  size_t brackets = 0;
  for (char c : bytes) brackets += c == '[' || c == '{';
  if (brackets > kMaxBracketsForDocument) return;
  auto document = nlohmann::ordered_json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) {
    Require(table.empty());
    return;
  }
  std::vector<TranslationTable::Entry> expected;
  for (const auto& [key, value] : document.items())
    if (value.is_string()) expected.emplace_back(ToUtf16(key), ToUtf16(value.get<std::string>()));
  Require(table.entries() == expected);
}

TranslationTable ReadAndCheck(std::string_view bytes) {
  TranslationTable table = ParseTranslationTable(bytes);
  CheckReader(bytes, table);
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  std::vector<std::string_view> parts = Split(std::string_view(reinterpret_cast<const char*>(data), size));
  TranslationTable english = ReadAndCheck(parts[0]);
  TranslationTable language = parts.size() > 1 ? ReadAndCheck(parts[1]) : TranslationTable();
  TranslationRecord record(english, language);
  TemplateIndex templates(record.values());
  for (size_t i = 2; i < parts.size(); ++i) {
    std::string text(parts[i]);
    std::u16string text16 = ToUtf16(text);
    std::u16string expected = straightforward::Localize(text16, record.values(), record.keys());
    Require(record.Localize(std::u16string_view(text16)) == expected);
    Require(record.Localize(std::string_view(text)) == ToUtf8(expected));
    Require(templates.Translate(text16) == straightforward::FormattedTranslation(text16, record.values()));
  }
  return 0;
}
