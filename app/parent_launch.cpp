// SPDX-License-Identifier: MIT
#include "app/parent_launch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"

namespace ost {
namespace {

std::optional<std::string> ReadLink(const std::string& path) {
  std::string target(4096, '\0');
  ssize_t n = readlink(path.c_str(), target.data(), target.size());
  // readlink does not add a NUL and cuts the target off silently, so a result that fills all 4096
  // bytes is rejected as possibly cut; so is 0 or -1.
  if (n <= 0 || static_cast<size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<size_t>(n));
  return target;
}

}  // namespace

bool SameFile(const std::string& path, int fd) {
  struct stat named {}, opened {};
  // stat follows links at path; false when either call fails, even if the files are the same.
  return stat(path.c_str(), &named) == 0 && fstat(fd, &opened) == 0 && named.st_dev == opened.st_dev &&
         named.st_ino == opened.st_ino;
}

std::vector<std::string> SplitCommandLine(std::string_view text) {
  std::vector<std::string> arguments;
  while (!text.empty()) {
    // Example: "a\0b\0" gives "a" and "b", and the loop ends on the empty rest; "a\0b" gives the
    // same through the npos break.
    size_t end = text.find('\0');
    arguments.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return arguments;
}

std::optional<std::string> IdentifiedPath(const std::optional<std::string>& link) {
  constexpr std::string_view kDeleted = " (deleted)";
  if (!link || link->empty() || (*link)[0] != '/' || link->ends_with(kDeleted)) return std::nullopt;
  return link;
}

ParentLaunch ReadParentLaunch(int pid) {
  ParentLaunch launch;
  // Ids 0 and 1 (and negative ones) leave everything empty.
  if (pid < 2) return launch;
  std::string proc = "/proc/" + std::to_string(pid);
  auto executable = IdentifiedPath(ReadLink(proc + "/exe"));
  // The link opens the file the process runs, wherever it is now.
  ScopedFd file(open((proc + "/exe").c_str(), O_PATH | O_CLOEXEC));
  launch.arguments = SplitCommandLine(ReadFile(proc + "/cmdline").value_or(""));
  launch.workingFolder = IdentifiedPath(ReadLink(proc + "/cwd")).value_or("");
  // Without its arguments the program would start as something else; and
  // the path must name the very file opened.
  if (executable && !launch.arguments.empty() && file.valid() && SameFile(*executable, file.get())) {
    // Otherwise executable stays "" and the opened file is closed when it goes out of scope.
    launch.executable = *executable;
    launch.file = std::move(file);
  }
  return launch;
}

}  // namespace ost
