// SPDX-License-Identifier: MIT
#include "platform/base64.h"

#include <cstdint>

namespace ost {
namespace {

// Maps one character of the standard alphabet to its six-bit value, 0 to 63, and anything else to
// -1; the decoder takes that -1 for "=" only because the text was checked first.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

bool IsStrictBase64(std::string_view text) {
  if (text.size() % 4 != 0) return false;
  if (text.empty()) return true;
  // Padding is counted only at the end: "ab==" gives 2 and "abc=" gives 1. Any other "=", as the
  // middle one in "a===", stays in the checked span and fails.
  size_t padding = text.back() != '=' ? 0 : text[text.size() - 2] == '=' ? 2 : 1;
  for (size_t i = 0; i < text.size() - padding; ++i)
    if (Base64Value(text[i]) < 0) return false;
  return true;
}

std::optional<std::string> DecodeStrictBase64(std::string_view text) {
  if (!IsStrictBase64(text)) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    uint32_t group = 0;
    int padding = 0;
    for (size_t j = 0; j < 4; ++j) {
      int value = Base64Value(text[i + j]);
      if (value < 0) {  // "=", only at the end once checked
        ++padding;
        value = 0;
      }
      // A padding "=" adds zero bits, so the group still fills 24 bits and its bytes keep their
      // places.
      group = group << 6 | static_cast<uint32_t>(value);
    }
    bytes.push_back(static_cast<char>(group >> 16));
    // One "=" drops the last byte of the group, and two drop the last two.
    if (padding < 2) bytes.push_back(static_cast<char>(group >> 8 & 0xFF));
    if (padding < 1) bytes.push_back(static_cast<char>(group & 0xFF));
  }
  return bytes;
}

}  // namespace ost
