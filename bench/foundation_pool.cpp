// Send requests and RTCP packets are recycled through object pools so a steady stream
// allocates nothing; this measures a pooled get/release against plain new/delete, and
// the code-page conversion against a plain byte copy of the same text.
#include <cstring>
#include <string>

#include "bench/support/ratio_main.h"
#include "foundation/object_pool.h"
#include "foundation/str_conv.h"

namespace {

class Packet : public rv::CPooledObject {
 public:
  explicit Packet(rv::CObjectPool* pool) : rv::CPooledObject(pool) {}
  char payload[1500];
};

void BM_PooledGetRelease(benchmark::State& state) {
  rv::CObjectPool pool;
  for (auto _ : state) {
    Packet* p = pool.get<Packet>();
    p->AddRef();
    benchmark::DoNotOptimize(p);
    p->Release();
  }
}
BENCHMARK(BM_PooledGetRelease);

void BM_NewDelete(benchmark::State& state) {
  for (auto _ : state) {
    auto* p = new Packet(nullptr);
    p->AddRef();
    benchmark::DoNotOptimize(p);
    p->Release();
  }
}
BENCHMARK(BM_NewDelete);

const std::string& sampleText() {
  // A device name as the platform sends it: GBK Chinese mixed with ASCII.
  static const std::string text = [] {
    std::string t;
    for (int i = 0; i < 8; ++i) t += "\xC9\xE3\xCF\xF1\xBB\xFA-01 ";
    return t;
  }();
  return text;
}

void BM_ToWide(benchmark::State& state) {
  char16_t out[rv::kConvBufferSize];
  for (auto _ : state) benchmark::DoNotOptimize(rv::toWide(out, sampleText()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sampleText().size()));
}
BENCHMARK(BM_ToWide);

void BM_ByteCopy(benchmark::State& state) {
  char out[rv::kConvBufferSize];
  for (auto _ : state) {
    // The bytes of the text, not a C string: the reference the conversion is measured against.
    std::memcpy(out, sampleText().data(), sampleText().size());  // NOLINT(bugprone-not-null-terminated-result)
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sampleText().size()));
}
BENCHMARK(BM_ByteCopy);

}  // namespace

int main(int argc, char** argv) {
  return rv::bench::runWithRatios(argc, argv, {{"BM_PooledGetRelease", "BM_NewDelete"}, {"BM_ToWide", "BM_ByteCopy"}});
}
