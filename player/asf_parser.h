#pragma once
// ASF data packets of a fixed size carrying private frames. Only this layout is read (no
// error-correction data, property flags 0x5D), little-endian:
//   0x10 | 0x5D | padding16 | send time32 | duration16 | stream | object | offset32 | 8 | repl(8) | data
//   0x11 | 0x5D | padding16 | send time32 | duration16 | payload flags (count in bits 0-4)
//        | { stream | object | offset32 | 8 | repl(8) | length16 | data } ...
// Video-stream payloads already hold private frame records and pass unchanged; other
// streams' payloads are audio and get a private audio header. The re-framed stream goes
// to an inner private parser, whose frames are the ones handed out.

#include <memory>

#include "player/frame_parser.h"
#include "player/priv_frame_parser.h"

namespace rv {

class CAsfParser : public CFrameParser {
 public:
  static constexpr size_t kReframeBytes = 1093732;
  static constexpr size_t kSinglePayloadOffset = 25;
  static constexpr size_t kMinPacketBytes = 28;
  static constexpr size_t kMaxPacketBytes = 65536;
  static constexpr uint32_t kSinglePayloadAudioBytes = 320;

  CAsfParser(std::span<uint8_t> holding, uint32_t packetSize, uint32_t videoStream);

  FramePacket* getNextFrame() override;
  FramePacket* getNextKeyFrame() override { return nullptr; }

  static bool validPacketSize(uint32_t size) { return size >= kMinPacketBytes && size <= kMaxPacketBytes; }

 protected:
  bool isSync(uint32_t word) const override;
  bool parseHeader() override;
  bool finishFrame() override;

 private:
  void reframe(const FramePacket& packet);
  void appendPayload(uint32_t stream, const uint8_t* data, size_t length, uint32_t announced);
  bool append(const uint8_t* data, size_t length);

  uint32_t packetSize_;
  uint32_t videoStream_;
  std::unique_ptr<uint8_t[]> reframe_;
  size_t reframeFill_ = 0;
  std::unique_ptr<uint8_t[]> innerHolding_;
  std::unique_ptr<CPrivFrameParser> inner_;
};

}  // namespace rv
