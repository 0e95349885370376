// Every built message, generated from its declaration: filled at its widest values,
// encoded, made again from the bytes by the stream factory, and compared field by field.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "cmdproto/cmd_message.h"
#include "cmdproto/cmd_request.h"
#include "cmdproto/create_pdu_from_stream.h"
#include "cmdproto/field_codec.h"
#include "cmdproto/field_layout.h"
#include "cmdproto/operation_table.h"
#include "cmdproto/shared_requests.h"
#include "cmdproto/shared_responses.h"

namespace rv {
namespace {

const std::type_info& classOf(const CCmdMessage& m) { return typeid(m); }

struct Built {
  const OperationEntry* entry;
  bool response;
  std::string name() const { return std::string(entry->name) + (response ? "Response" : "Request"); }
};

std::vector<Built> declaredMessages() {
  std::vector<Built> out;
  for (const OperationEntry& e : operationTable) {
    for (bool response : {false, true}) {
      const CmdMessageFactory factory = response ? e.createResponse : e.createRequest;
      if (!factory) continue;
      std::unique_ptr<CCmdMessage> m(factory());
      const MessageLayout* layout = m->messageLayout();
      if (layout && (layout->body == BodyKind::kForm || layout->body == BodyKind::kXml)) out.push_back({&e, response});
    }
  }
  return out;
}

std::vector<FieldLayout> readableFields(const MessageLayout& layout) {
  std::vector<FieldLayout> out;
  for (const FieldLayout& f : layout.fields)
    if (!(f.flags & field_flag::kWriteOnly)) out.push_back(f);
  return out;
}

class RoundTrip : public ::testing::TestWithParam<Built> {};

TEST_P(RoundTrip, WidestValuesComeBack) {
  const Built& b = GetParam();
  const CmdMessageFactory factory = b.response ? b.entry->createResponse : b.entry->createRequest;
  std::unique_ptr<CCmdMessage> out(factory());
  const MessageLayout& layout = *out->messageLayout();
  fillFieldsMax(layout.fields, *out, 7);
  std::strcpy(out->version, "1.0.0.0");
  out->session = out->sequence = out->id = 4294967295u;
  out->unit = 7;
  if (auto* r = dynamic_cast<CCmdRequest*>(out.get())) {
    std::memset(r->serverAddress, 0, sizeof r->serverAddress);
    std::memset(r->serverAddress, 'h', sizeof r->serverAddress - 1);
    r->serverPort = 65535;
  }
  ASSERT_EQ(out->encode(), 0);
  const std::string bytes(out->output());

  int32_t consumed = 0;
  std::unique_ptr<CCmdMessage> in(createPDUFromStream(bytes.c_str(), static_cast<int32_t>(bytes.size()), consumed));
  ASSERT_TRUE(in) << bytes;
  EXPECT_EQ(consumed, static_cast<int32_t>(bytes.size()));
  EXPECT_EQ(classOf(*in), classOf(*out));
  EXPECT_EQ(in->operation, static_cast<int32_t>(b.entry->id));
  EXPECT_EQ(in->session, out->session);
  EXPECT_EQ(in->sequence, out->sequence);
  EXPECT_EQ(in->id, out->id);
  EXPECT_EQ(in->unit, 7);
  const std::vector<FieldLayout> fields = readableFields(layout);
  EXPECT_TRUE(fieldsEqual(fields, *in, *out)) << bytes;

  // The same bytes decoded straight into a fresh object of the class agree as well.
  std::unique_ptr<CCmdMessage> direct(factory());
  EXPECT_EQ(direct->decode(bytes.c_str(), static_cast<int32_t>(bytes.size())), static_cast<int32_t>(bytes.size()));
  EXPECT_TRUE(fieldsEqual(fields, *direct, *out));
}

INSTANTIATE_TEST_SUITE_P(Declared, RoundTrip, ::testing::ValuesIn(declaredMessages()),
                         [](const auto& p) { return p.param.name(); });

// Shared bodies whose operations are not in the table yet: decoded straight into their class.
struct SharedCase {
  const char* name;
  CCmdMessage* (*make)();
};

class SharedRoundTrip : public ::testing::TestWithParam<SharedCase> {};

TEST_P(SharedRoundTrip, WidestValuesComeBack) {
  std::unique_ptr<CCmdMessage> out(GetParam().make());
  const MessageLayout& layout = *out->messageLayout();
  fillFieldsMax(layout.fields, *out, 3);
  out->sequence = 4294967295u;
  ASSERT_EQ(out->encode(), 0);
  const std::string bytes(out->output());
  std::unique_ptr<CCmdMessage> in(GetParam().make());
  EXPECT_EQ(in->decode(bytes.c_str(), static_cast<int32_t>(bytes.size())), static_cast<int32_t>(bytes.size()));
  EXPECT_EQ(in->sequence, out->sequence);
  EXPECT_TRUE(fieldsEqual(readableFields(layout), *in, *out)) << bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Shared, SharedRoundTrip,
    ::testing::Values(
        SharedCase{"Grant", []() -> CCmdMessage* { return new CGrantRequest(kOpDmsGrantClient); }},
        SharedCase{"Alarm", []() -> CCmdMessage* { return new CAlarmRequest(kOpCuAlarm); }},
        SharedCase{"DeviceStatus", []() -> CCmdMessage* { return new CDeviceStatusRequest(kOpCuDeviceStatus); }},
        SharedCase{"MatrixOutput", []() -> CCmdMessage* { return new CMatrixOutputRequest(kOpCuCloseMatrix); }},
        SharedCase{"TalkSession", []() -> CCmdMessage* { return new CTalkSessionRequest(kOpCuStopTalk); }},
        SharedCase{"Id", []() -> CCmdMessage* { return new CIdRequest(kOpCuLogout); }},
        SharedCase{"Session", []() -> CCmdMessage* { return new CSessionRequest(kOpCuStopVideo); }},
        SharedCase{"SessionOnly", []() -> CCmdMessage* { return new CSessionOnlyRequest(kOpStopPlayback); }},
        SharedCase{"SessionResponse", []() -> CCmdMessage* { return new CSessionResponse(kOpCuSessPrepare); }},
        SharedCase{"PtzControl", []() -> CCmdMessage* { return new CPtzControlResponse(kOpCuPtz); }},
        SharedCase{"Playback", []() -> CCmdMessage* { return new CPlaybackResponse(kOpCuStartPlayBack); }},
        SharedCase{"DevSetting", []() -> CCmdMessage* { return new CDevSettingResponse(kOpCuQueryDevSetting); }}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(RoundTripCoverage, EveryBuiltFormOrXmlMessageTakesPart) {
  // Every message whose body is declared form or XML takes part; the opaque and
  // hand-read bodies (invalidOperation, dnsNotify, cuSaveData, ...) have their own tests.
  // A new operation whose messages are left out of the declarations changes this count.
  EXPECT_EQ(declaredMessages().size(), 202u);
}

}  // namespace
}  // namespace rv
