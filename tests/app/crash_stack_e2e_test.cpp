// SPDX-License-Identifier: MIT
// Where a crash happened: small parents of known shape, built with the
// tests, crash under the real companion, which captures their stacks out of
// process; the reports go to the real reference service.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>
#include <cstdio>
#include <fstream>
#include <memory>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "tests/support/command_output.h"
#include "tests/support/real_processes.h"
#include "tests/support/report_entries.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_home.h"

namespace ost {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// How long the crash handler waits for the companion at most.
constexpr auto kAnswerBound = 5s;

std::string Helper(const char* name) { return test::BinaryPath(name); }

std::vector<std::string> Functions(const json& frames) {
  std::vector<std::string> names;
  for (const json& frame : frames) names.push_back(frame.value("function", ""));
  return names;
}

// Whether `wanted` occur in `names` in this order, one right after another.
bool Consecutive(const std::vector<std::string>& names, const std::vector<std::string>& wanted) {
  return std::search(names.begin(), names.end(), wanted.begin(), wanted.end()) != names.end();
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : " < ") + (name.empty() ? "?" : name);
  return text;
}

class CrashStackTest : public ::testing::Test {
 protected:
  void SetUp() override { home.setConsent(true); }

  std::string serviceData() const { return home.path() + "/service"; }

  // The reference service on this build's feedback address, for the test.
  bool startService(const std::vector<std::string>& options = {}) {
    service = std::make_unique<test::ReferenceService>(OSTRELLE_REFERENCE_PORT, serviceData(), "", options);
    return service->running();
  }

  // The stored reports, oldest first.
  std::vector<json> stored() const {
    std::vector<json> reports;
    for (const auto& line : test::StoredReports(serviceData())) reports.insert(reports.begin(), json::parse(line, nullptr, false));
    return reports;
  }

  // Starts `parent` with the build's companion (or `companion`), crashes it
  // with `how` and returns how it ended and how long that took after the
  // command.
  struct Crashed {
    std::optional<test::ExitStatus> parent, companion;
    Clock::duration took{};
    std::string output;
  };
  Crashed crash(const std::string& how, const std::string& parent = Helper("stack_test_parent"),
                const std::string& companion = Helper("ostrelle-companion"), std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{parent, companion};
    argv.insert(argv.end(), extra.begin(), extra.end());
    test::ParentWithCompanion run(test::ParentCommand{argv});
    Crashed result;
    EXPECT_TRUE(run.started());
    // The library caught the crashes: ost_companion_catch_crashes gave 0.
    EXPECT_TRUE(run.greeting().ends_with(" 0")) << run.greeting();
    auto start = Clock::now();
    run.command(how);
    result.parent = run.waitParent(20s);
    result.took = Clock::now() - start;
    result.companion = run.waitCompanion(40s);
    result.output = run.laterOutput();
    return result;
  }

  // The one stored report's stack.
  json storedStack() {
    auto reports = stored();
    EXPECT_EQ(reports.size(), 1u);
    if (reports.size() != 1) return json();
    return reports[0]["feedback"].value("stack", json());
  }

  test::TempHome home;
  std::unique_ptr<test::ReferenceService> service;
};

struct StackCase {
  const char* name;
  const char* parent;   // the helper program
  const char* command;  // what it reads
  int signal;
  std::vector<std::string> frames;  // consecutive functions of the crashed thread
  bool fromTheTop;      // whether they start at frame 0
  const char* module;   // the file of frame 0, in the build's bin/; null: not checked
};

void PrintTo(const StackCase& c, std::ostream* out) { *out << c.name; }

class CrashStackCases : public CrashStackTest, public ::testing::WithParamInterface<StackCase> {};

