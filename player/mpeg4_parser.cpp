#include "player/mpeg4_parser.h"

#include <array>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/byte_reader.h"
#include "platform/debug_log.h"
#include "player/vol_probe.h"

namespace rv {

namespace {

constexpr uint32_t kPicture = startCode(0xB6);
constexpr uint32_t kAudioRecord = startCode(0xF0);
constexpr uint32_t kInfoRecord = startCode(0xF1);
constexpr uint32_t kAviAudio = fourCC('0', '1', 'w', 'b');
constexpr size_t kNone = ~size_t(0);
constexpr int32_t kDefaultWidth = 352;
constexpr int32_t kDefaultHeight = 288;
constexpr FrameCodec kAviAudioCodec = audioFormatCodec(31);
constexpr int32_t kMinAviAudioChunk = 32;
// Rates above this in a layer header are not frame rates; the header is ignored.
constexpr int32_t kMaxFps = 240;
constexpr int32_t kMaxUserDataFps = 100;
// Bytes gathered before the first frame that the header search can still need.
constexpr size_t kPreludeBytes = CMpeg4Parser::kHeaderSearchBytes + 4;

bool isStartCode(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }

// Last bytes of the delimiters.
constexpr std::array<bool, 256> kDelimiterEnd = [] {
  std::array<bool, 256> t{};
  t[0xB6] = t[0xF0] = t[0xF1] = t['b'] = true;
  return t;
}();

}  // namespace

CMpeg4Parser::CMpeg4Parser(std::span<uint8_t> holding, int32_t mode, const FramePacket* aviTemplate)
    : CFrameParser(holding), mode_(mode) {
  if (aviTemplate != nullptr) avi_ = *aviTemplate;
}

bool CMpeg4Parser::isDelimiter(uint32_t w) const {
  return w == kPicture || w == kAudioRecord || w == kInfoRecord || w == kAviAudio;
}

int32_t CMpeg4Parser::inputData(const uint8_t* data, size_t length) {
  if (data == nullptr || length == 0) return kRefused;
  if (mode_ != kModeLegacy) {
    pool_.recycleReady();
    usedEnd_ = 0;
    if (fipInHold_ && fipOff_ != 0) {
      std::memmove(hold_.data(), hold_.data() + fipOff_, collected_);
      fipOff_ = 0;
      if (fip_ != nullptr) rebase(hold_.data());
    }
  }
  inputInRegion_ = ptrdiff_t(collected_);
  appended_ = 0;
  // Only bytes that can end a delimiter are looked at; the window is rebuilt from the
  // bytes before them (or the last input's) there. Delimiters cannot overlap, so this
  // finds what a byte-by-byte window finds.
  auto look = [&](size_t i) {
    const uint32_t window = i >= 3 ? be32(data + i - 3) : windowBefore(data, i + 1);
    if (isDelimiter(window)) onDelimiter(data, i, window);
  };
  size_t i = 0;
  for (; i < length && i < 1; ++i)
    if (kDelimiterEnd[data[i]]) look(i);
#if defined(__SSE2__)
  // Sixteen bytes at a time, each beside the byte before it: only a delimiter's last two
  // bytes ("01 B6", "01 F0", "01 F1", "wb") are looked at further, far rarer than its last.
  const __m128i one = _mm_set1_epi8(0x01);
  const __m128i w = _mm_set1_epi8('w');
  const __m128i picture = _mm_set1_epi8(char(0xB6));
  const __m128i record = _mm_set1_epi8(char(0xF0));  // F0 and F1 alike once bit 0 is cleared
  const __m128i notBit0 = _mm_set1_epi8(char(0xFE));
  const __m128i b = _mm_set1_epi8('b');
  for (; i + 16 <= length; i += 16) {
    const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i - 1));
    const __m128i afterOne =
        _mm_and_si128(_mm_cmpeq_epi8(prev, one),
                      _mm_or_si128(_mm_cmpeq_epi8(cur, picture), _mm_cmpeq_epi8(_mm_and_si128(cur, notBit0), record)));
    const __m128i afterW = _mm_and_si128(_mm_cmpeq_epi8(prev, w), _mm_cmpeq_epi8(cur, b));
    auto hits = unsigned(_mm_movemask_epi8(_mm_or_si128(afterOne, afterW)));
    while (hits != 0) {
      look(i + size_t(__builtin_ctz(hits)));
      hits &= hits - 1;
    }
  }
