// SPDX-License-Identifier: MIT
// The real companion under a real parent, reporting to the real reference
// service on this build's feedback address.

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "tests/support/real_processes.h"
#include "tests/support/report_entries.h"

namespace ost {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// False when the wait gave no status (the process did not end in time), so a timeout fails the
// expectation instead of reading an empty optional.
bool ExitedWith(const std::optional<test::ExitStatus>& status, int code) { return status && status->exitedWith(code); }

// Like ExitedWith, but true only for a process ended by `signal`; a normal exit or a timeout gives
// false.
bool DiedFrom(const std::optional<test::ExitStatus>& status, int signal) { return status && status->killedBy(signal); }

// Reads the queue entry's "id" string. An entry that is not a dictionary, has no "id", or has a
// non-string "id" gives an empty string, which then fails the comparison with a report's
// clientEventID.
std::string EntryId(const PlistValue& entry) {
  const auto* dict = entry.as<PlistDict>();
  const PlistValue* id = dict ? Find(*dict, "id") : nullptr;
  return id && id->as<std::string>() ? *id->as<std::string>() : "";
}

class CrashUploadTest : public ::testing::Test {
 protected:
  void SetUp() override { home.setConsent(true); }

  std::string serviceData() const { return home.path() + "/service"; }

  // Parses without exceptions, so a malformed stored line becomes a discarded value that fails the
  // field checks below rather than aborting the test.
  std::vector<json> stored() const {
    std::vector<json> reports;
    for (const auto& line : test::StoredReports(serviceData())) reports.push_back(json::parse(line, nullptr, false));
    return reports;
  }

  // Both the report's type and its feedback's type must be the same category. The diagnostics must
  // begin with the SIGNAL_11 code line and first-occurrence field (rfind at 0 is a prefix test)
  // and end with one occurrence, so the crash was counted once.
  static void ExpectCrashReport(const json& report) {
    EXPECT_EQ(report["type"], "闪退或卡顿");
    const json& feedback = report["feedback"];
    EXPECT_EQ(feedback["type"], "闪退或卡顿");
    EXPECT_EQ(feedback["automatic"], true);
    EXPECT_EQ(feedback["description"], "Automatic report: SIGNAL_11");
    EXPECT_EQ(feedback["diagnostics"].get<std::string>().rfind("code: SIGNAL_11\nfirstOccurredAtUnix: ", 0), 0u);
    EXPECT_TRUE(feedback["diagnostics"].get<std::string>().ends_with("\noccurrences: 1"));
  }

  test::TempHome home;
};

// The service runs before the parent starts, so the crash report goes out during this companion's
// own life, and the companion then exits 0 on its own.
TEST_F(CrashUploadTest, ACrashIsReportedAndTheCompanionThenExits) {
  test::ReferenceService service(OSTRELLE_REFERENCE_PORT, serviceData());
  ASSERT_TRUE(service.running());
  test::ParentWithCompanion parent;
  ASSERT_TRUE(parent.started());

  parent.command("crash " + std::to_string(SIGSEGV));
  EXPECT_TRUE(DiedFrom(parent.waitParent(10s), SIGSEGV));
  EXPECT_TRUE(ExitedWith(parent.waitCompanion(30s), 0));
  // The parent announced its crash; the companion wrote nothing at all.
  std::string output = parent.laterOutput();
  // Exactly one line, beginning "crash ": any line the companion wrote would raise the newline
  // count above 1.
  EXPECT_EQ(output.rfind("crash ", 0), 0u) << output;
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;

  auto reports = stored();
  ASSERT_EQ(reports.size(), 1u);
  ExpectCrashReport(reports[0]);
  auto queue = home.queue();
  ASSERT_TRUE(queue);
  ASSERT_EQ(queue->size(), 1u);
  // The single queue entry is marked sent, and its id is what the service received as
  // clientEventID, tying the stored report to that entry.
  EXPECT_TRUE(test::IsSent((*queue)[0]));
  EXPECT_EQ(reports[0]["feedback"]["clientEventID"], EntryId((*queue)[0]));
  EXPECT_TRUE(ExitedWith(service.stop(), 0));
}

// The first companion runs with no service on the port, so its upload fails and the entry stays
// queued unsent; a second companion with the service up must send it without a new crash.
TEST_F(CrashUploadTest, AReportTheServiceMissedGoesOutWithTheNextCompanion) {
  {
    test::ParentWithCompanion parent;
    ASSERT_TRUE(parent.started());
    parent.command("crash " + std::to_string(SIGSEGV));
    EXPECT_TRUE(DiedFrom(parent.waitParent(10s), SIGSEGV));
    EXPECT_TRUE(ExitedWith(parent.waitCompanion(30s), 0));
  }
  auto queue = home.queue();
  ASSERT_TRUE(queue);
  ASSERT_EQ(queue->size(), 1u);
  EXPECT_FALSE(test::IsSent((*queue)[0]));

  test::ReferenceService service(OSTRELLE_REFERENCE_PORT, serviceData());
  ASSERT_TRUE(service.running());
  test::ParentWithCompanion parent;
  ASSERT_TRUE(parent.started());
  // The new companion sends what is queued as soon as it starts.
  ASSERT_TRUE(test::RunLoopUntil(
      [&] {
        auto now = home.queue();
        return now && now->size() == 1 && test::IsSent((*now)[0]);
      },
      20s));
  // A clean parent exit, so the second companion ends after it with status 0.
  parent.command("exit 0");
  EXPECT_TRUE(ExitedWith(parent.waitParent(10s), 0));
  EXPECT_TRUE(ExitedWith(parent.waitCompanion(10s), 0));

  auto reports = stored();
  ASSERT_EQ(reports.size(), 1u);
  ExpectCrashReport(reports[0]);
  // `queue` was read before the resend, so a matching id shows the resend kept the original
  // entry's id.
  EXPECT_EQ(reports[0]["feedback"]["clientEventID"], EntryId((*queue)[0]));
}

}  // namespace
}  // namespace ost
