#pragma once
// Runs a shell command line and returns what it wrote to standard output
// ("" when it could not be started).

#include <string>

namespace ost::test {

std::string CommandOutput(const std::string& command);

}  // namespace ost::test
