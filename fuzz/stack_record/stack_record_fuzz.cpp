// SPDX-License-Identifier: MIT
// The stack record's reader and writer. The record comes from the crashed
// application's memory, and to the service from anyone: any bytes are read
// within bounds or not at all; what is read is written within bounds, and
// the written text reads back and writes again to the same text. Input
// starting with '!' instead builds a record from the bytes, strings of any
// bytes and any number of threads and frames, for the writer alone.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "reports/stack_record.h"

namespace {

// Takes `n` bytes (or what is left) from `bytes`.
std::string Take(std::string_view& bytes, size_t n) {
  n = std::min(n, bytes.size());
  std::string taken(bytes.substr(0, n));
  bytes.remove_prefix(n);
  return taken;
}

size_t TakeSize(std::string_view& bytes) {
  if (bytes.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(bytes[0]);
  bytes.remove_prefix(1);
  return c;
}

ost::StackRecord Build(std::string_view bytes) {
  ost::StackRecord record;
  record.signal = static_cast<int>(TakeSize(bytes)) - 64;
  record.address = TakeSize(bytes) * 0x1000000000ull;
  while (!bytes.empty()) {
    ost::StackThread thread;
    thread.crashed = TakeSize(bytes) & 1;
    thread.name = Take(bytes, TakeSize(bytes) * 4);
    size_t frames = TakeSize(bytes);
    for (size_t i = 0; i < frames; ++i) {
      ost::StackFrame frame;
      frame.module = Take(bytes, TakeSize(bytes) * 3);
      frame.buildId = Take(bytes, TakeSize(bytes) % 41);
      frame.function = Take(bytes, TakeSize(bytes) * 3);
      frame.offset = TakeSize(bytes) * 0x10001ull;
      thread.frames.push_back(frame);
    }
    record.threads.push_back(thread);
  }
  return record;
}

void CheckWritten(const std::string& text) {
  if (text.size() > ost::kStackRecordLimit) abort();
  auto again = ost::ReadStackRecord(text);
  if (!again) abort();
  if (ost::WriteStackRecord(*again) != text) abort();
  if (again->threads.size() > ost::kStackThreadLimit) abort();
  for (const auto& thread : again->threads)
    if (thread.frames.size() > ost::kStackFrameLimit) abort();
  ost::TopFrames(*again, 5);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (!bytes.empty() && bytes[0] == '!') {
    bytes.remove_prefix(1);
    CheckWritten(ost::WriteStackRecord(Build(bytes)));
    return 0;
  }
  auto record = ost::ReadStackRecord(bytes);
  if (!record) return 0;
  CheckWritten(ost::WriteStackRecord(*record));
  return 0;
}
