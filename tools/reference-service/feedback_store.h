#pragma once
// The reference service's storage: one SQLite database of received
// feedback. Thread-safe: every call holds the store's lock.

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
  std::string json;  // the object as received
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
  std::optional<StoredFeedback> get(const std::string& id);
  // Newest first.
  std::vector<StoredFeedback> list();

 private:
  explicit FeedbackStore(sqlite3* db) : db_(db) {}
  std::optional<std::string> idForClientEvent(const std::string& clientEventId);
  std::mutex mutex_;
  sqlite3* db_;
};

}  // namespace ost::reference
