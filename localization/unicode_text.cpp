// SPDX-License-Identifier: MIT
#include "localization/unicode_text.h"

#include <algorithm>

#include "localization/unicode_engine.h"

namespace ost::l10n {

// Each byte that cannot start a well-formed sequence becomes one U+FFFD and the scan moves on by a
// single byte. So a truncated three-byte sequence E4 B8 at the end gives two U+FFFD. No byte
// yields more than one code unit, so the reservation is enough.
std::u16string ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  size_t i = 0;
  const auto byte = [&utf8](size_t k) { return static_cast<unsigned char>(utf8[k]); };
  while (i < utf8.size()) {
    unsigned char lead = byte(i);
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    // A continuation byte (0x80–0xBF) as lead gets length 0 and is invalid.
    int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    char32_t cp = length == 4 ? (lead & 0x07) : length == 3 ? (lead & 0x0F) : (lead & 0x1F);
    // Leads 0xC0 and 0xC1 only start overlong forms, and leads from 0xF5 up exceed U+10FFFF.
    bool valid = length > 0 && lead < 0xF5 && lead > 0xC1 && i + length <= utf8.size();
    for (int k = 1; valid && k < length; ++k) {
      unsigned char next = byte(i + k);
      if ((next & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (next & 0x3F);
    }
    const char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms (E0 80 80 decodes to 0, below 0x800) and encoded surrogates.
    if (valid && (cp < minimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) valid = false;
    if (!valid) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // Supplementary code points become a surrogate pair. For U+1F600, cp − 0x10000 = 0xF600 gives
    // high D83D (0xF600 >> 10 = 0x3D) and low DE00 (0xF600 & 0x3FF = 0x200).
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += length;
  }
  return out;
}

std::string ToUtf8(std::u16string_view utf16) {
  std::string out;
  // Each unit yields at most three bytes; a pair yields four for two units.
  out.reserve(utf16.size() * 3);
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t cp = utf16[i];
    // Only a high surrogate directly followed by a low one is combined. Any other surrogate
    // becomes U+FFFD, so converting back differs from the input exactly when it held unpaired
    // surrogates.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::string LowerCase(std::string_view utf8) {
  // For ASCII text, Unicode default lower-casing changes A-Z alone; language
  // tags almost always are ASCII, and this spares start-up the loading of
  // ICU.
  if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(utf8);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  // Other text needs ICU's case mapping, from the Unicode module; without
  // the module it is left as it is (the catalogue's codes are ASCII).
  const UnicodeEngine* unicode = Unicode();
  // Without the module, non-ASCII text comes back unchanged.
  return unicode ? unicode->LowerCase(utf8) : std::string(utf8);
}

bool HasIdeograph(std::u16string_view text) {
  // Tests code units against U+4E00–U+9FFF. Surrogate units never fall in that range, so
  // ideographs outside the Basic Multilingual Plane are not counted.
  for (char16_t unit : text)
    if (unit >= 0x4E00 && unit <= 0x9FFF) return true;
  return false;
}

std::u16string ReplaceAll(std::u16string_view text, std::u16string_view key, std::u16string_view value) {
  std::u16string out;
  size_t from = 0;
  // Matches are replaced left to right without overlap. The search resumes after the key in the
  // original text, so inserted values are never searched: "aaa" with key "aa" replaces once and
  // keeps the last "a".
  for (size_t at = text.find(key); at != std::u16string_view::npos; at = text.find(key, from)) {
    out.append(text.substr(from, at - from)).append(value);
    from = at + key.size();
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace ost::l10n
