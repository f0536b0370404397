// SPDX-License-Identifier: MIT
#pragma once
// The voice recorder on GStreamer, for the feedback UI module:
//   pulsesrc ! audioconvert ! audioresample
//     ! audio/x-raw,format=S16LE,rate=22050,channels=1
//     ! voaacenc bitrate=64000 ! aacparse ! mp4mux ! filesink
// The source is the sound server's (never a fallback that records silence):
// without a sound server the recording does not start. The start is
// reported once the first captured audio has reached the encoder, or as
// failed when the server's source cannot be captured from. A stop sends an
// end-of-stream event and the end is reported once it has reached the bus,
// when the MP4 file is complete; it is a success only when enough encoded
// frames went into the file for a decoder to play something of it. The
// time limit is counted in samples.

#include <memory>
#include <string>

#include "feedback/voice_recorder.h"

namespace ost {

// A recorder writing to `path` (created or replaced when recording starts).
// nullptr when GStreamer cannot be set up or an element is missing. Main
// thread (the GLib default main context's); GStreamer is initialised on the
// first call.
std::unique_ptr<VoiceRecorder> CreateGstVoiceRecorder(const std::string& path);

}  // namespace ost
