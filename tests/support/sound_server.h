// SPDX-License-Identifier: MIT
#pragma once
// A real PulseAudio sound server for one test, run as the test's own user
// (root included) in a fresh temporary folder: a null sink at 22,050 Hz,
// one channel, that plays a 440 Hz tone, with its monitor as the default
// capture source. Clients reach it through address() (PULSE_SERVER). A
// server that has just started gives a new capture its first audio seconds
// late on a busy machine, so the tone server is warmed up by a capture of
// its own before the test uses it.

#include <sys/types.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace ost::test {

class SoundServer {
 public:
  // What the server offers to capture: the tone, or no source at all (a
  // server that is up but has no microphone).
  enum class Capture { Tone, None };

  // Waits up to 10 s for the server to accept clients and, with the tone,
  // up to 30 s more for a capture to get its first audio.
  explicit SoundServer(Capture capture = Capture::Tone);
  ~SoundServer();  // ends it
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  // Accepts clients and, with the tone, a capture gets audio.
  bool running() const { return running_; }
  const std::string& address() const { return address_; }  // "unix:<socket>"

 private:
  TempDir dir_;
  std::string address_;
  pid_t pid_ = -1;
  bool running_ = false;
};

// An address where no sound server listens.
std::string NoSoundServerAddress();

}  // namespace ost::test
