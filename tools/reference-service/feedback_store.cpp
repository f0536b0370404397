// SPDX-License-Identifier: MIT
#include "tools/reference-service/feedback_store.h"

#include <openssl/rand.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>

namespace ost::reference {
namespace {

// client_event_id is UNIQUE, yet SQLite allows many NULLs, which is why add stores an empty client
// event id as NULL.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS feedback ("
    " id TEXT PRIMARY KEY,"
    " client_event_id TEXT UNIQUE,"
    " received_at REAL NOT NULL,"
    " type TEXT NOT NULL,"
    " json TEXT NOT NULL);";

struct StatementDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// On a prepare failure the statement is null, and each caller checks it before use.
Statement Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  return Statement(statement);
}

std::string Text(sqlite3_stmt* s, int column) {
  const unsigned char* text = sqlite3_column_text(s, column);
  return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(s, column)))
              : "";
}

bool Execute(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Writes `bytes` into the zero-filled blob at `rowid` piece by piece, so
// that SQLite never holds a second copy of a large request.
bool WriteBlob(sqlite3* db, sqlite3_int64 rowid, std::string_view bytes) {
  sqlite3_blob* blob = nullptr;
  // sqlite3_blob_close accepts the null handle left by a failed open. The flag 1 opens the blob
  // for writing.
  if (sqlite3_blob_open(db, "main", "feedback", "json", rowid, 1, &blob) != SQLITE_OK) {
    sqlite3_blob_close(blob);
    return false;
  }
  // Blob writes cannot change a blob's size, so the zeroblob must already be exactly bytes.size().
  // Pieces of 1 MiB go in at increasing offsets, and the loop stops at the first failed write.
  constexpr size_t kPiece = 1 << 20;
  bool written = true;
  for (size_t at = 0; written && at < bytes.size(); at += kPiece) {
    size_t n = std::min(kPiece, bytes.size() - at);
    written = sqlite3_blob_write(blob, bytes.data() + at, static_cast<int>(n), static_cast<int>(at)) == SQLITE_OK;
  }
  return sqlite3_blob_close(blob) == SQLITE_OK && written;
}

// 20 random bytes become 40 lower-case hex digits. hex holds two digits and the terminator.
std::optional<std::string> NewId() {
  unsigned char bytes[20];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::nullopt;
  std::string id;
  char hex[3];
  for (unsigned char b : bytes) {
    snprintf(hex, sizeof hex, "%02x", b);
    id += hex;
  }
  return id;
}

}  // namespace

std::unique_ptr<FeedbackStore> FeedbackStore::Open(const std::string& path) {
  sqlite3* db = nullptr;
  // sqlite3_open can return a handle even on failure, so it is closed here too.
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  // The store owns db before the schema runs, so a schema failure closes the database through the
  // destructor.
  auto store = std::unique_ptr<FeedbackStore>(new FeedbackStore(db));
  if (sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) return nullptr;
  // Waits up to 5 s for other connections' locks instead of failing at once.
  sqlite3_busy_timeout(db, 5000);
  return store;
}

FeedbackStore::~FeedbackStore() { sqlite3_close(db_); }

// Called from add while the mutex is held, so it takes no lock itself.
std::optional<std::string> FeedbackStore::idForClientEvent(const std::string& clientEventId) {
  Statement s = Prepare(db_, "SELECT id FROM feedback WHERE client_event_id = ?1");
  if (!s) return std::nullopt;
  sqlite3_bind_text(s.get(), 1, clientEventId.c_str(), -1, SQLITE_TRANSIENT);
  if (sqlite3_step(s.get()) != SQLITE_ROW) return std::nullopt;
  return Text(s.get(), 0);
}

