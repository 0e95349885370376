// De-framing throughput of a recorded RTP-over-TCP stream (MPEG-4 frames cut into packets
// of up to 1,400 payload bytes, as the media service sends them), against a plain copy of
// the same bytes through the same fifo, in the same run and the same receive chunks.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bench/support/ratio_main.h"
#include "media/byte_fifo.h"
#include "media/rtp_packet.h"
#include "media/rtp_packet_sink.h"
#include "media/rtp_session.h"

namespace {

constexpr size_t kChunk = 98304;  // the receiver's receive chunk

struct Recorded {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> packetSizes;  // header and payload of each packet, in order
};

Recorded recordedStream() {
  std::mt19937 rng(5);
  Recorded r;
  std::vector<uint8_t>& s = r.bytes;
  uint16_t seq = 0;
  for (int frame = 0; s.size() < size_t{8} * 1024 * 1024; ++frame) {
    size_t left = frame % 25 == 0 ? 30000 : std::uniform_int_distribution<size_t>(1500, 6000)(rng);
    while (left > 0) {
      const size_t n = left < 1400 ? left : 1400;
      left -= n;
      const size_t total = 20 + n;
      uint8_t h[20] = {
          0x90, 96, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq),        0, 0, 0, 0, 0, 0, 0, 0, 0, 1,
          0,    1,  static_cast<uint8_t>(total),    static_cast<uint8_t>(total >> 8), 0, 0};
      ++seq;
      s.insert(s.end(), h, h + 20);
      for (size_t i = 0; i < n; ++i) s.push_back(static_cast<uint8_t>(rng()));
      r.packetSizes.push_back(static_cast<uint32_t>(total));
    }
  }
  return r;
}

const Recorded& recorded() {
  static const Recorded r = recordedStream();
  return r;
}

const std::vector<uint8_t>& stream() { return recorded().bytes; }

class CountingSink : public rv::RTPPacketSink {
 public:
  uint64_t bytes = 0;
  int32_t onRTPPacket(int32_t, int32_t, rv::RTPPacket* p) override {
    bytes += p->payload().size();
    return 0;
  }
  int32_t onPeerAddress(int32_t, int32_t, const char*, uint16_t) override { return 0; }
  int32_t onConnectionClosed(int32_t, int32_t) override { return 0; }
};

void BM_Deframe(benchmark::State& state) {
  const auto& s = stream();
  CountingSink sink;
  rv::CRTPSession session(1, rv::CRTPSession::kReceiverReports, nullptr, rv::CRTPSession::Transport::kTcp);
  session.setPacketSink(&sink);
  for (auto _ : state) {
    for (size_t at = 0; at < s.size(); at += kChunk) {
      const size_t n = std::min(kChunk, s.size() - at);
      session.onData(rv::CRTPSession::kRemoteRtp, 0, s.data() + at, static_cast<int32_t>(n));
    }
  }
  benchmark::DoNotOptimize(sink.bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}

// The same bytes through the fifo, copied out in the same packet sizes (known from the
// recording, so nothing is parsed).
void BM_FifoCopy(benchmark::State& state) {
  const auto& s = stream();
  const std::vector<uint32_t>& sizes = recorded().packetSizes;
  rv::CFifoBuffer fifo;
  std::vector<uint8_t> out(0x10000);
  uint64_t sum = 0;
  for (auto _ : state) {
    size_t packet = 0;
    for (size_t at = 0; at < s.size(); at += kChunk) {
      const size_t n = std::min(kChunk, s.size() - at);
      (void)fifo.append(s.data() + at, static_cast<int32_t>(n));
      while (packet < sizes.size() && static_cast<size_t>(fifo.length()) >= sizes[packet]) {
        const uint32_t size = sizes[packet++];
        std::copy(fifo.head(), fifo.head() + size, out.data());
        sum += out[7];
        (void)fifo.consume(static_cast<int32_t>(size));
      }
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}

BENCHMARK(BM_Deframe)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FifoCopy)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return rv::bench::runWithRatios(argc, argv, {{"BM_Deframe", "BM_FifoCopy"}}); }
