// SPDX-License-Identifier: MIT
// The GStreamer recorder and the voice notes on it, against a real sound
// server started by the test that plays a 440 Hz tone; the notes are read
// back by a real media reader.

#include "feedback/ui/voice/gst_voice_recorder.h"

#include <gtest/gtest.h>

#include <optional>

#include "feedback/voice_notes.h"
#include "platform/files.h"
#include "tests/feedback/voice_test_support.h"
#include "tests/support/sound_server.h"

namespace ost {
namespace {

using namespace std::chrono_literals;
using namespace test;

class VoiceRecordingTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.running()) << "pulseaudio did not start";
    setenv("PULSE_SERVER", server.address().c_str(), 1);
  }
  void TearDown() override { unsetenv("PULSE_SERVER"); }

  // Checks that `bytes` are an MP4 file holding AAC, one channel, 22,050 Hz;
  // returns its duration in seconds.
  double CheckNote(const std::string& bytes) {
    std::string file = scratch.write("note.m4a", bytes);
    std::string description = DescribeMedia(file);
    EXPECT_NE(description.find("container format: ISO MP4/M4A"), std::string::npos) << description;
    EXPECT_NE(description.find("audio codec: MPEG-4 AAC"), std::string::npos) << description;
    EXPECT_NE(description.find("rate=(int)22050"), std::string::npos) << description;
    EXPECT_NE(description.find("channels=(int)1"), std::string::npos) << description;
    return MediaDuration(description);
  }
  std::vector<std::string> filesLeft() const { return RecordingFiles(environment.runtimeDir()); }

  VoiceTestEnvironment environment;
  SoundServer server;
  TempDir scratch;
  RecordingHost host;
  VoiceNotes notes{host};
};

TEST_F(VoiceRecordingTest, VoiceThenVoiceHandsThePageTheNote) {
  notes.toggleVoice();
  ASSERT_TRUE(RunLoopUntil([&] { return !host.calls.empty(); }, 10s));
  ASSERT_EQ(host.calls, std::vector<std::string>{kVoiceRecordingScript});
  ASSERT_EQ(filesLeft().size(), 1u);
  RunLoopFor(1500ms);
  notes.toggleVoice();
  ASSERT_TRUE(RunLoopUntil([&] { return host.calls.size() == 2; }, 10s));

  auto arguments = VoiceCallArguments(host.calls[1]);
  ASSERT_TRUE(arguments) << host.calls[1].substr(0, 200);
  EXPECT_EQ(arguments->second, kFinishedMessage);
  auto bytes = DataUrlBytes(arguments->first);
  ASSERT_TRUE(bytes) << arguments->first.substr(0, 100);
  // The note holds the audio that arrived: a sound server started for the
  // test may deliver its first audio late on a busy machine, so only an
  // empty note or one longer than the recording fails here.
  double duration = CheckNote(*bytes);
  EXPECT_GT(duration, 0.1);
  EXPECT_LT(duration, 5.0);
  EXPECT_EQ(filesLeft(), std::vector<std::string>{});
  EXPECT_FALSE(notes.recording());
}

TEST_F(VoiceRecordingTest, LimitEndsTheRecordingByItselfAtExactlyThatLength) {
  struct Ended : VoiceRecorderDelegate {
    void voiceRecorderDidStart(VoiceRecorder&, bool ok) override { started = ok; }
    void voiceRecorderDidFinish(VoiceRecorder&, bool ok) override { success = ok, done = true; }
    bool started = false, done = false, success = false;
  } ended;
  std::string path = scratch.file("limit.m4a");
  auto recorder = CreateGstVoiceRecorder(path);
  ASSERT_TRUE(recorder);
  recorder->setDelegate(&ended);
  ASSERT_TRUE(recorder->recordForDuration(1.0));
  EXPECT_TRUE(recorder->isRecording());
  ASSERT_TRUE(RunLoopUntil([&] { return ended.done; }, 20s));
  EXPECT_TRUE(ended.started);
  EXPECT_TRUE(ended.success);
  EXPECT_FALSE(recorder->isRecording());
  auto bytes = ReadFile(path);
  ASSERT_TRUE(bytes);
  // 22,050 samples, in whole AAC frames of 1,024.
  EXPECT_NEAR(CheckNote(*bytes), 1.0, 0.06);
}

