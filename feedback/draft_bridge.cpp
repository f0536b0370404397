// SPDX-License-Identifier: MIT
#include "feedback/draft_bridge.h"

#include "feedback/bridge_rules.h"

namespace ost::feedback {

// "kind" is always set; an empty code, event id or topFrames, or a time of zero or less, leaves
// that member out, and "reopen" appears only when Offered.
nlohmann::json IncidentAnnouncement(const Incident& incident, Reopen reopen) {
  nlohmann::json announcement{{"kind", incident.kind}};
  if (!incident.code.empty()) announcement["code"] = incident.code;
  if (incident.time > 0) announcement["time"] = incident.time;
  if (!incident.reportClientEventId.empty()) announcement["reportClientEventID"] = incident.reportClientEventId;
  if (!incident.topFrames.empty()) announcement["topFrames"] = incident.topFrames;
  if (reopen == Reopen::Offered) announcement["reopen"] = true;
  return announcement;
}

// The page receives this through openErrorFeedback, as with AnnounceScript, but with the
// incident's members.
std::string IncidentAnnounceScript(const Incident& incident, Reopen reopen) {
  return AnnouncementScript(IncidentAnnouncement(incident, reopen));
}

// Moves the text out instead of copying a body of up to kDraftBodyLimit bytes, so the message's
// "body" is left moved from; a missing, non-string or longer body gives nothing.
std::optional<std::string> HeldBodyOf(nlohmann::json& message) {
  auto body = message.find("body");
  if (body == message.end() || !body->is_string()) return std::nullopt;
  auto& text = body->get_ref<std::string&>();
  if (text.size() > kDraftBodyLimit) return std::nullopt;
  return std::move(text);
}

// Only an explicit false discards: a missing "keep", or one such as 1 or "no", reads as keep, so a
// malformed answer deletes no drafts.
bool KeepAnswerOf(const nlohmann::json& message) {
  auto keep = message.find("keep");
  return keep == message.end() || !keep->is_boolean() || keep->get<bool>();
}

// As ResolveScript, plus a "draft" member; a body that is not an object goes out as {}.
std::string DraftResolveScript(int64_t id, int64_t status, const nlohmann::json& body, const DraftSaved& saved) {
  nlohmann::json reply{{"id", id},
                       {"status", status},
                       {"body", body.is_object() ? body : nlohmann::json::object()},
                       {"draft", {{"saved", saved.saved}, {"dropped", saved.dropped}}}};
  return "mirraneNativeResolve(" + Json(reply) + ")";
}

std::string RefusedDraftScript(const RefusedWords& words) {
  nlohmann::json offer{{"clientEventID", words.eventId}, {"description", words.description}};
  return "if (typeof mirraneNativeRefusedDraft === \"function\") mirraneNativeRefusedDraft(" + Json(offer) + ")";
}

// Any reply but Accepted reports "refused".
std::string DraftStateScript(const std::string& eventId, DraftReply reply) {
  nlohmann::json report{{"clientEventID", eventId}, {"state", reply == DraftReply::Accepted ? "sent" : "refused"}};
  // A page without the entry point ignores it.
  return "if (typeof mirraneNativeDraftState === \"function\") mirraneNativeDraftState(" + Json(report) + ")";
}

}  // namespace ost::feedback
