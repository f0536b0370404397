// SPDX-License-Identifier: MIT
#pragma once
// Facts about the running system and this installation.

#include <optional>
#include <string>

namespace ost {

// The user's home folder: $HOME when it is an absolute path, else the
// password database's home folder when that is; nothing otherwise. A
// relative path would name another folder for every working folder.
std::optional<std::string> HomeDirectory();

// The choice HomeDirectory makes, from $HOME and the password database's
// home folder (either may be missing).
std::optional<std::string> ChooseHomeDirectory(const char* environment, const char* passwordDatabase);

// $XDG_CONFIG_HOME when it is an absolute path, else .config in the home
// folder; nothing without either.
std::optional<std::string> ConfigDirectory();

// The folder holding the running executable, found once (at the first
// call, which the companion makes at start-up): the kernel's link
// /proc/self/exe, or without /proc the path the process was started by
// (AT_EXECFN) with its links resolved. A relative start path is resolved
// against the working folder the process started in, as exec resolved it.
// Nothing when neither gives a folder: the caller then has no installation
// to look in, and never guesses one relative to the working folder.
std::optional<std::string> FindExecutableDirectory();

// The choice FindExecutableDirectory makes from the kernel's link (nothing
// when /proc could not be read) and the start path resolved to a real path
// (nothing when it could not be).
std::optional<std::string> ChooseExecutablePath(const std::optional<std::string>& procLink,
                                                const std::optional<std::string>& resolvedStartPath);

// FindExecutableDirectory, or "." when it finds nothing: for the tools and
// tests, which are run from the build tree. The companion uses
// InstallationDirectory.
std::string ExecutableDirectory();

// The installation holding the running executable: the folder above its
// bin/ (or libexec/) folder. The build tree mirrors the install tree.
std::optional<std::string> InstallationDirectory();

// share/ostrelle in the installation.
std::optional<std::string> ResourceDirectory();

// The companion's version, the project version of the build ("1.0.0").
std::string Version();

// "Linux <major>.<minor>.<patch>" of the running kernel; missing parts are 0.
std::string PlatformString();

}  // namespace ost
