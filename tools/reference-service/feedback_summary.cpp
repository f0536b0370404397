// SPDX-License-Identifier: MIT
#include "tools/reference-service/feedback_summary.h"

#include <array>

#include "platform/base64.h"
#include "tools/reference-service/json_text.h"

namespace ost::reference {
namespace {

// The data URL prefixes shown, by where the item sits.
constexpr std::array kImagePrefixes = {"data:image/png;base64,", "data:image/jpeg;base64,", "data:image/gif;base64,",
                                       "data:image/webp;base64,"};
// Video items are shown only as MP4 or QuickTime, so an image data URL under the video member is
// not shown.
constexpr std::array kVideoPrefixes = {"data:video/mp4;base64,", "data:video/quicktime;base64,"};
// A voice note is shown only as audio/mp4; any other audio type leaves its shownType empty.
constexpr std::array kVoicePrefixes = {"data:audio/mp4;base64,"};

// Standard padded base64, nothing ignored, at least one byte.
bool IsNonEmptyStrictBase64(std::string_view text) { return !text.empty() && IsStrictBase64(text); }

// The decoded data URL of the raw string `raw`, without a copy when it
// holds no escapes (base64 never needs them).
struct DataUrl {
  std::string decoded;  // only when escapes made a copy necessary
  // The URL without its quotes: a view into `raw` when nothing was decoded, else into `decoded`.
  std::string_view text;
};
// Values that are not strings, such as null or a number, give nothing, so their item is not shown.
std::optional<DataUrl> ReadDataUrl(std::string_view raw) {
  if (raw.size() < 2 || raw.front() != '"') return std::nullopt;
  DataUrl url;
  // With no backslash the content is the bytes between the quotes, so nothing is copied.
  if (raw.find('\\') == std::string_view::npos) {
    url.text = raw.substr(1, raw.size() - 2);
    return url;
  }
  auto decoded = DecodeString(raw);
  if (!decoded) return std::nullopt;
  url.decoded = std::move(*decoded);
  url.text = url.decoded;
  return url;
}

// The shown media type of a data URL, and where its base64 starts.
template <size_t N>
std::optional<std::pair<std::string, size_t>> Classify(std::string_view url, const std::array<const char*, N>& prefixes) {
  for (std::string_view prefix : prefixes) {
    // A matching prefix with an empty or non-strict payload falls through; no later prefix shares
    // it, so the result is nothing.
    if (url.substr(0, prefix.size()) != prefix || !IsNonEmptyStrictBase64(url.substr(prefix.size()))) continue;
    // The type runs from after "data:" (5 bytes) to the ';'. For "data:image/png;base64," the ';'
    // is at 14, giving "image/png" and a payload offset of 22.
    return std::pair{std::string(prefix.substr(5, prefix.find(';') - 5)), prefix.size()};
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, size_t>> ClassifyFor(MediaSlot slot, std::string_view url) {
  switch (slot) {
    case MediaSlot::kAttachment: return Classify(url, kImagePrefixes);
    case MediaSlot::kVideo: return Classify(url, kVideoPrefixes);
    case MediaSlot::kVoiceNote: return Classify(url, kVoicePrefixes);
  }
  // Reached only for a value outside the three enumerators.
  return std::nullopt;
}

// Only string values decode; a number, null or container shows as "", the same as an absent
// member.
std::string Shown(std::string_view raw) {
  // Only what is shown is decoded: a long text costs no copy of itself.
  auto text = DecodeStringPrefix(raw, kShownTextBytes);
  if (!text) return "";
  // A cut text gains a three-byte ellipsis, so it can run three bytes past kShownTextBytes.
  return text->cut ? text->text + "…" : text->text;
}

// A member that appears twice is set again, so the last one counts; a non-object value leaves
// every field empty.
MediaItem ItemOf(std::string_view object, MediaSlot slot) {
  MediaItem item;
  ForEachMember(object, [&](std::string_view name, std::string_view value) {
    if (StringEquals(name, "name")) item.name = Shown(value);
    else if (StringEquals(name, "mimeType")) item.mimeType = Shown(value);
    else if (StringEquals(name, "size") && !value.empty() && value.front() != '"' && value.size() <= 32 &&
             (value.front() == '-' || (value.front() >= '0' && value.front() <= '9')))
      item.size = std::string(value);
    else if (StringEquals(name, "dataURL")) {
      // The last dataURL member decides shownType, as in MediaOf, so the list and the media route
      // agree.
      auto url = ReadDataUrl(value);
      auto shown = url ? ClassifyFor(slot, url->text) : std::nullopt;
      item.shownType = shown ? shown->first : "";
    }
  });
  return item;
}

// The raw value of the media item in `slot` (attachment `index`).
std::optional<std::string_view> ItemText(std::string_view stored, MediaSlot slot, size_t index) {
  std::optional<std::string_view> found;
  // The member name for the slot; it must match the names Summarize reads.
  const char* member = slot == MediaSlot::kAttachment ? "attachments" : slot == MediaSlot::kVideo ? "video" : "voiceNote";
  ForEachMember(stored, [&](std::string_view name, std::string_view value) {
    if (!StringEquals(name, member)) return;
    // The video and voice note members give their whole value; the last such member wins.
    if (slot != MediaSlot::kAttachment) {
      found = value;
      return;
    }
    size_t at = 0;
    // Each attachments member restarts the search, so `index` counts within the last one, as
    // Summarize does; an index past its end gives nothing.
    found.reset();
    ForEachElement(value, [&](std::string_view element) {
      if (at++ == index) found = element;
    });
  });
  return found;
}

}  // namespace

FeedbackSummary Summarize(std::string_view stored) {
  FeedbackSummary summary;
  ForEachMember(stored, [&](std::string_view name, std::string_view value) {
    for (auto [key, field] : {std::pair{"type", &summary.type},
                              {"description", &summary.description},
                              {"contact", &summary.contact},
                              {"diagnostics", &summary.diagnostics},
                              {"appName", &summary.appName},
                              {"appVersion", &summary.appVersion},
                              {"platform", &summary.platform},
                              {"machineModel", &summary.machineModel},
                              {"language", &summary.language}})
      if (StringEquals(name, key)) *field = Shown(value);
    // Only the literal true counts; the string "true" or any other value gives false.
    if (StringEquals(name, "automatic")) summary.automatic = value == "true";
    if (StringEquals(name, "attachments")) {
      // A repeated attachments member replaces the earlier list and count, so the last member
      // counts.
      summary.attachments.clear();
      summary.attachmentCount = 0;
      ForEachElement(value, [&](std::string_view element) {
        // Every element is counted but only the first kShownAttachments are read. With 40
        // elements, 32 items are kept and attachmentCount is 40.
        if (summary.attachmentCount++ < kShownAttachments)
          summary.attachments.push_back(ItemOf(element, MediaSlot::kAttachment));
      });
    }
    // An item is present even when the value is not an object; it then has only empty fields.
    if (StringEquals(name, "video")) summary.video = ItemOf(value, MediaSlot::kVideo);
    if (StringEquals(name, "voiceNote")) summary.voiceNote = ItemOf(value, MediaSlot::kVoiceNote);
  });
  return summary;
}

// The stored text is read again rather than a summary, with the same classification, so bytes come
// back just when the list shows the item.
std::optional<MediaBytes> MediaOf(std::string_view stored, MediaSlot slot, size_t index) {
  auto item = ItemText(stored, slot, index);
  if (!item) return std::nullopt;
  std::optional<MediaBytes> media;
  ForEachMember(*item, [&](std::string_view name, std::string_view value) {
    if (!StringEquals(name, "dataURL")) return;
    // The last dataURL member decides, matching ItemOf.
    media.reset();
    auto url = ReadDataUrl(value);
    auto shown = url ? ClassifyFor(slot, url->text) : std::nullopt;
    // Classify has already required strict base64 of this payload; should decoding still fail, the
    // bytes are empty.
    if (shown) media = MediaBytes{shown->first, DecodeStrictBase64(url->text.substr(shown->second)).value_or("")};
  });
  return media;
}

}  // namespace ost::reference
