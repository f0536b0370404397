// SPDX-License-Identifier: MIT
#pragma once
// Where a crash happened: the stacks of the crashed process's threads, as the
// companion records them and a report carries them, in a compact JSON text.
//
//   {"signal":11,"code":1,"address":"0x0","truncated":false,
//    "threads":[{"name":"main","crashed":true,"frames":[
//      {"module":"~/bin/app","buildId":"1f0c…","offset":"0x1139","function":"crash_here"},
//      {"address":"0x0"}]}]}
//
// "signal" is in the report numbering (SIGSEGV 11, SIGBUS 10...), "code" the
// signal's si_code, "address" the fault address. Each frame names the
// module (a path, the home folder written as "~"), its GNU build id in hex,
// the offset of the program counter in the module (the address a debugger
// looks up in that file) and the function where the module has a symbol
// for it; a frame outside every module has only its "address". Nothing
// else: no memory contents, no register other than the program counter.
//
// Bounded: at most 64 threads of 64 frames each, names and paths cut to
// 256 bytes, and 64 KiB of text in all. The crashed thread comes first and
// is kept whole; other threads are dropped from the end to fit, and
// "truncated" tells that something was left out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ost {

inline constexpr size_t kStackThreadLimit = 64;
inline constexpr size_t kStackFrameLimit = 64;
inline constexpr size_t kStackNameLimit = 256;
inline constexpr size_t kStackRecordLimit = 65536;

struct StackFrame {
  std::string module;    // "" outside every module
  std::string buildId;   // lower-case hex, "" when the module has none
  uint64_t offset = 0;   // in the module; the absolute address without one
  std::string function;  // "" when no symbol covers it
};

struct StackThread {
  std::string name;
  bool crashed = false;
  std::vector<StackFrame> frames;  // innermost first
};

struct StackRecord {
  int signal = 0;
  int code = 0;
  uint64_t address = 0;
  bool truncated = false;
  std::vector<StackThread> threads;  // the crashed one first
};

// The record's text, within the bounds above (the record is cut to fit
// them, and "truncated" set when it was). Bytes that are not UTF-8 become
// U+FFFD.
std::string WriteStackRecord(const StackRecord& record);

// Reads a record's text; nothing when it is not one: not JSON, beyond
// 64 KiB, or a member of the wrong kind. Unknown members are ignored;
// threads and frames beyond the limits are dropped and the record marked
// truncated; the crashed thread, if any, is moved first.
std::optional<StackRecord> ReadStackRecord(std::string_view text);

// The crashed thread's top `count` frames, innermost first: the function
// where known, else "file+0xoffset" (the module's file name), else the
// address. Nothing without a crashed thread.
std::vector<std::string> TopFrames(const StackRecord& record, size_t count);

}  // namespace ost
