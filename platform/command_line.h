#pragma once
// The process's command-line arguments, kept at start for the user
// defaults' argument domain ("-uiLanguage zh_TW").

#include <string>
#include <vector>

namespace ost {

// Main thread, once, before anything reads the arguments.
void SetCommandLine(int argc, char** argv);

// The arguments after the program name.
const std::vector<std::string>& CommandLineArguments();

}  // namespace ost
