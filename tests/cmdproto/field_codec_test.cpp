// Field values on the wire: numbers, texts and flag lists, read and written.
#include "cmdproto/field_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "cmdproto/form_codec.h"
#include "cmdproto/shared_requests.h"

namespace rv {
namespace {

// Turns single field values into text and back, then does the same for whole lists of name=value
// pairs. The number readers are called directly. The fixture finds a field's layout by name in the
// message's own layout and passes it, with the message, to appendFieldValue or readFieldValue. The
// later tests run encodeFormPairs and decodeFormPairs over such layouts, so cutting, overflow and
// refusal of single values show up again in the pair lists.
TEST(FieldCodec, UnsignedTextReadsAsTheCLibraryDoesOnThirtyTwoBits) {
  struct Case {
    const char* text;
    uint32_t value;
  };
  for (const Case& c : {Case{"7", 7}, Case{"  42x", 42}, Case{"", 0}, Case{"abc", 0}, Case{"+5", 5},
                        Case{"-1", 0xFFFFFFFFu}, Case{"4294967295", 0xFFFFFFFFu}, Case{"4294967296", 0xFFFFFFFFu},
                        Case{"99999999999999999999999", 0xFFFFFFFFu}, Case{"007", 7}, Case{"\t 9", 9}}) {
    // Text without digits gives 0 and reading stops at the first character that is no digit. Too
    // large a number sticks at 4294967295 instead of wrapping, so "4294967296" does not become 0,
    // while "-1" is negated and wraps to the same top value.
    EXPECT_EQ(readUnsigned32(c.text), c.value) << c.text;
  }
  EXPECT_EQ(readUnsigned64("-1"), UINT64_MAX);
  EXPECT_EQ(readUnsigned64("4294967296"), 4294967296ull);
  // The minus is applied in unsigned arithmetic: 2^64 - 2^63 leaves 2^63, which is
  // 0x8000000000000000.
  EXPECT_EQ(readUnsigned64("-9223372036854775808"), 0x8000000000000000ull);
}

class FieldCodecMessage : public ::testing::Test {
 protected:
  CGrantRequest grant{61};
  CAlarmRequest alarm{62};
  CMatrixOutputRequest matrix{95};
  const MessageLayout& grantLayout = *grant.messageLayout();

