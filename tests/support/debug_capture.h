/*
 * Swaps in a debug sink that stores lines under a mutex, and puts the earlier sink back on
 * destruction.
 */
#pragma once
// Captures diagnostic lines for the lifetime of the object.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/debug_log.h"

namespace rv::test {

class DebugCapture {
 public:
  DebugCapture() {
    previous_ = platform::setDebugSink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      // Copies the text, as a view does not own it; the earlier sink is not passed the line.
      lines_.emplace_back(line);
    });
  }
  // Nested captures must end in reverse order, or a sink pointing to a destroyed object is
  // installed again.
  ~DebugCapture() { platform::setDebugSink(std::move(previous_)); }
  DebugCapture(const DebugCapture&) = delete;
  DebugCapture& operator=(const DebugCapture&) = delete;

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool contains(std::string_view needle) {
    std::lock_guard lock(mutex_);
    for (const auto& l : lines_)
      if (l.find(needle) != std::string::npos) return true;
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  platform::DebugSink previous_;
};

}  // namespace rv::test
