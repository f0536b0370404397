// SPDX-License-Identifier: MIT
#include "reports/draft_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <set>

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/scoped_dir.h"
#include "reports/report_queue.h"
#include "reports/upload_rules.h"

namespace ost {
namespace {

constexpr std::string_view kPrefix = "draft-";
constexpr std::string_view kSuffix = ".json";
constexpr size_t kStampDigits = 16;
// A holder keeps the lock for one write of at most 44 MiB.
constexpr std::chrono::seconds kLockWait{5};
// The names of the drafts saved from failed sends, one a line.
constexpr const char* kFailedSendList = "from-failed-sends";
// At most kDraftLimits.count names of 90 bytes and a few stale ones.
constexpr size_t kFailedSendListLimit = 64 * 1024;

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool ByName(const DraftFile& a, const DraftFile& b) { return a.name < b.name; }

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

std::optional<std::vector<std::string>> DraftsToDrop(std::vector<DraftFile> existing, uint64_t incomingBytes,
                                                     DraftKind kind, const DraftLimits& limits) {
  if (!DraftFits(incomingBytes, limits)) return std::nullopt;
  std::sort(existing.begin(), existing.end(), ByName);
  uint64_t total = incomingBytes;
  for (const auto& file : existing) total += file.bytes;
  size_t count = existing.size() + 1;
  auto over = [&] { return count > limits.count || total > limits.bytes; };
  std::vector<std::string> dropped;
  // What failed sends made goes first; what a person kept only for what a
  // person keeps.
  for (DraftKind turn : {DraftKind::FailedSend, DraftKind::Kept}) {
    if (turn == DraftKind::Kept && kind == DraftKind::FailedSend) break;
    for (const auto& file : existing) {
      if (!over()) break;
      if (file.kind != turn) continue;
      dropped.push_back(file.name);
      total -= file.bytes;
      --count;
    }
  }
  if (over()) return std::nullopt;
  return dropped;
}

DraftContent CheckDraftContent(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > kDraftBodyLimit) return DraftContent::Malformed;
  size_t first = bytes.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || bytes[first] != '{') return DraftContent::Malformed;
  // Checked without building the object.
  return nlohmann::json::accept(bytes) ? DraftContent::Sendable : DraftContent::Malformed;
}

bool ServiceAnswered(const HttpResponse& response) {
  return response.status > 0 && (response.error == HttpError::None || response.error == HttpError::TooLarge);
}

DraftReply DecideDraftReply(const HttpResponse& response) {
  if (UploadSucceeded(response)) return DraftReply::Accepted;
  if (ServiceAnswered(response) && (response.status == 400 || response.status == 413)) return DraftReply::Refused;
  return DraftReply::Kept;
}

bool FailedSendBecomesDraft(const HttpResponse& response) {
  return DecideDraftReply(response) == DraftReply::Kept;
}

