// SPDX-License-Identifier: MIT
#pragma once
// printf-style format specifiers in table keys and translations, and the
// template patterns built from them (regular expressions with ICU's
// semantics). Positions are UTF-16 code-unit offsets.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ost::l10n {

struct Span {
  size_t start = 0;
  size_t end = 0;
  bool operator==(const Span&) const = default;
};

// Finds format specifiers: "%", an optional "N$", flags, width, precision,
// a length modifier (ll, l, z) and one conversion of diuoxXfFeEgGcs@.
// Compiling the pattern is the costly part: build one finder and reuse it.
// A finder may be used by one thread at a time.
class SpecifierFinder {
 public:
  SpecifierFinder();
  ~SpecifierFinder();
  SpecifierFinder(const SpecifierFinder&) = delete;
  SpecifierFinder& operator=(const SpecifierFinder&) = delete;

  // All specifiers, left to right, without overlap.
  std::vector<Span> Find(std::u16string_view text) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// With a finder shared by the process (safe on any thread).
std::vector<Span> FindSpecifiers(std::u16string_view text);

// The literal runs around the specifiers: one more than there are specifiers.
std::vector<std::u16string> LiteralRuns(std::u16string_view text, const std::vector<Span>& specifiers);

// "^", each literal run escaped followed by "(.+?)" for each specifier, the
// last run escaped, "$".
std::u16string TemplatePattern(const std::vector<std::u16string>& runs);

// A template pattern compiled with "." matching line terminators. Matching
// is bounded by the engine's time limit; a match that runs out of it counts
// as no match, so no template and no input can stall the caller.
// Safe to match from several threads at once.
class CompiledTemplate {
 public:
  // Nothing when the pattern does not compile.
  static std::optional<CompiledTemplate> Compile(std::u16string_view pattern);
  ~CompiledTemplate();
  CompiledTemplate(CompiledTemplate&&) noexcept;
  CompiledTemplate& operator=(CompiledTemplate&&) noexcept;

  // The capture groups of the first match in the whole input, or nothing.
  std::optional<std::vector<Span>> Match(std::u16string_view input) const;

 private:
  struct Impl;
  explicit CompiledTemplate(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The matcher's time limit, in steps of the engine (each about 10,000
// matching operations): enough for any fit of a template to text of a few
// thousand characters, and it stops a catastrophic backtrack within ~10 ms.
inline constexpr int kTemplateTimeLimit = 40;

// The translation with its i-th specifier replaced by the input's text of
// capture i; the caller ensures there are as many captures as specifiers.
std::u16string FillTranslation(std::u16string_view translation, const std::vector<Span>& specifiers,
                               std::u16string_view input, const std::vector<Span>& captures);

}  // namespace ost::l10n
