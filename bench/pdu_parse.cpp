// Parse throughput (messages per second) of a typical RTSP reply and a typical command-
// protocol HTTP response, against a plain scan of the same bytes for the blank line that
// ends the head: the floor any parser pays.
#include <memory>
#include <string>
#include <string_view>

#include "bench/support/alternate.h"
#include "bench/support/ratio_main.h"
#include "foundation/pdu.h"

namespace {

const std::string kRtspReply =
    "RTSP/1.0 200 OK\r\n"
    "CSeq: 3\r\n"
    "Server: Lavf59.27.100\r\n"
    "Transport: RTP/AVP/TCP;unicast;interleaved=0-1;server_port=5000-5001\r\n"
    "Session: 1161517926;timeout=60\r\n"
    "Date: Sat, 19 Dec 2026 04:18:09 GMT\r\n"
    "\r\n";

const std::string kHttpResponse = [] {
  std::string body =
      "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<response><url>rtsp://10.1.2.3:554/cam/1|"
      "rtsp://10.1.2.4:554/cam/1</url><cameraSessionId>7</cameraSessionId><useless>OK</useless></response>";
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nContent-Type: text/xml\r\n"
         "CFL_Asynch:version=1.0.0.0&operation=addCamera&session=1&sequence=2&unit=MTS&id=0\r\n\r\n" +
         body;
}();

// One message parsed into the same object each time, as a session's reader does.
int32_t parseInto(rv::CPDUResponse& m, const std::string& bytes) {
  return m.parse(bytes.c_str(), static_cast<int32_t>(bytes.size()));
}

size_t headEnd(const std::string& bytes) {
  std::string_view all(bytes);
  benchmark::DoNotOptimize(all.data());
  return all.find("\r\n\r\n");
}

// createPDU makes a new message each time, as a receiver does.
std::unique_ptr<rv::CPDU> createFrom(const std::string& bytes) {
  int32_t consumed = 0;
  return std::unique_ptr<rv::CPDU>(rv::createPDU(bytes.c_str(), static_cast<int32_t>(bytes.size()), consumed, true));
}

void parseReused(benchmark::State& state, const std::string& bytes) {
  auto m = std::make_unique<rv::CPDUResponse>();
  for (auto _ : state) benchmark::DoNotOptimize(parseInto(*m, bytes));
  state.SetItemsProcessed(state.iterations());
}

void scanHeadEnd(benchmark::State& state, const std::string& bytes) {
  for (auto _ : state) benchmark::DoNotOptimize(headEnd(bytes));
  state.SetItemsProcessed(state.iterations());
}

void createFresh(benchmark::State& state, const std::string& bytes) {
  for (auto _ : state) {
    std::unique_ptr<rv::CPDU> m = createFrom(bytes);
    benchmark::DoNotOptimize(m.get());
  }
  state.SetItemsProcessed(state.iterations());
}

// `work` against the scan of the same bytes in alternating rounds, about half a millisecond
// of calls a side per round (the scan is some forty times quicker, so it makes more calls),
// after checking that both find a whole head.
//
// What alternation leaves: in the rarer of the cores' two states, where everything runs
// faster, the parser's time falls by a third and the scan's vector search by a fifth, so a
// ratio taken there is up to a fifth lower (create against scan 32 to 38, parse 20 to 21,
// where the usual state gives 41 to 43 and 24). A run spent mostly in that state shows it.
template <typename Work>
void againstScan(benchmark::State& state, const std::string& pair, const std::string& bytes, Work work) {
  if (!work() || headEnd(bytes) == std::string::npos) {
    state.SkipWithError("the message did not parse, or holds no blank line");
    return;
  }
  const auto workCall = [&] { benchmark::DoNotOptimize(work()); };
  const auto scanCall = [&] { benchmark::DoNotOptimize(headEnd(bytes)); };
  const int workCalls = rv::bench::callsFor(workCall, 0.5e-3);
  const int scanCalls = rv::bench::callsFor(scanCall, 0.5e-3);
  rv::bench::alternate(
      state, pair, [&] { return rv::bench::timedCalls(workCall, workCalls); },
      [&] { return rv::bench::timedCalls(scanCall, scanCalls); });
}

void parseAgainstScan(benchmark::State& state, const std::string& pair, const std::string& bytes) {
  auto m = std::make_unique<rv::CPDUResponse>();
  againstScan(state, pair, bytes, [&] { return parseInto(*m, bytes) >= 0; });
}

void createAgainstScan(benchmark::State& state, const std::string& pair, const std::string& bytes) {
  againstScan(state, pair, bytes, [&] { return createFrom(bytes) != nullptr; });
}

const char kParseRtsp[] = "BM_ParseRtspReply / BM_ScanRtspReply";
const char kCreateRtsp[] = "BM_CreateRtspReply / BM_ScanRtspReply";
const char kParseHttp[] = "BM_ParseHttpResponse / BM_ScanHttpResponse";
const char kCreateHttp[] = "BM_CreateHttpResponse / BM_ScanHttpResponse";

void BM_ParseRtspReply(benchmark::State& s) { parseReused(s, kRtspReply); }
void BM_ScanRtspReply(benchmark::State& s) { scanHeadEnd(s, kRtspReply); }
void BM_CreateRtspReply(benchmark::State& s) { createFresh(s, kRtspReply); }
void BM_ParseHttpResponse(benchmark::State& s) { parseReused(s, kHttpResponse); }
void BM_ScanHttpResponse(benchmark::State& s) { scanHeadEnd(s, kHttpResponse); }
void BM_CreateHttpResponse(benchmark::State& s) { createFresh(s, kHttpResponse); }
void BM_ParseRtspReplyVsScan(benchmark::State& s) { parseAgainstScan(s, kParseRtsp, kRtspReply); }
void BM_CreateRtspReplyVsScan(benchmark::State& s) { createAgainstScan(s, kCreateRtsp, kRtspReply); }
void BM_ParseHttpResponseVsScan(benchmark::State& s) { parseAgainstScan(s, kParseHttp, kHttpResponse); }
void BM_CreateHttpResponseVsScan(benchmark::State& s) { createAgainstScan(s, kCreateHttp, kHttpResponse); }
BENCHMARK(BM_ParseRtspReply);
BENCHMARK(BM_ScanRtspReply);
BENCHMARK(BM_CreateRtspReply);
BENCHMARK(BM_ParseHttpResponse);
BENCHMARK(BM_ScanHttpResponse);
BENCHMARK(BM_CreateHttpResponse);
// Short repetitions, interleaved with the rest of the program, so that the rounds meet the
// machine's states over the whole run.
BENCHMARK(BM_ParseRtspReplyVsScan)->Iterations(40)->Repetitions(4);
BENCHMARK(BM_CreateRtspReplyVsScan)->Iterations(40)->Repetitions(4);
BENCHMARK(BM_ParseHttpResponseVsScan)->Iterations(40)->Repetitions(4);
BENCHMARK(BM_CreateHttpResponseVsScan)->Iterations(40)->Repetitions(4);

}  // namespace

int main(int argc, char** argv) {
  const bool partial = rv::bench::filtered(argc, argv);
  // Every ratio comes from alternating rounds; runWithRatios pairs none of its own.
  const int status = rv::bench::runWithRatios(argc, argv, {});
  return rv::bench::printAlternated({{kParseRtsp, true}, {kCreateRtsp, true}, {kParseHttp, true}, {kCreateHttp, true}},
                                    partial, status);
}
