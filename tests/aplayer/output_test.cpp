// The two ways to the screen, GDI and Direct3D 11 (623), each asked for explicitly: pictures
// keep coming, the picture's colours through its own matrix and range, letter-boxing after a
// resize, and on top of it the cue, the libass subtitles and the on-screen message, the same
// either way. The clips show four mid-tone quadrants, where a wrong matrix or range shows. What
// Direct3D draws in the engine's child window cannot be read back through GDI under wine: the
// presenter writes its next frame to the file QV_TEST_D3D11_CAPTURE names.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "corpus.h"
#include "harness.h"

using namespace qvtest;

namespace {

struct Row {
  const char* output;  // 623
  const char* clip;
};

void PrintTo(const Row& r, std::ostream* out) { *out << r.output << " " << r.clip; }

// make_corpus.py's TONE_COLOURS: top left, top right, bottom left, bottom right.
const DWORD kTones[2][2] = {{0xB43C3C, 0x3CB43C}, {0x3C3CB4, 0x808080}};

std::string Hex(DWORD c) {
  char text[16];
  snprintf(text, sizeof(text), "%06lX", static_cast<unsigned long>(c));
  return text;
}

bool Near(DWORD got, DWORD want, int tolerance) {
  for (int shift = 0; shift <= 16; shift += 8)
    if (abs(static_cast<int>((got >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF)) > tolerance)
      return false;
  return true;
}

// The quadrants' colours at four points each inside [left, left + w) x [top, top + h), above
// maxY.
std::vector<std::string> WrongTones(const Capture& cap, int left, int top, int w, int h, int maxY = 1 << 30) {
  std::vector<std::string> wrong;
  for (int qy = 0; qy < 2; ++qy)
    for (int qx = 0; qx < 2; ++qx)
      for (int i = 1; i <= 2; ++i)
        for (int j = 1; j <= 2; ++j) {
          int x = left + qx * w / 2 + i * w / 6, y = top + qy * h / 2 + j * h / 6;
          if (y > maxY) continue;
          DWORD got = cap.At(x, y);
          // A wrong matrix moves these tones by 20 or more in some channel, a wrong range by 15.
          if (!Near(got, kTones[qy][qx], 8))
            wrong.push_back("(" + std::to_string(x) + "," + std::to_string(y) + ") " + Hex(got) + " not " +
                            Hex(kTones[qy][qx]));
        }
  return wrong;
}

bool ColumnBlack(const Capture& cap, int x) {
  for (int y = 0; y < cap.height; y += 7)
    if (cap.At(x, y) != 0) return false;
  return true;
}

std::string InUse() {
  char text[16] = "";
  GetEnvironmentVariableA("QV_VIDEO_OUTPUT_IN_USE", text, sizeof(text));
  return text;
}

// What the window shows: through GDI read back from the window, through Direct3D the next
// frame the presenter draws.
Capture Shown(HWND video, const Row& row) {
  return std::string(row.output) == "gdi" ? CaptureWindow(video) : CaptureDirect3D(video);
}

class Output : public ::testing::TestWithParam<Row> {
 protected:
  // Plays the clip through the row's way, pauses and stands at 1 s.
  void PlayAndStand() {
    const int h = handle_;
    ASSERT_EQ(Api().SetConfigA(h, 623, GetParam().output), 1);
    Api().OpenA(h, CorpusFile(GetParam().clip).c_str());
    ASSERT_TRUE(PumpUntil([] { return Events().SawState(1, 5); }, 15000));
    ASSERT_TRUE(PumpUntil([&] { return Api().GetPosition(h) > 200; }, 5000));
    // Five pictures of the 25 a second; Direct3D on wine's software OpenGL in the engine is
    // slower (README) and gets a second for them.
    const int painted0 = atoi(Api().GetConfigA(h, 506));
    PumpFor(std::string(GetParam().output) == "gdi" ? 500 : 1000);
    EXPECT_GE(atoi(Api().GetConfigA(h, 506)) - painted0, 5) << "pictures stopped coming";
    Api().Pause(h);
    ASSERT_TRUE(PumpUntil([&] { return Api().GetState(h) == 3; }, 2000));
    Api().SetPosition(h, 1000);
    PumpUntil([&] { return !Api().IsSeeking(h); }, 5000);
    PumpFor(300);
    EXPECT_EQ(InUse(), GetParam().output) << "the pictures went another way";
  }
  void SetUp() override {
    ASSERT_TRUE(Api().Load());
    host_ = MakeHost(640, 480);
    Events().Clear();
    SetEnvironmentVariableA("QV_VIDEO_OUTPUT_IN_USE", nullptr);
    handle_ = MakeEngine(host_, 640, 480);
    ASSERT_GT(handle_, 0);
    video_ = Api().GetWindow(handle_);
  }
  void TearDown() override {
    if (handle_) Api().Destroy(handle_);
    PumpFor(50);
  }
  HWND host_ = nullptr, video_ = nullptr;
  int handle_ = 0;
};

TEST_P(Output, TonesLetterBoxingAndCueOnTop) {
  const Row& row = GetParam();
  const int h = handle_;
  PlayAndStand();
  if (HasFatalFailure()) return;

  // 4:3 in 4:3: the whole window.
  Capture full = Shown(video_, row);
  ASSERT_EQ(full.width, 640);
  EXPECT_EQ(WrongTones(full, 0, 0, 640, 480), std::vector<std::string>{});

  // Wider: 400x300 centred, black bars left and right; scaled while paused.
  MoveWindow(video_, 0, 0, 800, 300, TRUE);
  PumpFor(300);
  Capture wide = Shown(video_, row);
  ASSERT_EQ(wide.width, 800);
  EXPECT_TRUE(ColumnBlack(wide, 5));
  EXPECT_TRUE(ColumnBlack(wide, 195));
  EXPECT_TRUE(ColumnBlack(wide, 605));
  EXPECT_TRUE(ColumnBlack(wide, 795));
  EXPECT_EQ(WrongTones(wide, 200, 0, 400, 300), std::vector<std::string>{}) << "letter-boxed";

  // A cue: white text with a dark outline over the bottom of the picture, the tones above it.
  MoveWindow(video_, 0, 0, 640, 480, TRUE);
  ASSERT_EQ(Api().SetConfigA(h, 503, Fixture("bars.utf8.srt").c_str()), 1);
  ASSERT_TRUE(PumpUntil([&] { return std::string(Api().GetConfigA(h, 505)) != ""; }, 3000))
      << "no cue at " << Api().GetPosition(h);
  PumpFor(300);
  EXPECT_EQ(InUse(), row.output) << "after the resize and the cue";
  Capture cued = Shown(video_, row);
  ASSERT_EQ(cued.width, 640);
  int white = 0, dark = 0;
  for (int y = 360; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      DWORD c = cued.At(x, y);
      white += Near(c, 0xFFFFFF, 24);
      dark += Near(c, 0x000000, 24);
    }
  EXPECT_GT(white, 100) << "no cue text drawn";
  EXPECT_GT(dark, 50) << "no outline drawn";
  std::vector<std::string> wrong = WrongTones(cued, 0, 0, 640, 480, 300);
  EXPECT_EQ(wrong, std::vector<std::string>{}) << "the picture above the cue";
}

// styled.ass (its script 640x360 on the 4:3 picture): the yellow line at the bottom, the
// magenta sign at the top; the message top left and gone after its two seconds.
class OnTop : public Output {};

TEST_P(OnTop, SubtitlesAndMessageOnTop) {
  const Row& row = GetParam();
  const int h = handle_;
  PlayAndStand();
  if (HasFatalFailure()) return;
  std::string ass = WindowsPath(std::string(QV_SOURCE_DIR) + "/tests/fixtures/subtitles/styled.ass");
  ASSERT_EQ(Api().SetConfigA(h, 503, ass.c_str()), 1);
  ASSERT_TRUE(PumpUntil([&] { return std::string(Api().GetConfigA(h, 505)) != ""; }, 3000));
  PumpFor(300);
  Capture styled = Shown(video_, row);
  ASSERT_EQ(styled.width, 640);
  EXPECT_GT(CountHue(styled, kYellow, 60, 380, 580, 480), 400) << "the yellow line at the bottom";
  EXPECT_EQ(CountHue(styled, kYellow, 0, 0, 640, 300), 0) << "yellow elsewhere";
  EXPECT_GT(CountHue(styled, kMagenta, 100, 40, 540, 140), 400) << "the magenta sign at the top";
  EXPECT_EQ(CountHue(styled, kWhite, 0, 0, 640, 480), 0) << "the plain cue drawn over the subtitles";

  ASSERT_EQ(Api().SetConfigA(h, 622, "Volume 50%"), 1);
  PumpFor(300);
  Capture message = Shown(video_, row);
  ASSERT_EQ(message.width, 640);
  EXPECT_GT(CountHue(message, kWhite, 0, 0, 320, 60), 20) << "no message";
  EXPECT_GT(CountHue(message, kYellow, 60, 380, 580, 480), 400) << "the subtitles under the message";
  PumpFor(2300);
  Capture gone = Shown(video_, row);
  ASSERT_EQ(gone.width, 640);
  EXPECT_EQ(CountHue(gone, kWhite, 0, 0, 640, 480), 0) << "the message stayed";
  int boxLeft = 0;  // where the dimmed box was: the top-left quadrant's tone again
  for (int y = 5; y < 40; ++y)
    for (int x = 5; x < 160; ++x) boxLeft += !Near(gone.At(x, y), kTones[0][0], 8);
  EXPECT_EQ(boxLeft, 0) << "its box stayed";
  EXPECT_GT(CountHue(gone, kYellow, 60, 380, 580, 480), 400) << "the subtitles went with it";
}

const Row kRows[] = {
    {"gdi", "tone_bt601_tv.mkv"},
    {"gdi", "tone_bt709_tv.mkv"},
    {"gdi", "tone_bt601_pc.mkv"},
    {"gdi", "tone_bt709_tv_10bit.mkv"},
    {"d3d11", "tone_bt601_tv.mkv"},
    {"d3d11", "tone_bt601_pc.mkv"},
    {"d3d11", "tone_bt709_tv_10bit.mkv"},
};

std::string RowName(const ::testing::TestParamInfo<Row>& info) {
  std::string name = std::string(info.param.output) + "_" + info.param.clip;
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Paths, Output, ::testing::ValuesIn(kRows), RowName);

// What lies on top does not depend on the clip's matrix: one clip each way.
const Row kOnTopRows[] = {{"gdi", "tone_bt601_tv.mkv"}, {"d3d11", "tone_bt601_tv.mkv"}};

INSTANTIATE_TEST_SUITE_P(Paths, OnTop, ::testing::ValuesIn(kOnTopRows), RowName);

}  // namespace
