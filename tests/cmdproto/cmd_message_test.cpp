// The "CFL_Asynch" envelope line: writing it and reading it.
#include "cmdproto/cmd_message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cmdproto/ops/media_service_ops.h"

namespace rv {
namespace {

// The expectation doesn't stop the helper, so after a non-zero result the caller still compares
// whatever the builder left in the string.
std::string line(const CCmdMessage& m) {
  std::string out;
  EXPECT_EQ(m.buildAsynchHeader(out), 0);
  return out;
}

TEST(CmdEnvelope, LoginRequestLine) {
  CLoginSvrRequest m;
  m.sequence = 2;
  m.unit = 3;
  EXPECT_EQ(line(m), "CFL_Asynch:version=1.0.0.0&operation=loginSvr&session=0&sequence=2&unit=BLS&id=0\r\n");
}

TEST(CmdEnvelope, UnknownIdAndUnitWriteTheFallbackNames) {
  CLoginSvrRequest m;
  // 73 has no operation name and 9 no unit name. The builder still returns 0 and writes fallback
  // words.
  m.operation = 73;
  m.unit = 9;
  EXPECT_EQ(line(m),
            "CFL_Asynch:version=1.0.0.0&operation=invalidOperation&session=0&sequence=0&unit=UnKnown&id=0\r\n");
}

TEST(CmdEnvelope, LongestLineIsOneHundredTwentySevenCharacters) {
  CLoginSvrRequest m;
  // The longest name is searched by length. The later assert pins which entry matched, and
  // 4294967295 gives each number its full ten digits.
  for (const OperationEntry& e : operationTable)
    if (std::strlen(e.name) == kMaxOperationName) m.operation = static_cast<int32_t>(e.id);
  m.session = m.sequence = m.id = 4294967295u;
  m.unit = 7;
  ASSERT_STREQ(operationName(m.operation), "internalDeviceStatus");
  EXPECT_EQ(line(m).size(), kMaxAsynchLine);
}

TEST(CmdEnvelope, ReadsPairsInAnyOrderWithBlanksAndLeavesTheRest) {
  CLoginSvrRequest m;
  m.session = 5;
  std::strcpy(m.version, "2.0");
  // Blanks around names and values are dropped, and the empty pair between the two ampersands is
  // skipped. The absent version and operation keep their values.
  ASSERT_EQ(m.parseAsynchHeader("CFL_Asynch: id = 7 & unit= DMS &&session&sequence =12"), 0);
  EXPECT_EQ(m.id, 7u);
  EXPECT_EQ(m.unit, 4);
  EXPECT_EQ(m.sequence, 12u);
  EXPECT_EQ(m.session, 5u) << "a pair without '=' is ignored";
  EXPECT_STREQ(m.version, "2.0");
  EXPECT_EQ(m.operation, kOpLoginSvr);
}

TEST(CmdEnvelope, OtherLinesChangeNothing) {
  CLoginSvrRequest m;
  for (const char* other : {"Server: x=1&id=5", "cfl_asynch:id=5", "CFL_Asynch id=5", ":CFL_Asynch&id=5"}) {
    EXPECT_EQ(m.parseAsynchHeader(other), -1) << other;
    EXPECT_EQ(m.id, 0u) << other;
  }
}

TEST(CmdEnvelope, ValuesAreCutOrFallBack) {
  CLoginSvrRequest m;
  // Unit names are case-sensitive: "DMS" reads as 4 but "dms" as 0. The unknown operation name
  // replaces the constructor's loginSvr with 0.
  ASSERT_EQ(m.parseAsynchHeader("CFL_Asynch:version=12345678901234567890&operation=nope&unit=dms&session=x9"), 0);
  EXPECT_STREQ(m.version, "123456789012345");
  EXPECT_EQ(m.operation, 0);
  EXPECT_EQ(m.unit, 0);
  EXPECT_EQ(m.session, 0u);
}

}  // namespace
}  // namespace rv
