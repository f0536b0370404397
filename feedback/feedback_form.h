#pragma once
// The feedback form's entry points for the rest of the companion. Main
// thread only.

#include <optional>
#include <string>

// Shows the feedback form for `kind` ("crash", "runtime", or none). With
// `quitWhenClosed` the process ends (status 0) when the form is closed.
void OstShowFeedbackForm(const std::optional<std::string>& kind, bool quitWhenClosed);

// Whether any of the companion's windows is on screen.
bool OstAnyWindowVisible();