TEST_F(VoiceRecordingTest, ClearVoiceDuringRecordingSendsNothingAndLeavesNoFile) {
  notes.toggleVoice();
  ASSERT_TRUE(RunLoopUntil([&] { return !host.calls.empty(); }, 10s));
  RunLoopFor(500ms);
  notes.discardRecording();
  EXPECT_EQ(filesLeft(), std::vector<std::string>{});
  RunLoopFor(1s);
  EXPECT_EQ(host.calls, std::vector<std::string>{kVoiceRecordingScript});
  EXPECT_EQ(filesLeft(), std::vector<std::string>{});
}

TEST_F(VoiceRecordingTest, ClearVoiceWhileTheStopIsFinishingTheFileSendsNothing) {
  notes.toggleVoice();
  ASSERT_TRUE(RunLoopUntil([&] { return !host.calls.empty(); }, 10s));
  RunLoopFor(500ms);
  notes.toggleVoice();  // the end-of-stream is on its way
  notes.discardRecording();
  RunLoopFor(1s);
  EXPECT_EQ(host.calls, std::vector<std::string>{kVoiceRecordingScript});
  EXPECT_EQ(filesLeft(), std::vector<std::string>{});
}

// A stop right after the start, before the encoder has given out its first
// frame (it needs 2,048 samples, about 93 ms): the page gets a note that a
// real decoder plays, or the failure message; never a "finished" note that
// holds no audio. Several stops, each a little later than the one before.
TEST_F(VoiceRecordingTest, QuickStopGivesAPlayableNoteOrTheFailureMessage) {
  for (int delayMs : {0, 0, 10, 20, 40, 60, 80, 100, 150}) {
    SCOPED_TRACE(testing::Message() << "stopped after " << delayMs << " ms");
    host.calls.clear();
    notes.toggleVoice();
    ASSERT_TRUE(RunLoopUntil([&] { return !host.calls.empty(); }, 20s));
    ASSERT_EQ(host.calls, std::vector<std::string>{kVoiceRecordingScript});
    RunLoopFor(std::chrono::milliseconds(delayMs));
    notes.toggleVoice();
    ASSERT_TRUE(RunLoopUntil([&] { return host.calls.size() == 2; }, 20s));
    auto arguments = VoiceCallArguments(host.calls[1]);
    ASSERT_TRUE(arguments) << host.calls[1].substr(0, 200);
    if (arguments->second == kFinishedMessage) {
      auto bytes = DataUrlBytes(arguments->first);
      ASSERT_TRUE(bytes);
      EXPECT_GT(DecodedSamples(scratch.write("quick.m4a", *bytes)), 0) << "a finished note of " << bytes->size()
                                                                        << " bytes holds no audio";
    } else {
      EXPECT_EQ(arguments->first, "");
      EXPECT_EQ(arguments->second, kFailedMessage);
    }
  }
  RunLoopFor(100ms);
  EXPECT_EQ(filesLeft(), std::vector<std::string>{});
}

// Capture that cannot start, whether no sound server answers or the server
// has no source to capture from: the page gets the permission message alone
// and never hears that a recording started.
struct NoCaptureCase {
  const char* name;
  bool serverWithoutSource;  // otherwise: no sound server at all
};

void PrintTo(const NoCaptureCase& c, std::ostream* out) { *out << c.name; }

class NoCaptureTest : public testing::TestWithParam<NoCaptureCase> {};

TEST_P(NoCaptureTest, GivesThePermissionMessageAloneAndLeavesNoFile) {
  VoiceTestEnvironment environment;
  std::optional<SoundServer> server;
  if (GetParam().serverWithoutSource) {
    server.emplace(SoundServer::Capture::None);
    ASSERT_TRUE(server->running()) << "pulseaudio did not start";
  }
  setenv("PULSE_SERVER", server ? server->address().c_str() : NoSoundServerAddress().c_str(), 1);
  RecordingHost host;
  VoiceNotes notes(host);
  notes.toggleVoice();
  ASSERT_TRUE(RunLoopUntil([&] { return !host.calls.empty(); }, 20s));
  // Anything that would follow the first call has come by then.
  RunLoopFor(1s);
  EXPECT_EQ(host.calls,
            std::vector<std::string>{"mirraneNativeVoice('', \"" + std::string(kPermissionMessage) + "\")"});
  EXPECT_FALSE(notes.recording());
  EXPECT_EQ(RecordingFiles(environment.runtimeDir()), std::vector<std::string>{});
  unsetenv("PULSE_SERVER");
}

INSTANTIATE_TEST_SUITE_P(Cases, NoCaptureTest,
                         testing::Values(NoCaptureCase{"no_sound_server", false},
                                         NoCaptureCase{"server_without_capture_source", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ost
