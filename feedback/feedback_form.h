#pragma once
// The feedback form's entry points for the rest of the companion: one-line
// forwarders to the companion's root (app/companion_root.h), which owns the
// form's host and window side. Main thread only.

#include <optional>
#include <string>

#include "feedback/quit_when_closed.h"

// Shows the feedback form for `kind` ("crash", "runtime", or none). With
// QuitWhenClosed::Yes the process ends (status 0) when the form is closed.
// The first call makes the root's host; the window's module (GTK, WebKit)
// is loaded by the first show that finds the page. Nothing without a root.
void OstShowFeedbackForm(const std::optional<std::string>& kind, ost::QuitWhenClosed quitWhenClosed);

// Whether any of the companion's windows is on screen; false without a root.
bool OstAnyWindowVisible();

// Sets what the feedback window's toolkit reads from the environment, while
// the process still has one thread (setenv is not safe beside other
// threads). A variable the user set is left as it is, but for those that
// would open the page to WebKit's remote inspector, which are removed, and
// LANGUAGE is made to exist (empty when it was not set).
void PrepareFeedbackWindowEnvironment();
