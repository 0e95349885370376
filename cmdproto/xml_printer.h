#pragma once
// Prints a TinyXML tree into a caller's buffer of fixed capacity, with this system's
// escaping rule (code-page bytes 0x80..0xFF pass unchanged; control bytes become "&#xHH;").
// Used for response bodies and the configuration file.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class TiXmlNode;
class TiXmlDocument;

namespace rv {

namespace print_result {
constexpr int32_t kOk = 0;
constexpr int32_t kFull = -1;  // the next piece would not fit with the terminator
constexpr int32_t kChildFailed = -2;
}  // namespace print_result

// Empties buf, prints the whole document at depth 0. True when the text and its terminating
// zero fit into capacity; false otherwise (buf then holds the pieces printed before).
bool printDocument(const TiXmlDocument& doc, char* buf, size_t capacity);

// Appends one node and its subtree at depth; used counts the characters appended so far.
// A print_result code.
[[nodiscard]] int32_t PrintBuffer(const TiXmlNode& node, char* buf, size_t capacity, int32_t depth, size_t& used);

// Appends the escaped form of text to out. "&" stays as it is only where a character
// reference "&#x<hex digits>;" begins; anywhere else it becomes "&amp;".
void putEscaped(std::string_view text, std::string& out);

}  // namespace rv
