#pragma once
// Base of every command-protocol message: the envelope that travels in the "CFL_Asynch"
// header line (version, unit, operation, session, sequence, id) and the short status text
// `useless` that most bodies end with.
//
// A message is used by one thread at a time: built and encoded by the sender, decoded by
// the receiver before it is handed on. It is reference counted (count 0 when made); its
// creator destroys it or hands it on through AddRef and Release.

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/ref_object.h"

namespace rv {

class CPDU;
struct MessageLayout;

namespace cmd_result {
constexpr int32_t kOk = 0;
constexpr int32_t kFailed = -1;      // malformed, or a form or XML body still arriving
constexpr int32_t kIncomplete = -2;  // an opaque body still arriving: wait for more bytes
}  // namespace cmd_result

enum class CmdKind : int32_t { kRequest = 1, kResponse = 2 };

constexpr char kAsynchHeaderName[] = "CFL_Asynch";
// The longest envelope line the defaults can give, CR LF included.
constexpr size_t kMaxAsynchLine = 127;

class CCmdMessage : public CRefObject {
 public:
  // How a decoder treats a body that has not fully arrived.
  enum class BodyCompletion : uint8_t {
    kWhole,        // -1 (a Content-Length above the body capacity can never be met)
    kWholeOrWait,  // -2 while a body below the capacity is arriving, else as kWhole
    kOpaque,       // -2 while a body below the capacity is arriving; a larger one is taken
  };
  static constexpr int32_t kNoContentType = -1;
  static constexpr int32_t kContentTypeXml = 1;
  static constexpr int32_t kContentTypeOctetStream = 5;

  CCmdMessage(const CCmdMessage&) = delete;
  CCmdMessage& operator=(const CCmdMessage&) = delete;
  ~CCmdMessage() override = default;

  // Builds the URI or body from the fields and serializes the message into the PDU's
  // output, envelope line included. cmd_result::kOk, or kFailed when the body cannot be
  // written.
  [[nodiscard]] virtual int32_t encode() = 0;
  virtual int32_t getKind() const = 0;
  // Parses one message from the head of bytes (followed by a NUL the caller keeps) and reads
  // its fields. Bytes consumed (> 0), cmd_result::kFailed or kIncomplete. Whatever the envelope names, the message's
  // operation afterwards is its class's.
  [[nodiscard]] int32_t decode(const char* bytes, int32_t length);

  // Reads an envelope line; cmd_result::kOk when it is one, kFailed (nothing changed)
  // otherwise.
  [[nodiscard]] virtual int32_t parseAsynchHeader(std::string_view line);
  // Appends the envelope line, CR LF included; always cmd_result::kOk.
  virtual int32_t buildAsynchHeader(std::string& out) const;

  // These four always give cmd_result::kOk: an unknown name gives operation or unit 0.
  int32_t setOperationByName(std::string_view name);
  int32_t getOperationName(char* out, size_t size) const;
  int32_t setUnitByName(std::string_view name);
  int32_t getUnitName(char* out, size_t size) const;

  // The operation id this class was made for (the one a factory's table row names).
  int32_t classOperation() const { return classOperation_; }
  // The declared body of this class, or null for a class that codes its body itself.
  virtual const MessageLayout* messageLayout() const { return nullptr; }
  // The bytes the last encode wrote (head and body).
  std::string_view output() const;
  // The text-protocol message this command message is.
  virtual CPDU& pdu() = 0;
  const CPDU& pdu() const { return const_cast<CCmdMessage*>(this)->pdu(); }

  char version[16] = "1.0.0.0";
  int32_t unit = 0;
  int32_t operation = 0;
  uint32_t session = 0;
  uint32_t sequence = 0;
  uint32_t id = 0;
  char useless[4] = {};

 protected:
  explicit CCmdMessage(int32_t operationId) : operation(operationId), classOperation_(operationId) {}
  // As decode, before the operation is set back to the class's.
  [[nodiscard]] virtual int32_t decodeMessage(const char* bytes, int32_t length) = 0;

  // Parses the message head and takes the body as far as it arrived: bytes consumed, or
  // cmd_result::kFailed / kIncomplete by how.
  [[nodiscard]] int32_t parseReceived(const char* bytes, int32_t length, BodyCompletion how);
  // The body bytes held after a parse, and the same read as text (up to a NUL).
  std::string_view receivedBody() const;
  std::string_view receivedText() const;
  // Puts body into the message with its Content-Length and Content-Type and serializes it.
  // cmd_result::kOk, or kFailed when the body does not fit.
  [[nodiscard]] int32_t setBodyAndSerialize(std::string_view body, int32_t contentType);
  // Serializes the message as the caller filled it: kOk, or kFailed when it does not fit.
  [[nodiscard]] int32_t serializeAsFilled();
  // The generic codecs for classes that declare their body; results as encode and decode.
  [[nodiscard]] int32_t encodeDeclared();
  [[nodiscard]] int32_t decodeDeclared(const char* bytes, int32_t length);
  // Sets the request URI from the server address, port and operation name, with suffix
  // behind it; cmd_result::kOk, or kFailed when it would be cut. Requests only.
  [[nodiscard]] virtual int32_t setUri(std::string_view suffix);

 private:
  const int32_t classOperation_;
};

}  // namespace rv
