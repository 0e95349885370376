#pragma once
// Turns the head of a received byte stream into a decoded command message of the class its
// envelope names. Stateless; safe on several threads at once.

#include <cstdint>
#include <memory>

namespace rv {

class CCmdMessage;

// bytes: received text from the start of a message, followed by a NUL the caller keeps;
// length: bytes available. Returns a new decoded message (count 0; the caller owns it and
// may hand it to a reference holder) or null. consumed is set whenever a message object was made: the bytes the message
// took
// (> 0), or -1 (malformed, or a form or XML body still arriving) / -2 (an opaque body still
// arriving) when null comes back. Without a complete head, or for a start line that is no
// HTTP response and no GET or POST request, null comes back and consumed is untouched.
//
// A complete message whose body its class cannot decode comes back as an invalidOperation
// message (status and envelope kept), so one bad message cannot stall a link.
[[nodiscard]] std::unique_ptr<CCmdMessage> createPDUFromStream(const char* bytes, int32_t length, int32_t& consumed);

}  // namespace rv