TEST_P(CrashStackCases, TheReportCarriesTheCrashedThreadsFrames) {
  const StackCase& c = GetParam();
  ASSERT_TRUE(startService());
  Crashed crashed = crash(c.command, Helper(c.parent));
  EXPECT_TRUE(crashed.parent && crashed.parent->killedBy(c.signal)) << crashed.parent;
  EXPECT_TRUE(crashed.companion && crashed.companion->exitedWith(0)) << crashed.companion;

  json stack = storedStack();
  ASSERT_TRUE(stack.is_object()) << stack;
  EXPECT_EQ(stack["signal"], c.signal);
  ASSERT_FALSE(stack["threads"].empty());
  const json& thread = stack["threads"][0];
  EXPECT_EQ(thread["crashed"], true);
  auto names = Functions(thread["frames"]);
  if (c.fromTheTop) {
    ASSERT_GE(names.size(), c.frames.size()) << Joined(names);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + static_cast<ptrdiff_t>(c.frames.size())), c.frames)
        << Joined(names);
  } else {
    EXPECT_TRUE(Consecutive(names, c.frames)) << Joined(names);
  }
  // Every frame inside a module names it with its build id; the parent's
  // own frames name the parent's file.
  for (const json& frame : thread["frames"]) {
    if (!frame.contains("module")) continue;
    EXPECT_TRUE(frame.contains("buildId") || frame["module"].get<std::string>().starts_with("[")) << frame;
  }
  if (c.module) {
    EXPECT_EQ(thread["frames"][0].value("module", ""), Helper(c.module));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Parents, CrashStackCases,
    ::testing::Values(
        StackCase{"MainThread", "stack_test_parent", "segv-main", SIGSEGV, {"crash_here", "level_two", "main"}, true, "stack_test_parent"},
        StackCase{"SecondThread", "stack_test_parent", "segv-thread", SIGSEGV, {"crash_here", "level_two", "crashing_thread"}, true, "stack_test_parent"},
        // The handler runs on the alternate stack.
        StackCase{"StackOverflow", "stack_test_parent", "overflow", SIGSEGV, {"overflow", "overflow", "overflow"}, true, "stack_test_parent"},
        StackCase{"SharedLibrary", "stack_test_parent", "segv-library", SIGSEGV, {"stack_library_crash", "main"}, true, "libstack_test_library.so"},
        // std::terminate's abort(): the frames below abort reach the throw.
        StackCase{"UncaughtException", "stack_test_parent_cxx", "throw", SIGABRT, {"throw_here", "main"}, false, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CrashStackTest, ANullFunctionCallHasFrameZeroAtAddressZero) {
  ASSERT_TRUE(startService());
  Crashed crashed = crash("null-call");
  EXPECT_TRUE(crashed.parent && crashed.parent->killedBy(SIGSEGV)) << crashed.parent;
  json stack = storedStack();
  ASSERT_TRUE(stack.is_object());
  const json& frames = stack["threads"][0]["frames"];
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0], json({{"address", "0x0"}}));
  EXPECT_EQ(stack["address"], "0x0");
}

// The stripped copy has no .symtab: the exported crash_here is named from
// .dynsym, the static level_two not at all, and the build id and offsets
// are those of the unstripped file.
TEST_F(CrashStackTest, AStrippedParentKeepsBuildIdAndOffsets) {
  ASSERT_TRUE(startService());
  std::string stripped = Helper("stack_test_parent_stripped");
  std::string symbols = test::CommandOutput("nm -S --defined-only " + Helper("stack_test_parent"));
  auto range = [&](const std::string& name) {
    // "<value> <size> <type> <name>" lines.
    unsigned long long value = 0, size = 0;
    char type = 0;
    char found[128];
    for (size_t at = 0; at < symbols.size();) {
      size_t end = symbols.find('\n', at);
      std::string line = symbols.substr(at, end - at);
      if (sscanf(line.c_str(), "%llx %llx %c %127s", &value, &size, &type, found) == 4 && name == found)
        return std::make_pair(value, value + size);
      at = end == std::string::npos ? symbols.size() : end + 1;
    }
    return std::make_pair(0ull, 0ull);
  };
  ASSERT_TRUE(test::CommandOutput("nm " + stripped + " 2>&1").find("no symbols") != std::string::npos);

  Crashed crashed = crash("segv-main", stripped);
  EXPECT_TRUE(crashed.parent && crashed.parent->killedBy(SIGSEGV)) << crashed.parent;
  json stack = storedStack();
  ASSERT_TRUE(stack.is_object());
  const json& frames = stack["threads"][0]["frames"];
  ASSERT_GE(frames.size(), 3u);
  std::string buildId = test::CommandOutput("readelf -n " + Helper("stack_test_parent"));
  for (int i : {0, 1, 2}) {
    EXPECT_EQ(frames[i]["module"], stripped) << i;
    EXPECT_NE(buildId.find("Build ID: " + frames[i].value("buildId", "none")), std::string::npos) << buildId;
  }
  EXPECT_EQ(frames[0]["function"], "crash_here");
  EXPECT_FALSE(frames[1].contains("function")) << frames[1];
  const char* names[] = {"crash_here", "level_two", "main"};
  for (int i : {0, 1, 2}) {
    auto [low, high] = range(names[i]);
    unsigned long long offset = std::stoull(frames[i]["offset"].get<std::string>(), nullptr, 16);
    EXPECT_TRUE(low <= offset && offset < high) << names[i] << " " << frames[i] << " not in " << low << "-" << high;
  }
}

