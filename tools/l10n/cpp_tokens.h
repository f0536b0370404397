// SPDX-License-Identifier: MIT
#pragma once
// A tokenizer for C++ source text, as far as finding string literal
// arguments needs: identifiers, punctuators, and string literals with their
// values. Comments, numbers and character literals are read and dropped.

#include <cstddef>
#include <string>
#include <vector>

namespace ost::l10n {

struct CppToken {
  enum Kind {
    kIdentifier,
    kPunctuator,    // one character
    kNarrowString,  // an ordinary or u8 string literal; text is its value in UTF-8
    kOtherString,   // a wide, u or U literal, or one that is ill-formed
  };
  Kind kind;
  std::string text;
  size_t line;  // 1-based, where the token begins
};

std::vector<CppToken> CppTokens(const std::string& text);

}  // namespace ost::l10n
