// SPDX-License-Identifier: MIT
#include "tests/support/temp_reports.h"

#include <filesystem>

#include "tests/support/temp_home.h"

namespace ost::test {

// dir_ is declared before store_, so the temporary folder exists when the store's folder path is
// formed from it.
TempReports::TempReports() : store_(dir_.file("data/cn.local.ostrelle/AutomaticFeedback")) {}

OstAutomaticFeedback::Configuration TempReports::configuration(std::chrono::milliseconds flushDelay,
                                                               std::function<double()> now) const {
  OstAutomaticFeedback::Configuration configuration;
  configuration.flushDelay = flushDelay;
  configuration.now = std::move(now);
  // The lambda holds consent_ through the shared pointer, so a setConsent after configuration()
  // still changes what the feedback sees, even after this object is gone.
  configuration.consent = [consent = consent_] { return *consent; };
  return configuration;
}

std::optional<PlistArray> TempReports::queue() const { return ReadQueueIn(folder()); }
void TempReports::writeQueue(const PlistArray& queue) const { WriteQueueIn(folder(), queue); }

bool TempReports::folderExists() const { return std::filesystem::is_directory(folder()); }

}  // namespace ost::test
