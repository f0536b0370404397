// SPDX-License-Identifier: MIT
#include "localization/format_template.h"

#include <atomic>

#include "localization/unicode_engine.h"

namespace ost::l10n {
namespace {

constexpr char16_t kSpecifierPattern[] =
    u"%(?:[0-9]+\\$)?[-+ #0]*[0-9]*(?:\\.[0-9]+)?(?:ll|l|z)?[diuoxXfFeEgGcs@]";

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

std::unique_ptr<UnicodePattern> CompileSpecifierPattern() {
  const UnicodeEngine* unicode = Unicode();
  return unicode ? unicode->Compile(kSpecifierPattern, PatternDot::StopsAtLineEnd) : nullptr;
}

// The process's specifier pattern, compiled at its first use and kept for
// the life of the process; read without a lock once there. Nothing while
// the Unicode module cannot be loaded (the next use tries again).
const UnicodePattern* SharedSpecifierPattern() {
  static std::atomic<const UnicodePattern*> shared{nullptr};
  if (const UnicodePattern* pattern = shared.load(std::memory_order_acquire)) return pattern;
  std::unique_ptr<UnicodePattern> compiled = CompileSpecifierPattern();
  if (!compiled) return nullptr;
  const UnicodePattern* expected = nullptr;
  if (shared.compare_exchange_strong(expected, compiled.get(), std::memory_order_acq_rel)) return compiled.release();
  return expected;  // another thread's, compiled meanwhile
}

}  // namespace

// Without the Unicode module no specifier is found: text is then looked up
// as it stands, and no template fits it.
struct SpecifierFinder::Impl {
  std::unique_ptr<UnicodePattern> pattern;
};

SpecifierFinder::SpecifierFinder() : impl_(std::make_unique<Impl>()) { impl_->pattern = CompileSpecifierPattern(); }

SpecifierFinder::~SpecifierFinder() = default;

std::vector<Span> SpecifierFinder::Find(std::u16string_view text) const {
  if (!impl_->pattern || text.find(u'%') == std::u16string_view::npos) return {};
  return impl_->pattern->FindAll(text);
}

std::vector<Span> FindSpecifiers(std::u16string_view text) {
  // Most text holds no specifier: do not compile the pattern (or load the
  // Unicode module) for it.
  if (text.find(u'%') == std::u16string_view::npos) return {};
  const UnicodePattern* pattern = SharedSpecifierPattern();
  return pattern ? pattern->FindAll(text) : std::vector<Span>{};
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
  std::unique_ptr<UnicodePattern> pattern;
};

CompiledTemplate::CompiledTemplate(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CompiledTemplate::~CompiledTemplate() = default;
CompiledTemplate::CompiledTemplate(CompiledTemplate&&) noexcept = default;
CompiledTemplate& CompiledTemplate::operator=(CompiledTemplate&&) noexcept = default;

std::optional<CompiledTemplate> CompiledTemplate::Compile(std::u16string_view pattern) {
  const UnicodeEngine* unicode = Unicode();
  if (!unicode) return std::nullopt;
  auto impl = std::make_unique<Impl>();
  impl->pattern = unicode->Compile(pattern, PatternDot::MatchesLineEnd);
  if (!impl->pattern) return std::nullopt;
  return CompiledTemplate(std::move(impl));
}

std::optional<std::vector<Span>> CompiledTemplate::Match(std::u16string_view input) const {
  return impl_->pattern->FirstMatchGroups(input, kTemplateTimeLimit);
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
