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

// Told once when a recording that started ends by a stop, by reaching its
// time limit, or by a capture or encoding failure.
class VoiceRecorderDelegate {
 public:
  // `success` is true when the file at recorder.path() was finished (an
  // end-of-stream went through the whole pipeline) and holds audio; false
  // on failure or when nothing was captured, and then the file may be
  // partial, empty or missing. The delegate may destroy the
  // recorder only after this call returns (for instance from a main-queue
  // task), not inside it.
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
  // have been recorded, exactly as stop() would. False when capture could
  // not start (no sound server, no capture device, file not writable); the
  // recorder is then idle and reports nothing. Call at most once.
  virtual bool recordForDuration(double seconds) = 0;
  // True from a successful start until the end has been reported.
  virtual bool isRecording() const = 0;
  // Ends the recording: the file is finished before the delegate hears of
  // it. Does nothing when not recording.
  virtual void stop() = 0;
  // The file the recorder writes. It is the caller's to delete.
  virtual const std::string& path() const = 0;
};

}  // namespace ost
