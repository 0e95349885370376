#pragma once
// Two sides of a ratio timed in alternation, for benchmarks whose two sides, run as two
// benchmarks, met different machine states and gave a ratio that moved by a fifth or more
// between runs.
//
// Each round times both sides back to back on the same input, in the thread's CPU time (time
// spent preempted is not counted), each side warmed the same way, and the side that goes
// first alternates. A round is short (a millisecond or so a side), so a change of the core's
// speed meets both sides alike.
//
// What remains is the machine's state that outlasts a round: on a loaded machine the cores
// switch every second or so between two states (most likely a busy or idle sibling thread)
// in which code of different instruction mixes slows by different factors, so the round
// ratios fall in two clusters. Their median jumps between the clusters with the share of
// rounds in each; their mean, with the tenth of the rounds at either end left out (a
// disturbance that hit one side of a round), moves smoothly with that share. A benchmark
// using this also spreads its rounds over the whole program (short repetitions, interleaved
// with the rest), so that each run meets both states.
//
// A pair prints
//   ratio <side> / <reference> = <x> [trimmed mean of <N> alternating rounds]
// x being the side's time per unit of work over the reference's (below 1 is faster).

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/support/ratio_main.h"

namespace rv::bench {

inline double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

// The mean of the values between the tenth and the ninetieth percentile; 0 for none.
inline double trimmedMean(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t cut = v.size() / 10;
  if (v.size() <= 2 * cut) return 0;
  double sum = 0;
  for (size_t i = cut; i < v.size() - cut; ++i) sum += v[i];
  return sum / double(v.size() - 2 * cut);
}

// Every round's ratio by the pair it prints ("BM_A / BM_B"), over all runs of the program.
inline std::map<std::string, std::vector<double>>& roundRatios() {
  static std::map<std::string, std::vector<double>> ratios;
  return ratios;
}

// One round per iteration of `state`. `side` and `reference` each do one timed unit of work
// and return its CPU seconds (per item, if the two units differ in size); a round where
// either gave no time is left out.
template <typename Side, typename Reference>
void alternate(benchmark::State& state, const std::string& pair, Side side, Reference reference) {
  std::vector<double> ratios, sideFirst, referenceFirst, sideTimes, referenceTimes;
  bool first = true;
  for (auto _ : state) {
    double a = 0, b = 0;
    if (first) {
      a = side();
      b = reference();
    } else {
      b = reference();
      a = side();
    }
    if (a > 0 && b > 0) {
      ratios.push_back(a / b);
      (first ? sideFirst : referenceFirst).push_back(a / b);
      sideTimes.push_back(a);
      referenceTimes.push_back(b);
    }
    first = !first;
  }
  std::vector<double>& all = roundRatios()[pair];
  all.insert(all.end(), ratios.begin(), ratios.end());
  state.counters["ratio"] = trimmedMean(ratios);
  // Were the order to matter, these two would differ.
  state.counters["ratio_side_first"] = trimmedMean(sideFirst);
  state.counters["ratio_reference_first"] = trimmedMean(referenceFirst);
  state.counters["side_ms"] = 1e3 * median(sideTimes);  // CPU time of a unit
  state.counters["reference_ms"] = 1e3 * median(referenceTimes);
}

// CPU seconds per call of `calls` calls of `f`, after one untimed call.
template <typename F>
double timedCalls(F&& f, int calls) {
  f();
  const double start = threadCpuSeconds();
  for (int i = 0; i < calls; ++i) f();
  return (threadCpuSeconds() - start) / calls;
}

// How many calls of `f` take about `seconds` of CPU time (at least one): a unit of work long
// against the clock's cost and resolution, short against the machine's changes of state.
template <typename F>
int callsFor(F&& f, double seconds) {
  int calls = 1;
  while (calls < (1 << 24)) {
    const double start = threadCpuSeconds();
    for (int i = 0; i < calls; ++i) f();
    const double spent = threadCpuSeconds() - start;
    if (spent >= seconds / 8) return std::max(1, int(double(calls) * seconds / spent));
    calls *= 2;
  }
  return calls;
}

struct AlternatedPair {
  std::string name;  // as printed: "BM_A / BM_B"
  bool required;     // its absence is an error (else it runs only where the machine allows)
};

// A line per pair that has rounds in `ratios`; an error per required pair without, unless
// only some benchmarks ran (`partial`).
inline RatioReport alternatedReport(const std::map<std::string, std::vector<double>>& ratios,
                                    const std::vector<AlternatedPair>& pairs, bool partial) {
  RatioReport out;
  for (const AlternatedPair& p : pairs) {
    const auto it = ratios.find(p.name);
    if (it != ratios.end() && !it->second.empty()) {
      char text[512];
      const int n = std::snprintf(text, sizeof text, "ratio %s = %.3f [trimmed mean of %zu alternating rounds]",
                                  p.name.c_str(), trimmedMean(it->second), it->second.size());
      out.lines.emplace_back(text, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof text) - 1)));
    } else if (p.required && !partial) {
      out.errors.push_back("ERROR: ratio " + p.name + ": no alternating rounds (the benchmark failed)");
    }
  }
  return out;
}

// Prints the report of roundRatios(): errors to stderr, lines to stdout. 1 when there was an
// error, else `status`.
inline int printAlternated(const std::vector<AlternatedPair>& pairs, bool partial, int status) {
  const RatioReport report = alternatedReport(roundRatios(), pairs, partial);
  for (const std::string& e : report.errors) std::fprintf(stderr, "%s\n", e.c_str());
  for (const std::string& l : report.lines) std::printf("%s\n", l.c_str());
  std::fflush(stdout);
  return report.errors.empty() ? status : 1;
}

}  // namespace rv::bench
