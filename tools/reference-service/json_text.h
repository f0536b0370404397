// SPDX-License-Identifier: MIT
#pragma once
// JSON text as the reference service stores it: checked once on arrival,
// then read in place. Nothing here builds a document tree, recurses or
// copies more than the one string asked for, so a request's cost is linear
// in its size and bounded in depth.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ost::reference {

enum class JsonCheck {
  kObject,    // one JSON object, nested no deeper than asked
  kNotObject, // well-formed JSON whose top level is not an object
  kTooDeep,   // arrays and objects nested deeper than asked
  kInvalid,   // not JSON (RFC 8259, UTF-8, no lone surrogate escapes), or a
              // number beyond a double's range
};

// Checks `text` in one pass. The top level counts as depth 1.
JsonCheck CheckJson(std::string_view text, int maxDepth);

// The walkers below read text that passed CheckJson; on other text they stop
// early without reading out of bounds. Each value is given as its raw text.

// Each member of the object whose raw text is `object`, in order: its name
// as raw text (quotes included) and its value.
void ForEachMember(std::string_view object, const std::function<void(std::string_view, std::string_view)>& visit);
// Each element of the array whose raw text is `array`, in order.
void ForEachElement(std::string_view array, const std::function<void(std::string_view)>& visit);
// The value of a raw string (quotes included) with its escapes decoded, or
// nothing when `raw` is not a string.
std::optional<std::string> DecodeString(std::string_view raw);
// At most the first `maxBytes` of the value of a raw string, decoded as
// DecodeString does but without decoding the rest, cut at a character
// boundary; `cut` tells whether anything was left off.
struct DecodedPrefix {
  std::string text;
  bool cut = false;
};
std::optional<DecodedPrefix> DecodeStringPrefix(std::string_view raw, size_t maxBytes);
// Whether the raw string `raw` decodes to exactly `expected`.
bool StringEquals(std::string_view raw, std::string_view expected);

}  // namespace ost::reference
