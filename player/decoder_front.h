#pragma once
// The player's decoder front: MPEG-4 Part 2 frames through XviD, H.264 frames through the
// H.264 decoder library, each decoded picture straight to the display.
//
// Threads: openDecoders and closeDecoders run on the owner's thread while no stream
// plays; decodeMpeg4, decodeH264, the picture buffer and the picture size belong to the
// one decoding thread (the player's timer thread) while a stream plays.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/h264_dec.h"
#include "player/xvid_decoder.h"

namespace rv {

class CDisplay;

// The picture buffer holds one I420 picture of at most this size.
inline constexpr int32_t kMaxPictureWidth = 704;
inline constexpr int32_t kMaxPictureHeight = 576;
inline constexpr size_t kPictureBufferBytes = size_t{kMaxPictureWidth} * kMaxPictureHeight * 3 / 2;

// Frames shorter than this after the headers are not decoded.
inline constexpr size_t kMinMpeg4PictureBytes = 7;

inline constexpr int32_t kDecodeNoDecoder = -1;

class CDecoderFront {
 public:
  // `display` and `rotateFlag` outlive the front.
  CDecoderFront(CDisplay& display, const std::atomic<int32_t>& rotateFlag);
  ~CDecoderFront();
  CDecoderFront(const CDecoderFront&) = delete;
  CDecoderFront& operator=(const CDecoderFront&) = delete;

  // Opens both decoders. Returns XviD's create result (0 on success, negative on failure).
  int32_t openDecoders(int32_t processorFlag, int32_t debugLevel);
  // Closes both decoders; a later openDecoders opens them again.
  void closeDecoders();

  // Decodes one MPEG-4 Part 2 frame and draws the picture it yields. An intra frame is
  // decoded twice: once for its headers (whose video object layer sets the picture size),
  // once for the picture after them. A frame whose layer header announces a picture larger
  // than the buffer is not decoded, nor are the frames after it up to a layer that fits.
  void decodeMpeg4(std::span<const uint8_t> frame, bool intraFrame);

  // Decodes one H.264 access unit and draws the picture. The plane addresses are what
  // the player laid out in its picture buffer; the decoder keeps its picture in planes of
  // its own, so they are never written. Result: the decoder's result when not positive,
  // else the display's draw result.
  int32_t decodeH264(std::span<const uint8_t> frame, uint8_t* y, uint8_t* u, uint8_t* v);

  // The picture size shared by both decoders: 704 x 576 at first, then the size of each
  // video object layer XviD reports for an intra frame (or would report, for a layer too
  // large that is kept from it).
  int32_t pictureWidth() const { return pictureWidth_; }
  int32_t pictureHeight() const { return pictureHeight_; }

  struct Planes {
    uint8_t* y = nullptr;
    uint8_t* u = nullptr;
    uint8_t* v = nullptr;
  };
  // The picture buffer's planes laid out by the picture size (Y at 0, U at w x h, V at
  // w x h x 5 / 4); all null when that size does not fit the buffer.
  Planes pictureBufferPlanes();
  std::span<uint8_t> pictureBuffer() { return picture_; }

 private:
  struct Mpeg4Step {
    int32_t consumed = 0;
    bool drawable = false;  // a picture came out, into the picture buffer
    bool skipped = false;   // kept from XviD: a layer too large, or a frame of one
  };
  bool admitLayers(std::span<const uint8_t> bitstream, bool takeSize);
  Mpeg4Step decodeMpeg4Once(std::span<const uint8_t> bitstream, bool takeSize);
  bool outputFits() const;
  void drawPicture();

  CDisplay& display_;
  const std::atomic<int32_t>& rotateFlag_;
  std::vector<uint8_t> picture_;
  int32_t pictureWidth_ = kMaxPictureWidth;
  int32_t pictureHeight_ = kMaxPictureHeight;
  // What XviD will write next: the size of the last video object layer it reported,
  // 0 x 0 before the first.
  int32_t xvidWidth_ = 0;
  int32_t xvidHeight_ = 0;
  // A layer too large for the buffer was kept from XviD: so are its frames, up to the next
  // layer header that fits.
  bool skippingLayer_ = false;
  std::unique_ptr<CXvidDecoder> xvid_;
  H264DecHandle h264_;
};

}  // namespace rv
