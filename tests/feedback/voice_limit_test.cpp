// SPDX-License-Identifier: MIT
// A voice note left running ends by itself after 120 seconds and reaches
// the page like a stopped one. It takes the full two minutes: CTest label
// "slow".

#include "feedback/ui/voice/gst_voice_recorder.h"

#include <gtest/gtest.h>

#include "feedback/voice_notes.h"
#include "tests/feedback/voice_test_support.h"
#include "tests/support/sound_server.h"

namespace ost {
namespace {

using namespace std::chrono_literals;
using namespace test;

TEST(VoiceNoteLimit, RecordingLeftRunningEndsByItselfWithTheHandOver) {
  VoiceTestEnvironment environment;
  SoundServer server;
  ASSERT_TRUE(server.running());
  setenv("PULSE_SERVER", server.address().c_str(), 1);
  RecordingHost host;
  VoiceNotes notes(host);
  notes.toggleVoice();
  ASSERT_TRUE(RunLoopUntil([&] { return !host.calls.empty(); }, 10s));
  ASSERT_EQ(host.calls, std::vector<std::string>{kVoiceRecordingScript});
  ASSERT_TRUE(RunLoopUntil([&] { return host.calls.size() == 2; }, 150s));

  auto arguments = VoiceCallArguments(host.calls[1]);
  ASSERT_TRUE(arguments);
  EXPECT_EQ(arguments->second, kFinishedMessage);
  auto bytes = DataUrlBytes(arguments->first);
  ASSERT_TRUE(bytes);
  TempDir scratch;
  std::string description = DescribeMedia(scratch.write("note.m4a", *bytes));
  EXPECT_NEAR(MediaDuration(description), 120.0, 0.1) << description;
  EXPECT_NE(description.find("rate=(int)22050"), std::string::npos);
  EXPECT_LT(bytes->size(), kVoiceNoteMaxBytes);
  EXPECT_FALSE(notes.recording());
  EXPECT_EQ(RecordingFiles(environment.runtimeDir()), std::vector<std::string>{});
}

}  // namespace
}  // namespace ost
