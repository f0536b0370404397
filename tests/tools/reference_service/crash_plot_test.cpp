// SPDX-License-Identifier: MIT
// The crash page's plot: reports counted per UTC day over the days up to
// the group's last, and drawn as one bar per day with reports, the highest
// bar for the busiest day.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/reference-service/crash_groups.h"

namespace ost::reference {
namespace {

constexpr double kDay = 86400;
// 2026-12-17 12:00 UTC.
constexpr double kNoon = 1797508800;

std::vector<CrashReport> At(const std::vector<double>& times) {
  std::vector<CrashReport> reports;
  for (double time : times) reports.push_back(CrashReport{"id", time, "1.0.0", "SIGNAL_11", "", {}, {}, {}});
  return reports;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(CrashPlot, CountsReportsPerUtcDayUpToTheLast) {
  struct Case {
    const char* name;
    std::vector<double> times;
    double last;
    std::vector<size_t> lastDays;  // the plot's final days, oldest first
    size_t total;                  // counted in the plot
  };
  const Case cases[] = {
      {"one day", {kNoon, kNoon + 60}, kNoon + 60, {2}, 2},
      {"midnight parts days", {kNoon + 11.9 * 3600, kNoon + 12.1 * 3600}, kNoon + 12.1 * 3600, {1, 1}, 2},
      {"a gap of days", {kNoon - 3 * kDay, kNoon}, kNoon, {1, 0, 0, 1}, 2},
      {"older than the plot", {kNoon - 40 * kDay, kNoon}, kNoon, {1}, 1},
  };
  for (const Case& c : cases) {
    auto perDay = ReportsPerDay(At(c.times), c.last, kPlotDays);
    ASSERT_EQ(perDay.size(), kPlotDays) << c.name;
    std::vector<size_t> tail(perDay.end() - static_cast<ptrdiff_t>(c.lastDays.size()), perDay.end());
    EXPECT_EQ(tail, c.lastDays) << c.name;
    size_t total = 0;
    for (size_t n : perDay) total += n;
    EXPECT_EQ(total, c.total) << c.name;
  }
}

TEST(CrashPlot, DrawsABarPerDayWithReportsScaledToTheBusiest) {
  std::vector<size_t> perDay(kPlotDays, 0);
  perDay[kPlotDays - 1] = 4;
  perDay[kPlotDays - 3] = 2;
  std::string svg = DayPlot(perDay);
  EXPECT_EQ(svg.rfind("<svg ", 0), 0u);
  EXPECT_EQ(Count(svg, "<rect class=\"day\""), 2u);
  EXPECT_NE(svg.find("height=\"38\" fill"), std::string::npos) << svg;
  EXPECT_NE(svg.find("height=\"19\" fill"), std::string::npos) << svg;
  EXPECT_NE(svg.find("aria-label=\"6 reports in 30 days\""), std::string::npos);
  EXPECT_EQ(svg.find("<script"), std::string::npos);
  EXPECT_EQ(Count(DayPlot(std::vector<size_t>(kPlotDays, 0)), "<rect"), 0u);
}

}  // namespace
}  // namespace ost::reference
