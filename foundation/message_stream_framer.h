#pragma once
// Cuts text-protocol messages out of a TCP byte stream that arrives in arbitrary chunks and
// hands each whole message to a sink. A message whose body is smaller than
// kSmallBodyBytes is delivered as its factory parsed it; for a larger body the framer
// gathers the whole body in a buffer of its own and delivers it beside the message.
//
// The framer frames by the head alone (the blank line, then Content-Length bytes), so a
// message is taken or skipped whole whatever its factory makes of it: a complete message
// the factory refuses is reported and skipped, an announced body above kMaxAnnouncedBody is
// reported and skipped, and after an overflow of the buffer the framer looks for the next
// message head instead of reading body bytes as one.
//
// Messages are made by a factory given at construction (for the command protocol,
// createPDUFromStream), so the framer works for any message type Message that is
// reference counted (a CRefObject) and is a CPDU or gives one through pdu().
//
// One thread at a time: the owner serialises feed and reset. A sink may call reset from
// inside a callback (a link that closes); it must not call feed.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>

#include "foundation/pdu.h"
#include "foundation/ref_object.h"

namespace rv {

// Codes of MessageStreamSink::onError.
namespace framer_error {
// No message could be cut from the buffered bytes yet (incomplete), or a complete message
// the factory would not make was skipped.
constexpr int32_t kNoMessage = 1;
// The buffer overflowed and its bytes were dropped.
constexpr int32_t kOverflow = 2;
// A message announced a body above kMaxAnnouncedBody (or one that could not be held); it
// is skipped whole.
constexpr int32_t kMessageTooLarge = 3;
}  // namespace framer_error

template <class Message>
class MessageStreamSink {
 public:
  virtual ~MessageStreamSink() = default;
  // The framer releases message when the call returns; a sink that keeps it takes its own
  // reference.
  virtual void onMessage(int32_t user1, int32_t user2, Message* message) = 0;
  // body (the message's Content-Length bytes) is valid only during the call.
  virtual void onMessageWithBody(int32_t user1, int32_t user2, Message* message, std::span<const uint8_t> body) = 0;
  virtual void onError(int32_t user1, int32_t user2, int32_t code) = 0;
};

// The framing itself, compiled once for every message type; MessageStreamFramer below
// adapts it to one.
class MessageStreamFramerCore {
 public:
  // Received bytes not yet cut into messages; one byte stays for the terminating NUL the
  // factories rely on.
  static constexpr int32_t kBufferBytes = 65536;
  // Bodies from this size up are gathered by the framer.
  static constexpr int32_t kSmallBodyBytes = CPDU::kMaxBodyBytes;
  static constexpr int64_t kInitialBodyCapacity = 0x200000;
  // The largest body a peer may announce; the body buffer never grows beyond it.
  static constexpr int64_t kMaxAnnouncedBody = 16 * 1024 * 1024;

  MessageStreamFramerCore(const MessageStreamFramerCore&) = delete;
  MessageStreamFramerCore& operator=(const MessageStreamFramerCore&) = delete;

  // The entry for every received chunk; returns 0.
  int32_t feed(const char* bytes, int32_t length);
  // Drops the buffered bytes and what is being gathered or skipped; releases the pending
  // message.
  void reset();

  int32_t buffered() const { return used_; }
  bool gathering() const { return static_cast<bool>(pending_.object); }
  int64_t bodyCapacity() const { return bodyCapacity_; }

 protected:
  struct Framed {
    RefPtr<CRefObject> object;  // the message, as the framer holds it
    CPDU* pdu = nullptr;
  };

  MessageStreamFramerCore(int32_t user1, int32_t user2);
  ~MessageStreamFramerCore();

  // A new message from the head of bytes (NUL behind length), or nothing; consumed as the
  // factory reports it.
  virtual Framed make(const char* bytes, int32_t length, int32_t& consumed) = 0;
  virtual void deliver(CRefObject& object) = 0;
  virtual void deliverWithBody(CRefObject& object, std::span<const uint8_t> body) = 0;
  virtual void reportError(int32_t code) = 0;

  int32_t user1_;
  int32_t user2_;

 private:
  void process(const char* bytes, int32_t length);
  // Index of the first byte to keep, after a drop, or used_ when none.
  int32_t resynchronise();
  // Cuts messages from buf_[at..used_); returns where cutting stopped, or -1 when a sink
  // reset the framer.
  int32_t cutMessages(int32_t at);
  bool ensureBodyCapacity(int64_t length);
  // Delivers the pending message with its body; false when a sink reset the framer.
  bool completePending();
  void compact(int32_t from);

  std::unique_ptr<char[]> buf_;
  int32_t used_ = 0;
  std::unique_ptr<uint8_t[]> body_;
  int64_t bodyCapacity_ = kInitialBodyCapacity;
  int64_t bodyAllocated_ = 0;
  int64_t gathered_ = 0;
  int64_t pendingLength_ = 0;
  Framed pending_;
  int64_t skipRemaining_ = 0;  // body bytes of a skipped message still to come
  bool resync_ = false;        // looking for the next message head
  uint32_t resets_ = 0;        // tells a cutting loop that a sink reset the framer
};

template <class Message>
class MessageStreamFramer final : public MessageStreamFramerCore {
 public:
  // bytes are followed by a NUL; see createPDUFromStream for consumed. The factory hands
  // over a new message with count 0, or null.
  using Factory = std::function<std::unique_ptr<Message>(const char* bytes, int32_t length, int32_t& consumed)>;

  // sink is not owned and must outlive the framer.
  MessageStreamFramer(int32_t user1, int32_t user2, MessageStreamSink<Message>* sink, Factory factory)
      : MessageStreamFramerCore(user1, user2), sink_(sink), factory_(std::move(factory)) {}
  ~MessageStreamFramer() { reset(); }

 private:
  static CPDU& pduOf(Message& m) {
    if constexpr (std::is_base_of_v<CPDU, Message>) {
      return m;
    } else {
      return m.pdu();
    }
  }

  Framed make(const char* bytes, int32_t length, int32_t& consumed) override {
    std::unique_ptr<Message> made = factory_ ? factory_(bytes, length, consumed) : nullptr;
    if (made == nullptr) return {};
    CPDU* pdu = &pduOf(*made);
    return {RefPtr<CRefObject>(std::move(made)), pdu};
  }
  // Every object the framer holds came from make, so it is a Message.
  void deliver(CRefObject& object) override {
    if (sink_) sink_->onMessage(user1_, user2_, static_cast<Message*>(&object));
  }
  void deliverWithBody(CRefObject& object, std::span<const uint8_t> body) override {
    if (sink_) sink_->onMessageWithBody(user1_, user2_, static_cast<Message*>(&object), body);
  }
  void reportError(int32_t code) override {
    if (sink_) sink_->onError(user1_, user2_, code);
  }

  MessageStreamSink<Message>* sink_;
  Factory factory_;
};

}  // namespace rv
