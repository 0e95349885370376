#include "foundation/str_conv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/codepage.h"

namespace rv {
namespace {

std::string unhex(const std::string& h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

std::u16string unhex16(const std::string& h) {
  std::u16string out;
  for (size_t i = 0; i + 3 < h.size(); i += 4)
    out.push_back(static_cast<char16_t>(std::stoi(h.substr(i, 4), nullptr, 16)));
  return out;
}

struct Row {
  std::string bytes;
  bool valid;
  std::u16string text;
  bool encodable;
  std::string back;
};

std::vector<Row> pythonTable() {
  std::string cmd = std::string("python3 ") + ROAMVIEW_SOURCE_DIR + "/tests/foundation/cp936_table.py";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  std::vector<Row> rows;
  if (!pipe) return rows;
  char line[256];
  while (std::fgets(line, sizeof line, pipe.get())) {
    std::istringstream in(line);
    std::string a, b, c;
    in >> a >> b >> c;
    Row r;
    r.bytes = unhex(a);
    r.valid = b != "-";
    if (r.valid) r.text = unhex16(b);
    r.encodable = c != "-";
    if (r.encodable) r.back = unhex(c);
    rows.push_back(std::move(r));
  }
  return rows;
}

// Code page 936 as Windows has it extends GBK: 0x80 is the euro sign, and the
// user-defined areas and 0xFF map into the private-use area. Python's cp936 is plain
// GBK and rejects those bytes; everything Python does decode must agree exactly.
bool isWindowsExtension(const std::u16string& text) {
  return text.size() == 1 && (text[0] == u'\u20AC' || (text[0] >= 0xE000 && text[0] <= 0xF8FF));
}

// Every single-byte and two-byte GBK sequence converts as Python's cp936 codec says, and
// converting the text back gives the bytes Python gives.
TEST(CodePageTest, AgreesWithPythonCp936OnEverySequence) {
  std::vector<Row> rows = pythonTable();
  ASSERT_EQ(rows.size(), 256u + 126u * 191u);
  int mismatches = 0;
  for (const Row& r : rows) {
    if (r.bytes == std::string(1, '\0')) continue;  // texts are NUL-terminated; NUL is the end
    auto wide = platform::codePageToUtf16(r.bytes);
    bool ok = r.valid ? (wide && *wide == r.text) : (!wide || isWindowsExtension(*wide));
    if (ok && !r.valid && wide) {
      auto back = platform::utf16ToCodePage(*wide);
      ok = back && *back == r.bytes;  // the extensions round-trip too
    }
    if (ok && r.valid) {
      auto back = platform::utf16ToCodePage(r.text);
      ok = r.encodable ? (back && *back == r.back) : !back;
    }
    if (!ok && ++mismatches <= 10) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%02x%02x", static_cast<unsigned char>(r.bytes[0]),
                    r.bytes.size() > 1 ? static_cast<unsigned char>(r.bytes[1]) : 0);
      ADD_FAILURE() << "sequence " << hex << " differs from Python's cp936";
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(StrConvTest, ConvertsChineseBothWays) {
  const char gbk[] = "\xC9\xE3\xCF\xF1\xBB\xFA";  // "camera"
  CStrConv fromNarrow(gbk);
  ASSERT_NE(fromNarrow.wide(), nullptr);
  EXPECT_EQ(fromNarrow.narrow(), nullptr);
  EXPECT_EQ(std::u16string(fromNarrow.wide()), u"\u6444\u50CF\u673A");
  CStrConv fromWide(u"\u6444\u50CF\u673A");
  EXPECT_EQ(fromWide.wide(), nullptr);
  EXPECT_STREQ(fromWide.narrow(), gbk);
}

TEST(StrConvTest, WideFormHoldsAtMost256Characters) {
  std::string longText(600, 'a');
  CStrConv c(longText.c_str());
  EXPECT_EQ(std::u16string(c.wide()).size(), CStrConv::kMaxWideChars);
}

TEST(StrConvTest, FixedBuffersEmptyOnFailureOrOverflow) {
  char out[kConvBufferSize];
  toAnsi(out, u"abc");
  EXPECT_STREQ(out, "abc");
  toAnsi(out, u"\U0001F600");  // no GBK form
  EXPECT_STREQ(out, "");
  std::u16string tooLong(kConvBufferSize, u'x');
  toAnsi(out, tooLong);
  EXPECT_STREQ(out, "");

  char16_t w[kConvBufferSize];
  toWide(w, "\xC9\xE3");
  EXPECT_EQ(std::u16string(w), u"\u6444");
  toWide(w, "\xC9");  // a lead byte without its trail byte
  EXPECT_EQ(w[0], u'\0');
  std::string longNarrow(kConvBufferSize, 'x');
  toWide(w, longNarrow);
  EXPECT_EQ(w[0], u'\0');
}

}  // namespace
}  // namespace rv
