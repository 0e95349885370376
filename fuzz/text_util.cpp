// Field cutting, trimming and decimal parsing over arbitrary text, with outputs of exact
// size so any overrun shows under ASan.
#include "foundation/text_util.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/str_conv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const char sep = static_cast<char>(data[0]);
  const int32_t outSize = 1 + data[1] % 64;
  std::vector<char> text(data + 2, data + size);
  text.push_back('\0');
  std::vector<char> out(static_cast<size_t>(outSize));
  for (int32_t n = 1; n <= 4; ++n) rv::copyField(text.data(), sep, n, out.data(), outSize);
  rv::copyUntil(text.data(), sep, out.data(), outSize);
  rv::copyAfter(text.data(), sep, out.data(), outSize);
  rv::copyBefore(text.data(), sep, out.data(), outSize);
  (void)rv::copyHead(text.data(), out.data(), outSize);  // only its bounds matter here
  rv::appendText(out.data(), text.data(), outSize);
  (void)rv::parseDecimal(text.data());
  std::vector<char> t = text;
  rv::trim(t.data());
  char16_t wide[rv::kConvBufferSize];
  rv::toWide(wide, std::string_view(text.data(), text.size() - 1));
  char narrow[rv::kConvBufferSize];
  rv::toAnsi(narrow, wide);
  return 0;
}
