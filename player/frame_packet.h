#pragma once
// One frame as the frame parsers hand it out, and the field setters the framings share.
// A packet's header and payload addresses point into the caller's input block or into the
// parser's holding buffer; they stay valid until the parser's next input call or reset.

#include <cstddef>
#include <cstdint>

namespace rv {

enum FrameKind : int32_t { kKindVideo = 1, kKindAudio = 2, kKindInfo = 3 };
enum FrameSubtype : int32_t { kSubtypeIntra = 0, kSubtypePredicted = 1 };
// A video frame's codec is one of the values named here. An audio frame carries its
// framing's audio format code in the same field instead; those codes are open-ended
// wire values, so they are not listed (see audioFormatCodec).
enum FrameCodec : int32_t { kCodecMpeg4 = 1, kCodecH264 = 2, kCodecMpeg4Alt = 3, kCodecH264Alt = 4 };

// The codec field of an audio frame: the framing's audio format code as it stands.
constexpr FrameCodec audioFormatCodec(int32_t formatCode) { return static_cast<FrameCodec>(formatCode); }

struct FramePacket {
  const uint8_t* header = nullptr;   // the frame's first byte (its start code)
  const uint8_t* payload = nullptr;  // first payload byte
  int32_t totalLength = 0;           // header plus payload; 0 makes the player ignore the packet
  int32_t payloadLength = 0;         // 0 marks an invalid frame
  FrameKind kind{};                  // 0 in a packet never used
  // A FrameSubtype for intra and predicted pictures; information records and a framing's
  // other picture types carry that framing's own value.
  int32_t subtype = 0;
  FrameCodec codec{};  // 0 in a packet never used
  int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int32_t timeOfDay = 0;
  int32_t fps = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t channels = 0;
  int32_t bitsPerSample = 0;
  int32_t sampleRate = 0;
  uint32_t sequence = 0;
  int32_t extra = 0;
};

// Audio sample-rate code of the private framings; also sets the sample width, which
// depends on the audio format code already in the packet (7 and 30 are 8-bit formats).
void applySampleRateCode(FramePacket& packet, uint8_t code);

// The private framings' audio header, 00 00 01 F0 | format | rate code | len16: a mono
// audio packet of the format's codec at the code's rate. The length is the caller's.
void applyPrivateAudioHeader(FramePacket& packet, const uint8_t* header);

// Packed time stamp: bits 0-5 second, 6-11 minute, 12-16 hour, 17-21 day, 22-25 month,
// 26-31 year - 2000.
void applyPackedTime(FramePacket& packet, uint32_t stamp);

// Group-of-VOPs time code (the three bytes after 00 00 01 B3): sets hour, minute, second
// and time of day. The marker bit between minute and second is skipped.
void applyGopTime(FramePacket& packet, const uint8_t* v);

}  // namespace rv
