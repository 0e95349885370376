// The operation table, the unit names and the name look-ups of the envelope.
#include "cmdproto/operation_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "cmdproto/cmd_message.h"

namespace rv {
namespace {

// Pins down the fixed table that links an operation's id, name and message factories, together
// with the look-ups built on it. A row's index is not its id: gaps in the ids shift later rows,
// and a few rows stand out of order. Look-ups by id or name must therefore search for a match and
// not index the table. Unknown ids and units fall back to entry 0, an unknown operation name gives
// null, and the message methods at the end turn that null into operation 0.
TEST(OperationTable, HoldsTheHundredAndElevenRowsInWireOrder) {
  ASSERT_EQ(operationTable.size(), 111u);
  // A set drops duplicates, so 111 entries in each prove that no id and no name occurs twice.
  std::set<uint32_t> ids;
  std::set<std::string> names;
  for (const OperationEntry& e : operationTable) {
    ids.insert(e.id);
    names.insert(e.name);
    EXPECT_LE(std::strlen(e.name), kMaxOperationName) << e.name;
  }
  EXPECT_EQ(ids.size(), 111u);
  EXPECT_EQ(names.size(), 111u);
  for (uint32_t missing : {15u, 16u, 18u, 19u, 73u}) EXPECT_EQ(ids.count(missing), 0u) << missing;
  // Ids 0 to 115 are 116 numbers; less the five missing ones that leaves the 111 rows.
  EXPECT_EQ(*ids.rbegin(), 115u);
  // Ids rise with the index except at 103..106, which hold 110, 111, 109, 108.
  for (size_t i = 1; i < operationTable.size(); ++i) {
    // Among the pairs skipped here, 111 stands before 109 and 109 before 108, so the rising check
    // would fail. The exact checks below cover these rows instead.
    if (i >= 103 && i <= 107) continue;
    EXPECT_LT(operationTable[i - 1].id, operationTable[i].id) << i;
  }
  EXPECT_EQ(operationTable[102].id, 107u);
  EXPECT_EQ(operationTable[103].id, 110u);
  EXPECT_EQ(operationTable[104].id, 111u);
  EXPECT_EQ(operationTable[105].id, 109u);
  EXPECT_EQ(operationTable[106].id, 108u);
  EXPECT_EQ(operationTable[107].id, 112u);
}

TEST(OperationTable, RowsNameTheirOperations) {
  struct Row {
    size_t index;
    uint32_t id;
    const char* name;
  };
  for (const Row& r :
       {Row{0, 0, "invalidOperation"}, Row{1, 1, "loginSvr"}, Row{15, 17, "stopRecord"}, Row{36, 40, "cuSessPrepare"},
        Row{62, 66, "cuConnectToDMS"}, Row{69, 74, "cuQueryPoint"}, Row{78, 83, "DevSet"}, Row{88, 93, "dnsNotify"},
        Row{98, 103, "TaskStartSnap"}, Row{103, 110, "startDomainPlayback"}, Row{106, 108, "cuAlarmUpdate"},
        Row{110, 115, "cuControlOut"}}) {
    // Five ids are missing below 74, so that id stands in row 69.
    EXPECT_EQ(operationTable[r.index].id, r.id) << r.index;
    EXPECT_STREQ(operationTable[r.index].name, r.name) << r.index;
  }
}

TEST(OperationTable, EveryOperationHasFactoriesMakingItsOwnId) {
  for (const OperationEntry& e : operationTable) {
    ASSERT_NE(e.createRequest, nullptr) << e.name;
    ASSERT_NE(e.createResponse, nullptr) << e.name;
    // The factories hand out raw pointers with a count of 0, so a unique_ptr may own and delete
    // them directly.
    std::unique_ptr<CCmdMessage> req(e.createRequest());
    std::unique_ptr<CCmdMessage> resp(e.createResponse());
    ASSERT_TRUE(req && resp);
    EXPECT_EQ(req->operation, static_cast<int32_t>(e.id));
    EXPECT_EQ(resp->operation, static_cast<int32_t>(e.id));
    // operation is a field that can be set again later, so the class's own id is checked
    // separately.
    EXPECT_EQ(req->classOperation(), static_cast<int32_t>(e.id));
    EXPECT_EQ(req->getKind(), 1);
    EXPECT_EQ(resp->getKind(), 2);
    EXPECT_EQ(req->refCount(), 0);
  }
}

// A message is reference counted once, by its command-message part; the last Release ends it.
TEST(OperationTable, MadeMessagesEndWithTheirLastRelease) {
  for (const OperationEntry& e : operationTable) {
    if (!e.createRequest) continue;
    // The first RefPtr raises the count from 0 to 1 and its copy to 2. Both go at the end of each
    // pass, and the second release deletes the message.
    RefPtr<CCmdMessage> held(e.createRequest());
    RefPtr<CCmdMessage> second = held;  // NOLINT(performance-unnecessary-copy-initialization): the copy is the test
    EXPECT_EQ(held->refCount(), 2) << e.name;
  }
}

TEST(OperationTable, NameLookupsAreExactAndSkipTheFallbackRow) {
  EXPECT_EQ(findOperationByName("addCamera")->id, 4u);
  EXPECT_EQ(findOperationByName("AddCamera"), nullptr);
  EXPECT_EQ(findOperationByName("addcamera"), nullptr);
  EXPECT_EQ(findOperationByName("addCamera "), nullptr);
  // Row 0 does hold this name, yet the search passes over it, so the name gets the same null as an
  // unknown one.
  EXPECT_EQ(findOperationByName("invalidOperation"), nullptr);
  EXPECT_EQ(findOperationByName(""), nullptr);
  EXPECT_EQ(findOperationByName("DevSet")->id, 83u);
}

TEST(OperationTable, IdsOutsideTheTableNameInvalidOperation) {
  for (int32_t id : {15, 16, 18, 19, 73, 116, 1000, -1}) EXPECT_STREQ(operationName(id), "invalidOperation") << id;
  EXPECT_STREQ(operationName(0), "invalidOperation");
  // Id 110 stands in row 103, while row 110 holds id 115; using the id as an index would give the
  // wrong name.
  EXPECT_STREQ(operationName(110), "startDomainPlayback");
  EXPECT_STREQ(operationName(111), "funRecordFileNotify");
  EXPECT_STREQ(operationName(109), "cuQueryAlarm");
  EXPECT_STREQ(operationName(108), "cuAlarmUpdate");
}

TEST(OperationTable, UnitNames) {
  ASSERT_EQ(unitNames.size(), 8u);
  const char* expected[] = {"UnKnown", "SS", "MTS", "BLS", "DMS", "WEB", "VMS", "OP_CLIENT"};
  for (size_t i = 0; i < 8; ++i) EXPECT_STREQ(unitNames[i], expected[i]);
  // A unit's number is its position in unitNames. An unknown name gives 0, the same as "UnKnown"
  // itself.
  EXPECT_EQ(unitByName("DMS"), 4);
  EXPECT_EQ(unitByName("OP_CLIENT"), 7);
  EXPECT_EQ(unitByName("UnKnown"), 0);
  EXPECT_EQ(unitByName("dms"), 0);
  EXPECT_STREQ(unitName(9), "UnKnown");
  EXPECT_STREQ(unitName(-1), "UnKnown");
  EXPECT_STREQ(unitName(3), "BLS");
}

TEST(OperationTable, MessageLookupsCopyIntoCallerBuffers) {
  std::unique_ptr<CCmdMessage> m(operationTable[4].createRequest());
  char name[32];
  // Replaces the 4 set by the factory with one of the missing ids, to reach the fallback name.
  m->operation = 73;
  m->getOperationName(name, sizeof name);
  EXPECT_STREQ(name, "invalidOperation");
  m->setOperationByName("cuControlOut");
  EXPECT_EQ(m->operation, 115);
  m->setOperationByName("nope");
  // An unknown name resets the operation to 0; the earlier 115 does not stay.
  EXPECT_EQ(m->operation, 0);
  char unit[16];
  m->unit = 9;
  m->getUnitName(unit, sizeof unit);
  EXPECT_STREQ(unit, "UnKnown");
  m->setUnitByName("VMS");
  EXPECT_EQ(m->unit, 6);
}

}  // namespace
}  // namespace rv