// The companion never asks a debuginfod server while the parent waits, even
// where the environment names one (distributions set DEBUGINFOD_URLS for
// their users): here one that accepts connections and never answers, for a
// stripped parent whose symbols the unwinder would look for.
TEST_F(CrashStackTest, TheCaptureAsksNoDebuginfodServer) {
  ASSERT_TRUE(startService());
  int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(silent, 16), 0);
  ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  test::ScopedEnvironment environment({std::make_pair(std::string("DEBUGINFOD_URLS"), url)});
  Crashed crashed = crash("segv-main", Helper("stack_test_parent_stripped"));
  close(silent);
  EXPECT_TRUE(crashed.parent && crashed.parent->killedBy(SIGSEGV)) << crashed.parent;
  EXPECT_LT(crashed.took, 2s);
  json stack = storedStack();
  ASSERT_TRUE(stack.is_object());
  EXPECT_EQ(stack["threads"][0]["frames"][0]["function"], "crash_here");
}

// What the parent maps is the parent's business, and is read as untrusted:
// a library replaced by a FIFO after it was loaded neither hangs the capture
// nor costs the crashed thread its frames.
TEST_F(CrashStackTest, AMappedLibraryReplacedByAFifoHangsNothing) {
  ASSERT_TRUE(startService());
  std::string library = home.path() + "/libreplaced.so";
  test::CommandOutput("cp " + Helper("libstack_test_library.so") + " " + library);
  test::ParentWithCompanion run(test::ParentCommand{{Helper("stack_test_parent"), Helper("ostrelle-companion")}});
  ASSERT_TRUE(run.started());
  run.command("load " + library);
  // Loaded before it is replaced: the parent's own load would wait on the FIFO.
  ASSERT_EQ(run.outputLine(10s), "loaded");
  ASSERT_EQ(unlink(library.c_str()), 0);
  ASSERT_EQ(mkfifo(library.c_str(), 0600), 0);
  auto start = Clock::now();
  run.command("segv-main");
  auto parent = run.waitParent(20s);
  EXPECT_TRUE(parent && parent->killedBy(SIGSEGV)) << parent;
  EXPECT_LT(Clock::now() - start, 3s);
  EXPECT_TRUE(run.waitCompanion(30s));
  EXPECT_EQ(run.laterOutput(), "");
  json stack = storedStack();
  ASSERT_TRUE(stack.is_object());
  auto names = Functions(stack["threads"][0]["frames"]);
  EXPECT_TRUE(Consecutive(names, {"crash_here", "level_two", "main"})) << Joined(names);
}

// A capture that blocks (here the unwinder's look for the stripped parent's
// debug file, "<file>.debug" beside it, which is a FIFO no one writes)
// holds the parent at most the capture's bound: it ends by its signal, the
// report is filed without a stack, and no capture is left waiting.
TEST_F(CrashStackTest, ABlockedCaptureLetsTheParentGoWithinTheBound) {
  ASSERT_TRUE(startService());
  std::string folder = home.path() + "/bin";
  std::string parent = folder + "/stack_test_parent_stripped";
  std::string fifo = parent + ".debug";
  test::CommandOutput("mkdir -p " + folder + " && cp " + Helper("stack_test_parent_stripped") + " " + parent);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A reader still blocked on the FIFO lets a writer open it, and the
  // writer's close lets that reader go: the test ends whatever the outcome.
  auto blockedReader = [&] {
    ScopedFd writer(open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    return writer.get() >= 0;
  };
  std::unique_ptr<void, std::function<void(void*)>> release(&fifo, [&](void*) { blockedReader(); });

  Crashed crashed = crash("segv-main", parent);
  EXPECT_TRUE(crashed.parent && crashed.parent->killedBy(SIGSEGV)) << crashed.parent;
  EXPECT_LT(crashed.took, kAnswerBound);
  EXPECT_FALSE(blockedReader());
  EXPECT_TRUE(crashed.companion && crashed.companion->exitedWith(0)) << crashed.companion;
  auto reports = stored();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["feedback"]["description"], "Automatic report: SIGNAL_11");
  EXPECT_FALSE(reports[0]["feedback"].contains("stack")) << reports[0];
}

