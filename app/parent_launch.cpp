#include "app/parent_launch.h"

#include <unistd.h>

#include "platform/files.h"

namespace ost {
namespace {

std::optional<std::string> ReadLink(const std::string& path) {
  std::string target(4096, '\0');
  ssize_t n = readlink(path.c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<size_t>(n));
  return target;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view text) {
  std::vector<std::string> arguments;
  while (!text.empty()) {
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
  if (pid < 2) return launch;
  std::string proc = "/proc/" + std::to_string(pid);
  auto executable = IdentifiedPath(ReadLink(proc + "/exe"));
  launch.arguments = SplitCommandLine(ReadFile(proc + "/cmdline").value_or(""));
  launch.workingFolder = IdentifiedPath(ReadLink(proc + "/cwd")).value_or("");
  // Without its arguments the program would start as something else.
  if (executable && !launch.arguments.empty()) launch.executable = *executable;
  return launch;
}

}  // namespace ost
