// SPDX-License-Identifier: MIT
#include "feedback/ui/voice/gst_voice_recorder.h"

#include <gst/gst.h>

#include <atomic>
#include <cmath>

#include "feedback/ui/voice/gst_owned.h"

namespace ost {
namespace {

// Posted on the bus by the streaming thread when the limit is reached; the
// main thread then stops the recording as a stop() would.
constexpr char kLimitReached[] = "ost-voice-limit-reached";
// Posted on the bus by the streaming thread with the first captured audio;
// the main thread then tells the delegate that the recording is under way.
constexpr char kFirstAudio[] = "ost-voice-first-audio";
// A start without audio by then fails, so that a source that never
// delivers cannot leave the page waiting. A sound server that has just
// started can take a second or two on a busy machine.
constexpr guint kStartTimeoutMs = 10000;
// A stop whose end-of-stream has not reached the bus by then ends the
// recording as failed, so that a stuck pipeline cannot hold the note.
constexpr guint kStopTimeoutMs = 5000;
constexpr guint64 kBytesPerSample = 2;  // S16LE, one channel
// A note holds audio a player can play only from the second AAC frame on:
// the encoder's first frame carries mostly its 1,024 samples of priming,
// and decoders give out audio one frame late (a file with a single frame
// decodes to nothing, *measured*).
constexpr guint64 kFramesOfAPlayableNote = 2;

class GstVoiceRecorder final : public VoiceRecorder {
 public:
  static std::unique_ptr<VoiceRecorder> create(const std::string& path);
  ~GstVoiceRecorder() override;
  GstVoiceRecorder(const GstVoiceRecorder&) = delete;
  GstVoiceRecorder& operator=(const GstVoiceRecorder&) = delete;

  void setDelegate(VoiceRecorderDelegate* delegate) override { delegate_ = delegate; }
  bool recordForDuration(double seconds) override;
  bool isRecording() const override {
    return state_ == State::Starting || state_ == State::Recording || state_ == State::Stopping;
  }
  void stop() override;
  const std::string& path() const override { return path_; }

 private:
  // Starting: asked for capture, no audio yet. Recording: audio has come
  // and the delegate knows. Stopping: the end-of-stream is on its way.
  enum class State { Idle, Starting, Recording, Stopping, Ended };

  GstVoiceRecorder(std::string path, GstObjectPtr<GstElement> pipeline)
      : path_(std::move(path)), pipeline_(std::move(pipeline)) {}
  static gboolean OnBusMessage(GstBus* bus, GstMessage* message, gpointer self);
  static gboolean OnStartTimeout(gpointer self);
  static gboolean OnStopTimeout(gpointer self);
  static GstPadProbeReturn CountSamples(GstPad* pad, GstPadProbeInfo* info, gpointer self);
  static GstPadProbeReturn CountFrames(GstPad* pad, GstPadProbeInfo* info, gpointer self);
  void started();
  void failStart();
  void finish(bool success);
  void teardown();
  void post(const char* name);