// A module inside the home folder is named with "~", also when the home
// folder's path goes through a link: the report carries no user name.
TEST_F(CrashStackTest, PathsInTheHomeFolderAreWrittenWithATilde) {
  ASSERT_TRUE(startService());
  std::string linked = home.path() + "-link";
  ASSERT_EQ(symlink(home.path().c_str(), linked.c_str()), 0);
  test::ScopedEnvironment linkedHome({std::make_pair(std::string("HOME"), linked)});
  std::string copy = home.path() + "/bin/stack_test_parent";
  test::CommandOutput("mkdir -p " + home.path() + "/bin && cp " + Helper("stack_test_parent") + " " + copy);
  Crashed crashed = crash("segv-main", copy);
  EXPECT_TRUE(crashed.parent && crashed.parent->killedBy(SIGSEGV)) << crashed.parent;
  json stack = storedStack();
  ASSERT_TRUE(stack.is_object());
  EXPECT_EQ(stack["threads"][0]["frames"][0]["module"], "~/bin/stack_test_parent");
  EXPECT_EQ(stack.dump().find(home.path()), std::string::npos);
  unlink(linked.c_str());
}

// The application's own handler, installed before, still runs, and the
// application ends by the signal as it would without the library.
TEST_F(CrashStackTest, TheEarlierHandlerRunsAndTheExitStatusStays) {
  ASSERT_TRUE(startService());
  Crashed crashed = crash("segv-main", Helper("stack_test_parent"), Helper("ostrelle-companion"), {"--earlier-handler"});
  EXPECT_TRUE(crashed.parent && crashed.parent->killedBy(SIGSEGV)) << crashed.parent;
  EXPECT_EQ(crashed.output, "earlier handler\n");
  json stack = storedStack();
  ASSERT_TRUE(stack.is_object());
  EXPECT_EQ(Functions(stack["threads"][0]["frames"])[0], "crash_here");
}

// A signal the application ignores, raised rather than caused by a fault,
// stays ignored: the application goes on and ends normally, no crash filed.
TEST_F(CrashStackTest, AnIgnoredSignalThatWasSentStaysIgnored) {
  test::ParentWithCompanion run(
      test::ParentCommand{{Helper("stack_test_parent"), Helper("ostrelle-companion"), "--ignore-trap"}});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.greeting().ends_with(" 0")) << run.greeting();
  run.command("raise-trap");
  auto parent = run.waitParent(20s);
  EXPECT_TRUE(parent && parent->exitedWith(0)) << parent;
  EXPECT_TRUE(run.waitCompanion(20s));
  EXPECT_EQ(run.laterOutput(), "survived\n");
  auto queue = home.queue();
  EXPECT_TRUE(!queue || queue->empty());
}

// 200 threads: the record stays within its bounds, the crashed thread first
// and whole.
TEST_F(CrashStackTest, ManyThreadsAreBounded) {
  ASSERT_TRUE(startService());
  Crashed crashed = crash("threads 200");
  EXPECT_TRUE(crashed.parent && crashed.parent->killedBy(SIGSEGV)) << crashed.parent;
  json stack = storedStack();
  ASSERT_TRUE(stack.is_object());
  EXPECT_LE(stack.dump().size(), 65536u);
  EXPECT_EQ(stack["truncated"], true);
  EXPECT_LE(stack["threads"].size(), 64u);
  EXPECT_GE(stack["threads"].size(), 2u);
  EXPECT_EQ(stack["threads"][0]["crashed"], true);
  auto names = Functions(stack["threads"][0]["frames"]);
  EXPECT_TRUE(Consecutive(names, {"crash_here", "level_two", "main"})) << Joined(names);
  for (size_t i = 1; i < stack["threads"].size(); ++i) EXPECT_EQ(stack["threads"][i]["crashed"], false);
}

