// SPDX-License-Identifier: MIT
// A process that files reports through the real report store, for the tests
// that need several processes on one folder or a process under strace:
//
//   report_filer <report folder> <count> <code>...
//
// Records each code `count` times, in order, with consent given, and writes
// one character per filing to standard output: '1' filed, '0' not. Exits 0.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "reports/automatic_feedback.h"
#include "reports/report_store.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: report_filer <report folder> <count> <code>...\n");
    return 2;
  }
  ost::ReportStore store(argv[1]);
  ost::OstAutomaticFeedback::Configuration configuration;
  configuration.flushDelay = std::chrono::hours(1);  // nothing is uploaded
  configuration.consent = [] { return true; };
  ost::OstAutomaticFeedback feedback(store, configuration);
  const int count = std::atoi(argv[2]);
  std::string results;
  for (int round = 0; round < count; ++round)
    for (int i = 3; i < argc; ++i) results += feedback.record(argv[i]) ? '1' : '0';
  std::fputs(results.c_str(), stdout);
  return 0;
}
