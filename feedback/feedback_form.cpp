#include "feedback/feedback_form.h"

#include <cstdlib>

// The form's page is not installed yet. A form that cannot show its page
// behaves as closed at once: with quit-when-closed the process ends,
// otherwise nothing is shown.
void OstShowFeedbackForm(const std::optional<std::string>&, bool quitWhenClosed) {
  if (quitWhenClosed) exit(0);
}

bool OstAnyWindowVisible() { return false; }
