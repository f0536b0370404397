// SPDX-License-Identifier: MIT
#pragma once
// Strict base64: the standard alphabet with "=" padding (RFC 4648), nothing
// ignored. Any other character, a line break included, or padding anywhere
// but at the end makes the text invalid. Pure functions, any thread.

#include <optional>
#include <string>
#include <string_view>

namespace ost {

// Whether `text` is valid strict base64 (the empty text is). Checks without
// decoding, so a large text costs no allocation.
bool IsStrictBase64(std::string_view text);

// The decoded bytes, or nothing when `text` is not valid strict base64.
std::optional<std::string> DecodeStrictBase64(std::string_view text);

}  // namespace ost
