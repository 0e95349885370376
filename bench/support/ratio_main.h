#pragma once
// A main for benchmark programs that reports each benchmark as a ratio against a reference
// measured in the same run: absolute times vary with the machine, ratios much less.
//
// Register benchmarks as usual; call runWithRatios() once with pairs of (benchmark name,
// reference name). Each pair prints
//   ratio <name> / <reference> = <x>
// where x is the benchmark's time per iteration over the reference's (below 1 is faster),
// and, when both report bytes or items per second, the cost per byte or item too:
//   ratio <name> / <reference> = <x> (per item <y>)
// y is the reference's throughput over the benchmark's, so it stays honest when the two
// handle a different number of bytes or items per iteration (below 1 is faster).
//
// A benchmark run with repetitions counts by its median. A pair naming a benchmark that did
// not run is an error on stderr and makes the program fail, unless a filter was given.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace rv::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  struct Figure {
    double time = 0;        // per iteration
    double throughput = 0;  // bytes or items per second; 0 when the benchmark reports none
    const char* unit = "";
    bool median = false;
  };

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type != Run::RT_Iteration && !median) continue;
      Figure& f = figures_[r.run_name.str()];
      // A repeated benchmark's single runs come first; its median replaces them.
      if (f.median && !median) continue;
      f.time = r.GetAdjustedRealTime();
      f.median = median;
      f.throughput = 0;
      for (const char* counter : {"items_per_second", "bytes_per_second"}) {
        const auto it = r.counters.find(counter);
        if (it != r.counters.end() && it->second.value > 0) {
          f.throughput = it->second.value;
          f.unit = counter[0] == 'i' ? "item" : "byte";
          break;
        }
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  const Figure* figure(const std::string& name) const {
    auto it = figures_.find(name);
    return it == figures_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, Figure> figures_;
};

inline bool filtered(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--benchmark_filter", 18) == 0) return true;
  return false;
}

inline int runWithRatios(int argc, char** argv, const std::vector<std::pair<std::string, std::string>>& pairs) {
  const bool partial = filtered(argc, argv);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  int missing = 0;
  for (const auto& [name, reference] : pairs) {
    const RatioReporter::Figure* t = reporter.figure(name);
    const RatioReporter::Figure* ref = reporter.figure(reference);
    if (t == nullptr || ref == nullptr || t->time <= 0 || ref->time <= 0) {
      if (partial) continue;
      std::fprintf(stderr, "ERROR: ratio %s / %s: no result for %s (misspelt name, or the benchmark failed)\n",
                   name.c_str(), reference.c_str(), t == nullptr || t->time <= 0 ? name.c_str() : reference.c_str());
      ++missing;
      continue;
    }
    std::printf("ratio %s / %s = %.3f", name.c_str(), reference.c_str(), t->time / ref->time);
    if (t->throughput > 0 && ref->throughput > 0 && std::strcmp(t->unit, ref->unit) == 0)
      std::printf(" (per %s %.3f)", t->unit, ref->throughput / t->throughput);
    std::printf("%s\n", t->median || ref->median ? " [median]" : "");
  }
  std::fflush(stdout);
  benchmark::Shutdown();
  return missing == 0 ? 0 : 1;
}

}  // namespace rv::bench
