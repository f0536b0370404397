// SPDX-License-Identifier: MIT
#pragma once
// What the list page shows of one stored feedback request, read from its
// JSON text in place: the feedback page's members (type, description,
// contact, diagnostics, attachments, video, voice note) and the automatic
// reports' ones. Long texts are cut; data URLs are only classified.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ost::reference {

// Texts are shown up to this many bytes (cut at a character boundary).
inline constexpr size_t kShownTextBytes = 4096;
// Attachments listed per request.
inline constexpr size_t kShownAttachments = 32;

struct MediaItem {
  std::string name, mimeType, size;  // size as sent, when it is a number
  // The media type of its data URL when the service shows it ("image/png",
  // "video/mp4", "audio/mp4"...): the exact prefix of its kind with strictly
  // valid base64 after it; "" otherwise.
  std::string shownType;
};

struct FeedbackSummary {
  std::string type, description, contact, diagnostics;
  std::string appName, appVersion, platform, machineModel, language;
  bool automatic = false;
  std::vector<MediaItem> attachments;  // the first kShownAttachments
  size_t attachmentCount = 0;
  std::optional<MediaItem> video, voiceNote;
};

// `stored` is a request's text as stored (it passed the JSON check).
FeedbackSummary Summarize(std::string_view stored);

enum class MediaSlot { kAttachment, kVideo, kVoiceNote };
struct MediaBytes {
  std::string type;  // as MediaItem::shownType
  std::string bytes;
};
// The decoded bytes of the item's data URL, when the service shows it.
std::optional<MediaBytes> MediaOf(std::string_view stored, MediaSlot slot, size_t index);

}  // namespace ost::reference
