#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "player/rotate_planes.h"

namespace rv {
namespace {

// 3 columns x 2 rows:  0 1 2
//                      3 4 5
TEST(RendererRotateTest, PlaneTurns) {
  const std::vector<uint8_t> src = {0, 1, 2, 3, 4, 5};
  struct Case {
    int32_t direction;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      {1, {3, 0, 4, 1, 5, 2}},  // clockwise: row i is column i from the bottom up
      {2, {5, 4, 3, 2, 1, 0}},  // half turn
      {3, {2, 5, 1, 4, 0, 3}},  // counter-clockwise: row k is column 2 - k from the top down
      {0, {9, 9, 9, 9, 9, 9}},  // anything else writes nothing
      {4, {9, 9, 9, 9, 9, 9}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> dst(6, 9);
    rotatePlane(src.data(), dst.data(), 3, 2, c.direction);
    EXPECT_EQ(dst, c.expected) << "direction " << c.direction;
  }
}

TEST(RendererRotateTest, FourQuarterTurnsGiveThePlaneBack) {
  std::vector<uint8_t> a(size_t{352} * 288), b(a.size());
  std::iota(a.begin(), a.end(), uint8_t{0});
  const std::vector<uint8_t> original = a;
  int w = 352, h = 288;
  for (int i = 0; i < 4; ++i) {
    rotatePlane(a.data(), b.data(), w, h, 3);
    std::swap(a, b);
    std::swap(w, h);
  }
  EXPECT_EQ(a, original);
}

TEST(RendererRotateTest, PlanesTurnAtTheirOwnSizes) {
  // 4 x 2 picture: Y 4 x 2, U and V 2 x 1.
  const std::vector<uint8_t> y = {0, 1, 2, 3, 4, 5, 6, 7}, u = {10, 11}, v = {20, 21};
  std::vector<uint8_t> yo(8), uo(2), vo(2);
  ASSERT_EQ(rotatePlanes(y.data(), u.data(), v.data(), yo.data(), uo.data(), vo.data(), 4, 2, 3), kRotateOk);
  EXPECT_EQ(yo, (std::vector<uint8_t>{3, 7, 2, 6, 1, 5, 0, 4}));
  EXPECT_EQ(uo, (std::vector<uint8_t>{11, 10}));
  EXPECT_EQ(vo, (std::vector<uint8_t>{21, 20}));
  EXPECT_EQ(rotatePlanes(y.data(), nullptr, v.data(), yo.data(), uo.data(), vo.data(), 4, 2, 3), kRotateNullPlane);
  EXPECT_EQ(rotatePlanes(y.data(), u.data(), v.data(), yo.data(), uo.data(), nullptr, 4, 2, 3), kRotateNullPlane);
}

}  // namespace
}  // namespace rv
