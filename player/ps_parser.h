#pragma once
// MPEG program stream with MPEG-4 Part 2 video: one frame per video PES packet (0xE0),
// joined over several packets when the device splits a large frame, one audio frame per
// audio PES packet (0xC0).
//   PES: 00 00 01 sid | L16 (bytes after itself) | flags8 flags8 | n8 | n header bytes | payload
// Device conventions: L = 65,532 opens a split frame; following payloads of 65,510 or
// 65,512 bytes are middle parts, any other length ends it. An intra frame's pack carries
// a system header or stream map, and the byte at offset 81 of the pack is the frame rate.

#include <array>
#include <memory>

#include "player/frame_parser.h"

namespace rv {

class CPsParser : public CFrameParser {
 public:
  static constexpr size_t kReassemblyBytes = 614400;
  static constexpr uint32_t kSplitPesLength = 65532;
  static constexpr size_t kPackRateOffset = 81;

  explicit CPsParser(std::span<uint8_t> holding);
  int32_t reset(int32_t mode) override;

 protected:
  bool isSync(uint32_t word) const override;
  bool parseHeader() override;
  bool finishFrame() override;

 private:
  bool readJoinedPes();
  bool scanPack();
  void readIntraHeaders(FramePacket& p);
  void appendPart(FramePacket& p);
  void startJoin(FramePacket& p);
  void giveUpJoin(FramePacket& p, const char* why);
  static void ignore(FramePacket& p) {
    p.kind = kKindInfo;
    p.totalLength = 0;
  }

  // Two reassembly buffers, used in turn, so that a frame completed from one stays intact
  // while the next split frame is being joined in the same input.
  std::array<std::unique_ptr<uint8_t[]>, 2> reassembly_;
  int active_ = 0;
  size_t joined_ = 0;
  bool continuation_ = false;
  bool joining_ = false;
  int32_t width_ = 0, height_ = 0, fps_ = 0;
};

}  // namespace rv
