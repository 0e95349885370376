// Parse throughput (messages per second) of a typical RTSP reply and a typical command-
// protocol HTTP response, against a plain scan of the same bytes for the blank line that
// ends the head: the floor any parser pays.
#include <memory>
#include <string>
#include <string_view>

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

void parseReused(benchmark::State& state, const std::string& bytes) {
  auto m = std::make_unique<rv::CPDUResponse>();
  for (auto _ : state) {
    int32_t n = m->parse(bytes.c_str(), static_cast<int32_t>(bytes.size()));
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations());
}

void scanHeadEnd(benchmark::State& state, const std::string& bytes) {
  for (auto _ : state) {
    std::string_view all(bytes);
    benchmark::DoNotOptimize(all.data());
    size_t at = all.find("\r\n\r\n");
    benchmark::DoNotOptimize(at);
  }
  state.SetItemsProcessed(state.iterations());
}

// createPDU makes a new message each time, as a receiver does.
void createFresh(benchmark::State& state, const std::string& bytes) {
  for (auto _ : state) {
    int32_t consumed = 0;
    std::unique_ptr<rv::CPDU> m(rv::createPDU(bytes.c_str(), static_cast<int32_t>(bytes.size()), consumed, true));
    benchmark::DoNotOptimize(m.get());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ParseRtspReply(benchmark::State& s) { parseReused(s, kRtspReply); }
void BM_ScanRtspReply(benchmark::State& s) { scanHeadEnd(s, kRtspReply); }
void BM_CreateRtspReply(benchmark::State& s) { createFresh(s, kRtspReply); }
void BM_ParseHttpResponse(benchmark::State& s) { parseReused(s, kHttpResponse); }
void BM_ScanHttpResponse(benchmark::State& s) { scanHeadEnd(s, kHttpResponse); }
void BM_CreateHttpResponse(benchmark::State& s) { createFresh(s, kHttpResponse); }
BENCHMARK(BM_ParseRtspReply);
BENCHMARK(BM_ScanRtspReply);
BENCHMARK(BM_CreateRtspReply);
BENCHMARK(BM_ParseHttpResponse);
BENCHMARK(BM_ScanHttpResponse);
BENCHMARK(BM_CreateHttpResponse);

}  // namespace

int main(int argc, char** argv) {
  return rv::bench::runWithRatios(argc, argv,
                                  {{"BM_ParseRtspReply", "BM_ScanRtspReply"},
                                   {"BM_CreateRtspReply", "BM_ScanRtspReply"},
                                   {"BM_ParseHttpResponse", "BM_ScanHttpResponse"},
                                   {"BM_CreateHttpResponse", "BM_ScanHttpResponse"}});
}
