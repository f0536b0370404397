#include "reports/draft_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "reports/report_queue.h"

namespace ost {
namespace {

constexpr std::string_view kPrefix = "draft-";
constexpr std::string_view kSuffix = ".json";
constexpr size_t kStampDigits = 16;
// A holder keeps the lock for one write of at most 44 MiB.
constexpr std::chrono::seconds kLockWait{5};

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

bool IsDraftEventId(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

std::string DraftFileName(uint64_t micros, std::string_view id) {
  char stamp[kStampDigits + 1];
  std::snprintf(stamp, sizeof stamp, "%016" PRIx64, micros);
  return std::string(kPrefix) + stamp + "-" + std::string(id) + std::string(kSuffix);
}

std::optional<std::string> DraftEventIdOf(std::string_view name) {
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
  std::string_view rest = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  if (rest.size() < kStampDigits + 2 || rest[kStampDigits] != '-') return std::nullopt;
  if (!std::all_of(rest.begin(), rest.begin() + kStampDigits, IsHexDigit)) return std::nullopt;
  std::string_view id = rest.substr(kStampDigits + 1);
  if (!IsDraftEventId(id)) return std::nullopt;
  return std::string(id);
}

bool IsDraftFileName(std::string_view name) { return DraftEventIdOf(name).has_value(); }

std::optional<std::string> LeadingClientEventId(std::string_view body) {
  constexpr std::string_view kLead = "{\"clientEventID\":\"";
  if (!body.starts_with(kLead)) return std::nullopt;
  std::string_view rest = body.substr(kLead.size());
  size_t end = rest.find('"');
  if (end == std::string_view::npos || !IsDraftEventId(rest.substr(0, end))) return std::nullopt;
  return std::string(rest.substr(0, end));
}

bool DraftFits(uint64_t bytes, const DraftLimits& limits) { return bytes <= limits.bytes && limits.count > 0; }

std::vector<std::string> DraftsToDrop(std::vector<DraftFile> existing, uint64_t incomingBytes,
                                      const DraftLimits& limits) {
  std::vector<std::string> dropped;
  if (!DraftFits(incomingBytes, limits)) return dropped;
  std::sort(existing.begin(), existing.end(), [](const DraftFile& a, const DraftFile& b) { return a.name < b.name; });
  uint64_t total = incomingBytes;
  for (const auto& file : existing) total += file.bytes;
  size_t count = existing.size() + 1;
  for (const auto& file : existing) {
    if (count <= limits.count && total <= limits.bytes) break;
    dropped.push_back(file.name);
    total -= file.bytes;
    --count;
  }
  return dropped;
}

DraftContent CheckDraftContent(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > kDraftBodyLimit) return DraftContent::Malformed;
  size_t first = bytes.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || bytes[first] != '{') return DraftContent::Malformed;
  // Checked without building the object.
  return nlohmann::json::accept(bytes) ? DraftContent::Sendable : DraftContent::Malformed;
}

DraftReply DecideDraftReply(const HttpResponse& response) {
  if (response.error != HttpError::None && response.error != HttpError::TooLarge) return DraftReply::Kept;
  if (response.status == 400 || response.status == 413) return DraftReply::Refused;
  if (response.error != HttpError::None || (response.status != 200 && response.status != 201))
    return DraftReply::Kept;
  if (response.body.empty() || response.body.size() > 65536) return DraftReply::Kept;
  auto reply = nlohmann::json::parse(response.body, nullptr, false);
  bool taken = reply.is_object() && reply.contains("id") && reply["id"].is_string();
  return taken ? DraftReply::Accepted : DraftReply::Kept;
}

bool FailedSendBecomesDraft(const HttpResponse& response) {
  return DecideDraftReply(response) == DraftReply::Kept;
}

// ---- files ----------------------------------------------------------------

std::string DraftFolder() {
  std::string reports = ReportFolder();
  return reports.empty() ? "" : JoinPath(reports, "Drafts");
}

namespace {

struct DirClose {
  void operator()(DIR* dir) const { closedir(dir); }
};

// The drafts lock, held for one change of the folder; invalid when the
// folder or the lock cannot be had.
ScopedFd LockDrafts(bool create) {
  std::string folder = DraftFolder();
  if (folder.empty()) return ScopedFd();
  if (create && !CreateDirectoryTree(folder, 0700)) return ScopedFd();
  // Without drafts nothing is made, not even the lock file.
  struct stat info {};
  if (!create && (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))) return ScopedFd();
  ScopedFd lock = OpenRegularFile(JoinPath(ReportFolder(), "drafts.lock"), O_WRONLY | O_CREAT | O_NOFOLLOW, 0600);
  if (!lock.valid() || !LockExclusive(lock.get(), kLockWait)) return ScopedFd();
  return lock;
}

// Every file of the folder, draft or not, with its size; the caller holds
// the lock.
std::vector<DraftFile> FolderFiles() {
  std::vector<DraftFile> files;
  std::unique_ptr<DIR, DirClose> dir(opendir(DraftFolder().c_str()));
  if (!dir) return files;
  while (const struct dirent* item = readdir(dir.get())) {
    struct stat info {};
    if (fstatat(dirfd(dir.get()), item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    files.push_back({item->d_name, static_cast<uint64_t>(info.st_size)});
  }
  std::sort(files.begin(), files.end(), [](const DraftFile& a, const DraftFile& b) { return a.name < b.name; });
  return files;
}

std::vector<DraftFile> DraftsIn(std::vector<DraftFile> files) {
  std::erase_if(files, [](const DraftFile& f) { return !IsDraftFileName(f.name); });
  return files;
}

bool Unlink(std::string_view name) {
  std::string path = JoinPath(DraftFolder(), std::string(name));
  return unlink(path.c_str()) == 0 || errno == ENOENT;
}

// A writer killed before its rename leaves a temporary file; every write
// happens under the lock, so one seen while holding it is abandoned.
void RemoveAbandonedWrites(const std::vector<DraftFile>& files) {
  for (const auto& file : files) {
    size_t at = file.name.find(".ostrelle-write-");
    if (at != std::string::npos && IsDraftFileName(file.name.substr(0, at)) &&
        IsAbandonedWriteOf(file.name, file.name.substr(0, at)))
      Unlink(file.name);
  }
}

}  // namespace

DraftSaved SaveDraft(const std::string& body, uint64_t nowMicros) {
  DraftSaved result;
  if (body.size() > kDraftBodyLimit) return result;
  result.eventId = LeadingClientEventId(body).value_or(NewEntryId());
  ScopedFd lock = LockDrafts(true);
  if (!lock.valid()) return result;
  std::vector<DraftFile> files = FolderFiles();
  RemoveAbandonedWrites(files);
  std::vector<DraftFile> drafts = DraftsIn(std::move(files));
  // The same words kept again replace their earlier copy.
  std::vector<std::string> replaced;
  std::erase_if(drafts, [&](const DraftFile& f) {
    bool same = DraftEventIdOf(f.name) == result.eventId;
    if (same) replaced.push_back(f.name);
    return same;
  });
  std::vector<std::string> dropped = DraftsToDrop(drafts, body.size(), DraftLimits{});
  std::string name = DraftFileName(nowMicros, result.eventId);
  // Written before anything is removed: a failed write loses nothing.
  if (!AtomicWriteFile(JoinPath(DraftFolder(), name), body, 0600)) return result;
  result.saved = true;
  for (const auto& old : replaced)
    if (old != name) Unlink(old);
  for (const auto& old : dropped) result.dropped += Unlink(old) ? 1 : 0;
  return result;
}

size_t DiscardDraft(std::string_view id) {
  ScopedFd lock = LockDrafts(false);
  if (!lock.valid()) return 0;
  size_t removed = 0;
  for (const auto& file : DraftsIn(FolderFiles()))
    if (DraftEventIdOf(file.name) == id && Unlink(file.name)) ++removed;
  return removed;
}

bool RemoveDraft(std::string_view name) {
  if (!IsDraftFileName(name)) return false;
  ScopedFd lock = LockDrafts(false);
  return lock.valid() && Unlink(name);
}

std::vector<DraftFile> ListDrafts() {
  ScopedFd lock = LockDrafts(false);
  return lock.valid() ? DraftsIn(FolderFiles()) : std::vector<DraftFile>{};
}

std::optional<DraftToSend> NextDraft(const std::vector<std::string>& skip) {
  ScopedFd lock = LockDrafts(false);
  if (!lock.valid()) return std::nullopt;
  for (const auto& file : DraftsIn(FolderFiles())) {
    if (std::find(skip.begin(), skip.end(), file.name) != skip.end()) continue;
    // Read one byte past the limit: a larger file is malformed, not cut.
    auto bytes = ReadFile(JoinPath(DraftFolder(), file.name), kDraftBodyLimit + 1);
    if (!bytes) {
      // Over the limit, or unreadable: only the first is the file's fault.
      if (file.bytes > kDraftBodyLimit) Unlink(file.name);
      continue;
    }
    if (CheckDraftContent(*bytes) == DraftContent::Malformed) {
      Unlink(file.name);
      continue;
    }
    return DraftToSend{file.name, std::move(*bytes)};
  }
  return std::nullopt;
}

}  // namespace ost
