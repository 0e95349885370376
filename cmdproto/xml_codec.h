#pragma once
// XML bodies of responses: one element per field under the root "body", printed with the
// system's own printer. Received bodies are parsed in TinyXML's legacy (byte) encoding:
// texts are the system code page, not UTF-8, and must pass through as bytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "cmdproto/field_layout.h"

class TiXmlDocument;
class TiXmlElement;

namespace rv {

// Prints the declaration and "body" with the fields in order into body (capacity bytes
// including the terminator). The text length, or -1 when it does not fit or a text member
// is not terminated.
[[nodiscard]] int32_t encodeXmlBody(std::span<const FieldLayout> fields, CCmdMessage& m, char* body, size_t capacity);

// Parses text into doc (legacy encoding). The "body" element, or null after a parse error
// (reported on the debug output) or when there is no "body".
const TiXmlElement* parseXmlBody(std::string_view text, TiXmlDocument& doc);

// The text of an element's first child node, or null when it has none.
const char* elementText(const TiXmlElement& element);

// Reads the fields in order from the children of "body": a missing required element ends
// with -1 (fields read before keep their new values); a missing optional element, or one
// without any child node, leaves its field unchanged. 0 on success.
[[nodiscard]] int32_t decodeXmlFields(std::span<const FieldLayout> fields, CCmdMessage& m, const TiXmlElement& body);

// parseXmlBody and decodeXmlFields together: 0 or -1.
[[nodiscard]] int32_t decodeXmlBody(std::span<const FieldLayout> fields, CCmdMessage& m, std::string_view text);

}  // namespace rv
