// The engine finding a two-hour film's subtitle timing while the film plays: seconds from the
// command to the result, and the pictures the playing film dropped meanwhile against as long a
// stretch of plain playback just before. Printed, never asserted.
//   engine_sync_bench.exe <dir>   (the dir, as this machine names it, made by
//                                  tests/subsync/make_speech.py <dir> --long 120)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "aplayer/core/engine_ids.h"
#include "harness.h"

using namespace qvtest;

namespace {

std::string Stamp(long long ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld,%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
  return buf;
}

int Dropped(int engine) { return std::atoi(Api().GetConfigA(engine, aplayer::kConfigFramesDropped)); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: engine_sync_bench <dir with long.mkv and long.tsv>\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::ifstream tsv(WindowsPath(dir + "/long.tsv"));
  std::ofstream srt(WindowsPath(dir + "/long.srt"), std::ios::binary);
  long long s, e;
  int n = 0;
  while (tsv >> s >> e)
    if (s >= 2350) srt << ++n << "\r\n" << Stamp(s - 2350) << " --> " << Stamp(e - 2350) << "\r\nline\r\n\r\n";
  srt.close();
  if (!n || !Api().Load()) {
    std::fprintf(stderr, "no cues in %s, or no engine\n", dir.c_str());
    return 1;
  }
  HWND host = MakeHost(640, 480);
  int engine = MakeEngine(host, 640, 480);
  Api().OpenA(engine, WindowsPath(dir + "/long.mkv").c_str());
  if (!PumpUntil([] { return Events().SawState(1, 5); }, 20000)) {
    std::fprintf(stderr, "the film did not play\n");
    return 1;
  }
  Api().SetConfigA(engine, aplayer::kConfigSubtitle, WindowsPath(dir + "/long.srt").c_str());
  PumpFor(2000);
  const int before = Dropped(engine);
  const double start = NowMs();
  if (Api().SetConfigA(engine, aplayer::kConfigSubtitleSync, "1") != 1) {
    std::fprintf(stderr, "the sync was refused\n");
    return 1;
  }
  std::string state;
  PumpUntil([&] {
    state = Api().GetConfigA(engine, aplayer::kConfigSubtitleSync);
    return !state.empty() && state.rfind("running", 0) != 0;
  }, 600000);
  const double seconds = (NowMs() - start) / 1000;
  const int during = Dropped(engine) - before;
  // As long again without the sync: what the film drops on this machine anyway.
  const int base = Dropped(engine);
  PumpFor(static_cast<int>(seconds * 1000));
  const int plain = Dropped(engine) - base;
  // The wrapper hands every text out in one buffer: each is copied before the next is asked.
  const std::string delay = Api().GetConfigA(engine, aplayer::kConfigSubtitleDelay);
  const std::string scale = Api().GetConfigA(engine, aplayer::kConfigSubtitleTimeScale);
  std::printf("two-hour sound (%d cues): %s in %.1f s; delay %s ms (truth 2350), scale %s\n", n, state.c_str(), seconds,
              delay.c_str(), scale.c_str());
  std::printf("pictures dropped meanwhile: %d; in as long of plain playback after: %d\n", during, plain);
  Api().Destroy(engine);
  return 0;
}