std::optional<FeedbackStore::Added> FeedbackStore::add(const std::string& clientEventId, const std::string& type,
                                                       std::string_view json, double now) {
  std::lock_guard lock(mutex_);
  if (!clientEventId.empty()) {
    if (auto existing = idForClientEvent(clientEventId)) return Added{*existing, false};
  }
  auto id = NewId();
  // BEGIN IMMEDIATE takes the write lock before the insert, so the row and its blob commit or roll
  // back together.
  if (!id || !Execute(db_, "BEGIN IMMEDIATE")) return std::nullopt;
  bool stored = false;
  {
    Statement s = Prepare(db_, "INSERT INTO feedback (id, client_event_id, received_at, type, json) "
                               "VALUES (?1, ?2, ?3, ?4, zeroblob(?5))");
    if (s) {
      sqlite3_bind_text(s.get(), 1, id->c_str(), -1, SQLITE_TRANSIENT);
      if (clientEventId.empty()) sqlite3_bind_null(s.get(), 2);
      else sqlite3_bind_text(s.get(), 2, clientEventId.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(s.get(), 3, now);
      sqlite3_bind_text(s.get(), 4, type.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(s.get(), 5, static_cast<sqlite3_int64>(json.size()));
      // The blob is written into the row just inserted, found by sqlite3_last_insert_rowid.
      stored = sqlite3_step(s.get()) == SQLITE_DONE && WriteBlob(db_, sqlite3_last_insert_rowid(db_), json);
    }
  }
  if (!stored || !Execute(db_, "COMMIT")) {
    Execute(db_, "ROLLBACK");
    return std::nullopt;
  }
  return Added{*id, true};
}

namespace {

// Columns 0 to 4 are read by Meta. Each query appends column 5 for the text. length of the blob
// cast counts bytes, not characters.
constexpr const char* kColumns = "SELECT id, received_at, type, client_event_id, length(CAST(json AS BLOB)), ";

StoredFeedback Meta(sqlite3_stmt* s) {
  // The text is left empty here and filled by the caller when wanted.
  StoredFeedback row{Text(s, 0), sqlite3_column_double(s, 1), Text(s, 2), Text(s, 3), "", 0};
  row.bytes = static_cast<size_t>(sqlite3_column_int64(s, 4));
  return row;
}

// The view points into the statement's memory and is valid only until the next step or finalize,
// so a visit must copy anything it keeps.
std::string_view Json(sqlite3_stmt* s, int column) {
  const unsigned char* text = sqlite3_column_text(s, column);
  return text ? std::string_view(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(s, column)))
              : std::string_view();
}

}  // namespace

std::optional<StoredFeedback> FeedbackStore::get(const std::string& id, size_t maxJsonBytes) {
  std::lock_guard lock(mutex_);
  // CASE gives NULL for a text over maxJsonBytes, which Json turns into an empty view. A 5000-byte
  // row asked with a limit of 1000 has bytes 5000 and empty json.
  Statement s = Prepare(db_, (std::string(kColumns) +
                              "CASE WHEN length(CAST(json AS BLOB)) <= ?2 THEN json END FROM feedback WHERE id = ?1")
                                 .c_str());
  if (!s) return std::nullopt;
  sqlite3_bind_text(s.get(), 1, id.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(s.get(), 2, static_cast<sqlite3_int64>(maxJsonBytes));
  if (sqlite3_step(s.get()) != SQLITE_ROW) return std::nullopt;
  StoredFeedback row = Meta(s.get());
  row.json = std::string(Json(s.get(), 5));
  return row;
}

bool FeedbackStore::withJson(const std::string& id, const Visit& visit) {
  std::lock_guard lock(mutex_);
  Statement s = Prepare(db_, (std::string(kColumns) + "json FROM feedback WHERE id = ?1").c_str());
  if (!s) return false;
  sqlite3_bind_text(s.get(), 1, id.c_str(), -1, SQLITE_TRANSIENT);
  if (sqlite3_step(s.get()) != SQLITE_ROW) return false;
  visit(Meta(s.get()), Json(s.get(), 5));
  return true;
}

void FeedbackStore::forEachNewest(size_t limit, const Visit& visit) {
  // visit runs with the non-recursive mutex held, so it must not call back into the store.
  std::lock_guard lock(mutex_);
  Statement s = Prepare(db_, (std::string(kColumns) + "json FROM feedback ORDER BY received_at DESC, rowid DESC LIMIT ?1")
                                 .c_str());
  if (!s) return;
  // LIMIT -1 is no limit in SQLite. Rows that share received_at keep insertion order through
  // rowid, newest first.
  sqlite3_bind_int64(s.get(), 1, limit == 0 ? -1 : static_cast<sqlite3_int64>(limit));
  while (sqlite3_step(s.get()) == SQLITE_ROW) visit(Meta(s.get()), Json(s.get(), 5));
}

size_t FeedbackStore::count() {
  std::lock_guard lock(mutex_);
  Statement s = Prepare(db_, "SELECT count(*) FROM feedback");
  // Gives 0 when the statement fails, the same as an empty store.
  return s && sqlite3_step(s.get()) == SQLITE_ROW ? static_cast<size_t>(sqlite3_column_int64(s.get(), 0)) : 0;
}

}  // namespace ost::reference
