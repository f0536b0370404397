// SPDX-License-Identifier: MIT
#include "localization/formatted_translation.h"

#include <algorithm>

namespace ost::l10n {
namespace {

bool IsLineTerminator(char16_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// Where "$" lets a match end: at the end of the input, and before a line
// terminator that ends it (before a final CR LF, not between its two).
// Writes up to three ends; returns how many.
size_t MatchEnds(std::u16string_view input, size_t ends[3]) {
  size_t n = input.size(), count = 0;
  ends[count++] = n;
  if (n >= 1 && IsLineTerminator(input[n - 1]) && !(input[n - 1] == u'\n' && n >= 2 && input[n - 2] == u'\r'))
    ends[count++] = n - 1;
  if (n >= 2 && input[n - 2] == u'\r' && input[n - 1] == u'\n') ends[count++] = n - 2;
  return count;
}

// A necessary condition for the pattern to match: the head begins the
// input, the tail ends it at a place "$" accepts, and the runs between fit
// in order, each specifier taking at least one code unit. Tested cheapest
// first.
bool LiteralsFit(const std::vector<std::u16string>& runs, std::u16string_view input) {
  const std::u16string& head = runs.front();
  const std::u16string& tail = runs.back();
  if (!input.starts_with(head)) return false;
  size_t ends[3];
  size_t latestTailStart = 0;
  bool tailFits = false;
  for (size_t i = 0, count = MatchEnds(input, ends); i < count; ++i) {
    if (ends[i] >= tail.size() && input.substr(0, ends[i]).ends_with(tail)) {
      latestTailStart = std::max(latestTailStart, ends[i] - tail.size());
      tailFits = true;
    }
  }
  if (!tailFits) return false;
  size_t p = head.size() + 1;  // after the first capture's least text
  for (size_t i = 1; i + 1 < runs.size(); ++i) {
    size_t at = p <= input.size() ? input.find(runs[i], p) : std::u16string_view::npos;
    if (at == std::u16string_view::npos) return false;
    p = at + runs[i].size() + 1;
  }
  return p <= latestTailStart;
}

}  // namespace

TemplateIndex::TemplateIndex(const TranslationTable& table) : pending_(std::make_unique<Pending>()) {
  for (const auto& [key, value] : table.entries())
    if (key.find(u'%') != std::u16string::npos) pending_->candidates.emplace_back(key, value);
}

const TemplateIndex::Compiled& TemplateIndex::compiled() const {
  // call_once's done path is one atomic load: lookups after the first take
  // no lock.
  std::call_once(pending_->once, [pending = pending_.get()] {
    Compiled& out = pending->compiled;
    for (const auto& [key, value] : pending->candidates) {
      std::vector<Span> specifiers = FindSpecifiers(key);
      if (specifiers.empty()) continue;
      std::vector<Span> translationSpecifiers = FindSpecifiers(value);
      if (translationSpecifiers.size() != specifiers.size()) continue;
      std::vector<std::u16string> runs = LiteralRuns(key, specifiers);
      auto pattern = CompiledTemplate::Compile(TemplatePattern(runs));
      if (!pattern) continue;
      auto index = static_cast<uint32_t>(out.templates.size());
      if (runs.front().empty()) out.emptyHead.push_back(index);
      else out.byFirstUnit[runs.front()[0]].push_back(index);
      out.templates.push_back({std::move(runs), std::move(*pattern), value, std::move(translationSpecifiers)});
    }
    pending->candidates = {};
  });
  return pending_->compiled;
}

std::optional<std::u16string> TemplateIndex::TryTemplate(const Template& entry, std::u16string_view input) {
  if (!LiteralsFit(entry.runs, input)) return std::nullopt;
  auto captures = entry.pattern.Match(input);
  if (!captures || captures->size() != entry.translationSpecifiers.size()) return std::nullopt;
  return FillTranslation(entry.translation, entry.translationSpecifiers, input, *captures);
}

std::optional<std::u16string> TemplateIndex::Translate(std::u16string_view input) const {
  static const std::vector<uint32_t> kNone;
  const Compiled& index = compiled();
  const std::vector<uint32_t>* headed = &kNone;
  if (!input.empty()) {
    if (auto it = index.byFirstUnit.find(input[0]); it != index.byFirstUnit.end()) headed = &it->second;
  }
  // Both lists are in table order; walk them merged so the first fitting
  // key of the table wins.
  const std::vector<uint32_t>& emptyHead = index.emptyHead;
  size_t a = 0, b = 0;
  while (a < headed->size() || b < emptyHead.size()) {
    bool takeHeaded = b == emptyHead.size() || (a < headed->size() && (*headed)[a] < emptyHead[b]);
    uint32_t at = takeHeaded ? (*headed)[a++] : emptyHead[b++];
    if (auto result = TryTemplate(index.templates[at], input)) return result;
  }
  return std::nullopt;
}

std::optional<std::u16string> FormattedTranslation(std::u16string_view input, const TranslationTable& table) {
  return TemplateIndex(table).Translate(input);
}

}  // namespace ost::l10n
