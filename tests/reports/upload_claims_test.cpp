// SPDX-License-Identifier: MIT
// Claims on report entries between real processes on a real claims file, and
// the order in which a flush tries the entries.

#include "reports/upload_claims.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "platform/files.h"
#include "tests/support/report_entries.h"
#include "tests/support/temp_dir.h"

namespace ost::test {
namespace {

using namespace std::chrono_literals;
using Outcome = UploadClaim::Outcome;

constexpr int kOutcomeBase = 10;

class UploadClaimTest : public ::testing::Test {
 protected:
  // A child process's attempt to claim `id`; nothing when the child did not
  // report one.
  std::optional<Outcome> childTakes(const std::string& id) {
    pid_t pid = fork();
    if (pid == 0) {
      UploadClaim claim;
      _exit(kOutcomeBase + static_cast<int>(claim.take(path, id)));
    }
    if (pid < 0) return std::nullopt;
    auto status = WaitForExit(pid, 10s);
    if (!status) KillAndReap(pid);
    if (!status || !status->exited || status->code < kOutcomeBase) return std::nullopt;
    return static_cast<Outcome>(status->code - kOutcomeBase);
  }

  // A child that claims `id`, tells the test, then does `rest` (which must
  // not return while the test needs the child). The test learns the outcome
  // through `taken`.
  pid_t childHolding(const std::string& id, Outcome& taken, const std::function<void()>& rest) {
    int told[2];
    if (pipe(told) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
      close(told[0]);
      auto* claim = new UploadClaim;  // never released by the child itself
      char outcome = static_cast<char>(claim->take(path, id));
      if (write(told[1], &outcome, 1) != 1) _exit(1);
      rest();
      _exit(0);
    }
    close(told[1]);
    char outcome = -1;
    bool heard = read(told[0], &outcome, 1) == 1;
    close(told[0]);
    taken = heard ? static_cast<Outcome>(outcome) : Outcome::Unavailable;
    return pid;
  }

