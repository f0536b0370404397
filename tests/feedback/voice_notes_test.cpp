// SPDX-License-Identifier: MIT
// The voice notes' decisions, with a recorder double that writes real files
// into a real per-user temporary folder: which call the page gets, with
// which message, for each outcome the recorder reports; and which files are
// left afterwards.

#include "feedback/voice_notes.h"

#include <glib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <regex>

#include "platform/files.h"
#include "platform/glib_owned.h"
#include "platform/main_queue.h"
#include "platform/process_end.h"
#include "tests/feedback/voice_test_support.h"

namespace ost {
namespace {

using namespace std::chrono_literals;
using test::kFailedMessage;
using test::kFinishedMessage;
using test::kPermissionMessage;
using test::RecordingFiles;
using test::RunLoopFor;
using test::RunLoopUntil;

std::string VoiceCall(const std::string& url, const std::string& message) {
  return "mirraneNativeVoice(\"" + url + "\", \"" + message + "\")";
}
const std::string kFailedStart = "mirraneNativeVoice('', \"" + std::string(kPermissionMessage) + "\")";

// How a recorder double's start goes.
enum class Start {
  WithAudio,        // audio comes: the start is reported as under way
  RefusedAtOnce,    // recordForDuration() returns false
  NoAudioCaptured,  // capture fails before any audio: reported as a failed start
};

// Stands in for the GStreamer recorder: creates its file when it starts,
// as the file sink does, reports the start's outcome later from the main
// queue, as the sound arrives on another thread, and ends when the test
// says.
class FakeRecorder final : public VoiceRecorder {
 public:
  FakeRecorder(std::string path, Start start, int& alive) : path_(std::move(path)), start_(start), alive_(alive) {
    ++alive_;
  }
  ~FakeRecorder() override { --alive_; }
  void setDelegate(VoiceRecorderDelegate* delegate) override { delegate_ = delegate; }
  bool recordForDuration(double seconds) override {
    seconds_ = seconds;
    AtomicWriteFile(path_, "");
    recording_ = start_ != Start::RefusedAtOnce;
    if (recording_)
      MainQueueAsync([weak = std::weak_ptr<FakeRecorder*>(self_)] {
        if (auto self = weak.lock()) (*self)->reportStart();
      });
    return recording_;
  }
  bool isRecording() const override { return recording_; }
  void stop() override { stopped_ = recording_; }
  const std::string& path() const override { return path_; }

  // The recording ends: `content` is written to the file first, or the
  // file is removed when there is none.
  void end(bool success, const std::optional<std::string>& content) {
    if (content) AtomicWriteFile(path_, *content);
    else unlink(path_.c_str());
    recording_ = false;
    if (delegate_) delegate_->voiceRecorderDidFinish(*this, success);
  }
  bool stopped() const { return stopped_; }
  double seconds() const { return seconds_; }
  bool hasDelegate() const { return delegate_ != nullptr; }

 private:
  void reportStart() {
    bool started = start_ == Start::WithAudio;
    recording_ = started;
    if (delegate_) delegate_->voiceRecorderDidStart(*this, started);
  }

  std::string path_;
  Start start_;
  int& alive_;
  std::shared_ptr<FakeRecorder*> self_ = std::make_shared<FakeRecorder*>(this);
  VoiceRecorderDelegate* delegate_ = nullptr;
  bool recording_ = false;
  bool stopped_ = false;
  double seconds_ = 0;
};

class FakeHost final : public VoiceNotesHost {
 public:
  bool voiceWindowVisible() override { return visible; }
  void runVoiceScript(const std::string& script) override { calls.push_back(script); }
  std::unique_ptr<VoiceRecorder> makeVoiceRecorder(const std::string& path) override {
    paths.push_back(path);
    if (!canMake) return nullptr;
    auto recorder = std::make_unique<FakeRecorder>(path, start, alive);
    last = recorder.get();
    return recorder;
  }

  bool visible = true;
  bool canMake = true;
  Start start = Start::WithAudio;
  int alive = 0;
  FakeRecorder* last = nullptr;
  std::vector<std::string> paths;
  std::vector<std::string> calls;
};

class VoiceNotesTest : public testing::Test {
 protected:
  // Starts a recording as the page's "voice" does and waits for its call.
  void startRecording() {
    notes.toggleVoice();
    ASSERT_TRUE(RunLoopUntil([&] { return !host.calls.empty(); }));
    ASSERT_EQ(host.calls, std::vector<std::string>{kVoiceRecordingScript});
    ASSERT_NE(host.last, nullptr);
    ASSERT_TRUE(notes.recording());
  }
  std::vector<std::string> filesLeft() const { return RecordingFiles(environment.runtimeDir()); }

