#include "tests/support/command_output.h"

#include <cstdio>

#include "platform/owned.h"

namespace ost::test {

std::string CommandOutput(const std::string& command) {
  std::string output;
  if (Owned<FILE, pclose> pipe{popen(command.c_str(), "r")}) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) output.append(buffer, n);
  }
  return output;
}

}  // namespace ost::test
