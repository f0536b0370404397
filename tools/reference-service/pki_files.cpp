// SPDX-License-Identifier: MIT
#include "tools/reference-service/pki_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "tools/reference-service/dev_pki.h"

namespace ost::reference {
namespace {

constexpr int kAuthorityDays = 3650;
constexpr int kServerDays = 365;
constexpr long kRenewBeforeSeconds = 7 * 86400;

bool EnsureFiles(const PkiFiles& files, const std::string& authorityKey) {
  auto authorityPem = ReadFile(files.authority);
  auto authorityKeyPem = ReadFile(authorityKey);
  devpki::PemPair authority;
  if (authorityPem && authorityKeyPem) {
    authority = {*authorityPem, *authorityKeyPem};
  } else {
    auto made = devpki::MakeAuthority("Ostrelle reference service development CA", kAuthorityDays);
    if (!made || !AtomicWriteFile(authorityKey, made->key, 0600) ||
        !AtomicWriteFile(files.authority, made->certificate, 0644))
      return false;
    authority = *made;
  }
  auto server = ReadFile(files.certificate);
  if (server && ReadFile(files.key) && devpki::ValidFor(*server, kRenewBeforeSeconds) && authorityPem) return true;
  auto made = devpki::MakeServerCertificate(authority, kServerDays);
  return made && AtomicWriteFile(files.key, made->key, 0600) &&
         AtomicWriteFile(files.certificate, made->certificate, 0644);
}

}  // namespace

std::optional<PkiFiles> EnsurePkiFiles(const std::string& folder) {
  // Everyone may read the folder and the CA certificate (the companion of
  // every user trusts it); the keys and the lock are ours alone. A folder
  // made 0700 by an older service is opened up when it is ours.
  if (!CreateDirectoryTree(folder, 0755)) return std::nullopt;
  struct stat st {};
  if (stat(folder.c_str(), &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 0777) != 0755)
    chmod(folder.c_str(), 0755);
  ScopedFd lock(open(JoinPath(folder, "pki.lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  if (!lock.valid() || flock(lock.get(), LOCK_EX) != 0) return std::nullopt;
  PkiFiles files{JoinPath(folder, "dev-ca.pem"), JoinPath(folder, "server.pem"), JoinPath(folder, "server-key.pem")};
  if (!EnsureFiles(files, JoinPath(folder, "dev-ca-key.pem"))) return std::nullopt;
  return files;
}

}  // namespace ost::reference