// Where the companion cannot trace the parent (a seccomp filter refuses it
// ptrace, as a sandbox would), the report is filed without a stack, at once.
TEST_F(CrashStackTest, RefusedTracingFilesTheReportWithoutAStack) {
  ASSERT_TRUE(startService());
  test::ScopedEnvironment environment(
      {{"OSTRELLE_STAND_IN", "refuse-ptrace"}, {"OSTRELLE_REAL_COMPANION", Helper("ostrelle-companion")}});
  Crashed crashed = crash("segv-main", Helper("stack_test_parent"), Helper("stack_test_stand_in_companion"));
  EXPECT_TRUE(crashed.parent && crashed.parent->killedBy(SIGSEGV)) << crashed.parent;
  EXPECT_LT(crashed.took, kAnswerBound);
  EXPECT_TRUE(crashed.companion && crashed.companion->exitedWith(0)) << crashed.companion;
  auto reports = stored();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["feedback"]["description"], "Automatic report: SIGNAL_11");
  EXPECT_FALSE(reports[0]["feedback"].contains("stack")) << reports[0];
}

// A companion that hangs keeps the application at most the bound; one that
// dies while capturing, or is gone before the crash, not at all.
struct AbsentCase {
  const char* name;
  const char* standIn;  // "" for the real companion, killed before the crash
  Clock::duration atLeast, below;
};

bool Ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t paren = text.rfind(')');
  return paren == std::string::npos || text.compare(paren, 3, ") Z") == 0;
}

void PrintTo(const AbsentCase& c, std::ostream* out) { *out << c.name; }

class CompanionAway : public CrashStackTest, public ::testing::WithParamInterface<AbsentCase> {};

TEST_P(CompanionAway, TheApplicationEndsByItsSignalWithinTheBound) {
  const AbsentCase& c = GetParam();
  test::ScopedEnvironment environment({std::make_pair(std::string("OSTRELLE_STAND_IN"), std::string(c.standIn))});
  std::string companion = *c.standIn ? Helper("stack_test_stand_in_companion") : Helper("ostrelle-companion");
  test::ParentWithCompanion run(test::ParentCommand{{Helper("stack_test_parent"), companion}});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.greeting().ends_with(" 0")) << run.greeting();
  if (!*c.standIn) {
    // The parent's child: a zombie until the parent reaps it or ends.
    kill(run.companionPid(), SIGKILL);
    ASSERT_TRUE(test::WaitUntil([&] { return Ended(run.companionPid()); }, 10s));
  }
  auto start = Clock::now();
  run.command("segv-main");
  auto parent = run.waitParent(20s);
  auto took = Clock::now() - start;
  EXPECT_TRUE(parent && parent->killedBy(SIGSEGV)) << parent;
  EXPECT_GE(took, c.atLeast);
  EXPECT_LT(took, c.below);
}

INSTANTIATE_TEST_SUITE_P(Companions, CompanionAway,
                         ::testing::Values(AbsentCase{"Hangs", "hang", kAnswerBound - 100ms, kAnswerBound + 3s},
                                           AbsentCase{"DiesOnTheMessage", "die", 0s, 3s},
                                           // Ends by itself 6 s on, holding the thread stopped.
                                           AbsentCase{"DiesWhileTracing", "die-tracing", 6s - 100ms, 9s},
                                           AbsentCase{"NotRunning", "", 0s, 3s}),
                         [](const auto& info) { return std::string(info.param.name); });

// A forked child of the application that crashes is not the application:
// it ends by its signal at once, nothing is captured or filed for it, and
// the application ends normally.
TEST_F(CrashStackTest, AForkedChildsCrashIsNotTheApplications) {
  test::ParentWithCompanion run(test::ParentCommand{{Helper("stack_test_parent"), Helper("ostrelle-companion")}});
  ASSERT_TRUE(run.started());
  run.command("fork-child");
  auto parent = run.waitParent(20s);
  EXPECT_TRUE(parent && parent->exitedWith(0)) << parent;
  EXPECT_TRUE(run.waitCompanion(20s));
  std::string output = run.laterOutput();
  int signal = 0;
  long long took = -1;
  ASSERT_EQ(sscanf(output.c_str(), "child %d %lld", &signal, &took), 2) << output;
  EXPECT_EQ(signal, SIGSEGV);
  EXPECT_LT(took, 3000);
  auto queue = home.queue();
  EXPECT_TRUE(!queue || queue->empty());
}

