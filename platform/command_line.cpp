/*
 * Keeps a copy of argv without the program name in a function-local vector; with argc 0 the copy
 * stays empty.
 */
#include "platform/command_line.h"

namespace ost {
namespace {
std::vector<std::string>& Arguments() {
  static std::vector<std::string> arguments;
  return arguments;
}
}  // namespace

void SetCommandLine(int argc, char** argv) {
  Arguments().assign(argv + (argc > 0 ? 1 : 0), argv + argc);
}

const std::vector<std::string>& CommandLineArguments() { return Arguments(); }

}  // namespace ost