  TempDir dir;
  const std::string path = dir.file(kUploadClaimsFileName);
};

TEST_F(UploadClaimTest, AClaimKeepsOthersOffThatEntryUntilItIsGivenUp) {
  UploadClaim claim;
  ASSERT_EQ(claim.take(path, "11111111-2222-4333-8444-555555555555"), Outcome::Taken);
  EXPECT_TRUE(claim.held());
  EXPECT_EQ(childTakes("11111111-2222-4333-8444-555555555555"), Outcome::HeldElsewhere);
  // Another object of the same process is another claimant.
  UploadClaim other;
  EXPECT_EQ(other.take(path, "11111111-2222-4333-8444-555555555555"), Outcome::HeldElsewhere);
  EXPECT_FALSE(other.held());
  // Other entries are free.
  EXPECT_EQ(childTakes("22222222-2222-4333-8444-555555555555"), Outcome::Taken);
  EXPECT_EQ(other.take(path, "22222222-2222-4333-8444-555555555555"), Outcome::Taken);

  claim.release();
  EXPECT_FALSE(claim.held());
  EXPECT_EQ(childTakes("11111111-2222-4333-8444-555555555555"), Outcome::Taken);
  // Taking another entry gives up the one held; so does destruction, and a
  // claim moved away is held by its new owner alone.
  ASSERT_EQ(other.take(path, "11111111-2222-4333-8444-555555555555"), Outcome::Taken);
  EXPECT_EQ(childTakes("22222222-2222-4333-8444-555555555555"), Outcome::Taken);
  {
    UploadClaim moved = std::move(other);
    EXPECT_EQ(childTakes("11111111-2222-4333-8444-555555555555"), Outcome::HeldElsewhere);
  }
  EXPECT_EQ(childTakes("11111111-2222-4333-8444-555555555555"), Outcome::Taken);

  // The claims file stays an empty file of the user's alone.
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, 0);
}

// The lease ends with its claimant: a process killed while it holds a claim
// leaves the entry free.
TEST_F(UploadClaimTest, AClaimEndsWhenItsClaimantIsKilled) {
  Outcome taken{};
  pid_t holder = childHolding("A", taken, [] { pause(); });
  ASSERT_GT(holder, 0);
  ASSERT_EQ(taken, Outcome::Taken);
  UploadClaim claim;
  EXPECT_EQ(claim.take(path, "A"), Outcome::HeldElsewhere);
  KillAndReap(holder);
  EXPECT_EQ(claim.take(path, "A"), Outcome::Taken);
}

// A program the claimant starts in its place does not hold the claim on: the
// claim is given up when the claimant's image goes.
TEST_F(UploadClaimTest, AProgramStartedByTheClaimantDoesNotInheritTheClaim) {
  Outcome taken{};
  pid_t holder = childHolding("A", taken, [] {
    execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  });
  ASSERT_GT(holder, 0);
  ASSERT_EQ(taken, Outcome::Taken);
  // The child has replaced itself once its command line is sleep's.
  ASSERT_TRUE(WaitUntil(
      [&] {
        auto line = ReadFile("/proc/" + std::to_string(holder) + "/cmdline");
        return line && line->starts_with("sleep");
      },
      10s));
  UploadClaim claim;
  EXPECT_EQ(claim.take(path, "A"), Outcome::Taken);
  KillAndReap(holder);
}

TEST_F(UploadClaimTest, ClaimsFileThatIsNoRegularFileMakesClaimsUnavailableWithoutBlocking) {
  struct Case {
    const char* name;
    std::function<bool(const std::string&)> plant;
  };
  const std::string elsewhere = dir.file("elsewhere");
  const std::vector<Case> cases = {
      {"FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }},
      {"folder", [](const std::string& p) { return mkdir(p.c_str(), 0700) == 0; }},
      {"link to a missing file", [&](const std::string& p) { return symlink(elsewhere.c_str(), p.c_str()) == 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    const std::string planted = folder.file(kUploadClaimsFileName);
    ASSERT_TRUE(c.plant(planted));
    UploadClaim claim;
    EXPECT_EQ(claim.take(planted, "A"), Outcome::Unavailable);
    EXPECT_FALSE(claim.held());
  }
  EXPECT_FALSE(ReadFile(elsewhere)) << "the link was followed";
}

// Entries claimed elsewhere are passed over; without claims at all the first
// candidate goes unclaimed.
TEST_F(UploadClaimTest, ClaimFirstTakesTheFirstEntryNobodyElseHolds) {
  auto candidates = [] {
    PlistArray queue{Entry("A", "CONTROL_FAILED"), Entry("B", "SIGNAL_6"), Entry("C", "CONTROL_FAILED")};
    return UploadCandidates(queue, std::nullopt);
  };
  UploadClaim heldA, heldB;
  ASSERT_EQ(heldA.take(path, "A"), Outcome::Taken);
  ASSERT_EQ(heldB.take(path, "B"), Outcome::Taken);

  UploadClaim mine;
  auto chosen = ClaimFirst(candidates(), path, mine);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->id, "C");
  EXPECT_TRUE(mine.held());
  UploadClaim none;
  EXPECT_FALSE(ClaimFirst(candidates(), path, none));
  EXPECT_FALSE(none.held());

  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0700), 0);
  UploadClaim unclaimed;
  chosen = ClaimFirst(candidates(), dir.file("folder"), unclaimed);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->id, "A");
  EXPECT_FALSE(unclaimed.held());
}

TEST(UploadCandidates, TheNamedUnsentEntryGoesFirstAndTheOthersKeepQueueOrder) {
  PlistDict sent = Entry("S", "SIGNAL_11");
  Set(sent, "sent", 1700000001.5);
  PlistDict noCode = Entry("N", "CONTROL_FAILED");
  Set(noCode, "code", int64_t{4});
  const PlistArray queue{Entry("A", "CONTROL_FAILED"), sent, Entry("B", "HELPER_INSTALL_FAILED"), noCode,
                         Entry("C", "SIGNAL_6")};
  struct Case {
    std::optional<std::string> first;
    std::vector<std::string> order;
  };
  const std::vector<Case> cases = {
      {std::nullopt, {"A", "B", "C"}},
      {"C", {"C", "A", "B"}},
      {"B", {"B", "A", "C"}},
      {"A", {"A", "B", "C"}},
      // Sent, unusable or unknown: the queue's order alone.
      {"S", {"A", "B", "C"}},
      {"N", {"A", "B", "C"}},
      {"Z", {"A", "B", "C"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first.value_or("(none)"));
    std::vector<std::string> order;
    for (const auto& candidate : UploadCandidates(queue, c.first)) order.push_back(candidate.id);
    EXPECT_EQ(order, c.order);
  }
  EXPECT_EQ(SelectUpload(queue)->id, "A");
  EXPECT_TRUE(UploadCandidates({}, "A").empty());
}

}  // namespace
}  // namespace ost::test
