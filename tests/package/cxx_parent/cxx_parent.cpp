// SPDX-License-Identifier: MIT
// A parent application in C++ on the parent-side library's C++ layer: starts
// the companion given as its argument (or the installed one), prints
// "companion PID" and forwards every command byte read from standard input.
// Ends at end of input; the companion then ends too.
#include <ostrelle_parent.hpp>

#include <cstdio>
#include <cstring>
#include <iostream>

int main(int argc, char** argv) {
  ostrelle::Companion companion(argc > 1 ? argv[1] : nullptr);
  if (!companion.valid()) {
    std::cerr << "could not start the companion: " << std::strerror(companion.error()) << "\n";
    return 1;
  }
  std::cout << "companion " << companion.pid() << std::endl;
  for (int c; (c = std::getchar()) != EOF;) {
    if (c == '\n') continue;
    if (!companion.send(static_cast<ost_command>(c))) {
      std::cerr << "the companion has ended\n";
      break;
    }
  }
  return 0;
}
