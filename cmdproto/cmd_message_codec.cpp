// The parts of CCmdMessage that work on its text-protocol message: receiving, serializing
// and the generic codecs of declared bodies.
#include <cstring>
#include <string>

#include "cmdproto/cmd_message.h"
#include "cmdproto/field_layout.h"
#include "cmdproto/form_codec.h"
#include "cmdproto/xml_codec.h"
#include "foundation/pdu.h"

namespace rv {

std::string_view CCmdMessage::output() const { return pdu().output(); }

// Parses first, then compares the body bytes held with the declared length. With 500 bytes
// declared below the capacity and 200 held, kWhole gives -1 while the other two modes give -2.
int32_t CCmdMessage::parseReceived(const char* bytes, int32_t length, BodyCompletion how) {
  if (!bytes || length <= 0) return cmd_result::kFailed;
  CPDU& p = pdu();
  const int32_t consumed = p.parse(bytes, length);
  if (consumed <= 0) return cmd_result::kFailed;
  int32_t held = 0;
  p.getBody(held);
  const int32_t declared = p.contentLength();
  if (held >= declared) return consumed;
  // The comparison is strict, so a declared length equal to the capacity is not waited for.
  const bool belowCapacity = declared < CPDU::kMaxBodyBytes;
  switch (how) {
    case BodyCompletion::kWhole:
      return cmd_result::kFailed;
    case BodyCompletion::kWholeOrWait:
      return belowCapacity ? cmd_result::kIncomplete : cmd_result::kFailed;
    case BodyCompletion::kOpaque:
      // Here the message is accepted with only part of its declared body held.
      return belowCapacity ? cmd_result::kIncomplete : consumed;
  }
  return cmd_result::kFailed;
}

std::string_view CCmdMessage::receivedBody() const {
  int32_t held = 0;
  const char* body = pdu().getBody(held);
  // A negative count is taken as an empty body, since the cast to size_t would turn it into a huge
  // length.
  return std::string_view(body, static_cast<size_t>(held < 0 ? 0 : held));
}

std::string_view CCmdMessage::receivedText() const {
  const std::string_view body = receivedBody();
  return formText(body.data(), static_cast<int32_t>(body.size()));
}

int32_t CCmdMessage::setBodyAndSerialize(std::string_view body, int32_t contentType) {
  CPDU& p = pdu();
  // A default-made view, as the kNone case passes, has a null pointer; setBody gets an empty
  // string instead.
  if (!body.data()) body = std::string_view("");
  // Bodies are written below the capacity only, as every reader can take them whole.
  if (body.size() >= static_cast<size_t>(CPDU::kMaxBodyBytes) || !p.setBody(body)) return cmd_result::kFailed;
  p.setContentTypeCode(contentType);
  p.setHeader(PDUHeader::kContentType, "");
  return p.serialize() ? cmd_result::kOk : cmd_result::kFailed;
}

int32_t CCmdMessage::serializeAsFilled() { return pdu().serialize() ? cmd_result::kOk : cmd_result::kFailed; }

// The base has no URI to set and refuses. encodeDeclared calls this for requests only, so a
// response never meets the failure.
int32_t CCmdMessage::setUri(std::string_view) { return cmd_result::kFailed; }

// Sets the URI before the body, because setBodyAndSerialize writes the whole message out at once.
// An opaque message gets neither from here: its caller must have filled both before encoding.
int32_t CCmdMessage::encodeDeclared() {
  const MessageLayout* layout = messageLayout();
  if (!layout) return cmd_result::kFailed;
  const bool request = getKind() == static_cast<int32_t>(CmdKind::kRequest);
  if (request && layout->body != BodyKind::kOpaque) {
    if (setUri(layout->uri == UriForm::kQuestion ? "?" : "") < 0) return cmd_result::kFailed;
  }
  switch (layout->body) {
    case BodyKind::kForm: {
      std::string body;
      if (encodeFormPairs(layout->fields, *this, layout->flags, false, body) < 0) return cmd_result::kFailed;
      return setBodyAndSerialize(body, kContentTypeOctetStream);
    }
    case BodyKind::kXml: {
      // The buffer spans the full capacity so the encoder can write in place, and is then cut to
      // the n bytes written. A result of exactly the capacity is still refused by
      // setBodyAndSerialize.
      std::string body(static_cast<size_t>(CPDU::kMaxBodyBytes), '\0');
      const int32_t n = encodeXmlBody(layout->fields, *this, body.data(), body.size());
      if (n < 0) return cmd_result::kFailed;
      body.resize(static_cast<size_t>(n));
      return setBodyAndSerialize(body, kContentTypeXml);
    }
    case BodyKind::kNone:
      return setBodyAndSerialize({}, kNoContentType);
    case BodyKind::kOpaque:
      return serializeAsFilled();
  }
  return cmd_result::kFailed;
}

int32_t CCmdMessage::decodeDeclared(const char* bytes, int32_t length) {
  const MessageLayout* layout = messageLayout();
  if (!layout) return cmd_result::kFailed;
  const bool waits = (layout->flags & message_flag::kIncompleteWaits) != 0;
  switch (layout->body) {
    case BodyKind::kForm: {
      const int32_t consumed =
          parseReceived(bytes, length, waits ? BodyCompletion::kWholeOrWait : BodyCompletion::kWhole);
      // Both modes used here return a positive count only once the whole declared body is held, so
      // fields are never read from a partial form.
      if (consumed > 0) decodeFormPairs(layout->fields, *this, receivedText());
      return consumed;
    }
    case BodyKind::kXml: {
      const int32_t consumed =
          parseReceived(bytes, length, waits ? BodyCompletion::kWholeOrWait : BodyCompletion::kWhole);
      if (consumed <= 0) return consumed;
      // A complete body that is not readable XML turns a positive count into kFailed. Fields are
      // matched in the layout's read order, which is asked for separately from the order used for
      // encoding.
      return decodeXmlBody(layout->readOrder(), *this, receivedBody()) < 0 ? cmd_result::kFailed : consumed;
    }
    case BodyKind::kNone:
    case BodyKind::kOpaque:
      // No fields are read in these two cases; the body stays in the text-protocol message for
      // receivedBody.
      return parseReceived(bytes, length, BodyCompletion::kOpaque);
  }
  return cmd_result::kFailed;
}

}  // namespace rv
