// SPDX-License-Identifier: MIT
#include "platform/system_info.h"

#include <pwd.h>
#include <sys/auxv.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/files.h"

#ifndef OSTRELLE_VERSION
#error "OSTRELLE_VERSION must be defined by the build"
#endif

namespace ost {

std::optional<std::string> ChooseHomeDirectory(const char* environment, const char* passwordDatabase) {
  for (const char* candidate : {environment, passwordDatabase})
    if (candidate && candidate[0] == '/') return candidate;
  return std::nullopt;
}

std::optional<std::string> HomeDirectory() {
  const char* environment = getenv("HOME");
  if (environment && environment[0] == '/') return environment;
  // Fixed 16384-byte storage for getpwuid_r's strings; when the entry does not fit, the call fails
  // and passwordDatabase stays null.
  std::vector<char> buffer(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  const char* passwordDatabase = nullptr;
  if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found) passwordDatabase = found->pw_dir;
  // $HOME is passed on although it already failed the test above, so the result is the password
  // database folder or nothing.
  return ChooseHomeDirectory(environment, passwordDatabase);
}

std::optional<std::string> ConfigDirectory() {
  // A relative $XDG_CONFIG_HOME is ignored just as a relative $HOME is.
  if (const char* config = getenv("XDG_CONFIG_HOME"); config && config[0] == '/') return config;
  auto home = HomeDirectory();
  if (!home) return std::nullopt;
  return JoinPath(*home, ".config");
}

std::optional<std::string> ChooseExecutablePath(const std::optional<std::string>& procLink,
                                                const std::optional<std::string>& resolvedStartPath) {
  // An executable replaced since start shows in the link as "<path>
  // (deleted)"; its folder is still the installation's.
  for (const auto& candidate : {procLink, resolvedStartPath})
    if (candidate && candidate->starts_with('/')) return candidate;
  return std::nullopt;
}

namespace {

std::optional<std::string> ProcExecutableLink() {
  char path[PATH_MAX];
  // readlink writes no terminator, so the string is built from the returned length n.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return std::nullopt;
  return std::string(path, static_cast<size_t>(n));
}

// The path given to exec, as the kernel put it on the process's stack.
std::optional<std::string> ResolvedStartPath() {
  // getauxval gives 0 when the entry is absent, which the null check catches.
  const char* start = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  if (!start || !start[0]) return std::nullopt;
  // With a null buffer realpath allocates the result, which is copied into a string and then
  // freed.
  char* real = realpath(start, nullptr);
  if (!real) return std::nullopt;
  std::string path(real);
  free(real);
  return path;
}

}  // namespace

std::optional<std::string> FindExecutableDirectory() {
  // Computed once in a static initialiser; a failure is cached as well, so every later call also
  // returns nothing.
  static const std::optional<std::string> directory = [] {
    auto link = ProcExecutableLink();
    // The start path is only resolved when the /proc link is missing; with the link present it is
    // passed as nothing and realpath never runs.
    auto path = ChooseExecutablePath(link, link ? std::nullopt : ResolvedStartPath());
    return path ? std::optional(DirectoryOf(*path)) : std::nullopt;
  }();
  return directory;
}

std::string ExecutableDirectory() { return FindExecutableDirectory().value_or("."); }

std::optional<std::string> InstallationDirectory() {
  auto executable = FindExecutableDirectory();
  if (!executable) return std::nullopt;
  // DirectoryOf is applied to the executable's folder, one step further up than the folder found
  // from the executable path.
  return DirectoryOf(*executable);
}

std::optional<std::string> ResourceDirectory() {
  auto installation = InstallationDirectory();
  if (!installation) return std::nullopt;
  return JoinPath(*installation, "share/ostrelle");
}

std::string Version() { return OSTRELLE_VERSION; }

std::string PlatformString() {
  struct utsname name {};
  long major = 0, minor = 0, patch = 0;
  // sscanf stops at the first part that does not match, leaving the rest at 0: release "6.1-rc2"
  // gives 6.1.0, "5.15.0-91-generic" gives 5.15.0, and a failing uname gives 0.0.0.
  if (uname(&name) == 0) sscanf(name.release, "%ld.%ld.%ld", &major, &minor, &patch);
  // 96 bytes hold "Linux " plus three long values of up to 20 characters each and their dots.
  char text[96];
  snprintf(text, sizeof text, "Linux %ld.%ld.%ld", major, minor, patch);
  return text;
}

}  // namespace ost
