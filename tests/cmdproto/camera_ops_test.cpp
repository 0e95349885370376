// Operations 67..79 byte for byte: the camera operation and preset commands the platform
// agent sends, the point list and cruise bodies that are not XML, and the rest.
#include "cmdproto/ops/camera_ops.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "cmdproto/create_pdu_from_stream.h"
#include "tests/cmdproto/ops_test_support.h"

namespace rv {
namespace {

using test::decodeInto;
using test::el;
using test::encoded;
using test::made;
using test::request;
using test::response;
using test::xmlBody;

// One row of the request table below. `name` serves both as the operation name handed to
// `request()` and as the suffix of the generated test name, so it must be unique within the table
// and hold only characters gtest accepts there. `query` and `body` are the exact text expected on
// the wire.
struct GoldenCase {
  const char* name;
  // Returns a raw pointer from `new`, which the test takes over in a `unique_ptr`. The lambdas
  // return different derived pointers, and `std::function` converts them to the base pointer.
  std::function<CCmdMessage*()> make;  // a filled request
  const char* query;
  const char* body;
};

class CameraRequestGolden : public ::testing::TestWithParam<GoldenCase> {};

// Needs no field list per class: the message is encoded, compared with the expected text, rebuilt
// from its bytes and encoded again. If decoding lost or changed a written field, the second
// encoding would differ from the first.
TEST_P(CameraRequestGolden, EncodesAndReadsBack) {
  const GoldenCase& c = GetParam();
  std::unique_ptr<CCmdMessage> m(c.make());
  const std::string bytes = encoded(*m);
  // The arguments run name, body, query, while the struct holds name, query, body. Both are `const
  // char*`, so swapping them would still compile.
  EXPECT_EQ(bytes, request(c.name, c.body, c.query));
  int32_t consumed = 0;
  std::unique_ptr<CCmdMessage> in(createPDUFromStream(bytes.c_str(), static_cast<int32_t>(bytes.size()), consumed));
  ASSERT_TRUE(in);
  // A non-null result is not enough, because `createPDUFromStream` can hand back a message of
  // another class when the operation's own class does not decode.
  EXPECT_EQ(test::classOf(*in), test::classOf(*m));
  EXPECT_EQ(encoded(*in), bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, CameraRequestGolden,
    ::testing::Values(GoldenCase{"cuPrePoint",
                                 [] {
                                   auto* m = new CCuPrePointRequest;
                                   m->channelno = 2;
                                   m->type = 1;
                                   m->point = 5;
                                   m->clientid = 7;
                                   // `filename` is left unset here, and the expected body still
                                   // ends in `filename=`: an empty field is written as a pair with
                                   // no value rather than left out.
                                   std::strcpy(m->devid, "dev");
                                   return m;
                                 },
                                 "?", "channelno=2&type=1&point=5&clientid=7&devid=dev&filename="},
                      GoldenCase{"prePoint",
                                 [] {
                                   auto* m = new CPrePointRequest;
                                   m->channelno = 2;
                                   m->type = 1;
                                   m->point = 5;
                                   m->clientid = 7;
                                   std::strcpy(m->devid, "dev");
                                   std::strcpy(m->filename, "p5.jpg");
                                   return m;
                                 },
                                 "?", "channelno=2&type=1&point=5&clientid=7&devid=dev&filename=p5.jpg"},
                      GoldenCase{"cuCameraOperation",
                                 [] {
                                   auto* m = new CCuCameraOperationRequest;
                                   m->clientid = 7;
                                   // The pointer has the derived type, so this sets the body's own
                                   // `operation` field and not the envelope's member of the same
                                   // name.
                                   m->operation = 2;
                                   std::strcpy(m->id, "dev");
                                   std::strcpy(m->cameraid, "dev$1");
                                   m->channelno = 1;
                                   m->type = 3;
                                   return m;
                                 },
                                 "", "clientid=7&operation=2&id=dev&cameraid=dev$1&channelno=1&type=3"},
                      GoldenCase{"internalPtz",
                                 [] {
                                   auto* m = new CInternalPtzRequest;
                                   m->direct = 4;
                                   m->step = 2;
                                   std::strcpy(m->id, "dev");
                                   return m;
                                 },
                                 "", "direct=4&step=2&id=dev"},
                      GoldenCase{"queryRecord",
                                 [] {
                                   auto* m = new CQueryRecordRequest;
                                   m->id = 1;
                                   m->begintime = 100;
                                   m->endtime = 200;
                                   std::strcpy(m->cameraid, "dev$1");
                                   m->source = 2;
                                   m->type = 3;
                                   std::strcpy(m->cardinfo, "card");
                                   return m;
                                 },
                                 "", "id=1&begintime=100&endtime=200&cameraid=dev$1&source=2&type=3&cardinfo=card"},
                      GoldenCase{"cuQueryPoint",
                                 [] {
                                   auto* m = new CCuQueryPointRequest;
                                   m->clientid = 7;
                                   m->channelno = 1;
                                   std::strcpy(m->cameraid, "dev$1");
                                   std::strcpy(m->devid, "dev");
                                   return m;
                                 },
                                 "", "clientid=7&channelno=1&cameraid=dev$1&devid=dev"},
                      GoldenCase{"cuLoadCruise",
                                 [] {
                                   auto* m = new CCuLoadCruiseRequest;
                                   m->clientid = 7;
                                   m->channelno = 1;
                                   std::strcpy(m->devid, "dev");
                                   std::strcpy(m->cameraid, "dev$1");
                                   return m;
                                 },
                                 "", "clientid=7&channelno=1&devid=dev&cameraid=dev$1"},
                      GoldenCase{
                          "cuSaveCruise",
                          [] {
                            auto* m = new CCuSaveCruiseRequest;
                            m->clientid = 7;
                            m->channelno = 1;
                            std::strcpy(m->devid, "dev");
                            // The text holds quotes, a newline and `=` but no `&`, which would end
                            // the pair. That is why `cameraid`, written after it, can still be
                            // found when the body is read back.
                            std::strcpy(m->xml, "<?xml version=\"1.0\"?>\n<cruise><p n=\"1\" t=\"5\"/></cruise>");
                            std::strcpy(m->cameraid, "dev$1");
                            return m;
                          },
                          "",
                          "clientid=7&channelno=1&devid=dev&xml=<?xml version=\"1.0\"?>\n<cruise><p n=\"1\" t=\"5\"/>"
                          "</cruise>&cameraid=dev$1"},
                      GoldenCase{"stopPlayback",
                                 [] {
                                   auto* m = new CStopPlaybackRequest;
                                   m->session = 12;
                                   return m;
                                 },
                                 "", "session=12"}),
    [](const auto& p) { return std::string(p.param.name); });

// Sends the same body to both preset requests to show where their field widths differ. Of the 40
// characters in `filename`, the first class keeps 31 and the second keeps them all. The narrower
// field shortens the text without failing the decode.
TEST(CameraOps, PrePointFilenameWidths) {
  const std::string forty(40, 'f');
  const std::string body = "channelno=1&type=1&point=300&clientid=7&devid=dev&filename=" + forty;
  auto cu = made<CCuPrePointRequest>(request("cuPrePoint", body, "?"));
  ASSERT_TRUE(cu);
  EXPECT_EQ(std::string(cu->filename), forty.substr(0, 31));
  EXPECT_EQ(cu->point, 44) << "300 keeps its low 8 bits";
  auto wide = made<CPrePointRequest>(request("prePoint", body, "?"));
  ASSERT_TRUE(wide);
  EXPECT_EQ(std::string(wide->filename), forty);
}

// The class declares an `operation` of its own that hides the base member. Decoding `operation=2`
// must fill the derived field and leave the base one naming the command. The body has two pairs,
// so this also shows that absent pairs do not fail the decode.
TEST(CameraOps, CameraOperationBodyKeyIsNotTheEnvelopeOperation) {
  auto m = made<CCuCameraOperationRequest>(request("cuCameraOperation", "operation=2&clientid=7"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->operation, 2);
  // The cast is needed because plain `m->operation` finds the derived field first.
  EXPECT_EQ(static_cast<CCmdMessage&>(*m).operation, kOpCuCameraOperation);
}

// One XML body is accepted by three response classes. Field values are checked on the first; for
// the other two it is enough that the message is made.
TEST(CameraOps, PresetResponsesArePtzControlResponses) {
  const std::string body = xmlBody(el("clientname", "bob") + el("level", "3") + el("useless", "ok"));
  auto pre = made<CCuPrePointResponse>(response("cuPrePoint", body));
  ASSERT_TRUE(pre);
  EXPECT_STREQ(pre->clientname, "bob");
  EXPECT_EQ(pre->level, 3);
  EXPECT_TRUE(made<CPrePointResponse>(response("prePoint", body)));
  EXPECT_TRUE(made<CCuCameraOperationResponse>(response("cuCameraOperation", body)));
}

TEST(CameraOps, DeviceGrantResponseGoldenAndMissingDevip) {
  const std::string full = xmlBody(el("session", "1") + el("port", "2") + el("token", "3") + el("ip", "10.0.0.1") +
                                   el("devip", "10.0.0.2") + el("devport", "70000"));
  CCuDeviceGrantResponse out;
  out.session = 1;
  out.port = 2;
  out.token = 3;
  std::strcpy(out.ip, "10.0.0.1");
  std::strcpy(out.devip, "10.0.0.2");
  // 70000 does not fit in 16 bits, so the expected text also proves that `devport` is wider than
  // `port`, which wraps in the second half of this test.
  out.devport = 70000;
  EXPECT_EQ(encoded(out), response("cuDeviceGrant", full));

  CCuDeviceGrantResponse in;
  // Leaves out `devip`, the fifth of six elements, and keeps `devport` after it, to show how far
  // decoding gets before it fails.
  const std::string noDevip =
      xmlBody(el("session", "1") + el("port", "65538") + el("token", "3") + el("ip", "10.0.0.1") + el("devport", "4"));
  // Elements are read in order and the first missing one ends the decode with -1. The four before
  // `devip` are already stored, while `devport` stays 0 although the body holds a 4. After a -1
  // the object is therefore partly filled.
  EXPECT_EQ(decodeInto(in, response("cuDeviceGrant", noDevip)), -1);
  EXPECT_EQ(in.session, 1u);
  EXPECT_EQ(in.port, 2) << "65538 keeps its low 16 bits";
  EXPECT_EQ(in.token, 3u);
  EXPECT_STREQ(in.ip, "10.0.0.1");
  EXPECT_EQ(in.devport, 0u);
}

// Byte b of record r is (r * 7 + b) & 0xFF, so record 0 starts with 0, record 1 with 7 and record
// 2 with 14. Neighbouring records differ, which makes a shifted or swapped record show up in the
// `memcmp` checks.
std::string pointBytes(size_t records) {
  std::string out;
  for (size_t r = 0; r < records; ++r)
    for (size_t b = 0; b < CCuQueryPointResponse::kPointBytes; ++b) out += static_cast<char>((r * 7 + b) & 0xFF);
  return out;
}

// Wraps raw record bytes in the binary content type. Passing `contentLength` lets a test announce
// a size other than that of the body present; the default goes straight on to `response()`.
std::string pointResponse(const std::string& body, int64_t contentLength = -1) {
  return response("cuQueryPoint", body, "application/octet-stream", contentLength);
}

TEST(CameraOps, QueryPointResponseGoldenBothWays) {
  CCuQueryPointResponse empty;
  // An empty list is a valid message: it encodes with no body bytes and keeps the binary content
  // type.
  EXPECT_EQ(encoded(empty), pointResponse(""));

  CCuQueryPointResponse out;
  out.count = 3;
  // A body handled as a C string would end at that zero byte, so the comparison below fails unless
  // encoder and decoder both work by length.
  const std::string records = pointBytes(3);  // record 0 starts with a zero byte
  std::memcpy(out.points, records.data(), records.size());
  const std::string bytes = encoded(out);
  EXPECT_EQ(bytes, pointResponse(records));
  int32_t consumed = 0;
  auto in = made<CCuQueryPointResponse>(bytes, &consumed);
  ASSERT_TRUE(in);
  EXPECT_EQ(consumed, static_cast<int32_t>(bytes.size()));
  EXPECT_EQ(in->count, 3);
  EXPECT_EQ(std::memcmp(in->points, records.data(), records.size()), 0);

  // The widest list: all 128 records of all-ones bytes come back whole.
  CCuQueryPointResponse widest;
  widest.count = 128;
  std::memset(widest.points, 0xFF, sizeof widest.points);
  const std::string full = encoded(widest);
  auto back = made<CCuQueryPointResponse>(full);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->count, 128);
  EXPECT_EQ(std::memcmp(back->points, widest.points, sizeof widest.points), 0);

  CCuQueryPointResponse tooMany;
  // The encoder refuses a count above 128 instead of cutting it down. The decoder, tested next,
  // does the opposite and drops the surplus records.
  tooMany.count = 129;
  EXPECT_EQ(tooMany.encode(), -1);
}

// Records are counted from the body bytes that arrived, whole records only, never beyond
// the record area, whatever Content-Length announces.
TEST(CameraOps, QueryPointResponseCountsTheBytesThatArrived) {
  // `result` 1 is a marker and not a return value, since a successful decode returns the number of
  // bytes consumed. `count` is not looked at in rows that expect another result.
  struct Case {
    const char* what;
    size_t sent;            // body bytes present
    int64_t contentLength;  // announced
    int32_t result;         // 1: consumed all given bytes
    uint8_t count;
  };
  // With 36 bytes to a record, 72 bytes give 2 records, 40 give 1 with 4 left over, and 1000 give
  // 27 with 28 left over. 5000 bytes would be 138 records and are held to 128. An announced 360
  // with 100 present waits with -2, whereas an announced 9000 is decoded from what is there.
  const Case cases[] = {
      {"two records", 72, 72, 1, 2},
      {"remainder is no record", 40, 40, 1, 1},
      {"all of ten", 360, 360, 1, 10},
      {"ten still arriving", 100, 360, -2, 0},
      {"129 records keep 128", 4644, 4644, 1, 128},  // 129 records of 36 bytes
      {"large body, few bytes in", 1000, 9000, 1, 27},
      {"large body, more than the area", 5000, 9000, 1, 128},
  };
  for (const Case& c : cases) {
    // Builds one record more than fits whole and cuts to the exact size, so there are always
    // enough bytes. For 40 this is 40 / 36 + 1 = 2 records, 72 bytes, cut back to 40.
    const std::string bytes = pointResponse(pointBytes(c.sent / 36 + 1).substr(0, c.sent), c.contentLength);
    CCuQueryPointResponse m;
    // A stale count that matches no row, so a decode that forgot to set `count` would be caught.
    m.count = 99;
    const int32_t r = decodeInto(m, bytes);
    if (c.result == 1) {
      EXPECT_EQ(r, static_cast<int32_t>(bytes.size())) << c.what;
      EXPECT_EQ(m.count, c.count) << c.what;
      // A record's bytes depend on its index alone, so a shorter list is a prefix of a longer one
      // and can be compared directly.
      const std::string expect = pointBytes(c.count);
      EXPECT_EQ(std::memcmp(m.points, expect.data(), expect.size()), 0) << c.what;
    } else {
      EXPECT_EQ(r, c.result) << c.what;
    }
  }
}

// The body is a single `xml=` pair, and the null content type matches a message without that
// header. The value is cut at `&` with no entity decoding, so `&amp;` ends it too.
TEST(CameraOps, LoadCruiseResponseIsOneFormPairWithoutContentType) {
  CCuLoadCruiseResponse out;
  std::strcpy(out.xml, "<cruise><p n=\"1\"/></cruise>");
  const std::string bytes = encoded(out);
  EXPECT_EQ(bytes, response("cuLoadCruise", "xml=<cruise><p n=\"1\"/></cruise>", nullptr));
  auto in = made<CCuLoadCruiseResponse>(bytes);
  ASSERT_TRUE(in);
  EXPECT_STREQ(in->xml, "<cruise><p n=\"1\"/></cruise>");

  auto cut = made<CCuLoadCruiseResponse>(response("cuLoadCruise", "xml=<a>x&amp;y</a>", nullptr));
  ASSERT_TRUE(cut);
  EXPECT_STREQ(cut->xml, "<a>x") << "the pair ends at the first &";

  // Read back, this text would be just "a" by the rule above, so encoding fails rather than
  // sending something that arrives shortened.
  CCuLoadCruiseResponse amp;
  std::strcpy(amp.xml, "a&b");
  EXPECT_EQ(amp.encode(), -1) << "a text that cannot be read back is refused";

  // Removes the last body byte after the length was announced. The result is -1, not the -2 with
  // which the point list waits for more bytes.
  std::string partial = response("cuLoadCruise", "xml=<cruise/>", nullptr);
  partial.pop_back();
  CCuLoadCruiseResponse waiting;
  EXPECT_EQ(decodeInto(waiting, partial), -1);
}

TEST(CameraOps, SaveCruiseResponseIsAStatusResponse) {
  CCuSaveCruiseResponse out;
  std::strcpy(out.useless, "ok");
  const std::string bytes = encoded(out);
  EXPECT_EQ(bytes, response("cuSaveCruise", xmlBody(el("useless", "ok"))));
  EXPECT_TRUE(made<CCuSaveCruiseResponse>(bytes));
}

// Cutting 40 bytes leaves 60 of the 100 body bytes, which gives -2. The same object then decodes
// the whole message, so a caller can retry from the first byte once more data is in.
TEST(CameraOps, QueryRecordResponseIsOpaque) {
  const std::string whole = response("queryRecord", std::string(100, 'r'), "application/octet-stream");
  CQueryRecordResponse m;
  EXPECT_EQ(decodeInto(m, whole.substr(0, whole.size() - 40)), -2);
  EXPECT_EQ(decodeInto(m, whole), static_cast<int32_t>(whole.size()));
}

}  // namespace
}  // namespace rv
