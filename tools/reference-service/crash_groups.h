// SPDX-License-Identifier: MIT
#pragma once
// The service's page of crash reports grouped by where they happened: the
// signature of a crash is the top three frames of its crashed thread
// (function names, after symbolizing, else file and offset); reports
// without a stack are grouped by their code. Each group shows its count,
// when it was first and last seen, the application versions, a plot of
// reports per day over the 30 days up to its last (inline SVG, no script),
// and opens on its newest 20 reports, each with the feedback that was
// joined to it by its clientEventID.

#include <string>
#include <vector>

#include "reports/stack_record.h"
#include "tools/reference-service/feedback_store.h"
#include "tools/reference-service/symbolizer.h"

namespace ost::reference {

// Frames that make a crash's signature, and frames shown per report.
inline constexpr size_t kSignatureFrames = 3;
inline constexpr size_t kShownFrames = 16;
// Reports a group opens on, newest first; the rest are counted.
inline constexpr size_t kShownReports = 20;
inline constexpr size_t kPlotDays = 30;

struct JoinedFeedback {
  std::string id;
  double receivedAt = 0;
  std::string description;  // its start
};

struct CrashReport {
  std::string id;
  double receivedAt = 0;
  std::string version, code, clientEventId;
  std::optional<StackRecord> stack;
  std::vector<std::string> sources;  // per shown frame of the crashed thread
  std::vector<JoinedFeedback> feedback;
};

struct CrashGroup {
  std::string signature;
  std::vector<CrashReport> reports;  // newest first
  double first = 0, last = 0;
  std::vector<std::string> versions;  // sorted, each once
};

// The signature of a report: its crashed thread's top frames, or its code.
std::string CrashSignature(const CrashReport& report);

// Every automatic crash report the store holds, grouped, the group seen
// last first; frames symbolized with `symbolizer` where it can (null: not
// at all).
std::vector<CrashGroup> GroupCrashes(FeedbackStore& store, Symbolizer* symbolizer);

// Reports per UTC day over the `days` days that end with the day of
// `last`, oldest first.
std::vector<size_t> ReportsPerDay(const std::vector<CrashReport>& reports, double last, size_t days);

// A bar plot of `perDay` as an inline SVG element.
std::string DayPlot(const std::vector<size_t>& perDay);

std::string CrashGroupsPage(const std::vector<CrashGroup>& groups);

}  // namespace ost::reference
