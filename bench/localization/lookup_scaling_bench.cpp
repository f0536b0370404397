// SPDX-License-Identifier: MIT
// OstLocalized on 8 threads beside the same lookup on 1 thread, run in
// turns (A B A B ...) within one run: the machine is shared and noisy, so
// only ratios taken in the same run hold. For each kind of lookup it prints
// min / median / max over the pairs of the CPU time per lookup on 8 threads
// divided by that on 1 thread (1.0 is perfect scaling), and of the lookups
// per second of 8 threads divided by those of 1 thread.
//
// Usage: lookup_scaling_bench [pairs [turn milliseconds]]

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/pairs.h"
#include "localization/language.h"
#include "localization/language_state.h"
#include "localization/translation.h"
#include "shipped_tables.h"

namespace {

constexpr int kThreads = 8;

struct Turn {
  double cpuPerLookupNs = 0;
  double lookupsPerSecond = 0;
  double runningAtOnce = 0;  // the threads' CPU time over the turn's length
};

double ThreadCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// Each thread looks the sources up in turn until told to stop; the stop
// flag is read once per 64 lookups so that it costs nothing measurable.
Turn RunTurn(int threads, std::chrono::milliseconds length, const std::vector<std::string>& sources) {
  std::atomic<bool> stop{false};
  std::latch ready(threads + 1);
  std::vector<uint64_t> counts(threads);
  std::vector<double> cpu(threads);
  std::vector<size_t> sink(threads);
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) {
    workers.emplace_back([&, i] {
      ready.arrive_and_wait();
      const double start = ThreadCpuNs();
      uint64_t done = 0;
      size_t bytes = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        for (int k = 0; k < 64; ++k, ++done) bytes += OstLocalized(sources[done % sources.size()]).size();
      }
      cpu[i] = ThreadCpuNs() - start;
      counts[i] = done;
      sink[i] = bytes;
    });
  }
  ready.arrive_and_wait();
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(length);
  stop.store(true, std::memory_order_relaxed);
  for (auto& worker : workers) worker.join();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double lookups = 0, cpuTotal = 0;
  for (int i = 0; i < threads; ++i) lookups += static_cast<double>(counts[i]), cpuTotal += cpu[i];
  return {cpuTotal / lookups, lookups / wall, cpuTotal / (wall * 1e9)};
}

struct Spread {
  double min, median, max;
};

Spread SpreadOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {values.front(), median, values.back()};
}

void Figure(const char* name, const std::vector<std::string>& sources, int pairs, std::chrono::milliseconds length) {
  std::vector<double> cpuRatio, rateRatio, oneNs, eightNs, atOnce;
  for (int pair = 0; pair < pairs; ++pair) {
    const Turn one = RunTurn(1, length, sources);
    const Turn eight = RunTurn(kThreads, length, sources);
    cpuRatio.push_back(eight.cpuPerLookupNs / one.cpuPerLookupNs);
    rateRatio.push_back(eight.lookupsPerSecond / one.lookupsPerSecond);
    oneNs.push_back(one.cpuPerLookupNs);
    eightNs.push_back(eight.cpuPerLookupNs);
    atOnce.push_back(eight.runningAtOnce);
  }
  const Spread cpu = SpreadOf(cpuRatio), rate = SpreadOf(rateRatio);
  printf("%s\n", name);
  printf("  CPU per lookup, 8 threads / 1 thread:      %6.2f / %6.2f / %6.2f   (goal <= 1.5)\n", cpu.min, cpu.median,
         cpu.max);
  printf("  lookups per second, 8 threads / 1 thread:  %6.2f / %6.2f / %6.2f   (goal > 1)\n", rate.min, rate.median,
         rate.max);
  printf("  CPU per lookup, median: 1 thread %.0f ns, 8 threads %.0f ns\n", SpreadOf(oneNs).median,
         SpreadOf(eightNs).median);
  // The figure says something of contention only where the 8 threads ran
  // side by side: on fewer processors, or a machine busy with other work,
  // they take turns and meet less often.
  const Spread running = SpreadOf(atOnce);
  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  printf("  threads running at once in the 8-thread turns: %.1f / %.1f / %.1f (%ld processors, load %.2f)\n",
         running.min, running.median, running.max, processors, bench::LoadAverage());
  if (processors < kThreads || running.median < kThreads * 0.75)
    printf("  note: fewer than 8 threads ran at once; this figure does not test contention of 8 threads\n");
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
  const std::chrono::milliseconds length(argc > 2 ? std::max(10, atoi(argv[2])) : 200);
  ost::bench::InstallShippedTables();
  OstCurrentLanguage();
  ost::l10n::ReplaceCurrentLanguage("fr");
  const std::vector<std::string> whole{"复制"};
  const std::vector<std::string> mixed{"复制", "错误：反馈服务暂不可用", "恢复失败：错误：", "未知的文字", "粘贴"};
  for (const auto& source : mixed) OstLocalized(source);  // builds the record outside the turns
  printf("OstLocalized (French tables), %d pairs of turns of %lld ms, 1 thread and %d threads in turns;\n"
         "ratios min / median / max over the pairs\n",
         pairs, static_cast<long long>(length.count()), kThreads);
  Figure("whole-string match \"复制\"", whole, pairs, length);
  Figure("five sources in turn (whole match, message prefixes, a miss)", mixed, pairs, length);
  return 0;
}
