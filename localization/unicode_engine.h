// SPDX-License-Identifier: MIT
#pragma once
// Internal to the localization library: what it asks of ICU (regular
// expressions with the platform's semantics, Unicode case mapping). ICU
// lives in a module of its own (lib/ostrelle/libost_unicode.so beside bin/),
// loaded the first time a format template is compiled or non-ASCII text is
// lower-cased, so that a companion that only waits maps none of ICU's
// libraries and pays nothing for them at start. Only the localization
// library and the module see this header.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "localization/format_template.h"

namespace ost::l10n {

enum class PatternDot { StopsAtLineEnd, MatchesLineEnd };

// A compiled regular expression. Immutable: safe to match from several
// threads at once.
class UnicodePattern {
 public:
  virtual ~UnicodePattern() = default;
  // Every match in `text`, left to right, without overlap.
  virtual std::vector<Span> FindAll(std::u16string_view text) const = 0;
  // The capture groups of the first match in `text`, or nothing when there
  // is none or the matcher ran out of `timeLimit` (in the engine's steps).
  virtual std::optional<std::vector<Span>> FirstMatchGroups(std::u16string_view text, int timeLimit) const = 0;
};

// The module's engine: lives as long as the process. Any thread.
class UnicodeEngine {
 public:
  // Null when `pattern` does not compile.
  virtual std::unique_ptr<UnicodePattern> Compile(std::u16string_view pattern, PatternDot dot) const = 0;
  // Unicode default lower-casing in the root locale.
  virtual std::string LowerCase(std::string_view utf8) const = 0;

 protected:
  ~UnicodeEngine() = default;
};

// The module's one exported function; the engine stays the module's.
using UnicodeEngineFactory = const UnicodeEngine* (*)();
inline constexpr const char* kUnicodeEngineFactory = "OstUnicodeEngine";

// The engine, loading the module on the first call; null when it cannot be
// loaded (the next call tries again). Lock-free once loaded. Any thread.
const UnicodeEngine* Unicode();

}  // namespace ost::l10n
