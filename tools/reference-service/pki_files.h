// SPDX-License-Identifier: MIT
#pragma once
// The reference service's development certificates on disk: made on first
// start, kept afterwards, the server certificate renewed when it is about to
// expire.

#include <optional>
#include <string>

namespace ost::reference {

struct PkiFiles {
  std::string authority;    // dev-ca.pem: what clients trust
  std::string certificate;  // server.pem
  std::string key;          // server-key.pem
};

// Makes `folder` (mode 0755) and the files it lacks (the CA certificate
// 0644, keys 0600); several services starting at once make them once.
// Nothing on failure.
std::optional<PkiFiles> EnsurePkiFiles(const std::string& folder);

}  // namespace ost::reference
