/*
 * Checks that a wipe zeroes exactly the range it is given: 32 bytes from index 4 leave 0 to 3 and
 * 36 to 39 at 0xA5.
 */
#include "platform/secure_wipe.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace rv::platform {
namespace {

TEST(SecureWipe, ZeroesEveryByteAndNothingBeyond) {
  std::array<uint8_t, 40> bytes;
  bytes.fill(0xA5);
  secureWipe(bytes.data() + 4, 32);
  for (size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], i >= 4 && i < 36 ? 0 : 0xA5) << i;
  secureWipe(nullptr, 8);  // nothing to wipe is no fault
  secureWipe(bytes.data(), 0);
  EXPECT_EQ(bytes[0], 0xA5);
}

}  // namespace
}  // namespace rv::platform
