/*
 * Cuts a program stream into frames in two stages. The header stage runs from a start code to the
 * next usable PES packet, fills in a packet and leaves its payload size in needed_; the finishing
 * stage then reads size, rate and time from intra payloads and sets the audio format. A video PES
 * of the split length raises continuation_, which makes finishing copy it to a reassembly buffer
 * and raise joining_; later video payloads are appended until one has a closing length. Packets
 * that yield nothing become info packets of zero total length, and a frame too large to join goes
 * out with an empty payload.
 */
#include "player/ps_parser.h"

#include <cstring>

#include "foundation/byte_reader.h"
#include "platform/debug_log.h"
#include "player/vol_probe.h"

namespace rv {

namespace {
constexpr uint32_t kPack = startCode(0xBA);
constexpr uint32_t kVideoPes = startCode(0xE0);
constexpr uint32_t kAudioPes = startCode(0xC0);
constexpr uint32_t kSystemHeader = startCode(0xBB);
constexpr uint32_t kStreamMap = startCode(0xBC);
constexpr std::array<uint32_t, 2> kCodes = {kPack, kVideoPes};
constexpr size_t kPesFixed = 5;  // L16, two flag bytes and n after the start code
constexpr uint32_t kMiddlePart1 = 65510, kMiddlePart2 = 65512;
constexpr FrameCodec kAudioCodec = audioFormatCodec(21);
constexpr int32_t kDefaultWidth = 352, kDefaultHeight = 288;
constexpr size_t kFastAudioPayload = 288;
}  // namespace

// The buffers start uninitialised, which is sound because only the bytes counted by joined_ and
// the part just copied are handed out.
CPsParser::CPsParser(std::span<uint8_t> holding) : CFrameParser(holding) {
  for (auto& buffer : reassembly_) buffer = std::make_unique_for_overwrite<uint8_t[]>(kReassemblyBytes);
}

bool CPsParser::isSync(uint32_t word) const { return word == kPack || word == kVideoPes; }

bool CPsParser::parseHeader() {
  if (joining_ && sync_ == kVideoPes) return readJoinedPes();
  return scanPack();
}

// A following part of a split frame, read directly at its PES start code. Its header
// address is the byte after the start code, as the devices' receivers expect.
bool CPsParser::readJoinedPes() {
  if (avail_ < kPesFixed) return false;
  const uint8_t* h = pos_;
  const size_t n = h[4];
  if (avail_ < kPesFixed + n) return false;
  const size_t length = be16(h);
  FramePacket& p = *takePacket();
  p.kind = kKindVideo;
  p.codec = kCodecMpeg4;
  p.subtype = kSubtypeIntra;
  p.header = h;
  p.payload = h + kPesFixed + n;
  // L counts the two flag bytes, n and the n header bytes as well as the payload. With L = 100 and
  // n = 5 the payload is 100 - 5 - 3 = 92 bytes, and the total from the length field on is 5 + 5 +
  // 92 = 102.
  if (length < n + 3) {
    platform::debugPrint("drop ps video part, PES length %zu below header %zu", length, n + 3);
    ignore(p);
    needed_ = 0;
  } else {
    needed_ = length - n - 3;
    p.payloadLength = int32_t(needed_);
    p.totalLength = int32_t(kPesFixed + n + needed_);
  }
  pos_ += kPesFixed + n;
  avail_ -= kPesFixed + n;
  return true;
}

// From a pack (or a video PES) start code, forward to the first video or audio PES.
bool CPsParser::scanPack() {
  const uint8_t* start = pos_ - 4;
  const uint8_t* end = pos_ + avail_;
  bool mapSeen = false;
  // After a video PES start code the window already holds that code, so the first pass handles the
  // packet without reading a byte. After a pack it starts as all ones, so that no code can match
  // before four real bytes have been shifted in.
  uint32_t window = sync_ == kVideoPes ? kVideoPes : ~0u;
  const uint8_t* p = pos_;
  for (;;) {
    if (window == kSystemHeader || window == kStreamMap) mapSeen = true;
    if (window == kVideoPes || window == kAudioPes) {
      // Running out of bytes returns before a packet is taken or pos_ and avail_ move, so the same
      // scan can start over once more input has arrived.
      if (size_t(end - p) < kPesFixed) return false;
      const size_t n = p[4];
      if (size_t(end - p) < kPesFixed + n) return false;
      const size_t length = be16(p);
      if (length >= n + 3) {
        FramePacket& f = *takePacket();
        f.header = start;
        f.payload = p + kPesFixed + n;
        needed_ = length - n - 3;
        f.payloadLength = int32_t(needed_);
        f.totalLength = int32_t(size_t(f.payload - start) + needed_);
        if (window == kVideoPes) {
          f.kind = kKindVideo;
          f.codec = kCodecMpeg4;
          f.sequence = 1;
          // The pack itself tells intra from predicted: a system header or stream map seen before
          // the PES marks an intra frame, and the payload is not consulted.
          f.subtype = mapSeen ? kSubtypeIntra : kSubtypePredicted;
          if (length == kSplitPesLength) continuation_ = true;
          if (mapSeen && size_t(end - start) > kPackRateOffset) f.fps = start[kPackRateOffset];
        } else {
          f.kind = kKindAudio;
          f.codec = kAudioCodec;
        }
        // avail_ has to be reduced first, since the distance is measured from the old pos_.
        avail_ -= size_t(f.payload - pos_);
        pos_ = f.payload;
        return true;
      }
      // A PES length shorter than its own header: resynchronise on the next start code.
      platform::debugPrint("skip ps packet, PES length %zu below header %zu", length, n + 3);
    }
    if (window == kPack && p != pos_) {
      // Another pack before any frame: this pack carried nothing for us.
      FramePacket& f = *takePacket();
      // The packet covers only the empty pack, and pos_ goes back to the new pack's start code, so
      // that code can be found again as the start of its own frame.
      f.header = start;
      f.payload = p - 4;
      ignore(f);
      needed_ = 0;
      avail_ -= size_t(p - 4 - pos_);
      pos_ = p - 4;
      return true;
    }
    if (p == end) return false;
    window = window << 8 | *p++;
  }
}

bool CPsParser::finishFrame() {
  if (!lookAhead(kCodes)) return false;
  FramePacket& p = *current_;
  // Packets already marked by ignore() need no finishing.
  if (p.totalLength == 0) return true;
  if (p.kind == kKindVideo) {
    // Only video touches a join in progress; an audio packet between two parts is finished as
    // usual and leaves joining_ and joined_ alone.
    if (joining_) {
      appendPart(p);
      return true;
    }
    // The headers must be read before the join starts, because startJoin saves the size and rate
    // found here for the finished frame.
    if (p.subtype == kSubtypeIntra) readIntraHeaders(p);
    if (continuation_) startJoin(p);
  } else if (p.kind == kKindAudio) {
    p.bitsPerSample = 16;
    p.channels = 1;
    // The rate follows from the payload size alone: 288 bytes means 32000 Hz, any other length
    // 16000 Hz.
    p.sampleRate = p.payloadLength == int32_t(kFastAudioPayload) ? 32000 : 16000;
  }
  return true;
}

// Walks the start codes up to the first picture (0xB6), taking the size from the video object
// layer and the time from the group header on the way. A payload with no picture code is turned
// into an ignored packet.
void CPsParser::readIntraHeaders(FramePacket& p) {
  const uint8_t* d = p.payload;
  const size_t n = size_t(p.payloadLength);
  uint32_t window = ~0u;
  for (size_t i = 0; i < n; ++i) {
    window = window << 8 | d[i];
    const uint8_t* v = d + i + 1;
    const size_t left = n - i - 1;
    if (window == startCode(0x20) || window == startCode(0x21)) {
      VolInfo vol;
      if (probeMpeg4Vol(d, n, vol) == kVolFound && vol.width > 0 && vol.height > 0) {
        p.width = vol.width;
        p.height = vol.height;
      } else {
        p.width = kDefaultWidth;
        p.height = kDefaultHeight;
      }
      // The rate byte from the pack wins; this one is used only when that gave 0. A v[5] of 0xC8
      // gives 200 >> 3 = 25.
      if (left >= 6 && v[0] == 0 && v[1] == 0xCA && p.fps == 0) p.fps = v[5] >> 3;
    } else if (window == startCode(0xB3) && left >= 3) {
      applyGopTime(p, v);
    } else if (window == startCode(0xB6)) {
      return;
    }
  }
  ignore(p);  // no picture in it
}

void CPsParser::startJoin(FramePacket& p) {
  continuation_ = false;
  const size_t total = size_t(p.totalLength);
  if (total > kReassemblyBytes) {
    giveUpJoin(p, "first part");
    return;
  }
  width_ = p.width;
  height_ = p.height;
  fps_ = p.fps;
  active_ ^= 1;
  // The copy starts at the header, not the payload, so the joined frame begins with the first
  // part's pack and PES headers.
  std::memcpy(reassembly_[active_].get(), p.header, total);
  joined_ = total;
  joining_ = true;
  ignore(p);
}

void CPsParser::appendPart(FramePacket& p) {
  continuation_ = false;  // parts after the first carry the same PES length
  p.width = width_;
  p.height = height_;
  p.fps = fps_;
  const size_t part = size_t(p.payloadLength);
  // Checked before copying, so the buffer cannot overrun: with 600000 bytes joined, a part of
  // 65510 would reach 665510, above 614400, and the join is given up.
  if (joined_ + part > kReassemblyBytes) {
    giveUpJoin(p, "part");
    return;
  }
  uint8_t* buffer = reassembly_[active_].get();
  std::memcpy(buffer + joined_, p.payload, part);
  if (part == kMiddlePart1 || part == kMiddlePart2) {
    joined_ += part;
    ignore(p);
    return;
  }
  joining_ = false;
  // The frame now points into the reassembly buffer instead of the input. It stays intact through
  // the next join, which uses the other buffer, and is overwritten by the one after that.
  p.header = p.payload = buffer;
  p.totalLength = p.payloadLength = int32_t(joined_ + part);
  joined_ = 0;
}

// The joined frame would not fit: it is handed out invalid (over this part's own bytes)
// so that the consumer waits for the next intra frame.
void CPsParser::giveUpJoin(FramePacket& p, const char* why) {
  platform::debugPrint("drop ps split frame at %s, %zu + %d bytes exceed %zu", why, joined_, p.payloadLength,
                       kReassemblyBytes);
  joining_ = false;
  continuation_ = false;
  joined_ = 0;
  // Unlike ignore(), this keeps the kind and total length, so the packet still counts as a video
  // frame, but one without data.
  p.payloadLength = 0;
}

int32_t CPsParser::reset(int32_t mode) {
  const int32_t result = CFrameParser::reset(mode);
  // With kResetKeep a half-joined frame survives and later parts still attach to it; any other
  // mode forgets it.
  if (mode != kResetKeep) {
    joining_ = continuation_ = false;
    joined_ = 0;
  }
  return result;
}

}  // namespace rv
