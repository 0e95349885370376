/*
 * Converts between message fields and XML text by way of a TinyXML tree. Encoding builds the tree
 * in field order and then prints it; decoding parses the text and looks each field up by name, so
 * the order of received elements does not matter.
 */
#include "cmdproto/xml_codec.h"

#include <tinyxml.h>

#include <string>

#include "cmdproto/field_codec.h"
#include "cmdproto/xml_printer.h"
#include "platform/debug_log.h"

namespace rv {

int32_t encodeXmlBody(std::span<const FieldLayout> fields, CCmdMessage& m, char* body, size_t capacity) {
  TiXmlDocument doc;
  doc.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
  auto* root = new TiXmlElement("body");
  // Linked before it is filled, so doc owns the whole tree and frees it on the early return below.
  doc.LinkEndChild(root);
  for (const FieldLayout& f : fields) {
    std::string value;
    if (!appendFieldValue(f, m, value)) return -1;
    auto* element = new TiXmlElement(f.name);
    element->LinkEndChild(new TiXmlText(value.c_str()));
    root->LinkEndChild(element);
  }
  if (!printDocument(doc, body, capacity)) return -1;
  return static_cast<int32_t>(std::char_traits<char>::length(body));
}

// The returned element belongs to doc and is valid only as long as doc keeps its tree.
const TiXmlElement* parseXmlBody(std::string_view text, TiXmlDocument& doc) {
  const std::string terminated(text);  // a body of exactly the size limit has no NUL of its own
  doc.Parse(terminated.c_str(), nullptr, TIXML_ENCODING_LEGACY);
  if (doc.Error()) {
    platform::debugPrint("Error in %s: %s\n", doc.Value(), doc.ErrorDesc());
    return nullptr;
  }
  return doc.FirstChildElement("body");
}

const char* elementText(const TiXmlElement& element) {
  const TiXmlNode* child = element.FirstChild();
  return child ? child->Value() : nullptr;
}

int32_t decodeXmlFields(std::span<const FieldLayout> fields, CCmdMessage& m, const TiXmlElement& body) {
  for (const FieldLayout& f : fields) {
    // Skipped before the lookup, so the absence of such an element is no error.
    if (f.flags & field_flag::kWriteOnly) continue;
    const TiXmlElement* element = body.FirstChildElement(f.name);
    if (!element) {
      if (f.flags & field_flag::kOptional) continue;
      return -1;
    }
    // An element without a child counts as present, even for a required field.
    if (const char* text = elementText(*element)) readFieldValue(f, m, text);
  }
  return 0;
}

int32_t decodeXmlBody(std::span<const FieldLayout> fields, CCmdMessage& m, std::string_view text) {
  TiXmlDocument doc;
  const TiXmlElement* body = parseXmlBody(text, doc);
  if (!body) return -1;
  return decodeXmlFields(fields, m, *body);
}

}  // namespace rv
