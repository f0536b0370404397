// SPDX-License-Identifier: MIT
#include "localization/phrase_automaton.h"

#include <algorithm>
#include <deque>
#include <map>

namespace ost::l10n {

// symbolOf_ gets one entry per UTF-16 code unit (0x10000 of them), all 0 until Build gives the
// units that occur in keys a symbol.
PhraseAutomaton::PhraseAutomaton(const std::vector<std::u16string>& keys) : symbolOf_(0x10000, 0) { Build(keys); }

void PhraseAutomaton::Build(const std::vector<std::u16string>& keys) {
  // A trie with ordered children first; breadth-first renumbering then puts
  // the children of every node side by side, sorted by symbol.
  uint16_t symbols = 0;
  // Symbols are numbered from 1 in order of first appearance across the keys, so 0 always means a
  // unit in no key.
  for (const auto& key : keys)
    for (char16_t unit : key)
      if (symbolOf_[unit] == 0 && symbols < 0xFFFF) symbolOf_[unit] = ++symbols;
  std::vector<std::map<uint16_t, uint32_t>> trie(1);
  std::vector<uint32_t> terminal(1, kNone);
  for (uint32_t k = 0; k < keys.size(); ++k) {
    uint32_t node = 0;
    for (char16_t unit : keys[k]) {
      auto [it, added] = trie[node].try_emplace(symbolOf_[unit], static_cast<uint32_t>(trie.size()));
      if (added) {
        trie.emplace_back();
        terminal.push_back(kNone);
      }
      node = it->second;
    }
    // Duplicate keys end on the same node and the smaller index is kept: with keys {"ab", "ab"}, a
    // match reports 0.
    terminal[node] = std::min(terminal[node], k);
  }

  std::vector<uint32_t> order{0};  // trie node of each new node
  nodes_.assign(1, Node{});
  childSymbols_.assign(1, 0);
  // The root's children sit in a table indexed by symbol, so the root, the state stepped from most
  // often, needs no search.
  rootChild_.assign(symbols + 1u, 0);
  for (size_t next = 0; next < order.size(); ++next) {
    Node& node = nodes_[next];
    node.output = terminal[order[next]];
    // Nodes are appended in breadth-first order, so each node's children are contiguous, and
    // std::map walks them in ascending symbol order, which is what the lower_bound in Child relies
    // on.
    node.firstChild = static_cast<uint32_t>(nodes_.size());
    node.childCount = static_cast<uint32_t>(trie[order[next]].size());
    for (const auto& [symbol, child] : trie[order[next]]) {
      if (next == 0) rootChild_[symbol] = static_cast<uint32_t>(nodes_.size());
      order.push_back(child);
      nodes_.emplace_back();
      childSymbols_.push_back(symbol);
    }
  }

  // Failure and output links, breadth first: a node's fail target is
  // always shallower, so it is complete before the node is reached.
  for (uint32_t v = 1; v < nodes_.size(); ++v) {
    // Children of the root keep fail 0. For a deeper child, walk the parent's fail chain to the
    // first node that has a child on the same symbol, or stop at the root.
    for (uint32_t c = nodes_[v].firstChild; c < nodes_[v].firstChild + nodes_[v].childCount; ++c) {
      uint32_t f = nodes_[v].fail;
      uint32_t target = 0;
      while (true) {
        target = Child(f, childSymbols_[c]);
        if (target != 0 || f == 0) break;
        f = nodes_[f].fail;
      }
      nodes_[c].fail = target;
    }
  }
  for (uint32_t v = 1; v < nodes_.size(); ++v) {
    uint32_t f = nodes_[v].fail;
    // The fail target is shallower and so numbered earlier, which means its outputLink is already
    // final when v reads it.
    nodes_[v].outputLink = nodes_[f].output != kNone ? f : nodes_[f].outputLink;
  }
}

uint32_t PhraseAutomaton::Child(uint32_t node, uint16_t symbol) const {
  if (node == 0) return rootChild_[symbol];
  const Node& n = nodes_[node];
  auto begin = childSymbols_.begin() + n.firstChild;
  auto end = begin + n.childCount;
  auto it = std::lower_bound(begin, end, symbol);
  // childSymbols_ runs parallel to nodes_, so the found position is the child's node index.
  return it != end && *it == symbol ? static_cast<uint32_t>(it - childSymbols_.begin()) : 0;
}

uint32_t PhraseAutomaton::Step(uint32_t node, uint16_t symbol) const {
  // A unit in no key cannot continue any match, so scanning restarts at the root.
  if (symbol == 0) return 0;
  while (true) {
    if (uint32_t child = Child(node, symbol)) return child;
    if (node == 0) return 0;
    node = nodes_[node].fail;
  }
}

uint32_t PhraseAutomaton::FirstOccurringAfter(std::u16string_view text, uint32_t after) const {
  // A default-built automaton (no nodes) and one with only the root both have no keys.
  if (nodes_.size() <= 1) return kNone;
  // With after = 3, keys 0 to 3 are ignored and least is 4.
  uint32_t least = after == kNone ? 0 : after + 1;
  uint32_t best = kNone;
  uint32_t node = 0;
  for (char16_t unit : text) {
    node = Step(node, symbolOf_[unit]);
    // This visits every key ending at this position: the node's own key, then each shorter suffix
    // that ends a key.
    uint32_t n = nodes_[node].output != kNone ? node : nodes_[node].outputLink;
    for (; n != kNone; n = nodes_[n].outputLink) {
      uint32_t key = nodes_[n].output;
      if (key >= least && key < best) {
        // No key can beat least, so the scan ends early.
        if (key == least) return key;
        best = key;
      }
    }
  }
  return best;
}

}  // namespace ost::l10n