std::optional<RefusedWords> RefusedWordsOf(std::string_view body) {
  auto value = nlohmann::json::parse(body, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  auto id = value.find("clientEventID");
  auto description = value.find("description");
  if (id == value.end() || !id->is_string() || !IsDraftEventId(id->get_ref<const std::string&>())) return std::nullopt;
  if (description == value.end() || !description->is_string() || description->get_ref<const std::string&>().empty())
    return std::nullopt;
  return RefusedWords{id->get<std::string>(), description->get<std::string>()};
}

// ---- the folder -------------------------------------------------------------

namespace {

// Every regular file of `folder` with its size, by name; the caller holds
// the lock.
std::vector<DraftFile> FolderFiles(const std::string& folder) {
  std::vector<DraftFile> files;
  ScopedDir dir(opendir(folder.c_str()));
  if (!dir) return files;
  while (const struct dirent* item = readdir(dir.get())) {
    struct stat info {};
    if (fstatat(dirfd(dir.get()), item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    files.push_back({item->d_name, static_cast<uint64_t>(info.st_size)});
  }
  std::sort(files.begin(), files.end(), ByName);
  return files;
}

std::set<std::string, std::less<>> ReadFailedSends(const std::string& folder) {
  std::set<std::string, std::less<>> names;
  auto text = ReadFile(JoinPath(folder, kFailedSendList), kFailedSendListLimit);
  if (!text) return names;
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (IsDraftFileName(line)) names.emplace(line);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return names;
}

// The drafts among `files`, each with its kind.
std::vector<DraftFile> DraftsIn(std::vector<DraftFile> files, const std::set<std::string, std::less<>>& failedSends) {
  std::erase_if(files, [](const DraftFile& f) { return !IsDraftFileName(f.name); });
  for (auto& file : files)
    if (failedSends.contains(file.name)) file.kind = DraftKind::FailedSend;
  return files;
}

bool Unlink(const std::string& folder, std::string_view name) {
  std::string path = JoinPath(folder, std::string(name));
  return unlink(path.c_str()) == 0 || errno == ENOENT;
}

// A writer killed before its rename leaves a temporary file; every write
// happens under the lock, so one seen while holding it is abandoned.
void RemoveAbandonedWrites(const std::string& folder, const std::vector<DraftFile>& files) {
  for (const auto& file : files) {
    size_t at = file.name.find(".ostrelle-write-");
    if (at == std::string::npos) continue;
    std::string target = file.name.substr(0, at);
    if ((IsDraftFileName(target) || target == kFailedSendList) && IsAbandonedWriteOf(file.name, target))
      Unlink(folder, file.name);
  }
}

// Whether `name` in `folder` is still the file open in `draft`, and of one
// link.
bool StillNamed(const std::string& folder, const std::string& name, const ClaimedDraft& draft) {
  struct stat info {};
  return lstat(JoinPath(folder, name).c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_dev == draft.device &&
         info.st_ino == draft.inode && info.st_nlink == 1;
}

}  // namespace

DraftStore::DraftStore(std::string reportFolder, std::shared_ptr<const std::atomic<bool>> waitsInterrupted)
    : reports_(std::move(reportFolder)),
      drafts_(reports_.empty() ? "" : JoinPath(reports_, "Drafts")),
      waitsInterrupted_(std::move(waitsInterrupted)) {}

std::string DraftStore::refusedFolder() const { return drafts_.empty() ? "" : JoinPath(drafts_, "Refused"); }

// The drafts lock, held for one change of the folder; invalid when the
// folder or the lock cannot be had.
ScopedFd DraftStore::lock(bool create) const {
  if (drafts_.empty()) return ScopedFd();
  if (create && !CreateDirectoryTree(drafts_, 0700)) return ScopedFd();
  // Without drafts nothing is made, not even the lock file.
  struct stat info {};
  if (!create && (stat(drafts_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))) return ScopedFd();
  ScopedFd held = OpenRegularFile(JoinPath(reports_, "drafts.lock"), O_WRONLY | O_CREAT | O_NOFOLLOW, 0600);
  if (!held.valid() || !LockExclusive(held.get(), kLockWait, waitsInterrupted_.get())) return ScopedFd();
  return held;
}

DraftSaved DraftStore::save(const std::string& body, uint64_t nowMicros, DraftKind kind, SameId same) {
  DraftSaved result;
  if (body.size() > kDraftBodyLimit) return result;
  result.eventId = LeadingClientEventId(body).value_or(NewEntryId());
  ScopedFd held = lock(true);
  if (!held.valid()) return result;
  std::vector<DraftFile> files = FolderFiles(drafts_);
  RemoveAbandonedWrites(drafts_, files);
  std::set<std::string, std::less<>> failedSends = ReadFailedSends(drafts_);
  std::vector<DraftFile> drafts = DraftsIn(std::move(files), failedSends);
  // The same words kept again replace their earlier copy.
  std::vector<std::string> replaced;
  std::erase_if(drafts, [&](const DraftFile& f) {
    bool sameWords = DraftEventIdOf(f.name) == result.eventId;
    if (sameWords) replaced.push_back(f.name);
    return sameWords;
  });
  if (!replaced.empty() && same == SameId::Refuse) return result;
  std::optional<std::vector<std::string>> dropped = DraftsToDrop(drafts, body.size(), kind, DraftLimits{});
  if (!dropped) return result;
  std::string name = DraftFileName(nowMicros, result.eventId);
  // Written before anything is removed: a failed write loses nothing.
  if (!AtomicWriteFile(JoinPath(drafts_, name), body, 0600)) return result;
  result.saved = true;
  // The list names the failed sends still there. Should it fail to be
  // written, a new draft counts as a person's: kept the longer.
  std::set<std::string, std::less<>> listed;
  for (const auto& draft : drafts)
    if (draft.kind == DraftKind::FailedSend && std::find(dropped->begin(), dropped->end(), draft.name) == dropped->end())
      listed.insert(draft.name);
  if (kind == DraftKind::FailedSend) listed.insert(name);
  if (listed != failedSends) {
    std::string text;
    for (const auto& listedName : listed) text += listedName + "\n";
    AtomicWriteFile(JoinPath(drafts_, kFailedSendList), text, 0600);
  }
  for (const auto& old : replaced)
    if (old != name) Unlink(drafts_, old);
  for (const auto& old : *dropped) result.dropped += Unlink(drafts_, old) ? 1 : 0;
  return result;
}

size_t DraftStore::discard(std::string_view id) {
  ScopedFd held = lock(false);
  if (!held.valid()) return 0;
  size_t removed = 0;
  for (const auto& file : FolderFiles(drafts_))
    if (DraftEventIdOf(file.name) == id && Unlink(drafts_, file.name)) ++removed;
  return removed;
}

std::vector<DraftFile> DraftStore::list() const {
  ScopedFd held = lock(false);
  return held.valid() ? DraftsIn(FolderFiles(drafts_), ReadFailedSends(drafts_)) : std::vector<DraftFile>{};
}

std::optional<ClaimedDraft> DraftStore::claim(const std::string& name) {
  if (drafts_.empty() || !IsDraftFileName(name)) return std::nullopt;
  ClaimedDraft draft;
  draft.name = name;
  struct stat info {};
  // Not through a link; a file with another name elsewhere (a hard link
  // planted here) is not ours to send.
  draft.file = OpenRegularFile(JoinPath(drafts_, name), O_RDONLY | O_NOFOLLOW, 0, &info);
  if (!draft.file.valid() || info.st_nlink != 1) return std::nullopt;
  draft.device = info.st_dev;
  draft.inode = info.st_ino;
  // Another companion is sending it.
  if (flock(draft.file.get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  {
    // Sent and removed (or replaced) between the listing and the claim.
    ScopedFd held = lock(false);
    if (!held.valid() || !StillNamed(drafts_, name, draft)) return std::nullopt;
  }
  // Read one byte past the limit: a larger file is malformed, not cut.
  std::optional<std::string> bytes = ReadOpenFile(draft.file.get(), kDraftBodyLimit + 1);
  bool tooLarge = static_cast<uint64_t>(info.st_size) > kDraftBodyLimit;
  // Unreadable: only a file too large is the file's fault.
  if (!bytes && !tooLarge) return std::nullopt;
  if (!bytes || CheckDraftContent(*bytes) == DraftContent::Malformed) {
    // The service would refuse it.
    sent(draft);
    return std::nullopt;
  }
  draft.body = std::move(*bytes);
  return draft;
}

void DraftStore::sent(ClaimedDraft& draft) {
  {
    ScopedFd held = lock(false);
    if (held.valid() && StillNamed(drafts_, draft.name, draft)) Unlink(drafts_, draft.name);
  }
  // The claim ends once the name is gone.
  draft.file.reset();
}

void DraftStore::refused(ClaimedDraft& draft) {
  {
    ScopedFd held = lock(false);
    if (held.valid() && StillNamed(drafts_, draft.name, draft) && !setAside(draft))
      // Sending it again cannot help: without room aside it goes, as the
      // service would have it.
      Unlink(drafts_, draft.name);
  }
  draft.file.reset();
}

// Moves the claimed draft into the refused drafts and drops the oldest of
// them beyond their bounds; the caller holds the lock.
bool DraftStore::setAside(const ClaimedDraft& draft) {
  std::string aside = refusedFolder();
  if (!CreateDirectoryTree(aside, 0700)) return false;
  std::vector<DraftFile> kept = FolderFiles(aside);
  std::erase_if(kept, [](const DraftFile& f) { return !IsDraftFileName(f.name); });
  struct stat info {};
  if (fstat(draft.file.get(), &info) != 0) return false;
  auto dropped = DraftsToDrop(kept, static_cast<uint64_t>(info.st_size), DraftKind::Kept, kRefusedLimits);
  std::string from = JoinPath(drafts_, draft.name), to = JoinPath(aside, draft.name);
  if (!dropped || rename(from.c_str(), to.c_str()) != 0) return false;
  for (const auto& old : *dropped) Unlink(aside, old);
  return true;
}

std::optional<RefusedWords> DraftStore::oldestRefused() const {
  std::string aside = refusedFolder();
  if (aside.empty()) return std::nullopt;
  for (const auto& file : FolderFiles(aside)) {
    if (!IsDraftFileName(file.name)) continue;
    auto bytes = ReadFile(JoinPath(aside, file.name), kDraftBodyLimit);
    if (!bytes) continue;
    if (auto words = RefusedWordsOf(*bytes)) return words;
  }
  return std::nullopt;
}

size_t DraftStore::discardRefused(std::string_view id) {
  ScopedFd held = lock(false);
  if (!held.valid()) return 0;
  size_t removed = 0;
  std::string aside = refusedFolder();
  for (const auto& file : FolderFiles(aside))
    if (DraftEventIdOf(file.name) == id && Unlink(aside, file.name)) ++removed;
  return removed;
}

}  // namespace ost
