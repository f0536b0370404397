// SPDX-License-Identifier: MIT
#pragma once
// The reference service's storage: one SQLite database of received
// feedback. Thread-safe: every call holds the store's lock.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace ost::reference {

struct StoredFeedback {
  std::string id;  // 40 lower-case hex digits
  double receivedAt = 0;  // seconds since 1970
  std::string type;
  std::string clientEventId;
  std::string json;  // the object as received, when it was asked for
  size_t bytes = 0;  // the size of the object's text
};

class FeedbackStore {
 public:
  // Opens (creating when needed) the database at `path`; null on failure.
  static std::unique_ptr<FeedbackStore> Open(const std::string& path);
  ~FeedbackStore();
  FeedbackStore(const FeedbackStore&) = delete;
  FeedbackStore& operator=(const FeedbackStore&) = delete;

  struct Added {
    std::string id;
    bool isNew = false;
  };
  // Stores a feedback object, writing `json` into the database piece by
  // piece. A `clientEventId` already stored gives the stored feedback's id
  // and stores nothing. Nothing on a database failure.
  std::optional<Added> add(const std::string& clientEventId, const std::string& type, std::string_view json,
                           double now);
  // The feedback `id`, with its text when that is at most `maxJsonBytes`.
  std::optional<StoredFeedback> get(const std::string& id, size_t maxJsonBytes);
  // Calls `visit` with the feedback `id` and its text, read in place; false
  // when there is no such feedback.
  using Visit = std::function<void(const StoredFeedback&, std::string_view json)>;
  bool withJson(const std::string& id, const Visit& visit);
  // Calls `visit` for the newest `limit` stored requests (all for 0), newest
  // first, one at a time.
  void forEachNewest(size_t limit, const Visit& visit);
  size_t count();

 private:
  explicit FeedbackStore(sqlite3* db) : db_(db) {}
  std::optional<std::string> idForClientEvent(const std::string& clientEventId);
  std::mutex mutex_;
  sqlite3* db_;
};

}  // namespace ost::reference
