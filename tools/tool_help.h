#pragma once
// The developer tools' answer to `--help` (or `-h`) anywhere on the command line: the usage
// they print for a wrong command line, on standard output, and exit 0. A wrong command line
// still prints it on standard error and exits 2.

#include <cstdio>
#include <cstring>
#include <optional>

namespace rv::tools {

inline constexpr int kExitHelp = 0;
inline constexpr int kExitUsage = 2;

inline bool asksForHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
  return false;
}

// The start of a tool's main: the exit code of a command line that asks for help (usage on
// standard output) or that `accepted` refuses (usage on standard error); nothing when the
// tool goes on. `accepted` is asked only when no help was asked for.
template <class Usage, class Accepted>
std::optional<int> commandLineExit(int argc, char** argv, Usage usage, Accepted accepted) {
  if (asksForHelp(argc, argv)) {
    usage(stdout);
    return kExitHelp;
  }
  if (!accepted()) {
    usage(stderr);
    return kExitUsage;
  }
  return std::nullopt;
}

}  // namespace rv::tools
