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

// The folder holding the running executable.
std::string ExecutableDirectory();

// share/ostrelle beside the executable's bin/ folder (the build tree mirrors
// the install tree).
std::string ResourceDirectory();

// The companion's version, the project version of the build ("1.0.0").
std::string Version();

// "Linux <major>.<minor>.<patch>" of the running kernel; missing parts are 0.
std::string PlatformString();

}  // namespace ost
