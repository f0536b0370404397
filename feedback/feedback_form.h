#pragma once
// The feedback form's entry points for the rest of the companion. Main
// thread only.

#include <optional>
#include <string>

#include "feedback/quit_when_closed.h"
#include "feedback/reopen_offer.h"

// Shows the feedback form for `kind` ("crash", "runtime", or none). With
// QuitWhenClosed::Yes the process ends (status 0) when the form is closed.
// The first call makes the one host; the window's module (GTK, WebKit) is
// loaded by the first show that finds the page.
void OstShowFeedbackForm(const std::optional<std::string>& kind, ost::QuitWhenClosed quitWhenClosed);

// Binds the installed page (share/ostrelle/Feedback/) and the web process
// extension (lib/ostrelle/feedback-web-extension/): start-up calls it before
// anything can replace them. The first show copies what was bound into the
// run's private folder and the window reads that copy, so an upgrade in
// between never mixes builds. What was missing at start is bound at the
// first show. Without a copy (no private folder could be made) the form is
// shown from the installed files.
void BindFeedbackFiles();

// What the form may offer about a crashed application (starting it again).
// Call before the first show; later calls do nothing.
void OstSetReopenOffer(ost::ReopenOffer offer);

// Whether any of the companion's windows is on screen.
bool OstAnyWindowVisible();

// Sets what the feedback window's toolkit reads from the environment, while
// the process still has one thread (setenv is not safe beside other
// threads). A variable the user set is left as it is.
void PrepareFeedbackWindowEnvironment();
