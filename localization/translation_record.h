// SPDX-License-Identifier: MIT
#pragma once
// The translation record of one language and the lookup over it.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "localization/formatted_translation.h"
#include "localization/phrase_automaton.h"
#include "localization/translation_table.h"

namespace ost::l10n {

// The message prefixes, in the order they are tried.
inline constexpr std::u16string_view kMessagePrefixes[] = {u"错误：", u"恢复失败："};

// The merged table of a language ("values"), its replacement keys, and what
// makes lookup fast: the values by their UTF-8 keys for whole-string matches,
// an automaton over the keys whose translation differs from the key, and the
// compiled template keys. Never changed once built: safe on any thread.
class TranslationRecord {
 public:
  TranslationRecord(const TranslationTable& english, const TranslationTable& language);

  const TranslationTable& values() const { return values_; }
  const std::vector<std::u16string>& keys() const { return keys_; }

  // The translation of a source string (UTF-8 in and out). Leading message
  // prefixes are peeled in a loop: the stack does not grow with their
  // number, and each costs the same however long the text.
  std::string Localize(std::string_view source) const;
  // The same in UTF-16.
  std::u16string Localize(std::u16string_view source) const;

 private:
  struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::u16string TranslateWithoutPrefixRule(std::u16string_view source) const;
  std::u16string ReplacePhrases(std::u16string working) const;

  TranslationTable values_;
  std::vector<std::u16string> keys_;
  std::unordered_map<std::string, std::string, StringHash, std::equal_to<>> whole_;
  std::vector<uint32_t> changingKeys_;  // indexes into keys_, in order
  PhraseAutomaton phrases_;             // over the keys of changingKeys_
  TemplateIndex templates_;
  std::u16string prefixTranslations_[std::size(kMessagePrefixes)];  // each without the prefix rule
  size_t longestKey_ = 0;  // in UTF-16 code units
};

}  // namespace ost::l10n
