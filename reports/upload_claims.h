// SPDX-License-Identifier: MIT
#pragma once
// Claims on report entries, so that of the companions sharing one report
// folder (those of several applications, or several runs of one) only one
// uploads a given entry at a time.
//
// A claim is a lock on one byte of the claims file, at an offset made from
// the entry's id: an open-file-description lock, taken without waiting. The
// kernel drops it when its claimant ends in any way, so a companion that
// dies mid-upload leaves nothing behind; the descriptor is close-on-exec, so
// no program the companion starts holds it on. Two ids that fall on the same
// byte only make one of the two entries wait for a later flush.
//
// The claims file is made on first use with mode 0600; it stays empty (locks
// beyond the end of a file need no bytes there). Like the queue's lock file,
// it is only used when it is a regular file, a link there is not followed,
// and opening it never blocks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/scoped_fd.h"
#include "reports/upload_rules.h"

namespace ost {

inline constexpr const char* kUploadClaimsFileName = "uploads.lock";

// The byte of the claims file that stands for `id`: a hash of it, below
// 2^31.
int64_t ClaimOffset(std::string_view id);

// One claim, held from a successful take() until release() or destruction.
// Move-only. Any thread, one at a time.
class UploadClaim {
 public:
  enum class Outcome {
    Taken,          // this object now holds the claim
    HeldElsewhere,  // another claimant (another process, or another object) holds it
    Unavailable,    // the claims file cannot be opened or locked at all
  };

  UploadClaim() = default;
  ~UploadClaim() { release(); }
  UploadClaim(UploadClaim&&) noexcept = default;
  UploadClaim& operator=(UploadClaim&& other) noexcept;
  UploadClaim(const UploadClaim&) = delete;
  UploadClaim& operator=(const UploadClaim&) = delete;

  // Tries to claim `id` in the claims file `path` (made when missing, in a
  // folder that must exist), without waiting. Releases any claim this
  // object held first.
  Outcome take(const std::string& path, std::string_view id);
  bool held() const { return fd_.valid(); }
  // Gives the claim up; nothing when none is held.
  void release();

 private:
  ScopedFd fd_;
  int64_t offset_ = 0;
};

// The first of `candidates` that no other claimant holds, claimed into
// `claim` in the claims file `claimsPath`. When claims cannot be made at all
// (the claims file is not a regular file, or its folder refuses it), the
// first candidate goes unclaimed, as the only way it will ever be sent.
// Nothing when there are no candidates or others hold every one.
std::optional<UploadEntry> ClaimFirst(std::vector<UploadEntry> candidates, const std::string& claimsPath,
                                      UploadClaim& claim);

}  // namespace ost