  std::string path_;
  GstObjectPtr<GstElement> pipeline_;
  VoiceRecorderDelegate* delegate_ = nullptr;
  State state_ = State::Idle;
  guint busWatch_ = 0;
  guint startTimeout_ = 0;
  guint stopTimeout_ = 0;
  // Set before the pipeline runs; counted by the streaming threads only.
  guint64 limitSamples_ = 0;
  std::atomic<guint64> samples_{0};
  std::atomic<bool> limitPosted_{false};
  std::atomic<bool> firstAudioPosted_{false};
  // Encoded frames on their way into the muxer: the note holds audio only
  // once there are kFramesOfAPlayableNote. The encoder gives out its first
  // frame only after 2,048 samples (about 93 ms), so raw samples are no
  // measure of that.
  std::atomic<guint64> frames_{0};
};

// Makes the element and hands it to `bin`, which then owns it; null when
// the element cannot be made or added.
GstElement* AddElement(GstBin* bin, const char* factory) {
  GstObjectPtr<GstElement> element(gst_element_factory_make(factory, nullptr));
  if (!element || !gst_bin_add(bin, element.get())) return nullptr;
  return element.release();  // the bin took the floating reference
}

void AddProbe(GstElement* element, GstPadProbeCallback probe, gpointer data) {
  GstObjectPtr<GstPad> pad(gst_element_get_static_pad(element, "src"));
  gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, probe, data, nullptr);
}

std::unique_ptr<VoiceRecorder> GstVoiceRecorder::create(const std::string& path) {
  static const bool initialised = gst_init_check(nullptr, nullptr, nullptr);
  if (!initialised) return nullptr;

  GstObjectPtr<GstElement> pipeline(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("voice-note"))));
  static constexpr const char* kFactories[] = {"pulsesrc", "audioconvert", "audioresample", "capsfilter",
                                               "voaacenc", "aacparse",     "mp4mux",        "filesink"};
  GstElement* elements[std::size(kFactories)];
  for (size_t i = 0; i < std::size(kFactories); ++i) {
    elements[i] = AddElement(GST_BIN(pipeline.get()), kFactories[i]);
    if (!elements[i]) return nullptr;
  }
  auto [source, convert, resample, capsfilter, encoder, parser, muxer, sink] = elements;
  (void)source, (void)convert, (void)resample, (void)muxer;
  GstCapsPtr caps(gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT,
                                      kSampleRate, "channels", G_TYPE_INT, kChannels, nullptr));
  g_object_set(capsfilter, "caps", caps.get(), nullptr);
  g_object_set(encoder, "bitrate", kBitRate, nullptr);
  // The path is a property, never part of a pipeline description.
  g_object_set(sink, "location", path.c_str(), nullptr);
  for (size_t i = 0; i + 1 < std::size(kFactories); ++i)
    if (!gst_element_link(elements[i], elements[i + 1])) return nullptr;

  std::unique_ptr<GstVoiceRecorder> recorder(new GstVoiceRecorder(path, std::move(pipeline)));
  AddProbe(capsfilter, CountSamples, recorder.get());
  AddProbe(parser, CountFrames, recorder.get());
  return recorder;
}

GstVoiceRecorder::~GstVoiceRecorder() { teardown(); }

bool GstVoiceRecorder::recordForDuration(double seconds) {
  if (state_ != State::Idle || !(seconds > 0)) return false;
  limitSamples_ = static_cast<guint64>(std::llround(seconds * kSampleRate));
  GstObjectPtr<GstBus> bus(gst_element_get_bus(pipeline_.get()));
  busWatch_ = gst_bus_add_watch(bus.get(), OnBusMessage, this);

  // The source connects to the sound server on the way to PLAYING, so a
  // missing server fails here. The rest (the stream from the server's
  // source, the first captured audio) is not waited for: it can take a
  // second or two and the main thread runs the window. The first audio or a
  // failure arrives on the bus.
  GstStateChangeReturn result = gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING);
  if (busWatch_ == 0 || result == GST_STATE_CHANGE_FAILURE) {
    state_ = State::Ended;
    teardown();
    return false;
  }
  state_ = State::Starting;
  startTimeout_ = g_timeout_add(kStartTimeoutMs, OnStartTimeout, this);
  return true;
}

void GstVoiceRecorder::stop() {
  if (state_ != State::Starting && state_ != State::Recording) return;
  state_ = State::Stopping;
  g_clear_handle_id(&startTimeout_, g_source_remove);
  // The sources end their streams; the muxer writes the file's index on the
  // way, and the end-of-stream reaches the bus once the sink has it all.
  gst_element_send_event(pipeline_.get(), gst_event_new_eos());
  stopTimeout_ = g_timeout_add(kStopTimeoutMs, OnStopTimeout, this);
}

void GstVoiceRecorder::teardown() {
  g_clear_handle_id(&busWatch_, g_source_remove);
  g_clear_handle_id(&startTimeout_, g_source_remove);
  g_clear_handle_id(&stopTimeout_, g_source_remove);
  gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
}