// Two crashes of the same code merge into one entry, which keeps the first
// crash's stack.
TEST_F(CrashStackTest, TwoCrashesMergeAndKeepTheFirstStack) {
  // No service: the entry stays queued.
  Crashed first = crash("segv-main");
  EXPECT_TRUE(first.parent && first.parent->killedBy(SIGSEGV));
  Crashed second = crash("segv-thread");
  EXPECT_TRUE(second.parent && second.parent->killedBy(SIGSEGV));
  auto queue = home.queue();
  ASSERT_TRUE(queue);
  ASSERT_EQ(queue->size(), 1u);
  const auto* entry = (*queue)[0].as<PlistDict>();
  ASSERT_TRUE(entry);
  EXPECT_EQ(*Find(*entry, "count")->number(), 2);
  const PlistValue* text = Find(*entry, "stack");
  ASSERT_TRUE(text && text->as<std::string>());
  json stack = json::parse(*text->as<std::string>(), nullptr, false);
  auto names = Functions(stack["threads"][0]["frames"]);
  EXPECT_TRUE(Consecutive(names, {"crash_here", "level_two", "main"})) << Joined(names);
}

// Ten minutes on: the entries sent are out of the merge window, so the
// next crash of the same code is a report of its own.
void AgeQueue(const test::TempHome& home) {
  auto queue = home.queue();
  ASSERT_TRUE(queue);
  for (PlistValue& value : *queue) {
    auto* entry = value.as<PlistDict>();
    ASSERT_TRUE(entry);
    for (const char* key : {"first", "sent"})
      if (const PlistValue* at = Find(*entry, key)) Set(*entry, key, *at->number() - 700);
  }
  home.writeQueue(*queue);
}

httplib::Result Fetch(const std::string& method, const std::string& path, const std::string& body = "") {
  httplib::SSLClient client("127.0.0.1", OSTRELLE_REFERENCE_PORT);
  client.enable_server_certificate_verification(false);
  client.set_read_timeout(30, 0);
  if (method == "POST") return client.Post(path, body, "application/json");
  return client.Get(path);
}

// The groups of the crash page: each group's heading and report count.
std::vector<std::pair<std::string, int>> Groups(const std::string& page) {
  std::vector<std::pair<std::string, int>> groups;
  for (size_t at = page.find("<details class=\"group\">"); at != std::string::npos;
       at = page.find("<details class=\"group\">", at + 1)) {
    size_t h2 = page.find("<h2>", at) + 4;
    size_t count = page.find("<span class=\"count\">", at) + 20;
    groups.emplace_back(page.substr(h2, page.find("</h2>", h2) - h2), atoi(page.c_str() + count));
  }
  return groups;
}

// Two crashes of the same place make one group, a third elsewhere another;
// the user's words about a crash show under its report.
TEST_F(CrashStackTest, TheServiceGroupsCrashesByWhereTheyHappened) {
  ASSERT_TRUE(startService());
  for (const char* how : {"segv-main", "segv-main", "segv-library"}) {
    Crashed crashed = crash(how);
    ASSERT_TRUE(crashed.parent && crashed.parent->killedBy(SIGSEGV)) << how;
    ASSERT_TRUE(crashed.companion && crashed.companion->exitedWith(0)) << how;
    AgeQueue(home);
  }
  auto reports = stored();
  ASSERT_EQ(reports.size(), 3u);
  std::string reportEvent = reports[2]["feedback"]["clientEventID"];
  json words = {{"type", "闪退或卡顿"}, {"description", "it <crashed> when I pressed save"},
                {"incident", {{"kind", "crash"}, {"code", "SIGNAL_11"}, {"reportClientEventID", reportEvent}}}};
  auto posted = Fetch("POST", "/feedback/api/feedback", words.dump());
  ASSERT_TRUE(posted && posted->status == 201);

  auto page = Fetch("GET", "/feedback/crashes");
  ASSERT_TRUE(page && page->status == 200);
  EXPECT_EQ(page->get_header_value("Content-Security-Policy").find("script"), std::string::npos);
  EXPECT_EQ(page->body.find("<script"), std::string::npos);
  auto groups = Groups(page->body);
  ASSERT_EQ(groups.size(), 2u) << page->body;
  // The group seen last first: the library's crash.
  EXPECT_TRUE(groups[0].first.starts_with("stack_library_crash ← main")) << groups[0].first;
  EXPECT_EQ(groups[0].second, 1);
  EXPECT_EQ(groups[1].first, "crash_here ← level_two ← main");
  EXPECT_EQ(groups[1].second, 2);
  // A bar a day with reports: one per group (two for the group whose
  // crashes straddle midnight).
  size_t bars = 0;
  for (size_t at = page->body.find("<rect class=\"day\""); at != std::string::npos;
       at = page->body.find("<rect class=\"day\"", at + 1))
    ++bars;
  EXPECT_GE(bars, 2u);
  EXPECT_LE(bars, 3u);
  EXPECT_NE(page->body.find("it &lt;crashed&gt; when I pressed save"), std::string::npos);
}

