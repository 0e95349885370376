#include "foundation/socket_handle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace rv {
namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// A descriptor closed twice could close another owner's descriptor that took its number.
TEST(SocketHandleTest, ClosesItsDescriptorOnceWhereverOwnershipEnds) {
  const int fd = platform::netOpenTcp();
  ASSERT_GE(fd, 0);
  {
    SocketHandle a(fd);
    SocketHandle b(std::move(a));
    EXPECT_FALSE(a);  // NOLINT(bugprone-use-after-move): the move must empty it
    EXPECT_EQ(b.get(), fd);
    SocketHandle c;
    c = std::move(b);
    EXPECT_TRUE(isOpen(fd));
  }
  EXPECT_FALSE(isOpen(fd));
}

TEST(SocketHandleTest, ResetClosesTheOldAndReleaseKeepsItOpen) {
  const int first = platform::netOpenTcp();
  const int second = platform::netOpenTcp();
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  SocketHandle h(first);
  h.reset(second);
  EXPECT_FALSE(isOpen(first));
  EXPECT_EQ(h.release(), second);
  EXPECT_FALSE(h);
  EXPECT_TRUE(isOpen(second));
  ::close(second);
}

}  // namespace
}  // namespace rv
