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

std::vector<uint8_t> recordedStream() {
  std::mt19937 rng(5);
  std::vector<uint8_t> s;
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
    }
  }
  return s;
}

const std::vector<uint8_t>& stream() {
  static const std::vector<uint8_t> s = recordedStream();
  return s;
}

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

// The same bytes through the fifo, copied out in the same packet sizes, no parsing.
void BM_FifoCopy(benchmark::State& state) {
  const auto& s = stream();
  rv::CFifoBuffer fifo;
  std::vector<uint8_t> out(0x10000);
  uint64_t sum = 0;
  for (auto _ : state) {
    for (size_t at = 0; at < s.size(); at += kChunk) {
      const size_t n = std::min(kChunk, s.size() - at);
      (void)fifo.append(s.data() + at, static_cast<int32_t>(n));
      while (fifo.length() >= 1420) {
        std::copy(fifo.head(), fifo.head() + 1420, out.data());
        sum += out[7];
        (void)fifo.consume(1420);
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