void GstVoiceRecorder::post(const char* name) {
  gst_element_post_message(pipeline_.get(),
                           gst_message_new_application(GST_OBJECT(pipeline_.get()), gst_structure_new_empty(name)));
}

// The delegate is told last: nothing of the recorder is touched after it.
void GstVoiceRecorder::started() {
  if (state_ != State::Starting) return;  // stopped before the audio came: the end tells
  state_ = State::Recording;
  g_clear_handle_id(&startTimeout_, g_source_remove);
  if (delegate_) delegate_->voiceRecorderDidStart(*this, true);
}

void GstVoiceRecorder::failStart() {
  state_ = State::Ended;
  teardown();
  if (delegate_) delegate_->voiceRecorderDidStart(*this, false);
}

void GstVoiceRecorder::finish(bool success) {
  if (state_ == State::Ended) return;
  state_ = State::Ended;
  teardown();
  if (delegate_) delegate_->voiceRecorderDidFinish(*this, success);
}

gboolean GstVoiceRecorder::OnBusMessage(GstBus*, GstMessage* message, gpointer data) {
  auto* self = static_cast<GstVoiceRecorder*>(data);
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS:
      // A stop before the encoder gave out enough frames leaves an MP4
      // without audio a player could play: a failed recording, not a note.
      self->finish(self->frames_.load() >= kFramesOfAPlayableNote);
      return G_SOURCE_REMOVE;
    case GST_MESSAGE_ERROR:
      // Before any audio it is capture that could not start (a sound
      // server without a source to capture from, for instance).
      if (self->state_ == State::Starting) self->failStart();
      else self->finish(false);
      return G_SOURCE_REMOVE;
    case GST_MESSAGE_APPLICATION:
      if (gst_message_has_name(message, kFirstAudio)) self->started();
      if (gst_message_has_name(message, kLimitReached)) self->stop();
      return G_SOURCE_CONTINUE;
    default:
      return G_SOURCE_CONTINUE;
  }
}

gboolean GstVoiceRecorder::OnStartTimeout(gpointer data) {
  auto* self = static_cast<GstVoiceRecorder*>(data);
  self->startTimeout_ = 0;
  self->failStart();
  return G_SOURCE_REMOVE;
}

gboolean GstVoiceRecorder::OnStopTimeout(gpointer data) {
  auto* self = static_cast<GstVoiceRecorder*>(data);
  self->stopTimeout_ = 0;
  self->finish(false);
  return G_SOURCE_REMOVE;
}

// Streaming thread. Samples past the limit are cut from the buffer that
// crosses it and later buffers are dropped, so the note holds exactly the
// limit however late the stop arrives.
GstPadProbeReturn GstVoiceRecorder::CountSamples(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* self = static_cast<GstVoiceRecorder*>(data);
  guint64 counted = self->samples_.load();
  if (!self->firstAudioPosted_.exchange(true)) self->post(kFirstAudio);
  if (counted >= self->limitSamples_) return GST_PAD_PROBE_DROP;
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  guint64 samples = gst_buffer_get_size(buffer) / kBytesPerSample;
  guint64 room = self->limitSamples_ - counted;
  if (samples > room) {
    buffer = gst_buffer_make_writable(buffer);
    gst_buffer_resize(buffer, 0, static_cast<gssize>(room * kBytesPerSample));
    GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(room, GST_SECOND, kSampleRate);
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    samples = room;
  }
  self->samples_.store(counted + samples);
  if (counted + samples >= self->limitSamples_ && !self->limitPosted_.exchange(true)) self->post(kLimitReached);
  return GST_PAD_PROBE_OK;
}

// Streaming thread: the encoded frames that leave the parser for the muxer.
GstPadProbeReturn GstVoiceRecorder::CountFrames(GstPad*, GstPadProbeInfo* info, gpointer data) {
  if (gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info)) > 0) static_cast<GstVoiceRecorder*>(data)->frames_++;
  return GST_PAD_PROBE_OK;
}

}  // namespace

std::unique_ptr<VoiceRecorder> CreateGstVoiceRecorder(const std::string& path) {
  return GstVoiceRecorder::create(path);
}

}  // namespace ost
