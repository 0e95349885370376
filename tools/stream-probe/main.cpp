// stream-probe: cuts a recorded stream into frames the way the player does and prints
// one JSON line per frame, then a summary line.
//
//   stream-probe [--block N] [--type N] FILE

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/md5.h"
#include "player/stream_parser.h"
#include "tools/stream-probe/probe_decode.h"
#include "tools/tool_help.h"

namespace {

// Reads a whole recording into memory and feeds it to the stream parser block by block, taking out
// every finished frame before the next block goes in. Each audio or video frame is either printed
// with its checksum or, in a decoding mode, handed to ProbeDecoder, which prints pictures instead.
// Whether the framing was recognised is judged after the last block, and the summary line is
// printed only when nothing failed.
constexpr size_t kPlayerBlock = 4096;
constexpr size_t kMaxBlock = size_t{64} * 1024 * 1024;

struct Options {
  size_t block = kPlayerBlock;
  int type = rv::kStreamUndetermined;
  // Points into argv and is not owned.
  const char* file = nullptr;
};

int usage(std::FILE* to = stderr) {
  std::fprintf(to, "usage: stream-probe [--block N] [--type N] [--decode] [--snapshot N FILE.png] FILE\n");
  return to == stderr ? rv::tools::kExitUsage : rv::tools::kExitHelp;
}

// The whole text must be a decimal number within the range; "12x" and an empty text fail. out is
// written only on success.
bool parseNumber(const char* text, long min, long max, long& out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < min || v > max) return false;
  out = v;
  return true;
}

bool parseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    long v;
    if (std::strcmp(argv[i], "--block") == 0 && i + 1 < argc) {
      if (!parseNumber(argv[++i], 1, long(kMaxBlock), v)) return false;
      o.block = size_t(v);
    } else if (std::strcmp(argv[i], "--type") == 0 && i + 1 < argc) {
      if (!parseNumber(argv[++i], 0, 9, v)) return false;
      o.type = int(v);
    } else if (o.file == nullptr && argv[i][0] != '-') {
      // One file name is accepted. A second one, an unknown option or an option lacking its value
      // falls through to the refusal.
      o.file = argv[i];
    } else {
      return false;
    }
  }
  return o.file != nullptr;
}

void printFrame(size_t index, const rv::FramePacket& f) {
  const size_t size = size_t(f.payloadLength);
  const std::string md5 = rv::md5Hex({f.payload, size});
  std::printf(
      "{\"index\": %zu, \"kind\": \"%s\", \"key\": %s, \"codec\": %d, \"width\": %d, \"height\": %d, "
      "\"fps\": %d, \"size\": %zu, \"md5\": \"%s\"}\n",
      index, f.kind == rv::kKindAudio ? "audio" : "video",
      f.kind == rv::kKindVideo && f.subtype == 0 ? "true" : "false", static_cast<int>(f.codec), f.width, f.height,
      f.fps, size, md5.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (rv::tools::asksForHelp(argc, argv)) return usage(stdout);
  rv::tools::ProbeDecoder probe;
  // Must run before parseOptions: it removes the decoding options from argv, which parseOptions
  // would refuse as unknown.
  if (!probe.takeOptions(argc, argv)) return usage();
  Options o;
  if (!parseOptions(argc, argv, o)) return usage();
  if (o.type != rv::kStreamUndetermined && o.type != rv::kStreamMpeg4 && o.type != rv::kStreamVlpt &&
      o.type != rv::kStreamPrivate && o.type != rv::kStreamLegacy) {
    std::fprintf(stderr, "stream-probe: --type %d cannot be forced (only 1, 3, 4 and 5)\n", o.type);
    return 2;
  }
  std::ifstream in(o.file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "stream-probe: cannot read %s\n", o.file);
    return 1;
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (probe.active() && !probe.open()) return 1;
  rv::CStreamParser parser(o.type);
  size_t index = 0;
  for (size_t at = 0; at < bytes.size(); at += o.block) {
    // The last block may be shorter: 10000 bytes in blocks of 4096 give 4096, 4096 and 1808.
    const size_t n = std::min(o.block, bytes.size() - at);
    (void)parser.feed(bytes.data() + at, n);
    // One block can complete several frames or none, so the parser is drained until it returns
    // null.
    while (const rv::FramePacket* f = parser.nextFrame()) {
      // Ignored records (no length) and information records are not frames.
      if (f->totalLength == 0 || (f->kind != rv::kKindVideo && f->kind != rv::kKindAudio)) continue;
      if (probe.active())
        probe.frame(*f);
      else
        printFrame(index, *f);
      // Counts frames in both modes. ProbeDecoder numbers its pictures itself, so the summary can
      // show more frames than pictures were printed.
      ++index;
    }
  }
  if (parser.type() == rv::kStreamUndetermined || parser.parser() == nullptr) {
    std::fprintf(stderr, "stream-probe: no known stream framing recognised in %s (%zu bytes)\n", o.file, bytes.size());
    return 1;
  }
  // Fails when a requested snapshot was not written, and the summary is then left out.
  if (probe.active() && probe.finish() != 0) return 1;
  std::printf("{\"summary\": true, \"type\": %d, \"frames\": %zu}\n", parser.type(), index);
  return 0;
}
