// SPDX-License-Identifier: MIT
#include "tests/feedback/voice_test_support.h"

#include <glib.h>
#include <gst/gst.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "feedback/ui/voice/gst_owned.h"
#include "feedback/ui/voice/gst_voice_recorder.h"
#include "platform/glib_owned.h"
#include "tests/support/command_output.h"

namespace ost::test {

// Makes the runtime folder inside the fresh temporary folder with mode 0700, then points
// XDG_RUNTIME_DIR, XDG_CONFIG_HOME and HOME into that folder, so recording files and settings land
// where the test can inspect them; nothing here restores these variables afterwards.
VoiceTestEnvironment::VoiceTestEnvironment() : runtime_(dir_.path() + "/runtime") {
  mkdir(runtime_.c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir_.path() + "/config").c_str(), 1);
  setenv("HOME", dir_.path().c_str(), 1);
  // English is forced so the messages the page receives can be compared with the English constants
  // kFinishedMessage, kFailedMessage and kPermissionMessage.
  setenv("LANGUAGE", "en", 1);
}

// Only direct entries whose names start with "mirrane-feedback-" are kept, in directory order; a
// missing or unreadable folder gives an empty list, because the error_code form of
// directory_iterator yields an end iterator instead of throwing.
std::vector<std::string> RecordingFiles(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::string name = entry.path().filename();
    if (name.starts_with("mirrane-feedback-")) names.push_back(name);
  }
  return names;
}

}  // namespace ost::test

namespace ost::test {

// The reader's standard error is merged into the returned text, so a failure message comes back to
// the caller instead of an empty string.
std::string DescribeMedia(const std::string& path) {
  // In English whatever the test's language, so that its words can be found.
  return CommandOutput("LANGUAGE= LC_ALL=C gst-discoverer-1.0 -v '" + path + "' 2>&1");
}

// Reads the first "Duration: " as hours:minutes:seconds with fractional seconds; for example
// "Duration: 0:00:01.021" gives 0 × 3600 + 0 × 60 + 1.021 = 1.021, and a missing label or fields
// that do not parse give -1.
double MediaDuration(const std::string& description) {
  size_t at = description.find("Duration: ");
  unsigned hours, minutes;
  double seconds;
  if (at == std::string::npos ||
      sscanf(description.c_str() + at, "Duration: %u:%u:%lf", &hours, &minutes, &seconds) != 3)
    return -1;
  return hours * 3600.0 + minutes * 60.0 + seconds;
}

long DecodedSamples(const std::string& path) {
  // GStreamer is initialised here so this helper also works when no recorder has run yet in the
  // process.
  gst_init(nullptr, nullptr);
  GError* error = nullptr;
  // The path is a property, never part of the description.
  GstObjectPtr<GstElement> pipeline(gst_parse_launch(
      "filesrc name=file ! decodebin ! audioconvert ! audio/x-raw,format=S16LE,channels=1 ! fakesink name=sink",
      &error));
  // The parse error is taken into ownership before the pipeline is tested, because
  // gst_parse_launch can return a pipeline together with a recoverable error.
  GErrorPtr parseError(error);
  if (!pipeline) return -1;
  GstObjectPtr<GstElement> file(gst_bin_get_by_name(GST_BIN(pipeline.get()), "file"));
  g_object_set(file.get(), "location", path.c_str(), nullptr);
  // Atomic because the probe runs on the streaming thread while this function waits on the bus.
  std::atomic<long> bytes{0};
  GstObjectPtr<GstElement> sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
  GstObjectPtr<GstPad> pad(gst_element_get_static_pad(sink.get(), "sink"));
  // The probe adds up the size of every buffer reaching the sink; the counter is passed without a
  // destroy notify, so the pipeline is set to NULL below before the counter goes out of scope.
  gst_pad_add_probe(
      pad.get(), GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo* info, gpointer counted) {
        static_cast<std::atomic<long>*>(counted)->fetch_add(
            static_cast<long>(gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info))));
        return GST_PAD_PROBE_OK;
      },
      &bytes, nullptr);
  gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
  GstObjectPtr<GstBus> bus(gst_element_get_bus(pipeline.get()));
  // Waits up to 20 seconds for the first end-of-stream or error; a timeout gives a null message.
  GstMessagePtr end(gst_bus_timed_pop_filtered(bus.get(), 20 * GST_SECOND,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
  // Only an end-of-stream counts as a finished decode: an error or a timeout gives -1, while a
  // file that decodes to nothing gives 0.
  bool decoded = end && GST_MESSAGE_TYPE(end.get()) == GST_MESSAGE_EOS;
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  // The caps force mono S16LE, two bytes per sample; for example 44,100 bytes counted give 22,050
  // samples, one second at 22,050 Hz.
  return decoded ? bytes.load() / 2 : -1;
}

// The text between "mirraneNativeVoice(" and the final ")" is wrapped in brackets and parsed as a
// JSON array, so the JSON parser decodes the string escapes in both arguments.
std::optional<std::pair<std::string, std::string>> VoiceCallArguments(const std::string& call) {
  static const std::string prefix = "mirraneNativeVoice(";
  if (!call.starts_with(prefix) || !call.ends_with(")")) return std::nullopt;
  // With no callback and exceptions off, malformed text gives a discarded value, which fails the
  // is_array check below instead of throwing.
  auto arguments = nlohmann::json::parse("[" + call.substr(prefix.size(), call.size() - prefix.size() - 1) + "]",
                                         nullptr, false);
  if (!arguments.is_array() || arguments.size() != 2 || !arguments[0].is_string() || !arguments[1].is_string())
    return std::nullopt;
  return std::pair{arguments[0].get<std::string>(), arguments[1].get<std::string>()};
}

// Only the prefix is checked; the decoded byte count sets the string's length, so zero bytes
// inside the audio are kept.
std::optional<std::string> DataUrlBytes(const std::string& url) {
  static const std::string prefix = "data:audio/mp4;base64,";
  if (!url.starts_with(prefix)) return std::nullopt;
  gsize size = 0;
  GCharsPtr bytes(reinterpret_cast<char*>(g_base64_decode(url.c_str() + prefix.size(), &size)));
  return std::string(bytes.get(), size);
}

}  // namespace ost::test

namespace ost::test {

// Each recording VoiceNotes asks for goes to a real GStreamer recorder writing to the path it is
// given.
std::unique_ptr<VoiceRecorder> RecordingHost::makeVoiceRecorder(const std::string& path) {
  return CreateGstVoiceRecorder(path);
}

}  // namespace ost::test
