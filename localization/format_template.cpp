#include "localization/format_template.h"

#include <unicode/regex.h>

namespace ost::l10n {
namespace {

constexpr char16_t kSpecifierPattern[] =
    u"%(?:[0-9]+\\$)?[-+ #0]*[0-9]*(?:\\.[0-9]+)?(?:ll|l|z)?[diuoxXfFeEgGcs@]";

icu::UnicodeString Alias(std::u16string_view text) {
  return icu::UnicodeString(false, text.data(), static_cast<int32_t>(text.size()));
}

// \Q...\E quotes everything up to the next \E, so an \E inside the run is
// closed, written escaped, and the quote reopened.
void AppendEscaped(std::u16string& pattern, std::u16string_view run) {
  if (run.empty()) return;
  pattern += u"\\Q";
  for (size_t at = run.find(u"\\E"); at != std::u16string_view::npos; at = run.find(u"\\E")) {
    pattern.append(run.substr(0, at)).append(u"\\E\\\\E\\Q");
    run.remove_prefix(at + 2);
  }
  pattern.append(run).append(u"\\E");
}

}  // namespace

struct SpecifierFinder::Impl {
  std::unique_ptr<icu::RegexPattern> pattern;
};

SpecifierFinder::SpecifierFinder() : impl_(std::make_unique<Impl>()) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError;
  impl_->pattern.reset(icu::RegexPattern::compile(icu::UnicodeString(kSpecifierPattern), 0, parseError, status));
  if (U_FAILURE(status)) impl_->pattern.reset();
}

SpecifierFinder::~SpecifierFinder() = default;

std::vector<Span> SpecifierFinder::Find(std::u16string_view text) const {
  std::vector<Span> found;
  if (!impl_->pattern || text.find(u'%') == std::u16string_view::npos) return found;
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString input = Alias(text);
  std::unique_ptr<icu::RegexMatcher> matcher(impl_->pattern->matcher(input, status));
  if (U_FAILURE(status)) return found;
  while (matcher->find(status) && U_SUCCESS(status))
    found.push_back({static_cast<size_t>(matcher->start(status)), static_cast<size_t>(matcher->end(status))});
  return found;
}

std::vector<Span> FindSpecifiers(std::u16string_view text) {
  // Most text holds no specifier: do not compile the pattern for it.
  if (text.find(u'%') == std::u16string_view::npos) return {};
  static const SpecifierFinder finder;
  return finder.Find(text);
}

std::vector<std::u16string> LiteralRuns(std::u16string_view text, const std::vector<Span>& specifiers) {
  std::vector<std::u16string> runs;
  size_t p = 0;
  for (const Span& specifier : specifiers) {
    runs.emplace_back(text.substr(p, specifier.start - p));
    p = specifier.end;
  }
  runs.emplace_back(text.substr(p));
  return runs;
}

std::u16string TemplatePattern(const std::vector<std::u16string>& runs) {
  std::u16string pattern = u"^";
  for (size_t i = 0; i < runs.size(); ++i) {
    if (i > 0) pattern += u"(.+?)";
    AppendEscaped(pattern, runs[i]);
  }
  return pattern + u"$";
}

struct CompiledTemplate::Impl {
  std::unique_ptr<icu::RegexPattern> pattern;
};

CompiledTemplate::CompiledTemplate(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CompiledTemplate::~CompiledTemplate() = default;
CompiledTemplate::CompiledTemplate(CompiledTemplate&&) noexcept = default;
CompiledTemplate& CompiledTemplate::operator=(CompiledTemplate&&) noexcept = default;

std::optional<CompiledTemplate> CompiledTemplate::Compile(std::u16string_view pattern) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError;
  auto impl = std::make_unique<Impl>();
  impl->pattern.reset(icu::RegexPattern::compile(Alias(pattern), UREGEX_DOTALL, parseError, status));
  if (U_FAILURE(status) || !impl->pattern) return std::nullopt;
  return CompiledTemplate(std::move(impl));
}

std::optional<std::vector<Span>> CompiledTemplate::Match(std::u16string_view input) const {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString text = Alias(input);
  std::unique_ptr<icu::RegexMatcher> matcher(impl_->pattern->matcher(text, status));
  if (U_FAILURE(status)) return std::nullopt;
  matcher->setTimeLimit(kTemplateTimeLimit, status);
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

std::u16string FillTranslation(std::u16string_view translation, const std::vector<Span>& specifiers,
                               std::u16string_view input, const std::vector<Span>& captures) {
  std::u16string result;
  size_t q = 0;
  for (size_t i = 0; i < specifiers.size() && i < captures.size(); ++i) {
    result.append(translation.substr(q, specifiers[i].start - q));
    result.append(input.substr(captures[i].start, captures[i].end - captures[i].start));
    q = specifiers[i].end;
  }
  result.append(translation.substr(q));
  return result;
}

}  // namespace ost::l10n
