#pragma once
// Facts about the running system and this installation.

#include <string>

namespace ost {

// $HOME when set and not empty, else the password database's home folder.
std::string HomeDirectory();

// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
std::string ConfigDirectory();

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
