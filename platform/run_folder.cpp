// SPDX-License-Identifier: MIT
#include "platform/run_folder.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <mutex>

#include "platform/files.h"
#include "platform/process_end.h"
#include "platform/temp_folder.h"

namespace ost {

std::optional<std::string> RunFolder() {
  // The mutex serialises the first creation, so concurrent callers share one folder; a result is
  // cached only after mkdtemp succeeds.
  static std::mutex lock;
  static std::optional<std::string> folder;
  std::lock_guard guard(lock);
  if (folder) return folder;
  auto base = UserTemporaryDirectory();
  if (!base) return std::nullopt;
  // mkdtemp rewrites the six trailing X characters in place, so `name` holds the final path
  // afterwards.
  std::string name = JoinPath(*base, "ostrelle-run-XXXXXX");
  // mkdtemp makes it with mode 0700, whatever the umask.
  if (!mkdtemp(name.data())) return std::nullopt;
  // Marked for removal before it is handed out, so every folder returned is deleted by EndProcess.
  RemoveFolderAtEnd(name);
  folder = name;
  return folder;
}

bool AllowsExecution(const std::string& folder) {
  struct statvfs info {};
  return statvfs(folder.c_str(), &info) == 0 && !(info.f_flag & ST_NOEXEC);
}

}  // namespace ost
