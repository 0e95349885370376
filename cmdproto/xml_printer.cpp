/*
 * Walks a TinyXML tree depth first and writes it piece by piece into one fixed buffer.
 * printDocument empties the buffer and starts the count at zero; PrintBuffer then calls itself for
 * child nodes, passing on the same buffer and count. The first piece that does not fit ends the
 * walk, and the failure travels up through every level.
 */
#include "cmdproto/xml_printer.h"

#include <tinyxml.h>

#include <cstdio>
#include <cstring>

namespace rv {
namespace {

// Appends pieces while they fit; the buffer always stays terminated.
class PieceWriter {
 public:
  // used is held by reference because each PrintBuffer level has its own writer: what a child
  // appends must move the parent's position too.
  PieceWriter(char* buf, size_t capacity, size_t& used) : buf_(buf), capacity_(capacity), used_(used) {}

  bool put(std::string_view piece) {
    // The >= keeps one byte for the terminator: with capacity 8 and 4 used, a piece of 3 fits and
    // a piece of 4 is refused whole.
    if (used_ + piece.size() >= capacity_) return false;
    std::memcpy(buf_ + used_, piece.data(), piece.size());
    used_ += piece.size();
    buf_[used_] = '\0';
    return true;
  }

  bool indent(int32_t depth) {
    for (int32_t i = 0; i < depth; ++i) {
      if (!put("    ")) return false;
    }
    return true;
  }

  // Escapes first and appends once, so a full buffer never ends in half a reference.
  bool putEscapedText(std::string_view text) {
    std::string escaped;
    putEscaped(text, escaped);
    return put(escaped);
  }

 private:
  char* buf_;
  size_t capacity_;
  size_t& used_;
};

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Length of a character reference "&#x<hex>;" starting at text[i], or 0 when none starts.
size_t referenceLength(std::string_view text, size_t i) {
  if (text.compare(i, 3, "&#x") != 0) return 0;
  size_t j = i + 3;
  while (j < text.size() && isHex(text[j])) ++j;
  // At least one digit and the semicolon are required: "&#x41;" gives 6, while "&#x;" and an
  // unfinished "&#x41" give 0.
  if (j == i + 3 || j >= text.size() || text[j] != ';') return 0;
  return j + 1 - i;
}

int32_t printDeclaration(const TiXmlDeclaration& decl, PieceWriter& w) {
  if (!w.put("<?xml ")) return print_result::kFull;
  const std::pair<const char*, const char*> parts[] = {
      {"version", decl.Version()}, {"encoding", decl.Encoding()}, {"standalone", decl.Standalone()}};
  for (const auto& [word, value] : parts) {
    // An absent or empty part is left out together with its name.
    if (!value || !*value) continue;
    if (!w.put(word) || !w.put("=\"") || !w.put(value) || !w.put("\" ")) return print_result::kFull;
  }
  return w.put("?>") ? print_result::kOk : print_result::kFull;
}

int32_t printAttribute(const TiXmlAttribute& attr, PieceWriter& w) {
  const std::string_view value = attr.Value();
  // Either quote can enclose the value, since escaping replaces both kinds inside it.
  const char* quote = value.find('"') != std::string_view::npos ? "'" : "\"";
  if (!w.putEscapedText(attr.Name()) || !w.put("=") || !w.put(quote) || !w.putEscapedText(value) || !w.put(quote))
    return print_result::kFull;
  return print_result::kOk;
}

}  // namespace

void putEscaped(std::string_view text, std::string& out) {
  // Room for the longest reference written here, six characters such as "&#x1F;", and its
  // terminator.
  char ref[8];
  for (size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because a negative char from 0x80 up would pass the control byte test below.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '&') {
      const size_t n = referenceLength(text, i);
      if (n) {
        out.append(text.substr(i, n));
        // The loop's own increment adds the last step: a reference of 6 at index 2 sets i to 7,
        // and the next round starts at 8.
        i += n - 1;
      } else {
        out += "&amp;";
      }
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '"') {
      out += "&quot;";
    } else if (c == '\'') {
      out += "&apos;";
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(ref, sizeof ref, "&#x%02X;", c);
      out += ref;
    } else {
      out += static_cast<char>(c);
    }
  }
}

