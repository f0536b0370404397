// SPDX-License-Identifier: MIT
// Under load: the real companion records a command byte every few
// milliseconds while it uploads to the real reference service. Every
// occurrence the queue counted reaches the service, once.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "tests/support/real_processes.h"
#include "tests/support/report_entries.h"

namespace ost {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

int64_t CountIn(const PlistValue& entry) {
  const auto* dict = entry.as<PlistDict>();
  const PlistValue* count = dict ? Find(*dict, "count") : nullptr;
  return count && count->as<int64_t>() ? *count->as<int64_t>() : 0;
}

int64_t OccurrencesIn(const json& report) {
  std::string diagnostics = report["feedback"].value("diagnostics", "");
  auto at = diagnostics.rfind("occurrences: ");
  return at == std::string::npos ? 0 : std::stoll(diagnostics.substr(at + 13));
}

TEST(OccurrencesUnderLoad, EveryCountedOccurrenceReachesTheServiceOnce) {
  test::TempHome home;
  home.setConsent(true);
  const std::string data = home.path() + "/service";
  test::ReferenceService service(OSTRELLE_REFERENCE_PORT, data);
  ASSERT_TRUE(service.running());
  test::ParentWithCompanion parent;
  ASSERT_TRUE(parent.started());

  // The delayed flush starts 3 seconds after the first byte; bytes keep
  // coming through several uploads.
  const auto end = std::chrono::steady_clock::now() + 7s;
  while (std::chrono::steady_clock::now() < end) {
    parent.command("send c");
    std::this_thread::sleep_for(10ms);
  }
  // The flush chain goes on until an upload saw no new occurrence. An
  // upload the busy service failed waits for the next trigger: 'u' is one.
  auto nudge = std::chrono::steady_clock::now();
  ASSERT_TRUE(test::RunLoopUntil(
      [&] {
        if (std::chrono::steady_clock::now() - nudge > 1s) {
          parent.command("send u");
          nudge = std::chrono::steady_clock::now();
        }
        auto queue = home.queue();
        if (!queue || queue->empty()) return false;
        for (const auto& entry : *queue)
          if (!test::IsSent(entry)) return false;
        return true;
      },
      60s))
      << "entries stayed unsent: " << WritePlistXml(PlistValue(home.queue().value_or(PlistArray{})));
  parent.command("exit 0");
  EXPECT_TRUE(parent.waitParent(10s));
  EXPECT_TRUE(parent.waitCompanion(10s));

  int64_t counted = 0, reported = 0;
  const auto queue = home.queue();
  for (const auto& entry : queue.value_or(PlistArray{})) counted += CountIn(entry);
  auto stored = test::StoredReports(data);
  for (const auto& line : stored) reported += OccurrencesIn(json::parse(line));
  EXPECT_GT(stored.size(), 1u) << "no occurrence arrived during an upload";
  EXPECT_GT(counted, 100);
  EXPECT_EQ(reported, counted) << stored.size() << " reports";
}

}  // namespace
}  // namespace ost
