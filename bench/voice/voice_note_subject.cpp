// SPDX-License-Identifier: MIT
// The subject of voice_bench: a voice note recorded the way the companion
// records one, by the recorder of the feedback UI module it loads (bound
// and loaded from lib/ostrelle/ beside bin/, through FeedbackFormUi, as the
// companion's root does), capturing from the sound server in PULSE_SERVER.
// It prints "recording" on standard output just before the recording
// starts and ends with _exit as soon as the recorder reports the end, so
// that its CPU time from that line to its exit is the recording's alone.
// Usage: voice_note_subject <file.m4a> <seconds>

#include <unistd.h>

#include <glib.h>

#include <cstdio>
#include <cstdlib>

#include "feedback/form_ui.h"
#include "feedback/voice_recorder.h"
#include "platform/module_loader.h"

namespace {

class EndOnFinish : public ost::VoiceRecorderDelegate {
 public:
  void voiceRecorderDidStart(ost::VoiceRecorder&, bool started) override {
    if (!started) End(2, "no audio came");
  }
  void voiceRecorderDidFinish(ost::VoiceRecorder&, bool success) override {
    End(success ? 0 : 3, success ? nullptr : "the note was not finished");
  }

 private:
  static void End(int status, const char* why) {
    if (why) std::fprintf(stderr, "voice_note_subject: %s\n", why);
    std::fflush(stdout);
    _exit(status);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: voice_note_subject <file.m4a> <seconds>\n");
    return 64;
  }
  ost::FeedbackFormUi ui(ost::InstalledModulePath(ost::feedback_ui::kModuleFile));
  std::unique_ptr<ost::VoiceRecorder> recorder = ui.createVoiceRecorder(argv[1]);
  if (!recorder) {
    std::fprintf(stderr, "voice_note_subject: the module made no recorder\n");
    return 1;
  }
  EndOnFinish delegate;
  recorder->setDelegate(&delegate);
  std::printf("recording\n");
  std::fflush(stdout);
  if (!recorder->recordForDuration(std::atof(argv[2]))) {
    std::fprintf(stderr, "voice_note_subject: the recording could not start\n");
    return 1;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 1;
}
