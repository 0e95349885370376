#pragma once
// A growable, always NUL-terminated text buffer that grows by a fixed step.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace rv {

struct CTextBuffer {
  static constexpr int32_t kDefaultStep = 1024;

  std::unique_ptr<char[]> data;  // zero-filled; the text stays NUL-terminated
  int32_t capacity = 0;
  int32_t used = 0;
  int32_t step = 0;

  void init(int32_t growStep);
  void free();
  // Room for n more bytes: nothing when n is 0 or fits already; otherwise grows by one step
  // (plus n when n is not smaller than the step).
  void reserve(int32_t n);
  void appendInt64(int64_t value);
  void append(std::string_view text);
  std::string toString() const;
};

}  // namespace rv