#endif
  for (; i < length; ++i)
    if (kDelimiterEnd[data[i]]) look(i);
  window_ = length >= 4 ? be32(data + length - 4) : windowBefore(data, length);
  if (fipInHold_) {
    appendToHold(data + appended_, length - appended_);
  } else {
    moveFrameToHold(data, length);
  }
  if (fip_ == nullptr && collected_ > kPreludeBytes) {
    fipOff_ += collected_ - kPreludeBytes;
    collected_ = kPreludeBytes;
  }
  return kOk;
}

// The last window_ carried over, followed by the input's first n (< 4) bytes.
uint32_t CMpeg4Parser::windowBefore(const uint8_t* data, size_t n) const {
  uint32_t w = window_;
  for (size_t k = 0; k < n; ++k) w = w << 8 | data[k];
  return w;
}

// The delimiter's last byte is data[i].
void CMpeg4Parser::onDelimiter(const uint8_t* data, size_t i, uint32_t delimiter) {
  if (fipInHold_ && !appendToHold(data + appended_, i + 1 - appended_)) {
    if (i < 3) {  // the delimiter began in the dropped bytes
      fipInHold_ = false;
      fipPtr_ = data + i + 1;
      fipFloor_ = 0;
      return;
    }
    fipInHold_ = false;
    fipPtr_ = data + i - 3;
    fipFloor_ = 0;
  }
  const uint8_t* base;
  size_t region;
  if (fipInHold_) {
    appended_ = i + 1;
    base = hold_.data() + fipOff_;
    region = collected_;
  } else {
    base = fipPtr_;
    region = size_t(data + i + 1 - fipPtr_);
  }
  const size_t d = region - 4;
  const size_t headerStart = delimiter == kPicture ? findHeaderStart(base, fipFloor_, d) : kNone;
  const size_t cut = headerStart != kNone ? headerStart : d;
  closeFrame(base, cut);
  openFrame(base, region, cut, d, delimiter);
  fipFloor_ = d + 4 - cut;
  if (!fipInHold_) {
    fipPtr_ += cut;
  } else if (ptrdiff_t(cut) >= inputInRegion_) {
    // The new frame starts inside the input: from here on it is split in place.
    usedEnd_ = fipOff_ + cut;
    fipInHold_ = false;
    fipPtr_ = data + (ptrdiff_t(cut) - inputInRegion_);
    rebase(fipPtr_);
  } else {
    fipOff_ += cut;
    collected_ -= cut;
    inputInRegion_ -= ptrdiff_t(cut);
    usedEnd_ = fipOff_;
  }
}

// Header start of an intra picture whose start code begins at d: the earliest video
// object or visual object sequence start code that is followed by a video object layer
// start code, within the bytes before d (never before floor).
size_t CMpeg4Parser::findHeaderStart(const uint8_t* base, size_t floor, size_t d) const {
  size_t from = d > kHeaderSearchBytes ? d - kHeaderSearchBytes : 0;
  if (from < floor) from = floor;
  size_t earliest = kNone;
  for (size_t s = from; s + 4 <= d; ++s) {
    if (!isStartCode(base + s)) continue;
    const uint8_t id = base[s + 3];
    if (earliest == kNone && (id == 0x00 || id == 0x01 || id == 0xB0)) {
      earliest = s;
    } else if (earliest != kNone && id == 0x20) {
      return earliest;
    }
  }
  return kNone;
}

