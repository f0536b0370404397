// SPDX-License-Identifier: MIT
#include "tools/reference-service/json_text.h"

#include <glib.h>

#include <cmath>
#include <string>
#include <vector>

namespace ost::reference {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The four hex digits at `p`, or -1.
long Hex4(std::string_view text, size_t p) {
  if (p + 4 > text.size()) return -1;
  long value = 0;
  for (size_t i = 0; i < 4; ++i) {
    int digit = g_ascii_xdigit_value(text[p + i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// Length of the well-formed UTF-8 sequence at `p` (RFC 3629), or 0.
size_t Utf8Length(std::string_view text, size_t p) {
  auto byte = [&](size_t i) { return p + i < text.size() ? static_cast<unsigned char>(text[p + i]) : 0u; };
  auto tail = [&](size_t i, unsigned lo = 0x80, unsigned hi = 0xbf) { return byte(i) >= lo && byte(i) <= hi; };
  unsigned b = byte(0);
  if (b < 0x80) return 1;
  if (b >= 0xc2 && b <= 0xdf) return tail(1) ? 2 : 0;
  if (b == 0xe0) return tail(1, 0xa0) && tail(2) ? 3 : 0;
  if (b == 0xed) return tail(1, 0x80, 0x9f) && tail(2) ? 3 : 0;
  if (b >= 0xe1 && b <= 0xef) return tail(1) && tail(2) ? 3 : 0;
  if (b == 0xf0) return tail(1, 0x90) && tail(2) && tail(3) ? 4 : 0;
  if (b >= 0xf1 && b <= 0xf3) return tail(1) && tail(2) && tail(3) ? 4 : 0;
  if (b == 0xf4) return tail(1, 0x80, 0x8f) && tail(2) && tail(3) ? 4 : 0;
  return 0;
}

// The end of the string starting with the quote at `p`, one past its closing
// quote, or npos when it is not a valid string.
size_t CheckString(std::string_view text, size_t p) {
  ++p;
  while (p < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[p]);
    if (c == '"') return p + 1;
    if (c < 0x20) return std::string_view::npos;
    if (c != '\\') {
      size_t length = Utf8Length(text, p);
      if (length == 0) return std::string_view::npos;
      p += length;
      continue;
    }
    if (p + 1 >= text.size()) return std::string_view::npos;
    char e = text[p + 1];
    if (e != 'u') {
      if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't')
        return std::string_view::npos;
      p += 2;
      continue;
    }
    long unit = Hex4(text, p + 2);
    if (unit < 0 || (unit >= 0xdc00 && unit <= 0xdfff)) return std::string_view::npos;
    p += 6;
    if (unit >= 0xd800 && unit <= 0xdbff) {
      long low = p + 1 < text.size() && text[p] == '\\' && text[p + 1] == 'u' ? Hex4(text, p + 2) : -1;
      if (low < 0xdc00 || low > 0xdfff) return std::string_view::npos;
      p += 6;
    }
  }
  return std::string_view::npos;
}

// A number beyond a double's range (1e400, or 400 digits) is refused: the
// parsers that read the stored text back refuse it too. Below the range it
// reads as zero, as they read it.
size_t CheckNumber(std::string_view text, size_t p) {
  const size_t begin = p;
  bool exponent = false;
  auto digits = [&](size_t at) {
    size_t start = at;
    while (at < text.size() && IsDigit(text[at])) ++at;
    return at == start ? std::string_view::npos : at;
  };
  if (p < text.size() && text[p] == '-') ++p;
  if (p >= text.size()) return std::string_view::npos;
  if (text[p] == '0') ++p;
  else if ((p = digits(p)) == std::string_view::npos) return p;
  if (p < text.size() && text[p] == '.' && (p = digits(p + 1)) == std::string_view::npos) return p;
  if (p < text.size() && (text[p] == 'e' || text[p] == 'E')) {
    exponent = true;
    ++p;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) ++p;
    if ((p = digits(p)) == std::string_view::npos) return p;
  }
  if (exponent || p - begin > 300) {
    std::string number(text.substr(begin, p - begin));
    if (!std::isfinite(g_ascii_strtod(number.c_str(), nullptr))) return std::string_view::npos;
  }
  return p;
}

size_t SkipSpace(std::string_view text, size_t p) {
  while (p < text.size() && IsSpace(text[p])) ++p;
  return p;
}

size_t CheckLiteral(std::string_view text, size_t p) {
  for (std::string_view word : {"true", "false", "null"})
    if (text.substr(p, word.size()) == word) return p + word.size();
  return std::string_view::npos;
}

// One past the end of the scalar at `p`, or npos.
size_t CheckScalar(std::string_view text, size_t p) {
  char c = text[p];
  if (c == '"') return CheckString(text, p);
  if (c == '-' || IsDigit(c)) return CheckNumber(text, p);
  return CheckLiteral(text, p);
}

// The end of the (checked) value at `p`: scalars by their own rules,
// containers by counting brackets outside strings.
size_t SkipValue(std::string_view text, size_t p) {
  if (p >= text.size()) return std::string_view::npos;
  if (text[p] != '{' && text[p] != '[') return CheckScalar(text, p);
  size_t depth = 0;
  while (p < text.size()) {
    char c = text[p];
    if (c == '"') {
      p = CheckString(text, p);
      if (p == std::string_view::npos) return p;
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    else if ((c == '}' || c == ']') && --depth == 0) return p + 1;
    ++p;
  }
  return std::string_view::npos;
}

// Walks the members or elements of the container `raw`, giving each
// member's name (empty for arrays) and value.
void Walk(std::string_view raw, char open, const std::function<void(std::string_view, std::string_view)>& visit) {
  if (raw.empty() || raw.front() != open) return;
  char close = open == '{' ? '}' : ']';
  size_t p = SkipSpace(raw, 1);
  if (p < raw.size() && raw[p] == close) return;
  while (p < raw.size()) {
    std::string_view name;
    if (open == '{') {
      if (raw[p] != '"') return;
      size_t end = CheckString(raw, p);
      if (end == std::string_view::npos) return;
      name = raw.substr(p, end - p);
      p = SkipSpace(raw, end);
      if (p >= raw.size() || raw[p] != ':') return;
      p = SkipSpace(raw, p + 1);
    }
    size_t end = SkipValue(raw, p);
    if (end == std::string_view::npos) return;
    visit(name, raw.substr(p, end - p));
    p = SkipSpace(raw, end);
    if (p >= raw.size() || raw[p] != ',') return;
    p = SkipSpace(raw, p + 1);
  }
}

}  // namespace

JsonCheck CheckJson(std::string_view text, int maxDepth) {
  // One byte per open container: '{' or '['. `expectKey` and `afterValue`
  // say where in the current container the next byte belongs.
  std::vector<char> open;
  size_t p = SkipSpace(text, 0);
  if (p >= text.size()) return JsonCheck::kInvalid;
  bool topIsObject = text[p] == '{';
  bool needValue = true;
  // A member's name and its colon, from `p`.
  auto memberName = [&] {
    if (p >= text.size() || text[p] != '"') return false;
    p = CheckString(text, p);
    if (p == std::string_view::npos) return false;
    p = SkipSpace(text, p);
    if (p >= text.size() || text[p] != ':') return false;
    ++p;
    return true;
  };
  for (;;) {
    p = SkipSpace(text, p);
    if (needValue) {
      if (p >= text.size()) return JsonCheck::kInvalid;
      char c = text[p];
      if (c == '{' || c == '[') {
        if (static_cast<int>(open.size()) >= maxDepth) return JsonCheck::kTooDeep;
        open.push_back(c);
        p = SkipSpace(text, p + 1);
        if (p < text.size() && text[p] == (c == '{' ? '}' : ']')) {
          open.pop_back();
          ++p;
          needValue = false;
        } else if (c == '{' && !memberName()) {
          return JsonCheck::kInvalid;
        }
        if (needValue) continue;
      } else {
        p = CheckScalar(text, p);
        if (p == std::string_view::npos) return JsonCheck::kInvalid;
        needValue = false;
      }
    }
    // After a value: the end of the text, a comma or a closing bracket.
    if (open.empty()) {
      if (SkipSpace(text, p) != text.size()) return JsonCheck::kInvalid;
      return topIsObject ? JsonCheck::kObject : JsonCheck::kNotObject;
    }
    p = SkipSpace(text, p);
    if (p >= text.size()) return JsonCheck::kInvalid;
    char inside = open.back();
    if (text[p] == (inside == '{' ? '}' : ']')) {
      open.pop_back();
      ++p;
      continue;
    }
    if (text[p] != ',') return JsonCheck::kInvalid;
    p = SkipSpace(text, p + 1);
    if (inside == '{' && !memberName()) return JsonCheck::kInvalid;
    needValue = true;
  }
}

void ForEachMember(std::string_view object, const std::function<void(std::string_view, std::string_view)>& visit) {
  Walk(object, '{', visit);
}

void ForEachElement(std::string_view array, const std::function<void(std::string_view)>& visit) {
  Walk(array, '[', [&](std::string_view, std::string_view value) { visit(value); });
}

std::optional<DecodedPrefix> DecodeStringPrefix(std::string_view raw, size_t maxBytes) {
  if (raw.size() < 2 || raw.front() != '"' || CheckString(raw, 0) != raw.size()) return std::nullopt;
  DecodedPrefix decoded;
  std::string& out = decoded.text;
  size_t end = raw.size() - 1;
  size_t plain = raw.find('\\', 1);
  // A character decodes to at most 4 bytes: the text stops within that of
  // the limit, however long the string.
  out.reserve(std::min(plain == std::string_view::npos ? end - 1 : end, maxBytes + 4));
  size_t p = 1;
  while (p < end && out.size() <= maxBytes) {
    if (raw[p] != '\\') {
      size_t next = std::min(raw.find('\\', p), end);
      next = p + std::min(next - p, maxBytes + 1 - out.size());
      out.append(raw.substr(p, next - p));
      p = next;
      continue;
    }
    char e = raw[p + 1];
    if (e != 'u') {
      const char* from = "\"\\/bfnrt";
      const char* to = "\"\\/\b\f\n\r\t";
      out += to[std::string_view(from).find(e)];
      p += 2;
      continue;
    }
    unsigned long cp = static_cast<unsigned long>(Hex4(raw, p + 2));
    p += 6;
    if (cp >= 0xd800 && cp <= 0xdbff) {
      cp = 0x10000 + ((cp - 0xd800) << 10) + (static_cast<unsigned long>(Hex4(raw, p + 2)) - 0xdc00);
      p += 6;
    }
    char utf8[6];
    out.append(utf8, static_cast<size_t>(g_unichar_to_utf8(static_cast<gunichar>(cp), utf8)));
  }
  if (out.size() > maxBytes || p < end) {
    decoded.cut = true;
    size_t cut = std::min(out.size(), maxBytes);
    while (cut > 0 && cut < out.size() && (static_cast<unsigned char>(out[cut]) & 0xc0) == 0x80) --cut;
    out.resize(cut);
  }
  return decoded;
}

std::optional<std::string> DecodeString(std::string_view raw) {
  auto decoded = DecodeStringPrefix(raw, std::string::npos - 8);
  if (!decoded) return std::nullopt;
  return std::move(decoded->text);
}

bool StringEquals(std::string_view raw, std::string_view expected) {
  // Names are compared often and are short: the plain form needs no copy.
  if (raw.size() == expected.size() + 2 && raw.substr(1, expected.size()) == expected && raw.front() == '"')
    return true;
  if (raw.find('\\') == std::string_view::npos || raw.size() > 6 * expected.size() + 2) return false;
  auto decoded = DecodeString(raw);
  return decoded && *decoded == expected;
}

}  // namespace ost::reference