// The unstripped test parent's build id and a debug file made from it.
std::string BuildIdOf(const std::string& file) {
  std::string notes = test::CommandOutput("readelf -n " + file);
  size_t at = notes.find("Build ID: ");
  return at == std::string::npos ? "" : notes.substr(at + 10, notes.find('\n', at) - at - 10);
}

bool MakeDebugFile(const std::string& from, const std::string& to) {
  test::CommandOutput("mkdir -p $(dirname " + to + ") && objcopy --only-keep-debug " + from + " " + to);
  return access(to.c_str(), R_OK) == 0;
}

// A frame the crashed machine had no name for (the stripped parent's
// static level_two) is named on the crash page, with its source line, from
// the debug file the service is given: found by build id in a folder given
// with --debug-files, or served by a debuginfod server DEBUGINFOD_URLS
// names (here a small one of the test's own, which counts what it is asked).
TEST_F(CrashStackTest, TheServiceNamesFramesFromTheDebugFilesItIsGiven) {
  std::string unstripped = Helper("stack_test_parent");
  std::string buildId = BuildIdOf(unstripped);
  ASSERT_EQ(buildId.size(), 40u);
  std::string debugFile = home.path() + "/debug/.build-id/" + buildId.substr(0, 2) + "/" + buildId.substr(2) + ".debug";
  ASSERT_TRUE(MakeDebugFile(unstripped, debugFile));

  httplib::Server debuginfod;
  std::atomic<int> asked{0};
  debuginfod.Get("/buildid/" + buildId + "/debuginfo", [&](const httplib::Request&, httplib::Response& res) {
    ++asked;
    res.set_content(*ReadFile(debugFile), "application/octet-stream");
  });
  int port = debuginfod.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { debuginfod.listen_after_bind(); });
  // Stopped and joined however the test leaves.
  std::unique_ptr<void, std::function<void(void*)>> stopServing(&debuginfod, [&](void*) {
    debuginfod.stop();
    serving.join();
  });

  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool fromServer;
  } cases[] = {{"a folder of debug files", {"--debug-files", home.path() + "/debug"}, false},
               {"a debuginfod server", {}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A service and a queue of the case's own: the first case's report,
    // sent, would absorb the second's.
    std::filesystem::remove_all(serviceData());
    home.writeQueue({});
    test::ScopedEnvironment environment(
        {std::make_pair(std::string("DEBUGINFOD_URLS"), c.fromServer ? "http://127.0.0.1:" + std::to_string(port) : ""),
         std::make_pair(std::string("DEBUGINFOD_CACHE_PATH"), home.path() + "/debuginfod-cache")});
    ASSERT_TRUE(startService(c.options));
    Crashed crashed = crash("segv-main", Helper("stack_test_parent_stripped"));
    ASSERT_TRUE(crashed.parent && crashed.parent->killedBy(SIGSEGV));
    json stack = storedStack();
    ASSERT_TRUE(stack.is_object());
    ASSERT_FALSE(stack["threads"][0]["frames"][1].contains("function"));

    auto page = Fetch("GET", "/feedback/crashes");
    ASSERT_TRUE(page && page->status == 200);
    auto groups = Groups(page->body);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].first, "crash_here ← level_two ← main");
    EXPECT_NE(page->body.find("<li><b>level_two</b>"), std::string::npos) << page->body;
    EXPECT_NE(page->body.find("stack_parent.c:"), std::string::npos);
    EXPECT_EQ(asked.load() > 0, c.fromServer);
    service.reset();
  }
}

}  // namespace
}  // namespace ost
