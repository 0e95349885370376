#pragma once
// Diagnostic output: one text line per call, to stderr by default.
// Tests install a sink to capture lines; the sink is process-wide and guarded.

#include <functional>
#include <string_view>

namespace rv::platform {

using DebugSink = std::function<void(std::string_view line)>;

// printf-style; the text is written as one line (a trailing newline is added when missing).
void debugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void debugLine(std::string_view line);

// Replaces the sink; an empty function restores stderr. Returns the previous sink.
DebugSink setDebugSink(DebugSink sink);

}  // namespace rv::platform
