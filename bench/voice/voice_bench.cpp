// SPDX-License-Identifier: MIT
// CPU of a voice note being recorded by the companion's recorder beside
// `gst-launch-1.0` running the same pipeline for the same length, in
// alternating turns (gst-launch-1.0, then the subject, ...), each a process
// of its own capturing from a real sound server (started here, playing a
// tone). Printed: min / median / max over the pairs of the subject's CPU /
// the floor's CPU.
//
// The subject (voice_note_subject) is the UI module's recorder as the
// companion loads it; it prints a line just before the recording starts and
// exits as it ends. gst-launch-1.0 prints a line just before it sets the
// pipeline playing and, with -e, finishes the file on SIGINT, sent once the
// length has passed. A turn's CPU is the process's CPU at exit (all its
// threads) less its CPU when that line came: loading, the plug-in registry
// and the set-up of the pipeline are left out of both.
//
// Usage: voice_bench [seconds [pairs]], 30 seconds and 3 pairs by default.

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/pairs.h"
#include "feedback/voice_recorder.h"
#include "platform/files.h"
#include "platform/system_info.h"
#include "tests/feedback/voice_test_support.h"
#include "tests/support/sound_server.h"

extern char** environ;

namespace {

using namespace ost;

// Thrown, so that the sound server is ended on the way out.
[[noreturn]] void Fail(const std::string& why) { throw std::runtime_error(why); }

// CPU seconds of the live threads of `pid` (their schedstat run time).
double LiveThreadsCpu(pid_t pid) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/task";
  double total = 0;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* item = readdir(dir)) {
      if (item->d_name[0] == '.') continue;
      std::ifstream stat(folder + "/" + item->d_name + "/schedstat");
      double ns = 0;
      if (stat >> ns) total += ns / 1e9;
    }
    closedir(dir);
  }
  return total;
}

// Runs `argv` with its output on a pipe; waits for a line starting with
// `mark`, takes the process's CPU then, optionally sends SIGINT `stopAfter`
// seconds later, and returns the CPU it used from the mark to its exit.
double CpuAfterMark(const std::vector<std::string>& args, const std::string& mark, double stopAfter) {
  int out[2];
  if (pipe(out) != 0) Fail("no pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) Fail("cannot start " + args[0]);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  FILE* lines = fdopen(out[0], "r");
  char line[512];
  double atMark = -1;
  while (std::fgets(line, sizeof line, lines)) {
    if (std::string(line).rfind(mark, 0) == 0) {
      atMark = LiveThreadsCpu(pid);
      break;
    }
  }
  if (atMark < 0) Fail(args[0] + " ended before it started recording");
  if (stopAfter > 0) {
    std::this_thread::sleep_for(std::chrono::duration<double>(stopAfter));
    kill(pid, SIGINT);
  }
  while (std::fgets(line, sizeof line, lines)) {
  }
  std::fclose(lines);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) Fail("lost " + args[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail(args[0] + " failed");
  const double total = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return total - atMark;
}

}  // namespace

int Run(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 30;
  const int pairs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  test::VoiceTestEnvironment environment;
  test::SoundServer server;
  if (!server.running()) Fail("no sound server could be started");
  setenv("PULSE_SERVER", server.address().c_str(), 1);
  const std::string floorFile = environment.runtimeDir() + "/floor.m4a";
  const std::string subjectFile = environment.runtimeDir() + "/subject.m4a";
  const std::string rate = std::to_string(VoiceRecorder::kSampleRate),
                    channels = std::to_string(VoiceRecorder::kChannels),
                    bitrate = std::to_string(VoiceRecorder::kBitRate);
  const std::vector<std::string> floor = {"gst-launch-1.0", "-e", "pulsesrc", "!", "audioconvert", "!",
                                          "audioresample", "!",
                                          "audio/x-raw,format=S16LE,rate=" + rate + ",channels=" + channels, "!",
                                          "voaacenc", "bitrate=" + bitrate, "!", "aacparse", "!", "mp4mux", "!",
                                          "filesink", "location=" + floorFile};
  const std::vector<std::string> subject = {JoinPath(ExecutableDirectory(), "voice_note_subject"), subjectFile,
                                            std::to_string(seconds)};
  std::printf("a voice note of %.0f s: the companion's recorder beside gst-launch-1.0, in turns; CPU ratio min / median / max\n",
              seconds);
  std::fflush(stdout);
  // One short turn of each first, unmeasured: the first GStreamer process
  // of a fresh home builds the plug-in registry in a child process, whose
  // CPU the parent's reaped total would carry into its turn.
  CpuAfterMark(floor, "Setting pipeline to PLAYING", 1);
  CpuAfterMark({subject[0], subject[1], "1"}, "recording", 0);
  const bench::Pairs figure = bench::Alternate(
      pairs, [&] { return CpuAfterMark(floor, "Setting pipeline to PLAYING", seconds) * 1000; },
      [&] { return CpuAfterMark(subject, "recording", 0) * 1000; });
  bench::PrintRatio("voice note CPU", figure, "ms", "none set, 1.02 measured outside");
  auto size = [](const std::string& path) { return ReadFile(path).value_or("").size(); };
  std::printf("  note size: subject %zu bytes, floor %zu bytes\n", size(subjectFile), size(floorFile));
  return 0;
}

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "voice_bench: %s\n", failure.what());
    return 1;
  }
}
