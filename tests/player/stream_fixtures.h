#pragma once
// The ffmpeg-made stream fixtures (tests/fixtures/make_streams.py), generated once into
// the build tree on first use; the script locks, so parallel tests share one run.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/md5.h"
#include "player/stream_parser.h"

namespace rv::test {

inline std::string streamDir() {
  static const std::string dir = [] {
    const std::string out = std::string(ROAMVIEW_BINARY_DIR) + "/test-streams";
    const std::string cmd =
        "python3 '" + std::string(ROAMVIEW_SOURCE_DIR) + "/tests/fixtures/make_streams.py' '" + out + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "fixture generation failed: " << cmd;
    return out;
  }();
  return dir;
}

inline std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Frame {
  std::string kind;
  bool key = false;
  size_t size = 0;
  std::string md5;
  size_t skip = 0;
  bool operator==(const Frame& o) const { return kind == o.kind && key == o.key && size == o.size && md5 == o.md5; }
};

inline std::ostream& operator<<(std::ostream& os, const Frame& f) {
  return os << f.kind << (f.key ? " key " : " ") << f.size << " " << f.md5;
}

// Lines "kind key size md5 skip" written by wrap.py.
inline std::vector<Frame> readExpect(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  std::vector<Frame> out;
  std::string kind;
  int key;
  Frame f;
  while (in >> kind >> key >> f.size >> f.md5 >> f.skip) {
    f.kind = kind;
    f.key = key != 0;
    out.push_back(f);
  }
  return out;
}

struct ProbePacket {
  size_t pos, size;
  bool key;
  std::string md5;
};

inline std::vector<ProbePacket> readPackets(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  std::vector<ProbePacket> out;
  ProbePacket p;
  int key;
  while (in >> p.pos >> p.size >> key >> p.md5) {
    p.key = key != 0;
    out.push_back(p);
  }
  return out;
}

// Frames as the player sees them: ignored and information records left out; `skip`
// leading payload bytes of an entry (the headers a framing puts in front) are not hashed.
inline Frame describe(const FramePacket& f, size_t skip = 0) {
  Frame d;
  d.kind = f.kind == kKindAudio ? "audio" : "video";
  d.key = f.kind == kKindVideo && f.subtype == kSubtypeIntra && f.payloadLength != 0;
  const size_t n = size_t(f.payloadLength);
  skip = std::min(skip, n);
  d.size = n - skip;
  d.md5 = rv::md5Hex({f.payload + skip, n - skip});
  return d;
}

// Feeds bytes in blocks and collects every frame handed out, copied so that it outlives
// the parser's buffers. Each handed-out frame is read whole from an exact-size copy.
struct Collected {
  std::vector<std::vector<uint8_t>> payloads;
  std::vector<FramePacket> packets;
};

// The first block is `first` bytes long (detection needs whole signatures in one block, as
// the player's 4,096-byte blocks give it), the others `block`.
inline Collected feedAll(CStreamParser& parser, const std::vector<uint8_t>& bytes, size_t block, size_t first = 0) {
  Collected c;
  for (size_t at = 0, n = first ? first : block; at < bytes.size(); at += n, n = block) {
    n = std::min(n, bytes.size() - at);
    (void)parser.feed(bytes.data() + at, n);
    while (const FramePacket* f = parser.nextFrame()) {
      if (f->totalLength == 0 || f->kind == kKindInfo) continue;
      c.packets.push_back(*f);
      c.payloads.emplace_back(f->payload, f->payload + f->payloadLength);
    }
  }
  return c;
}

inline std::vector<Frame> describeAll(const Collected& c, const std::vector<Frame>* skips = nullptr) {
  std::vector<Frame> out;
  for (size_t i = 0; i < c.packets.size(); ++i) {
    FramePacket p = c.packets[i];
    p.payload = c.payloads[i].data();
    out.push_back(describe(p, skips && i < skips->size() ? (*skips)[i].skip : 0));
  }
  return out;
}

}  // namespace rv::test
