// SPDX-License-Identifier: MIT
#pragma once
// The voice recorder as the feedback host sees it: one recording into one
// file, at the fixed voice-note settings (AAC in MP4, 22,050 Hz, one
// channel, 64,000 bit/s). The feedback UI module makes recorders (with
// GStreamer); the host holds at most one. No platform type appears here.
// Main thread only: create, use and destroy a recorder on the thread that
// runs the GLib default main context; its end is reported there too.

#include <string>

namespace ost {

class VoiceRecorder;

// Told of a recording's start and of its end. After recordForDuration()
// returned true the delegate hears either voiceRecorderDidStart(false) and
// nothing more, or voiceRecorderDidFinish once, with
// voiceRecorderDidStart(true) before it when audio arrived before any stop.
class VoiceRecorderDelegate {
 public:
  // `started` is true once the first captured audio has arrived: the
  // recording is under way. False when capture failed before any audio (the
  // sound server has no source to capture from, for instance) or none came
  // in time; the recorder is then idle and its file may be partial or
  // missing.
  virtual void voiceRecorderDidStart(VoiceRecorder& recorder, bool started) = 0;
  // Told when a recording ends by a stop, by reaching its time limit, or by
  // a capture or encoding failure. `success` is true when the file at
  // recorder.path() was finished (an end-of-stream went through the whole
  // pipeline) and holds audio a decoder plays; false on failure or when the
  // stop came before the encoder had given out that much, and then the file
  // may be partial, empty or missing.
  // The delegate may destroy the recorder only after either call returns
  // (for instance from a main-queue task), not inside it.
  virtual void voiceRecorderDidFinish(VoiceRecorder& recorder, bool success) = 0;

 protected:
  ~VoiceRecorderDelegate() = default;
};

class VoiceRecorder {
 public:
  static constexpr int kSampleRate = 22050;
  static constexpr int kChannels = 1;
  static constexpr int kBitRate = 64000;

  virtual ~VoiceRecorder() = default;  // stops at once; reports nothing; leaves the file

  // The delegate to tell about the end; none (nullptr) tells nobody.
  virtual void setDelegate(VoiceRecorderDelegate* delegate) = 0;
  // Starts capturing into path() and ends by itself once `seconds` of audio
  // have been recorded, exactly as stop() would. Returns at once, without
  // waiting for audio: the delegate hears later whether audio came
  // (voiceRecorderDidStart). False when capture could not even be asked
  // for (no sound server, file not writable); the recorder is then idle and
  // reports nothing. Call at most once.
  virtual bool recordForDuration(double seconds) = 0;
  // True from a start that returned true until the outcome that ends it has
  // been reported (a failed start or the end).
  virtual bool isRecording() const = 0;
  // Ends the recording: the file is finished before the delegate hears of
  // it (voiceRecorderDidFinish, also when no audio had come yet). Does
  // nothing when not recording.
  virtual void stop() = 0;
  // The file the recorder writes. It is the caller's to delete.
  virtual const std::string& path() const = 0;
};

}  // namespace ost
