// SPDX-License-Identifier: MIT
#include "tools/reference-service/list_page.h"

#include <ctime>

#include "tools/reference-service/feedback_summary.h"

namespace ost::reference {
namespace {

// An empty value gives no row at all. The label goes in unescaped, so it must be markup-free text.
std::string Field(const char* label, const std::string& value, bool preformatted = false) {
  if (value.empty()) return "";
  std::string shown = EscapeHtml(value);
  // Preformatted values keep their line breaks through <pre> and the page's pre-wrap style.
  return std::string("<dt>") + label + "</dt><dd>" + (preformatted ? "<pre>" + shown + "</pre>" : shown) + "</dd>";
}

// An empty name shows as "(no name)"; the type and size follow only when present.
std::string NameAndSize(const MediaItem& item) {
  std::string text = EscapeHtml(item.name.empty() ? "(no name)" : item.name);
  if (!item.mimeType.empty()) text += " · " + EscapeHtml(item.mimeType);
  if (!item.size.empty()) text += " · " + EscapeHtml(item.size) + " bytes";
  return text;
}

// For the fourth attachment of request ID this gives /feedback/media/ID/attachment/3.
std::string MediaUrl(const std::string& id, const std::string& slot) { return "/feedback/media/" + id + "/" + slot; }

std::string Attachments(const std::string& id, const FeedbackSummary& summary) {
  // No element at all leaves out the whole row.
  if (summary.attachmentCount == 0) return "";
  std::string html = "<dt>Attachments</dt><dd class=\"media\">";
  // Position i is the same index MediaOf counts in the last attachments member, so each image asks
  // for its own bytes.
  for (size_t i = 0; i < summary.attachments.size(); ++i) {
    const MediaItem& item = summary.attachments[i];
    html += "<figure>";
    // The image is linked only when shownType is set, which is when the media route returns bytes.
    if (!item.shownType.empty())
      html += "<img src=\"" + MediaUrl(id, "attachment/" + std::to_string(i)) + "\" alt=\"" + EscapeHtml(item.name) +
              "\">";
    html += "<figcaption>" + NameAndSize(item) + "</figcaption></figure>";
  }
  // With 40 attachments, 32 figures are listed, then "and 8 more".
  if (summary.attachmentCount > summary.attachments.size())
    html += "<p>and " + std::to_string(summary.attachmentCount - summary.attachments.size()) + " more</p>";
  return html + "</dd>";
}

std::string Player(const std::string& id, const std::optional<MediaItem>& item, const char* label, const char* element,
                   const char* slot) {
  // An absent member gives no row; a present one with unshowable data still lists its name and
  // size.
  if (!item) return "";
  std::string html = std::string("<dt>") + label + "</dt><dd>";
  // preload="none" keeps the browser from fetching the media route until the item is played.
  if (!item->shownType.empty())
    html += std::string("<") + element + " controls preload=\"none\" src=\"" + MediaUrl(id, slot) + "\"></" + element +
            "><br>";
  return html + NameAndSize(*item) + "</dd>";
}

}  // namespace

std::string UtcTime(double seconds, const char* format) {
  // The cast drops the fraction of a second.
  time_t whole = static_cast<time_t>(seconds);
  struct tm tm {};
  gmtime_r(&whole, &tm);
  char text[64];
  // strftime returns 0 when the text does not fit in 64 bytes, which gives "".
  return std::string(text, strftime(text, sizeof text, format, &tm));
}

// Quotes are escaped too, so the result can go inside attribute values such as alt.
std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string PageStart(size_t stored) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Ostrelle feedback received</title>"
         "<style>body{font-family:sans-serif;margin:1em 2em}section{border-bottom:1px solid #ccc;padding:.5em 0}"
         "dt{font-weight:bold;margin-top:.3em}dd{margin-left:1em}pre{margin:0;white-space:pre-wrap}"
         "figure{display:inline-block;margin:.3em}img{max-width:160px;max-height:160px;display:block}"
         "video{max-width:320px}</style></head><body><h1>Feedback received</h1><p>" +
         std::to_string(stored) + " stored, newest first" +
         (stored > kListedRequests ? " (the newest " + std::to_string(kListedRequests) + " shown)" : std::string()) +
         ". <a href=\"/feedback/crashes\">Crashes grouped by where they happened</a></p>";
}

std::string PageEntry(const StoredFeedback& row, std::string_view json) {
  FeedbackSummary summary = Summarize(json);
  // The parts are joined by " · " with empty ones skipped. With no appName, version "1.2" and
  // platform "linux" give "1.2 · linux".
  std::string app = summary.appName;
  for (const std::string* part : {&summary.appVersion, &summary.platform, &summary.machineModel, &summary.language})
    if (!part->empty()) app += (app.empty() ? "" : " · ") + *part;
  // The stored row's type stands in when the JSON has none.
  return "<section><h2>" + EscapeHtml(summary.type.empty() ? row.type : summary.type) +
         (summary.automatic ? " <small>(automatic report)</small>" : "") + "</h2><dl>" +
         "<dt>Received (UTC)</dt><dd>" + UtcTime(row.receivedAt, "%Y-%m-%d %H:%M:%S") + "</dd><dt>Id</dt><dd><code>" + EscapeHtml(row.id) +
         "</code> · " + std::to_string(row.bytes) + " bytes</dd>" + Field("Application", app) +
         Field("Description", summary.description, true) + Field("Contact", summary.contact) +
         Field("Diagnostics", summary.diagnostics, true) + Attachments(row.id, summary) +
         Player(row.id, summary.video, "Video", "video", "video") +
         Player(row.id, summary.voiceNote, "Voice note", "audio", "voice") + "</dl></section>";
}

std::string PageEnd() { return "</body></html>"; }

}  // namespace ost::reference
