// SPDX-License-Identifier: MIT
#pragma once
// Names for the frames of stored stacks whose module the crashed machine
// had no symbol for, and their source lines: from debug files found by
// build id in the folders the operator gives (the layout of the debug
// symbol packages: .build-id/ab/cdef….debug), and from a debuginfod server
// when DEBUGINFOD_URLS names one. What was looked up once is remembered,
// found or not. Thread-safe.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "reports/stack_record.h"

namespace ost::reference {

struct Symbolized {
  std::string function;  // "" when no symbol covers the address
  std::string source;    // "file:line" where the debug information has it
};

class Symbolizer {
 public:
  // `debugFolders` are searched in order, /usr/lib/debug after them.
  explicit Symbolizer(std::vector<std::string> debugFolders);
  ~Symbolizer();
  Symbolizer(const Symbolizer&) = delete;
  Symbolizer& operator=(const Symbolizer&) = delete;

  // What the debug files say of `frame` (a frame inside a module with a
  // build id); nothing found gives empty members.
  Symbolized lookUp(const StackFrame& frame);

 private:
  struct Module;
  Module* moduleFor(const std::string& buildId);  // with mutex_ held
  std::string findFile(const std::string& buildId);

  std::vector<std::string> folders_;
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Module>> modules_;
  std::map<std::pair<std::string, uint64_t>, Symbolized> found_;
};

// A frame with the symbolizer's findings filled in where the frame had
// none.
StackFrame WithSymbols(StackFrame frame, Symbolizer* symbolizer, std::string* source);

}  // namespace ost::reference
