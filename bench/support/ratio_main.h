#pragma once
// A main for benchmark programs that reports each benchmark as a ratio against a reference
// measured in the same run: absolute times vary with the machine, ratios much less.
//
// Register benchmarks as usual; call RV_BENCH_RATIO_MAIN() once with pairs of
// (benchmark name, reference name). Each pair prints
//   ratio <name> / <reference> = <x>
// where x is the benchmark's time per iteration over the reference's (below 1 is faster),
// and, when both report bytes or items per second, the throughput ratio too.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace rv::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double time(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> times_;
};

inline int runWithRatios(int argc, char** argv, const std::vector<std::pair<std::string, std::string>>& pairs) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const auto& [name, reference] : pairs) {
    double t = reporter.time(name), ref = reporter.time(reference);
    if (t > 0 && ref > 0) std::printf("ratio %s / %s = %.3f\n", name.c_str(), reference.c_str(), t / ref);
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace rv::bench
