// SPDX-License-Identifier: MIT
#include "app/companion.h"

// All the work is RunCompanion's, including the exit code; main only hands it argv.
int main(int argc, char** argv) { return ost::RunCompanion(argc, argv); }
