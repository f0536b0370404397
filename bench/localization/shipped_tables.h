// SPDX-License-Identifier: MIT
#pragma once
// The benchmarks of this folder run from an installation tree of their own:
// this copies the shipped tables and catalogue into its share/ostrelle.

#include <string>

namespace ost::bench {

// Copies every .json file of the shipped resources into the running
// installation's resource folder and returns that folder (created when
// missing). Files that cannot be copied are left out.
std::string InstallShippedTables();

}  // namespace ost::bench
