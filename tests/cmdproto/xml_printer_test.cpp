// Printing TinyXML trees into fixed buffers, and the escaping rule.
#include "cmdproto/xml_printer.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>
#include <vector>

namespace rv {
namespace {

// Checks, character for character, how a TinyXML tree is printed into a buffer of fixed size and
// how text is escaped on the way. Trees are built in memory and printed through printDocument, and
// the result is compared with the literal XML expected, so spacing and line ends count too. The
// escaping rule is also tested alone through a table of cases, and once by parsing the printed XML
// back. The capacity tests prefill their buffers with 'X', so that a byte written past the limit,
// or a missing terminator, shows.
std::string escaped(std::string_view text) {
  std::string out;
  putEscaped(text, out);
  return out;
}

// The returned string is built from a plain char pointer, so it ends at the first NUL. This relies
// on printDocument terminating what it writes, since the rest of the buffer holds 'X'.
std::string printed(const TiXmlDocument& doc, size_t capacity = 8192) {
  std::vector<char> buf(capacity, 'X');
  EXPECT_TRUE(printDocument(doc, buf.data(), capacity));
  return buf.data();
}

// LinkEndChild hands each new node to its parent, which deletes it, so nothing here is freed by
// hand. Every field gets a text child even when its value is empty, and that decides how the
// element is printed.
TiXmlDocument bodyDocument(std::initializer_list<std::pair<const char*, const char*>> fields) {
  TiXmlDocument doc;
  doc.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
  auto* body = new TiXmlElement("body");
  doc.LinkEndChild(body);
  for (const auto& [name, value] : fields) {
    auto* e = new TiXmlElement(name);
    e->LinkEndChild(new TiXmlText(value));
    body->LinkEndChild(e);
  }
  return doc;
}

TEST(XmlPrinter, LoginResponseBodyPrintsSixLines) {
  // The empty value still makes a text node, so the element counts as having a child and prints as
  // an opening and a closing tag, not as "<useless />".
  const TiXmlDocument doc = bodyDocument({{"sessionkey", "12"}, {"heartbeat", "30"}, {"useless", ""}});
  EXPECT_EQ(printed(doc),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
            "<body>\n"
            "    <sessionkey>12</sessionkey>\n"
            "    <heartbeat>30</heartbeat>\n"
            "    <useless></useless>\n"
            "</body>\n");
}

TEST(XmlPrinter, ElementWithoutChildIsSelfClosed) {
  TiXmlDocument doc;
  doc.LinkEndChild(new TiXmlElement("body"));
  EXPECT_EQ(printed(doc), "<body />\n");
}

TEST(XmlPrinter, DeclarationWithStandalone) {
  TiXmlDocument doc;
  // An empty encoding is left out altogether rather than printed as encoding="".
  doc.LinkEndChild(new TiXmlDeclaration("1.0", "", "yes"));
  EXPECT_EQ(printed(doc), "<?xml version=\"1.0\" standalone=\"yes\" ?>\n");
}

TEST(XmlPrinter, AttributeWithDoubleQuoteUsesApostrophes) {
  TiXmlDocument doc;
  auto* e = new TiXmlElement("server");
  // The value holds a double quote, so the printer wraps it in apostrophes and still escapes the
  // quote as &quot;. The port has no quote in it and keeps the usual double quotes.
  e->SetAttribute("name", "a\"b");
  e->SetAttribute("port", "80");
  doc.LinkEndChild(e);
  EXPECT_EQ(printed(doc), "<server name='a&quot;b' port=\"80\" />\n");
}

TEST(XmlPrinter, MixedChildrenIndentByDepth) {
  TiXmlDocument doc;
  auto* root = new TiXmlElement("a");
  auto* b = new TiXmlElement("b");
  b->LinkEndChild(new TiXmlElement("c"));
  root->LinkEndChild(b);
  root->LinkEndChild(new TiXmlComment("note"));
  doc.LinkEndChild(root);
  EXPECT_EQ(printed(doc),
            "<a>\n"
            "    <b>\n"
            "        <c />\n"
            "    </b>\n"
            "    <!--note-->\n"
            "</a>\n");
}

// The text is a std::string so that a case can carry an embedded NUL. The name becomes part of the
// generated test's name, so it must be unique and made of letters, digits or underscores.
struct EscapeCase {
  const char* name;
  std::string text;
  std::string expected;
};

class XmlEscape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(XmlEscape, Escapes) { EXPECT_EQ(escaped(GetParam().text), GetParam().expected); }

// A reference is kept as it stands when "&#x" is followed by hex digits and a semicolon. Otherwise
// its ampersand becomes &amp;, and the decimal form is treated that way too. Control characters
// turn into two-digit hex references, while bytes such as 0xD6 pass unchanged. The NUL case gives
// its length of 3, as the literal would otherwise end after "a".
INSTANTIATE_TEST_SUITE_P(
    Cases, XmlEscape,
    ::testing::Values(EscapeCase{"markup", "a<b & c", "a&lt;b &amp; c"},
                      EscapeCase{"quotes", "\"'>", "&quot;&apos;&gt;"}, EscapeCase{"tab", "a\tb", "a&#x09;b"},
                      EscapeCase{"del", "\x7f", "&#x7F;"}, EscapeCase{"nul", std::string("a\0b", 3), "a&#x00;b"},
                      EscapeCase{"codePageBytesPassIntact", "\xd6\xd0\xce\xc4", "\xd6\xd0\xce\xc4"},
                      EscapeCase{"characterReferenceKept", "x&#x41;y", "x&#x41;y"},
                      // A bare "&#x" is no reference: left as it stood, the printed XML would not parse.
                      EscapeCase{"danglingReferenceAtEnd", "ab&#x", "ab&amp;#x"},
                      EscapeCase{"referenceWithoutSemicolon", "&#x41 b", "&amp;#x41 b"},
                      EscapeCase{"referenceWithoutDigits", "&#x;", "&amp;#x;"},
                      EscapeCase{"referenceWithBadDigit", "&#x4G;", "&amp;#x4G;"},
                      EscapeCase{"decimalReferenceEscaped", "&#65;", "&amp;#65;"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(XmlPrinter, EscapedTextReadsBackThroughTinyXml) {
  // The text avoids a well-formed hex reference: that would be kept on printing and come back as
  // the character it names. The tab survives because it is written as a reference; TinyXML
  // condenses raw white space in text by default.
  const std::string text = "a&#x4G;&#x&<>\"'\t\x7f";
  TiXmlDocument doc = bodyDocument({{"v", text.c_str()}});
  const std::string xml = printed(doc);
  TiXmlDocument back;
  back.Parse(xml.c_str(), nullptr, TIXML_ENCODING_LEGACY);
  ASSERT_FALSE(back.Error()) << back.ErrorDesc();
  EXPECT_EQ(std::string(back.FirstChildElement("body")->FirstChildElement("v")->GetText()), text);
}

TEST(XmlPrinter, BodyOfCapacityMinusOneFitsAndOneMoreFails) {
  TiXmlDocument doc;
  doc.LinkEndChild(new TiXmlElement("body"));  // "<body />\n": 9 characters
  std::vector<char> buf(10, 'X');
  EXPECT_TRUE(printDocument(doc, buf.data(), 10));
  EXPECT_STREQ(buf.data(), "<body />\n");
  std::vector<char> small(10, 'X');
  // With capacity 9, the eight characters of "<body />" and the NUL fit exactly, and the line
  // break is what fails.
  EXPECT_FALSE(printDocument(doc, small.data(), 9));
  EXPECT_EQ(small[9], 'X') << "nothing is written past the capacity";
  EXPECT_STREQ(small.data(), "<body />") << "the buffer keeps the pieces printed before";
}

// -1 for the node whose own piece did not fit, -2 for every node above it whose child failed.
TEST(XmlPrinter, FullBufferGivesMinusOneAndFailedChildMinusTwo) {
  TiXmlDocument doc = bodyDocument({{"v", "0123456789"}});
  TiXmlText text("0123456789");
  struct Case {
    const char* what;
    const TiXmlNode* node;
    size_t capacity;
    int32_t expected;
  };
  // The declaration line takes 40 characters. Capacity 44 leaves too little room for "<body>",
  // which would end at 46. Capacity 60 lets the output reach "<v>" at 54, but the ten characters
  // of text would end at 64.
  const Case cases[] = {
      {"document whose declaration did not fit", &doc, 10, print_result::kChildFailed},
      {"document whose body's tag did not fit", &doc, 44, print_result::kChildFailed},
      {"document whose body's text did not fit", &doc, 60, print_result::kChildFailed},
      {"element whose text did not fit", doc.FirstChildElement("body")->FirstChildElement("v"), 10,
       print_result::kChildFailed},
      {"text that does not fit", &text, 10, print_result::kFull},
      {"element whose own tag does not fit", doc.FirstChildElement("body"), 3, print_result::kFull},
      {"document that fits", &doc, 8192, print_result::kOk},
  };
  for (const Case& c : cases) {
    std::vector<char> buf(c.capacity, 'X');
    // PrintBuffer is called directly here, so the test itself supplies the empty string and the
    // zero count to start from.
    buf[0] = '\0';
    size_t used = 0;
    EXPECT_EQ(PrintBuffer(*c.node, buf.data(), c.capacity, 0, used), c.expected) << c.what;
  }
}

// Every byte a worst case: each one escapes to six characters. The bound must still hold.
TEST(XmlPrinter, WorstCaseEscapingStaysWithinCapacity) {
  const std::string text(2000, '\x01');
  TiXmlDocument doc = bodyDocument({{"v", text.c_str()}});
  // 2000 bytes at six characters each make 12000, and the markup adds 67, so 12068 bytes with the
  // NUL fit into 12100 but not into the two smaller buffers.
  for (size_t capacity : {size_t{100}, size_t{8192}, size_t{12100}}) {
    std::vector<char> buf(capacity + 16, 'X');
    const bool ok = printDocument(doc, buf.data(), capacity);
    EXPECT_EQ(ok, capacity > 12000) << capacity;
    EXPECT_LT(std::char_traits<char>::length(buf.data()), capacity);
    EXPECT_EQ(buf[capacity], 'X') << capacity;
  }
}

}  // namespace
}  // namespace rv
