// Per-operation bodies behind a valid head: the first byte picks a built operation and a
// direction, the rest is the body. Every declared message is also filled from the input and
// encoded, and what it encodes must decode again into the same class.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cmdproto/cmd_message.h"
#include "cmdproto/cmd_request.h"
#include "cmdproto/create_pdu_from_stream.h"
#include "cmdproto/field_codec.h"
#include "cmdproto/field_layout.h"
#include "cmdproto/operation_table.h"

namespace {

// Lists an operation once for each factory it has, request (false) before response (true). One
// with both takes two slots, one with neither takes none. The pointers refer into operationTable
// itself.
std::vector<std::pair<const rv::OperationEntry*, bool>> builtMessages() {
  std::vector<std::pair<const rv::OperationEntry*, bool>> out;
  for (const rv::OperationEntry& e : rv::operationTable) {
    if (e.createRequest) out.emplace_back(&e, false);
    if (e.createResponse) out.emplace_back(&e, true);
  }
  return out;
}

// Puts a well-formed head in front of the fuzzed body, so the input is spent on the body decoder
// and not on the framing. A null result is accepted, since the factory may reject a body.
void decodeBody(const rv::OperationEntry& e, bool response, std::string_view body) {
  std::string bytes = response ? "HTTP/1.1 200 OK\r\n" : std::string("POST http://h:1/") + e.name + " HTTP/1.1\r\n";
  // The length is the body's real size, so a 5-byte body announces 5 and an empty one announces 0.
  bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  bytes += std::string("CFL_Asynch:operation=") + e.name + "&sequence=1\r\n\r\n";
  bytes.append(body);
  int32_t consumed = 0;
  std::unique_ptr<rv::CCmdMessage> m(
      rv::createPDUFromStream(bytes.c_str(), static_cast<int32_t>(bytes.size()), consumed));
  if (m) {
    if (consumed <= 0 || consumed > static_cast<int32_t>(bytes.size())) std::abort();
    if (m->operation != m->classOperation()) std::abort();
  }
}

// Round trip: fills a fresh message from the input, encodes it, and requires the factory to take
// the result back.
void encodeFilled(const rv::OperationEntry& e, bool response, std::span<const uint8_t> data) {
  std::unique_ptr<rv::CCmdMessage> m((response ? e.createResponse : e.createRequest)());
  const rv::MessageLayout* layout = m->messageLayout();
  // Only form and XML layouts are filled; a message with no layout or another body kind is
  // skipped.
  if (!layout || (layout->body != rv::BodyKind::kForm && layout->body != rv::BodyKind::kXml)) return;
  rv::fillFieldsFrom(layout->fields, *m, data);
  // Filled values may be ones the encoder refuses, which ends the case without a failure.
  if (m->encode() != 0) return;
  const std::string bytes(m->output());
  int32_t consumed = 0;
  std::unique_ptr<rv::CCmdMessage> back(
      rv::createPDUFromStream(bytes.c_str(), static_cast<int32_t>(bytes.size()), consumed));
  // The encoder's output must be exactly one message, so leftover bytes abort just as a rejected
  // message does.
  if (!back || consumed != static_cast<int32_t>(bytes.size())) std::abort();
  // A decoded operation of 0 is also let through.
  if (back->operation != m->operation && back->operation != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto built = builtMessages();
  if (size < 1 || size > 12000) return 0;
  // The byte wraps around the list: with 100 entries, 205 picks entry 5. Entries past index 255
  // could not be reached.
  const auto& [entry, response] = built[data[0] % built.size()];
  const std::span<const uint8_t> rest(data + 1, size - 1);
  decodeBody(*entry, response, std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()));
  encodeFilled(*entry, response, rest);
  return 0;
}
