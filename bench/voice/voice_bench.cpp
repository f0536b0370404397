// Memory and CPU of a voice note being recorded, and the size of the note.
//
// This process does what the feedback form's process does for a note: the
// voice notes with the GStreamer recorder, capturing from a real sound
// server (started here, playing a tone) until the limit ends the recording
// by itself, then the hand-over as a data URL. It prints its resident
// memory before and at the peak, its CPU time over the recording, and the
// note's size. Usage: voice_bench [seconds], 120 by default; with another
// length the recording is stopped then, as the page's second "voice" does.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "feedback/ui/voice/gst_voice_recorder.h"
#include "feedback/voice_notes.h"
#include "tests/feedback/voice_test_support.h"
#include "tests/support/sound_server.h"

namespace {

using namespace ost;

long StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::char_traits<char>::length(field), nullptr, 10);
  return -1;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : kVoiceNoteSeconds;
  test::VoiceTestEnvironment environment;
  test::SoundServer server;
  if (!server.running()) {
    std::printf("voice note: no sound server could be started\n");
    return 1;
  }
  setenv("PULSE_SERVER", server.address().c_str(), 1);
  // GStreamer loaded and its registry read, as once the form has been shown.
  CreateGstVoiceRecorder(environment.runtimeDir() + "/warm-up.m4a");
  long before = StatusKb("VmRSS:");
  std::printf("resident before recording            %8.1f MB\n", before / 1024.0);
  std::fflush(stdout);

  test::RecordingHost host;
  VoiceNotes notes(host);
  double cpuStart = CpuSeconds();
  auto start = std::chrono::steady_clock::now();
  notes.toggleVoice();
  if (!test::RunLoopUntil([&] { return !host.calls.empty(); }, std::chrono::seconds(10)) || host.calls[0] != kVoiceRecordingScript) {
    std::printf("voice note: recording did not start\n");
    return 1;
  }
  if (seconds < kVoiceNoteSeconds) {
    test::RunLoopFor(std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
    notes.toggleVoice();
  }
  if (!test::RunLoopUntil([&] { return host.calls.size() == 2; }, std::chrono::milliseconds(static_cast<long>((kVoiceNoteSeconds + 30) * 1000)))) {
    std::printf("voice note: the recording did not end\n");
    return 1;
  }
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double cpu = CpuSeconds() - cpuStart;
  auto arguments = test::VoiceCallArguments(host.calls[1]);
  auto bytes = arguments ? test::DataUrlBytes(arguments->first) : std::nullopt;
  std::printf("peak resident (recording, hand-over)  %8.1f MB\n", StatusKb("VmHWM:") / 1024.0);
  std::printf("CPU over the recording                %8.2f s in %.1f s (%.2f%% of one core)\n", cpu, wall,
              100.0 * cpu / wall);
  std::printf("note size                             %8zu bytes (data URL %zu characters)\n",
              bytes ? bytes->size() : 0, arguments ? arguments->first.size() : 0);
  return bytes && !bytes->empty() ? 0 : 1;
}
