// SPDX-License-Identifier: MIT
#pragma once
// Starting the parent application again after it crashed, on the user's
// request from the feedback form.

#include "app/parent_launch.h"

namespace ost {

// What the decision to offer (and carry out) a restart depends on.
struct ReopenFacts {
  bool parentCrashed = false;          // the parent died from a crash signal
  bool executableIdentified = false;   // its executable was identified at start
  bool executablePresent = false;      // that path still names the very file, executable
  bool alreadyStarted = false;         // this companion started it again before
};

// Only after a crash, only a program identified at start and still at its
// path (the same file, not another put there since), and once.
bool MayReopen(const ReopenFacts& facts);

// The restart for this companion's parent. Main thread.
class ParentReopen {
 public:
  explicit ParentReopen(ParentLaunch launch) : launch_(std::move(launch)) {}

  // The parent crashed: from now on the restart may be offered.
  void parentCrashed() { crashed_ = true; }
  // Whether the form may offer the restart now.
  bool available() const;
  // Starts the parent again, detached from the companion, with the
  // arguments and working folder it had and the environment the companion
  // was given at start: the file kept open since start is what runs.
  // Nothing when the restart is not available. Whether it started.
  bool start();

 private:
  ReopenFacts facts() const;

  const ParentLaunch launch_;  // its file kept open for the process's life
  bool crashed_ = false;
  bool started_ = false;
};

}  // namespace ost
