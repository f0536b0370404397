// SPDX-License-Identifier: MIT
#pragma once
// Voice notes of the feedback form: starting and stopping a recording for
// the page's "voice" action, throwing it away ("clearVoice", the window
// closing), and handing the finished note to the page as a data URL.
//
// The decisions are here; the recorder itself comes from the feedback UI
// module through VoiceNotesHost::makeVoiceRecorder. Main thread only,
// except where a function says otherwise.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "feedback/voice_recorder.h"

namespace ost {

// A note handed to the page holds from 1 to this many bytes.
inline constexpr size_t kVoiceNoteMaxBytes = 4194304;
// A recording ends by itself after this many seconds.
inline constexpr double kVoiceNoteSeconds = 120.0;
// The call telling the page that a recording has started.
inline constexpr char kVoiceRecordingScript[] = "mirraneNativeRecording()";

// The call telling the page that no recording could start (access refused,
// or capture did not start), with the translated permission message.
std::string VoiceFailedStartScript();

// The call after a recording ended other than by being discarded. `bytes`
// is the recording file's content, or nothing when the recording did not
// succeed or the file could not be read. From 1 to kVoiceNoteMaxBytes bytes
// give the data URL "data:audio/mp4;base64,…" and the translated "finished"
// message; anything else an empty data URL and the translated "failed or too
// large" message. Any thread.
std::string VoiceEndScript(const std::optional<std::string>& bytes);

// "mirrane-feedback-<UUID>.m4a" with a new random UUID in upper case.
std::string VoiceNoteFileName();

// The whole file when it is a regular file of at most `limit` bytes;
// otherwise "limit + 1 bytes" (its first limit + 1 bytes), so that a larger
// file is still recognised as too large without being read whole; nothing
// when it cannot be read.
std::optional<std::string> ReadFileUpTo(const std::string& path, size_t limit);

// What the voice notes need of the feedback host.
class VoiceNotesHost {
 public:
  // Whether the feedback window is on screen.
  virtual bool voiceWindowVisible() = 0;
  // Evaluates `script` in the page, later, on the main thread (runJS:).
  virtual void runVoiceScript(const std::string& script) = 0;
  // A recorder writing to `path`; nullptr when none can be made.
  virtual std::unique_ptr<VoiceRecorder> makeVoiceRecorder(const std::string& path) = 0;

 protected:
  ~VoiceNotesHost() = default;
};

class VoiceNotes final : private VoiceRecorderDelegate {
 public:
  explicit VoiceNotes(VoiceNotesHost& host);
  ~VoiceNotes();  // discards a recording in progress
  VoiceNotes(const VoiceNotes&) = delete;
  VoiceNotes& operator=(const VoiceNotes&) = delete;

  // The action "voice": stops the recording in progress (its end then
  // reaches the page), or asks for access and starts one. There is no
  // microphone permission to ask for on this desktop: the answer is
  // "granted", and it goes through the main queue like any answer. The page
  // hears "mirraneNativeRecording()" once the first audio has come, or the
  // permission message alone when capture cannot start; when no private
  // temporary folder can be had for the file, the failure message.
  void toggleVoice();
  // The answer to the access question. Any thread: it only queues the start
  // step onto the main queue.
  void accessAnswer(bool granted);
  // The action "clearVoice", and the window closing: stops a recording
  // without telling the page and deletes its file.
  void discardRecording();

  bool recording() const;

 private:
  void startStep(bool granted);
  void voiceRecorderDidStart(VoiceRecorder& recorder, bool started) override;
  void voiceRecorderDidFinish(VoiceRecorder& recorder, bool success) override;
  void releaseAfterCallback(VoiceRecorder& recorder);

  VoiceNotesHost& host_;
  std::unique_ptr<VoiceRecorder> recorder_;
  // Queued start steps hold it weakly, so that one that outlives the
  // object does nothing.
  std::shared_ptr<VoiceNotes*> self_;
};

}  // namespace ost
