// SPDX-License-Identifier: MIT
#include "reports/automatic_feedback.h"

#include <sys/time.h>

#include <memory>

#include "platform/main_queue.h"
#include "platform/system_info.h"
#include "reports/recorded_entry.h"
#include "reports/report_queue.h"
#include "reports/report_store.h"

namespace ost {

namespace {
// Wall-clock seconds since 1970 with a fractional part: tv_sec 100 and tv_usec 250000 give 100.25.
double RealNow() {
  struct timeval tv {};
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6;
}
}  // namespace

OstAutomaticFeedback::OstAutomaticFeedback(ReportStore& store) : OstAutomaticFeedback(store, Configuration{}) {}

OstAutomaticFeedback::OstAutomaticFeedback(ReportStore& store, Configuration configuration)
    : store_(store), configuration_(std::move(configuration)), self_(std::make_shared<OstAutomaticFeedback*>(this)) {}

// Delayed flushes and upload completions hold weak copies of self_; nulling the pointer here makes
// them do nothing once this object is gone.
OstAutomaticFeedback::~OstAutomaticFeedback() { *self_ = nullptr; }

double OstAutomaticFeedback::now() const { return configuration_.now ? configuration_.now() : RealNow(); }

bool OstAutomaticFeedback::consented() const {
  return configuration_.consent ? configuration_.consent() : ConsentGiven();
}

bool OstAutomaticFeedback::record(const std::string& code, std::string* recordedId, const std::string& stack) {
  if (!consented()) return false;
  Occurrence occurrence{code, Version(), PlatformString(), now()};
  std::optional<std::string> entryId;
  // The lambda's result decides whether the queue is written; the entry id is looked up even when
  // the occurrence was absorbed and nothing is written.
  bool result = store_.changeCreatingFolder([&](PlistArray& queue) {
    bool write = MergeOccurrence(queue, occurrence, NewEntryId(), stack);
    entryId = RecordedEntryId(queue, occurrence);
    return write;
  });
  if (result && recordedId && entryId) *recordedId = *entryId;
  // At most one delayed flush is pending; the timer clears scheduled_ before flushing, so a
  // recording during that flush arranges the next one.
  if (result && !scheduled_) {
    scheduled_ = true;
    std::weak_ptr<OstAutomaticFeedback*> weak = self_;
    // The source removes itself once it fired; it is not cancelled.
    Timer delayed = Timer::After(configuration_.flushDelay, [weak] {
      auto self = weak.lock();
      if (!self || !*self) return;
      (*self)->scheduled_ = false;
      (*self)->flush();
    });
    delayed.detach();
  }
  return result;
}

void OstAutomaticFeedback::flushAndFinish(std::function<void()> finish, std::optional<std::string> firstId) {
  finish_ = std::move(finish);
  firstId_ = std::move(firstId);
  flush();
}

void OstAutomaticFeedback::endChain(FlushEnd end) {
  // chainEnded hears how the chain ended before the finish callback runs.
  if (configuration_.chainEnded) configuration_.chainEnded(end);
  finishFlush();
}

void OstAutomaticFeedback::finishFlush() {
  // The callback is taken out and finish_ cleared before it runs, so a callback that calls
  // flushAndFinish keeps its new callback.
  auto finish = std::move(finish_);
  finish_ = nullptr;
  if (finish) finish();
}

}  // namespace ost
