// The declared-field codecs against hand-written code for the same bytes: the addCamera
// request body built by the generic form encoder versus the same pairs appended and checked
// by hand, and the addCamera response read by the generic XML decoder versus direct TinyXML
// look-ups.
#include <tinyxml.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "bench/support/alternate.h"
#include "bench/support/ratio_main.h"
#include "cmdproto/form_codec.h"
#include "cmdproto/ops/media_service_ops.h"
#include "cmdproto/xml_codec.h"
#include "foundation/text_util.h"

namespace {

const char kFormPair[] = "BM_DeclaredFormEncode / BM_HandWrittenFormEncode";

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

int32_t declaredEncode(rv::CAddCameraRequest& m, std::string& body) {
  body.clear();
  return rv::encodeFormPairs(m.messageLayout()->fields, m, 0, false, body);
}

// A text value by the form encoder's rule, written out for these fields: terminated within
// its width, no "&", no CR or LF among the blanks at its ends.
bool appendCheckedText(std::string& out, const char* text, size_t width) {
  const void* nul = std::memchr(text, 0, width);
  if (nul == nullptr) return false;
  const std::string_view value(text, static_cast<size_t>(static_cast<const char*>(nul) - text));
  if (value.find('&') != std::string_view::npos) return false;
  const std::string_view kept = rv::trimmed(value);
  const size_t front = static_cast<size_t>(kept.data() - value.data());
  if (value.substr(0, front).find_first_of("\r\n") != std::string_view::npos ||
      value.substr(front + kept.size()).find_first_of("\r\n") != std::string_view::npos)
    return false;
  out.append(value);
  return true;
}

void appendNumber(std::string& out, uint32_t v) {
  char digits[12];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
}

// What a developer writes for this one request without a field table, to the encoder's
// contract: the same checks, and nothing appended to `body` when one fails.
int32_t handWrittenEncode(const rv::CAddCameraRequest& m, std::string& body) {
  body.clear();
  std::string pairs;
  pairs.reserve(512);
  pairs += "cameraid=";
  if (!appendCheckedText(pairs, m.cameraid, sizeof m.cameraid)) return -1;
  pairs += "&devip=";
  if (!appendCheckedText(pairs, m.devip, sizeof m.devip)) return -1;
  pairs += "&devport=";
  appendNumber(pairs, m.devport);
  pairs += "&devtype=";
  appendNumber(pairs, m.devtype);
  pairs += "&username=";
  if (!appendCheckedText(pairs, m.username, sizeof m.username)) return -1;
  pairs += "&userpsw=";
  if (!appendCheckedText(pairs, m.userpsw, sizeof m.userpsw)) return -1;
  pairs += "&streamtype=";
  appendNumber(pairs, m.streamtype);
  pairs += "&prot=";
  appendNumber(pairs, m.prot);
  pairs += "&keyframe=";
  appendNumber(pairs, m.keyframe);
  pairs += "&url=";
  if (!appendCheckedText(pairs, m.url, sizeof m.url)) return -1;
  pairs += "&token=";
  appendNumber(pairs, m.token);
  pairs += "&useless=";
  if (!appendCheckedText(pairs, m.useless, sizeof m.useless)) return -1;
  body += pairs;
  return 0;
}

void snprintfEncode(const rv::CAddCameraRequest& m, char (&body)[1024]) {
  std::snprintf(body, sizeof body,
                "cameraid=%s&devip=%s&devport=%u&devtype=%u&username=%s&userpsw=%s&streamtype=%u&prot=%u"
                "&keyframe=%u&url=%s&token=%u&useless=%s",
                m.cameraid, m.devip, m.devport, m.devtype, m.username, m.userpsw, m.streamtype, m.prot, m.keyframe,
                m.url, m.token, m.useless);
}

void BM_DeclaredFormEncode(benchmark::State& state) {
  rv::CAddCameraRequest m;
  fill(m);
  std::string body;
  for (auto _ : state) benchmark::DoNotOptimize(declaredEncode(m, body));
}
BENCHMARK(BM_DeclaredFormEncode);

void BM_HandWrittenFormEncode(benchmark::State& state) {
  rv::CAddCameraRequest m;
  fill(m);
  std::string body;
  for (auto _ : state) benchmark::DoNotOptimize(handWrittenEncode(m, body));
}
BENCHMARK(BM_HandWrittenFormEncode);

// The same bytes by one snprintf, unchecked, for its time alone: its format interpreter
// slows by nearly twice the encoder's factor when the machine's cores change state (0.87
// against the encoder in one state, 1.24 in the other), so no ratio against it holds from
// one run to the next.
void BM_SnprintfFormEncode(benchmark::State& state) {
  rv::CAddCameraRequest m;
  fill(m);
  char body[1024];
  for (auto _ : state) {
    snprintfEncode(m, body);
    benchmark::DoNotOptimize(body);
  }
}
BENCHMARK(BM_SnprintfFormEncode);

// The ratio: both encoders in alternating rounds (bench/support/alternate.h), about half a
// millisecond of calls a side per round, after checking that they write the same bytes.
void BM_DeclaredVsHandWrittenFormEncode(benchmark::State& state) {
  rv::CAddCameraRequest m;
  fill(m);
  std::string declared, handWritten;
  char printed[1024];
  snprintfEncode(m, printed);
  if (declaredEncode(m, declared) != 0 || handWrittenEncode(m, handWritten) != 0 || declared != handWritten ||
      declared != printed) {
    state.SkipWithError(("the encoders differ: " + declared + " | " + handWritten + " | " + printed).c_str());
    return;
  }
  const auto declaredCall = [&] { benchmark::DoNotOptimize(declaredEncode(m, declared)); };
  const auto handWrittenCall = [&] { benchmark::DoNotOptimize(handWrittenEncode(m, handWritten)); };
  const int declaredCalls = rv::bench::callsFor(declaredCall, 0.5e-3);
  const int handWrittenCalls = rv::bench::callsFor(handWrittenCall, 0.5e-3);
  rv::bench::alternate(
      state, kFormPair, [&] { return rv::bench::timedCalls(declaredCall, declaredCalls); },
      [&] { return rv::bench::timedCalls(handWrittenCall, handWrittenCalls); });
}
// Short repetitions, interleaved with the rest of the program, so that the rounds meet the
// machine's states over the whole run.
BENCHMARK(BM_DeclaredVsHandWrittenFormEncode)->Iterations(40)->Repetitions(4);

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
  const bool partial = rv::bench::filtered(argc, argv);
  const int status = rv::bench::runWithRatios(argc, argv, {{"BM_DeclaredXmlDecode", "BM_HandWrittenXmlDecode"}});
  return rv::bench::printAlternated({{kFormPair, true}}, partial, status);
}
