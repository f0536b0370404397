#include "feedback/ui/voice/gst_voice_recorder.h"

#include <gst/gst.h>

#include <atomic>
#include <cmath>

namespace ost {
namespace {

// Posted on the bus by the streaming thread when the limit is reached; the
// main thread then stops the recording as a stop() would.
constexpr char kLimitReached[] = "ost-voice-limit-reached";
// A stop whose end-of-stream has not reached the bus by then ends the
// recording as failed, so that a stuck pipeline cannot hold the note.
constexpr guint kStopTimeoutMs = 5000;
constexpr guint64 kBytesPerSample = 2;  // S16LE, one channel

class GstVoiceRecorder final : public VoiceRecorder {
 public:
  static std::unique_ptr<VoiceRecorder> create(const std::string& path);
  ~GstVoiceRecorder() override;
  GstVoiceRecorder(const GstVoiceRecorder&) = delete;
  GstVoiceRecorder& operator=(const GstVoiceRecorder&) = delete;

  void setDelegate(VoiceRecorderDelegate* delegate) override { delegate_ = delegate; }
  bool recordForDuration(double seconds) override;
  bool isRecording() const override { return state_ == State::Recording || state_ == State::Stopping; }
  void stop() override;
  const std::string& path() const override { return path_; }

 private:
  enum class State { Idle, Recording, Stopping, Ended };

  GstVoiceRecorder(std::string path, GstElement* pipeline) : path_(std::move(path)), pipeline_(pipeline) {}
  static gboolean OnBusMessage(GstBus* bus, GstMessage* message, gpointer self);
  static gboolean OnStopTimeout(gpointer self);
  static GstPadProbeReturn CountSamples(GstPad* pad, GstPadProbeInfo* info, gpointer self);
  void finish(bool success);
  void teardown();

  std::string path_;
  GstElement* pipeline_;  // owned
  VoiceRecorderDelegate* delegate_ = nullptr;
  State state_ = State::Idle;
  guint busWatch_ = 0;
  guint stopTimeout_ = 0;
  // Set before the pipeline runs; counted by the streaming thread only.
  guint64 limitSamples_ = 0;
  std::atomic<guint64> samples_{0};
  std::atomic<bool> limitPosted_{false};
};

std::unique_ptr<VoiceRecorder> GstVoiceRecorder::create(const std::string& path) {
  static const bool initialised = gst_init_check(nullptr, nullptr, nullptr);
  if (!initialised) return nullptr;

  GstElement* pipeline = gst_pipeline_new("voice-note");
  static constexpr const char* kFactories[] = {"pulsesrc", "audioconvert", "audioresample", "capsfilter",
                                               "voaacenc", "aacparse",     "mp4mux",        "filesink"};
  GstElement* elements[std::size(kFactories)];
  for (size_t i = 0; i < std::size(kFactories); ++i) {
    elements[i] = gst_element_factory_make(kFactories[i], nullptr);
    if (!elements[i] || !gst_bin_add(GST_BIN(pipeline), elements[i])) {
      if (elements[i]) gst_object_unref(elements[i]);
      gst_object_unref(pipeline);
      return nullptr;
    }
  }
  auto [source, convert, resample, capsfilter, encoder, parser, muxer, sink] = elements;
  (void)source, (void)convert, (void)resample, (void)parser, (void)muxer;
  GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT,
                                      kSampleRate, "channels", G_TYPE_INT, kChannels, nullptr);
  g_object_set(capsfilter, "caps", caps, nullptr);
  gst_caps_unref(caps);
  g_object_set(encoder, "bitrate", kBitRate, nullptr);
  // The path is a property, never part of a pipeline description.
  g_object_set(sink, "location", path.c_str(), nullptr);
  bool linked = true;
  for (size_t i = 0; i + 1 < std::size(kFactories); ++i)
    linked = linked && gst_element_link(elements[i], elements[i + 1]);
  if (!linked) {
    gst_object_unref(pipeline);
    return nullptr;
  }

  std::unique_ptr<GstVoiceRecorder> recorder(new GstVoiceRecorder(path, pipeline));
  GstPad* pad = gst_element_get_static_pad(capsfilter, "src");
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, CountSamples, recorder.get(), nullptr);
  gst_object_unref(pad);
  return recorder;
}

GstVoiceRecorder::~GstVoiceRecorder() {
  teardown();
  gst_object_unref(pipeline_);
}

bool GstVoiceRecorder::recordForDuration(double seconds) {
  if (state_ != State::Idle || !(seconds > 0)) return false;
  limitSamples_ = static_cast<guint64>(std::llround(seconds * kSampleRate));
  GstBus* bus = gst_element_get_bus(pipeline_);
  busWatch_ = gst_bus_add_watch(bus, OnBusMessage, this);
  gst_object_unref(bus);

  // The source connects to the sound server on the way to PLAYING, so a
  // missing server fails here. The rest (the sinks' preroll on the first
  // captured audio) is not waited for: it can take a second or two and the
  // main thread runs the window; a later failure arrives on the bus.
  GstStateChangeReturn result = gst_element_set_state(pipeline_, GST_STATE_PLAYING);
  if (busWatch_ == 0 || result == GST_STATE_CHANGE_FAILURE) {
    state_ = State::Ended;
    teardown();
    return false;
  }
  state_ = State::Recording;
  return true;
}

void GstVoiceRecorder::stop() {
  if (state_ != State::Recording) return;
  state_ = State::Stopping;
  // The sources end their streams; the muxer writes the file's index on the
  // way, and the end-of-stream reaches the bus once the sink has it all.
  gst_element_send_event(pipeline_, gst_event_new_eos());
  stopTimeout_ = g_timeout_add(kStopTimeoutMs, OnStopTimeout, this);
}

void GstVoiceRecorder::teardown() {
  if (busWatch_) g_source_remove(busWatch_);
  if (stopTimeout_) g_source_remove(stopTimeout_);
  busWatch_ = stopTimeout_ = 0;
  gst_element_set_state(pipeline_, GST_STATE_NULL);
}

// The delegate is told last: nothing of the recorder is touched after it.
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
      // A stop before the first audio arrived leaves an MP4 without a
      // single sample: that is a failed recording, not an empty note.
      self->finish(self->samples_.load() > 0);
      return G_SOURCE_REMOVE;
    case GST_MESSAGE_ERROR:
      self->finish(false);
      return G_SOURCE_REMOVE;
    case GST_MESSAGE_APPLICATION:
      if (gst_message_has_name(message, kLimitReached)) self->stop();
      return G_SOURCE_CONTINUE;
    default:
      return G_SOURCE_CONTINUE;
  }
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
  if (counted + samples >= self->limitSamples_ && !self->limitPosted_.exchange(true))
    gst_element_post_message(self->pipeline_, gst_message_new_application(GST_OBJECT(self->pipeline_),
                                                                          gst_structure_new_empty(kLimitReached)));
  return GST_PAD_PROBE_OK;
}

}  // namespace

std::unique_ptr<VoiceRecorder> CreateGstVoiceRecorder(const std::string& path) {
  return GstVoiceRecorder::create(path);
}

}  // namespace ost
