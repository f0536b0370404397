// SPDX-License-Identifier: MIT
#include "localization/record_shelf.h"

#include <utility>

namespace ost::l10n {
namespace {

size_t BucketOf(std::string_view code, size_t buckets) { return std::hash<std::string_view>{}(code) % buckets; }

}  // namespace

RecordShelf::RecordShelf(Builder build) : build_(std::move(build)) {}

const RecordShelf::Entry* RecordShelf::Find(std::string_view code, size_t bucket) const noexcept {
  // Acquire pairs with the release in RecordFor: an entry seen here is
  // whole, record included, and so is every entry behind it.
  for (const Entry* entry = buckets_[bucket].load(std::memory_order_acquire); entry; entry = entry->next)
    if (entry->code == code) return entry;
  return nullptr;
}

const TranslationRecord& RecordShelf::RecordFor(std::string_view code) {
  const size_t bucket = BucketOf(code, kBuckets);
  if (const Entry* found = Find(code, bucket)) return *found->record;
  std::lock_guard lock(builds_);
  // Another caller may have built it while this one waited for the lock.
  if (const Entry* found = Find(code, bucket)) return *found->record;
  std::string key(code);
  std::unique_ptr<const TranslationRecord> record = build_(key);
  const Entry& entry =
      entries_.emplace_front(Entry{std::move(key), std::move(record), buckets_[bucket].load(std::memory_order_relaxed)});
  buckets_[bucket].store(&entry, std::memory_order_release);
  return *entry.record;
}

}  // namespace ost::l10n
