// SPDX-License-Identifier: MIT
#pragma once
// The current language code, published so that readers take no lock: the
// code is an immutable string swapped by one atomic pointer store. Languages
// are few (the catalogue's), so every code ever made current is kept for the
// snapshot's life, and a reader can hold on to what it read.

#include <atomic>
#include <forward_list>
#include <mutex>
#include <string>
#include <string_view>

namespace ost::l10n {

class LanguageSnapshot {
 public:
  LanguageSnapshot() = default;
  LanguageSnapshot(const LanguageSnapshot&) = delete;
  LanguageSnapshot& operator=(const LanguageSnapshot&) = delete;

  // The current code; nullptr before the first Replace. The string never
  // changes and stays valid for the snapshot's life, after later Replace
  // calls too: a reader racing a Replace sees the old code or the new one,
  // whole. Any thread; one atomic load.
  const std::string* Current() const noexcept { return current_.load(std::memory_order_acquire); }

  // Makes `code` current. Each distinct code is stored once and kept. Any
  // thread; concurrent Replace calls wait for one another, readers never.
  void Replace(std::string_view code);

 private:
  static_assert(std::atomic<const std::string*>::is_always_lock_free);

  std::mutex writers_;
  std::forward_list<std::string> codes_;  // its elements never move
  std::atomic<const std::string*> current_{nullptr};
};

}  // namespace ost::l10n