// Every frame closed before the first layer header was seen is invalid.
void CMpeg4Parser::closeFrame(const uint8_t* start, size_t length) {
  if (fip_ == nullptr) return;
  FramePacket& p = *fip_;
  fip_ = nullptr;
  const uint8_t* h = start;
  p.totalLength = int32_t(length);
  p.payloadLength = headerSeen_ ? int32_t(length) : 0;
  if (p.kind == kKindInfo) {
    if (length < 6) {
      p.totalLength = 0;
    } else {
      p.subtype = h[4];
      const uint8_t m = h[5];
      if ((p.subtype == 1 || p.subtype == 2) && length >= 12) {
        if (m != 0) {
          p.sequence = le16(h + 6);
          p.width = 16 * int32_t(le16(h + 8));
          p.height = 16 * int32_t(le16(h + 10));
        }
        p.extra = m;
        p.payload = h + 12;
        if (p.payloadLength != 0) p.payloadLength = int32_t(length - 12);
      } else if (p.subtype == 6 && length >= 17) {
        if (m != 0) {
          p.year = int32_t(le16(h + 6));
          p.month = int32_t(le16(h + 8));
          p.width = int32_t(le16(h + 10));
          p.height = int32_t(le16(h + 12));
          p.hour = h[14];
          p.minute = h[15];
          p.second = h[16];
        }
        p.extra = m;
      } else if (p.subtype == 1 || p.subtype == 2 || p.subtype == 6) {
        p.totalLength = 0;  // too short for its fields
      } else {
        p.extra = 0;
        if (p.payloadLength != 0) p.payloadLength = 2;
      }
    }
  } else if (p.kind == kKindAudio) {
    const size_t announced = length >= 8 ? le16(h + (mode_ == kModeAvi ? 4 : 6)) : 0;
    if (length < 8 || announced > length - 8) {
      platform::debugPrint("drop mpeg4 audio record, %zu bytes announced in %zu", announced, length);
      p.kind = kKindInfo;
      p.totalLength = 0;
    } else if (mode_ == kModeAvi) {
      if (length < size_t(kMinAviAudioChunk)) {
        p.kind = kKindInfo;
        p.totalLength = 0;
      } else {
        p.codec = kAviAudioCodec;
        p.channels = 1;
        p.payload = h + 8;
        p.bitsPerSample = avi_.bitsPerSample;
        p.sampleRate = avi_.sampleRate;
        if (p.payloadLength != 0) p.payloadLength = int32_t(announced);
      }
    } else {
      applyPrivateAudioHeader(p, h);
      p.payload = h + 8;
      if (p.payloadLength != 0) p.payloadLength = int32_t(announced);
    }
  } else {
    p.codec = kCodecMpeg4;
  }
  pool_.pushReady(&p);
}

void CMpeg4Parser::openFrame(const uint8_t* base, size_t region, size_t start, size_t d, uint32_t delimiter) {
  FramePacket& p = *pool_.takeFreePacket();
  fip_ = &p;
  fipDelimiter_ = delimiter;
  const bool intra = delimiter == kPicture && start != d;
  p.kind = delimiter == kPicture ? kKindVideo : delimiter == kInfoRecord ? kKindInfo : kKindAudio;
  // Audio and information records are never intra frames: a key-frame search must pass
  // them by. An information record takes its own subtype when it is closed.
  p.subtype = intra ? kSubtypeIntra : kSubtypePredicted;
  p.header = p.payload = base + start;
  if (!intra) return;
  headerSeen_ = true;
  p.sequence = 0;
  if (mode_ == kModeLegacy) {
    p.width = legacy_.width;
    p.height = legacy_.height;
    p.fps = legacy_.fps;
    p.year = legacy_.year;
    p.month = legacy_.month;
    p.day = legacy_.day;
    p.hour = legacy_.hour;
    p.minute = legacy_.minute;
    p.second = legacy_.second;
    p.timeOfDay = legacy_.timeOfDay;
    p.sequence = 2;
  } else if (mode_ == kModeAvi) {
    p.width = avi_.width;
    p.height = avi_.height;
    p.fps = avi_.fps;
  } else {
    readStreamHeaders(p, base, region, start, d);
  }
}

// The headers between an intra picture's header start and its start code.
void CMpeg4Parser::readStreamHeaders(FramePacket& p, const uint8_t* base, size_t region, size_t start, size_t d) {
  bool rateFromLayer = false;
  for (size_t s = start; s + 4 <= d; ++s) {
    if (!isStartCode(base + s)) continue;
    const uint8_t id = base[s + 3];
    const uint8_t* v = base + s + 4;
    const size_t left = region - s - 4;
    if ((id & 0xF0) == 0x20) {
      rateFromLayer = rateFromVolHeader(v, left, p.fps);
      const size_t probeBytes = std::min(kVolProbeBytes, region - s);
      VolInfo vol;
      if (probeMpeg4Vol(base + s, probeBytes, vol) == kVolFound && vol.width > 0 && vol.height > 0) {
        p.width = vol.width;
        p.height = vol.height;
      } else {
        p.width = kDefaultWidth;
        p.height = kDefaultHeight;
      }
    } else if (id == 0xB3 && left >= 3) {
      applyGopTime(p, v);
    } else if (id == 0xB2 && !rateFromLayer && left >= 7) {
      p.fps = v[6];
      if (p.fps > kMaxUserDataFps) p.fps = p.fps == 255 ? 1 : 25;
    }
    s += 3;
  }
}

