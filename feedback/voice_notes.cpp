// SPDX-License-Identifier: MIT
#include "feedback/voice_notes.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "localization/translation.h"
#include "platform/files.h"
#include "platform/glib_owned.h"
#include "platform/main_queue.h"
#include "platform/process_end.h"
#include "platform/temp_folder.h"

namespace ost {
namespace {

std::string JsonText(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string Base64(const std::string& bytes) {
  return GCharsPtr(g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size())).get();
}

// Deletes a recording file and takes it off the list EndProcess deletes.
void DeleteRecordingFile(const std::string& path) {
  unlink(path.c_str());
  KeepFileAtEnd(path);
}

}  // namespace

std::string VoiceFailedStartScript() {
  return "mirraneNativeVoice('', " + JsonText(OstLocalized("无法录音，请检查麦克风权限")) + ")";
}

std::string VoiceEndScript(const std::optional<std::string>& bytes) {
  std::string url;
  if (bytes && !bytes->empty() && bytes->size() <= kVoiceNoteMaxBytes)
    url = "data:audio/mp4;base64," + Base64(*bytes);
  std::string message = url.empty() ? OstLocalized("录音失败或超过大小限制") : OstLocalized("录音已完成，可试听");
  return "mirraneNativeVoice(" + JsonText(url) + ", " + JsonText(message) + ")";
}

std::string VoiceNoteFileName() {
  std::string text = GCharsPtr(g_uuid_string_random()).get();
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return g_ascii_toupper(c); });
  return "mirrane-feedback-" + text + ".m4a";
}

std::optional<std::string> ReadFileUpTo(const std::string& path, size_t limit) {
  ScopedFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat st;
  if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string bytes(std::min<size_t>(static_cast<size_t>(st.st_size), limit) + 1, '\0');
  size_t have = 0;
  while (have < bytes.size()) {
    ssize_t n = read(fd.get(), bytes.data() + have, bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  bytes.resize(have);
  return bytes;
}

VoiceNotes::VoiceNotes(VoiceNotesHost& host) : host_(host), self_(std::make_shared<VoiceNotes*>(this)) {}

VoiceNotes::~VoiceNotes() { discardRecording(); }

bool VoiceNotes::recording() const { return recorder_ && recorder_->isRecording(); }

void VoiceNotes::toggleVoice() {
  if (recording()) {
    recorder_->stop();
    return;
  }
  accessAnswer(true);
}

void VoiceNotes::accessAnswer(bool granted) {
  MainQueueAsync([weak = std::weak_ptr<VoiceNotes*>(self_), granted] {
    if (auto self = weak.lock()) (*self)->startStep(granted);
  });
}

void VoiceNotes::startStep(bool granted) {
  if (!host_.voiceWindowVisible() || recording()) return;
  if (!granted) {
    host_.runVoiceScript(VoiceFailedStartScript());
    return;
  }
  discardRecording();  // a finished recorder not yet cleared, if any
  auto folder = UserTemporaryDirectory();
  if (!folder) {
    // No private place for the file: a failure of this machine, not of the
    // microphone, so not the message that sends the user to its settings.
    host_.runVoiceScript(VoiceEndScript(std::nullopt));
    return;
  }
  std::string path = JoinPath(*folder, VoiceNoteFileName());
  // Marked before the file exists: the companion may end at any moment from
  // now on, and the file must not outlive it.
  RemoveFileAtEnd(path);
  recorder_ = host_.makeVoiceRecorder(path);
  if (!recorder_) KeepFileAtEnd(path);
  if (recorder_) recorder_->setDelegate(this);
  // The page hears that a recording started once audio has come
  // (voiceRecorderDidStart), not when capture is merely asked for.
  if (recorder_ && recorder_->recordForDuration(kVoiceNoteSeconds)) return;
  discardRecording();
  host_.runVoiceScript(VoiceFailedStartScript());
}

void VoiceNotes::voiceRecorderDidStart(VoiceRecorder& recorder, bool started) {
  if (started) {
    host_.runVoiceScript(kVoiceRecordingScript);
    return;
  }
  DeleteRecordingFile(recorder.path());
  releaseAfterCallback(recorder);
  host_.runVoiceScript(VoiceFailedStartScript());
}

void VoiceNotes::discardRecording() {
  std::unique_ptr<VoiceRecorder> recorder = std::move(recorder_);
  if (!recorder) return;
  recorder->setDelegate(nullptr);
  recorder->stop();
  std::string path = recorder->path();
  recorder.reset();  // the file is closed before it is deleted
  DeleteRecordingFile(path);
}

void VoiceNotes::voiceRecorderDidFinish(VoiceRecorder& recorder, bool success) {
  std::optional<std::string> bytes;
  if (success) bytes = ReadFileUpTo(recorder.path(), kVoiceNoteMaxBytes);
  host_.runVoiceScript(VoiceEndScript(bytes));
  DeleteRecordingFile(recorder.path());
  releaseAfterCallback(recorder);
}

// The recorder is still inside its own callback: it is released from the
// main queue, after it has returned.
void VoiceNotes::releaseAfterCallback(VoiceRecorder& recorder) {
  if (recorder_.get() != &recorder) return;
  std::shared_ptr<VoiceRecorder> finished = std::move(recorder_);
  MainQueueAsync([finished] {});
}

}  // namespace ost
