/*
 * Checks the query text made from stream parameters and the key made from a text and a channel
 * number, including negative and extreme values.
 */
#include "platform_client/stream_params.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

namespace rv {
namespace {

TEST(StreamParamsTest, QueryNamesEveryParameterInWireOrder) {
  const StreamParams p{255, 2, 512, 352, 288, 25, 50, -3};
  EXPECT_EQ(streamQuery(p),
            "?TC_bTCode=255&TC_StreamType=2&TC_ECBitRate=512&TC_ECWidth=352&TC_ECHeight=288&TC_ECFRate=25"
            "&TC_ECKeyInter=50&TC_ECQuality=-3");
}

TEST(StreamParamsTest, QueryOfTheWidestNumbersIsWhole) {
  // INT32_MIN takes 11 characters, the most a 32-bit number can need. A query cut short would lose
  // the tail compared below.
  const StreamParams p{255, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN};
  const std::string q = streamQuery(p);
  EXPECT_EQ(q.substr(q.size() - 25), "&TC_ECQuality=-2147483648");
}

// The key as printf's "%s$%d" writes it, including texts as wide as the record's field.
TEST(StreamParamsTest, ChannelKeyIsTextDollarNumberUncut) {
  struct Case {
    std::string base;
    int32_t channel;
  };
  const Case cases[] = {{"CAM01", 3}, {"", 0}, {"3201000101", -1}, {std::string(40, 'd'), INT32_MAX}};
  for (const Case& c : cases) {
    // The longest case needs 40 + 1 + 10 characters and a zero, 52 bytes, so the expected text is
    // not cut either.
    char expected[96];
    std::snprintf(expected, sizeof expected, "%s$%d", c.base.c_str(), c.channel);
    EXPECT_EQ(channelKey(c.base, c.channel), expected) << c.base;
  }
}

}  // namespace
}  // namespace rv
