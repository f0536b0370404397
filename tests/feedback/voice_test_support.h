// SPDX-License-Identifier: MIT
#pragma once
// Shared by the voice-note tests: an isolated language (English) and
// per-user temporary folder, and the recording files left; the main loop
// waiters come from tests/support/wait.h.

#include <functional>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "feedback/voice_notes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace ost::test {

// Points XDG_RUNTIME_DIR at a fresh 0700 folder and the settings at an
// empty one, with English as the language. Call before the first
// translation.
class VoiceTestEnvironment {
 public:
  VoiceTestEnvironment();
  const std::string& runtimeDir() const { return runtime_; }

 private:
  TempDir dir_;
  std::string runtime_;
};

// The names in `folder` that look like recording files.
std::vector<std::string> RecordingFiles(const std::string& folder);

// The English messages.
inline constexpr char kFinishedMessage[] = "Recording finished. You can play it back";
inline constexpr char kFailedMessage[] = "Recording failed or exceeded the size limit";
inline constexpr char kPermissionMessage[] = "Cannot record. Please check the microphone permission";

}  // namespace ost::test

namespace ost::test {

// What a real media reader (gst-discoverer-1.0 -v) says of a file.
std::string DescribeMedia(const std::string& path);
// The duration in DescribeMedia's text, in seconds; -1 when none.
double MediaDuration(const std::string& description);
// How many samples a real decoder (demuxer, AAC decoder, conversion to one
// channel of 16-bit samples) gets out of the file at `path`; -1 when the
// decoding fails or does not end within 20 s.
long DecodedSamples(const std::string& path);

// Splits a call "mirraneNativeVoice(<json>, <json>)" into its two strings;
// nothing when the call has another shape.
std::optional<std::pair<std::string, std::string>> VoiceCallArguments(const std::string& call);

// The bytes of a "data:audio/mp4;base64,…" URL; nothing for another prefix.
std::optional<std::string> DataUrlBytes(const std::string& url);

}  // namespace ost::test

namespace ost::test {

// A feedback host whose window is always visible, that records with the
// GStreamer recorder and keeps every script call the page would get.
class RecordingHost final : public VoiceNotesHost {
 public:
  bool voiceWindowVisible() override { return true; }
  void runVoiceScript(const std::string& script) override { calls.push_back(script); }
  std::unique_ptr<VoiceRecorder> makeVoiceRecorder(const std::string& path) override;
  std::vector<std::string> calls;
};

}  // namespace ost::test
