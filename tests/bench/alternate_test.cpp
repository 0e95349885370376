// The alternating-rounds pair helper on made-up sides: which side goes first, what a round
// records, how the rounds' ratios become the printed figure, and what is an error.
#include "bench/support/alternate.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using rv::bench::AlternatedPair;
using rv::bench::alternatedReport;
using rv::bench::trimmedMean;

// The tenth of the values at either end is left out (a disturbance that hit one side of a
// round); with fewer than ten values none is.
TEST(AlternateTrimmedMean, LeavesOutTheTenthAtEitherEnd) {
  struct Case {
    std::vector<double> values;
    double expected;
  } cases[] = {
      {{}, 0},
      {{2}, 2},
      {{1, 2, 3, 10}, 4},  // too few to cut: the plain mean
      {{100, 2, 2, 2, 2, 2, 2, 2, 2, 0.001}, 2},
      {{5, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 1000}, 10.5},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(trimmedMean(c.values), c.expected) << c.values.size() << " values";
}

// Runs `rounds` rounds of alternate() through Google Benchmark with sides that log their
// turns and return the given times round by round.
struct Logged {
  std::vector<char> order;  // 'S' side, 'R' reference
  std::vector<double> sideTimes, referenceTimes;
};

void runAlternate(const std::string& pair, Logged& log, int rounds) {
  rv::bench::roundRatios().erase(pair);
  benchmark::ClearRegisteredBenchmarks();
  size_t side = 0, reference = 0;
  benchmark::RegisterBenchmark(pair.c_str(), [&](benchmark::State& state) {
    rv::bench::alternate(
        state, pair,
        [&] {
          log.order.push_back('S');
          return log.sideTimes[side++ % log.sideTimes.size()];
        },
        [&] {
          log.order.push_back('R');
          return log.referenceTimes[reference++ % log.referenceTimes.size()];
        });
  })->Iterations(rounds);
  std::ostringstream sink;
  benchmark::ConsoleReporter quiet;
  quiet.SetOutputStream(&sink);
  quiet.SetErrorStream(&sink);
  benchmark::RunSpecifiedBenchmarks(&quiet);
  benchmark::ClearRegisteredBenchmarks();
}

// Neither side always meets the machine first: the order swaps every round.
TEST(AlternateRounds, TheSideThatGoesFirstSwapsEveryRound) {
  Logged log{{}, {2}, {1}};
  runAlternate("BM_Order / BM_Ref", log, 4);
  EXPECT_EQ(std::string(log.order.begin(), log.order.end()), "SRRSSRRS");
  EXPECT_EQ(rv::bench::roundRatios()["BM_Order / BM_Ref"], (std::vector<double>{2, 2, 2, 2}));
}

// Each round's ratio is the side's time over the reference's of that same round; a round in
// which either side gave no time records nothing.
TEST(AlternateRounds, ARoundRecordsItsOwnRatioAndOneWithoutATimeNone) {
  Logged log{{}, {3, 0, 8, 6}, {1, 1, 0, 2}};
  runAlternate("BM_Rounds / BM_Ref", log, 4);
  EXPECT_EQ(rv::bench::roundRatios()["BM_Rounds / BM_Ref"], (std::vector<double>{3, 3}));
}

TEST(AlternatedReport, PrintsTheTrimmedMeanOfTheRounds) {
  const std::map<std::string, std::vector<double>> ratios = {
      {"BM_A / BM_B", {0.5, 1.25, 1.25, 1.25, 1.25, 1.25, 1.25, 1.25, 1.25, 9}}};
  const auto r = alternatedReport(ratios, {{"BM_A / BM_B", true}}, false);
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0], "ratio BM_A / BM_B = 1.250 [trimmed mean of 10 alternating rounds]");
  EXPECT_TRUE(r.errors.empty());
}

// A required pair without rounds (its benchmark failed) is an error, unless only some
// benchmarks ran; a pair the machine may not run (an instruction set it lacks) is left out.
TEST(AlternatedReport, AMissingRequiredPairIsAnErrorUnlessFiltered) {
  const std::map<std::string, std::vector<double>> ratios = {{"BM_Ran / BM_B", {2}}, {"BM_Empty / BM_B", {}}};
  const std::vector<AlternatedPair> pairs = {
      {"BM_Ran / BM_B", true}, {"BM_Empty / BM_B", true}, {"BM_Gone / BM_B", true}, {"BM_Optional / BM_B", false}};
  const auto full = alternatedReport(ratios, pairs, false);
  EXPECT_EQ(full.lines,
            (std::vector<std::string>{"ratio BM_Ran / BM_B = 2.000 [trimmed mean of 1 alternating rounds]"}));
  EXPECT_EQ(full.errors, (std::vector<std::string>{
                             "ERROR: ratio BM_Empty / BM_B: no alternating rounds (the benchmark failed)",
                             "ERROR: ratio BM_Gone / BM_B: no alternating rounds (the benchmark failed)",
                         }));
  const auto filtered = alternatedReport(ratios, pairs, true);
  EXPECT_EQ(filtered.lines, full.lines);
  EXPECT_TRUE(filtered.errors.empty());
}

}  // namespace
