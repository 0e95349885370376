// The command line as a user meets it, with no display: roamview's --help (every option the
// README shows, one line each), a wrong command line (usage on standard error, exit 64), no
// display (one line, exit 1, no abort inside Qt); the developer tools' --help (their usage,
// exit 0) beside their wrong command line (the same usage on standard error, exit 2).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_options.h"
#include "tests/support/child_process.h"

namespace rv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The program is run from the build tree, so it must have been built before these tests start.
const std::string kRoamview = std::string(ROAMVIEW_BINARY_DIR) + "/app/roamview";

// Each tool has a folder of its own name: play-file is found at tools/play-file/play-file in the
// build tree.
std::string tool(const std::string& name) { return std::string(ROAMVIEW_BINARY_DIR) + "/tools/" + name + "/" + name; }

// An environment with no display and no platform chosen, its homes in a fresh folder.
std::vector<std::string> noDisplay(std::vector<std::string> extra = {}) {
  const fs::path home = fs::path(::testing::TempDir()) / "command_line_home";
  fs::create_directories(home / "run");
  // A runtime directory has to belong to its user alone. Qt complains on standard error about
  // other permissions, which would break the tests that compare that output exactly.
  fs::permissions(home / "run", fs::perms::owner_all);
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + home.string(),
                                  "XDG_RUNTIME_DIR=" + (home / "run").string(),
                                  "XDG_CONFIG_HOME=" + (home / "config").string()};
  // Names no display variable by itself; a case that needs DISPLAY or QT_QPA_PLATFORM passes it in
  // `extra`.
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// Puts the program's path in front as argv[0]. A child that runs past 20 s is reported through
// timedOut, which callers check before they look at the exit code.
test::CapturedRun run(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  return test::runCaptured(argv, env, 20s);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // getline drops the line ends, and a final newline adds no empty entry: "a\nb\n" gives two
  // lines. Blank lines in between are kept, and empty text gives none.
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The options in the README's "Running the client" section.
std::set<std::string> readmeOptions() {
  std::ifstream in(std::string(ROAMVIEW_SOURCE_DIR) + "/README.md");
  // The extra parentheses around the first iterator keep this from being read as a function
  // declaration.
  const std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t begin = readme.find("## Running the client");
  // The search starts one past the section's own heading. "### " headings do not match, because
  // the third character after the newline must be followed by a space, so subsections stay in the
  // section.
  const size_t end = readme.find("\n## ", begin + 1);
  const std::string section = readme.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  std::set<std::string> options;
  // Takes the name alone: "--screen WxH" gives "--screen". A Markdown rule of dashes does not
  // match, since a letter must follow the first two.
  static const std::regex option("--[a-z][a-z-]*");
  // The set drops repeats, so an option the section mentions several times is checked once.
  for (std::sregex_iterator i(section.begin(), section.end(), option), e; i != e; ++i) options.insert(i->str());
  return options;
}

// Ties three texts together: each option in the README must have its line in the help, and the
// help must equal what appUsage() returns.
TEST(CommandLineTest, HelpListsEveryReadmeOptionOnItsOwnLineWithoutADisplay) {
  const std::set<std::string> options = readmeOptions();
  // A lower bound, so that a section that yields few or no options fails here instead of letting
  // the loop below pass with nothing to check.
  ASSERT_GE(options.size(), 14u) << "the README's synopsis was not found";
  for (const char* help : {"--help", "-h"}) {
    const test::CapturedRun r = run(kRoamview, {help}, noDisplay());
    // Ends the test here, since the exit code and the output say nothing about a child that did
    // not start or was stopped.
    ASSERT_TRUE(r.started && !r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << help << "\n" << r.err;
    EXPECT_EQ(r.err, "") << help;
    EXPECT_EQ(r.out.rfind("usage: roamview ", 0), 0u) << r.out;
    for (const std::string& o : options) {
      // "  --screen WxH   the handset screen ...": the option first, then what it does.
      const std::regex line("^ +(-h, )?" + o + "( [^ ]+)? {2,}[a-z].*");
      int described = 0;
      // Adds up the matches, so both a missing description (0) and a doubled one (2) fail the
      // check for exactly 1.
      for (const std::string& l : lines(r.out)) described += std::regex_match(l, line) ? 1 : 0;
      EXPECT_EQ(described, 1) << o << " is not described on one line of\n" << r.out;
    }
    EXPECT_EQ(r.out, appUsage().toStdString()) << "the program prints the usage it declares";
  }
}

TEST(CommandLineTest, AWrongCommandLinePrintsTheUsageOnStandardErrorAndExits64) {
  const std::string usage = appUsage().toStdString();
  // A size of the right form can still be refused, as 10x10 is, with the same text as a malformed
  // one. In the last case the unknown option comes first and ends the reading, so the later --help
  // does not turn the error into a success.
  const struct {
    std::vector<std::string> args;
    std::string first;
  } cases[] = {
      {{"--bogus"}, "roamview: unknown option --bogus"},
      {{"--screen", "10x10"}, "roamview: --screen takes WIDTHxHEIGHT"},
      {{"offscreen"}, "roamview: unknown option offscreen"},
      {{"--bogus", "--help"}, "roamview: unknown option --bogus"},
  };
  for (const auto& c : cases) {
    const test::CapturedRun r = run(kRoamview, c.args, noDisplay());
    ASSERT_TRUE(r.started && !r.timedOut);
    EXPECT_EQ(r.exitCode, 64) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    // An exact comparison: the message, then the whole usage, and no other output, such as a
    // toolkit warning, before or after.
    EXPECT_EQ(r.err, c.first + "\n" + usage) << c.args[0];
  }
}

TEST(CommandLineTest, NoDisplayIsOneLineSayingHowToRunHeadlessAndExit1) {
  // Each case leaves the platform unnamed in a different way. The program's own options and Qt's
  // style option must not be mistaken for a choice of platform.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> env;
  } cases[] = {
      {{}, {}},
      {{}, {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="}},  // set but empty: none named
      {{"--auto-login", "--json-status"}, {}},
      {{"-style", "fusion"}, {}},  // Qt's own option, not a platform
  };
  for (const auto& c : cases) {
    const test::CapturedRun r = run(kRoamview, c.args, noDisplay(c.env));
    ASSERT_TRUE(r.started && !r.timedOut);
    // A process ended by abort() shows as 128 + 6 = 134, the number of SIGABRT being 6.
    EXPECT_EQ(r.exitCode, 1) << "not Qt's abort (134)\n" << r.err;
    EXPECT_EQ(r.out, "");
    const std::vector<std::string> err = lines(r.err);
    // Exactly one line, so messages printed by Qt's platform loading would fail this as well.
    ASSERT_EQ(err.size(), 1u) << r.err;
    EXPECT_EQ(err[0].rfind("roamview: no display is available", 0), 0u) << err[0];
    EXPECT_NE(err[0].find("QT_QPA_PLATFORM=offscreen"), std::string::npos) << err[0];
    EXPECT_NE(err[0].find("--json-status"), std::string::npos) << err[0];
  }
}

TEST(CommandLineTest, ADisplayThatCannotBeOpenedEndsWithTheSameAdviceAndExit1) {
  // The socket file shows that a server has display 87, in which case opening it might succeed and
  // the test would prove nothing.
  if (fs::exists("/tmp/.X11-unix/X87")) GTEST_SKIP() << "an X server listens on :87";
  // Here a display is named, so the program gets past the check for a missing one and fails only
  // when it tries to open it.
  const test::CapturedRun r = run(kRoamview, {}, noDisplay({"DISPLAY=:87"}));
  ASSERT_TRUE(r.started && !r.timedOut);
  EXPECT_EQ(r.exitCode, 1) << "not Qt's abort (134)\n" << r.err;
  const std::vector<std::string> err = lines(r.err);
  ASSERT_FALSE(err.empty());
  // Only the last line is compared, because other messages may come before it when the opening
  // fails. In the case without any display, one line is all that is allowed.
  EXPECT_EQ(err.back().rfind("roamview: the display cannot be opened", 0), 0u) << r.err;
  EXPECT_NE(err.back().find("QT_QPA_PLATFORM=offscreen"), std::string::npos) << r.err;
}

// No variable names a platform here, so reaching the login dialog shows that the option alone was
// enough. The time_up event shows that the run then ended through --exit-after.
TEST(CommandLineTest, QtsOwnPlatformOptionChoosesThePlatform) {
  const test::CapturedRun r =
      run(kRoamview, {"-platform", "offscreen", "--json-status", "--exit-after", "0.2", "--no-single-instance"},
          noDisplay());
  ASSERT_TRUE(r.started && !r.timedOut);
  EXPECT_EQ(r.err.find("no display"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("\"event\":\"login_dialog\""), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("\"event\":\"time_up\""), std::string::npos) << r.out << r.err;
}

// Before Qt has taken its own options out, they and their values are left alone; after, an
// option the program does not know is an error whatever it looks like.
TEST(CommandLineTest, ToolkitOptionsAreLeftToQtOnlyBeforeItTookThem) {
  QString error;
  // Mixes a toolkit option that takes a value with one that takes none. If the parser skipped one
  // word too many or too few, "--user" would be lost or "offscreen" reported as unknown.
  auto before = parseAppOptions({"roamview", "-platform", "offscreen", "-reverse", "--user", "值班员"}, &error,
                                ToolkitOptions::kStillThere);
  ASSERT_TRUE(before.has_value()) << error.toStdString();
  EXPECT_EQ(before->user, QStringLiteral("值班员"));
  EXPECT_FALSE(before->help);

  // The same words fail once Qt is said to have taken its options: whatever is left must belong to
  // the program.
  EXPECT_FALSE(parseAppOptions({"roamview", "-platform", "offscreen"}, &error, ToolkitOptions::kTaken).has_value());
  EXPECT_EQ(error, QStringLiteral("unknown option -platform"));
  // Skipping "-style fusion" does not loosen the check: the error names --bogus, the first word
  // that belongs to neither side.
  EXPECT_FALSE(parseAppOptions({"roamview", "-style", "fusion", "--bogus"}, &error, ToolkitOptions::kStillThere));
  EXPECT_EQ(error, QStringLiteral("unknown option --bogus"));

  for (ToolkitOptions toolkit : {ToolkitOptions::kStillThere, ToolkitOptions::kTaken}) {
    // -h ends the reading, so --bogus after it is not reached. In the reverse order the parser
    // reports an error.
    auto help = parseAppOptions({"roamview", "--screen", "240x320", "-h", "--bogus"}, &error, toolkit);
    ASSERT_TRUE(help.has_value()) << "--help ends the reading";
    EXPECT_TRUE(help->help);
    // "--user" takes the next word whatever it looks like, so "-h" becomes the name and help stays
    // off.
    auto named = parseAppOptions({"roamview", "--user", "-h"}, &error, toolkit);
    ASSERT_TRUE(named.has_value());
    EXPECT_FALSE(named->help) << "a value, not an option";
    EXPECT_EQ(named->user, QStringLiteral("-h"));
  }
}

// Each tool's usage as it stood before --help was answered: the first line is kept exactly.
TEST(ToolCommandLineTest, HelpPrintsTheUsageOnStandardOutputAndExits0WrongLineExits2) {
  // Runs each tool's wrong line first and uses its standard error as the expected help text.
  const struct {
    std::string name;
    // The lines are wrong in different ways: a missing file, an option without its value, too few
    // arguments, and an argument where none is taken.
    std::vector<std::string> wrong;
    std::string usage;
  } tools[] = {
      {"stream-probe", {}, "usage: stream-probe [--block N] [--type N] [--decode] [--snapshot N FILE.png] FILE"},
      {"play-file", {"--fps"}, "usage: play-file [--headless] [--fps N] [--speed X] FILE"},
      {"platform-probe",
       {"127.0.0.1"},
       "usage: platform-probe ADDRESS PORT USER   (password: one line on standard input)"},
      {"live-probe",
       {"127.0.0.1", "9200"},
       "usage: live-probe ADDRESS PORT USER DEVICE-ID CHANNEL-NUMBER [--seconds N] [--headless]"},
      {"ptz-probe", {"127.0.0.1"}, "usage: ptz-probe CONTROL-ADDRESS CONTROL-PORT DEVICE-ID CHANNEL-NUMBER COMMAND..."},
      {"rv-selfcheck",
       {"--bogus"},
       "usage: rv-selfcheck   (no arguments; one JSON line per check, exit 0 when all pass)"},
  };
  for (const auto& t : tools) {
    ASSERT_TRUE(fs::exists(tool(t.name))) << t.name << " is not built";
    const test::CapturedRun wrong = run(tool(t.name), t.wrong, noDisplay());
    ASSERT_TRUE(wrong.started && !wrong.timedOut) << t.name;
    EXPECT_EQ(wrong.exitCode, 2) << t.name;
    EXPECT_EQ(wrong.out, "") << t.name;
    // Only the first line is held against the table. at(0) throws when nothing was printed, which
    // also fails the test.
    EXPECT_EQ(lines(wrong.err).at(0), t.usage) << t.name;
    for (const char* help : {"--help", "-h"}) {
      const test::CapturedRun r = run(tool(t.name), {help}, noDisplay());
      ASSERT_TRUE(r.started && !r.timedOut) << t.name;
      EXPECT_EQ(r.exitCode, 0) << t.name << " " << help;
      EXPECT_EQ(r.err, "") << t.name;
      // Covers the usage lines after the first, which the table does not list: both ways must
      // print the same text, byte for byte.
      EXPECT_EQ(r.out, wrong.err) << t.name << ": --help prints the usage a wrong command line does";
    }
  }
}

}  // namespace
}  // namespace rv
