// SPDX-License-Identifier: MIT
#include "feedback/ui/sealed_message.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <utility>

namespace ost::feedback_ui {

std::optional<SealedMessage> SealedMessage::Map(int fd, size_t largest) {
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) return std::nullopt;
  int seals = fcntl(fd, F_GET_SEALS);
  constexpr int kNeeded = F_SEAL_SHRINK | F_SEAL_WRITE;
  if (seals < 0 || (seals & kNeeded) != kNeeded) return std::nullopt;
  size_t size = static_cast<size_t>(info.st_size);
  // A text too long for any message is refused by its size alone.
  if (size > largest) return std::nullopt;
  if (size == 0) return SealedMessage(ScopedMap());
  ScopedMap map = ScopedMap::MapReadOnly(fd, size);
  if (!map.valid()) return std::nullopt;
  return SealedMessage(std::move(map));
}

}  // namespace ost::feedback_ui
