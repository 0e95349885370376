#pragma once
// Test streams made by ffmpeg at test time, and ffmpeg's own decode of them.
// Streams land in <build>/decode-streams/ and are made again when missing.

extern "C" {
#include <libavutil/md5.h>
}

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace rv::test {

inline std::string streamDir() {
  // Beside, not inside, the framing fixtures' directory, which is replaced as a whole.
  const std::string dir = std::string(ROAMVIEW_BINARY_DIR) + "/decode-streams";
  std::filesystem::create_directories(dir);
  return dir;
}

inline bool runCommand(const std::string& command) { return std::system(command.c_str()) == 0; }

inline std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `source` is an ffmpeg lavfi source such as "testsrc2=size=352x288:rate=25".
// `codecArgs` names the encoder and its options; `format` the raw output format.
inline std::string makeStream(const std::string& name, const std::string& source, int frames,
                              const std::string& codecArgs, const std::string& format) {
  const std::string path = streamDir() + "/" + name;
  if (std::filesystem::exists(path)) return path;
  const std::string tmp = path + ".part" + std::to_string(::getpid());
  const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i \"" + source + "\" -frames:v " +
                          std::to_string(frames) + " " + codecArgs + " -f " + format + " \"" + tmp + "\"";
  if (!runCommand(cmd)) return {};
  std::filesystem::rename(tmp, path);
  return path;
}

// An H.264 Annex B stream without B-frames, an access unit delimiter before every frame.
inline std::string makeH264(const std::string& name, const std::string& profile, const std::string& size, int frames,
                            const std::string& pixFmt = "yuv420p", const std::string& source = "testsrc2") {
  return makeStream(name, source + "=size=" + size + ":rate=25", frames,
                    "-pix_fmt " + pixFmt + " -c:v libx264 -profile:v " + profile +
                        " -bf 0 -g 12 -x264-params aud=1:keyint=12 -preset fast",
                    "h264");
}

// An MPEG-4 Part 2 elementary stream without B-frames.
inline std::string makeMpeg4(const std::string& name, const std::string& size, int frames,
                             const std::string& source = "testsrc2") {
  return makeStream(name, source + "=size=" + size + ":rate=25", frames,
                    "-pix_fmt yuv420p -c:v mpeg4 -bf 0 -g 12 -q:v 3", "m4v");
}

// ffmpeg's framemd5 of every decoded picture (tightly packed yuv420p).
inline std::vector<std::string> ffmpegFrameMd5(const std::string& stream) {
  const std::string out = stream + ".framemd5." + std::to_string(::getpid());
  const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -i \"" + stream +
                          "\" -pix_fmt yuv420p -f framemd5 \"" + out + "\"";
  std::vector<std::string> md5s;
  if (!runCommand(cmd)) return md5s;
  std::ifstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t comma = line.rfind(',');
    if (comma == std::string::npos) continue;
    std::string md5 = line.substr(comma + 1);
    md5.erase(0, md5.find_first_not_of(' '));
    md5s.push_back(md5);
  }
  return md5s;
}

// ffmpeg's decode of every picture as yuv420p bytes, one picture after another.
inline std::vector<uint8_t> ffmpegDecodeRaw(const std::string& stream) {
  const std::string out = stream + ".yuv." + std::to_string(::getpid());
  const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -i \"" + stream +
                          "\" -pix_fmt yuv420p -f rawvideo \"" + out + "\"";
  if (!runCommand(cmd)) return {};
  return readFile(out);
}

inline std::string md5Hex(const uint8_t* data, size_t size) {
  uint8_t digest[16];
  av_md5_sum(digest, data, static_cast<int>(size));
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return std::string(hex, 32);
}

// Offsets of the 00 00 01 start codes in `data`.
inline std::vector<size_t> startCodes(const std::vector<uint8_t>& data) {
  std::vector<size_t> out;
  for (size_t i = 0; i + 3 < data.size(); ++i)
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) out.push_back(i);
  return out;
}

