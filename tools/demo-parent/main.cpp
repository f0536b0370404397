// SPDX-License-Identifier: MIT
// ostrelle-demo-parent: a terminal stand-in for the parent application.
//
//   ostrelle-demo-parent [--scripted] [--companion PATH] [--service-log FILE]
//                        [--own-settings]
//   ostrelle-demo-parent --parent COMPANION     (the parent itself; see
//                                                parent_process.h)

#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/files.h"
#include "platform/system_info.h"
#include "tools/demo-parent/demo_session.h"
#include "tools/demo-parent/parent_process.h"

int main(int argc, char** argv) {
  using namespace ost;
  demo::DemoOptions options;
  options.self = JoinPath(ExecutableDirectory(), "ostrelle-demo-parent");
  // Beside the demo parent in the build tree; in libexec/ once installed.
  options.companion = JoinPath(ExecutableDirectory(), "ostrelle-companion");
  if (access(options.companion.c_str(), X_OK) != 0)
    options.companion = JoinPath(DirectoryOf(ExecutableDirectory()), "libexec/ostrelle-companion");
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool hasValue = i + 1 < argc;
    if (arg == "--parent" && hasValue) return demo::RunParent(argv[i + 1]);
    if (arg == "--scripted") options.scripted = true;
    else if (arg == "--companion" && hasValue) options.companion = argv[++i];
    else if (arg == "--service-log" && hasValue) options.serviceLog = argv[++i];
    else if (arg == "--own-settings") options.ownSettings = true;
    else {
      fprintf(stderr, "usage: %s [--scripted] [--companion PATH] [--service-log FILE] [--own-settings]\n", argv[0]);
      return 2;
    }
  }
  return demo::RunDemo(options);
}