  const FieldLayout& grantField(const char* name) {
    for (const FieldLayout& f : grantLayout.fields)
      if (std::strcmp(f.name, name) == 0) return f;
    // A reference cannot report "not found", so a misspelt name ends the test here with that name
    // as the message.
    throw std::runtime_error(name);
  }
  std::string value(const FieldLayout& f, CCmdMessage& m) {
    std::string out;
    // The check sits in the helper, so a test that compares the text also learns whether the write
    // succeeded.
    EXPECT_TRUE(appendFieldValue(f, m, out));
    return out;
  }
};

TEST_F(FieldCodecMessage, FlagListsAreCutAfterTheLastSetFlag) {
  const FieldLayout& f = grantField("ptzChannel");
  // With no flag set the text is still one "0", not an empty value.
  EXPECT_EQ(value(f, grant), "0");
  grant.ptzChannel[0] = 1;
  grant.ptzChannel[5] = 1;
  // Flags 0 and 5 are set, so the text runs through index 5 and has six characters.
  EXPECT_EQ(value(f, grant), "100001");
  grant.ptzChannel[255] = 1;
  EXPECT_EQ(value(f, grant).size(), 256u);
}

TEST_F(FieldCodecMessage, FlagListReadSetsOnlyTheFlagsPresent) {
  const FieldLayout& f = grantField("ptzChannel");
  grant.ptzChannel[0] = 1;
  grant.ptzChannel[3] = 1;
  grant.ptzChannel[4] = 1;
  grant.ptzChannel[200] = 1;
  // Four characters cover flags 0 to 3: 0 and 3 are cleared, 1 and 2 are set. A reused message
  // therefore keeps older flags from index 4 on.
  readFieldValue(f, grant, "0110");
  EXPECT_EQ(grant.ptzChannel[0], 0);
  EXPECT_EQ(grant.ptzChannel[1], 1);
  EXPECT_EQ(grant.ptzChannel[2], 1);
  EXPECT_EQ(grant.ptzChannel[3], 0);
  EXPECT_EQ(grant.ptzChannel[4], 1) << "flags past the value keep their state";
  EXPECT_EQ(grant.ptzChannel[200], 1);
  // The text is longer than the 256 flags, so the reader must stop at index 255. An 'x' sets a
  // flag just as '1' does.
  readFieldValue(f, grant, std::string(300, 'x'));
  EXPECT_EQ(grant.ptzChannel[255], 1) << "no more than 256 characters count";
}

TEST_F(FieldCodecMessage, TextsKeepWidthLessOneAndNarrowNumbersTheirLowBits) {
  const FieldLayout& id = grantField("id");
  readFieldValue(id, grant, std::string(40, 'k'));
  // The field has 32 bytes, and the last one is kept for the terminating zero.
  EXPECT_EQ(std::strlen(grant.id), 31u);
  readFieldValue(grantField("level"), grant, "300");
  // level is one byte wide, so 300 - 256 = 44 remains; no error is raised.
  EXPECT_EQ(grant.level, 44);
  readFieldValue(grantField("clientid"), grant, "12abc");
  EXPECT_EQ(grant.clientid, 12u);
}

TEST_F(FieldCodecMessage, PackedFlagsTravelAsOneNumber) {
  // The field is taken by position, so a change in the layout's order would make this test look at
  // another field.
  const FieldLayout& f = matrix.messageLayout()->fields[1];
  matrix.output[0] = 1;
  matrix.output[2] = 1;
  // Flag i is bit i: flags 0 and 2 give 1 + 4 = 5.
  EXPECT_EQ(value(f, matrix), "5");
  // 2147483650 is 2^31 + 2, so bits 31 and 1 are set. The number replaces the whole block, which
  // clears flag 0, unlike a flag list that ends early.
  readFieldValue(f, matrix, "2147483650");
  EXPECT_EQ(matrix.output[0], 0);
  EXPECT_EQ(matrix.output[1], 1);
  EXPECT_EQ(matrix.output[31], 1);
}

TEST_F(FieldCodecMessage, UnterminatedTextIsRefused) {
  // No zero byte is left in the array, so a plain string copy would run on into the next member.
  std::memset(grant.id, 'z', sizeof grant.id);
  std::string out;
  EXPECT_FALSE(appendFieldValue(grantField("id"), grant, out));
  EXPECT_TRUE(out.empty());
}

TEST_F(FieldCodecMessage, FormPairsInAnyOrderWithBlanks) {
  // Blanks around names and values are trimmed, the empty pair and the unknown name are skipped,
  // and 300 is cut to 44 in the one-byte channelno.
  decodeFormPairs(alarm.messageLayout()->fields, alarm,
                  " message = hello & id=dev1&&type=3&unknown=9&status&channelno=300&type=4");
  EXPECT_STREQ(alarm.message, "hello");
  EXPECT_STREQ(alarm.id, "dev1");
  EXPECT_EQ(alarm.type, 4) << "the last of a repeated name wins";
  EXPECT_EQ(alarm.status, 0) << "a pair without '=' is ignored";
  EXPECT_EQ(alarm.channelno, 44);
}

struct TextCase {
  const char* name;
  const char* text;
  bool sent;
};

class FormTextRule : public ::testing::TestWithParam<TextCase> {};

// One rule for every text field: values are written unescaped, and the reader splits each
// pair at its first "=" and trims its ends. What it would give back otherwise is refused.
TEST_P(FormTextRule, SentTextsReadBackAndOthersAreRefused) {
  const TextCase& c = GetParam();
  CAlarmRequest m(62);
  std::strcpy(m.id, c.text);
  // The text already there shows two things: pairs are appended behind it, and a refusal leaves it
  // alone.
  std::string out = "kept";
  if (!c.sent) {
    EXPECT_EQ(encodeFormPairs(m.messageLayout()->fields, m, 0, false, out), -1);
    EXPECT_EQ(out, "kept") << "nothing is appended on failure";
    return;
  }
  ASSERT_EQ(encodeFormPairs(m.messageLayout()->fields, m, 0, false, out), 0);
  CAlarmRequest back(62);
  // Skips the four characters of "kept", which would otherwise become part of the first pair's
  // name.
  decodeFormPairs(back.messageLayout()->fields, back, std::string_view(out).substr(4));
  EXPECT_STREQ(back.id, c.text);
}

// A line break inside a text survives because trimming works on the ends alone; behind a trailing
// blank it is still lost.
INSTANTIATE_TEST_SUITE_P(Cases, FormTextRule,
                         ::testing::Values(TextCase{"equals", "a=b", true}, TextCase{"equalsFirst", "=ab", true},
                                           TextCase{"innerCr", "a\rb", true}, TextCase{"innerCrLf", "a\r\nb", true},
                                           TextCase{"ampersand", "a&b", false}, TextCase{"leadingLf", "\nab", false},
                                           TextCase{"trailingCr", "ab\r", false},
                                           TextCase{"lfBehindTrailingBlank", "ab\n ", false},
                                           TextCase{"onlyLineBreak", "\r\n", false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(FormCodec, OmitEmptyAndTrailingAmpersand) {
  CTalkSessionRequest m(99);
  constexpr FieldLayout fields[] = {field<&CTalkSessionRequest::session>("session"),
                                    field<&CTalkSessionRequest::cameraid>("cameraid", field_flag::kOmitEmpty)};
  std::string out;
  ASSERT_EQ(encodeFormPairs(fields, m, 0, false, out), 0);
  // cameraid is empty and marked kOmitEmpty, so its pair and the "&" before it are both left out.
  EXPECT_EQ(out, "session=0");
  out.clear();
  std::strcpy(m.cameraid, "c");
  ASSERT_EQ(encodeFormPairs(fields, m, message_flag::kTrailingAmp, false, out), 0);
  EXPECT_EQ(out, "session=0&cameraid=c&");
  out.clear();
  std::strcpy(m.cameraid, "a b");
  // The fourth argument selects the stricter rule for pairs placed in a URI.
  EXPECT_EQ(encodeFormPairs(fields, m, 0, true, out), -1) << "a blank would end the request line's URI";
  std::strcpy(m.cameraid, "a\nb");
  EXPECT_EQ(encodeFormPairs(fields, m, 0, true, out), -1) << "a line break would end the request line";
  EXPECT_EQ(encodeFormPairs(fields, m, 0, false, out), 0) << "in a body it reads back";
}

}  // namespace
}  // namespace rv
