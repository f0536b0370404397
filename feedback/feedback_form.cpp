#include "feedback/feedback_form.h"

#include "platform/process_end.h"

// The form's page is not installed yet. A form that cannot show its page
// behaves as closed at once: with quit-when-closed the process ends,
// otherwise nothing is shown.
void OstShowFeedbackForm(const std::optional<std::string>&, bool quitWhenClosed) {
  if (quitWhenClosed) ost::EndProcess(0);
}

bool OstAnyWindowVisible() { return false; }
