#include "platform/config_paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace rv::platform {

namespace {

std::string environment(const char* name) {
  // Nothing in this program sets its environment, so reading it from any thread is safe.
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
  return value ? std::string(value) : std::string();
}

}  // namespace

std::string configDirectory() {
  // XDG asks for an absolute path; a relative one is to be ignored.
  std::string base = environment("XDG_CONFIG_HOME");
  if (base.empty() || base.front() != '/') {
    const std::string home = environment("HOME");
    if (home.empty()) return {};
    base = home + "/.config";
  }
  return base + "/roamview";
}

std::string configFilePath(std::string_view override) {
  if (!override.empty()) return std::string(override);
  std::string fromEnvironment = environment(kConfigPathVariable);
  if (!fromEnvironment.empty()) return fromEnvironment;
  const std::string dir = configDirectory();
  if (dir.empty()) return kConfigFileName;
  return dir + "/" + kConfigFileName;
}

bool makeDirectories(const std::string& dir) {
  if (dir.empty()) return false;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const std::string parent = parentDirectory(dir);
  if (!parent.empty() && parent != dir && !makeDirectories(parent)) return false;
  return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string parentDirectory(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace rv::platform
