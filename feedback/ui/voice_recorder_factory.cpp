// SPDX-License-Identifier: MIT
// The module's voice recorder factory (feedback_ui.h).

#include "feedback/feedback_ui.h"
#include "feedback/ui/voice/gst_voice_recorder.h"

extern "C" __attribute__((visibility("default"))) ost::VoiceRecorder* OstCreateVoiceRecorder(const std::string& path) {
  try {
    return ost::CreateGstVoiceRecorder(path).release();
  } catch (...) {
    return nullptr;
  }
}
