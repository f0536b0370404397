#include "reports/report_queue.h"

#include <fcntl.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>

#include "platform/files.h"
#include "platform/glib_owned.h"
#include "platform/preferences.h"
#include "platform/scoped_dir.h"
#include "platform/system_info.h"

namespace ost {
namespace {
constexpr const char* kQueueFileName = "queue.plist";
// Holders keep the lock for one read and one durable write, milliseconds
// even on a slow disk; a holder that keeps it longer is stuck.
constexpr std::chrono::seconds kLockWait{5};
}  // namespace

std::string ReportFolder() {
  auto home = HomeDirectory();
  return home ? JoinPath(*home, "Library/Application Support/cn.local.ostrelle/AutomaticFeedback") : "";
}
std::string QueueFilePath() {
  std::string folder = ReportFolder();
  return folder.empty() ? "" : JoinPath(folder, kQueueFileName);
}
std::string LockFilePath() {
  std::string folder = ReportFolder();
  return folder.empty() ? "" : JoinPath(folder, "queue.lock");
}

bool ConsentGiven() { return PreferenceIsTrue(ReadPreference(kApplicationDomain, "automaticFeedback")); }

std::string NewEntryId() {
  std::string id = GCharsPtr(g_uuid_string_random()).get();
  std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return g_ascii_toupper(c); });
  return id;
}

namespace {

// Every write of the queue happens under the lock, so a temporary file of the
// queue's writer seen while holding it was left by a writer that died before
// its rename. Nothing else in the folder is touched.
void RemoveAbandonedWrites(const std::string& folder) {
  ScopedDir dir(opendir(folder.c_str()));
  if (!dir) return;
  while (const struct dirent* item = readdir(dir.get())) {
    if (IsAbandonedWriteOf(item->d_name, kQueueFileName)) unlinkat(dirfd(dir.get()), item->d_name, 0);
  }
}

}  // namespace

bool WithReports(bool create, const std::function<bool(PlistArray&)>& mutate) {
  std::string folder = ReportFolder();
  if (folder.empty()) return false;
  if (create && !CreateDirectoryTree(folder, 0700)) return false;
  ScopedFd lock = OpenRegularFile(LockFilePath(), O_WRONLY | O_CREAT | O_NOFOLLOW, 0600);
  if (!lock.valid() || !LockExclusive(lock.get(), kLockWait)) return false;
  RemoveAbandonedWrites(folder);

  PlistArray queue;
  if (auto root = ReadPlistFile(QueueFilePath())) {
    if (auto* array = root->as<PlistArray>()) queue = std::move(*array);
  }
  if (!mutate(queue)) return true;
  // `lock` closes, releasing the lock, only after the write has returned.
  // A queue renamed into place is written, even when the folder flush after
  // the rename failed: every reader sees it, and the report will be sent.
  return AtomicWriteFile(QueueFilePath(), WritePlistXml(PlistValue(std::move(queue))), 0600).replaced;
}

namespace {

bool StringEquals(const PlistDict& entry, const char* key, const std::string& expected) {
  const PlistValue* value = Find(entry, key);
  const std::string* s = value ? value->as<std::string>() : nullptr;
  return s && *s == expected;
}

int64_t CountOf(const PlistDict& entry) {
  const PlistValue* value = Find(entry, "count");
  auto n = value ? value->number() : std::nullopt;
  if (!n || std::isnan(*n)) return 1;
  return static_cast<int64_t>(std::clamp(*n, -1e18, 1e18));
}

enum class Scan { Remove, Skip, Absorb, Raise };

Scan Examine(const PlistDict& entry, const Occurrence& o) {
  if (const PlistValue* sent = Find(entry, "sent")) {
    auto at = sent->number();
    if (!at || o.now - *at >= kMergeWindowSeconds) return Scan::Remove;
  }
  if (!StringEquals(entry, "code", o.code) || !StringEquals(entry, "version", o.version) ||
      !StringEquals(entry, "platform", o.platform))
    return Scan::Skip;
  const PlistValue* first = Find(entry, "first");
  auto since = first ? first->number() : std::nullopt;
  if (!since || !(o.now - *since < kMergeWindowSeconds)) return Scan::Skip;
  return Find(entry, "sent") ? Scan::Absorb : Scan::Raise;
}

}  // namespace

bool MergeOccurrence(PlistArray& queue, const Occurrence& o, const std::string& newId, const std::string& stack) {
  for (size_t i = queue.size(); i-- > 0;) {
    auto* entry = queue[i].as<PlistDict>();
    if (!entry) continue;
    switch (Examine(*entry, o)) {
      case Scan::Remove:
        queue.erase(queue.begin() + static_cast<ptrdiff_t>(i));
        break;
      case Scan::Skip:
        break;
      case Scan::Absorb:
        return false;
      case Scan::Raise:
        Set(*entry, "count", std::min(CountOf(*entry), kCountCap - 1) + 1);
        return true;
    }
  }
  if (queue.size() >= static_cast<size_t>(kQueueLimit))
    queue.erase(queue.begin(), queue.end() - (kQueueLimit - 1));
  PlistDict entry;
  Set(entry, "id", newId);
  Set(entry, "code", o.code);
  Set(entry, "version", o.version);
  Set(entry, "platform", o.platform);
  Set(entry, "first", static_cast<int64_t>(std::trunc(o.now)));
  Set(entry, "count", int64_t{1});
  if (!stack.empty()) Set(entry, "stack", stack);
  queue.emplace_back(std::move(entry));
  return true;
}

}  // namespace ost
