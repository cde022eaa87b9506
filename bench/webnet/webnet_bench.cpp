// Prints how RegexObject and WebRequest compare with bare baselines on this machine:
//  - the file-list pattern over a one-line reply of 1000 entries, every group read back,
//    against a hand-written scan with std::string::find, and the same read as markers;
//  - a reply of unpartnered "<AG>" markers read with the subtitle entry pattern, by
//    RegexObject (which rescans to the end for each) and as markers;
//  - an 8 MiB download through WebRequest (both copies) against a plain socket read, when
//    a fake service is up (QV_FAKE_URL; the route /bench/8m is added here).
#include "fake_client.h"  // winsock2.h before windows.h

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "web/http.h"
#include "web/marker_pattern.h"
#include "web/regex.h"
#include "subtitles/subtitle_rules.h"

using namespace qv;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

size_t ReadMarkerEntries(const Text& reply) { return subtitles::ReadEntries(reply).size(); }

template <typename F>
double Best(int runs, F f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    f();
    best = std::min(best, Ms(Clock::now() - t0));
  }
  return best;
}

Text Reply() {
  Text r = "{\"list\":[";
  for (int i = 0; i < 1000; ++i) {
    char entry[256];
    snprintf(entry, sizeof entry,
             "{\"index\":%d,\"name\":\"%%E4%%B8%%AD%%E6%%96%%87-file-%04d.mkv\",\"size\":\"%d\",\"ok\":1},", i, i,
             1000000 + i * 37);
    r += entry;
  }
  return r + "]}";
}

void RegexBench() {
  const Text reply = Reply();
  const Text pattern = "\\{\"index\":(\\d+),\"name\":\"([\\s\\S]*?)\",\"size\":\"(\\d+)\"";
  size_t sink = 0;
  const double regex = Best(5, [&] {
    RegexObject r;
    r.Match(pattern, reply);
    for (int i = 1; i <= r.MatchCount(); ++i)
      for (int j = 1; j <= 3; ++j) sink += r.SubMatchText(i, j).size();
  });
  const double scan = Best(5, [&] {
    size_t at = 0;
    for (;;) {
      size_t a = reply.find("{\"index\":", at);
      if (a == std::string::npos) break;
      size_t b = reply.find(",\"name\":\"", a), c = reply.find("\",\"size\":\"", b), d = reply.find('"', c + 10);
      sink += (b - a - 9) + (c - b - 9) + (d - c - 10);
      at = d;
    }
  });
  const MarkerPattern markers = {Marker("{\"index\":"), Digits(true), Marker(",\"name\":\""), AnyGap(true),
                                 Marker("\",\"size\":\""), Digits(true), Marker("\"")};
  const double marked = Best(5, [&] {
    for (const auto& row : FindMarkerMatches(markers, reply, 1000))
      for (const Text& g : row) sink += g.size();
  });
  printf("regex: %zu-byte reply, 1000 entries x 3 groups: RegexObject %.1f ms, find() scan %.2f ms, ratio %.0f;"
         " markers %.2f ms, ratio %.1f (%zu)\n", reply.size(), regex, scan, regex / scan, marked, marked / scan, sink);
}

void UnpartneredBench() {
  for (int n : {1000, 2000, 4000}) {
    Text reply;
    for (int i = 0; i < n; ++i) reply += "<AG>";
    int found = 0;
    const double regex = Best(1, [&] {
      RegexObject r;
      r.Match(subtitles::kEntryPattern, reply);
      found += r.MatchCount();
    });
    const double marked = Best(3, [&] { found += static_cast<int>(ReadMarkerEntries(reply)); });
    printf("unpartnered: %d x <AG>: RegexObject %.1f ms, markers %.3f ms (%d)\n", n, regex, marked, found);
  }
  Text flood;
  for (int i = 0; i < 100000; ++i) flood += "<AG>";
  const double marked = Best(3, [&] { ReadMarkerEntries(flood); });
  printf("unpartnered: 100000 x <AG>: markers %.2f ms\n", marked);
}

void DownloadBench() {
  qvtest::FakeService svc;
  if (!svc.Available()) {
    printf("download: skipped (run through tests/services/with_fake.py)\n");
    return;
  }
  const size_t size = 8u << 20;
  std::string json = "{\"path\":\"/bench/8m\",\"body\":\"" + std::string(size, 'a') + "\"}";
  if (svc.Control("POST", "/__qv/route", json) != "ok") printf("download: could not add the route\n");
  const std::string url = svc.Url("/bench/8m");
  size_t a = 0, b = 0, c = 0;
  Best(1, [&] { a = player::WebRequest(url).size(); });  // warm-up
  const double plugin = Best(3, [&] { b = plugin::WebRequest(url).size(); });
  const double player = Best(3, [&] { a = player::WebRequest(url).size(); });
  const double raw = Best(3, [&] {
    c = svc.RawExchange("GET /bench/8m HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").size();
  });
  printf("download: 8 MiB: player copy %.0f ms, plug-in copy %.0f ms, plain socket %.0f ms, ratios %.1f / %.1f"
         " (bytes %zu / %zu / %zu)\n", player, plugin, raw, player / raw, plugin / raw, a, b, c);
}

}  // namespace

int main() {
  RegexBench();
  UnpartneredBench();
  DownloadBench();
  return 0;
}
