// SPDX-License-Identifier: MIT
#include "cpp_tokens.h"

#include <glib.h>

#include <cctype>
#include <string_view>

namespace ost::l10n {
namespace {

bool IsIdentifierStart(char c) {
  // Every byte of 0x80 and above counts as an identifier character, so a name written in UTF-8
  // stays one identifier.
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool IsIdentifierPart(char c) { return IsIdentifierStart(c) || std::isdigit(static_cast<unsigned char>(c)); }

// The text after translation phase 2 (each backslash-newline removed), with
// the source line of every character kept.
struct Spliced {
  std::string text;
  std::vector<size_t> lines;
};

// Returns the text with each backslash-newline removed and, in lines, the source line of each kept
// character; e.g. "a\\\nb" gives text "ab" with lines {1, 2}, the line counting on across removed
// newlines.
Spliced Splice(const std::string& original) {
  Spliced out;
  out.text.reserve(original.size());
  out.lines.reserve(original.size());
  size_t line = 1;
  for (size_t i = 0; i < original.size(); ++i) {
    if (original[i] == '\\' && original.compare(i + 1, 1, "\n") == 0) {
      ++i, ++line;
      continue;
    }
    if (original[i] == '\\' && original.compare(i + 1, 2, "\r\n") == 0) {
      i += 2, ++line;
      continue;
    }
    out.text += original[i];
    out.lines.push_back(line);
    if (original[i] == '\n') ++line;
  }
  return out;
}

class Tokenizer {
 public:
  // source_ is declared before s_, so it is built first and s_ views its finished text.
  explicit Tokenizer(const std::string& original) : source_(Splice(original)), s_(source_.text) {}

  std::vector<CppToken> Run() {
    while (i_ < s_.size()) Next();
    // The tokens are moved out, so Run gives a result once per tokenizer.
    return std::move(tokens_);
  }

 private:
  // Each call consumes at least one character; comments, numbers and character literals push no
  // token.
  void Next() {
    char c = s_[i_];
    size_t start = i_;
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i_;
    } else if (s_.compare(i_, 2, "//") == 0) {
      // A line comment stops before its newline, which the whitespace branch then takes; an
      // unclosed block comment runs to the end.
      i_ = std::min(s_.find('\n', i_), s_.size());
    } else if (s_.compare(i_, 2, "/*") == 0) {
      size_t end = s_.find("*/", i_ + 2);
      i_ = end == std::string_view::npos ? s_.size() : end + 2;
    } else if (IsIdentifierStart(c)) {
      Identifier(start);
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '.' && i_ + 1 < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_ + 1])))) {
      Number();
    } else if (c == '"') {
      String(start, "");
    } else if (c == '\'') {
      Character();
    } else {
      tokens_.push_back({CppToken::kPunctuator, std::string(1, c), LineAt(start)});
      ++i_;
    }
  }

  size_t LineAt(size_t offset) const { return source_.lines[offset]; }

  // A prefix right before a quote makes a literal: u8R"x(...)x" goes to RawString with the prefix
  // "u8" after the final R is dropped, while u8"..." goes to String.
  void Identifier(size_t start) {
    while (i_ < s_.size() && IsIdentifierPart(s_[i_])) ++i_;
    std::string_view name = s_.substr(start, i_ - start);
    bool quote = i_ < s_.size() && s_[i_] == '"';
    if (quote && (name == "R" || name == "u8R" || name == "uR" || name == "UR" || name == "LR")) {
      RawString(start, name.substr(0, name.size() - 1));
    } else if (quote && (name == "u8" || name == "u" || name == "U" || name == "L")) {
      String(start, name);
    } else if (i_ < s_.size() && s_[i_] == '\'' && (name == "u8" || name == "u" || name == "U" || name == "L")) {
      Character();
    } else {
      tokens_.push_back({CppToken::kIdentifier, std::string(name), LineAt(start)});
    }
  }

  // A pp-number, digit separators and exponent signs included.
  void Number() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      // s_[i_ - 1] exists because Number starts at a digit or a dot, never at a sign; the sign is
      // only taken after an exponent letter, so 1e-5 stays one number.
      if ((c == '+' || c == '-') && std::string_view("eEpP").find(s_[i_ - 1]) != std::string_view::npos) {
        ++i_;
      } else if (c == '\'' && i_ + 1 < s_.size() && IsIdentifierPart(s_[i_ + 1])) {
        i_ += 2;
      } else if (IsIdentifierPart(c) || c == '.') {
        ++i_;
      } else {
        break;
      }
    }
  }

  void Character() {
    // A backslash skips the character after it, so '\'' ends at its real closing quote; an
    // unclosed literal stops at the newline.
    for (++i_; i_ < s_.size() && s_[i_] != '\'' && s_[i_] != '\n'; ++i_)
      if (s_[i_] == '\\') ++i_;
    if (i_ < s_.size() && s_[i_] == '\'') ++i_;
  }

  // A suffix written right after a literal ("..."sv) belongs to it.
  void Suffix() {
    if (i_ < s_.size() && IsIdentifierStart(s_[i_]))
      while (i_ < s_.size() && IsIdentifierPart(s_[i_])) ++i_;
  }

  void Push(size_t start, std::string_view prefix, std::string value, bool wellFormed) {
    // Only a well-formed ordinary or u8 literal is narrow; every other literal is still pushed, as
    // kOtherString.
    bool narrow = wellFormed && (prefix.empty() || prefix == "u8");
    tokens_.push_back({narrow ? CppToken::kNarrowString : CppToken::kOtherString, std::move(value), LineAt(start)});
  }

  void String(size_t start, std::string_view prefix) {
    std::string value;
    bool wellFormed = true;
    // An unclosed literal stops at the newline and is marked ill-formed.
    for (++i_; i_ < s_.size() && s_[i_] != '"' && s_[i_] != '\n';) {
      if (s_[i_] != '\\') {
        value += s_[i_++];
        continue;
      }
      ++i_;
      // Escape runs before the && so the escape is consumed even after an earlier one failed.
      wellFormed = Escape(value) && wellFormed;
    }
    if (i_ < s_.size() && s_[i_] == '"') {
      ++i_;
      Suffix();
    } else {
      wellFormed = false;
    }
    Push(start, prefix, std::move(value), wellFormed);
  }

  // After the backslash: appends the escape's value and moves past it.
  bool Escape(std::string& value) {
    // A backslash at the very end of the text has no escape after it.
    if (i_ >= s_.size()) return false;
    char c = s_[i_++];
    switch (c) {
      case '\'': case '"': case '?': case '\\': value += c; return true;
      case 'a': value += '\a'; return true;
      case 'b': value += '\b'; return true;
      case 'f': value += '\f'; return true;
      case 'n': value += '\n'; return true;
      case 'r': value += '\r'; return true;
      case 't': value += '\t'; return true;
      case 'v': value += '\v'; return true;
      case 'x': return Numeric(value, 16, SIZE_MAX, /*codePoint=*/false);
      case 'u': return Numeric(value, 16, 4, /*codePoint=*/true);
      case 'U': return Numeric(value, 16, 8, /*codePoint=*/true);
      default: break;
    }
    if (c >= '0' && c <= '7') {
      // Steps back so Numeric reads the first octal digit too; at most three digits, e.g. \012
      // gives 10 and \0123 gives 10 followed by '3'.
      --i_;
      return Numeric(value, 8, 3, /*codePoint=*/false);
    }
    value += c;  // not an escape the language knows: the compiler refuses it
    return false;
  }

  // Up to `most` digits (exactly `most` for a code point); a byte value or
  // a code point written in UTF-8.
  bool Numeric(std::string& value, int base, size_t most, bool codePoint) {
    uint64_t number = 0;
    size_t digits = 0;
    for (; digits < most && i_ < s_.size(); ++digits, ++i_) {
      int digit = g_ascii_xdigit_value(s_[i_]);
      if (digit < 0 || digit >= base) break;
      // Clamping at 0x110000 keeps an unbounded \x run from overflowing while leaving the value
      // above both limits, so it is still refused.
      number = std::min<uint64_t>(number * base + digit, 0x110000);
    }
    if (codePoint) {
      // A code point needs exactly 4 or 8 digits, at most 0x10FFFF and outside the surrogates; six
      // bytes hold any UTF-8 sequence g_unichar_to_utf8 writes, and it returns the count.
      if (digits != most || number > 0x10FFFF || (number >= 0xD800 && number <= 0xDFFF)) return false;
      char utf8[6];
      value.append(utf8, static_cast<size_t>(g_unichar_to_utf8(static_cast<gunichar>(number), utf8)));
      return true;
    }
    // A \x or octal value above 0xFF is refused, e.g. \x100 is 256; an accepted byte goes in as
    // is.
    if (digits == 0 || number > 0xFF) return false;
    value += static_cast<char>(number);
    return true;
  }

  // R"delimiter( ... )delimiter": the characters between, as they stand.
  void RawString(size_t start, std::string_view prefix) {
    // i_ is at the opening quote; the delimiter is what lies between it and the first '(' after
    // it, at most 16 characters with no space, parentheses or backslash.
    size_t open = s_.find('(', i_ + 1);
    std::string_view delimiter = open == std::string_view::npos ? "" : s_.substr(i_ + 1, open - i_ - 1);
    bool wellFormed = open != std::string_view::npos && delimiter.size() <= 16 &&
                      delimiter.find_first_of(" ()\\\t\v\f\n") == std::string_view::npos;
    if (!wellFormed) {
      // An ill-formed opening consumes only the quote and pushes an empty kOtherString; scanning
      // goes on after it.
      ++i_;
      Push(start, prefix, "", false);
      return;
    }
    std::string close = ")" + std::string(delimiter) + "\"";
    size_t end = s_.find(close, open + 1);
    if (end == std::string_view::npos) {
      i_ = s_.size();
      Push(start, prefix, "", false);
      return;
    }
    // The value keeps the characters exactly, with no escapes decoded; its token line is where the
    // literal began.
    std::string value(s_.substr(open + 1, end - open - 1));
    i_ = end + close.size();
    Suffix();
    Push(start, prefix, std::move(value), true);
  }

  Spliced source_;
  std::string_view s_;
  size_t i_ = 0;
  std::vector<CppToken> tokens_;
};

}  // namespace

std::vector<CppToken> CppTokens(const std::string& text) { return Tokenizer(text).Run(); }

}  // namespace ost::l10n
