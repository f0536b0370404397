// SPDX-License-Identifier: MIT
#pragma once
// The companion's end of the crash channel: the socket on which the
// parent-side library's crash handler says which thread crashed, and waits
// for the companion to have read the stacks.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace ost {

// "-crashChannel <fd>": descriptor <fd> of the companion is the crash channel.
inline constexpr const char* kCrashChannelOption = "-crashChannel";

// One message of the crash handler, as it sends it: a packet of 40 bytes in
// this machine's byte order.
struct CrashMessage {
  uint32_t magic;
  int32_t pid;
  int32_t tid;
  int32_t signal;  // the Linux signal number
  int32_t code;
  int32_t reserved;
  uint64_t address;
  uint64_t context;
};
static_assert(sizeof(CrashMessage) == 40);
inline constexpr uint32_t kCrashMessageMagic = 0x4f535431;

// The stack the channel captured for the parent's crash, taken once by the
// report of that crash.
class CapturedStack {
 public:
  void store(std::string record);
  // The record, then "" for later takers.
  std::string take();

 private:
  std::mutex mutex_;
  std::string record_;
};

// Listens on `channel` on a thread of its own, which sleeps in a blocking
// read until a message comes or the parent's end closes. A message of
// `parentPid` naming one of its threads loads the capture module (once),
// stores what it captures into `stack`, and is then answered with one
// byte, whatever came of the capture; anything else read is answered the
// same way and otherwise ignored. The thread ends with the channel.
void ListenForCrashes(ScopedFd channel, int parentPid, std::shared_ptr<CapturedStack> stack);

}  // namespace ost
