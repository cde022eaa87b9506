// The engine's texts about the media (chapters, media info) and the wide open.
#include <gtest/gtest.h>

#include <sstream>

#include "aplayer/core/gbk.h"
#include "corpus.h"
#include "engine_fixture.h"

using namespace qvtest;

namespace {

std::string Gbk(const std::wstring& text) { return qv::WideToGbk(text); }

// Splits at each CR LF. When none is left, end is npos, and the oversized count makes substr take
// the rest. "a\r\nb" gives {"a", "b"}; an empty text gives one empty line, so taking element [0]
// of the result is valid.
std::vector<std::string> Lines(const std::string& crlfText) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    size_t end = crlfText.find("\r\n", at);
    out.push_back(crlfText.substr(at, end - at));
    if (end == std::string::npos) return out;
    at = end + 2;
  }
}

class Viewer : public EngineTest {
 protected:
  std::string Config(int id) { return Api().GetConfigA(handle_, id); }
};

TEST_F(Viewer, ChaptersListedInMediaTimeAndReachedBySeeking) {
  ASSERT_TRUE(Open(CorpusFile("mkv_chapters.mkv")));
  // One line per chapter, start in milliseconds, a tab, then the title in GBK. No CR LF follows
  // the last chapter.
  EXPECT_EQ(Config(610), Gbk(L"0\t第一章\r\n2000\t第二章 Middle\r\n4000\tEnd"));
  EXPECT_EQ(Api().SetConfigA(handle_, 610, "0\tx"), 0) << "read-only";
  // Going to a chapter is a seek to its start.
  Api().Pause(handle_);
  ASSERT_EQ(Api().SetPosition(handle_, 2000), 1);
  ASSERT_TRUE(PumpUntil([&] { return Api().IsSeeking(handle_) == 0; }, 5000));
  PumpFor(100);
  // Playback was paused before the seek, so the position does not run on while this reads it. The
  // file has 25 frames a second, so the 40 ms tolerance is one frame.
  EXPECT_NEAR(atoi(Config(507).c_str()), 2000, 40);

  // Forgets the states of the first open, so the waits below react only to this one.
  Events().Clear();
  ASSERT_TRUE(Open(Fixture("bars.mp4")));
  EXPECT_EQ(Config(610), "") << "none in this media";
  Api().Close(handle_);
  ASSERT_TRUE(PumpUntil([] { return Events().SawState(6, 0); }, 5000));
  EXPECT_EQ(Config(610), "");
}

TEST_F(Viewer, MediaInfoDescribesContainerAndEveryTrack) {
  EXPECT_EQ(Config(613), "");
  ASSERT_TRUE(Open(CorpusFile("mkv_chapters.mkv")));
  std::string text = Config(613);
  EXPECT_EQ(Api().SetConfigA(handle_, 613, "x"), 0) << "read-only";
  std::vector<std::string> lines = Lines(text);
  for (const std::string& line : lines) EXPECT_EQ(line.find('\n'), std::string::npos) << "lines end in CR LF";
  // In this order; "*" ends a line whose rest depends on the encoder.
  const wchar_t* expected[] = {
      L"文件: mkv_chapters.mkv", L"容器: Matroska / WebM", L"时长: 0:00:06.*", L"总码率: *",
      L"视频 1", L"编码: h264 (Constrained Baseline)", L"尺寸: 320x240", L"帧率: 25 fps", L"像素格式: yuv420p",
      L"色彩范围: tv", L"色彩矩阵: bt709", L"传输特性: bt709", L"色彩原色: bt709",
      L"音频 1", L"编码: aac (LC)", L"采样率: 48000 Hz", L"声道: 2 (stereo)", L"语言: chi",
      L"字幕 1", L"编码: subrip", L"语言: eng",
  };
  // Walks the expected lines as an ordered subsequence. The index only moves forward, so extra
  // lines between two expected ones are skipped, while a swapped pair fails. Once a line is not
  // found, the index stays at the end and all later ones fail too.
  size_t at = 0;
  for (const wchar_t* e : expected) {
    std::string want = Gbk(e);
    // A trailing "*" turns the comparison into a prefix match: "时长: 0:00:06.*" accepts any
    // fraction of the sixth second.
    bool prefix = !want.empty() && want.back() == '*';
    if (prefix) want.pop_back();
    while (at < lines.size() && (prefix ? lines[at].compare(0, want.size(), want) != 0 : lines[at] != want)) ++at;
    EXPECT_LT(at, lines.size()) << "missing or out of order: " << qv::WideToUtf8(e) << "\nin:\n" << text;
  }
  Api().Close(handle_);
  ASSERT_TRUE(PumpUntil([] { return Events().SawState(6, 0); }, 5000));
  EXPECT_EQ(Config(613), "");
}

TEST_F(Viewer, WideOpenTakesAnyNameForOneOpen) {
  // A Hangul name, outside GBK: the GBK argument cannot name it.
  std::wstring dir = qv::Utf8ToWide(WindowsPath(std::string(QV_BINARY_DIR) + "/testtmp"));
  CreateDirectoryW(dir.c_str(), nullptr);
  std::wstring path = dir + L"\\한국어 영상.mp4";
  ASSERT_TRUE(CopyFileW(qv::Utf8ToWide(Fixture("bars.mp4")).c_str(), path.c_str(), FALSE));
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is "(" and cannot continue it.
  EXPECT_EQ(Api().SetConfigA(handle_, 614, "\xC3\x28.mp4"), 0) << "not UTF-8";
  ASSERT_EQ(Api().SetConfigA(handle_, 614, qv::WideToUtf8(path).c_str()), 1);
  // The argument names a missing file, so this open can only succeed through the path stored in
  // 614.
  ASSERT_TRUE(Open("Z:\\nothing\\here.mp4")) << "the UTF-8 path wins over the argument";
  EXPECT_EQ(Config(614), "") << "taken by the open";
  std::string nameLine = Gbk(L"文件: 한국어 영상.mp4");  // outside a macro: its text is GBK
  EXPECT_EQ(Lines(Config(613))[0], nameLine);
  Events().Clear();
  // With 614 used up, the same missing file now fails.
  EXPECT_FALSE(Open("Z:\\nothing\\here.mp4")) << "the next open takes its own argument";
}

}  // namespace
