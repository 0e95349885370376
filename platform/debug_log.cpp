/*
 * Funnels diagnostic text to one process-wide sink or, when none is set, to stderr. debugPrint
 * formats into a fixed buffer and passes the result to debugLine, which delivers under the same
 * mutex that setDebugSink takes.
 */
#include "platform/debug_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace rv::platform {
namespace {

std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}

DebugSink& sinkSlot() {
  static DebugSink sink;
  return sink;
}

}  // namespace

void debugLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  std::lock_guard lock(sinkMutex());
  if (sinkSlot()) {
    // The sink runs with this non-recursive mutex held, so it must not log or swap sinks itself.
    sinkSlot()(line);
    return;
  }
  std::string out(line);
  out.push_back('\n');
  std::fwrite(out.data(), 1, out.size(), stderr);
}

void debugPrint(const char* format, ...) {
  char buf[1024];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  if (n < 0) return;
  // vsnprintf returns the length the full text needed, so a 2000 is cut to the 1023 characters
  // that fit.
  debugLine(std::string_view(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1)));
}

DebugSink setDebugSink(DebugSink sink) {
  std::lock_guard lock(sinkMutex());
  DebugSink old = std::move(sinkSlot());
  sinkSlot() = std::move(sink);
  return old;
}

}  // namespace rv::platform
