#pragma once
// Feeds a stream file into the player as the live road does: in pieces the size of an
// RTP payload, paced at a multiple of real time. The file's duration is its video frame
// count over its frame rate, and the bytes are spread evenly over it.
//
// Header-only: play-file and the player's tests drive the player with this one feeder.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <thread>
#include <vector>

#include "player/packet_buffer.h"
#include "player/stream_parser.h"

namespace rv {

inline constexpr size_t kRtpPieceBytes = 1400;
// After the file: its own first bytes (the start of a frame header in every framing,
// which lets the parser accept the frame before it) and zeros, enough to push the last
// bytes through the 4,096-byte blocks, as the next bytes of a live stream would.
inline constexpr size_t kFlushBytes = 2 * kDataBlockBytes;

struct StreamInfo {
  int32_t videoFrames = 0;
  int32_t fps = 0;  // of the first intra frame that names one (0: none does)
};

// Runs the file through a parser of its own, in the player's block size.
inline std::vector<uint8_t> flushBytes(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> tail(kFlushBytes, 0);
  std::copy_n(bytes.begin(), std::min<size_t>(4, bytes.size()), tail.begin());
  return tail;
}

inline StreamInfo scanStream(std::span<const uint8_t> bytes) {
  StreamInfo info;
  CStreamParser parser;
  std::vector<uint8_t> all(bytes.begin(), bytes.end());
  const std::vector<uint8_t> tail = flushBytes(bytes);
  all.insert(all.end(), tail.begin(), tail.end());
  for (size_t at = 0; at + kDataBlockBytes <= all.size(); at += kDataBlockBytes) {
    (void)parser.feed(all.data() + at, kDataBlockBytes);
    while (const FramePacket* f = parser.nextFrame()) {
      if (f->totalLength == 0 || f->payloadLength == 0 || f->kind != kKindVideo) continue;
      ++info.videoFrames;
      if (info.fps == 0 && f->subtype == kSubtypeIntra && f->fps > 0 && f->fps <= 100) info.fps = f->fps;
    }
  }
  return info;
}

struct FeedResult {
  size_t pieces = 0;
  size_t refused = 0;  // pieces the player refused
};

// Feeds bytes [from, to) of `bytes`, piece by piece, each no earlier than its share of
// `seconds` (scaled by 1 / speed) after `start`. `sink` returns non-zero for a refusal.
// Stops early when `cancel` is set.
inline FeedResult feedPaced(std::span<const uint8_t> bytes, size_t from, size_t to, double seconds, double speed,
                            std::chrono::steady_clock::time_point start,
                            const std::function<int32_t(const uint8_t*, size_t)>& sink,
                            const std::atomic<bool>* cancel = nullptr) {
  FeedResult r;
  const double total = bytes.empty() ? 1.0 : double(bytes.size());
  for (size_t at = from; at < to; at += kRtpPieceBytes) {
    if (cancel && cancel->load()) break;
    const double due = seconds * (double(at - from) / total) / speed;
    std::this_thread::sleep_until(
        start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(due)));
    const size_t n = std::min(kRtpPieceBytes, to - at);
    ++r.pieces;
    if (sink(bytes.data() + at, n) != 0) ++r.refused;
  }
  return r;
}

// The bytes that close the stream (flushBytes).
inline void feedFlush(std::span<const uint8_t> bytes, const std::function<int32_t(const uint8_t*, size_t)>& sink) {
  const std::vector<uint8_t> tail = flushBytes(bytes);
  for (size_t at = 0; at < tail.size(); at += kRtpPieceBytes)
    (void)sink(tail.data() + at, std::min(kRtpPieceBytes, tail.size() - at));
}

}  // namespace rv
