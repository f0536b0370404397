// SPDX-License-Identifier: MIT
#include "localization/translation_record.h"

#include <algorithm>

#include "localization/unicode_text.h"

namespace ost::l10n {
namespace {

std::vector<std::u16string> KeysAt(const std::vector<std::u16string>& keys, const std::vector<uint32_t>& at) {
  std::vector<std::u16string> chosen;
  chosen.reserve(at.size());
  for (uint32_t i : at) chosen.push_back(keys[i]);
  return chosen;
}

std::vector<uint32_t> ChangingKeys(const TranslationTable& values, const std::vector<std::u16string>& keys) {
  std::vector<uint32_t> changing;
  for (uint32_t i = 0; i < keys.size(); ++i)
    if (*values.Find(keys[i]) != keys[i]) changing.push_back(i);
  return changing;
}

}  // namespace

TranslationRecord::TranslationRecord(const TranslationTable& english, const TranslationTable& language)
    : values_(MergeTables(english, language)),
      keys_(ReplacementKeys(values_)),
      changingKeys_(ChangingKeys(values_, keys_)),
      phrases_(KeysAt(keys_, changingKeys_)),
      templates_(values_) {
  for (size_t i = 0; i < std::size(kMessagePrefixes); ++i)
    prefixTranslations_[i] = TranslateWithoutPrefixRule(kMessagePrefixes[i]);
  whole_.reserve(values_.size());
  for (const auto& [key, value] : values_.entries()) {
    longestKey_ = std::max(longestKey_, key.size());
    std::string utf8 = ToUtf8(key);
    if (ToUtf16(utf8) == key) whole_.emplace(std::move(utf8), ToUtf8(value));  // no unpaired surrogates
  }
}

std::string TranslationRecord::Localize(std::string_view source) const {
  // A source string that is a key answers with one hash lookup. Keys are
  // well-formed UTF-8, so a miss here is a miss of the key as well, except
  // for ill-formed input, which the UTF-16 path decodes and looks up again.
  if (auto it = whole_.find(source); it != whole_.end()) return it->second;
  return ToUtf8(Localize(ToUtf16(source)));
}

std::u16string TranslationRecord::Localize(std::u16string_view source) const {
  // The prefix rule translates the rest of the text by a full lookup, which
  // may peel the next prefix: done as a loop, so that a text of many
  // prefixes needs no stack and its result is built in one string. A text
  // longer than every key is no key, so it is not hashed whole at every
  // step: the time stays linear in the number of prefixes.
  std::u16string result;
  while (true) {
    if (source.size() <= longestKey_)
      if (const std::u16string* value = values_.Find(source)) return result.append(*value);
    size_t peeled = 0;
    for (size_t i = 0; i < std::size(kMessagePrefixes) && peeled == 0; ++i) {
      if (!source.starts_with(kMessagePrefixes[i])) continue;
      result += prefixTranslations_[i];
      peeled = kMessagePrefixes[i].size();
    }
    if (peeled == 0) return result.append(TranslateWithoutPrefixRule(source));
    source.remove_prefix(peeled);
  }
}

// Templates and phrase replacement; also how a message prefix that is not a
// key is translated, so that it cannot recurse.
std::u16string TranslationRecord::TranslateWithoutPrefixRule(std::u16string_view source) const {
  if (const std::u16string* value = values_.Find(source)) return *value;
  std::u16string working(source);
  if (HasIdeograph(source)) {
    if (auto filled = templates_.Translate(source)) working = std::move(*filled);
  }
  return ReplacePhrases(std::move(working));
}

// Keys are applied in sorted order, each once; a key whose translation is
// the key itself changes nothing and is left out of the automaton. After a
// replacement the text is scanned again, for the keys after it only.
std::u16string TranslationRecord::ReplacePhrases(std::u16string working) const {
  uint32_t last = PhraseAutomaton::kNone;
  while (true) {
    uint32_t next = phrases_.FirstOccurringAfter(working, last);
    if (next == PhraseAutomaton::kNone) return working;
    const std::u16string& key = keys_[changingKeys_[next]];
    working = ReplaceAll(working, key, *values_.Find(key));
    last = next;
  }
}

}  // namespace ost::l10n
