#pragma once
// The script text and message checks of the form's drafts and of the
// question asked before the window closes with unsent words. Pure: any
// thread.
//
// The close question, as the host and the page play it:
//   1. The user closes the window (×, Ctrl+W). The host does not hide it but
//      calls kCloseRequestScript.
//   2. The page, with nothing typed, posts {"action":"close"}. With typed,
//      unsent text it posts {"action":"closeAsked","body":<the request body
//      it would send>} (the host holds it) and asks, in the page, whether to
//      keep the words to send later or discard them.
//   3. The answer is {"action":"closeAnswer","keep":true|false}: keep makes
//      the held body a draft, discard deletes the drafts of the body's event
//      and forgets it; then the window closes. A second close by the user
//      while the question is open, or no answer within kCloseAnswerLimit,
//      keeps.

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "feedback/bridge_rules.h"
#include "feedback/incident.h"
#include "reports/draft_store.h"

namespace ost::feedback {

inline constexpr std::chrono::seconds kCloseAnswerLimit{60};

// openErrorFeedback({"kind":…, "code":…, "time":…, "reportClientEventID":…}):
// the kind always, the rest only when known.
std::string IncidentAnnounceScript(const Incident& incident, Reopen reopen = Reopen::NotOffered);
// The announcement's object alone.
nlohmann::json IncidentAnnouncement(const Incident& incident, Reopen reopen = Reopen::NotOffered);

// Asks the page; a page without the entry point closes at once.
inline constexpr const char* kCloseRequestScript =
    "if (typeof mirraneNativeCloseRequested === \"function\") mirraneNativeCloseRequested(); "
    "else window.webkit.messageHandlers.mirraneFeedback.postMessage({action: \"close\"})";

// The body of a "closeAsked" message, when it is a string within the relay's
// body limit.
std::optional<std::string> HeldBodyOf(nlohmann::json& message);
// The "keep" member of a "closeAnswer" message; a missing or non-boolean one
// keeps.
bool KeepAnswerOf(const nlohmann::json& message);

// The fetch reply of a send that failed and was kept as a draft: the reply's
// three members and "draft": {"saved": bool, "dropped": count}.
std::string DraftResolveScript(int64_t id, int64_t status, const nlohmann::json& body, const DraftSaved& saved);

}  // namespace ost::feedback
