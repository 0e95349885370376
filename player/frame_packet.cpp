/*
 * Fills packet fields from the audio headers and time codes that the framings share, overwriting
 * only the fields each setter covers.
 */
#include "player/frame_packet.h"

namespace rv {

void applySampleRateCode(FramePacket& packet, uint8_t code) {
  switch (code) {
    case 1:
      packet.sampleRate = 4000;
      break;
    case 3:
      packet.sampleRate = 11025;
      break;
    case 4:
      packet.sampleRate = 16000;
      break;
    case 5:
      packet.sampleRate = 20000;
      break;
    case 6:
      packet.sampleRate = 22050;
      break;
    case 7:
      packet.sampleRate = 32000;
      break;
    case 8:
      packet.sampleRate = 44100;
      break;
    case 9:
      packet.sampleRate = 48000;
      break;
    default:
      // Unlisted codes end here, among them 2, which the ASF parser puts in its audio headers.
      packet.sampleRate = 8000;
      break;
  }
  packet.bitsPerSample = (packet.codec == 7 || packet.codec == 30) ? 8 : 16;
}

void applyPrivateAudioHeader(FramePacket& packet, const uint8_t* header) {
  packet.kind = kKindAudio;
  packet.codec = audioFormatCodec(header[4]);
  packet.channels = 1;
  applySampleRateCode(packet, header[5]);  // after the codec: the sample width depends on it
}

// Leaves timeOfDay alone, unlike applyGopTime. The year takes the top six bits, so it ranges from
// 2000 to 2063.
void applyPackedTime(FramePacket& packet, uint32_t stamp) {
  packet.second = int32_t(stamp & 0x3F);
  packet.minute = int32_t((stamp >> 6) & 0x3F);
  packet.hour = int32_t((stamp >> 12) & 0x1F);
  packet.day = int32_t((stamp >> 17) & 0x1F);
  packet.month = int32_t((stamp >> 22) & 0x0F);
  packet.year = int32_t(stamp >> 26) + 2000;
}

// Minute and second each straddle two bytes. For example, 63 D1 40 gives hour 12, minute 3 * 8 + 6
// = 30 and second 1 * 4 + 1 = 5, so timeOfDay is 45005.
void applyGopTime(FramePacket& packet, const uint8_t* v) {
  packet.hour = v[0] >> 3;
  packet.minute = ((v[0] & 7) << 3) | (v[1] >> 5);
  packet.second = ((v[1] & 0x0F) << 2) | (v[2] >> 6);
  packet.timeOfDay = packet.hour * 3600 + packet.minute * 60 + packet.second;
}

}  // namespace rv
