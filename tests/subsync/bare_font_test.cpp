// A styled ASS track in an MKV, its fonts neither attached nor installed, in a Windows with no
// font at all in its Fonts folder: the engine still draws it (with a font GDI knows) and says
// which in the media info. Run with QV_WINEPREFIX64 pointing at such a prefix (bare_prefix.sh).
#include <gtest/gtest.h>

#include <string>

#include "aplayer/core/engine_ids.h"
#include "harness.h"

using namespace qvtest;

TEST(BareSystem, StyledTrackDrawnWithAFallbackFont) {
  ASSERT_TRUE(Api().Load());
  HWND host = MakeHost(640, 360);
  int engine = MakeEngine(host, 640, 360);
  ASSERT_GT(engine, 0);
  const std::string media = WindowsPath(std::string(QV_SOURCE_DIR) + "/tests/fixtures/subtitles/styled_nofont.mkv");
  Api().OpenA(engine, media.c_str());
  ASSERT_TRUE(PumpUntil([] { return Events().SawState(1, 5); }, 15000));
  // The script's yellow dialogue line at the bottom and magenta sign at the top (1 s to 4 s).
  ASSERT_TRUE(PumpUntil([&] { return Api().GetPosition(engine) >= 1500; }, 10000));
  Api().Pause(engine);
  ASSERT_TRUE(PumpUntil([&] { return Api().GetState(engine) == 3; }, 3000));
  int yellow = 0, magenta = 0;
  PumpUntil([&] {
    Capture cap = CaptureWindow(Api().GetWindow(engine));
    yellow = CountHue(cap, kYellow, 100, 280, 540, 360);
    magenta = CountHue(cap, kMagenta, 150, 25, 490, 100);
    return yellow > 400 && magenta > 400;
  }, 5000);
  EXPECT_GT(yellow, 400);
  EXPECT_GT(magenta, 400);
  const std::string info = Api().GetConfigA(engine, aplayer::kConfigMediaInfo);
  const std::string line = "\xcc\xe6\xb4\xfa\xd7\xd6\xcc\xe5: ";  // 替代字体 (GBK)
  const size_t at = info.find(line);
  ASSERT_NE(at, std::string::npos) << info;
  EXPECT_GT(info.find_first_of("\r\n", at), at + line.size()) << "no font named";
  Api().Destroy(engine);
}
