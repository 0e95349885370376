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
// A benchmark that measures a ratio itself reports it as a counter named x_<what>; it prints
//   ratio <name> x_<what> = <x>
//
// Time is the benchmark thread's CPU time, unless the benchmark asked for real or manual
// time (UseRealTime, UseManualTime: its work runs on other threads too). On a machine busy
// with other work, a single-threaded loop's wall clock also counts the slices other
// processes had its core, which differ from one run of a loop to the next.
//
// Rounds: --ratio_rounds=N runs the whole selection N times over, each round in a new random
// order, so the two sides of a pair meet the same load a moment apart and neither always
// runs first (or right after the same neighbour). A round's figure for a benchmark is the
// median of that round's repetitions (one, unless it or the command line asks for more);
// a pair's ratio is taken in each round, and the printed ratio is the median of the rounds'
// ratios, with its spread, the largest distance of a round's ratio from that median:
//   ratio <name> / <reference> = <x> [median of N rounds, spread ±<s>%]
// A spread of a few percent says the figure is stable; a wide one says the run was not,
// whatever the median. With one round and repetitions the suffix is " [median]".
//
// A pair naming a benchmark that did not run is an error on stderr and makes the program
// fail, unless a filter was given.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace rv::bench {

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The largest relative distance of a value from the median, in percent.
inline double spreadPercent(const std::vector<double>& v, double mid) {
  double worst = 0;
  if (mid == 0) return 0;
  for (double x : v) worst = std::max(worst, std::fabs(x / mid - 1) * 100);
  return worst;
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only for a terminal: a saved run is read by scripts.
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  // One benchmark in one round.
  struct Figure {
    double time = 0;        // per iteration
    double throughput = 0;  // bytes or items per second; 0 when the benchmark reports none
    const char* unit = "";
    int repetitions = 0;                   // runs the figure is the median of
    std::map<std::string, double> ratios;  // x_ counters
  };

  void setRound(int round) {
    round_ = round;
    if (rounds_ > 1) std::printf("-- round %d of %d --\n", round + 1, rounds_);
  }
  void setRounds(int rounds) { rounds_ = rounds; }

  // The machine's description once, not once a round.
  bool ReportContext(const Context& context) override {
    if (!contextShown_) ConsoleReporter::ReportContext(context);
    contextShown_ = true;
    return true;
  }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const bool isMedian = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type != Run::RT_Iteration && !isMedian) continue;
      Round& round = roundsByName_[r.run_name.str()][round_];
      (isMedian ? round.median : round.runs).push_back(figureOf(r));
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The figures of `name` round by round (rounds it did not run in left out), each the median
  // of its round's repetitions.
  std::map<int, Figure> figures(const std::string& name) const {
    std::map<int, Figure> out;
    auto it = roundsByName_.find(name);
    if (it == roundsByName_.end()) return out;
    for (const auto& [index, round] : it->second) {
      // Google Benchmark's own median when it made one (a benchmark reporting aggregates only gives no
      // single runs); else the median of the single runs.
      if (!round.median.empty()) {
        Figure f = round.median.front();
        f.repetitions = std::max<int>(2, static_cast<int>(round.runs.size()));
        out[index] = f;
        continue;
      }
      if (round.runs.empty()) continue;
      Figure f;
      f.unit = round.runs.front().unit;
      std::vector<double> times, rates;
      std::map<std::string, std::vector<double>> ratios;
      for (const Figure& run : round.runs) {
        times.push_back(run.time);
        rates.push_back(run.throughput);
        for (const auto& [k, v] : run.ratios) ratios[k].push_back(v);
      }
      f.time = median(times);
      f.throughput = median(rates);
      for (auto& [k, v] : ratios) f.ratios[k] = median(v);
      f.repetitions = static_cast<int>(round.runs.size());
      out[index] = f;
    }
    return out;
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [name, unused] : roundsByName_) out.push_back(name);
    return out;
  }

 private:
  struct Round {
    std::vector<Figure> runs;
    std::vector<Figure> median;
  };

  static Figure figureOf(const Run& r) {
    Figure f;
    // A benchmark named .../real_time or .../manual_time asked for that clock.
    f.time = r.run_name.time_type.empty() ? r.GetAdjustedCPUTime() : r.GetAdjustedRealTime();
    f.repetitions = 1;
    // Google Benchmark divides rates by the same clock: CPU seconds unless real or manual
    // time was asked for, so the per-item ratio and the time ratio agree.
    for (const char* counter : {"items_per_second", "bytes_per_second"}) {
      const auto it = r.counters.find(counter);
      if (it != r.counters.end() && it->second.value > 0) {
        f.throughput = it->second.value;
        f.unit = counter[0] == 'i' ? "item" : "byte";
        break;
      }
    }
    for (const auto& [name, counter] : r.counters)
      if (name.rfind("x_", 0) == 0 && counter.value > 0) f.ratios[name] = counter.value;
    return f;
  }

  std::map<std::string, std::map<int, Round>> roundsByName_;
  int round_ = 0;
  int rounds_ = 1;
  bool contextShown_ = false;
};