// Cuts an Annex B stream into access units at its delimiters (NAL type 9).
inline std::vector<std::vector<uint8_t>> splitH264(const std::vector<uint8_t>& data) {
  std::vector<size_t> cuts;
  for (size_t sc : startCodes(data))
    if ((data[sc + 3] & 0x1f) == 9) cuts.push_back(sc > 0 && data[sc - 1] == 0 ? sc - 1 : sc);
  std::vector<std::vector<uint8_t>> units;
  for (size_t i = 0; i < cuts.size(); ++i) {
    const size_t end = i + 1 < cuts.size() ? cuts[i + 1] : data.size();
    units.emplace_back(data.begin() + static_cast<ptrdiff_t>(cuts[i]), data.begin() + static_cast<ptrdiff_t>(end));
  }
  return units;
}

struct Mpeg4Frame {
  std::vector<uint8_t> bytes;  // headers before the picture stay with it
  bool intra = false;
};

// Cuts an MPEG-4 Part 2 elementary stream into frames, each ending before the next
// picture's headers.
inline std::vector<Mpeg4Frame> splitMpeg4(const std::vector<uint8_t>& data) {
  std::vector<size_t> vops;
  for (size_t sc : startCodes(data)) {
    const uint8_t code = data[sc + 3];
    if (code == 0xB6) vops.push_back(sc);
  }
  // A frame starts after the previous picture: at the first start code that is not part
  // of that picture (headers of the next frame) or at the next picture.
  std::vector<Mpeg4Frame> frames;
  size_t begin = 0;
  const std::vector<size_t> all = startCodes(data);
  for (size_t v = 0; v < vops.size(); ++v) {
    const size_t next = v + 1 < vops.size() ? vops[v + 1] : data.size();
    size_t end = next;
    for (size_t sc : all)
      if (sc > vops[v] && sc < next && data[sc + 3] != 0xB6) {
        end = sc;
        break;
      }
    Mpeg4Frame f;
    f.bytes.assign(data.begin() + static_cast<ptrdiff_t>(begin), data.begin() + static_cast<ptrdiff_t>(end));
    f.intra = vops[v] + 4 < data.size() && (data[vops[v] + 4] >> 6) == 0;
    frames.push_back(std::move(f));
    begin = end;
  }
  return frames;
}

// Rewrites the size that every video object layer header of `stream` announces, from
// `from` to `to` (each width x height), as a device with a bad or hostile header would
// send it. The fields are found by their bit pattern, independent of any header parser:
// marker bit, 13-bit width, marker bit, 13-bit height, marker bit. Returns the number of
// layer headers rewritten.
inline int announceLayerSize(std::vector<uint8_t>& stream, int fromW, int fromH, int toW, int toH) {
  const auto pattern = [](int w, int h) {
    return (uint64_t(1) << 28) | (uint64_t(w) << 15) | (uint64_t(1) << 14) | (uint64_t(h) << 1) | 1;
  };
  const uint64_t want = pattern(fromW, fromH), put = pattern(toW, toH);
  constexpr int kBits = 29;
  constexpr size_t kSearchBytes = 32;  // the size lies within the header's first bytes
  const auto bit = [&](size_t at) { return (stream[at / 8] >> (7 - at % 8)) & 1; };
  int rewritten = 0;
  for (size_t sc : startCodes(stream)) {
    if ((stream[sc + 3] & 0xF0) != 0x20) continue;
    const size_t first = (sc + 4) * 8, last = std::min(stream.size(), sc + 4 + kSearchBytes) * 8;
    for (size_t at = first; at + kBits <= last; ++at) {
      uint64_t v = 0;
      for (int i = 0; i < kBits; ++i) v = v << 1 | bit(at + size_t(i));
      if (v != want) continue;
      for (int i = 0; i < kBits; ++i) {
        const size_t b = at + size_t(i);
        const uint8_t mask = uint8_t(0x80 >> (b % 8));
        if ((put >> (kBits - 1 - i)) & 1)
          stream[b / 8] |= mask;
        else
          stream[b / 8] &= uint8_t(~mask);
      }
      ++rewritten;
      break;
    }
  }
  return rewritten;
}

inline double psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    se += d * d;
  }
  if (se == 0) return 99.0;
  const double mse = se / static_cast<double>(n);
  return 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace rv::test
