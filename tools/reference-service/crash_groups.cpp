// SPDX-License-Identifier: MIT
#include "tools/reference-service/crash_groups.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <nlohmann/json.hpp>

#include "tools/reference-service/json_text.h"
#include "tools/reference-service/list_page.h"

namespace ost::reference {
namespace {

using nlohmann::json;

// Automatic reports are small; a stored text beyond this is no crash report
// of the companion's, and is not parsed whole.
constexpr size_t kCrashReportBytes = 256 * 1024;
// What a joined feedback shows of its words.
constexpr size_t kJoinedWords = 200;

// A named frame is shown by its function alone. Without one, snprintf writes "+0x…" and `offset +
// 1` skips the plus, so a frame with no module reads "0x1a2b". One with module
// "/usr/lib/libfoo.so" reads "libfoo.so+0x1a2b". When the module has no '/', rfind gives npos and
// npos + 1 wraps to 0, so the whole module name is kept.
std::string FrameName(const StackFrame& frame) {
  if (!frame.function.empty()) return frame.function;
  char offset[32];
  snprintf(offset, sizeof offset, "+0x%llx", static_cast<unsigned long long>(frame.offset));
  if (frame.module.empty()) return offset + 1;
  std::string file = frame.module.substr(frame.module.rfind('/') + 1);
  return file + offset;
}

std::optional<CrashReport> CrashReportOf(const StoredFeedback& row, std::string_view text, Symbolizer* symbolizer) {
  // The size check comes before parsing, so an oversized row is passed over without its text being
  // read as JSON.
  if (row.bytes > kCrashReportBytes) return std::nullopt;
  // Parsing with exceptions off yields a discarded value on bad text, which is not an object and
  // so is rejected on the next line.
  json body = json::parse(text, nullptr, false);
  if (!body.is_object() || body.value("automatic", false) != true) return std::nullopt;
  std::string description = body.value("description", "");
  const std::string prefix = "Automatic report: SIGNAL_";
  if (!description.starts_with(prefix)) return std::nullopt;
  CrashReport report;
  report.id = row.id;
  report.receivedAt = row.receivedAt;
  report.version = body.value("appVersion", "");
  // prefix.size() - 7 is the length of "Automatic report: ", so the code keeps "SIGNAL_":
  // "Automatic report: SIGNAL_SEGV" gives "SIGNAL_SEGV".
  report.code = description.substr(prefix.size() - 7);
  report.clientEventId = row.clientEventId;
  auto stack = body.find("stack");
  if (stack != body.end() && stack->is_object()) report.stack = ReadStackRecord(stack->dump());
  if (report.stack && !report.stack->threads.empty()) {
    auto& frames = report.stack->threads.front().frames;
    for (size_t i = 0; i < frames.size(); ++i) {
      std::string source;
      // Every frame goes through WithSymbols, but only the first kShownFrames get the symbolizer.
      // Those same frames each push one source entry, even an empty one, so sources[i] lines up
      // with frames[i] for ReportHtml.
      frames[i] = WithSymbols(std::move(frames[i]), i < kShownFrames ? symbolizer : nullptr, &source);
      if (i < kShownFrames) report.sources.push_back(source);
    }
  }
  return report;
}

// The clientEventID of the automatic report a feedback was sent about.
std::optional<std::string> JoinedReportOf(std::string_view text) {
  // Looks one level into a top-level "incident" member. If the id appears more than once, the last
  // one read wins.
  std::optional<std::string> joined;
  ForEachMember(text, [&](std::string_view name, std::string_view value) {
    if (!StringEquals(name, "incident")) return;
    ForEachMember(value, [&](std::string_view inner, std::string_view id) {
      if (StringEquals(inner, "reportClientEventID")) joined = DecodeString(id);
    });
  });
  return joined;
}

// Takes at most kJoinedWords of the "description" string and marks a cut with an ellipsis. It is
// empty when there is no such member or its value is not a string prefix DecodeStringPrefix
// accepts.
std::string WordsOf(std::string_view text) {
  std::string words;
  ForEachMember(text, [&](std::string_view name, std::string_view value) {
    if (StringEquals(name, "description")) {
      auto prefix = DecodeStringPrefix(value, kJoinedWords);
      if (prefix) words = prefix->text + (prefix->cut ? "…" : "");
    }
  });
  return words;
}

// floor keeps days aligned to UTC midnight, even for times before 1970: 86399.9 gives day 0 and
// 86400 gives day 1.
long long Day(double seconds) { return static_cast<long long>(std::floor(seconds / 86400)); }

std::string Time(double seconds) { return UtcTime(seconds, "%Y-%m-%d %H:%M"); }

// Every stored string is escaped before it goes into the markup. The id is shown cut to its first
// 12 characters but linked in full.
std::string ReportHtml(const CrashReport& report) {
  std::string html = "<li><a href=\"/feedback/api/feedback/" + EscapeHtml(report.id) + "\"><code>" +
                     EscapeHtml(report.id.substr(0, 12)) + "</code></a> · " + Time(report.receivedAt) + " · " +
                     EscapeHtml(report.version) + " · " + EscapeHtml(report.code);
  if (report.stack && !report.stack->threads.empty()) {
    const StackThread& thread = report.stack->threads.front();
    html += " · thread " + EscapeHtml(thread.name) + "<ol class=\"frames\">";
    for (size_t i = 0; i < thread.frames.size() && i < kShownFrames; ++i) {
      const StackFrame& frame = thread.frames[i];
      html += "<li><b>" + EscapeHtml(FrameName(frame)) + "</b>";
      if (!frame.module.empty()) {
        char offset[32];
        snprintf(offset, sizeof offset, "+0x%llx", static_cast<unsigned long long>(frame.offset));
        html += " <small>" + EscapeHtml(frame.module) + offset + "</small>";
      }
      // The bounds check covers a report with more frames than sources, since sources stop at
      // kShownFrames.
      if (i < report.sources.size() && !report.sources[i].empty())
        html += " <small>" + EscapeHtml(report.sources[i]) + "</small>";
      html += "</li>";
    }
    html += "</ol>";
  } else {
    html += " · no stack";
  }
  for (const JoinedFeedback& feedback : report.feedback)
    html += "<p class=\"joined\">Feedback <a href=\"/feedback/api/feedback/" + EscapeHtml(feedback.id) + "\">" +
            Time(feedback.receivedAt) + "</a>: " + EscapeHtml(feedback.description) + "</p>";
  return html + "</li>";
}

}  // namespace

// A report whose first thread is missing, not marked crashed or empty is grouped by its code
// alone. Example: "SIGNAL_SEGV (no stack)".
std::string CrashSignature(const CrashReport& report) {
  if (!report.stack || report.stack->threads.empty() || !report.stack->threads.front().crashed ||
      report.stack->threads.front().frames.empty())
    return report.code + " (no stack)";
  // Joins up to kSignatureFrames frame names, innermost first, such as "a ← b ← c". Two reports
  // group together only when their names match after symbolizing.
  std::string signature;
  const auto& frames = report.stack->threads.front().frames;
  for (size_t i = 0; i < frames.size() && i < kSignatureFrames; ++i)
    signature += (i ? " ← " : "") + FrameName(frames[i]);
  return signature;
}

std::vector<CrashGroup> GroupCrashes(FeedbackStore& store, Symbolizer* symbolizer) {
  std::vector<CrashReport> reports;
  std::map<std::string, std::vector<JoinedFeedback>> joined;
  // One pass over all rows (limit 0), newest first, so `reports` and each joined list come out
  // newest first, and each group's reports keep that order. A row taken as a crash report is never
  // also treated as joined feedback.
  store.forEachNewest(0, [&](const StoredFeedback& row, std::string_view text) {
    if (auto report = CrashReportOf(row, text, symbolizer)) {
      reports.push_back(std::move(*report));
      return;
    }
    if (auto id = JoinedReportOf(text)) joined[*id].push_back({row.id, row.receivedAt, WordsOf(text)});
  });
  std::map<std::string, CrashGroup> bySignature;
  for (CrashReport& report : reports) {
    // Reports with an empty clientEventId get no feedback, even if some feedback was keyed by an
    // empty id.
    if (auto found = joined.find(report.clientEventId); found != joined.end() && !report.clientEventId.empty())
      report.feedback = found->second;
    CrashGroup& group = bySignature[CrashSignature(report)];
    // A new group seeds first and last from its first report, so the zero defaults never take part
    // in min or max.
    if (group.reports.empty()) group.first = group.last = report.receivedAt;
    group.first = std::min(group.first, report.receivedAt);
    group.last = std::max(group.last, report.receivedAt);
    // The linear search keeps each version once. Sorting waits until all reports are in.
    if (std::find(group.versions.begin(), group.versions.end(), report.version) == group.versions.end())
      group.versions.push_back(report.version);
    group.reports.push_back(std::move(report));
  }
  std::vector<CrashGroup> groups;
  // The map hands out groups in signature order, and the final sort reorders them by last seen,
  // newest first.
  for (auto& [signature, group] : bySignature) {
    group.signature = signature;
    std::sort(group.versions.begin(), group.versions.end());
    groups.push_back(std::move(group));
  }
  std::sort(groups.begin(), groups.end(), [](const CrashGroup& a, const CrashGroup& b) { return a.last > b.last; });
  return groups;
}

// back counts days before the last day. Index days - 1 - back puts the oldest day first. With days
// = 30, a report on the last day lands at 29 and one 29 days earlier at 0. Later or older reports
// are dropped.
std::vector<size_t> ReportsPerDay(const std::vector<CrashReport>& reports, double last, size_t days) {
  std::vector<size_t> perDay(days, 0);
  long long lastDay = Day(last);
  for (const CrashReport& report : reports) {
    long long back = lastDay - Day(report.receivedAt);
    if (back >= 0 && back < static_cast<long long>(days)) ++perDay[days - 1 - static_cast<size_t>(back)];
  }
  return perDay;
}

std::string DayPlot(const std::vector<size_t>& perDay) {
  constexpr int kBar = 6, kHeight = 40;
  // most starts at 1, so an all-zero plot divides by 1, not 0.
  size_t most = 1;
  for (size_t n : perDay) most = std::max(most, n);
  size_t total = 0;
  for (size_t n : perDay) total += n;
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"plot\" width=\"" +
                    std::to_string(kBar * perDay.size()) + "\" height=\"" + std::to_string(kHeight) +
                    "\" role=\"img\" aria-label=\"" + std::to_string(total) + " reports in " +
                    std::to_string(perDay.size()) + " days\">";
  svg += "<line x1=\"0\" y1=\"" + std::to_string(kHeight - 0.5) + "\" x2=\"" + std::to_string(kBar * perDay.size()) +
         "\" y2=\"" + std::to_string(kHeight - 0.5) + "\" stroke=\"#999\"/>";
  for (size_t i = 0; i < perDay.size(); ++i) {
    if (!perDay[i]) continue;
    // Bars scale to kHeight - 2 with a 2-pixel minimum, so a nonzero day stays visible. With most
    // = 4, a day of 1 gives lround(38 / 4) = 10.
    int height = std::max(2, static_cast<int>(std::lround(static_cast<double>(perDay[i]) * (kHeight - 2) / most)));
    // Each day takes a kBar-wide slot with a 1-pixel gap on each side. The title shows the count
    // on hover.
    svg += "<rect class=\"day\" x=\"" + std::to_string(i * kBar + 1) + "\" y=\"" + std::to_string(kHeight - height) +
           "\" width=\"" + std::to_string(kBar - 2) + "\" height=\"" + std::to_string(height) +
           "\" fill=\"#c0392b\"><title>" + std::to_string(perDay[i]) + "</title></rect>";
  }
  return svg + "</svg>";
}

std::string CrashGroupsPage(const std::vector<CrashGroup>& groups) {
  // The total across groups goes in the page heading, with singular and plural wording chosen from
  // the counts.
  size_t reports = 0;
  for (const CrashGroup& group : groups) reports += group.reports.size();
  std::string html =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>Ostrelle crashes by place</title>"
      "<style>body{font-family:sans-serif;margin:1em 2em}details{border-bottom:1px solid #ccc;padding:.5em 0}"
      "summary{cursor:pointer}summary h2{display:inline;font-size:1.1em}.facts{color:#444;margin:.2em 0 0 1.2em}"
      ".plot{vertical-align:middle;margin-left:1em}ol.frames{margin:.2em 0;font-family:monospace}"
      "small{color:#666}.joined{margin:.2em 0 .2em 1em}</style></head><body><h1>Crashes by place</h1><p>" +
      std::to_string(reports) + (reports == 1 ? " crash report in " : " crash reports in ") +
      std::to_string(groups.size()) + (groups.size() == 1 ? " group" : " groups") + ", grouped by the top " + std::to_string(kSignatureFrames) +
      " frames of the crashed thread; the group seen last first. <a href=\"/feedback/\">All feedback</a></p>";
  for (const CrashGroup& group : groups) {
    std::string versions;
    for (const std::string& version : group.versions) versions += (versions.empty() ? "" : ", ") + version;
    html += "<details class=\"group\"><summary><h2>" + EscapeHtml(group.signature) + "</h2><div class=\"facts\">" +
            "<span class=\"count\">" + std::to_string(group.reports.size()) + "</span> " +
            (group.reports.size() == 1 ? "report" : "reports") + " · first " +
            Time(group.first) + " · last " + Time(group.last) + " UTC · versions " + EscapeHtml(versions) +
            DayPlot(ReportsPerDay(group.reports, group.last, kPlotDays)) + "</div></summary><ul>";
    // Only the first kShownReports of each group are rendered, and these are its newest. The rest
    // are only counted.
    for (size_t i = 0; i < group.reports.size() && i < kShownReports; ++i) html += ReportHtml(group.reports[i]);
    if (group.reports.size() > kShownReports)
      html += "<li>and " + std::to_string(group.reports.size() - kShownReports) + " older</li>";
    html += "</ul></details>";
  }
  return html + "</body></html>";
}

}  // namespace ost::reference
