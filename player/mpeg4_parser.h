#pragma once
// MPEG-4 Visual elementary stream (mode 0), AVI file (mode 2) and the joined pieces of the
// legacy framing (mode 1), cut at the delimiters 00 00 01 B6 (picture), 00 00 01 F0
// (private audio), 00 00 01 F1 (private information) and "01wb" (AVI audio). A frame runs
// from its delimiter (for an intra picture: from the start of its headers) to the next.
//
// Used by the decode thread only; no locks.

#include "player/frame_parser.h"

namespace rv {

class CMpeg4Parser : public CFrameParser {
 public:
  enum Mode : int32_t { kModeStream = 0, kModeLegacy = 1, kModeAvi = 2 };
  enum FlushFlag : int32_t { kFlushAll = 0, kFlushCompact = 1 };
  // Bytes before a picture in which its headers are looked for.
  static constexpr size_t kHeaderSearchBytes = 60;
  static constexpr size_t kVolProbeBytes = 100;

  CMpeg4Parser(std::span<uint8_t> holding, int32_t mode, const FramePacket* aviTemplate);

  int32_t inputData(const uint8_t* data, size_t length) override;
  int32_t reset(int32_t mode) override;
  void flush(int32_t flag);

  // Legacy mode: the fields of the piece that carries the next bytes.
  void setLegacyTemplate(const FramePacket& piece) { legacy_ = piece; }
  // Legacy mode: an audio record to come out between the pictures, in arrival order.
  void queueRecord(const FramePacket& record);

  // Frames per second from a video-object-layer header (v: the bytes after its start
  // code); false when the header carries no rate this parser knows.
  static bool rateFromVolHeader(const uint8_t* v, size_t n, int32_t& fps);

 private:
  bool isDelimiter(uint32_t w) const;
  void onDelimiter(const uint8_t* data, size_t i, uint32_t delimiter);
  uint32_t windowBefore(const uint8_t* data, size_t n) const;
  size_t findHeaderStart(const uint8_t* base, size_t floor, size_t d) const;
  void closeFrame(const uint8_t* start, size_t length);
  void openFrame(const uint8_t* base, size_t regionLength, size_t start, size_t d, uint32_t delimiter);
  void readStreamHeaders(FramePacket& p, const uint8_t* base, size_t regionLength, size_t start, size_t d);
  bool appendToHold(const uint8_t* src, size_t n);
  void moveFrameToHold(const uint8_t* data, size_t length);
  void dropFrame();
  void rebase(const uint8_t* newStart);

  int32_t mode_;
  FramePacket avi_{};
  FramePacket legacy_{};
  bool headerSeen_ = false;
  uint32_t window_ = ~0u;

  // The frame in progress: fip_ is its packet (null while bytes are only gathered for the
  // header search). Its bytes lie in the holding buffer at fipOff_ (collected_ bytes) or,
  // within the current input, from fipPtr_.
  FramePacket* fip_ = nullptr;
  uint32_t fipDelimiter_ = 0;
  bool fipInHold_ = true;
  size_t fipOff_ = 0;
  size_t collected_ = 0;
  const uint8_t* fipPtr_ = nullptr;
  size_t fipFloor_ = 0;          // header searches start this far into the frame
  ptrdiff_t inputInRegion_ = 0;  // where byte 0 of the input sits in the held frame
  size_t appended_ = 0;          // bytes of the input already appended to the held frame
  size_t usedEnd_ = 0;           // end of the held bytes that handed-out frames use
};

}  // namespace rv
