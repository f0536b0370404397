// SPDX-License-Identifier: MIT
#include "reports/upload_claims.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/files.h"

namespace ost {
namespace {

// One byte at `offset`: a write lock to take it, an unlock to give it up.
int SetByteLock(int fd, short type, int64_t offset) {
  struct flock byte {};
  byte.l_type = type;
  byte.l_whence = SEEK_SET;
  byte.l_start = static_cast<off_t>(offset);
  byte.l_len = 1;
  // An open-file-description lock belongs to this descriptor's open file, not
  // to the process: a second claim in the same process conflicts with the
  // first, as one in another process does. l_pid must be 0.
  for (;;) {
    int result = fcntl(fd, F_OFD_SETLK, &byte);
    if (result == 0 || errno != EINTR) return result;
  }
}

}  // namespace

int64_t ClaimOffset(std::string_view id) {
  // FNV-1a, 64 bits, folded below 2^31.
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : id) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return static_cast<int64_t>((hash ^ (hash >> 31)) & 0x7fffffff);
}

UploadClaim& UploadClaim::operator=(UploadClaim&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::move(other.fd_);
    offset_ = other.offset_;
  }
  return *this;
}

UploadClaim::Outcome UploadClaim::take(const std::string& path, std::string_view id) {
  release();
  ScopedFd fd = OpenRegularFile(path, O_WRONLY | O_CREAT | O_NOFOLLOW, 0600);
  if (!fd.valid()) return Outcome::Unavailable;
  int64_t offset = ClaimOffset(id);
  if (SetByteLock(fd.get(), F_WRLCK, offset) != 0)
    return errno == EAGAIN || errno == EACCES ? Outcome::HeldElsewhere : Outcome::Unavailable;
  fd_ = std::move(fd);
  offset_ = offset;
  return Outcome::Taken;
}

void UploadClaim::release() {
  if (!fd_.valid()) return;
  // Closing alone would leave the lock to a child forked meanwhile that has
  // not yet replaced itself: it shares the open file until it does.
  SetByteLock(fd_.get(), F_UNLCK, offset_);
  fd_.reset();
}

std::optional<UploadEntry> ClaimFirst(std::vector<UploadEntry> candidates, const std::string& claimsPath,
                                      UploadClaim& claim) {
  for (UploadEntry& candidate : candidates) {
    if (claim.take(claimsPath, candidate.id) != UploadClaim::Outcome::HeldElsewhere) return std::move(candidate);
  }
  return std::nullopt;
}

}  // namespace ost
