// SPDX-License-Identifier: MIT
// The Unicode module: the localization library's regular expressions and
// case mapping, done by the system's ICU. The only place ICU is linked.

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "localization/unicode_engine.h"

namespace ost::l10n {
namespace {

// ICU reads the text in place; the caller keeps it alive for the match.
icu::UnicodeString Alias(std::u16string_view text) {
  return icu::UnicodeString(false, text.data(), static_cast<int32_t>(text.size()));
}

class IcuPattern final : public UnicodePattern {
 public:
  explicit IcuPattern(std::unique_ptr<icu::RegexPattern> pattern) : pattern_(std::move(pattern)) {}

  std::vector<Span> FindAll(std::u16string_view text) const override {
    std::vector<Span> found;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString input = Alias(text);
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(input, status));
    if (U_FAILURE(status)) return found;
    while (matcher->find(status) && U_SUCCESS(status))
      found.push_back({static_cast<size_t>(matcher->start(status)), static_cast<size_t>(matcher->end(status))});
    return found;
  }

  std::optional<std::vector<Span>> FirstMatchGroups(std::u16string_view text, int timeLimit) const override {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString input = Alias(text);
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(input, status));
    if (U_FAILURE(status)) return std::nullopt;
    matcher->setTimeLimit(timeLimit, status);
    // The status must be checked after find: a match stopped by the time
    // limit returns false with U_REGEX_TIME_OUT.
    if (!matcher->find(status) || U_FAILURE(status)) return std::nullopt;
    std::vector<Span> captures;
    for (int32_t group = 1; group <= matcher->groupCount(); ++group)
      captures.push_back({static_cast<size_t>(matcher->start(group, status)),
                          static_cast<size_t>(matcher->end(group, status))});
    if (U_FAILURE(status)) return std::nullopt;
    return captures;
  }

 private:
  std::unique_ptr<icu::RegexPattern> pattern_;
};

class IcuEngine final : public UnicodeEngine {
 public:
  std::unique_ptr<UnicodePattern> Compile(std::u16string_view pattern, PatternDot dot) const override {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
        Alias(pattern), dot == PatternDot::MatchesLineEnd ? UREGEX_DOTALL : 0, parseError, status));
    if (U_FAILURE(status) || !compiled) return nullptr;
    return std::make_unique<IcuPattern>(std::move(compiled));
  }

  std::string LowerCase(std::string_view utf8) const override {
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    text.toLower(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
  }
};

}  // namespace
}  // namespace ost::l10n

// No exception leaves: building the engine allocates nothing.
extern "C" __attribute__((visibility("default"))) const ost::l10n::UnicodeEngine* OstUnicodeEngine() {
  static const ost::l10n::IcuEngine engine;
  return &engine;
}
