// The benchmarks' ratio harness on made-up runs: which clock a ratio counts, how rounds
// pair up, what the printed line says, and what is an error.
#include "bench/support/ratio_main.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using BenchRun = benchmark::BenchmarkReporter::Run;

struct Made {
  const char* name;
  double real;  // seconds per iteration
  double cpu;
  const char* timeType = "";  // "", "real_time" or "manual_time"
};

BenchRun runOf(const Made& m) {
  BenchRun r;
  r.run_name.function_name = m.name;
  r.run_name.time_type = m.timeType;
  r.iterations = 1;
  r.time_unit = benchmark::kSecond;
  r.real_accumulated_time = m.real;
  r.cpu_accumulated_time = m.cpu;
  return r;
}

class RatioHarness : public ::testing::Test {
 protected:
  RatioHarness() {
    reporter_.SetOutputStream(&console_);
    reporter_.SetErrorStream(&console_);
  }
  void round(int index, const std::vector<BenchRun>& runs) {
    reporter_.setRound(index);
    reporter_.ReportRuns(runs);
  }
  rv::bench::RatioReport report(const std::vector<std::pair<std::string, std::string>>& pairs, bool partial = false) {
    return rv::bench::ratioReport(reporter_, pairs, partial);
  }
  std::ostringstream console_;
  rv::bench::RatioReporter reporter_;
};

// Both sides slowed tenfold in one round (a busy neighbour): that round's ratio is the
// same, so neither the median nor the spread moves.
TEST_F(RatioHarness, ARoundThatSlowsBothSidesLeavesTheRatioAndItsSpread) {
  const double a[] = {2, 2, 20}, b[] = {1, 1, 10};
  for (int i = 0; i < 3; ++i) round(i, {runOf({"BM_A", a[i], a[i]}), runOf({"BM_B", b[i], b[i]})});
  const auto r = report({{"BM_A", "BM_B"}});
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0], "ratio BM_A / BM_B = 2.000 [median of 3 rounds, spread \u00b10.0%]");
  EXPECT_TRUE(r.errors.empty());
}

// The printed figure is the median of the rounds' ratios; the spread the furthest round.
TEST_F(RatioHarness, RatioIsTheMedianOfTheRoundsAndSpreadTheFurthestRound) {
  const double a[] = {3, 2, 6, 2.5}, b[] = {1, 1, 1, 1};
  for (int i = 0; i < 4; ++i) round(i, {runOf({"BM_A", a[i], a[i]}), runOf({"BM_B", b[i], b[i]})});
  const auto r = report({{"BM_A", "BM_B"}});
  ASSERT_EQ(r.lines.size(), 1u);
  // Median of 2, 2.5, 3, 6 is 2.75; 6 lies 118.2% above it.
  EXPECT_EQ(r.lines[0], "ratio BM_A / BM_B = 2.750 [median of 4 rounds, spread \u00b1118.2%]");
}

// A single-threaded loop counts its thread's CPU time: its wall clock also holds the slices
// other processes had the core. A benchmark that asks for real or manual time gets that.
TEST_F(RatioHarness, CountsCpuTimeUnlessRealOrManualTimeWasAsked) {
  struct Case {
    const char* timeType;
    const char* name;
    const char* expected;
  } cases[] = {
      {"", "BM_Loop", "ratio BM_Loop / BM_Ref = 2.000"},
      {"real_time", "BM_Loop/real_time", "ratio BM_Loop/real_time / BM_Ref = 4.000"},
      {"manual_time", "BM_Loop/manual_time", "ratio BM_Loop/manual_time / BM_Ref = 4.000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rv::bench::RatioReporter reporter;
    std::ostringstream sink;
    reporter.SetOutputStream(&sink);
    BenchRun loop = runOf({"BM_Loop", 4, 2, c.timeType});
    reporter.ReportRuns({loop, runOf({"BM_Ref", 1, 1})});
    const auto r = rv::bench::ratioReport(reporter, {{c.name, "BM_Ref"}}, false);
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0], c.expected);
  }
}

// Items per second are the work per iteration's yardstick when the two sides differ in it.
TEST_F(RatioHarness, PerItemRatioFromTheThroughputs) {
  BenchRun a = runOf({"BM_A", 2, 2}), b = runOf({"BM_B", 1, 1});
  a.counters["items_per_second"] = benchmark::Counter(4);  // 8 items an iteration
  b.counters["items_per_second"] = benchmark::Counter(2);  // 2 items an iteration
  round(0, {a, b});
  const auto r = report({{"BM_A", "BM_B"}});
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0], "ratio BM_A / BM_B = 2.000 (per item 0.500)");
}

// A benchmark reporting aggregates only gives its median and no single runs.
TEST_F(RatioHarness, UsesTheMedianAggregateOfARepeatedBenchmark) {
  BenchRun median = runOf({"BM_A", 3, 3});
  median.run_type = BenchRun::RT_Aggregate;
  median.aggregate_name = "median";
  BenchRun mean = median;
  mean.aggregate_name = "mean";
  mean.real_accumulated_time = mean.cpu_accumulated_time = 100;
  round(0, {mean, median, runOf({"BM_B", 1, 1})});
  const auto r = report({{"BM_A", "BM_B"}});
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0], "ratio BM_A / BM_B = 3.000 [median]");
}

// A misspelt or failed side is an error unless only some benchmarks were asked for.
TEST_F(RatioHarness, APairWithoutFiguresIsAnErrorUnlessFiltered) {
  BenchRun failed = runOf({"BM_B", 1, 1});
  failed.error_occurred = true;
  round(0, {runOf({"BM_A", 1, 1}), failed});
  const auto r = report({{"BM_A", "BM_B"}, {"BM_Missing", "BM_A"}});
  EXPECT_TRUE(r.lines.empty());
  ASSERT_EQ(r.errors.size(), 2u);
  EXPECT_NE(r.errors[0].find("no result for BM_B"), std::string::npos) << r.errors[0];
  EXPECT_NE(r.errors[1].find("no result for BM_Missing"), std::string::npos) << r.errors[1];
  EXPECT_TRUE(report({{"BM_A", "BM_B"}}, true).errors.empty());
}

// A ratio the benchmark measured itself prints as its own line, over the rounds.
TEST_F(RatioHarness, OwnRatioCountersPrintAsRatioLines) {
  const double x[] = {1.5, 1.2, 1.6};
  for (int i = 0; i < 3; ++i) {
    BenchRun p = runOf({"BM_Parser/avi", 1, 1});
    p.counters["x_scan"] = benchmark::Counter(x[i]);
    p.counters["parser_frames"] = benchmark::Counter(24);
    round(i, {p});
  }
  const auto r = report({});
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0], "ratio BM_Parser/avi x_scan = 1.500 [median of 3 rounds, spread \u00b120.0%]");
}

TEST(RatioHarnessFlags, RoundsFlagIsTakenOutOfTheCommandLine) {
  char prog[] = "bench", rounds[] = "--ratio_rounds=5", filter[] = "--benchmark_filter=Xml";
  char* argv[] = {prog, rounds, filter, nullptr};
  int argc = 3;
  EXPECT_EQ(rv::bench::takeRounds(argc, argv), 5);
  ASSERT_EQ(argc, 2);
  EXPECT_STREQ(argv[1], filter);
  EXPECT_EQ(argv[2], nullptr);
  int plainArgc = 1;
  char* plain[] = {prog, nullptr};
  EXPECT_EQ(rv::bench::takeRounds(plainArgc, plain), 1);
}

}  // namespace