inline bool hasFlag(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) return true;
  return false;
}

// A run that measures only some benchmarks, or lists them, leaves pairs without figures.
inline bool filtered(int argc, char** argv) {
  return hasFlag(argc, argv, "--benchmark_filter") ||
         (hasFlag(argc, argv, "--benchmark_list_tests") && !hasFlag(argc, argv, "--benchmark_list_tests=false"));
}

// Takes --ratio_rounds=N out of argv (Google Benchmark does not know it); 1 without it.
inline int takeRounds(int& argc, char** argv) {
  int rounds = 1;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--ratio_rounds=", 15) == 0) {
      rounds = std::max(1, std::atoi(argv[i] + 15));
      continue;
    }
    argv[kept++] = argv[i];
  }
  argc = kept;
  argv[argc] = nullptr;
  return rounds;
}

// One ratio from the rounds' values: their median, and their spread when there are several.
inline std::string ratioLine(const std::string& label, const std::vector<double>& values,
                             const std::vector<double>& perUnit, const char* unit, bool repeated) {
  const double mid = median(values);
  char text[512];
  int n = std::snprintf(text, sizeof text, "ratio %s = %.3f", label.c_str(), mid);
  std::string line(text, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof text) - 1)));
  if (!perUnit.empty()) {
    std::snprintf(text, sizeof text, " (per %s %.3f)", unit, median(perUnit));
    line += text;
  }
  if (values.size() > 1) {
    std::snprintf(text, sizeof text, " [median of %zu rounds, spread \u00b1%.1f%%]", values.size(),
                  spreadPercent(values, mid));
    line += text;
  } else if (repeated) {
    line += " [median]";
  }
  return line;
}

struct RatioReport {
  std::vector<std::string> lines;   // for stdout
  std::vector<std::string> errors;  // pairs without figures, for stderr
};

// Every pair's ratio, then the ratios the benchmarks measured themselves (x_ counters).
// `partial`: only some benchmarks ran, so a pair without figures is no error.
inline RatioReport ratioReport(const RatioReporter& reporter,
                               const std::vector<std::pair<std::string, std::string>>& pairs, bool partial) {
  RatioReport out;
  for (const auto& [name, reference] : pairs) {
    const auto t = reporter.figures(name);
    const auto ref = reporter.figures(reference);
    std::vector<double> values, perUnit;
    const char* unit = "";
    bool repeated = false;
    bool unitsAgree = true;
    for (const auto& [index, f] : t) {
      const auto other = ref.find(index);
      if (other == ref.end() || f.time <= 0 || other->second.time <= 0) continue;
      values.push_back(f.time / other->second.time);
      repeated = repeated || f.repetitions > 1 || other->second.repetitions > 1;
      unitsAgree = unitsAgree && f.throughput > 0 && other->second.throughput > 0 &&
                   std::strcmp(f.unit, other->second.unit) == 0;
      if (unitsAgree) perUnit.push_back(other->second.throughput / f.throughput);
      unit = f.unit;
    }
    if (values.empty()) {
      if (!partial)
        out.errors.push_back("ERROR: ratio " + name + " / " + reference + ": no result for " +
                             (t.empty() ? name : reference) + " (misspelt name, or the benchmark failed)");
      continue;
    }
    if (!unitsAgree) perUnit.clear();
    out.lines.push_back(ratioLine(name + " / " + reference, values, perUnit, unit, repeated));
  }
  for (const std::string& name : reporter.names()) {
    std::map<std::string, std::vector<double>> own;
    bool repeated = false;
    for (const auto& [index, f] : reporter.figures(name)) {
      for (const auto& [counter, v] : f.ratios) own[counter].push_back(v);
      repeated = repeated || f.repetitions > 1;
    }
    for (const auto& [counter, values] : own)
      out.lines.push_back(ratioLine(name + " " + counter, values, {}, "", repeated));
  }
  return out;
}

inline int runWithRatios(int argc, char** argv, const std::vector<std::pair<std::string, std::string>>& pairs) {
  const bool partial = filtered(argc, argv);
  const bool listing =
      hasFlag(argc, argv, "--benchmark_list_tests") && !hasFlag(argc, argv, "--benchmark_list_tests=false");
  const int asked = takeRounds(argc, argv);
  const int rounds = listing ? 1 : asked;
  // Each round in its own order: the program's order would always put a reference after
  // the same neighbour.
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> args(argv, argv + argc);
  if (rounds > 1) args.push_back(interleave);
  args.push_back(nullptr);
  int count = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  reporter.setRounds(rounds);
  for (int round = 0; round < rounds; ++round) {
    reporter.setRound(round);
    benchmark::RunSpecifiedBenchmarks(&reporter);
  }
  const RatioReport report = ratioReport(reporter, pairs, partial);
  for (const std::string& e : report.errors) std::fprintf(stderr, "%s\n", e.c_str());
  for (const std::string& l : report.lines) std::printf("%s\n", l.c_str());
  std::fflush(stdout);
  benchmark::Shutdown();
  return report.errors.empty() ? 0 : 1;
}

}  // namespace rv::bench
