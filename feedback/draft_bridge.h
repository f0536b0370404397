// SPDX-License-Identifier: MIT
#pragma once
// The script text and message checks of the form's drafts and of the
// question asked before the window closes with unsent words. Pure: any
// thread.
//
// The close question, as the host and the page play it:
//   1. The user closes the window (×, Ctrl+W). The host does not hide it but
//      calls kCloseRequestScript, and waits kClosePageLimit for the page to
//      acknowledge; a page that does not, closes, keeping the body the host
//      holds (none unless the page gave one). A body the page gives after
//      that is kept as a draft.
//   2. The page, with nothing unsent (nothing typed, or the words as they are
//      kept or sent already), posts {"action":"close"}. With unsent words it
//      posts {"action":"closeAsked","body":<the request body it would send>}
//      (the host holds it) and asks, in the page, whether to keep the words to
//      send later or discard them; the person then has kCloseAnswerLimit.
//   3. The answer is {"action":"closeAnswer","keep":true|false,"body":<the
//      body as it is now>}: keep makes the body a draft, discard deletes the
//      drafts of the body's event and forgets it; then the window closes.
//   4. Typing, focus back in the form, Escape or "keep writing" withdraw the
//      question: {"action":"closeWithdrawn"}; the host forgets the body and
//      the round, and the window stays.
//   5. A second close by the user while the question is open, or no answer
//      within kCloseAnswerLimit, keeps the words as they are at that moment:
//      the host calls kCloseKeepScript, the page answers keep with its current
//      body, and without that answer within kClosePageLimit the host keeps
//      the body it holds.
#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "feedback/bridge_rules.h"
#include "feedback/incident.h"
#include "reports/draft_store.h"

namespace ost::feedback {

// The person's time to answer, and the page's time to acknowledge the
// question or to give its current body: a page whose script does not answer
// delays the close by this much at most.
inline constexpr std::chrono::seconds kCloseAnswerLimit{60};
inline constexpr std::chrono::seconds kClosePageLimit{2};

// openErrorFeedback({"kind":…, "code":…, "time":…, "reportClientEventID":…}):
// the kind always, the rest only when known.
std::string IncidentAnnounceScript(const Incident& incident, Reopen reopen = Reopen::NotOffered);
// The announcement's object alone.
nlohmann::json IncidentAnnouncement(const Incident& incident, Reopen reopen = Reopen::NotOffered);

// Asks the page; a page without the entry point closes at once.
inline constexpr const char* kCloseRequestScript =
    "if (typeof mirraneNativeCloseRequested === \"function\") mirraneNativeCloseRequested(); "
    "else window.webkit.messageHandlers.mirraneFeedback.postMessage({action: \"close\"})";

// Asks the page to answer the open question with keep and its current body.
inline constexpr const char* kCloseKeepScript =
    "if (typeof mirraneNativeCloseKeep === \"function\") mirraneNativeCloseKeep()";

// The body of a "closeAsked" or "closeAnswer" message, when it is a string within the relay's
// body limit.
std::optional<std::string> HeldBodyOf(nlohmann::json& message);
// The "keep" member of a "closeAnswer" message; a missing or non-boolean one
// keeps.
bool KeepAnswerOf(const nlohmann::json& message);

// The fetch reply of a send that failed and was kept as a draft: the reply's
// three members and "draft": {"saved": bool, "dropped": count}.
std::string DraftResolveScript(int64_t id, int64_t status, const nlohmann::json& body, const DraftSaved& saved);

// Offers the words of a draft the service refused back to the page:
// mirraneNativeRefusedDraft({"clientEventID":…, "description":…}); a page
// without the entry point ignores it.
std::string RefusedDraftScript(const RefusedWords& words);
// What became of the draft of event `eventId` after the page sent or kept it:
// mirraneNativeDraftState({"clientEventID":…,"state":"sent"|"refused"}).
std::string DraftStateScript(const std::string& eventId, DraftReply reply);

}  // namespace ost::feedback
