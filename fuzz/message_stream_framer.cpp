// The framer over arbitrary bytes cut into arbitrary chunks, with resets between some. The
// first bytes choose the chunk sizes. Without an overflow (input below the buffer size) the
// chunking must not change which messages come out, nor their bodies.
#include "foundation/message_stream_framer.h"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "foundation/pdu.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Records each message as text, so two runs compare with a plain ==. A head of 40 bytes with body
// abc becomes m40:abc, or b40:abc when the body came separately. Errors are range-checked but not
// recorded, so they play no part in the comparison.
class Sink : public rv::MessageStreamSink<rv::CPDU> {
 public:
  std::vector<std::string> out;
  void onMessage(int32_t, int32_t, rv::CPDU* m) override {
    check(m->contentLength() < rv::MessageStreamFramerCore::kSmallBodyBytes);
    out.push_back("m" + std::to_string(m->headLength()) + ":" +
                  std::string(reinterpret_cast<const char*>(m->body().data()), m->body().size()));
  }
  void onMessageWithBody(int32_t, int32_t, rv::CPDU* m, std::span<const uint8_t> body) override {
    check(static_cast<int64_t>(body.size()) == m->contentLength());
    check(m->contentLength() <= rv::MessageStreamFramerCore::kMaxAnnouncedBody);
    out.push_back("b" + std::to_string(m->headLength()) + ":" +
                  std::string(reinterpret_cast<const char*>(body.data()), body.size()));
  }
  void onError(int32_t, int32_t, int32_t code) override { check(code >= 1 && code <= 3); }
};

std::unique_ptr<rv::CPDU> make(const char* bytes, int32_t length, int32_t& consumed) {
  // Reads one byte past the given length, so the framer must keep its buffer terminated at every
  // call.
  check(bytes[length] == '\0');
  return rv::createPDU(bytes, length, consumed, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 256 * 1024) return 0;
  const uint8_t seed = data[0];
  const uint8_t resetEvery = data[1];
  // Gives 1 to 9000: bytes 0x28 and 0x23 make 9000, which wraps to 0 and yields 1.
  const uint16_t maxChunk = static_cast<uint16_t>(1 + (data[2] | (data[3] << 8)) % 9000);
  std::span<const uint8_t> stream(data + 4, size - 4);

  // The reference run: the whole stream goes in with a single feed.
  Sink whole;
  {
    rv::MessageStreamFramer<rv::CPDU> f(0, 0, &whole, make);
    f.feed(reinterpret_cast<const char*>(stream.data()), static_cast<int32_t>(stream.size()));
    check(f.buffered() < rv::MessageStreamFramerCore::kBufferBytes);
  }

  Sink chunked;
  rv::MessageStreamFramer<rv::CPDU> f(1, 2, &chunked, make);
  // Setting the low bit makes seeds 4 and 5 start the same chunk sequence.
  uint32_t state = seed | 1u;
  size_t at = 0;
  int chunks = 0;
  bool didReset = false;
  while (at < stream.size()) {
    state = state * 1103515245u + 12345u;
    // At least 1 and at most what remains, so the loop always advances and ends exactly at the end
    // of the stream.
    size_t n = std::min<size_t>(stream.size() - at, 1 + (state >> 8) % maxChunk);
    f.feed(reinterpret_cast<const char*>(stream.data() + at), static_cast<int32_t>(n));
    check(f.buffered() < rv::MessageStreamFramerCore::kBufferBytes);
    at += n;
    // With resetEvery 3, chunks 3, 6, 9 and so on are candidates, and one bit of the generator
    // decides each. Zero turns resets off.
    if (resetEvery != 0 && ++chunks % resetEvery == 0 && (state & 0x10000) != 0) {
      f.reset();
      didReset = true;
    }
  }
  // The runs are comparable only if no reset fell between chunks and the whole stream fits in the
  // buffer, because the reference run feeds it all at once.
  if (!didReset && stream.size() < static_cast<size_t>(rv::MessageStreamFramerCore::kBufferBytes) - 1) {
    check(chunked.out == whole.out);
  }
  return 0;
}
