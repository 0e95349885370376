// The declared-field codecs against hand-written code for the same bytes: the addCamera
// request body built by the generic form encoder versus one snprintf, and the addCamera
// response read by the generic XML decoder versus direct TinyXML look-ups.
#include <tinyxml.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/support/ratio_main.h"
#include "cmdproto/form_codec.h"
#include "cmdproto/ops/media_service_ops.h"
#include "cmdproto/xml_codec.h"

namespace {

void fill(rv::CAddCameraRequest& m) {
  std::strcpy(m.cameraid, "34020000001320000001$1");
  std::strcpy(m.devip, "192.168.100.200");
  m.devport = 8000;
  m.devtype = 2;
  std::strcpy(m.username, "admin");
  std::strcpy(m.userpsw, "secret");
  m.streamtype = 1;
  m.prot = 1;
  std::strcpy(m.url, "rtsp://192.168.100.200:554/ch1/main");
  m.token = 12345;
}

void BM_DeclaredFormEncode(benchmark::State& state) {
  rv::CAddCameraRequest m;
  fill(m);
  std::string body;
  for (auto _ : state) {
    body.clear();
    benchmark::DoNotOptimize(rv::encodeFormPairs(m.messageLayout()->fields, m, 0, false, body));
  }
}
BENCHMARK(BM_DeclaredFormEncode);

void BM_HandWrittenFormEncode(benchmark::State& state) {
  rv::CAddCameraRequest m;
  fill(m);
  char body[1024];
  for (auto _ : state) {
    std::snprintf(body, sizeof body,
                  "cameraid=%s&devip=%s&devport=%u&devtype=%u&username=%s&userpsw=%s&streamtype=%u&prot=%u"
                  "&keyframe=%u&url=%s&token=%u&useless=%s",
                  m.cameraid, m.devip, m.devport, m.devtype, m.username, m.userpsw, m.streamtype, m.prot, m.keyframe,
                  m.url, m.token, m.useless);
    benchmark::DoNotOptimize(body);
  }
}
BENCHMARK(BM_HandWrittenFormEncode);

const char kResponseXml[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<body>\n    <url>rtsp://192.168.100.200:554/ch1/main|"
    "rtsp://10.0.0.1:554/ch1/main</url>\n    <cameraSessionId>5</cameraSessionId>\n    <useless></useless>\n"
    "</body>\n";

void BM_DeclaredXmlDecode(benchmark::State& state) {
  rv::CAddCameraResponse m;
  for (auto _ : state) benchmark::DoNotOptimize(rv::decodeXmlBody(m.messageLayout()->fields, m, kResponseXml));
}
BENCHMARK(BM_DeclaredXmlDecode);

void BM_HandWrittenXmlDecode(benchmark::State& state) {
  rv::CAddCameraResponse m;
  for (auto _ : state) {
    TiXmlDocument doc;
    doc.Parse(kResponseXml, nullptr, TIXML_ENCODING_LEGACY);
    const TiXmlElement* body = doc.FirstChildElement("body");
    const TiXmlElement* url = body->FirstChildElement("url");
    std::snprintf(m.url, sizeof m.url, "%s", url->GetText());
    m.cameraSessionId =
        static_cast<uint32_t>(std::strtoul(body->FirstChildElement("cameraSessionId")->GetText(), nullptr, 10));
    benchmark::DoNotOptimize(body->FirstChildElement("useless"));
  }
}
BENCHMARK(BM_HandWrittenXmlDecode);

}  // namespace

int main(int argc, char** argv) {
  return rv::bench::runWithRatios(
      argc, argv,
      {{"BM_DeclaredFormEncode", "BM_HandWrittenFormEncode"}, {"BM_DeclaredXmlDecode", "BM_HandWrittenXmlDecode"}});
}
