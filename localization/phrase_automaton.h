// SPDX-License-Identifier: MIT
#pragma once
// A multi-pattern automaton (Aho-Corasick over UTF-16 code units) over the
// replacement keys, so that one pass over a text tells which keys occur in
// it, whatever the number of keys.

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace ost::l10n {

class PhraseAutomaton {
 public:
  static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

  PhraseAutomaton() = default;
  // Key i of `keys` is reported as i. Keys must not be empty.
  explicit PhraseAutomaton(const std::vector<std::u16string>& keys);

  // The smallest key number greater than `after` (or any, with kNone) of a
  // key that occurs in `text`; kNone when there is none.
  uint32_t FirstOccurringAfter(std::u16string_view text, uint32_t after) const;

 private:
  struct Node {
    uint32_t firstChild = 0;  // children are nodes_[firstChild, firstChild + childCount)
    uint32_t childCount = 0;
    uint32_t fail = 0;
    uint32_t output = kNone;      // the key ending here
    uint32_t outputLink = kNone;  // nearest proper suffix node that ends a key
  };
  uint32_t Child(uint32_t node, uint16_t symbol) const;
  uint32_t Step(uint32_t node, uint16_t symbol) const;
  void Build(const std::vector<std::u16string>& keys);

  std::vector<uint16_t> symbolOf_;  // code unit -> symbol (0: in no key)
  std::vector<Node> nodes_;
  std::vector<uint16_t> childSymbols_;  // parallel to nodes_: the symbol leading to each node
  std::vector<uint32_t> rootChild_;     // symbol -> child of the root (0: none)
};

}  // namespace ost::l10n
