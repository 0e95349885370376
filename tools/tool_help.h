#pragma once
// The developer tools' answer to `--help` (or `-h`) anywhere on the command line: the usage
// they print for a wrong command line, on standard output, and exit 0. A wrong command line
// still prints it on standard error and exits 2.

#include <cstring>

namespace rv::tools {

inline constexpr int kExitHelp = 0;
inline constexpr int kExitUsage = 2;

inline bool asksForHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
  return false;
}

}  // namespace rv::tools
