#include "reports/automatic_feedback.h"

#include "reports/report_queue.h"

using namespace ost;

// Uploading is not built yet: a flush chain ends as soon as it starts, and a
// withdrawal empties the queue.
void OstAutomaticFeedback::updateConsent() {
  if (ConsentGiven()) {
    flush();
    return;
  }
  ++generation_;
  WithReports(false, [](PlistArray& queue) {
    if (queue.empty()) return false;
    queue.clear();
    return true;
  });
  finishFlush();
}

void OstAutomaticFeedback::flush() {
  if (!ConsentGiven()) {
    updateConsent();
    return;
  }
  finishFlush();
}
