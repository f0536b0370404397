// SPDX-License-Identifier: MIT
#pragma once
// Text helpers for the localization module. Tables and lookups work in
// UTF-16 code units, the unit every length, index and order is counted in;
// the module's interface speaks UTF-8.

#include <string>
#include <string_view>

namespace ost::l10n {

// Ill-formed UTF-8 sequences become U+FFFD.
std::u16string ToUtf16(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string ToUtf8(std::u16string_view utf16);

// Unicode default lower-casing (root locale, independent of the process's).
std::string LowerCase(std::string_view utf8);

// True when a code unit lies in U+4E00..U+9FFF (CJK unified ideographs).
bool HasIdeograph(std::u16string_view text);

// Every occurrence of `key`, found left to right without overlap, replaced
// by `value`; inserted text is not searched again.
std::u16string ReplaceAll(std::u16string_view text, std::u16string_view key, std::u16string_view value);

}  // namespace ost::l10n
