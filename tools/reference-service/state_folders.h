// SPDX-License-Identifier: MIT
#pragma once
// Where the reference service keeps its data and its development CA when
// not told. The build names a folder for each (in a package, under
// /var/lib/ostrelle-reference-service/; in a development build, in the
// build tree). The service uses the build's folder when it can write there,
// and otherwise a folder of the user's own, so that a normal user starts it
// with no options. The CA folder is readable by everyone: the companion of
// every user trusts the CA certificate at the build's path.

#include <sys/types.h>

#include <optional>
#include <string>

namespace ost::reference {

// $XDG_DATA_HOME/ostrelle-reference-service when that is absolute, else
// ~/.local/share/ostrelle-reference-service; nothing without a home.
std::optional<std::string> PerUserStateFolder(const char* xdgDataHome, const std::optional<std::string>& home);

// The folder to use: the one given on the command line; else the build's
// when it is writable by us; else the per-user one (empty when there is
// none).
std::string ChooseStateFolder(const std::string& given, const std::string& configured, bool configuredWritable,
                              const std::string& perUser);

// Whether we could make `path` or write in it: the nearest folder of it or
// above it that exists is writable and searchable by us.
bool WritableFolder(const std::string& path);

// The build's CA folder, when a companion installed for every user trusts
// the CA there (a package's, under /var/lib), holds a key only root may
// hold: whoever holds it could receive every user's reports. A service run
// by anyone else keeps a CA of its own in the per-user folder, and a
// service run as root refuses a folder or key that another user owns or
// may write. In a development build the CA folder is in the build tree, the
// user's own, and only that build's companion trusts it.
struct CaFolderChoice {
  bool useConfigured = false;
  std::string refusal;  // why the service must not start; empty when it may
};
CaFolderChoice ChooseCaFolder(const std::string& configured, bool rootOnly, uid_t euid);

}  // namespace ost::reference
