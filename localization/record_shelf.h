// SPDX-License-Identifier: MIT
#pragma once
// The translation records of the languages used so far, one per language
// code, built once and then read without a lock: the lookup of a record is
// a few atomic loads along an append-only chain, so threads translating at
// the same time share no written cache line.

#include <array>
#include <forward_list>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "localization/translation_record.h"

namespace ost::l10n {

class RecordShelf {
 public:
  // Makes the record of a language code; must not return nullptr. Called
  // at most once per code, under the shelf's build lock.
  using Builder = std::function<std::unique_ptr<const TranslationRecord>(const std::string& code)>;

  explicit RecordShelf(Builder build);
  RecordShelf(const RecordShelf&) = delete;
  RecordShelf& operator=(const RecordShelf&) = delete;

  // The record of `code`. The first call for a code builds it under the
  // build lock (callers for other codes not yet built wait for it; callers
  // for codes already built never do); an exception from the builder
  // propagates and leaves nothing stored. The reference stays valid for the
  // shelf's life. Any thread.
  const TranslationRecord& RecordFor(std::string_view code);

 private:
  struct Entry {
    std::string code;
    std::unique_ptr<const TranslationRecord> record;
    const Entry* next;  // older entries of the same bucket
  };
  static constexpr size_t kBuckets = 32;

  const Entry* Find(std::string_view code, size_t bucket) const noexcept;

  Builder build_;
  std::mutex builds_;
  std::forward_list<Entry> entries_;  // owns them; its elements never move
  std::array<std::atomic<const Entry*>, kBuckets> buckets_{};
};

}  // namespace ost::l10n
