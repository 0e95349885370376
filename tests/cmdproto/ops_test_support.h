#pragma once
// Wire texts and helpers shared by the operation tests: a request or response as the
// platform writes it, and a message made again from bytes by the stream factory.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>

#include "cmdproto/cmd_message.h"
#include "cmdproto/cmd_request.h"
#include "cmdproto/create_pdu_from_stream.h"

namespace rv::test {

inline std::string envelope(const char* operation, uint32_t sequence = 2) {
  return "CFL_Asynch:version=1.0.0.0&operation=" + std::string(operation) +
         "&session=0&sequence=" + std::to_string(sequence) + "&unit=OP_CLIENT&id=0\r\n";
}

inline std::string request(const char* operation, const std::string& body, const std::string& query = "") {
  return "POST http://10.1.2.3:7000/" + std::string(operation) + query +
         " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nContent-Type: application/octet-stream\r\n" + envelope(operation) + "\r\n" + body;
}

// contentLength < 0: the body's own length.
inline std::string response(const char* operation, const std::string& body, const char* contentType = "text/xml",
                            int64_t contentLength = -1) {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " +
                     std::to_string(contentLength < 0 ? static_cast<int64_t>(body.size()) : contentLength) + "\r\n";
  if (contentType) head += "Content-Type: " + std::string(contentType) + "\r\n";
  return head + envelope(operation) + "\r\n" + body;
}

inline std::string xmlBody(const std::string& elements) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<body>\n" + elements + "</body>\n";
}

// One element line as the printer writes it.
inline std::string el(const char* name, const std::string& text) {
  return "    <" + std::string(name) + ">" + text + "</" + name + ">\n";
}

inline std::string encoded(CCmdMessage& m) {
  m.unit = 7;
  m.sequence = 2;
  if (auto* r = dynamic_cast<CCmdRequest*>(&m)) {
    std::strcpy(r->serverAddress, "10.1.2.3");
    r->serverPort = 7000;
  }
  EXPECT_EQ(m.encode(), 0);
  return std::string(m.output());
}

// The dynamic class of a message (typeid of a dereferenced pointer draws a warning).
inline const std::type_info& classOf(const CCmdMessage& m) { return typeid(m); }

inline int32_t decodeInto(CCmdMessage& m, const std::string& bytes) {
  return m.decode(bytes.c_str(), static_cast<int32_t>(bytes.size()));
}

// The message the stream factory makes of bytes, if it is a T.
template <class T>
std::unique_ptr<T> made(const std::string& bytes, int32_t* consumedOut = nullptr) {
  int32_t consumed = 0;
  std::unique_ptr<CCmdMessage> m(createPDUFromStream(bytes.c_str(), static_cast<int32_t>(bytes.size()), consumed));
  if (consumedOut) *consumedOut = consumed;
  auto* typed = dynamic_cast<T*>(m.get());
  if (!typed) return nullptr;
  m.release();
  return std::unique_ptr<T>(typed);
}

}  // namespace rv::test
