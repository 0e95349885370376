// Where the configuration file lives.

#include "platform/config_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace rv {
namespace {

// Sets or clears an environment variable for the life of the object. These tests start no
// thread, so changing the environment here is safe.
// NOLINTBEGIN(concurrency-mt-unsafe)
class ScopedEnv {
 public:
  // Copies the old value, because the pointer from getenv may not survive the setenv below. The
  // name is kept as a pointer, so pass a literal. A null value removes the variable.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    // had_ tells a variable that was unset from one that was set but empty, so each goes back to
    // its own state.
    if (had_)
      ::setenv(name_, old_.c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};
// NOLINTEND(concurrency-mt-unsafe)

TEST(ConfigPaths, OptionThenEnvironmentThenXdgThenHome) {
  // Stays in force for the whole test, while the blocks below set the other two variables and
  // restore them at their closing brace.
  ScopedEnv home("HOME", "/home/op");
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/xdg");
    ScopedEnv conf("ROAMVIEW_CONFIG", nullptr);
    EXPECT_EQ(platform::configFilePath(), "/xdg/roamview/nev.conf");
    EXPECT_EQ(platform::configFilePath("/given/x.conf"), "/given/x.conf");
  }
  {
    // A relative XDG path does not count, so the result falls back to .config under HOME.
    ScopedEnv xdg("XDG_CONFIG_HOME", "relative/ignored");
    ScopedEnv conf("ROAMVIEW_CONFIG", nullptr);
    EXPECT_EQ(platform::configFilePath(), "/home/op/.config/roamview/nev.conf");
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv conf("ROAMVIEW_CONFIG", "/env/nev.conf");
    EXPECT_EQ(platform::configFilePath(), "/env/nev.conf");
    EXPECT_EQ(platform::configFilePath("/given/x.conf"), "/given/x.conf");
  }
  // The root keeps its slash, and a bare file name has no directory part, which gives an empty
  // string.
  EXPECT_EQ(platform::parentDirectory("/a/b/c.conf"), "/a/b");
  EXPECT_EQ(platform::parentDirectory("/c.conf"), "/");
  EXPECT_EQ(platform::parentDirectory("c.conf"), "");
}

TEST(ConfigPaths, MakeDirectoriesIsOwnerOnlyAndRefusesAFileInTheWay) {
  namespace fs = std::filesystem;
  // The process id keeps test programs that run at the same time out of each other's folders.
  const fs::path base = fs::temp_directory_path() / ("rv_dirs_" + std::to_string(::getpid()));
  fs::remove_all(base);
  ASSERT_TRUE(platform::makeDirectories((base / "a" / "b").string()));
  struct stat st {};
  ASSERT_EQ(::stat((base / "a" / "b").c_str(), &st), 0);
  // Masks off the file type bits, so only the permissions are compared.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  fs::create_directories(base / "f");
  {
    FILE* f = std::fopen((base / "file").c_str(), "w");
    std::fclose(f);
  }
  // "file" is a regular file, so no directory can be made below it. The empty path is refused as
  // well.
  EXPECT_FALSE(platform::makeDirectories((base / "file" / "sub").string()));
  EXPECT_FALSE(platform::makeDirectories(""));
  fs::remove_all(base);
}

}  // namespace
}  // namespace rv
