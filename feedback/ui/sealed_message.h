// SPDX-License-Identifier: MIT
#pragma once
// A large message from the web process arrives as a sealed memory file
// rather than inside the user message: the UI process then maps the text
// once instead of receiving it through WebKit's message buffers (two more
// copies of a 44 MiB body). Plain POSIX; any thread.

#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/scoped_map.h"

namespace ost::feedback_ui {

// Messages of at least this many bytes travel in a sealed memory file.
inline constexpr size_t kSealedMessageThreshold = 65'536;

// A read-only mapping of a memory file whose size and contents are sealed,
// so that the sender can neither shrink it under the reader (a fault) nor
// change the text while it is read.
class SealedMessage {
 public:
  // Nothing when `fd` is not a regular file sealed against shrinking and
  // writing, holds more than `largest` bytes (then nothing is mapped or
  // read), or cannot be mapped. The descriptor stays the caller's.
  static std::optional<SealedMessage> Map(int fd, size_t largest);

  std::string_view text() const { return {static_cast<const char*>(map_.data()), map_.size()}; }

 private:
  explicit SealedMessage(ScopedMap map) : map_(std::move(map)) {}
  ScopedMap map_;  // empty for an empty text
};

}  // namespace ost::feedback_ui
