/*
 * Finds out which framing a stream uses and passes its blocks to the matching parser. While the
 * type is undetermined or audio only, each fed block is first scanned byte by byte against a table
 * of signatures; the hits are gathered as flags, and a fixed order of preference turns them into
 * one parser. Once a video framing is chosen, blocks go straight to its parser and frames are
 * pulled from it. The parsers made here share one holding buffer, so replacing one abandons
 * whatever it had stored there.
 */
#include "player/stream_parser.h"

#include <array>
#include <cstring>

#include "foundation/byte_reader.h"
#include "platform/debug_log.h"
#include "player/asf_parser.h"
#include "player/frame_parser.h"
#include "player/legacy_frame_parser.h"
#include "player/mpeg4_parser.h"
#include "player/priv_frame_parser.h"
#include "player/ps_parser.h"
#include "player/vlav_parser.h"
#include "player/vlpt_parser.h"

namespace rv {

namespace {

// A scan that has marked a framing stops once it has gone this far.
constexpr size_t kScanStopBytes = 51200;

constexpr std::array<uint8_t, 16> kAsfHeaderGuid = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                    0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr std::array<uint8_t, 16> kAsfVideoGuid = {0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11,
                                                   0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
constexpr std::array<uint8_t, 16> kAsfAudioGuid = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                                                   0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
// Offset of the file properties' minimum packet size after the header GUID's first 4 bytes.
constexpr size_t kAsfPacketSizeAt = 118;
// Counted from the fifth GUID byte, like the packet size offset, so the field lies 48 bytes after
// the start of the GUID.
constexpr size_t kAsfStreamFlagsAt = 44;

// The scan window holds four bytes, so a GUID is spotted by its first four and restOfGuid compares
// the other twelve.
constexpr uint32_t guidHead(const std::array<uint8_t, 16>& g) { return be32(g.data()); }

// kMarked lets the scan go on and gather further flags; kMarkedStop ends it at once.
enum class ProbeResult { kNone, kMarked, kMarkedStop };

// rest: the bytes after the signature's last byte.
using ProbeFn = ProbeResult (*)(std::span<const uint8_t> rest, StreamDetection& found);

// A probe indexes its bytes without checking, so needs must exceed the highest index it reads:
// probeVlav reads b[19] and asks for 20.
struct Probe {
  uint32_t window;
  size_t needs;  // bytes after the signature the probe reads
  ProbeFn probe;
  bool stopsLate;  // marks a framing after which a long scan stops
};

bool oneOf(int32_t v, std::initializer_list<int32_t> set) {
  for (int32_t s : set)
    if (v == s) return true;
  return false;
}

// The size is packed in 16-pixel units: b[2] = 0xB0 and b[3] = 0x24 give w = 0x24B0, hence width
// 16 * 22 = 352 and height 16 * 18 = 288. Limiting the result to known sizes weeds out chance
// matches of the start code.
ProbeResult probeLegacy(std::span<const uint8_t> b, StreamDetection& found) {
  const uint32_t w = b[2] + 256u * b[3];
  const int32_t width = 16 * int32_t((w >> 3) & 63);
  const int32_t height = 16 * int32_t((w >> 9) & 127);
  const int32_t rate = b[1] >> 3;
  if (!oneOf(width, {704, 352, 176, 600, 720}) || !oneOf(height, {576, 480, 288, 240, 144, 120})) {
    return ProbeResult::kNone;
  }
  if (rate < 1 || rate > 100) return ProbeResult::kNone;
  found.legacy = true;
  return ProbeResult::kMarked;
}

// Sizes are in units of 8, so 44 and 36 mean 352 x 288. The rate is the low five bits of b[1]; the
// upper three are ignored.
ProbeResult probePrivateSized(std::span<const uint8_t> b, StreamDetection& found) {
  const int32_t width = 8 * b[2], height = 8 * b[3], rate = b[1] & 0x1F;
  if (width < 160 || width > 1920 || height < 120 || height > 1216 || rate < 1 || rate > 100) {
    return ProbeResult::kNone;
  }
  found.priv = true;
  return ProbeResult::kMarked;
}

ProbeResult probePrivate(std::span<const uint8_t>, StreamDetection& found) {
  found.priv = true;
  return ProbeResult::kMarked;
}
ProbeResult probeMpeg4(std::span<const uint8_t>, StreamDetection& found) {
  found.mpeg4 = true;
  return ProbeResult::kMarked;
}
ProbeResult probeAudio(std::span<const uint8_t>, StreamDetection& found) {
  found.privAudio = true;
  return ProbeResult::kMarked;
}
ProbeResult probeProgram(std::span<const uint8_t>, StreamDetection& found) {
  found.program = true;
  return ProbeResult::kMarked;
}

ProbeResult probeAvi(std::span<const uint8_t> b, StreamDetection& found) {
  // The four bytes after "RIFF" are the chunk size, so the form type is compared from the fifth.
  if (std::memcmp(b.data() + 4, "AVI ", 4) != 0) return ProbeResult::kNone;
  found.avi = true;
  return ProbeResult::kMarkedStop;
}

// The 23 header bytes before the checksum: the magic and b[0] to b[18].
ProbeResult probeVlav(std::span<const uint8_t> b, StreamDetection& found) {
  // The sum is compared modulo 256. The magic alone adds up to 313, so nineteen zero bytes would
  // need a checksum of 57.
  uint32_t sum = 'V' + 'L' + 'A' + 'V';
  for (size_t i = 0; i < 19; ++i) sum += b[i];
  if (uint8_t(sum) != b[19]) return ProbeResult::kNone;
  found.vlav = true;
  return ProbeResult::kMarked;
}

bool restOfGuid(std::span<const uint8_t> b, const std::array<uint8_t, 16>& guid) {
  return std::memcmp(b.data(), guid.data() + 4, 12) == 0;
}

ProbeResult probeAsfHeader(std::span<const uint8_t> b, StreamDetection& found) {
  if (!restOfGuid(b, kAsfHeaderGuid)) return ProbeResult::kNone;
  const uint32_t size = le32(b.data() + kAsfPacketSizeAt);
  // A bad size leaves the flags untouched, so the scan can still find another framing or a later
  // header.
  if (!CAsfParser::validPacketSize(size)) {
    platform::debugPrint("ignore asf header, packet size %u", size);
    return ProbeResult::kNone;
  }
  found.asf = true;
  found.asfPacketSize = size;
  return ProbeResult::kMarked;
}

ProbeResult probeAsfVideo(std::span<const uint8_t> b, StreamDetection& found) {
  // The stream GUIDs count only after a valid ASF header in the same block.
  if (!found.asf || !restOfGuid(b, kAsfVideoGuid)) return ProbeResult::kNone;
  found.asfVideoStream = b[kAsfStreamFlagsAt] & 0x7F;
  return ProbeResult::kMarkedStop;
}

ProbeResult probeAsfAudio(std::span<const uint8_t> b, StreamDetection& found) {
  if (!found.asf || !restOfGuid(b, kAsfAudioGuid)) return ProbeResult::kNone;
  // When the audio stream is met first, the video is taken to be the other of streams 1 and 2:
  // audio on 1 gives video 2, anything else gives video 1.
  found.asfVideoStream = (b[kAsfStreamFlagsAt] & 0x7F) == 1 ? 2 : 1;
  return ProbeResult::kMarkedStop;
}

// The signatures are all different, so at most one entry matches at a given byte and the table
// order does not matter. The ASF header does not stop late, which leaves room to reach the stream
// GUIDs behind it.
constexpr Probe kProbes[] = {
    {startCode(0xF2), 12, probeLegacy, true},
    {startCode(0xFD), 12, probePrivateSized, true},
    {startCode(0xFB), 12, probePrivateSized, true},
    {startCode(0xFA), 12, probePrivate, true},
    {startCode(0xFC), 12, probePrivate, true},
    {startCode(0xFE), 12, probePrivate, true},
    {startCode(0xB6), 0, probeMpeg4, true},
    {startCode(0xF0), 0, probeAudio, true},
    {startCode(0xBA), 0, probeProgram, true},
    {fourCC('R', 'I', 'F', 'F'), 9, probeAvi, false},
    {fourCC('V', 'L', 'A', 'V'), 20, probeVlav, true},
    {guidHead(kAsfHeaderGuid), 131, probeAsfHeader, false},
    {guidHead(kAsfVideoGuid), 81, probeAsfVideo, false},
    {guidHead(kAsfAudioGuid), 81, probeAsfAudio, false},
};

}  // namespace

// The window lives for one call, so a signature cut by the end of a block is not seen, nor is one
// with fewer than the needed bytes after it.
StreamDetection scanSignatures(std::span<const uint8_t> block) {
  StreamDetection found;
  uint32_t window = ~0u;
  bool marked = false;
  for (size_t i = 0; i < block.size(); ++i) {
    window = window << 8 | block[i];
    const size_t scanned = i + 1;
    const size_t rest = block.size() - scanned;
    for (const Probe& probe : kProbes) {
      if (probe.window != window || rest < probe.needs) continue;
      const ProbeResult result = probe.probe(block.subspan(scanned), found);
      if (result == ProbeResult::kNone) continue;
      if (result == ProbeResult::kMarkedStop) {
        if (found.avi && probe.probe == probeAvi) found.aviOffset = scanned;
        return found;
      }
      if (probe.stopsLate) marked = true;
    }
    if (marked && scanned > kScanStopBytes) break;
  }
  return found;
}

// Chunk tags are followed by their 32-bit size, so values sit 4 bytes on from the tag.
FramePacket scanAviHeaders(std::span<const uint8_t> b) {
  constexpr size_t kAvihBytes = 44, kAvihResume = 36, kStrfBytes = 20;
  constexpr uint32_t kMicrosPerSecond = 1000000;
  constexpr int32_t kMaxFps = 240, kMaxDimension = 8192;
  FramePacket t{};
  bool audio = false;
  uint32_t window = ~0u;
  for (size_t i = 0; i < b.size(); ++i) {
    window = window << 8 | b[i];
    const size_t rest = b.size() - i - 1;
    const uint8_t* v = b.data() + i + 1;
    if (window == fourCC('a', 'v', 'i', 'h') && rest >= kAvihBytes) {
      // Skips the chunk size; the frame time is in microseconds, so 40000 gives 1000000 / 40000 =
      // 25 frames per second.
      const uint32_t micros = le32(v + 4);
      // A zero or tiny frame time gives no usable rate; the rate stays unknown.
      if (micros != 0 && kMicrosPerSecond / micros <= uint32_t(kMaxFps)) t.fps = int32_t(kMicrosPerSecond / micros);
      const uint32_t width = le32(v + 36), height = le32(v + 40);
      if (width <= uint32_t(kMaxDimension) && height <= uint32_t(kMaxDimension)) {
        t.width = int32_t(width);
        t.height = int32_t(height);
      }
      i += kAvihResume;
      // Clearing the window keeps bytes from before and after the jump from forming a tag
      // together.
      window = ~0u;
    } else if (window == fourCC('a', 'u', 'd', 's')) {
      // A video stream has a "strf" chunk too, so these are read only once an audio stream header
      // has been seen.
      audio = true;
    } else if (window == fourCC('s', 't', 'r', 'f') && audio && rest > kStrfBytes) {
      t.sampleRate = int32_t(le32(v + 8) & 0x7FFFFFFF);
      // This field is the block alignment in bytes, so 2 gives 16 bits.
      t.bitsPerSample = 8 * int32_t(le16(v + 16));
    }
  }
  // Missing or unusable audio values, including the initial zeros, fall back to 8 bits at 8000 Hz.
  if (t.bitsPerSample != 8 && t.bitsPerSample != 16) t.bitsPerSample = 8;
  if (t.sampleRate < 4000 || t.sampleRate > 48000) t.sampleRate = 8000;
  return t;
}

CStreamParser::CStreamParser(int32_t type)
    : holding_(std::make_unique_for_overwrite<uint8_t[]>(CFrameParser::kHoldingBytes)) {
  switch (type) {
    case kStreamMpeg4:
      replace(std::make_unique<CMpeg4Parser>(holding(), CMpeg4Parser::kModeStream, nullptr), type);
      break;
    case kStreamVlpt:
      replace(std::make_unique<CVLPTParser>(holding()), type);
      break;
    case kStreamPrivate:
      replace(std::make_unique<CPrivFrameParser>(holding()), type);
      break;
    case kStreamLegacy:
      replace(std::make_unique<CLegacyFrameParser>(holding()), type);
      break;
    default:
      break;
  }
}

CStreamParser::~CStreamParser() = default;

void CStreamParser::replace(std::unique_ptr<CFrameParser> parser, int32_t type) {
  parser_.reset();
  parser_ = std::move(parser);
  type_ = type;
}

int32_t CStreamParser::feed(const uint8_t* data, size_t length) {
  if (data == nullptr || length == 0) return kNotTaken;
  int32_t detected = kOk;
  // An audio-only stream is scanned again with every block, so that video starting later can still
  // take over.
  if (type_ == kStreamUndetermined || type_ == kStreamPrivateAudio) detected = detectStreamType(data, length);
  if (detected == kOk) return parser_ ? parser_->inputData(data, length) : kNotTaken;
  // A block without any signature may be the middle of an audio frame, so the existing audio
  // parser still gets it.
  if (type_ == kStreamPrivateAudio && parser_) return parser_->inputData(data, length);
  return kNotTaken;
}

FramePacket* CStreamParser::nextFrame() {
  // After a reset to detection the old parser still exists, and this check keeps its frames from
  // being handed out.
  if (type_ == kStreamUndetermined || !parser_) return nullptr;
  return parser_->getNextFrame();
}

int32_t CStreamParser::reset(int32_t mode, int32_t type) {
  if (type_ == kStreamUndetermined) {
    if (type == kStreamPrivate && mode == 0) replace(std::make_unique<CPrivFrameParser>(holding()), kStreamPrivate);
    return kNotTaken;
  }
  // A non-zero mode resets the parser in place and keeps the type; mode 0 changes the framing,
  // either to a new private parser or back to detection.
  if (mode != 0) return parser_ ? parser_->reset(mode) : kNotTaken;
  if (type == kStreamPrivate) {
    replace(std::make_unique<CPrivFrameParser>(holding()), kStreamPrivate);
    return kOk;
  }
  type_ = kStreamUndetermined;  // the old parser stays until detection replaces it
  return kOk;
}

int32_t CStreamParser::detectStreamType(const uint8_t* data, size_t length) {
  if (data == nullptr) return kNotTaken;
  const std::span<const uint8_t> block(data, length);
  const StreamDetection found = scanSignatures(block);
  const bool video = found.legacy || found.asf || found.avi || found.vlav || found.priv || found.program || found.mpeg4;
  // The old parser goes before the new one is built, so the two never share the holding buffer
  // here. Audio alone is left out, because its parser may have to stay.
  if (video) parser_.reset();
  // The order settles blocks with several hits. A program stream carrying MPEG-4 shows both 0xBA
  // and 0xB6 codes and must be taken as a program stream, so that test comes before plain MPEG-4.
  if (found.legacy) {
    replace(std::make_unique<CLegacyFrameParser>(holding()), kStreamLegacy);
  } else if (found.asf) {
    replace(std::make_unique<CAsfParser>(holding(), found.asfPacketSize, found.asfVideoStream), kStreamAsf);
  } else if (found.avi) {
    // Only this block is searched, so header values lying beyond it keep their defaults.
    const FramePacket avi = scanAviHeaders(block.subspan(found.aviOffset));
    replace(std::make_unique<CMpeg4Parser>(holding(), CMpeg4Parser::kModeAvi, &avi), kStreamMpeg4);
  } else if (found.vlav) {
    replace(std::make_unique<CVLAVParser>(holding()), kStreamVlav);
  } else if (found.priv) {
    replace(std::make_unique<CPrivFrameParser>(holding()), kStreamPrivate);
  } else if (found.program) {
    replace(std::make_unique<CPsParser>(holding()), kStreamProgram);
  } else if (found.mpeg4) {
    replace(std::make_unique<CMpeg4Parser>(holding(), CMpeg4Parser::kModeStream, nullptr), kStreamMpeg4);
  } else if (found.privAudio) {
    // An audio parser already running is kept, along with any partial frame it holds.
    if (type_ != kStreamPrivateAudio) replace(std::make_unique<CPrivFrameParser>(holding()), kStreamPrivateAudio);
  } else {
    return kNotTaken;
  }
  return kOk;
}

}  // namespace rv
