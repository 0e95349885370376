// Every row of the operation table, in both directions: it has its factories, they make
// their own operation's class, and a message of that class, encoded, is made again of the
// same class from its bytes. Covers the bodies the declared round trip does not (opaque,
// binary and URI-carried ones) as well as the declared ones.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>

#include "cmdproto/cmd_message.h"
#include "cmdproto/cmd_request.h"
#include "cmdproto/create_pdu_from_stream.h"
#include "cmdproto/field_layout.h"
#include "cmdproto/operation_table.h"
#include "foundation/pdu.h"

namespace rv {
namespace {

const std::type_info& classOf(const CCmdMessage& m) { return typeid(m); }

TEST(AllOperations, EveryRowHasBothFactoriesOfItsOwnOperation) {
  ASSERT_EQ(operationTable.size(), 111u);
  for (const OperationEntry& e : operationTable) {
    ASSERT_NE(e.createRequest, nullptr) << e.name;
    ASSERT_NE(e.createResponse, nullptr) << e.name;
    std::unique_ptr<CCmdMessage> req(e.createRequest());
    std::unique_ptr<CCmdMessage> resp(e.createResponse());
    ASSERT_TRUE(req && resp) << e.name;
    EXPECT_EQ(req->getKind(), static_cast<int32_t>(CmdKind::kRequest)) << e.name;
    EXPECT_EQ(resp->getKind(), static_cast<int32_t>(CmdKind::kResponse)) << e.name;
    EXPECT_EQ(req->classOperation(), static_cast<int32_t>(e.id)) << e.name;
    EXPECT_EQ(resp->classOperation(), static_cast<int32_t>(e.id)) << e.name;
    EXPECT_EQ(req->operation, static_cast<int32_t>(e.id)) << e.name;
    EXPECT_EQ(resp->operation, static_cast<int32_t>(e.id)) << e.name;
    EXPECT_EQ(req->refCount(), 0) << e.name;
  }
}

// An opaque body is the caller's: fill it as a caller would.
void fillOpaque(CCmdMessage& m, const char* name) {
  if (auto* r = dynamic_cast<CCmdRequest*>(&m)) {
    ASSERT_TRUE(r->setRequestUri(std::string("http://10.1.2.3:7000/") + name));
  }
  ASSERT_TRUE(m.pdu().setBody(std::string_view("opaque bytes")));
}

class EveryMessage : public ::testing::TestWithParam<size_t> {};

TEST_P(EveryMessage, ComesBackAsItsOwnClass) {
  const OperationEntry& e = operationTable[GetParam()];
  for (const bool response : {false, true}) {
    std::unique_ptr<CCmdMessage> out((response ? e.createResponse : e.createRequest)());
    ASSERT_TRUE(out);
    if (auto* r = dynamic_cast<CCmdRequest*>(out.get())) {
      std::strcpy(r->serverAddress, "10.1.2.3");
      r->serverPort = 7000;
    }
    out->sequence = 77;
    const MessageLayout* layout = out->messageLayout();
    if (layout && layout->body == BodyKind::kOpaque) fillOpaque(*out, e.name);
    ASSERT_EQ(out->encode(), 0) << e.name << (response ? " response" : " request");
    const std::string bytes(out->output());

    int32_t consumed = 0;
    std::unique_ptr<CCmdMessage> in(createPDUFromStream(bytes.c_str(), static_cast<int32_t>(bytes.size()), consumed));
    ASSERT_TRUE(in) << bytes;
    EXPECT_EQ(consumed, static_cast<int32_t>(bytes.size())) << bytes;
    EXPECT_EQ(classOf(*in), classOf(*out)) << bytes;
    EXPECT_EQ(in->operation, static_cast<int32_t>(e.id)) << bytes;
    EXPECT_EQ(in->sequence, 77u) << bytes;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, EveryMessage, ::testing::Range<size_t>(0, 111),
                         [](const auto& p) { return std::string(operationTable[p.param].name); });

}  // namespace
}  // namespace rv
