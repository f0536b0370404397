// SPDX-License-Identifier: MIT
#include "shipped_tables.h"

#include <filesystem>

#include "platform/system_info.h"

namespace ost::bench {

std::string InstallShippedTables() {
  namespace fs = std::filesystem;
  // Falls back to a path relative to the working directory.
  std::string share = ResourceDirectory().value_or("share/ostrelle");
  std::error_code error;
  fs::create_directories(share, error);
  // Errors land in error rather than throwing, so an unreadable source folder copies nothing and
  // the folder is still returned.
  for (const auto& file : fs::directory_iterator(OSTRELLE_SHIPPED_RESOURCES, error))
    if (file.path().extension() == ".json")
      fs::copy_file(file.path(), fs::path(share) / file.path().filename(), fs::copy_options::overwrite_existing, error);
  return share;
}

}  // namespace ost::bench