// The caller sets used to the length already in buf. kFull means a piece of this node did not fit,
// kChildFailed that a nested call failed; text already written stays in either case.
int32_t PrintBuffer(const TiXmlNode& node, char* buf, size_t capacity, int32_t depth, size_t& used) {
  PieceWriter w(buf, capacity, used);
  switch (node.Type()) {
    case TiXmlNode::TINYXML_DOCUMENT:
      for (const TiXmlNode* child = node.FirstChild(); child; child = child->NextSibling()) {
        // Children of the document keep its depth, so the root element is not indented.
        if (PrintBuffer(*child, buf, capacity, depth, used) != print_result::kOk) return print_result::kChildFailed;
        if (!w.put("\n")) return print_result::kFull;
      }
      return print_result::kOk;
    case TiXmlNode::TINYXML_DECLARATION:
      return printDeclaration(*node.ToDeclaration(), w);
    case TiXmlNode::TINYXML_TEXT:
      return w.putEscapedText(node.Value()) ? print_result::kOk : print_result::kFull;
    case TiXmlNode::TINYXML_COMMENT:
      // Comment text goes out unescaped, as references are not resolved inside XML comments.
      if (!w.indent(depth) || !w.put("<!--") || !w.put(node.Value()) || !w.put("-->")) return print_result::kFull;
      return print_result::kOk;
    case TiXmlNode::TINYXML_UNKNOWN:
      if (!w.indent(depth) || !w.put(node.Value())) return print_result::kFull;
      return print_result::kOk;
    case TiXmlNode::TINYXML_ELEMENT:
      break;
    default:
      // Other node kinds print nothing and count as success.
      return print_result::kOk;
  }
  const TiXmlElement& element = *node.ToElement();
  if (!w.indent(depth) || !w.put("<") || !w.put(element.Value())) return print_result::kFull;
  for (const TiXmlAttribute* a = element.FirstAttribute(); a; a = a->Next()) {
    if (!w.put(" ") || printAttribute(*a, w) != print_result::kOk) return print_result::kFull;
  }
  const TiXmlNode* first = element.FirstChild();
  if (!first) return w.put(" />") ? print_result::kOk : print_result::kFull;
  if (!w.put(">")) return print_result::kFull;
  // A lone text child stays on the line of its tags, because added line breaks and indentation
  // would become part of the value.
  if (first == element.LastChild() && first->Type() == TiXmlNode::TINYXML_TEXT) {
    if (PrintBuffer(*first, buf, capacity, depth + 1, used) != print_result::kOk) return print_result::kChildFailed;
  } else {
    for (const TiXmlNode* child = first; child; child = child->NextSibling()) {
      // Other children start on a new line and indent themselves; text follows directly on what
      // precedes it.
      if (child->Type() != TiXmlNode::TINYXML_TEXT && !w.put("\n")) return print_result::kFull;
      if (PrintBuffer(*child, buf, capacity, depth + 1, used) != print_result::kOk) return print_result::kChildFailed;
    }
    if (!w.put("\n") || !w.indent(depth)) return print_result::kFull;
  }
  if (!w.put("</") || !w.put(element.Value()) || !w.put(">")) return print_result::kFull;
  return print_result::kOk;
}

bool printDocument(const TiXmlDocument& doc, char* buf, size_t capacity) {
  if (!buf || capacity == 0) return false;
  // Terminated before the first piece, so buf is a valid empty string even if nothing fits.
  buf[0] = '\0';
  size_t used = 0;
  return PrintBuffer(doc, buf, capacity, 0, used) == print_result::kOk;
}

}  // namespace rv