bool CMpeg4Parser::rateFromVolHeader(const uint8_t* v, size_t n, int32_t& fps) {
  if (n < 8) return false;
  if (v[1] == 4 || v[1] == 6) return false;
  int32_t rate = -1;
  if (v[1] == 0xC8 && v[2] == 0x88) {
    const uint32_t m = ((v[3] & 0x7Fu) << 9) | (uint32_t(v[4]) << 1) | (v[5] >> 7);
    const uint32_t t = ((v[5] & 0x1Fu) << 10) | (uint32_t(v[6]) << 2) | (v[7] >> 6);
    if (t == 0) return false;  // no frame time: not a rate
    rate = int32_t(double(m) / double(t));
  } else if (v[0] == 0 && v[1] == 0xC8 && v[2] == 8 && v[3] == 0x80) {
    rate = ((v[4] & 0x0F) << 1) | (v[5] >> 7);
  } else if (v[0] == 0 && v[1] == 0x86) {
    rate = int32_t(((uint32_t(v[2]) << 14) | (uint32_t(v[3]) << 6) | (v[4] >> 2)) & 0xFFFF);
    if (rate > 30) rate = 25;
  } else if (v[0] == 0 && v[1] == 0xCA) {
    rate = v[5] >> 3;
  } else {
    return false;
  }
  if (rate < 0 || rate > kMaxFps) return false;
  fps = rate;
  return true;
}

bool CMpeg4Parser::appendToHold(const uint8_t* src, size_t n) {
  if (fipOff_ + collected_ + n >= hold_.size()) {
    dropFrame();
    return false;
  }
  std::memcpy(hold_.data() + fipOff_ + collected_, src, n);
  collected_ += n;
  return true;
}

void CMpeg4Parser::moveFrameToHold(const uint8_t* data, size_t length) {
  const size_t n = size_t(data + length - fipPtr_);
  fipInHold_ = true;
  if (usedEnd_ + n >= hold_.size()) {
    fipOff_ = usedEnd_;
    collected_ = 0;
    if (fip_ != nullptr) {
      fip_->payloadLength = 0;
      fip_->totalLength = int32_t(n);
      pool_.pushReady(fip_);
      fip_ = nullptr;
    }
    return;
  }
  std::memcpy(hold_.data() + usedEnd_, fipPtr_, n);
  fipOff_ = usedEnd_;
  collected_ = n;
  if (fip_ != nullptr) rebase(hold_.data() + fipOff_);
}

// The frame in progress would not fit: it goes out invalid over the bytes it had, so the
// consumer waits for the next intra frame, and gathering starts afresh.
void CMpeg4Parser::dropFrame() {
  platform::debugPrint("drop mpeg4 frame, %zu bytes gathered reach the %zu-byte limit", collected_, hold_.size());
  if (fip_ != nullptr) {
    fip_->payloadLength = 0;
    fip_->totalLength = int32_t(collected_);
    pool_.pushReady(fip_);
    fip_ = nullptr;
    usedEnd_ = std::max(usedEnd_, fipOff_ + collected_);
  }
  fipOff_ = usedEnd_;
  collected_ = 0;
  fipFloor_ = 0;
}

void CMpeg4Parser::rebase(const uint8_t* newStart) {
  const size_t payloadOffset = size_t(fip_->payload - fip_->header);
  fip_->header = newStart;
  fip_->payload = newStart + payloadOffset;
}

void CMpeg4Parser::flush(int32_t flag) {
  pool_.recycleReady();
  if (flag == kFlushAll) {
    if (fip_ != nullptr) pool_.pushFree(fip_);
    fip_ = nullptr;
    fipInHold_ = true;
    fipOff_ = collected_ = usedEnd_ = 0;
    fipFloor_ = 0;
    headerSeen_ = false;
    window_ = ~0u;
    return;
  }
  if (fipInHold_ && fipOff_ != 0) {
    std::memmove(hold_.data(), hold_.data() + fipOff_, collected_);
    fipOff_ = 0;
    if (fip_ != nullptr) rebase(hold_.data());
  }
  usedEnd_ = 0;
}

int32_t CMpeg4Parser::reset(int32_t mode) {
  if (mode == kResetKeep) return kOk;
  const bool seen = headerSeen_;
  flush(kFlushAll);
  headerSeen_ = seen;
  value_ = 0;
  return kOk;
}

void CMpeg4Parser::queueRecord(const FramePacket& record) {
  FramePacket* p = pool_.takeFreePacket();
  *p = record;
  pool_.pushReady(p);
}

}  // namespace rv