  test::VoiceTestEnvironment environment;
  FakeHost host;
  VoiceNotes notes{host};
};

TEST_F(VoiceNotesTest, RecordingFileIsNamedWithAFreshUpperCaseUuidInThePrivateFolder) {
  startRecording();
  std::regex shape(environment.runtimeDir() +
                   "/mirrane-feedback-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.m4a");
  EXPECT_TRUE(std::regex_match(host.paths.at(0), shape)) << host.paths.at(0);
  EXPECT_EQ(host.last->seconds(), 120.0);
  EXPECT_NE(VoiceNoteFileName(), VoiceNoteFileName());
}

struct EndCase {
  const char* name;
  bool success;
  std::optional<std::string> content;  // none: the file is gone
  std::optional<std::string> expectedCall;  // none: a data URL of the content
};

std::string Bytes(size_t n) { return std::string(n, '\x5a'); }

const EndCase kEndCases[] = {
    {"handed_over", true, std::string("abc"), VoiceCall("data:audio/mp4;base64,YWJj", kFinishedMessage)},
    {"handed_over_at_the_size_limit", true, Bytes(kVoiceNoteMaxBytes), std::nullopt},
    {"empty_file", true, std::string(), VoiceCall("", kFailedMessage)},
    {"one_byte_over_the_size_limit", true, Bytes(kVoiceNoteMaxBytes + 1), VoiceCall("", kFailedMessage)},
    {"unreadable_file", true, std::nullopt, VoiceCall("", kFailedMessage)},
    {"ended_without_success", false, std::string("abc"), VoiceCall("", kFailedMessage)},
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class VoiceEndTest : public VoiceNotesTest, public testing::WithParamInterface<EndCase> {};

TEST_P(VoiceEndTest, PageGetsOneCallAndTheFileIsDeleted) {
  const EndCase& c = GetParam();
  startRecording();
  notes.toggleVoice();  // the second "voice" stops
  EXPECT_TRUE(host.last->stopped());
  host.last->end(c.success, c.content);

  ASSERT_EQ(host.calls.size(), 2u);
  if (c.expectedCall) {
    EXPECT_EQ(host.calls[1], *c.expectedCall);
  } else {
    GCharsPtr encoded(g_base64_encode(reinterpret_cast<const guchar*>(c.content->data()), c.content->size()));
    EXPECT_EQ(host.calls[1], VoiceCall(std::string("data:audio/mp4;base64,") + encoded.get(), kFinishedMessage));
  }
  EXPECT_EQ(filesLeft(), std::vector<std::string>{});
  EXPECT_FALSE(notes.recording());
  // The recorder is released once it has returned from its callback.
  EXPECT_TRUE(RunLoopUntil([&] { return host.alive == 0; }));
  RunLoopFor(50ms);
  EXPECT_EQ(host.calls.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, VoiceEndTest, testing::ValuesIn(kEndCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VoiceNotesTest, ReachingTheLimitEndsLikeAStop) {
  startRecording();
  host.last->end(true, std::string("abc"));  // the recorder ends by itself
  EXPECT_EQ(host.calls.at(1), VoiceCall("data:audio/mp4;base64,YWJj", kFinishedMessage));
}

struct StartCase {
  const char* name;
  std::function<void(FakeHost&, VoiceNotes&, const std::string& runtimeDir)> act;
  std::vector<std::string> expectedCalls;
  size_t expectedRecorders;
};

const StartCase kStartCases[] = {
    {"recording_does_not_start",
     [](FakeHost& host, VoiceNotes& notes, const std::string&) {
       host.start = Start::RefusedAtOnce;
       notes.toggleVoice();
     },
     {kFailedStart}, 1},
    // The sound server is up but has nothing to capture from: the page is
    // never told that a recording started.
    {"capture_fails_before_any_audio",
     [](FakeHost& host, VoiceNotes& notes, const std::string&) {
       host.start = Start::NoAudioCaptured;
       notes.toggleVoice();
     },
     {kFailedStart}, 1},
    {"recorder_cannot_be_made",
     [](FakeHost& host, VoiceNotes& notes, const std::string&) {
       host.canMake = false;
       notes.toggleVoice();
     },
     {kFailedStart}, 1},
    {"access_refused",
     [](FakeHost&, VoiceNotes& notes, const std::string&) { notes.accessAnswer(false); },
     {kFailedStart}, 0},
    {"window_hidden_when_the_answer_comes",
     [](FakeHost& host, VoiceNotes& notes, const std::string&) {
       notes.toggleVoice();
       host.visible = false;  // closed before the queued start step runs
     },
     {}, 0},
    {"two_voice_actions_before_the_answer",
     [](FakeHost&, VoiceNotes& notes, const std::string&) {
       notes.toggleVoice();
       notes.toggleVoice();
     },
     {kVoiceRecordingScript}, 1},
    // Not a matter of the microphone: the failure message, not the
    // permission message that would send the user to the wrong place.
    {"no_private_temporary_folder",
     [](FakeHost&, VoiceNotes& notes, const std::string& runtimeDir) {
       // Neither the runtime folder (now open to others) nor the fallback
       // under $TMPDIR (someone else's folder of that name, here a file)
       // may hold a recording.
       chmod(runtimeDir.c_str(), 0755);
       std::string tmp = runtimeDir + "/tmp";
       mkdir(tmp.c_str(), 0777);
       AtomicWriteFile(tmp + "/ostrelle-" + std::to_string(geteuid()), "");
       setenv("TMPDIR", tmp.c_str(), 1);
       notes.toggleVoice();
     },
     {VoiceCall("", kFailedMessage)}, 0},
};

void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }

class VoiceStartTest : public VoiceNotesTest, public testing::WithParamInterface<StartCase> {};

TEST_P(VoiceStartTest, StartStepChecks) {
  const StartCase& c = GetParam();
  c.act(host, notes, environment.runtimeDir());
  EXPECT_TRUE(host.calls.empty()) << "the start step ran inside the caller";
  RunLoopFor(100ms);
  EXPECT_EQ(host.calls, c.expectedCalls);
  EXPECT_EQ(host.paths.size(), c.expectedRecorders);
  // Only a recording in progress keeps its file.
  bool recording = c.expectedCalls == std::vector<std::string>{kVoiceRecordingScript};
  EXPECT_EQ(filesLeft().size(), recording ? 1u : 0u);
  if (c.expectedCalls != std::vector<std::string>{kVoiceRecordingScript}) {
    EXPECT_EQ(host.alive, 0);
  }
  unsetenv("TMPDIR");
}

INSTANTIATE_TEST_SUITE_P(Cases, VoiceStartTest, testing::ValuesIn(kStartCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The fallback folder is ours but its mode has drifted (an older build, a
// umask, a copy): it is set back to 0700 and the recording goes there.
TEST_F(VoiceNotesTest, OwnTemporaryFolderWithAWrongModeIsRepairedAndRecordedInto) {
  chmod(environment.runtimeDir().c_str(), 0755);  // the session's folder: refused, left alone
  std::string tmp = environment.runtimeDir() + "/tmp";
  std::string fallback = tmp + "/ostrelle-" + std::to_string(geteuid());
  mkdir(tmp.c_str(), 01777);
  mkdir(fallback.c_str(), 0700);
  chmod(fallback.c_str(), 0775);
  setenv("TMPDIR", tmp.c_str(), 1);
  startRecording();
  unsetenv("TMPDIR");
  EXPECT_EQ(host.paths.at(0).rfind(fallback + "/mirrane-feedback-", 0), 0u) << host.paths.at(0);
  struct stat st;
  ASSERT_EQ(lstat(fallback.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(RecordingFiles(fallback).size(), 1u);
  notes.discardRecording();
  EXPECT_EQ(RecordingFiles(fallback), std::vector<std::string>{});
}

TEST_F(VoiceNotesTest, DiscardDuringRecordingTellsThePageNothingAndDeletesTheFile) {
  startRecording();
  ASSERT_EQ(filesLeft().size(), 1u);
  notes.discardRecording();
  EXPECT_EQ(host.alive, 0);
  EXPECT_FALSE(notes.recording());
  EXPECT_EQ(filesLeft(), std::vector<std::string>{});
  RunLoopFor(50ms);
  EXPECT_EQ(host.calls.size(), 1u);

  notes.discardRecording();  // while idle: nothing
  RunLoopFor(50ms);
  EXPECT_EQ(host.calls.size(), 1u);
  // A new "voice" records into a new file.
  notes.toggleVoice();
  ASSERT_TRUE(RunLoopUntil([&] { return host.calls.size() == 2; }));
  EXPECT_EQ(host.calls[1], kVoiceRecordingScript);
  EXPECT_NE(host.paths.at(0), host.paths.at(1));
}

TEST_F(VoiceNotesTest, CompanionEndingWhileRecordingLeavesNoFile) {
  pid_t child = fork();
  if (child == 0) {
    FakeHost childHost;
    VoiceNotes childNotes(childHost);
    childNotes.toggleVoice();
    RunLoopUntil([&] { return childNotes.recording(); });
    EndProcess(RecordingFiles(environment.runtimeDir()).size() == 1 ? 0 : 3);
  }
  int status = 0;
  ASSERT_TRUE(RunLoopUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, 10s));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child never had a recording file";
  EXPECT_EQ(filesLeft(), std::vector<std::string>{});
}

TEST(ReadFileUpTo, ReadsWholeSmallFilesAndStopsOneBytePastTheLimit) {
  test::TempDir dir;
  EXPECT_EQ(ReadFileUpTo(dir.write("small", "12345"), 5), "12345");
  EXPECT_EQ(ReadFileUpTo(dir.write("large", "123456789"), 5), "123456");
  EXPECT_EQ(ReadFileUpTo(dir.write("empty", ""), 5), "");
  EXPECT_EQ(ReadFileUpTo(dir.path(), 5), std::nullopt);
  EXPECT_EQ(ReadFileUpTo(dir.file("missing"), 5), std::nullopt);
}

}  // namespace
}  // namespace ost
