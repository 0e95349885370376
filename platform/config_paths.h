#pragma once
// Where the client keeps its files: $XDG_CONFIG_HOME/roamview, else ~/.config/roamview.
// The configuration file's path can be given outright (command line, ROAMVIEW_CONFIG).

#include <cstdio>
#include <string>
#include <string_view>

namespace rv::platform {

inline constexpr const char* kConfigFileName = "nev.conf";
inline constexpr const char* kConfigPathVariable = "ROAMVIEW_CONFIG";

// The client's configuration directory (not created); empty when neither
// XDG_CONFIG_HOME nor HOME is set.
std::string configDirectory();

// The configuration file: `override` when not empty, else $ROAMVIEW_CONFIG when set and
// not empty, else nev.conf in configDirectory().
std::string configFilePath(std::string_view override = {});

// Creates `dir` and its missing parents with mode 0700; true when it exists afterwards.
bool makeDirectories(const std::string& dir);

// The directory part of `path` ("" when it has none).
std::string parentDirectory(const std::string& path);

// Flushes `file`'s buffer and waits until its bytes are on the disk, so a rename over
// the old file never leaves an empty one after a crash; false when either step fails.
bool syncToDisk(std::FILE* file);

}  // namespace rv::platform
